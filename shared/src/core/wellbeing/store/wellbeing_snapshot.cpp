#include "core/wellbeing/store/wellbeing_snapshot.hpp"

#include <map>
#include <utility>

#include "quorrel_async/runtime.hpp"

namespace daxo_app_shared::wellbeing::store {

namespace {

using json::JsonReader;
using json::TokenKind;

daxo::Error storage() { return daxo::make_error_owned(std::string(kStorageFailure)); }

// The row key of a cell or period: the habit and the date's first seven bytes
// (its year and month), which must not end inside a character.
bool month_row_key(std::string& key, std::string_view field, const TextPair& pair) {
  const std::string& date = pair.second;
  if (date.size() < 7) return false;
  if (date.size() > 7 && (static_cast<unsigned char>(date[7]) & 0xC0) == 0x80) return false;
  key.assign(field);
  key.push_back('/');
  key += pair.first;
  key.push_back('/');
  key.append(date, 0, 7);
  return true;
}

// Appends one element to a row's array text (opened at its first element).
void append_element(std::map<std::string, std::string>& rows, std::string&& key, std::string_view element) {
  auto [it, added] = rows.try_emplace(std::move(key));
  it->second.push_back(added ? '[' : ',');
  it->second.append(element);
}

daxo::Result<WellbeingCache> read_rows(const std::vector<SnapshotRow>& rows) {
  const SnapshotRow* meta = nullptr;
  for (const SnapshotRow& row : rows) {
    if (row.key == "meta") {
      meta = &row;
      break;
    }
  }
  if (!meta) return storage();
  JsonReader meta_reader(meta->payload);
  if (meta_reader.peek() != TokenKind::Object) return storage();
  auto parts = read_wellbeing_cache_parts(meta_reader);
  if (!parts || !meta_reader.expect_end()) return storage();
  if (parts->cache.generation != meta->generation) return storage();
  for (const SnapshotRow& row : rows) {
    if (row.generation != meta->generation) return storage();
    if (&row == meta) continue;
    const std::string_view field = std::string_view(row.key).substr(0, row.key.find('/'));
    JsonReader reader(row.payload);
    daxo::Status st = daxo::ok_status();
    if (field == "records") {
      st = read_record_entries(reader, parts->records);
    } else if (field == "cells") {
      st = read_cell_entries(reader, parts->cells);
    } else if (field == "periods") {
      st = read_cell_entries(reader, parts->periods);
    } else {
      return storage();
    }
    if (!st || !reader.expect_end()) return storage();
  }
  return wellbeing_cache_from_parts(std::move(*parts));
}

daxo::Result<StoreOutcome> load_from(WellbeingDb& db, std::string_view view) {
  const std::string prefix = "collection:" + std::string(view) + "/";
  auto rows = wellbeing_snapshot_prefix_rows(db, prefix);
  if (!rows) return storage();
  if (!rows->empty()) {
    auto cache = read_rows(*rows);
    if (!cache) return storage();
    return StoreOutcome{std::move(*cache)};
  }
  auto single = wellbeing_snapshot_single_row(db, view);
  if (!single) return storage();
  if (!*single) return StoreOutcome{};
  auto envelope = parse_snapshot_envelope((*single)->payload);
  if (!envelope) return storage();
  if (envelope->version != 1 || envelope->view != view || envelope->cache.generation != (*single)->generation) {
    return StoreOutcome{};
  }
  return StoreOutcome{std::move(envelope->cache)};
}

}  // namespace

daxo::Result<std::string> wellbeing_snapshot_document(const WellbeingCache& cache) {
  std::map<std::string, std::string> rows;
  std::string element;
  std::string key;
  for (const auto& [pair, record] : *cache.records) {
    element.clear();
    write_record_pair_json(element, pair, record);
    append_element(rows, "records/" + pair.first + "/" + pair.second, element);
  }
  for (const auto& [field, map] : {std::pair{"cells", cache.cells.get()}, std::pair{"periods", cache.periods.get()}}) {
    for (const auto& [pair, cell] : *map) {
      if (!month_row_key(key, field, pair)) return storage();
      element.clear();
      write_cell_pair_json(element, pair, cell);
      append_element(rows, std::move(key), element);
    }
  }
  for (auto& [name, text] : rows) text.push_back(']');
  rows.emplace("meta", wellbeing_cache_to_json(cache, false));

  std::string document = "{";
  for (const auto& [name, text] : rows) {
    if (document.size() > 1) document.push_back(',');
    json::write_json_string(document, name);
    document.push_back(':');
    json::write_json_string(document, text);
  }
  document.push_back('}');
  return document;
}

daxo::Status wellbeing_snapshot_write(const std::string& path, std::string_view view, const WellbeingCache& cache) {
  auto db = wellbeing_db_open(path);
  if (!db) return storage();
  auto document = wellbeing_snapshot_document(cache);
  if (!document) return storage();
  if (!wellbeing_snapshot_upsert_rows(*db, view, cache.generation, *document)) return storage();
  return daxo::ok_status();
}

daxo::Result<Snapshot> parse_snapshot_envelope(std::string_view text) {
  static constexpr json::FieldSpec kFields[] = {{"version", true, json::FieldType::Integer},
                                                {"view", true, json::FieldType::String},
                                                {"cache", true, json::FieldType::Any}};
  Snapshot out;
  JsonReader reader(text);
  auto st = json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    if (i == 0) {
      auto version = reader.read_u64();
      if (!version) return version.error();
      if (*version > 255) return reader.error_here("version out of range, expected 0 to 255");
      out.version = static_cast<std::uint8_t>(*version);
      return daxo::ok_status();
    }
    if (i == 1) return reader.read_string(out.view);
    auto cache = read_wellbeing_cache_json(reader);
    if (!cache) return cache.error();
    out.cache = std::move(*cache);
    return daxo::ok_status();
  });
  if (!st) return st.error();
  if (auto end = reader.expect_end(); !end) return end.error();
  return out;
}

