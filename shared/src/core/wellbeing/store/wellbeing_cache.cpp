/*
 * Turns the wellbeing cache into JSON text and back, compares caches, and keeps the date ranges
 * already loaded for each scope. Reading pulls tokens through field tables and collects records,
 * cells and periods as pair lists first; wellbeing_cache_from_parts then builds the shared maps
 * from them. Record bodies and cell goals are held as canonical JSON text, which the writers paste
 * in unparsed, so that text has to be valid when it gets there. Writers emit object members in
 * byte order of their names. Coverage ranges include their start and exclude their end, and dates
 * are compared as text.
 */
#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "quorrel_base/try.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace daxo_app_shared::wellbeing::store {

namespace {

using json::FieldSpec;
using json::FieldType;
using json::JsonReader;
using json::NullRule;
using json::TokenKind;

// Any JSON value, kept as its canonical text.
daxo::Status read_value_text(JsonReader& reader, std::string& out) {
  // Goes through a tree, so spacing in the input does not survive. The old content of out is
  // cleared only once the value has been read.
  auto value = json::read_json_value(reader);
  DAXO_TRY_STATUS(value);
  out.clear();
  json::write_json_value(out, *value);
  return daxo::ok_status();
}

daxo::Status read_strings(JsonReader& reader, std::vector<std::string>& out) {
  return json::read_array(reader, out, [](JsonReader& r, std::string& s) { return r.read_string(s); });
}

// [key, value]: exactly two items.
template <class V, class ReadValue>
daxo::Status read_pair_entries(JsonReader& reader, PairEntries<V>& out, ReadValue read_value) {
  // Reads entries such as [["habit","u1"],{...}] into a list, keeping array order and repeated
  // keys; what happens to repeats is decided in map_from_entries.
  if (reader.peek() != TokenKind::Array) return reader.type_error("array");
  if (auto st = reader.begin_array(); !st) return st;
  while (true) {
    auto more = reader.has_next_element();
    DAXO_TRY_STATUS(more);
    if (!*more) return daxo::ok_status();
    if (reader.peek() != TokenKind::Array) return reader.type_error("array of a key and a value");
    if (auto st = reader.begin_array(); !st) return st;
    // A fresh entry for each round, so nothing of the previous pair carries over.
    std::pair<TextPair, V> entry;
    for (int item = 0; item < 2; ++item) {
      auto has = reader.has_next_element();
      DAXO_TRY_STATUS(has);
      // The item number is also the count of items found: an entry holding only its key reports
      // "invalid length 1".
      if (!*has) return reader.error_here("invalid length " + std::to_string(item) + ", expected a key and a value");
      auto st = item == 0 ? read_text_pair_json(reader, entry.first) : read_value(reader, entry.second);
      DAXO_TRY_STATUS(st);
    }
    // Asks for a third item for two reasons: to refuse a longer entry, and to reach the end of the
    // inner array before the outer loop asks for its next element.
    auto extra = reader.has_next_element();
    DAXO_TRY_STATUS(extra);
    if (*extra) return reader.error_here("invalid length, expected a key and a value");
    // Reached only by complete entries. After a failure out still holds those read before it, so
    // callers drop the list on error.
    out.push_back(std::move(entry));
  }
}

// Built in array order, so of equal keys the last one stays; entries that
// come sorted (as written) go in at the end in constant time.
template <class V>
SharedMap<std::map<TextPair, V>> map_from_entries(PairEntries<V> entries) {
  // The key is taken as written and is not compared with the habit, kind or date inside the value.
  std::map<TextPair, V> map;
  for (auto& [key, value] : entries) map.insert_or_assign(map.end(), std::move(key), std::move(value));
  return shared_map(std::move(map));
}

// Fits parse_cell_json, which returns its cell, to the out-parameter form read_pair_entries calls.
// On failure out stays as it was.
daxo::Status read_cell_value(JsonReader& reader, Cell& out) {
  auto cell = parse_cell_json(reader);
  DAXO_TRY_STATUS(cell);
  out = std::move(*cell);
  return daxo::ok_status();
}

// An object whose member values are read by `read`; a name given twice keeps
// the later value.
template <class V, class Read>
daxo::Status read_map_later_wins(JsonReader& reader, std::map<std::string, V, std::less<>>& out, Read read) {
  out.clear();
  if (reader.peek() != TokenKind::Object) return reader.type_error("object");
  if (auto st = reader.begin_object(); !st) return st;
  std::string key;
  while (true) {
    auto more = reader.next_key(key);
    DAXO_TRY_STATUS(more);
    if (!*more) return daxo::ok_status();
    // Starts from an empty value for each name, so a repeated name replaces the earlier value
    // whole instead of adding to it.
    V value{};
    if (auto st = read(reader, value); !st) return st;
    // The key is copied, not moved, because next_key fills the same string again in the next
    // round.
    out.insert_or_assign(key, std::move(value));
  }
}

daxo::Status read_text_set(JsonReader& reader, TextSet& out) {
  // Clears first, so the result holds only what this array lists; a text given twice is kept once.
  out.clear();
  if (reader.peek() != TokenKind::Array) return reader.type_error("array");
  if (auto st = reader.begin_array(); !st) return st;
  while (true) {
    auto more = reader.has_next_element();
    DAXO_TRY_STATUS(more);
    if (!*more) return daxo::ok_status();
    std::string text;
    if (auto st = reader.read_string(text); !st) return st;
    out.insert(std::move(text));
  }
}

// Ranges are kept as written: neither sorted nor merged here, and a start after its end is not
// refused.
daxo::Status read_ranges(JsonReader& reader, std::vector<DateRange>& out) {
  return json::read_array(reader, out, [](JsonReader& r, DateRange& range) { return read_text_pair_json(r, range); });
}

daxo::Status read_coverage(JsonReader& reader, WindowCoverage& out) {
  // The index passed to the lambda is the position in this table, so a reordered or inserted field
  // means changing the branches below as well.
  static constexpr FieldSpec kFields[] = {
      {"ranges", true, FieldType::Object}, {"catalogue_dirty", false, FieldType::Bool},
      {"epochs", false, FieldType::Object}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    if (i == 0) return read_map_later_wins(reader, out.ranges, read_ranges);
    if (i == 1) return json::read_bool_into(reader, out.catalogue_dirty);
    // Epochs are read unsigned because they may go up to UINT64_MAX, which does not fit a signed
    // 64-bit integer.
    return read_map_later_wins(reader, out.epochs, [](JsonReader& r, std::uint64_t& epoch) -> daxo::Status {
      auto value = r.read_u64();
      DAXO_TRY_STATUS(value);
      epoch = *value;
      return daxo::ok_status();
    });
  });
}

