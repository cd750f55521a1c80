#include "core/wellbeing/store/wellbeing_snapshot.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "quorrel_async/runtime.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing::store {

namespace {

using json::JsonReader;
using json::TokenKind;

daxo::Error storage() { return daxo::make_error_owned(std::string(kStorageFailure)); }

// Whether a cell's or period's date can end a row key after its first seven
// bytes (its year and month): long enough and not cut inside a character.
bool month_date_fits(const std::string& date) {
  if (date.size() < 7) return false;
  return date.size() == 7 || (static_cast<unsigned char>(date[7]) & 0xC0) != 0x80;
}

// The row key of a cell or period: the habit and the date's year and month.
bool month_row_key(std::string& key, std::string_view field, const TextPair& pair) {
  if (!month_date_fits(pair.second)) return false;
  key.assign(field);
  key.push_back('/');
  key += pair.first;
  key.push_back('/');
  key.append(pair.second, 0, 7);
  return true;
}

// Whether `next` (whose date is checked here) has the row key of `first`,
// whose key was made: the same habit and the same year and month. Keys of
// equal length with the same field hold the habit at the same place, so
// this is the keys' equality.
bool same_month_row(const TextPair& first, const TextPair& next) {
  return month_date_fits(next.second) && first.first == next.first && first.second.compare(0, 7, next.second, 0, 7) == 0;
}

// Whether `escaped` is what the string writer makes of `raw` (without the
// quotes), compared as it goes.
bool escapes_to(std::string_view raw, std::string_view escaped) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t at = 0;
  char buffer[6];
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    std::string_view piece;
    switch (c) {
      case '"': piece = "\\\""; break;
      case '\\': piece = "\\\\"; break;
      case '\b': piece = "\\b"; break;
      case '\t': piece = "\\t"; break;
      case '\n': piece = "\\n"; break;
      case '\f': piece = "\\f"; break;
      case '\r': piece = "\\r"; break;
      default:
        if (c < 0x20) {
          buffer[0] = '\\';
          buffer[1] = 'u';
          buffer[2] = '0';
          buffer[3] = '0';
          buffer[4] = kHex[c >> 4];
          buffer[5] = kHex[c & 0xF];
          piece = std::string_view(buffer, 6);
        } else {
          if (at >= escaped.size() || escaped[at] != ch) return false;
          at += 1;
          continue;
        }
    }
    if (escaped.substr(at, piece.size()) != piece) return false;
    at += piece.size();
  }
  return at == escaped.size();
}

std::string escaped_text(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + text.size() / 4 + 2);
  json::write_json_string(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

SnapshotRowText row_text(const std::string& text) {
  return SnapshotRowText{escaped_text(text), text.size(), wellbeing_payload_digest(text), true};
}

// A run of map entries next to each other with the same row key, and
// whether they are the whole of that key's memo row (compared while the run
// is read, so the map is walked once).
template <class V>
struct Run {
  std::string key;
  typename std::map<TextPair, V>::const_iterator begin;
  std::size_t count = 0;
  const PairEntries<V>* held = nullptr;
  bool same = false;
};

// Whether the held entries are those of the runs [first, last), in order.
template <class V>
bool same_entries(const PairEntries<V>& held, const Run<V>* first, const Run<V>* last) {
  std::size_t i = 0;
  for (const Run<V>* run = first; run != last; ++run) {
    if (held.size() - i < run->count) return false;
    auto entry = run->begin;
    for (std::size_t n = 0; n < run->count; ++n, ++entry, ++i) {
      if (!(held[i].second == entry->second) || !(held[i].first == entry->first)) return false;
    }
  }
  return i == held.size();
}

// The map's entries grouped by row key, then each row's memo entry: moved
// over when it holds the same entries, else made anew. Entries of one row
// are neighbours in the map but for keys made alike from different pairs
// (a text holding the separator); runs are sorted by key so that those
// rows join too, their entries in map order.
template <class V, class KeyOf, class SameRow, class WritePair>
bool rows_of(const std::map<TextPair, V>& map, KeyOf key_of, SameRow same_row, WritePair write_pair,
             std::map<std::string, SnapshotDocumentMemo::Row<V>>& old, std::map<std::string, SnapshotDocumentMemo::Row<V>>& out) {
  std::vector<Run<V>> runs;
  auto close = [](Run<V>& run) { run.same = run.same && run.held->size() == run.count; };
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!runs.empty() && same_row(runs.back().begin->first, it->first)) {
      Run<V>& run = runs.back();
      if (run.same) {
        const auto& held = *run.held;
        run.same = run.count < held.size() && held[run.count].second == it->second && held[run.count].first == it->first;
      }
      run.count += 1;
      continue;
    }
    if (!runs.empty()) close(runs.back());
    Run<V>& run = runs.emplace_back();
    if (!key_of(run.key, it->first)) return false;
    run.begin = it;
    run.count = 1;
    if (auto found = old.find(run.key); found != old.end()) {
      run.held = &found->second.first;
      run.same = !run.held->empty() && (*run.held)[0].second == it->second && (*run.held)[0].first == it->first;
    }
  }
  if (!runs.empty()) close(runs.back());
  std::stable_sort(runs.begin(), runs.end(), [](const Run<V>& a, const Run<V>& b) { return a.key < b.key; });
  std::string text;
  for (std::size_t at = 0; at < runs.size();) {
    std::size_t end = at + 1;
    while (end < runs.size() && runs[end].key == runs[at].key) ++end;
    const Run<V>* first = runs.data() + at;
    const Run<V>* last = runs.data() + end;
    at = end;
    if (first->held) {
      const bool same = last - first == 1 ? first->same : same_entries(*first->held, first, last);
      if (same) {
        auto carried = out.insert(old.extract(first->key));
        carried.position->second.second.made = false;
        continue;
      }
    }
    SnapshotDocumentMemo::Row<V> row;
    text.assign("[");
    for (const Run<V>* run = first; run != last; ++run) {
      auto entry = run->begin;
      for (std::size_t n = 0; n < run->count; ++n, ++entry) {
        if (text.size() > 1) text.push_back(',');
        write_pair(text, entry->first, entry->second);
        row.first.emplace_back(entry->first, entry->second);
      }
    }
    text.push_back(']');
    row.second = row_text(text);
    out.insert_or_assign(first->key, std::move(row));
  }
  return true;
}

