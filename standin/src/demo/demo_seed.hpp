// The demo account's seed: the readable seed file (standin/demo/seed.txt)
// parsed into users, calendars and event specs, and expanded against a
// "today" in a time zone into the calendar service's rows.
//
// Dates in the seed are relative (days from today, or days of this week), so
// the demo never goes stale: every today gives the same shapes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo::standin::demo {

using Row = std::vector<std::string>;

struct SeedUser {
  std::string key;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string uuid;
};

struct SeedCalendar {
  std::string key;
  std::string owner;  // a user key
  std::string name;
  std::string colour;
  std::string role;  // "owner" for own calendars
  std::string description;
};

// A day as the seed writes it: days from today, or a day of this week.
struct SeedDay {
  bool of_week = false;  // w+N: N days from this week's Monday
  std::int64_t offset = 0;
};

struct SeedTime {
  bool all_day = false;
  std::int64_t days = 1;  // all day: how many days
  std::int32_t start_minute = 0;
  std::int32_t end_minute = 0;
  std::int64_t end_day_offset = 0;  // timed: the end this many days later
};

struct SeedEvent {
  std::string calendar;  // a calendar key
  SeedDay day;
  SeedTime time;
  std::string title;
  std::vector<std::int64_t> reminder_minutes;
  std::string zone;  // empty: the local zone
  // Series only.
  enum class Repeat { None, Daily, Weekly } repeat = Repeat::None;
  std::int64_t count = 1;
  std::map<std::int64_t, SeedTime> moved;
  std::vector<std::int64_t> cancelled;
  std::size_t line = 0;
};

struct Seed {
  std::vector<SeedUser> users;  // the first is the demo account
  std::vector<SeedCalendar> calendars;
  std::vector<SeedEvent> events;
};

// The seed file built into the program.
std::string_view builtin_seed_text();

// Parses a seed text; fails with the line number and what is wrong.
daxo::Result<Seed> parse_seed(std::string_view text);
// Adds one line's record (blank and comment lines add nothing); a user must
// come before the calendars it owns, a calendar before its events.
daxo::Status add_seed_record(Seed& seed, std::string_view line, std::size_t line_number = 1);

// What the seed gives for a today (a day number) in a zone (null: UTC).
struct SeededData {
  std::vector<Row> calendars;         // own calendars, 23 columns
  std::vector<Row> shared_calendars;  // calendars shared to the demo account
  std::vector<Row> events;            // 36 columns each
  std::map<std::string, std::vector<Row>> reminders;  // event id -> definition rows
};

// Fails when a time zone named by the seed is not installed or a time does
// not exist in its zone.
daxo::Result<SeededData> expand_seed(const Seed& seed, std::int64_t today, const quorrel_time::TimeZone* zone);

// The id the seed gives its n-th calendar (from 0) and its n-th event row.
std::string seed_calendar_id(std::size_t n);
std::string seed_event_id(std::size_t n);

// Event columns the seed fills.
inline constexpr std::size_t kEventId = 0, kEventCalendar = 1, kEventKind = 5, kEventTitle = 6, kEventStart = 9,
                             kEventEnd = 10, kEventAllDay = 11, kEventAvailability = 12, kEventLocalStart = 15,
                             kEventLocalEnd = 16, kEventSeries = 19, kEventVersion = 23, kEventZone = 14,
                             kEventScheduled = 21, kEventRule = 17, kEventStatus = 24;

}  // namespace daxo::standin::demo