// Keys are escaped like any string, since the maps use free text such as scopes and habit ids as
// member names.
void write_key(std::string& out, std::string_view key) {
  json::write_json_string(out, key);
  out.push_back(':');
}

// Like the two helpers after it, leaves a comma behind. The caller follows with another member or
// ends the object with close_with.
void write_string_member(std::string& out, std::string_view key, std::string_view value) {
  write_key(out, key);
  json::write_json_string(out, value);
  out.push_back(',');
}

void write_i64_member(std::string& out, std::string_view key, std::int64_t value) {
  write_key(out, key);
  json::write_json_i64(out, value);
  out.push_back(',');
}

void write_bool_member(std::string& out, std::string_view key, bool value) {
  write_key(out, key);
  json::write_json_bool(out, value);
  out.push_back(',');
}

// Replaces the trailing comma of the last member by the closing bracket.
void close_with(std::string& out, char bracket) {
  // With members, {"a":1, becomes {"a":1}; with none, { becomes {}. A comma inside a string cannot
  // be taken for the trailing one, because a string ends in its quote.
  if (!out.empty() && out.back() == ',') {
    out.back() = bracket;
  } else {
    out.push_back(bracket);
  }
}

// A finite double in its shortest form that reads back to the same value.
void write_double(std::string& out, double value) {
  // The shortest form of a double needs at most 24 characters, as in -1.7976931348623157e+308, so
  // the buffer suffices and ec is not looked at. Infinity and NaN would come out as words JSON
  // does not know; write_cell_json keeps them away.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

template <class M, class WritePair>
void write_pair_list(std::string& out, const M& map, WritePair write_pair) {
  // Follows the map's key order, which is what lets map_from_entries append at the end when the
  // text is read again.
  out.push_back('[');
  for (const auto& [key, value] : map) {
    write_pair(out, key, value);
    out.push_back(',');
  }
  close_with(out, ']');
}

}  // namespace