bool record_row_key(std::string& key, const TextPair& pair) {
  key.assign("records/");
  key += pair.first;
  key.push_back('/');
  key += pair.second;
  return true;
}

// The memo of the last view saved. Its lock is held over the whole save,
// its transaction included, so the memo always describes what the last save
// left stored; `stored_generation` is that save's generation, empty when the
// rows are not known to be stored (none saved yet, or the last save failed).
struct MemoSlot {
  std::mutex lock;
  std::string owner;  // path and view of the memo
  SnapshotDocumentMemo memo;
  std::string stored_generation;
};

MemoSlot& memo_slot() {
  static MemoSlot slot;
  return slot;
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

// "storage", or the error itself when the store was found unreadable (its
// caller sets the file aside).
daxo::Error storage_or_unreadable(const daxo::Error& error) {
  return wellbeing_store_unreadable(error) ? error : storage();
}

daxo::Result<StoreOutcome> load_from(WellbeingDb& db, std::string_view view) {
  const std::string prefix = "collection:" + std::string(view) + "/";
  auto rows = wellbeing_snapshot_prefix_rows(db, prefix);
  if (!rows) return storage_or_unreadable(rows.error());
  if (!rows->empty()) {
    auto cache = read_rows(*rows);
    if (!cache) return storage();
    return StoreOutcome{std::move(*cache)};
  }
  auto single = wellbeing_snapshot_single_row(db, view);
  if (!single) return storage_or_unreadable(single.error());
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
  SnapshotDocumentMemo memo;
  return wellbeing_snapshot_document(cache, memo);
}

namespace {

// The rows of `cache` into `memo`, made with it (on failure it is emptied).
bool make_rows(const WellbeingCache& cache, SnapshotDocumentMemo& memo) {
  SnapshotDocumentMemo next;
  auto month_key = [](std::string_view field) {
    return [field](std::string& key, const TextPair& pair) { return month_row_key(key, field, pair); };
  };
  // Every record is a row of its own (two pairs of a map are never equal).
  auto separate = [](const TextPair&, const TextPair&) { return false; };
  if (!rows_of(*cache.records, record_row_key, separate, write_record_pair_json, memo.records, next.records) ||
      !rows_of(*cache.cells, month_key("cells"), same_month_row, write_cell_pair_json, memo.cells, next.cells) ||
      !rows_of(*cache.periods, month_key("periods"), same_month_row, write_cell_pair_json, memo.cells, next.cells)) {
    memo = SnapshotDocumentMemo{};
    return false;
  }
  const std::string meta = wellbeing_cache_to_json(cache, false);
  if (escapes_to(meta, memo.meta.escaped)) {
    next.meta = std::move(memo.meta);
    next.meta.made = false;
  } else {
    next.meta = row_text(meta);
  }
  memo = std::move(next);
  return true;
}

// The memo's rows in byte order of their keys: the three kinds of rows are
// apart by their prefixes, "meta" sorts between "cells" and "periods".
std::vector<std::pair<std::string_view, const SnapshotRowText*>> memo_members(const SnapshotDocumentMemo& memo) {
  std::vector<std::pair<std::string_view, const SnapshotRowText*>> members;
  members.reserve(memo.records.size() + memo.cells.size() + 1);
  for (const auto& [name, row] : memo.cells) members.emplace_back(name, &row.second);
  for (const auto& [name, row] : memo.records) members.emplace_back(name, &row.second);
  members.emplace_back("meta", &memo.meta);
  std::sort(members.begin(), members.end());
  return members;
}

// A compact JSON object of the members `keep` takes: the row text, or 0
// when only the names count.
template <class Keep>
std::string object_of(const std::vector<std::pair<std::string_view, const SnapshotRowText*>>& members, bool texts,
                      Keep keep) {
  std::size_t size = 2;
  for (const auto& [name, text] : members) {
    if (keep(*text)) size += name.size() + (texts ? text->escaped.size() + 2 : 1) + 4;
  }
  std::string document;
  document.reserve(size);
  document.push_back('{');
  for (const auto& [name, text] : members) {
    if (!keep(*text)) continue;
    if (document.size() > 1) document.push_back(',');
    json::write_json_string(document, name);
    if (texts) {
      document += ":\"";
      document += text->escaped;
      document.push_back('"');
    } else {
      document += ":0";
    }
  }
  document.push_back('}');
  return document;
}

std::string whole_document(const std::vector<std::pair<std::string_view, const SnapshotRowText*>>& members) {
  return object_of(members, true, [](const SnapshotRowText&) { return true; });
}

}  // namespace

daxo::Result<std::string> wellbeing_snapshot_document(const WellbeingCache& cache, SnapshotDocumentMemo& memo) {
  if (!make_rows(cache, memo)) return storage();
  return whole_document(memo_members(memo));
}

daxo::Status wellbeing_snapshot_write(const std::string& path, std::string_view view, const WellbeingCache& cache) {
  MemoSlot& slot = memo_slot();
  std::lock_guard guard(slot.lock);
  const std::string owner = path + '\n' + std::string(view);
  if (slot.owner != owner) {
    slot.memo = SnapshotDocumentMemo{};
    slot.owner = owner;
    slot.stored_generation.clear();
  }
  // A store found unreadable is set aside and written again in full on a
  // new file (the run's second try knows nothing stored).
  daxo::Status written = wellbeing_db_run(path, [&](WellbeingDb& db) -> daxo::Status {
    // Until this save commits, nothing is known to be stored.
    const bool known = !slot.stored_generation.empty() && slot.stored_generation == cache.generation;
    slot.stored_generation.clear();
    if (!make_rows(cache, slot.memo)) return storage();
    const auto members = memo_members(slot.memo);
    // Rows carried over from a save under the same generation are held as
    // stored; the store checks them and writes every row when one differs.
    std::vector<HeldSnapshotRow> held;
    if (known) {
      held.reserve(members.size());
      for (const auto& [name, text] : members) {
        if (!text->made) held.push_back({name, text->size, text->digest});
      }
    }
    const std::string keys = object_of(members, false, [](const SnapshotRowText&) { return true; });
    const std::string changed = known ? object_of(members, true, [](const SnapshotRowText& text) { return text.made; })
                                      : whole_document(members);
    auto whole = [&members]() -> daxo::Result<std::string> { return whole_document(members); };
    if (auto st = wellbeing_snapshot_upsert_changed_rows(db, view, cache.generation, keys, changed, held, whole); !st) {
      return storage_or_unreadable(st.error());
    }
    slot.stored_generation = cache.generation;
    return daxo::ok_status();
  });
  if (!written) return storage();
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
      DAXO_TRY_STATUS(version);
      if (*version > 255) return reader.error_here("version out of range, expected 0 to 255");
      out.version = static_cast<std::uint8_t>(*version);
      return daxo::ok_status();
    }
    if (i == 1) return reader.read_string(out.view);
    auto cache = read_wellbeing_cache_json(reader);
    DAXO_TRY_STATUS(cache);
    out.cache = std::move(*cache);
    return daxo::ok_status();
  });
  DAXO_TRY_STATUS(st);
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
  DAXO_TRY_STATUS(path);
  std::optional<StoreOutcome> loaded;
  bool set_aside = false;
  daxo::Status st = wellbeing_db_run(
      *path,
      [&](WellbeingDb& db) -> daxo::Status {
        auto outcome = load_from(db, view);
        DAXO_TRY_STATUS(outcome);
        loaded = std::move(*outcome);
        return daxo::ok_status();
      },
      &set_aside);
  if (!st) return storage();
  loaded->set_aside = set_aside;
  return std::move(*loaded);
}

daxo::Result<StoreOutcome> wellbeing_snapshot_save_now(std::string_view account, std::string_view view,
                                                       const WellbeingCache& cache,
                                                       const ServiceEnvironment& environment) {
  if (cache.generation.empty()) return StoreOutcome{};
  auto path = wellbeing_database_path(account, environment);
  DAXO_TRY_STATUS(path);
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
