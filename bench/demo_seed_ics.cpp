// Prints the demo account's events as an iCalendar file, expanded against
// today in the local time zone exactly as tovra-standin seeds them: the
// comparison calendar of bench/startup.sh --compare is filled from it, so
// both programs show the same events. Each event's calendar is named in its
// CATEGORIES; times are UTC, all-day events dates.
//
//   demo_seed_ics > calendar.ics
#include <cstdio>
#include <string>

#include "demo/demo_seed.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

namespace {

namespace qt = daxo::quorrel_time;
namespace demo = daxo::standin::demo;

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// 20260109T090000Z for UTC milliseconds.
std::string utc_stamp(std::int64_t ms) {
  const auto local = qt::local_from_utc(nullptr, ms);
  if (!local) return "";
  const auto civil = qt::civil_from_days(local->day);
  if (!civil) return "";
  const int s = local->second_of_day;
  return std::to_string(civil->year) + two(civil->month) + two(civil->day) + "T" + two(s / 3600) +
         two(s / 60 % 60) + two(s % 60) + "Z";
}

// 20260109 for the local date of UTC milliseconds in `zone`.
std::string date_stamp(const qt::TimeZone* zone, std::int64_t ms) {
  const auto day = qt::local_date_of_utc_ms(zone, ms);
  const auto civil = day ? qt::civil_from_days(*day) : std::nullopt;
  if (!civil) return "";
  return std::to_string(civil->year) + two(civil->month) + two(civil->day);
}

// Text escaped as iCalendar wants it.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == ';' || c == ',') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

int main() {
  auto seed = demo::parse_seed(demo::builtin_seed_text());
  if (!seed) {
    std::fprintf(stderr, "demo_seed_ics: the built-in seed does not parse: %s\n", std::string(seed.error().message()).c_str());
    return 1;
  }
  const qt::TimeZone* zone = qt::local_time_zone();
  const std::int64_t today = qt::today_in_zone(zone);
  auto data = demo::expand_seed(seed.value(), today, zone);
  if (!data) {
    std::fprintf(stderr, "demo_seed_ics: the seed does not expand: %s\n", std::string(data.error().message()).c_str());
    return 1;
  }
  std::printf("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tovra.cal//demo seed//EN\r\n");
  for (const demo::Row& row : data.value().events) {
    const std::int64_t start = std::stoll(row[demo::kEventStart]);
    const std::int64_t end = std::stoll(row[demo::kEventEnd]);
    const bool all_day = row[demo::kEventAllDay] == "1";
    std::printf("BEGIN:VEVENT\r\nUID:%s@demo.tovra.local\r\nDTSTAMP:%s\r\n", row[demo::kEventId].c_str(),
                utc_stamp(start).c_str());
    if (all_day) {
      std::printf("DTSTART;VALUE=DATE:%s\r\nDTEND;VALUE=DATE:%s\r\n", date_stamp(zone, start).c_str(),
                  date_stamp(zone, end).c_str());
    } else {
      std::printf("DTSTART:%s\r\nDTEND:%s\r\n", utc_stamp(start).c_str(), utc_stamp(end).c_str());
    }
    std::printf("SUMMARY:%s\r\nCATEGORIES:%s\r\nEND:VEVENT\r\n", escaped(row[demo::kEventTitle]).c_str(),
                escaped(row[demo::kEventCalendar]).c_str());
  }
  std::printf("END:VCALENDAR\r\n");
  return 0;
}