bool operator==(const WellbeingCache& a, const WellbeingCache& b) {
  // Two handles to the same map are equal without looking inside; otherwise both must be set and
  // their contents equal. An unset map therefore differs from an empty one.
  auto same = [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); };
  // Fields are listed by hand: one added to the cache but not here would not count in comparisons.
  return a.coverage == b.coverage && a.generation == b.generation && a.receipt == b.receipt &&
         a.sync_cursor == b.sync_cursor && a.server_now_ms == b.server_now_ms &&
         a.next_boundary_ms == b.next_boundary_ms && a.from_date == b.from_date && a.to_date == b.to_date &&
         a.catalogue_cursor == b.catalogue_cursor && a.catalogue_complete == b.catalogue_complete &&
         a.order == b.order && same(a.records, b.records) && same(a.cells, b.cells) && same(a.periods, b.periods) &&
         a.deleted_habits == b.deleted_habits && a.policy_ids == b.policy_ids && a.settings_uuid == b.settings_uuid;
}

WellbeingCache wellbeing_cache_new() { return WellbeingCache{}; }

WellbeingCache clone_wellbeing_cache(const WellbeingCache& cache) { return cache; }

// ----- readers ---------------------------------------------------------------------

daxo::Status read_text_pair_json(JsonReader& reader, TextPair& out) {
  // Reads map keys and date ranges alike, as both are pairs of texts. The content is not checked,
  // only that there are exactly two strings. If the second item is missing or is not a string,
  // out.first has already been overwritten.
  if (reader.peek() != TokenKind::Array) return reader.type_error("array of two strings");
  if (auto st = reader.begin_array(); !st) return st;
  for (std::string* text : {&out.first, &out.second}) {
    auto more = reader.has_next_element();
    DAXO_TRY_STATUS(more);
    if (!*more) return reader.error_here("invalid length, expected two strings");
    if (auto st = reader.read_string(*text); !st) return st;
  }
  auto extra = reader.has_next_element();
  DAXO_TRY_STATUS(extra);
  if (*extra) return reader.error_here("invalid length, expected two strings");
  return daxo::ok_status();
}

daxo::Status read_record_json(JsonReader& reader, Record& out) {
  // The order of this table is also the order of elements in the array form, and its positions are
  // the case numbers below.
  static constexpr FieldSpec kFields[] = {
      {"kind", true, FieldType::String},        {"uuid", true, FieldType::String},
      {"version", true, FieldType::Integer},    {"revision", true, FieldType::String},
      {"deleted", true, FieldType::Bool},       {"parent_uuid", true, FieldType::String},
      {"date", true, FieldType::String},        {"body", true, FieldType::Any}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0: return reader.read_string(out.kind);
      case 1: return reader.read_string(out.uuid);
      case 2: return json::read_i64_into(reader, out.version);
      case 3: return reader.read_string(out.revision);
      case 4: return json::read_bool_into(reader, out.deleted);
      case 5: return reader.read_string(out.parent_uuid);
      case 6: return reader.read_string(out.date);
      // The body may be any JSON value. Storing its canonical text here is what allows
      // write_record_json to paste it in unchanged.
      default: return read_value_text(reader, out.body);
    }
  });
}

