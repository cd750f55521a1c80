// The dates the window scenarios check what they see against, read from the
// one wall clock (daxo::wall_clock_ms, which DAXO_NOW can start at a chosen
// instant) in the zones the program and the demo services use: calendar
// days in the machine's zone (TZ; the demo calendar services seed their
// events and report their working zone in it), wellbeing days in
// Europe/Berlin (the demo account's wellbeing zone). A scenario started
// with DAXO_NOW anchors it first (run_cases), so it reads the same time as
// the program and the services it starts.
//
// The days a scenario acts on are chosen here from what the month page
// shows on the day it runs (today's whole month) and from what the demo
// services put on each day, never from where today happens to sit: a day
// in view with room for one more bar, a day free of a calendar's events.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/demo_seed.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo::standin::demo::testing {

// Today's day number in the machine's zone: the month page's today.
inline std::int64_t calendar_today() {
  return daxo::quorrel_time::today_in_zone(daxo::quorrel_time::local_time_zone(), daxo::wall_clock_ms());
}
// Today's day number in Europe/Berlin: the wellbeing pages' today.
inline std::int64_t wellbeing_today() {
  return daxo::quorrel_time::today_in_zone(daxo::quorrel_time::find_time_zone("Europe/Berlin"),
                                           daxo::wall_clock_ms());
}

// 0 for a Monday .. 6 for a Sunday.
inline int weekday(std::int64_t day) { return static_cast<int>(daxo::quorrel_time::weekday_of(day)); }
// The day of the month, 1..31.
inline int day_of_month(std::int64_t day) {
  const auto civil = daxo::quorrel_time::civil_from_days(day);
  return civil ? static_cast<int>(civil->day) : 1;
}
// The first day of `day`'s month, and of the month after it.
inline std::int64_t first_of_month(std::int64_t day) { return day - (day_of_month(day) - 1); }
inline std::int64_t first_of_next_month(std::int64_t day) {
  const auto civil = daxo::quorrel_time::civil_from_days(day);
  if (!civil) return day;
  return first_of_month(day) + daxo::quorrel_time::days_in_month(civil->year, civil->month);
}
// The Monday on or before `day`.
inline std::int64_t monday_of(std::int64_t day) { return day - weekday(day); }

// The days of a month grid: its top left cell's day and its rows of seven.
struct GridDays {
  std::int64_t first = 0;
  int rows = 6;
  bool shows(std::int64_t day) const {
    return day >= first && day < first + 7 * static_cast<std::int64_t>(rows);
  }
};
// The grid the month page shows on opening and after Today: today's whole
// month in six rows, from the Monday on or before its first day.
inline GridDays opening_grid(std::int64_t today) { return {monday_of(first_of_month(today)), 6}; }

// What the demo seed (standin/demo/seed.txt, as built into the services)
// puts on one day when the services are seeded on a given today: how many
// events, how many of each calendar (by its key, e.g. "work"), and their
// titles.
struct SeededDay {
  int events = 0;
  std::map<std::string, int> calendars;
  std::set<std::string> titles;
  // The events' bars, each by its calendar and title; a cell draws them in
  // the order of (timed, start): whole days and spans first, then by start.
  struct Bar {
    bool timed = true;  // false: all day, or longer than the day
    std::int32_t start_minute = 0;
    std::string calendar, title;
  };
  std::vector<Bar> bars;
  // The first bar a cell draws of `calendar`'s events; none when it has none.
  const Bar* first_bar_of(std::string_view calendar) const {
    const Bar* first = nullptr;
    for (const Bar& b : bars)
      if (b.calendar == calendar &&
          (!first || std::pair(b.timed, b.start_minute) < std::pair(first->timed, first->start_minute)))
        first = &b;
    return first;
  }
};

