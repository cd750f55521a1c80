/*
 * Converts calendars and events between their database columns, typed records and JSON, and runs
 * the read queries over them. Reading goes from a prepared statement through the from_row
 * decoders, which pick fields by position, so the SELECT column order and the decoders must change
 * together. In the other direction, an event is checked and turned into text columns, which can
 * then be written as JSON. The query functions take the connection's lock for the whole of
 * prepare, step and decode, and pass the first failure back to the caller.
 */
#include "external_calendars/records.hpp"

#include <mutex>

#include "core/json/strict_json.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// An absent value becomes a bare null, while a present but empty string is still written as a
// quoted empty string, so readers can tell them apart.
void write_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::write_json_string(out, *text);
  } else {
    out += "null";
  }
}

// A stored date column: present, and a "%Y-%m-%d" text.
daxo::Result<std::int64_t> date_column(const SqlStatement& row, int index) {
  // NULL is tested before the text is read, so a missing date gets its own error instead of being
  // reported as a malformed one.
  if (row.column_is_null(index)) return err(kMissingAllDayDate);
  auto text = row.column_text(index);
  if (!text) return text.error();
  auto parsed = parse_date(*text);
  if (auto* kind = std::get_if<recurrence::DateParseKind>(&parsed))
    return daxo::make_error_with_context(std::string(kInvalidAllDayDate), error_from_date_parse(*kind));
  return std::get<std::int64_t>(parsed);
}

// Timed counterpart of date_column: NULL gives kMissingTime, and other text must parse as RFC
// 3339.
daxo::Result<UtcInstant> instant_column(const SqlStatement& row, int index) {
  if (row.column_is_null(index)) return err(kMissingTime);
  auto text = row.column_text(index);
  if (!text) return text.error();
  return read_rfc3339(*text);
}

// external_calendar_from_row reads these by position: 0 id, 1 kind, 2 to 5 the texts, 6 writable.
// Callers append their own ORDER BY or WHERE clause.
constexpr std::string_view kCalendarColumns = "SELECT id,kind,account,remote_id,name,color_hex,writable FROM calendars";

// The caller must already hold connection.lock; leaving the locking out lets the blocking and the
// try variants share this body. A single row that does not decode fails the whole list.
daxo::Result<std::vector<ExternalCalendar>> list_locked(StoreConnection& connection) {
  SqlStatement st;
  std::string sql(kCalendarColumns);
  // NOCASE places "alpha" before "Beta"; the id settles equal names, so the order is the same on
  // every read.
  sql += " ORDER BY kind, name COLLATE NOCASE, id";
  if (auto f = connection.db.prepare(sql, st)) return f->error();
  std::vector<ExternalCalendar> out;
  while (true) {
    auto row = st.step();
    if (auto* f = std::get_if<SqlFailure>(&row)) return f->error();
    if (!std::get<bool>(row)) return out;
    auto calendar = external_calendar_from_row(st);
    if (!calendar) return calendar.error();
    out.push_back(std::move(*calendar));
  }
}

}  // namespace

// These words must stay the ones external_calendar_from_row accepts, or a calendar stored with
// them could not be read back.
std::string_view external_calendar_kind_text(ExternalCalendarKind kind) {
  return kind == ExternalCalendarKind::Google ? "google" : "device";
}

// Fills either the date pair or the UTC pair and leaves the other unset, which later shows up as
// null in the JSON. Empty and reversed intervals are refused.
daxo::Result<ExternalEventColumns> external_event_interval_columns(const ExternalEvent& event) {
  ExternalEventColumns row;
  row.id = event.id;
  row.calendar_id = event.calendar_id;
  row.remote_id = event.remote_id;
  row.title = event.title;
  row.description = event.description;
  row.location = event.location;
  row.source_json = event.source_json;
  if (const auto* all_day = std::get_if<AllDayTime>(&event.time)) {
    // Equality is refused too because the end is exclusive: an event on 2024-05-01 alone needs the
    // end 2024-05-02.
    if (all_day->start_date >= all_day->end_date_exclusive) return err(kInvalidAllDayInterval);
    row.all_day = true;
    row.start_date = date_text(all_day->start_date);
    row.end_date_exclusive = date_text(all_day->end_date_exclusive);
    row.source_time_zone = std::string_view();
  } else {
    const auto& timed = std::get<TimedTime>(event.time);
    if (timed.start_utc >= timed.end_utc) return err(kInvalidTimedInterval);
    row.all_day = false;
    row.start_utc = utc_to_rfc3339(timed.start_utc);
    row.end_utc = utc_to_rfc3339(timed.end_utc);
    row.source_time_zone = timed.source_time_zone;
  }
  return row;
}

