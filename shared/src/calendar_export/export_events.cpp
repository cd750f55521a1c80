/*
 * Converts loaded event rows into export events with local times, and local days into UTC
 * instants. A row goes through one of two forms: dates are parsed straight into day numbers, while
 * instants pass through export_local_time, which adds the zone's offset. The list conversion keeps
 * the order of the rows and gives up at the first one that fails.
 */
#include "calendar_export/export_events.hpp"

#include <utility>

#include "core/recurrence/date_text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_export {

namespace qt = daxo::quorrel_time;
namespace qcal = daxo::quorrel_widgets::calendar;

namespace {

std::string column(const qcal::EventRow& row, std::size_t i) { return i < row.size() ? row[i] : std::string(); }

// Division rounded down, where C++ rounds towards zero: -1 / 86400 is 0 there but -1 here, so a
// second before 1970 falls on the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::optional<ExportDateTime> export_local_time(std::int64_t utc_seconds, std::int32_t nanosecond,
                                                std::uint16_t zone_index) {
  const std::int64_t utc_day = floor_div(utc_seconds, qt::kSecondsPerDay) + qt::kUnixEpochDay;
  // Tested first, so that the zone is only asked about an instant whose UTC day is in range.
  if (!qt::day_in_range(utc_day)) return std::nullopt;
  const std::int64_t ms = utc_seconds * 1000 + nanosecond / 1'000'000;
  const std::int64_t offset = qt::zone_offset_at(qt::time_zone_at(zone_index), ms).offset_secs;
  // Seconds into the UTC day plus the offset, so it may be negative or pass a day's length. 23:30
  // UTC at +02:00 gives 84600 + 7200 = 91800: one day on, and 5400 seconds (01:30) left.
  const std::int64_t local_seconds = utc_seconds - (utc_day - qt::kUnixEpochDay) * qt::kSecondsPerDay + offset;
  const std::int64_t day = utc_day + floor_div(local_seconds, qt::kSecondsPerDay);
  if (!qt::day_in_range(day)) return std::nullopt;
  ExportDateTime out;
  out.day = day;
  out.second_of_day = static_cast<std::int32_t>(local_seconds - floor_div(local_seconds, qt::kSecondsPerDay) *
                                                                    qt::kSecondsPerDay);
  out.nanosecond = nanosecond;
  return out;
}

daxo::Result<ExportEvent> event_row_to_export_event(qcal::EventRow row, std::uint16_t zone_index) {
  const qcal::EventRow taken = std::move(row);
  ExportEvent e;
  e.id = column(taken, 0);
  e.calendar_id = column(taken, 1);
  e.title = column(taken, 6);
  e.location = column(taken, 8);
  // A row with just one of the two dates filled is read by its instants instead.
  if (taken.size() >= 32 && !taken[30].empty() && !taken[31].empty()) {
    const auto start = recurrence::parse_iso_date(taken[30]);
    if (const auto* kind = std::get_if<recurrence::DateParseKind>(&start)) return recurrence::date_parse_error(*kind);
    const auto end = recurrence::parse_iso_date(taken[31]);
    if (const auto* kind = std::get_if<recurrence::DateParseKind>(&end)) return recurrence::date_parse_error(*kind);
    e.dates_only = true;
    e.all_day = true;
    e.start = {std::get<std::int64_t>(start) + qt::kUnixEpochDay, 0, 0};
    e.end = {std::get<std::int64_t>(end) + qt::kUnixEpochDay, 0, 0};
    return e;
  }
  e.start_ms = qcal::event_row_start_ms(taken);
  e.end_ms = qcal::event_row_end_ms(taken);
  // Seconds rounded towards the past, the milliseconds left as nanoseconds.
  const auto local_of = [zone_index](std::int64_t ms) {
    // For ms = -1 the second is -1 and the rest 999 ms, so the nanoseconds are never negative.
    const std::int64_t seconds = floor_div(ms, 1000);
    return export_local_time(seconds, static_cast<std::int32_t>((ms - seconds * 1000) * 1'000'000), zone_index);
  };
  const auto start = local_of(e.start_ms);
  if (!start) return daxo::make_error_static("Invalid event start");
  const auto end = local_of(e.end_ms);
  if (!end) return daxo::make_error_static("Invalid event end");
  e.start = *start;
  e.end = *end;
  e.all_day = taken.size() >= 12 && taken[11] == "1";
  return e;
}

daxo::Result<std::vector<ExportEvent>> export_events(std::vector<std::vector<qcal::EventRow>> rows,
                                                     std::uint16_t zone) {
  std::vector<ExportEvent> out;
  for (auto& list : rows)
    for (auto& row : list) {
      auto event = event_row_to_export_event(std::move(row), zone);
      if (!event.ok()) return event.error();
      out.push_back(std::move(event.value()));
    }
  return out;
}

std::int64_t local_day_start_utc(ExportDay day, std::uint16_t zone_index) {
  const qt::TimeZone* zone = qt::time_zone_at(zone_index);
  // Minute 1440 is 00:00 of the next day. Where clocks jump from 00:00 to 01:00, minutes 0 to 59
  // do not resolve and minute 60 gives the answer.
  for (std::int32_t minute = 0; minute <= 1440; ++minute) {
    qt::LocalDateTime local{day + minute / 1440, (minute % 1440) * 60, 0};
    if (auto instant = qt::resolve_local(zone, local).earlier()) return *instant;
  }
  return qt::local_ms_of(qt::LocalDateTime{day, 0, 0});
}

}  // namespace daxo_app_shared::calendar_export