daxo::Result<Cell> parse_cell_json(JsonReader& reader) {
  // Progress accepts null, which write_cell_json emits for a cell without one, so such a cell
  // reads back with no progress.
  static constexpr FieldSpec kFields[] = {
      {"habit_uuid", true, FieldType::String},        {"date", true, FieldType::String},
      {"period_start", true, FieldType::String},      {"period_end", true, FieldType::String},
      {"state", true, FieldType::String},             {"value", true, FieldType::String},
      {"goal", true, FieldType::Any},                 {"unit", true, FieldType::String},
      {"currency", true, FieldType::String},          {"flags", true, FieldType::Integer},
      {"progress", false, FieldType::Number, NullRule::AsDefault},
      {"version", true, FieldType::Integer},          {"policy_uuid", true, FieldType::String},
      {"next_boundary_ms", true, FieldType::Integer}, {"active_timer_uuid", true, FieldType::String},
      {"answer_kind", true, FieldType::String}};
  Cell cell;
  // Positions match the first nine fields of the table. Slot 6 is the goal, which is not a plain
  // string; the test below keeps its null pointer from being used.
  std::string* texts[] = {&cell.habit_uuid, &cell.date,  &cell.period_start, &cell.period_end, &cell.state,
                          &cell.value,      nullptr,     &cell.unit,         &cell.currency};
  auto st = json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    if (i < 9 && i != 6) return reader.read_string(*texts[i]);
    switch (i) {
      case 6: return read_value_text(reader, cell.goal);
      case 9: {
        // Read unsigned, so a negative number is refused by the reader, and checked before the
        // cast: 65536 would otherwise turn into 0.
        auto flags = reader.read_u64();
        DAXO_TRY_STATUS(flags);
        if (*flags > 0xFFFF) return reader.error_here("flags out of range, expected 0 to 65535");
        cell.flags = static_cast<std::uint16_t>(*flags);
        return daxo::ok_status();
      }
      case 10: {
        auto progress = reader.read_double();
        DAXO_TRY_STATUS(progress);
        cell.progress = *progress;
        return daxo::ok_status();
      }
      case 11: return json::read_i64_into(reader, cell.version);
      case 12: return reader.read_string(cell.policy_uuid);
      case 13: return json::read_i64_into(reader, cell.next_boundary_ms);
      case 14: return reader.read_string(cell.active_timer_uuid);
      default: return reader.read_string(cell.answer_kind);
    }
  });
  DAXO_TRY_STATUS(st);
  return cell;
}

daxo::Status read_record_entries(JsonReader& reader, PairEntries<Record>& out) {
  return read_pair_entries(reader, out, read_record_json);
}

// Serves both cells and periods; the two differ in which date their key holds, and that is not
// checked here.
daxo::Status read_cell_entries(JsonReader& reader, PairEntries<Cell>& out) {
  return read_pair_entries(reader, out, read_cell_value);
}

SharedMap<RecordMap> record_map_from_entries(PairEntries<Record> entries) {
  return map_from_entries(std::move(entries));
}

SharedMap<CellMap> cell_map_from_entries(PairEntries<Cell> entries) { return map_from_entries(std::move(entries)); }

// The whole list is read before the map is built, so a failure gives an error and never a partly
// filled map.
daxo::Result<SharedMap<RecordMap>> record_map_from_json(JsonReader& reader) {
  PairEntries<Record> entries;
  if (auto st = read_record_entries(reader, entries); !st) return st.error();
  return record_map_from_entries(std::move(entries));
}

daxo::Result<SharedMap<CellMap>> cell_map_from_json(JsonReader& reader) {
  PairEntries<Cell> entries;
  if (auto st = read_cell_entries(reader, entries); !st) return st.error();
  return cell_map_from_entries(std::move(entries));
}

// This and the two functions after it read one part of the cache alone. They share their readers
// with the whole-cache parser, so a part is accepted here exactly when it would be accepted there.
daxo::Result<TextSet> text_set_from_json(JsonReader& reader) {
  TextSet set;
  if (auto st = read_text_set(reader, set); !st) return st.error();
  return set;
}

daxo::Result<PolicyIds> policy_ids_from_json(JsonReader& reader) {
  PolicyIds ids;
  if (auto st = read_map_later_wins(reader, ids, read_text_set); !st) return st.error();
  return ids;
}

daxo::Result<WindowCoverage> window_coverage_from_json(JsonReader& reader) {
  WindowCoverage coverage;
  if (auto st = read_coverage(reader, coverage); !st) return st.error();
  return coverage;
}