// Appends one object to out without clearing it, which is what lets external_event_rows_to_json
// build an array in a single buffer. Every key is written for both kinds of event.
void external_event_row_to_json(const ExternalEventColumns& row, std::string& out) {
  out += "{\"id\":";
  json::write_json_string(out, row.id);
  out += ",\"calendar_id\":";
  json::write_json_string(out, row.calendar_id);
  out += ",\"remote_id\":";
  json::write_json_string(out, row.remote_id);
  out += ",\"title\":";
  json::write_json_string(out, row.title);
  out += ",\"description\":";
  json::write_json_string(out, row.description);
  out += ",\"location\":";
  json::write_json_string(out, row.location);
  out += ",\"all_day\":";
  json::write_json_bool(out, row.all_day);
  out += ",\"start_date\":";
  write_optional(out, row.start_date);
  out += ",\"end_date_exclusive\":";
  write_optional(out, row.end_date_exclusive);
  out += ",\"start_utc\":";
  write_optional(out, row.start_utc);
  out += ",\"end_utc\":";
  write_optional(out, row.end_utc);
  out += ",\"source_time_zone\":";
  json::write_json_string(out, row.source_time_zone);
  // source_json goes out as an escaped string, not as a nested object, so a reader has to parse it
  // a second time.
  out += ",\"source_json\":";
  json::write_json_string(out, row.source_json);
  out.push_back('}');
}

std::string external_event_rows_to_json(const std::vector<ExternalEventColumns>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The separator precedes each element after the first, so no rows give "[]" and two rows give
    // "[{...},{...}]".
    if (i > 0) out.push_back(',');
    external_event_row_to_json(rows[i], out);
  }
  out.push_back(']');
  return out;
}

daxo::Result<ExternalCalendar> external_calendar_from_row(const SqlStatement& row) {
  ExternalCalendar c;
  auto id = row.column_text(0);
  if (!id) return id.error();
  c.id = std::move(*id);
  auto kind = row.column_text(1);
  if (!kind) return kind.error();
  // The match is exact and case-sensitive; any other word is an error, not a fallback to one of
  // the kinds.
  if (*kind == "google") {
    c.kind = ExternalCalendarKind::Google;
  } else if (*kind == "device") {
    c.kind = ExternalCalendarKind::Device;
  } else {
    return err(kUnknownSource);
  }
  // The order of these pointers mirrors columns 2 to 5 of kCalendarColumns; swapping two would
  // silently exchange their values, since all are plain text.
  std::string* texts[] = {&c.account, &c.remote_id, &c.name, &c.color_hex};
  for (int i = 0; i < 4; ++i) {
    auto text = row.column_text(2 + i);
    if (!text) return text.error();
    *texts[i] = std::move(*text);
  }
  auto writable = row.column_int(6);
  if (!writable) return writable.error();
  c.writable = *writable != 0;
  return c;
}

// Decodes thirteen consecutive columns starting at first, so an event can also be read from a row
// that has other columns ahead of it. With first = 0, the flag is column 6, the dates are 7 and 8,
// the instants 9 and 10, the zone 11 and the source 12.
daxo::Result<ExternalEvent> external_event_from_row(const SqlStatement& row, int first) {
  ExternalEvent e;
  std::string* texts[] = {&e.id, &e.calendar_id, &e.remote_id, &e.title, &e.description, &e.location};
  for (int i = 0; i < 6; ++i) {
    auto text = row.column_text(first + i);
    if (!text) return text.error();
    *texts[i] = std::move(*text);
  }
  auto all_day = row.column_int(first + 6);
  if (!all_day) return all_day.error();
  // The flag decides which columns are read. An all-day row may therefore have NULL instants and a
  // timed row NULL dates, but a NULL in the chosen pair is an error.
  if (*all_day != 0) {
    auto start = date_column(row, first + 7);
    if (!start) return start.error();
    auto end = date_column(row, first + 8);
    if (!end) return end.error();
    e.time = AllDayTime{*start, *end};
  } else {
    auto start = instant_column(row, first + 9);
    if (!start) return start.error();
    auto end = instant_column(row, first + 10);
    if (!end) return end.error();
    auto zone = row.column_text(first + 11);
    if (!zone) return zone.error();
    e.time = TimedTime{*start, *end, std::move(*zone)};
  }
  auto source = row.column_text(first + 12);
  if (!source) return source.error();
  e.source_json = std::move(*source);
  return e;
}

