/*
 * Works out the time-dependent values behind the calendar views: today's day number, the wait
 * until the next midnight, a local clock text, the progress of a transition and a fingerprint of a
 * range of days. The fingerprint combines the display zone, calendar rows, day signatures and
 * overlapping busy intervals under the store's lock, so two states can be compared without walking
 * their events.
 */
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "quorrel_base/siphash.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_time/zone_data.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace {

// 220 ms, the same length as the divisor in month_view_animation_tick. The two have to change
// together, or the transition would end before or after its curve reaches the target.
constexpr std::uint64_t kTransitionNs = 220'000'000;
constexpr std::int64_t kDayMs = 86'400'000;

// Nanoseconds from `a` to `b`; 0 when `b` is earlier.
std::uint64_t elapsed_ns(quorrel_controller::Instant a, quorrel_controller::Instant b) {
  if (b < a) return 0;
  // The seconds are added before the nanoseconds are taken off, which covers a borrow: from 1.9 s
  // to 2.1 s this is 1,000,000,000 + 100,000,000 - 900,000,000, or 200 ms.
  return (b.secs - a.secs) * 1'000'000'000ull + b.nanos - a.nanos;
}

// The column count and the 0xFF after each column keep the boundaries in the hash, so "ab", "c"
// differs from "a", "bc". The last byte tells whether the row's first column is in the hidden set,
// so hiding a calendar changes the input.
void hash_rows(SipHasher13& h, const std::vector<CalendarRow>& rows, const std::unordered_set<std::string>& hidden) {
  for (const CalendarRow& row : rows) {
    h.write_u64(row.size());
    for (const std::string& column : row) {
      h.write(column.data(), column.size());
      h.write_u8(0xFF);
    }
    h.write_u8(!row.empty() && hidden.contains(row[0]) ? 1 : 0);
  }
}

// The value of the date-sorted list in effect at `day` (the entry with the
// greatest date not after it; 0 when none).
std::uint64_t value_at(const std::vector<std::pair<std::int64_t, std::uint64_t>>& chain, std::int64_t day) {
  // Finds the first entry after `day`, so the one before it applies. With dates 10 and 20, day 15
  // takes the value of 10 and day 5 gets 0.
  auto it = std::upper_bound(chain.begin(), chain.end(), day,
                             [](std::int64_t d, const std::pair<std::int64_t, std::uint64_t>& e) { return d < e.first; });
  return it == chain.begin() ? 0 : std::prev(it)->second;
}

bool starts_before(const EventSet* set, std::int64_t day) {
  if (set == nullptr) return false;
  auto it = set->day_index.find(day);
  return it != set->day_index.end() && calendar_events_start_before(it->second, *set, day);
}

}  // namespace

float month_view_animation_tick(MonthTransition& t, quorrel_controller::Instant now) {
  float v = 0.0f;
  if (t.active) {
    const float from = std::clamp(t.from, 0.0f, 1.0f), to = std::clamp(t.to, 0.0f, 1.0f);
    if (!(from <= 1.1920929e-7f && to <= 1.1920929e-7f && !t.hold)) {
      v = to;
      if (t.start) {
        const float x = std::min(static_cast<float>(elapsed_ns(*t.start, now)) / 220'000'000.0f, 1.0f);
        const float inv = 1.0f - x;
        // Cubic ease-out: at half time x is 0.5 and the factor is 1 - 0.125 = 0.875, so most of
        // the movement comes early.
        v = from + (to - from) * (1.0f - inv * inv * inv);
      }
    }
  }
  // When the time is up, the target becomes the new starting value and the start is cleared, so
  // later ticks of an active transition rest at the target. The value returned now was computed
  // before this.
  if (t.start && !(now < *t.start) && elapsed_ns(*t.start, now) >= kTransitionNs) {
    t.from = std::clamp(t.to, 0.0f, 1.0f);
    t.start.reset();
  }
  return v;
}

std::int64_t calendar_view_today(const CalendarStore* store, std::int64_t utc_ms) {
  const quorrel_time::TimeZone* zone = nullptr;
  if (store != nullptr) {
    std::lock_guard lock(store->state().lock);
    zone = store->state().db.display_time_zone;
  }
  return quorrel_time::today_in_zone(zone, utc_ms);
}

std::int64_t calendar_view_today(const CalendarStore* store) {
  if (store == nullptr) return quorrel_time::today_in_zone(nullptr);
  return calendar_today(*store);
}