// Reads everything except the building of the three maps: their entries stay as lists beside the
// cache, whose own records, cells and periods are not filled yet. Use wellbeing_cache_from_parts
// to join them.
daxo::Result<WellbeingCacheParts> read_wellbeing_cache_parts(JsonReader& reader) {
  // Seventeen fields, in the order of the array form. The case numbers below are positions in this
  // table and have to move with it.
  static constexpr FieldSpec kFields[] = {
      {"coverage", false, FieldType::Any},
      {"generation", true, FieldType::String},
      {"receipt", true, FieldType::String},
      {"sync_cursor", true, FieldType::String},
      {"server_now_ms", true, FieldType::Integer},
      {"next_boundary_ms", false, FieldType::Integer},
      {"from_date", true, FieldType::String},
      {"to_date", true, FieldType::String},
      {"catalogue_cursor", true, FieldType::String},
      {"catalogue_complete", true, FieldType::Bool},
      {"order", true, FieldType::Array},
      {"records", true, FieldType::Array},
      {"cells", true, FieldType::Array},
      {"periods", true, FieldType::Array},
      {"deleted_habits", true, FieldType::Array},
      {"policy_ids", true, FieldType::Object},
      {"settings_uuid", false, FieldType::Any}};
  constexpr std::size_t kFieldCount = std::size(kFields);
  WellbeingCacheParts parts;
  WellbeingCache& c = parts.cache;
  // Looked at before the read, because afterwards the reader stands past the value and the form
  // can no longer be seen.
  const bool array_form = reader.peek() == TokenKind::Array;
  std::size_t read_fields = 0;
  auto st = json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    // Holds the highest position seen plus one. In the array form, where elements come in table
    // order, that is the number of elements.
    read_fields = std::max(read_fields, i + 1);
    switch (i) {
      case 0: return read_coverage(reader, c.coverage);
      case 1: return reader.read_string(c.generation);
      case 2: return reader.read_string(c.receipt);
      case 3: return reader.read_string(c.sync_cursor);
      case 4: return json::read_i64_into(reader, c.server_now_ms);
      case 5: return json::read_i64_into(reader, c.next_boundary_ms);
      case 6: return reader.read_string(c.from_date);
      case 7: return reader.read_string(c.to_date);
      case 8: return reader.read_string(c.catalogue_cursor);
      case 9: return json::read_bool_into(reader, c.catalogue_complete);
      case 10: return read_strings(reader, c.order);
      case 11: return read_record_entries(reader, parts.records);
      case 12: return read_cell_entries(reader, parts.cells);
      case 13: return read_cell_entries(reader, parts.periods);
      case 14: return read_text_set(reader, c.deleted_habits);
      case 15: return read_map_later_wins(reader, c.policy_ids, read_text_set);
      default: {
        // A string, or null for none (seen here so the array form counts it).
        if (reader.peek() == TokenKind::Null) return reader.read_null();
        // The table lets any type through for this field, so the type is checked here.
        if (reader.peek() != TokenKind::String) return reader.type_error("string or null");
        std::string uuid;
        if (auto s = reader.read_string(uuid); !s) return s;
        c.settings_uuid = std::move(uuid);
        return daxo::ok_status();
      }
    }
  });
  DAXO_TRY_STATUS(st);
  // The array form names every field, a null settings_uuid included.
  if (array_form && read_fields != kFieldCount) {
    // An array of 16 elements that stops before settings_uuid ends here with "invalid length 16,
    // expected 17 elements". An object may leave that member out.
    return reader.error_here("invalid length " + std::to_string(read_fields) + ", expected " +
                             std::to_string(kFieldCount) + " elements");
  }
  return parts;
}

WellbeingCache wellbeing_cache_from_parts(WellbeingCacheParts parts) {
  // Takes only the cache out of parts; the three lists are separate members and are moved
  // afterwards. Whatever the cache held in its maps is replaced.
  WellbeingCache cache = std::move(parts.cache);
  cache.records = record_map_from_entries(std::move(parts.records));
  cache.cells = cell_map_from_entries(std::move(parts.cells));
  cache.periods = cell_map_from_entries(std::move(parts.periods));
  return cache;
}

// Does not ask for the end of the text, so a cache can be read from within a larger document.
daxo::Result<WellbeingCache> read_wellbeing_cache_json(JsonReader& reader) {
  auto parts = read_wellbeing_cache_parts(reader);
  DAXO_TRY_STATUS(parts);
  return wellbeing_cache_from_parts(std::move(*parts));
}

