/*
 * Turns a reply envelope into typed values, or into nothing: the header in p3 is checked first,
 * then the record rows in p4 and the five tables in p5, and one bad field or row refuses the whole
 * reply. Row parsers check the column count before they index. JSON columns are either checked and
 * kept as text or read into structs by the field readers. Those readers move one JsonReader
 * forward, so each must consume exactly its own value, and the parsers of a whole text then
 * require its end. Nothing is kept between calls.
 */
#include "core/wellbeing/wellbeing_response.hpp"

#include <charconv>
#include <cmath>

#include "core/wellbeing/wellbeing_request.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing {

namespace {

using json::FieldSpec;
using json::FieldType;
using json::JsonReader;
using json::NullRule;

// The word tables are closed lists. A word that is not listed refuses the row or header it stands
// in, and with it the whole reply, so a new state has to be added here before a reply may carry
// it.
constexpr std::string_view kSyncStates[] = {"current", "pending", "server_behind", "resync_required"};
// Used for both the cells and the periods, which share one row layout.
constexpr std::string_view kCellStates[] = {"open",    "future",  "failed",  "paused",   "not_due",  "partial",
                                            "success", "unknown", "skipped", "archived", "recorded", "completed"};
constexpr std::string_view kAnswerKinds[] = {"boolean", "quantity", "duration", "checklist", "rating"};
constexpr std::string_view kResults[] = {"applied", "replayed", "conflict", "validation"};

// Compares byte for byte, case included. N is deduced from the array, so a word added to a table
// is covered without a change here.
template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view w : words) {
    if (w == text) return true;
  }
  return false;
}

// Exactly the four characters JSON counts as white space. The C library's isspace would also take
// vertical tab and form feed, and depends on the locale.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the caller's text, which must outlive it. A text of white space only gives
// an empty view.
std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_json_space(text.back())) text.remove_suffix(1);
  return text;
}

// One complete JSON value (an object when `object_only`), kept as its text.
std::optional<std::string> json_text(std::string_view text, bool object_only) {
  // The check comes first and allows only white space around the value, so the trim below can
  // remove nothing else. Spacing and key order inside the value are kept: " {\"b\": 1} " becomes
  // "{\"b\": 1}".
  if (!is_json_text(text, object_only)) return std::nullopt;
  return std::string(trim_json_space(text));
}

bool is_flag(std::string_view text) { return text == "0" || text == "1"; }

bool empty_or_canonical_uuid(std::string_view text) { return text.empty() || is_canonical_uuid(text); }

// Exactly 64 lower-case hex digits. Upper case is refused, so a revision has one spelling and can
// be compared as text.
bool is_revision(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The decimal syntax of a progress value: one optional "+", then what the
// standard reader takes (optional "-", digits with an optional point, an
// optional exponent; the words for infinity and not-a-number are read and
// then refused as not finite).
std::optional<double> parse_progress(std::string_view text) {
  // from_chars does not accept a leading "+", so one is removed here. Without the test for "-"
  // that follows, "+-0" would then be read as a zero. A second "+" is left in place and fails in
  // from_chars.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  // Catches a lone "+" as well as an empty text. The cell parser handles an empty column before it
  // calls this, since there it means no progress.
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The end must be reached, so "0.5x" fails although its start is a number; a value too large for
  // a double, such as "1e999", fails through the error code.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Both ends are allowed: "0" and "1" pass, "1.01" does not. The finite test is needed for
  // not-a-number, since both comparisons are false for it.
  if (!std::isfinite(value) || value < 0.0 || value > 1.0) return std::nullopt;
  return value == 0.0 ? 0.0 : value;  // a negative zero is zero
}

// ----- JSON records ---------------------------------------------------------

daxo::Status read_string_list(JsonReader& reader, std::vector<std::string>& out) {
  return json::read_array(reader, out, [](JsonReader& r, std::string& s) { return r.read_string(s); });
}

daxo::Status read_section_meta(JsonReader& reader, SectionMeta& out) {
  // The callback gets a field's position in this table, here and in the readers below. Reordering
  // or inserting a row therefore means changing the branches that follow to match.
  static constexpr FieldSpec kFields[] = {{"complete", true, FieldType::Bool},
                                          {"next_cursor", true, FieldType::String}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return i == 0 ? json::read_bool_into(reader, out.complete) : reader.read_string(out.next_cursor);
  });
}

