// Event rows as the calendar store holds them. The rows, their reading and the
// date rules belong to the calendar model (quorrel_calendar_model); this
// header names them for the widgets and adds the store's entry: a row with
// the zone it was last indexed in.
//
// Days are day numbers of the time-zone layer (day 1 = 0001-01-01). A zone is
// the time-zone layer's handle; null means UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_calendar_model/calendar_record.hpp"
#include "quorrel_calendar_model/event_dates.hpp"
#include "quorrel_calendar_model/row_text.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo::quorrel_widgets::calendar {

using quorrel_time::TimeZone;

using quorrel_calendar_model::CalendarRow;
using quorrel_calendar_model::EventRow;

using quorrel_calendar_model::equals_ignore_ascii_case;
using quorrel_calendar_model::parse_decimal_i64;
using quorrel_calendar_model::row_column;
using quorrel_calendar_model::trim_ascii;

using quorrel_calendar_model::calendar_row_access_role;
using quorrel_calendar_model::calendar_row_colour;
using quorrel_calendar_model::calendar_row_id;
using quorrel_calendar_model::calendar_row_name;
using quorrel_calendar_model::event_row_all_day;
using quorrel_calendar_model::event_row_calendar_id;
using quorrel_calendar_model::event_row_end_date_exclusive;
using quorrel_calendar_model::event_row_first_date;
using quorrel_calendar_model::event_row_id;
using quorrel_calendar_model::event_row_privacy;
using quorrel_calendar_model::event_row_series_id;
using quorrel_calendar_model::event_row_title;
using quorrel_calendar_model::event_row_end_ms;
using quorrel_calendar_model::event_row_is_indexed;
using quorrel_calendar_model::event_row_is_special_day;
using quorrel_calendar_model::event_row_start_ms;
using quorrel_calendar_model::event_time_span_local;
using quorrel_calendar_model::next_day_start_in_zone;
using quorrel_calendar_model::unix_local_day_of;

// The store keeps rows of at least the 32 columns the special-day rule reads.
inline constexpr std::size_t kEventRowColumns = 32;

// Cuts a row to 32 columns or pads it with empty texts.
void row_resize_32(EventRow& row);

// A row held by the store, with the zone it was last indexed in.
struct EventEntry {
  EventRow row;
  const TimeZone* zone = nullptr;
  // The row's fingerprint for the day signatures, computed once when the
  // entry is first indexed (0: not yet). Not part of equality.
  std::uint64_t fingerprint = 0;
  friend bool operator==(const EventEntry& a, const EventEntry& b) { return a.zone == b.zone && a.row == b.row; }
};

// The model's date rules on an entry, in the entry's zone.
inline std::optional<std::int64_t> event_row_start_date(const EventEntry& entry) {
  return quorrel_calendar_model::event_row_start_date(entry.row, entry.zone);
}
inline std::optional<std::int64_t> event_row_last_date(const EventEntry& entry) {
  return quorrel_calendar_model::event_row_last_date(entry.row, entry.zone);
}
inline std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> event_row_dates(const EventEntry& entry) {
  return quorrel_calendar_model::event_row_dates(entry.row, entry.zone);
}
inline bool event_row_covers_date(const EventEntry& entry, std::int64_t day) {
  return quorrel_calendar_model::event_row_covers_date(entry.row, entry.zone, day);
}
inline bool event_row_overlaps_dates(const EventEntry& entry, std::int64_t first_day, std::int64_t last_day) {
  return quorrel_calendar_model::event_row_overlaps_dates(entry.row, entry.zone, first_day, last_day);
}

}  // namespace daxo::quorrel_widgets::calendar
