/*
 * Converts an event row of texts into a typed record and back. Reading copies the known columns
 * into fields and keeps the whole row beside them. Writing starts from that kept row and replaces
 * a column only where the field no longer agrees with what the column reads as, so unusual
 * spellings and columns without a field pass through unchanged.
 */
#include "quorrel_calendar_model/calendar_event.hpp"

#include <utility>

#include "quorrel_calendar_model/event_dates.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_calendar_model {

namespace qt = daxo::quorrel_time;

namespace {

std::optional<std::int64_t> date_column(const EventRow& row, std::size_t column) {
  return qt::parse_date_text(trim_ascii(row_column(row, column)));
}

// Writes `text` into `column` unless the row already holds it, widening the
// row only when the text is not empty.
void put_text(EventRow& row, std::size_t column, std::string_view text) {
  // A missing column reads as empty, so writing an empty text to it returns here and a short row
  // stays short.
  if (row_column(row, column) == text) return;
  if (row.size() <= column) row.resize(column + 1);
  row[column].assign(text);
}

std::string date_text(std::optional<std::int64_t> day) { return day ? qt::format_date_text(*day) : std::string(); }

}  // namespace

EventKind event_kind_of(std::string_view text) noexcept {
  text = trim_ascii(text);
  if (equals_ignore_ascii_case(text, "special_day")) return EventKind::SpecialDay;
  if (equals_ignore_ascii_case(text, "recurrence_master")) return EventKind::RecurrenceMaster;
  if (equals_ignore_ascii_case(text, "recurrence_exception")) return EventKind::RecurrenceException;
  if (equals_ignore_ascii_case(text, "recurrence_clone")) return EventKind::RecurrenceClone;
  // An unknown or blank kind is not an error, and its original text survives a write as long as
  // the kind is unchanged.
  return EventKind::Ordinary;
}

EventKind event_row_kind(const EventRow& row) noexcept { return event_kind_of(row_column(row, 5)); }

std::optional<std::int64_t> event_row_first_date(const EventRow& row) { return date_column(row, 30); }
std::optional<std::int64_t> event_row_end_date_exclusive(const EventRow& row) { return date_column(row, 31); }

std::string_view event_kind_text(EventKind kind) noexcept {
  switch (kind) {
    case EventKind::SpecialDay: return "special_day";
    case EventKind::RecurrenceMaster: return "recurrence_master";
    case EventKind::RecurrenceException: return "recurrence_exception";
    case EventKind::RecurrenceClone: return "recurrence_clone";
    case EventKind::Ordinary: break;
  }
  return "default";
}

CalendarEvent read_event_row(EventRow row) {
  CalendarEvent e;
  e.id = row_column(row, 0);
  e.calendar_id = row_column(row, 1);
  e.status = row_column(row, 4);
  e.kind = event_row_kind(row);
  e.title = row_column(row, 6);
  e.description = row_column(row, 7);
  e.location = row_column(row, 8);
  e.start_ms = event_row_start_ms(row);
  e.end_ms = event_row_end_ms(row);
  e.all_day = row_column(row, 11) == "1";
  e.availability = row_column(row, 12);
  e.privacy = row_column(row, 13);
  e.zone_name = row_column(row, 14);
  e.local_start = row_column(row, 15);
  e.local_end = row_column(row, 16);
  e.repeat_rule = row_column(row, 17);
  e.series_id = row_column(row, 19);
  e.occurrence_original = row_column(row, 21);
  e.version = row_column(row, 23);
  e.first_date = event_row_first_date(row);
  e.end_date_exclusive = event_row_end_date_exclusive(row);
  e.special_day = event_row_is_special_day(row);
  // Must come last: the row is moved away here, and the lines above still read from it.
  e.columns = std::move(row);
  return e;
}

// special_day is not written, since it is derived from the row; changing it alone leaves the row
// as it was.
EventRow write_event_row(const CalendarEvent& e) {
  EventRow row = e.columns;
  put_text(row, 0, e.id);
  put_text(row, 1, e.calendar_id);
  put_text(row, 4, e.status);
  // Compares the meaning, not the text: " Special_Day " stays as it is while the kind is still
  // SpecialDay.
  if (event_row_kind(row) != e.kind) put_text(row, 5, event_kind_text(e.kind));
  put_text(row, 6, e.title);
  put_text(row, 7, e.description);
  put_text(row, 8, e.location);
  if (event_row_start_ms(row) != e.start_ms) put_text(row, 9, std::to_string(e.start_ms));
  // The row already holds the new start, and a blank end reads as the start. If the start moves
  // from 1000 to 2000 while end_ms stays 1000, the blank end now reads as 2000, so "1000" is
  // written.
  if (event_row_end_ms(row) != e.end_ms) put_text(row, 10, std::to_string(e.end_ms));
  // Any text but "1" reads as false, so a blank column is not turned into "0" unless the flag
  // really changed.
  if ((row_column(row, 11) == "1") != e.all_day) put_text(row, 11, e.all_day ? "1" : "0");
  put_text(row, 12, e.availability);
  put_text(row, 13, e.privacy);
  put_text(row, 14, e.zone_name);
  put_text(row, 15, e.local_start);
  put_text(row, 16, e.local_end);
  put_text(row, 17, e.repeat_rule);
  put_text(row, 19, e.series_id);
  put_text(row, 21, e.occurrence_original);
  put_text(row, 23, e.version);
  // A malformed date reads as none and keeps its text while the field is none; clearing a real
  // date writes an empty text.
  if (date_column(row, 30) != e.first_date) put_text(row, 30, date_text(e.first_date));
  if (date_column(row, 31) != e.end_date_exclusive) put_text(row, 31, date_text(e.end_date_exclusive));
  return row;
}

}  // namespace daxo::quorrel_calendar_model