daxo::Status read_window_page(JsonReader& reader, WindowPageMeta& out) {
  static constexpr FieldSpec kFields[] = {
      {"index", true, FieldType::Integer},        {"from_date", true, FieldType::String},
      {"to_date", true, FieldType::String},       {"habit_uuids", true, FieldType::Array},
      {"complete", true, FieldType::Bool},        {"token", true, FieldType::String},
      {"next_cursor", true, FieldType::String},   {"unchanged", true, FieldType::Bool},
  };
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0: {
        // Read as unsigned, unlike the versions, which are signed 64-bit values.
        auto index = reader.read_u64();
        DAXO_TRY_STATUS(index);
        out.index = *index;
        return daxo::ok_status();
      }
      case 1:
        return reader.read_string(out.from_date);
      case 2:
        return reader.read_string(out.to_date);
      case 3:
        return read_string_list(reader, out.habit_uuids);
      case 4:
        return json::read_bool_into(reader, out.complete);
      case 5:
        return reader.read_string(out.token);
      case 6:
        return reader.read_string(out.next_cursor);
      default:
        return json::read_bool_into(reader, out.unchanged);
    }
  });
}

// The keys here are section names, which are data and not a fixed set, so the object is walked key
// by key instead of through a field table.
daxo::Status read_sections(JsonReader& reader, std::map<std::string, SectionMeta>& out) {
  if (auto st = reader.begin_object(); !st) return st;
  std::string name;
  while (true) {
    auto more = reader.next_key(name);
    DAXO_TRY_STATUS(more);
    if (!*more) return daxo::ok_status();
    // A new value for each name, so nothing from one section can carry over into the next.
    SectionMeta meta;
    // next_key leaves the reader at the key's value. It has to be consumed here before the loop
    // asks for another key.
    if (auto st = read_section_meta(reader, meta); !st) return st;
    out[name] = std::move(meta);  // a name given twice keeps the later value
  }
}

daxo::Status read_optional_string(JsonReader& reader, std::optional<std::string>& out) {
  std::string text;
  if (auto st = reader.read_string(text); !st) return st;
  // Set only after a successful read. An empty string in the JSON is stored as a present, empty
  // value, which stays distinct from no value at all.
  out = std::move(text);
  return daxo::ok_status();
}

daxo::Status read_optional_bool(JsonReader& reader, std::optional<bool>& out) {
  auto value = reader.read_bool();
  DAXO_TRY_STATUS(value);
  out = *value;
  return daxo::ok_status();
}

// Keeps the value as a JSON tree of any shape; its members are not checked here.
daxo::Status read_optional_tree(JsonReader& reader, std::optional<json::JsonValue>& out) {
  auto value = json::read_json_value(reader);
  DAXO_TRY_STATUS(value);
  out = std::move(value).value();
  return daxo::ok_status();
}

daxo::Status read_meta(JsonReader& reader, ResponseMeta& out) {
  // The switch below follows this order: windows is at position 7 and import_checkpoint, the last,
  // falls to the default branch. A field added in the middle shifts the numbers of all that come
  // after it.
  static constexpr FieldSpec kFields[] = {
      {"sections", false, FieldType::Object},
      {"from_date", false, FieldType::String, NullRule::AsDefault},
      {"to_date", false, FieldType::String, NullRule::AsDefault},
      {"account_version", false, FieldType::Integer},
      {"stats_pending", false, FieldType::Bool},
      {"capabilities", false, FieldType::Any, NullRule::AsDefault},
      {"current_dates", false, FieldType::Array, NullRule::AsDefault},
      {"windows", false, FieldType::Array},
      {"reflection_complete", false, FieldType::Bool, NullRule::AsDefault},
      {"reset_complete", false, FieldType::Bool, NullRule::AsDefault},
      {"import_checkpoint", false, FieldType::Any, NullRule::AsDefault},
  };
  return json::read_object_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0:
        return read_sections(reader, out.sections);
      case 1:
        return read_optional_string(reader, out.from_date);
      case 2:
        return read_optional_string(reader, out.to_date);
      case 3:
        return json::read_i64_into(reader, out.account_version);
      case 4:
        return json::read_bool_into(reader, out.stats_pending);
      case 5:
        return read_optional_tree(reader, out.capabilities);
      case 6: {
        // Collected in a local list and moved over at the end, so the optional is never set to a
        // half-read list. An empty array gives a present list with no dates, not an absent one.
        std::vector<json::JsonValue> dates;
        auto st = json::read_array(reader, dates, [](JsonReader& r, json::JsonValue& v) -> daxo::Status {
          auto value = json::read_json_value(r);
          DAXO_TRY_STATUS(value);
          v = std::move(value).value();
          return daxo::ok_status();
        });
        DAXO_TRY_STATUS(st);
        out.current_dates = std::move(dates);
        return daxo::ok_status();
      }
      case 7:
        return json::read_array(reader, out.windows, read_window_page);
      case 8:
        return read_optional_bool(reader, out.reflection_complete);
      case 9:
        return read_optional_bool(reader, out.reset_complete);
      default:
        return read_optional_tree(reader, out.import_checkpoint);
    }
  });
}

