// The typed event record: one event row of the calendar service read once,
// with the columns it was read from. The event row is the 36-column layout
// the service's unified listing produces; older and shorter rows (at least 31
// columns from the plain listings, fewer from old fixtures) read their
// missing columns as empty texts.
//
// Writing a record back gives exactly the texts that came in for every field
// left as read; a field the caller changed is written in the row's own
// spelling ("1"/"0", decimal milliseconds, "%Y-%m-%d").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_calendar_model/row_text.hpp"

namespace daxo::quorrel_calendar_model {

using EventRow = Columns;

// The width of the event rows the service's unified listing builds and the
// edit and save replies carry.
inline constexpr std::size_t kEventRowWidth = 36;

// Columns a reader needs as sent, for its own reading of a malformed text
// (the editor refuses a row whose start does not read as a number).
inline constexpr std::size_t kEventStartColumn = 9;
inline constexpr std::size_t kEventEndColumn = 10;
inline constexpr std::size_t kEventFirstDateColumn = 30;
inline constexpr std::size_t kEventEndDateColumn = 31;

// Column 5, the event kind.
enum class EventKind : std::uint8_t { Ordinary, SpecialDay, RecurrenceMaster, RecurrenceException, RecurrenceClone };

// The one reading of column 5: trimmed of ASCII blanks, ASCII case ignored.
// Any text other than the four named kinds is an ordinary event.
EventKind event_kind_of(std::string_view text) noexcept;
EventKind event_row_kind(const EventRow& row) noexcept;
// The kind's own spelling ("default" for an ordinary event).
std::string_view event_kind_text(EventKind kind) noexcept;

struct CalendarEvent {
  std::string id;           // column 0: event id
  std::string calendar_id;  // column 1: calendar id (column 0 of the calendar row)
  std::string status;       // column 4: "cancelled" (exactly) keeps the row out of the day index
  EventKind kind = EventKind::Ordinary;  // column 5: event kind
  std::string title;        // column 6: title
  std::string description;  // column 7: description
  std::string location;     // column 8: location
  std::int64_t start_ms = 0;  // column 9: start, UTC milliseconds (0 when missing or malformed; not trimmed)
  std::int64_t end_ms = 0;    // column 10: end, UTC milliseconds (the start when missing or malformed)
  bool all_day = false;       // column 11: exactly "1" for an all-day event
  std::string availability;   // column 12: "opaque" or "transparent"
  std::string privacy;        // column 13: privacy class ("private", "confidential")
  std::string zone_name;      // column 14: the event's IANA time zone
  std::string local_start;    // column 15: wall-clock start "%Y-%m-%dT%H:%M:%S"
  std::string local_end;      // column 16: wall-clock end, same format
  std::string repeat_rule;    // column 17: the series' repeat rule
  std::string series_id;      // column 19: id of the series an occurrence or exception belongs to
  std::string occurrence_original;  // column 21: the occurrence's original start (non-empty for an occurrence)
  std::string version;              // column 23: revision; for an exception the series master's revision
  // Columns 30 and 31: first date of a date-based event and its end date,
  // exclusive, as day numbers of the time-zone layer (none when blank or not
  // a real "%Y-%m-%d" date once trimmed).
  std::optional<std::int64_t> first_date;
  std::optional<std::int64_t> end_date_exclusive;
  // The date-based rule (event_row_is_special_day) of the row as read.
  bool special_day = false;
  // The row the record was read from, whole.
  EventRow columns;

  friend bool operator==(const CalendarEvent& a, const CalendarEvent& b) { return a.columns == b.columns; }
};

// Single columns as views into the row, for the paths that read one column
// of many rows and must not copy them (the store's index, the density).
inline std::string_view event_row_id(const EventRow& row) noexcept { return row_column(row, 0); }
inline std::string_view event_row_calendar_id(const EventRow& row) noexcept { return row_column(row, 1); }
inline std::string_view event_row_status(const EventRow& row) noexcept { return row_column(row, 4); }
inline std::string_view event_row_title(const EventRow& row) noexcept { return row_column(row, 6); }
inline bool event_row_all_day(const EventRow& row) noexcept { return row_column(row, 11) == "1"; }
inline std::string_view event_row_availability(const EventRow& row) noexcept { return row_column(row, 12); }
inline std::string_view event_row_privacy(const EventRow& row) noexcept { return row_column(row, 13); }
inline std::string_view event_row_repeat_rule(const EventRow& row) noexcept { return row_column(row, 17); }
inline std::string_view event_row_series_id(const EventRow& row) noexcept { return row_column(row, 19); }
// Columns 30 and 31 read as CalendarEvent::first_date and end_date_exclusive
// (trimmed, none when blank or not a real date), without reading the rest.
std::optional<std::int64_t> event_row_first_date(const EventRow& row);
std::optional<std::int64_t> event_row_end_date_exclusive(const EventRow& row);

// The one reader and the one writer of event rows.
CalendarEvent read_event_row(EventRow row);
EventRow write_event_row(const CalendarEvent& event);

}  // namespace daxo::quorrel_calendar_model