// Every seeded day. An event timed in another zone counts on its day and
// the days either side (the machine's zone may be behind or ahead of it),
// so a day counted free surely is.
inline std::map<std::int64_t, SeededDay> seeded_days(std::int64_t today) {
  std::map<std::int64_t, SeededDay> days;
  const auto seed = parse_seed(builtin_seed_text());
  if (!seed.ok()) return days;
  for (const SeedEvent& e : seed->events) {
    const std::int64_t start = e.day.of_week ? monday_of(today) + e.day.offset : today + e.day.offset;
    const std::int64_t step = e.repeat == SeedEvent::Repeat::Weekly ? 7 : 1;
    for (std::int64_t n = 0; n < e.count; ++n) {
      if (std::find(e.cancelled.begin(), e.cancelled.end(), n) != e.cancelled.end()) continue;
      const auto moved = e.moved.find(n);
      const SeedTime& time = moved != e.moved.end() ? moved->second : e.time;
      const std::int64_t span = time.all_day ? time.days : time.end_day_offset + 1;
      for (std::int64_t d = 0; d < span; ++d) {
        for (std::int64_t spread = e.zone.empty() ? 0 : -1; spread <= (e.zone.empty() ? 0 : 1); ++spread) {
          SeededDay& day = days[start + n * step + d + spread];
          ++day.events;
          ++day.calendars[e.calendar];
          day.titles.insert(e.title);
          const bool timed = !time.all_day && time.end_day_offset == 0;
          day.bars.push_back({timed, timed ? time.start_minute : 0, e.calendar, e.title});
        }
      }
    }
  }
  return days;
}

// What the demo Google account (standin/src/demo/demo_google.cpp) holds in
// the calendars --google connects, by day from today: a work event on each
// of the seven days from today, a family day on days 0, 3 and 6, the
// holiday on day 2, and "Team planning" weekly from 14 days before today,
// eight times.
inline int google_events_on(std::int64_t offset) {
  int n = 0;
  if (offset >= 0 && offset < 7) n += offset % 3 == 0 ? 2 : 1;
  if (offset == 2) ++n;
  if (offset >= -14 && offset < -14 + 8 * 7 && (offset + 14) % 7 == 0) ++n;
  return n;
}

// A month cell of the program's default window draws five bars; a sixth
// and later fold into "+N more". A day with at most kRoomyDay events has
// room for one more, with a lane to spare (a span placed by the days
// around it can take a higher lane).
inline constexpr int kBarsDrawn = 5, kRoomyDay = 3;

// The day, of today + each of `offsets` in turn, that `grid` shows, that has
// no seeded event of `calendar` and that has room for one more bar; the
// first with no seeded event at all is taken before any other. None when no
// offset gives one.
inline std::optional<std::int64_t> roomy_day(const GridDays& grid, std::int64_t today,
                                             const std::vector<int>& offsets, std::string_view calendar) {
  const std::map<std::int64_t, SeededDay> seeded = seeded_days(today);
  const auto on = [&](std::int64_t day) {
    const auto found = seeded.find(day);
    return found == seeded.end() ? SeededDay{} : found->second;
  };
  for (const bool empty_only : {true, false}) {
    for (int offset : offsets) {
      const std::int64_t day = today + offset;
      const SeededDay d = on(day);
      if (!grid.shows(day) || d.calendars.contains(std::string(calendar))) continue;
      if (empty_only ? d.events == 0 : d.events <= kRoomyDay) return day;
    }
  }
  return std::nullopt;
}

// Offsets from today in the order a scenario prefers a day for a new event:
// a little over two weeks on (few demo events there), then the days after
// it, then those before it down to tomorrow, then the past, nearest first.
inline std::vector<int> preferred_offsets() {
  std::vector<int> out;
  for (int d = 17; d <= 41; ++d) out.push_back(d);
  for (int d = 16; d >= 1; --d) out.push_back(d);
  for (int d = -1; d >= -41; --d) out.push_back(d);
  return out;
}

// The day the month case adds an event to on the services' console (its
// "add 1 d+N"): in view on the opening grid, with room for a bar and no
// Work event.
inline std::optional<std::int64_t> console_event_day(std::int64_t today) {
  return roomy_day(opening_grid(today), today, preferred_offsets(), "work");
}