daxo::Status read_object_ref(JsonReader& reader, ObjectRef& out) {
  static constexpr FieldSpec kFields[] = {{"kind", true, FieldType::String}, {"uuid", true, FieldType::String}};
  return json::read_object_or_array_fields(
      reader, kFields, [&](std::size_t i) { return reader.read_string(i == 0 ? out.kind : out.uuid); });
}

daxo::Status read_conflict(JsonReader& reader, Conflict& out) {
  static constexpr FieldSpec kFields[] = {
      {"kind", true, FieldType::String},     {"uuid", true, FieldType::String},
      {"version", true, FieldType::Integer}, {"revision", true, FieldType::String},
      {"deleted", true, FieldType::Bool},
  };
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    switch (i) {
      case 0:
        return reader.read_string(out.kind);
      case 1:
        return reader.read_string(out.uuid);
      case 2:
        return json::read_i64_into(reader, out.version);
      case 3:
        return reader.read_string(out.revision);
      default:
        return json::read_bool_into(reader, out.deleted);
    }
  });
}

daxo::Status read_entry_range(JsonReader& reader, EntryRange& out) {
  static constexpr FieldSpec kFields[] = {{"habit_uuid", true, FieldType::String},
                                          {"from_date", true, FieldType::String},
                                          {"to_date", true, FieldType::String}};
  return json::read_object_or_array_fields(reader, kFields, [&](std::size_t i) {
    return reader.read_string(i == 0 ? out.habit_uuid : i == 1 ? out.from_date : out.to_date);
  });
}

// "null" (an empty list) or an array of records, as a whole text.
template <class T, class ReadElement>
std::optional<std::vector<T>> parse_null_or_list(std::string_view text, ReadElement element) {
  JsonReader reader(text);
  std::vector<T> out;
  // Peeking does not consume the token, so the null still has to be read before the end check can
  // pass.
  if (reader.peek() == json::TokenKind::Null) {
    if (!reader.read_null().ok()) return std::nullopt;
  } else if (!json::read_array(reader, out, element).ok()) {
    return std::nullopt;
  }
  // Refuses anything after the value, such as "[] 1". An empty vector is a good answer (from
  // "null" or "[]"); only an empty optional means failure.
  if (!reader.expect_end().ok()) return std::nullopt;
  return out;
}

// ----- rows ---------------------------------------------------------------

std::optional<Record> parse_record_row(const RObj::Row& row) {
  // Must come before any indexing. The columns are kind, UUID, version, revision, deleted flag,
  // parent UUID, date and body.
  if (row.size() != 8) return std::nullopt;
  Record record;
  record.kind = row[0];
  if (!is_canonical_uuid(row[1])) return std::nullopt;
  record.uuid = row[1];
  auto version = parse_decimal_i64(row[2]);
  if (!version || *version < 0) return std::nullopt;
  record.version = *version;
  // Version and revision must agree: a version above 0 needs a 64-digit revision, and version 0
  // must have an empty one. Version 3 with no revision is refused, and so is version 0 with one.
  if (record.version > 0 ? !is_revision(row[3]) : !row[3].empty()) return std::nullopt;
  record.revision = row[3];
  if (!is_flag(row[4])) return std::nullopt;
  record.deleted = row[4] == "1";
  if (!empty_or_canonical_uuid(row[5])) return std::nullopt;
  record.parent_uuid = row[5];
  if (!row[6].empty() && !is_canonical_date(row[6])) return std::nullopt;
  record.date = row[6];
  // The body is checked even for a deleted record, so a malformed one still refuses the row. Only
  // then is it dropped, and the deleted record keeps an empty body.
  auto body = json_text(row[7], true);
  if (!body) return std::nullopt;
  if (!record.deleted) record.body = std::move(*body);
  return record;
}