daxo::Result<WellbeingCache> parse_wellbeing_cache_json(std::string_view text) {
  JsonReader reader(text);
  auto cache = read_wellbeing_cache_json(reader);
  DAXO_TRY_STATUS(cache);
  // Anything left after the cache, such as a second value, makes the whole parse fail.
  if (auto st = reader.expect_end(); !st) return st.error();
  return cache;
}

daxo::Result<WellbeingCache> wellbeing_cache_from_value(const json::JsonValue& value) {
  // A tree holds no repeated member, so its text reads exactly as the value.
  std::string text;
  // Going through text puts the value under the same field checks as stored JSON, without a second
  // reader to keep in step.
  json::write_json_value(text, value);
  return parse_wellbeing_cache_json(text);
}

// ----- writers -----------------------------------------------------------------------

void write_text_pair_json(std::string& out, const TextPair& pair) {
  out.push_back('[');
  json::write_json_string(out, pair.first);
  out.push_back(',');
  json::write_json_string(out, pair.second);
  out.push_back(']');
}

void write_canonical_json(std::string& out, std::string_view text) {
  // These short texts are already canonical, so they skip the parse. The match is exact: "{ }"
  // with a space inside takes the slow path and ends as "{}".
  if (text == "null" || text == "{}" || text == "true" || text == "false") {
    out.append(text);
    return;
  }
  auto value = json::parse_json_value(text);
  if (value) {
    json::write_json_value(out, *value);
  } else {
    // Text that is not JSON is passed through unchanged, so the output is canonical only for valid
    // input. A caller that needs valid JSON has to know that its text parses.
    out.append(text);
  }
}

std::string canonical_json_text(std::string_view text) {
  std::string out;
  write_canonical_json(out, text);
  return out;
}

void write_record_json(std::string& out, const Record& r) {
  out += "{\"body\":";
  // Pasted in without escaping or parsing. The body has to be one complete JSON value; an empty
  // string would leave "body": with nothing after it.
  out += r.body;
  out.push_back(',');
  write_string_member(out, "date", r.date);
  write_bool_member(out, "deleted", r.deleted);
  write_string_member(out, "kind", r.kind);
  write_string_member(out, "parent_uuid", r.parent_uuid);
  write_string_member(out, "revision", r.revision);
  write_string_member(out, "uuid", r.uuid);
  write_i64_member(out, "version", r.version);
  close_with(out, '}');
}

void write_cell_json(std::string& out, const Cell& c) {
  // Members in byte order of their names.
  out.push_back('{');
  write_string_member(out, "active_timer_uuid", c.active_timer_uuid);
  write_string_member(out, "answer_kind", c.answer_kind);
  write_string_member(out, "currency", c.currency);
  write_string_member(out, "date", c.date);
  write_i64_member(out, "flags", c.flags);
  write_key(out, "goal");
  // Pasted in like a record's body and under the same condition: one complete JSON value.
  out += c.goal;
  out.push_back(',');
  write_string_member(out, "habit_uuid", c.habit_uuid);
  write_i64_member(out, "next_boundary_ms", c.next_boundary_ms);
  write_string_member(out, "period_end", c.period_end);
  write_string_member(out, "period_start", c.period_start);
  write_string_member(out, "policy_uuid", c.policy_uuid);
  write_key(out, "progress");
  // JSON has no infinity or NaN, so those are written as null like a missing progress, and all
  // three read back as none.
  if (c.progress && std::isfinite(*c.progress)) {
    write_double(out, *c.progress);
  } else {
    out += "null";
  }
  out.push_back(',');
  write_string_member(out, "state", c.state);
  write_string_member(out, "unit", c.unit);
  write_string_member(out, "value", c.value);
  write_i64_member(out, "version", c.version);
  close_with(out, '}');
}

// Gives [["habit","u1"],{...}], the shape read_pair_entries expects. The key is written from the
// map and not rebuilt from the record.
void write_record_pair_json(std::string& out, const TextPair& key, const Record& record) {
  out.push_back('[');
  write_text_pair_json(out, key);
  out.push_back(',');
  write_record_json(out, record);
  out.push_back(']');
}