daxo::Result<WellbeingCache> wellbeing_cache_from_rows(const std::vector<SnapshotRow>& rows) {
  auto cache = read_rows(rows);
  if (!cache) return storage();
  return cache;
}

daxo::Result<StoreOutcome> wellbeing_snapshot_load_now(std::string_view account, std::string_view view,
                                                       const ServiceEnvironment& environment) {
  auto path = wellbeing_database_path(account, environment);
  if (!path) return path.error();
  auto db = wellbeing_db_open(*path);
  if (!db) return storage();
  return load_from(*db, view);
}

daxo::Result<StoreOutcome> wellbeing_snapshot_save_now(std::string_view account, std::string_view view,
                                                       const WellbeingCache& cache,
                                                       const ServiceEnvironment& environment) {
  if (cache.generation.empty()) return StoreOutcome{};
  auto path = wellbeing_database_path(account, environment);
  if (!path) return path.error();
  if (auto st = wellbeing_snapshot_write(*path, view, cache); !st) return st.error();
  return StoreOutcome{};
}

daxo::async::Task<daxo::Result<StoreOutcome>> wellbeing_snapshot_read(std::string account, std::string view,
                                                                      ServiceEnvironment environment) {
  // Copied into locals before the capture: a capture moving a coroutine's
  // by-value parameter is not safe with every compiler.
  const std::string account_text = account;
  const std::string view_name = view;
  const ServiceEnvironment env = environment;
  auto work = [account_text, view_name, env]() { return wellbeing_snapshot_load_now(account_text, view_name, env); };
  daxo::Result<StoreOutcome> outcome = co_await daxo::async::spawn_blocking(std::move(work));
  co_return outcome;
}

daxo::async::Task<daxo::Result<StoreOutcome>> wellbeing_snapshot_save_task(std::string account, std::string view,
                                                                           WellbeingCache cache,
                                                                           ServiceEnvironment environment) {
  const std::string account_text = account;
  const std::string view_name = view;
  const ServiceEnvironment env = environment;
  WellbeingCache copy = clone_wellbeing_cache(cache);
  cache = WellbeingCache{};
  auto work = [account_text, view_name, env, cache = std::move(copy)]() mutable {
    daxo::Result<StoreOutcome> outcome = wellbeing_snapshot_save_now(account_text, view_name, cache, env);
    // The copy goes on the worker, before the outcome is delivered.
    cache = WellbeingCache{};
    return outcome;
  };
  daxo::Result<StoreOutcome> outcome = co_await daxo::async::spawn_blocking(std::move(work));
  co_return outcome;
}

}  // namespace daxo_app_shared::wellbeing::store