std::optional<WellbeingMutationResult> parse_result_row(const RObj::Row& row) {
  if (row.size() != 6) return std::nullopt;
  // All three are needed in every result; unlike a record's parent, the operation UUID may not be
  // empty.
  if (!is_canonical_uuid(row[0]) || !one_of(row[1], kResults) || !is_six_digit_code(row[2])) return std::nullopt;
  WellbeingMutationResult result;
  result.operation_uuid = row[0];
  result.result = row[1];
  result.code = row[2];
  // A column of "null" is a valid empty list here, and likewise for the conflicts; a column with
  // no text is not.
  auto objects = parse_object_ref_list(row[3]);
  if (!objects) return std::nullopt;
  result.objects = std::move(*objects);
  auto conflicts = parse_conflict_list(row[4]);
  if (!conflicts) return std::nullopt;
  result.conflicts = std::move(*conflicts);
  // Any signed 64-bit value is accepted, negative ones included, in contrast to a record's
  // version.
  auto value = parse_decimal_i64(row[5]);
  if (!value) return std::nullopt;
  result.value = *value;
  return result;
}

std::optional<WellbeingSpan> parse_span_row(const RObj::Row& row) {
  if (row.size() != 5) return std::nullopt;
  if (!is_canonical_uuid(row[0]) || !is_canonical_date(row[1]) || !is_canonical_date(row[2])) return std::nullopt;
  // Any JSON value will do, not just an object, so "null" or "3" passes.
  auto data = json_text(row[4], false);
  if (!data) return std::nullopt;
  // Aggregate initialisation goes by position, so the member order of WellbeingSpan must stay the
  // same as the column order. The fourth column is taken as it is.
  return WellbeingSpan{row[0], row[1], row[2], row[3], std::move(*data)};
}

}  // namespace

bool is_canonical_date(std::string_view text) noexcept {
  if (text.size() != 10) return false;
  const std::optional<std::int64_t> day = daxo::quorrel_time::parse_date_text(text);
  // Writing the parsed day back and comparing it leaves one spelling for each day: a text that the
  // parser reads but the formatter would write differently is refused.
  return day && daxo::quorrel_time::format_date_text(*day) == text;
}

