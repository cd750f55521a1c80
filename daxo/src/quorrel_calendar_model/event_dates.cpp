/*
 * Works out which local dates an event touches and where it sits within one day. Date-based events
 * take their days from the date columns and ignore the zone; timed ones convert their UTC
 * milliseconds through the zone. The cover and overlap tests build on the resulting first and last
 * date, both inclusive. The hour span for one day is computed separately, from instants clipped to
 * that day's local midnights. An empty optional means the date or span cannot be determined, or
 * that nothing falls on the day.
 */
#include "quorrel_calendar_model/event_dates.hpp"

#include <algorithm>
#include <limits>

#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_calendar_model {

namespace qt = daxo::quorrel_time;

namespace {

// Length given to an event whose end is not after its start, so that it still has some height in a
// day.
constexpr std::int64_t kFifteenMinutesMs = 900000;
// The special-day rule needs columns 30 and 31 of a full row.
constexpr std::size_t kSpecialDayRowColumns = 32;

std::optional<std::int64_t> row_date_column(const EventRow& row, std::size_t column) {
  return qt::parse_date_text(trim_ascii(row_column(row, column)));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // Only the upper end is guarded, which suffices because b is the positive quarter hour.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

}  // namespace

std::int64_t event_row_start_ms(const EventRow& row) noexcept {
  // A missing or unparsable start reads as 0, the start of 1970 in UTC, not as an error.
  if (row.size() <= 9) return 0;
  return parse_decimal_i64(row[9]).value_or(0);
}

std::int64_t event_row_end_ms(const EventRow& row) noexcept {
  const std::int64_t start = event_row_start_ms(row);
  if (row.size() <= 10) return start;
  // Falling back to the start makes an event without a readable end zero-length.
  return parse_decimal_i64(row[10]).value_or(start);
}

bool event_row_is_special_day(const EventRow& row) noexcept {
  const std::string_view kind = row_column(row, 5);
  if (event_kind_of(kind) == EventKind::SpecialDay) return true;
  // Clones and exceptions are matched by exact spelling, unlike "special_day" above. They count as
  // date-based when both date cells are non-empty; whether those parse is left to the date
  // readers.
  if (kind != "recurrence_clone" && kind != "recurrence_exception") return false;
  return row.size() >= kSpecialDayRowColumns && !row[30].empty() && !row[31].empty();
}

bool event_row_is_indexed(const EventRow& row) noexcept {
  if (row_column(row, 0).empty()) return false;
  return !(row.size() >= 5 && row[4] == "cancelled");
}

std::optional<std::int64_t> event_row_start_date(const EventRow& row, const TimeZone* zone) {
  // When column 30 does not parse the result is empty; the start milliseconds are not used
  // instead.
  if (event_row_is_special_day(row)) return row_date_column(row, 30);
  return qt::local_date_of_utc_ms(zone, event_row_start_ms(row));
}

std::optional<std::int64_t> event_row_last_date(const EventRow& row, const TimeZone* zone) {
  if (event_row_is_special_day(row)) {
    const auto first = row_date_column(row, 30);
    const auto end = row_date_column(row, 31);
    if (!first || !end) return std::nullopt;
    // Column 31 is exclusive: 2024-01-01 to 2024-01-02 ends on 1 January. Equal dates would put
    // the last day before the first, so they give no date.
    const std::int64_t last = *end - 1;
    if (last < *first) return std::nullopt;
    return last;
  }
  const std::int64_t start = event_row_start_ms(row);
  std::int64_t end = event_row_end_ms(row);
  // The end instant is exclusive too, so an event ending at midnight belongs to the day before.
  // The guard avoids overflow at the smallest value.
  if (end != std::numeric_limits<std::int64_t>::min()) end -= 1;
  // For a zero-length event end - 1 lies before the start; max brings it back, so an event exactly
  // at midnight keeps its own day.
  return qt::local_date_of_utc_ms(zone, std::max(start, end));
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> event_row_dates(const EventRow& row,
                                                                                     const TimeZone* zone) {
  if (event_row_is_special_day(row)) return {event_row_start_date(row, zone), event_row_last_date(row, zone)};
  const std::int64_t start = event_row_start_ms(row);
  std::int64_t end = row.size() <= 10 ? start : parse_decimal_i64(row[10]).value_or(start);
  if (end != std::numeric_limits<std::int64_t>::min()) end -= 1;
  const auto first = qt::local_date_of_utc_ms(zone, start);
  // Here end is already reduced by one, so zero-length and 1 ms events share the start's date and
  // need a single zone conversion. The outcome matches event_row_last_date.
  if (end <= start) return {first, first};
  return {first, qt::local_date_of_utc_ms(zone, end)};
}

bool event_row_covers_date(const EventRow& row, const TimeZone* zone, std::int64_t day) {
  const auto [first, last] = event_row_dates(row, zone);
  // An event with an unreadable date covers no day.
  return first && last && *first <= day && day <= *last;
}

bool event_row_overlaps_dates(const EventRow& row, const TimeZone* zone, std::int64_t first_day,
                              std::int64_t last_day) {
  const auto [first, last] = event_row_dates(row, zone);
  // Both ranges are inclusive, so sharing a single day is enough to overlap.
  return first && last && *last >= first_day && *first <= last_day;
}

std::optional<std::int64_t> next_day_start_in_zone(std::int64_t day, const TimeZone* zone) {
  // Zones have skipped at most one whole date; a few steps is ample.
  for (std::int64_t step = 1; step <= 4; ++step) {
    if (!qt::day_in_range(day + step)) return std::nullopt;
    // A date the zone skipped has no midnight, so the search moves on to the next one.
    if (auto start = qt::local_midnight_in_zone(day + step, zone)) return start;
  }
  return std::nullopt;
}

std::optional<std::pair<float, float>> event_time_span_local(std::int64_t start_ms, std::int64_t end_ms,
                                                             std::int64_t day, const TimeZone* zone) {
  if (end_ms <= start_ms) end_ms = saturating_add(start_ms, kFifteenMinutesMs);
  const auto day_start = qt::local_midnight_in_zone(day, zone);
  if (!day_start) return std::nullopt;
  const auto next_start = next_day_start_in_zone(day, zone);
  if (!next_start) return std::nullopt;
  if (!qt::instant_in_range(start_ms) || !qt::instant_in_range(end_ms)) return std::nullopt;
  // The day is half-open: an event ending exactly at its midnight, or starting exactly at the next
  // one, is not part of it.
  if (end_ms <= *day_start || start_ms >= *next_start) return std::nullopt;
  const std::int64_t clip_start = std::max(start_ms, *day_start);
  const std::int64_t clip_end = std::min(end_ms, *next_start);

  // Wall-clock milliseconds since 00:00 of `day`; the next day's start is 24:00.
  const std::int64_t day_local_ms = qt::local_ms_of(qt::LocalDateTime{day, 0, 0});
  const auto wall_ms = [&](std::int64_t instant) -> std::optional<std::int64_t> {
    // Returned directly because, after a skipped date, the wall-clock difference to the next start
    // would be 48 hours instead of 24.
    if (instant >= *next_start) return qt::kMsPerDay;
    const auto local = qt::local_from_utc(zone, instant);
    if (!local) return std::nullopt;
    return qt::local_ms_of(*local) - day_local_ms;
  };
  const auto start_wall = wall_ms(clip_start);
  const auto end_wall = wall_ms(clip_end);
  if (!start_wall || !end_wall) return std::nullopt;
  float start_minute = static_cast<float>(*start_wall) / 60000.0f;
  float end_minute = static_cast<float>(*end_wall) / 60000.0f;
  // When clocks go back, the wall-clock end can precede the start. From 02:50 to 02:10 on the
  // second pass is 20 real minutes, so minute 170 gets the end 190 instead of 130.
  if (end_minute <= start_minute && clip_end > clip_start)
    end_minute = start_minute + static_cast<float>(clip_end - clip_start) / 60000.0f;
  // A very short span can vanish in float rounding: near minute 1400 neighbouring floats are about
  // 0.0001 apart, while 1 ms is about 0.00002. Such a span gets 15 minutes, cut off at 24:00.
  if (end_minute <= start_minute) end_minute = std::min(start_minute + 15.0f, 1440.0f);
  const float start_hour = std::clamp(start_minute / 60.0f, 0.0f, 24.0f);
  const float end_hour = std::clamp(end_minute / 60.0f, 0.0f, 24.0f);
  if (!(start_hour < end_hour)) return std::nullopt;
  return std::pair{start_hour, end_hour};
}

std::function<std::int64_t(std::int64_t)> unix_local_day_of(const TimeZone* zone) {
  // The zone is captured as a pointer, so it must outlive the returned function. If the zone gives
  // no date the UTC day is used, and the result counts from 1970-01-01 as day 0.
  return [zone](std::int64_t utc_ms) -> std::int64_t {
    const auto day = qt::local_date_of_utc_ms(zone, utc_ms);
    return (day ? *day : qt::utc_day_of_ms(utc_ms)) - qt::kUnixEpochDay;
  };
}

}  // namespace daxo::quorrel_calendar_model