// Fills four consecutive parameters, with the end ahead of the start in both pairs: first = 1 puts
// the end date in ?1, the start date in ?2, the end instant in ?3 and the start instant in ?4. The
// placeholders in the window condition must follow the same order.
void bind_window(SqlStatement& statement, const ExternalEventWindow& window, int first) {
  statement.bind_text(first, date_text(window.end_date));
  statement.bind_text(first + 1, date_text(window.start_date));
  statement.bind_text(first + 2, utc_to_rfc3339(window.end_utc));
  statement.bind_text(first + 3, utc_to_rfc3339(window.start_utc));
}

daxo::Result<std::vector<ExternalCalendar>> external_calendar_list(const ExternalCalendarStore& store) {
  std::lock_guard guard(store.connection->lock);
  return list_locked(*store.connection);
}

// For callers that must not wait. An outer nullopt says only that the lock was not obtained; a
// query that ran gives a list, possibly empty, or an error.
std::optional<daxo::Result<std::vector<ExternalCalendar>>> external_calendar_list_try(
    const ExternalCalendarStore& store) {
  std::unique_lock guard(store.connection->lock, std::try_to_lock);
  if (!guard.owns_lock()) return std::nullopt;
  return list_locked(*store.connection);
}

// An unknown id is a success holding an empty optional, so callers have to check both the result
// and the optional inside it.
daxo::Result<std::optional<ExternalCalendar>> external_calendar_get(const ExternalCalendarStore& store,
                                                                    std::string_view id) {
  std::lock_guard guard(store.connection->lock);
  SqlStatement st;
  std::string sql(kCalendarColumns);
  sql += " WHERE id = ?1";
  if (auto f = store.connection->db.prepare(sql, st)) return f->error();
  // The id is bound, not spliced into the SQL, so quotes in it need no escaping.
  st.bind_text(1, id);
  auto row = st.step();
  if (auto* f = std::get_if<SqlFailure>(&row)) return f->error();
  if (!std::get<bool>(row)) return std::optional<ExternalCalendar>();
  auto calendar = external_calendar_from_row(st);
  if (!calendar) return calendar.error();
  return std::optional<ExternalCalendar>(std::move(*calendar));
}

// Follows the same contract as external_calendar_get, but a row that is found and does not decode
// is an error, not an empty optional.
daxo::Result<std::optional<ExternalEvent>> external_event_get(const ExternalCalendarStore& store,
                                                              std::string_view id) {
  std::lock_guard guard(store.connection->lock);
  SqlStatement st;
  std::string sql = "SELECT ";
  sql += kEventColumns;
  sql += " FROM events WHERE id = ?1";
  if (auto f = store.connection->db.prepare(sql, st)) return f->error();
  st.bind_text(1, id);
  auto row = st.step();
  if (auto* f = std::get_if<SqlFailure>(&row)) return f->error();
  if (!std::get<bool>(row)) return std::optional<ExternalEvent>();
  auto event = external_event_from_row(st);
  if (!event) return event.error();
  return std::optional<ExternalEvent>(std::move(*event));
}

// Without a window it returns all stored events. Unlike external_calendar_projection_rows, it does
// not skip an undecodable row: that row's error replaces the whole result.
daxo::Result<std::vector<ExternalEvent>> external_events_in_window(const ExternalCalendarStore& store,
                                                                   const std::optional<ExternalEventWindow>& window) {
  std::lock_guard guard(store.connection->lock);
  SqlStatement st;
  std::string sql = "SELECT ";
  sql += kEventColumns;
  sql += " FROM events";
  if (window) {
    sql += " WHERE ";
    sql += kWindowCondition;
  }
  // All-day rows sort by date text and timed rows by instant text. "2024-05-01" is a prefix of
  // "2024-05-01T09:00:00Z", so an all-day event precedes the timed ones of the same UTC date; the
  // id breaks ties.
  sql += " ORDER BY COALESCE(start_date, start_utc), id";
  if (auto f = store.connection->db.prepare(sql, st)) return f->error();
  // The placeholders exist only when the condition was added above, so this test must match the
  // one that built the SQL, and binding has to come before the first step.
  if (window) bind_window(st, *window);
  std::vector<ExternalEvent> out;
  while (true) {
    auto row = st.step();
    if (auto* f = std::get_if<SqlFailure>(&row)) return f->error();
    if (!std::get<bool>(row)) return out;
    auto event = external_event_from_row(st);
    if (!event) return event.error();
    out.push_back(std::move(*event));
  }
}

}  // namespace daxo_app_shared::external_calendars
