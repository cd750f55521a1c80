// Date helpers of the calendar views: today in the display zone, the month
// view's transition value, and the fingerprint by which the month grid
// notices that the data of its visible days changed. The views' localised
// date patterns are `format_date_localized` (calendar_texts.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorrel_controller/types.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo::quorrel_widgets::calendar {

// The month view's transition fields, read and written by the tick.
struct MonthTransition {
  bool active = false;
  bool hold = false;
  float from = 0.0f;
  float to = 0.0f;
  std::optional<quorrel_controller::Instant> start;
};

// The current transition value: 0 while inactive, the target once finished
// (220 ms after the start, which then ends: `from` takes the target and the
// start is cleared), the cubic ease-out between while running.
float month_view_animation_tick(MonthTransition& t, quorrel_controller::Instant now);

// Today in the store's display zone (UTC without a store or a zone).
std::int64_t calendar_view_today(const CalendarStore* store);
std::int64_t calendar_view_today(const CalendarStore* store, std::int64_t utc_ms);

// The monotonic instant (`now` on the caller's clock) of the next local
// midnight after `wall_ms` in `zone` (UTC when null): the first instant of the
// next date the zone did not skip; none past a few skipped dates. Views that
// mark today ask for a frame then.
std::optional<quorrel_controller::Instant> calendar_next_midnight(const TimeZone* zone, std::int64_t wall_ms,
                                                                 quorrel_controller::Instant now);
// The wall-clock time of an instant in `zone` as "HH:MM"; none outside the
// supported dates.
std::optional<std::string> calendar_local_hh_mm(std::int64_t utc_ms, const TimeZone* zone);
// Milliseconds since 1970 (UTC) of the system clock: the views' default wall
// clock.
std::int64_t calendar_system_wall_ms();

// Whether one of `event_ids` (looked up in `events`) starts on a date that is
// not 0 and is before `limit` (a day number). Unknown ids are skipped.
bool calendar_events_start_before(std::span<const std::uint32_t> event_ids, const EventSet& events, std::int64_t limit);

// SipHash-1-3 (zero keys), under the store's lock, over everything that
// changes what the days `first`..`last` (day numbers) show: the display zone,
// the calendar rows and whether each is hidden, both event sets' day
// signatures of those days, the values in effect at `first` when an event
// listed on it started earlier, and the busy intervals that meet the days.
std::uint64_t calendar_range_fingerprint(const CalendarStore& store, std::int64_t first, std::int64_t last);

}  // namespace daxo::quorrel_widgets::calendar