void write_cell_pair_json(std::string& out, const TextPair& key, const Cell& cell) {
  out.push_back('[');
  write_text_pair_json(out, key);
  out.push_back(',');
  write_cell_json(out, cell);
  out.push_back(']');
}

void write_text_set_json(std::string& out, const TextSet& set) {
  out.push_back('[');
  for (const std::string& text : set) {
    json::write_json_string(out, text);
    out.push_back(',');
  }
  close_with(out, ']');
}

// A habit with no policies is still written, as an empty array, so it is there again after
// reading.
void write_policy_ids_json(std::string& out, const PolicyIds& ids) {
  out.push_back('{');
  for (const auto& [habit, policies] : ids) {
    write_key(out, habit);
    write_text_set_json(out, policies);
    out.push_back(',');
  }
  close_with(out, '}');
}

void write_window_coverage_json(std::string& out, const WindowCoverage& coverage) {
  out.push_back('{');
  write_bool_member(out, "catalogue_dirty", coverage.catalogue_dirty);
  write_key(out, "epochs");
  out.push_back('{');
  for (const auto& [scope, epoch] : coverage.epochs) {
    write_key(out, scope);
    // Written unsigned, matching the reader, so that an epoch at UINT64_MAX survives the round
    // trip.
    json::write_json_u64(out, epoch);
    out.push_back(',');
  }
  close_with(out, '}');
  out.push_back(',');
  write_key(out, "ranges");
  out.push_back('{');
  for (const auto& [scope, ranges] : coverage.ranges) {
    write_key(out, scope);
    out.push_back('[');
    for (const DateRange& range : ranges) {
      write_text_pair_json(out, range);
      out.push_back(',');
    }
    close_with(out, ']');
    out.push_back(',');
  }
  close_with(out, '}');
  // The ranges object ended without a comma after it, so the bracket is simply added.
  out.push_back('}');
}

// Without maps, cells, periods and records are written as empty arrays and not left out, because
// the reader's table lists them as members it needs. Such text parses, but gives a cache whose
// maps are empty; the entries have to come from elsewhere. With maps, all three handles must be
// set, as they are dereferenced.
std::string wellbeing_cache_to_json(const WellbeingCache& c, bool with_maps) {
  std::string out = "{";
  write_bool_member(out, "catalogue_complete", c.catalogue_complete);
  write_string_member(out, "catalogue_cursor", c.catalogue_cursor);
  write_key(out, "cells");
  if (with_maps) {
    write_pair_list(out, *c.cells, write_cell_pair_json);
  } else {
    out += "[]";
  }
  out.push_back(',');
  write_key(out, "coverage");
  write_window_coverage_json(out, c.coverage);
  out.push_back(',');
  write_key(out, "deleted_habits");
  write_text_set_json(out, c.deleted_habits);
  out.push_back(',');
  write_string_member(out, "from_date", c.from_date);
  write_string_member(out, "generation", c.generation);
  write_i64_member(out, "next_boundary_ms", c.next_boundary_ms);
  write_key(out, "order");
  out.push_back('[');
  for (const std::string& uuid : c.order) {
    json::write_json_string(out, uuid);
    out.push_back(',');
  }
  close_with(out, ']');
  out.push_back(',');
  write_key(out, "periods");
  if (with_maps) {
    write_pair_list(out, *c.periods, write_cell_pair_json);
  } else {
    out += "[]";
  }
  out.push_back(',');
  write_key(out, "policy_ids");
  write_policy_ids_json(out, c.policy_ids);
  out.push_back(',');
  write_string_member(out, "receipt", c.receipt);
  write_key(out, "records");
  if (with_maps) {
    write_pair_list(out, *c.records, write_record_pair_json);
  } else {
    out += "[]";
  }
  out.push_back(',');
  write_i64_member(out, "server_now_ms", c.server_now_ms);
  write_key(out, "settings_uuid");
  // No settings id is written as null, the form the parser takes for none.
  if (c.settings_uuid) {
    json::write_json_string(out, *c.settings_uuid);
  } else {
    out += "null";
  }
  out.push_back(',');
  write_string_member(out, "sync_cursor", c.sync_cursor);
  write_string_member(out, "to_date", c.to_date);
  close_with(out, '}');
  return out;
}