bool calendar_events_start_before(std::span<const std::uint32_t> event_ids, const EventSet& events,
                                  std::int64_t limit) {
  for (std::uint32_t i : event_ids) {
    // Ids are positions in the event list; one past its end is skipped, as is a start date of 0
    // below.
    if (i >= events.events.size()) continue;
    const std::optional<std::int64_t> start = event_row_start_date(events.events[i]);
    if (start && *start != 0 && *start < limit) return true;
  }
  return false;
}

std::uint64_t calendar_range_fingerprint(const CalendarStore& store, std::int64_t first, std::int64_t last) {
  std::lock_guard lock(store.state().lock);
  const CalendarDb& db = store.state().db;
  SipHasher13 h;
  h.write_u64(db.display_time_zone != nullptr ? 1 : 0);
  if (db.display_time_zone != nullptr) h.write_u64(db.display_time_zone->index());
  hash_rows(h, db.calendars, db.hidden_calendars);
  if (db.external) hash_rows(h, db.external->calendars, db.hidden_calendars);
  const EventSet* own = db.own.get();
  const EventSet* ext = db.external ? db.external->events.get() : nullptr;
  for (std::int64_t day = first; day <= last; ++day) {
    for (const EventSet* set : {own, ext}) {
      std::optional<std::uint64_t> value;
      if (set != nullptr) {
        if (auto it = set->day_signatures.find(day); it != set->day_signatures.end()) value = it->second;
      }
      // The flag keeps a day without a signature distinct from a day whose signature is 0.
      h.write_u64(value ? 1 : 0);
      if (value) h.write_u64(*value);
    }
  }
  // The chain values at the first day are added only when an event listed on that day began
  // earlier, outside the range.
  if (starts_before(own, first) || starts_before(ext, first)) {
    h.write_u64(own != nullptr ? value_at(own->day_signature_chain, first) : 0);
    h.write_u64(ext != nullptr ? value_at(ext->day_signature_chain, first) : 0);
  }
  // UTC midnight of the first day and of the day after the last.
  const std::int64_t range_start = (first - quorrel_time::kUnixEpochDay) * kDayMs;
  const std::int64_t range_end = (last + 1 - quorrel_time::kUnixEpochDay) * kDayMs;
  for (const BusyInterval& b : db.busy_intervals) {
    // Both comparisons are strict, so an interval that ends exactly at the range's start or begins
    // exactly at its end is left out.
    if (b.start_ms < range_end && b.end_ms > range_start) {
      h.write(b.calendar_id.data(), b.calendar_id.size());
      h.write_u8(0xFF);
      h.write_u64(static_cast<std::uint64_t>(b.start_ms));
      h.write_u64(static_cast<std::uint64_t>(b.end_ms));
    }
  }
  return h.finish();
}

std::optional<quorrel_controller::Instant> calendar_next_midnight(const TimeZone* zone, std::int64_t wall_ms,
                                                                 quorrel_controller::Instant now) {
  const std::int64_t day = quorrel_time::today_in_zone(zone, wall_ms);
  // The next day that exists begins at its midnight (or at the end of the
  // gap that swallowed it).
  for (std::int64_t next = day + 1; next <= day + 3; ++next) {
    const auto start = quorrel_time::local_midnight_in_zone(next, zone);
    if (!start || *start <= wall_ms) continue;
    // The check above makes the difference positive, so the cast can't wrap. `now` and `wall_ms`
    // must describe the same moment: a midnight 90,000 ms away gives `now` plus 90 seconds.
    return quorrel_controller::instant_add_nanos(now, static_cast<std::uint64_t>(*start - wall_ms) * 1'000'000ull);
  }
  return std::nullopt;
}

std::optional<std::string> calendar_local_hh_mm(std::int64_t utc_ms, const TimeZone* zone) {
  const auto local = quorrel_time::local_from_utc(zone, utc_ms);
  if (!local) return std::nullopt;
  // Written digit by digit (this runs for every box a view lays out); an
  // hour past two digits, which no day has, falls back to the formatter.
  const int hour = local->second_of_day / 3600, minute = local->second_of_day / 60 % 60;
  if (hour < 0 || hour > 99 || minute < 0) {
    char out[24];
    std::snprintf(out, sizeof out, "%02d:%02d", hour, minute);
    return std::string(out);
  }
  // 32820 seconds give hour 9 and minute 547 % 60 = 7, written "09:07"; leftover seconds are
  // dropped. The array has no terminator, so its size is passed to the string.
  const char out[5] = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':',
                       static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10)};
  return std::string(out, sizeof out);
}

std::int64_t calendar_system_wall_ms() {
  return daxo::wall_clock_ms();
}

}  // namespace daxo::quorrel_widgets::calendar