// The code stays text, so leading zeros count: "000123" passes, while "123" and "+12345" do not.
bool is_six_digit_code(std::string_view text) noexcept {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The position of the first digit: 1 for "-12" and 0 for "12". If the text ends there, as with
  // "", "+" or "-", it holds no digits and is refused.
  const std::size_t digits_at = !text.empty() && text.front() == '-' ? 1 : 0;
  if (text.size() == digits_at) return std::nullopt;
  for (std::size_t i = digits_at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The loop has already proved the syntax, so what can still fail is the range:
  // "9223372036854775808" is one past the largest value and gives none. Leading zeros are fine:
  // "007" is 7.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ResponseMeta> wellbeing_parse_response_meta(std::string_view text) {
  JsonReader reader(text);
  ResponseMeta meta;
  if (!read_meta(reader, meta).ok() || !reader.expect_end().ok()) return std::nullopt;
  return meta;
}

std::optional<Cell> parse_cell_row(const RObj::Row& row) {
  // Guards the indexing up to row[15] below. The same layout serves a single day's cell and a
  // period.
  if (row.size() != 16) return std::nullopt;
  // The policy UUID in row[12] is required, while the active timer in row[14] may be empty.
  if (!is_canonical_uuid(row[0]) || !is_canonical_date(row[1]) || !is_canonical_date(row[2]) ||
      !is_canonical_date(row[3]) || !is_canonical_uuid(row[12]) || !empty_or_canonical_uuid(row[14]) ||
      !one_of(row[4], kCellStates) || !one_of(row[15], kAnswerKinds)) {
    return std::nullopt;
  }
  Cell cell;
  auto flags = parse_decimal_i64(row[9]);
  // The range is checked on the 64-bit value, before the cast, so the narrowing cannot lose bits:
  // "256" is refused and does not wrap.
  if (!flags || *flags < 0 || *flags > 255) return std::nullopt;
  cell.flags = static_cast<std::uint16_t>(*flags);
  // An empty column means no progress and leaves the optional unset. Text that does not parse
  // would leave it unset too, so that case is tested and refuses the row; otherwise the two would
  // look alike.
  if (!row[10].empty()) {
    cell.progress = parse_progress(row[10]);
    if (!cell.progress) return std::nullopt;
  }
  auto goal = json_text(row[6], false);
  if (!goal) return std::nullopt;
  auto version = parse_decimal_i64(row[11]);
  auto boundary = parse_decimal_i64(row[13]);
  if (!version || !boundary) return std::nullopt;
  cell.habit_uuid = row[0];
  cell.date = row[1];
  cell.period_start = row[2];
  cell.period_end = row[3];
  cell.state = row[4];
  // The value, unit and currency are passed on as the texts they came in, with no check of their
  // content.
  cell.value = row[5];
  cell.goal = std::move(*goal);
  cell.unit = row[7];
  cell.currency = row[8];
  cell.version = *version;
  cell.policy_uuid = row[12];
  cell.next_boundary_ms = *boundary;
  cell.active_timer_uuid = row[14];
  cell.answer_kind = row[15];
  return cell;
}

std::optional<std::vector<ObjectRef>> parse_object_ref_list(std::string_view text) {
  return parse_null_or_list<ObjectRef>(text, read_object_ref);
}

std::optional<std::vector<Conflict>> parse_conflict_list(std::string_view text) {
  return parse_null_or_list<Conflict>(text, read_conflict);
}

std::optional<Invalidation> parse_invalidation(std::string_view text) {
  static constexpr FieldSpec kFields[] = {{"sections", false, FieldType::Array, NullRule::AsDefault},
                                          {"ranges", false, FieldType::Array, NullRule::AsDefault},
                                          {"habit_uuids", false, FieldType::Array, NullRule::AsDefault}};
  JsonReader reader(text);
  Invalidation out;
  // The three lists start empty, so one that is not read stays empty and does not fail the parse.
  auto st = json::read_object_fields(reader, kFields, [&](std::size_t i) -> daxo::Status {
    if (i == 0) return read_string_list(reader, out.sections);
    if (i == 1) return json::read_array(reader, out.ranges, read_entry_range);
    return read_string_list(reader, out.habit_uuids);
  });
  if (!st.ok() || !reader.expect_end().ok()) return std::nullopt;
  return out;
}

std::optional<WellbeingResponse> parse_wellbeing_response(const RObj& reply) {
  // The sizes are tested first because everything below indexes p3 up to 8 and p5 up to 4 without
  // another test. The order within the condition matters too: p3[0] is read only once the size is
  // known.
  if (reply.p3.size() != 9 || reply.p3[0] != kProtocolMarker || reply.p5.size() != 5 || !reply.p6.empty()) {
    return std::nullopt;
  }
  const auto& header = reply.p3;
  if (!header[1].empty() && !is_canonical_uuid(header[1])) return std::nullopt;
  if (!one_of(header[6], kSyncStates)) return std::nullopt;
  // A reply without a generation is allowed only when its status is not "Success"; one that is
  // given must be canonical whatever the status.
  if (reply.p1 == "Success" && header[1].empty()) return std::nullopt;
  if (!is_flag(header[5])) return std::nullopt;
  auto now = parse_decimal_i64(header[7]);
  if (!now) return std::nullopt;
  auto meta = wellbeing_parse_response_meta(header[8]);
  if (!meta) return std::nullopt;

  // Filled only after the whole header has passed. It is returned only at the very end, so a
  // caller never sees a partly read reply.
  WellbeingResponse out;
  out.generation = header[1];
  out.receipt = header[2];
  out.sync_cursor = header[3];
  out.server_cursor = header[4];
  out.has_more = header[5] == "1";
  out.sync_state = header[6];
  out.server_now_ms = *now;
  out.meta = std::move(*meta);

  out.records.reserve(reply.p4.size());
  // Each row gives exactly one record or ends the parse, so records keep the count and order of
  // the rows. The tables below work the same way.
  for (const RObj::Row& row : reply.p4) {
    auto record = parse_record_row(row);
    if (!record) return std::nullopt;
    out.records.push_back(std::move(*record));
  }
  // The first two tables of p5 have the same 16 columns and differ only in where they go: table 0
  // to the cells, table 1 to the periods.
  for (std::size_t table = 0; table < 2; ++table) {
    std::vector<Cell>& cells = table == 0 ? out.cells : out.periods;
    cells.reserve(reply.p5[table].size());
    for (const RObj::Row& row : reply.p5[table]) {
      auto cell = parse_cell_row(row);
      if (!cell) return std::nullopt;
      cells.push_back(std::move(*cell));
    }
  }
  for (const RObj::Row& row : reply.p5[2]) {
    auto result = parse_result_row(row);
    if (!result) return std::nullopt;
    out.results.push_back(std::move(*result));
  }
  for (const RObj::Row& row : reply.p5[3]) {
    auto span = parse_span_row(row);
    if (!span) return std::nullopt;
    out.spans.push_back(std::move(*span));
  }
  for (const RObj::Row& row : reply.p5[4]) {
    // An invalidation row has a single column, a JSON object. The size is tested here because
    // parse_invalidation gets only the text.
    if (row.size() != 1) return std::nullopt;
    auto invalidation = parse_invalidation(row[0]);
    if (!invalidation) return std::nullopt;
    out.invalidations.push_back(std::move(*invalidation));
  }
  return out;
}

}  // namespace daxo_app_shared::wellbeing