// ----- coverage --------------------------------------------------------------------------

std::vector<DateRange> coverage_subtract_window(const std::vector<DateRange>& ranges, std::string_view from,
                                                std::string_view to) {
  // Needs from before to, which coverage_invalidate makes sure of. Text comparison gives date
  // order because the dates have a fixed width, year first.
  std::vector<DateRange> out;
  // In a list without overlaps only one range can contain the whole window and be cut in two, so
  // one extra place is enough.
  out.reserve(ranges.size() + 1);
  for (const auto& [start, end] : ranges) {
    // A range that only touches the window shares no day with it, as ends are excluded: one ending
    // on 2026-01-10 is kept whole when the window starts that day.
    if (std::string_view(end) <= from || std::string_view(start) >= to) {
      out.emplace_back(start, end);
      continue;
    }
    // What sticks out on either side stays. Taking 01-10 to 01-20 out of 01-01 to 02-01 leaves
    // 01-01 to 01-10 and 01-20 to 02-01. A range wholly inside the window passes neither test and
    // disappears.
    if (std::string_view(start) < from) out.emplace_back(start, std::string(from));
    if (std::string_view(end) > to) out.emplace_back(std::string(to), end);
  }
  return out;
}

// Raises the scope's epoch and removes the window from its loaded ranges, or all of its ranges
// when no window is given. The epoch moves first and on every path, even when no range changes, so
// comparing epochs reveals that an invalidation took place.
void coverage_invalidate(WindowCoverage& coverage, std::string_view scope, const std::optional<DateRange>& window) {
  auto epoch = coverage.epochs.find(scope);
  if (epoch == coverage.epochs.end()) epoch = coverage.epochs.emplace(std::string(scope), 0).first;
  // A scope seen for the first time goes from 0 to 1. At the maximum the count stays put, as
  // wrapping to 0 would make it look new.
  if (epoch->second != UINT64_MAX) epoch->second += 1;
  if (!window) {
    // Drops the loaded ranges but keeps the epoch, which must not start again from 0.
    if (auto it = coverage.ranges.find(scope); it != coverage.ranges.end()) coverage.ranges.erase(it);
    return;
  }
  // An empty or reversed window covers no day, so the ranges stay; the subtraction below relies on
  // a proper window.
  if (!(window->first < window->second)) return;
  auto ranges = coverage.ranges.find(scope);
  // A scope without ranges gets an empty list here, which counts as a difference when two
  // coverages are compared.
  if (ranges == coverage.ranges.end()) ranges = coverage.ranges.emplace(std::string(scope), std::vector<DateRange>{}).first;
  ranges->second = coverage_subtract_window(ranges->second, window->first, window->second);
}

// Adds the window to each habit's list and merges it, so that the list ends up sorted, with a gap
// between any two ranges. Epochs are not touched. An empty or reversed window, or no habits,
// changes nothing.
void coverage_mark_loaded(CoverageRanges& ranges, const std::vector<std::string>& habit_uuids,
                          std::string_view from_date, std::string_view to_date) {
  if (!(from_date < to_date) || habit_uuids.empty()) return;
  for (const std::string& habit : habit_uuids) {
    std::vector<DateRange>& list = ranges[habit];
    list.emplace_back(std::string(from_date), std::string(to_date));
    // Sorted by start and then by end, so a single pass that looks only at the last merged range
    // is enough.
    std::sort(list.begin(), list.end());
    std::vector<DateRange> merged;
    merged.reserve(list.size());
    for (DateRange& range : list) {
      // Touching ranges join as well, since no day lies between them: 01-01 to 01-10 and 01-10 to
      // 01-20 become 01-01 to 01-20.
      if (!merged.empty() && !(range.first > merged.back().second)) {
        // The end only ever grows. With 01-01 to 01-31 followed by 01-05 to 01-10, taking the
        // later end blindly would lose three weeks of coverage.
        if (range.second > merged.back().second) merged.back().second = std::move(range.second);
      } else {
        merged.push_back(std::move(range));
      }
    }
    // The old list has had its strings moved out by now, so it is replaced whole.
    list = std::move(merged);
  }
}

}  // namespace daxo_app_shared::wellbeing::store