// The event view case's days of the weekly "Weekly planning" series: the
// occurrence whose bar it opens (the first Work bar its cell draws), then
// checks gone after deleting the series, and another occurrence in view
// whose bar goes with it, both in cells that draw every bar (none when no
// other one's cell does: the last row's Monday is today, full). An
// occurrence that is its day's only Work event is taken first (its cell
// then shows none of Work's colour once the series is deleted: `alone`),
// the latest first (the future).
struct SeriesDays {
  std::int64_t deleted = 0;
  std::optional<std::int64_t> other;
  bool alone = false;
};
inline std::optional<SeriesDays> series_days(std::int64_t today) {
  const GridDays grid = opening_grid(today);
  const std::map<std::int64_t, SeededDay> seeded = seeded_days(today);
  std::vector<std::int64_t> occurrences;
  for (const auto& [day, d] : seeded)
    if (d.titles.contains("Weekly planning") && grid.shows(day)) occurrences.push_back(day);
  std::sort(occurrences.rbegin(), occurrences.rend());
  // Every bar of the day drawn (none folded into "+N more", which would
  // draw another one in the series' place once it is gone).
  const auto drawn = [&](std::int64_t day) { return seeded.at(day).events <= kBarsDrawn; };
  for (const bool alone : {true, false}) {
    for (std::int64_t day : occurrences) {
      const SeededDay& d = seeded.at(day);
      // Its bar is the first of Work's.
      if (!drawn(day) || d.first_bar_of("work")->title != "Weekly planning") continue;
      const bool only_work = d.calendars.at("work") == 1;
      if (alone && !only_work) continue;
      SeriesDays found{day, std::nullopt, only_work};
      for (std::int64_t o : occurrences)
        if (o != day && drawn(o) && !found.other) found.other = o;
      if (found.other || !alone) return found;
    }
  }
  return std::nullopt;
}

// The event editor case's days: the day double-tapped (D, no bar under the
// middle of its cell, not a Monday and not the 1st of its month, so the day
// before stands left of it in the date sheet), the day before it where the
// new weekly series starts and the week after that, both in view with room
// for a bar and no Work event.
struct EditorDays {
  std::int64_t tapped = 0, start = 0, next_week = 0;
};
inline std::optional<EditorDays> editor_days(std::int64_t today) {
  const GridDays grid = opening_grid(today);
  const std::map<std::int64_t, SeededDay> seeded = seeded_days(today);
  const auto on = [&](std::int64_t day) {
    const auto found = seeded.find(day);
    return found == seeded.end() ? SeededDay{} : found->second;
  };
  const auto roomy = [&](std::int64_t day) {
    const SeededDay d = on(day);
    return grid.shows(day) && !d.calendars.contains("work") && d.events <= kRoomyDay;
  };
  for (const bool quiet_only : {true, false}) {
    for (int offset : preferred_offsets()) {
      const std::int64_t tapped = today + offset;
      if (weekday(tapped) == 0 || day_of_month(tapped) == 1 || on(tapped).events > (quiet_only ? 0 : 1))
        continue;
      if (!roomy(tapped - 1) || !roomy(tapped + 6)) continue;
      if (quiet_only && (on(tapped - 1).events > 0 || on(tapped + 6).events > 0)) continue;
      return EditorDays{tapped, tapped - 1, tapped + 6};
    }
  }
  return std::nullopt;
}

// The Google grid case's day for an event added at Google before it selects
// next month (which moves the synced window, whose sync fetches it): a day
// in view on the opening grid with room for one more bar among the demo's
// and Google's events, of next month when one has room (the quietest, the
// nearest among equals), else the first of preferred_offsets.
inline std::optional<std::int64_t> google_added_day(std::int64_t today) {
  const GridDays grid = opening_grid(today);
  const std::map<std::int64_t, SeededDay> seeded = seeded_days(today);
  const auto events_on = [&](std::int64_t day) {
    const auto found = seeded.find(day);
    return (found == seeded.end() ? 0 : found->second.events) + google_events_on(day - today);
  };
  std::optional<std::int64_t> best;
  int fewest = kRoomyDay + 1;
  for (std::int64_t day = first_of_next_month(today); grid.shows(day); ++day) {
    if (events_on(day) < fewest) {
      fewest = events_on(day);
      best = day;
    }
  }
  if (best) return best;
  for (int offset : preferred_offsets())
    if (grid.shows(today + offset) && events_on(today + offset) <= kRoomyDay) return today + offset;
  return std::nullopt;
}

}  // namespace daxo::standin::demo::testing
