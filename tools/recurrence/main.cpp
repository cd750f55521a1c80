// recurrence: try recurrence rules by hand.
//
//   recurrence --rule FREQ=DAILY --start "2025-03-07 02:30" --zone America/New_York
//              [--from 2025-03-01] [--to 2025-03-31] [--cap 100]
//              [--cut "2025-03-10 02:30"] [--line "EXDATE:20250312T063000Z"]...
//
// Prints the validated rule, the occurrences within [from, to] (local and
// UTC) with a note when the cap is reached or the search stopped early, and
// with --cut the old and new lines of a cut at that local time (the lines are
// RRULE:<rule> followed by every --line).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recurrence/date_text.hpp"
#include "core/recurrence/recurrence_lines.hpp"
#include "core/recurrence/rrule.hpp"
#include "quorrel_time/civil.hpp"

namespace {

using namespace daxo_app_shared::recurrence;
namespace qt = daxo::quorrel_time;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "recurrence: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: recurrence --rule RULE --start \"YYYY-MM-DD HH:MM\" [--zone NAME] [--all-day]\n"
               "                  [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--cap N]\n"
               "                  [--cut \"YYYY-MM-DD HH:MM\"] [--line LINE]...\n");
  std::exit(2);
}

// A local wall time in the zone, the earlier instant in a fold.
std::int64_t instant_of_local(const qt::TimeZone* zone, std::string_view text) {
  auto parsed = parse_iso_minute(text);
  if (auto* kind = std::get_if<DateParseKind>(&parsed)) {
    usage("\"" + std::string(text) + "\": " + std::string(date_parse_kind_text(*kind)));
  }
  const WallTime w = std::get<WallTime>(parsed);
  if (!zone) return w.seconds();
  auto t = qt::utc_from_local(zone, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
  if (!t) usage("\"" + std::string(text) + "\" falls in a clock gap");
  return *t / 1000;
}

std::int64_t day_start(std::string_view text) {
  auto parsed = parse_iso_date(text);
  if (auto* kind = std::get_if<DateParseKind>(&parsed)) {
    usage("\"" + std::string(text) + "\": " + std::string(date_parse_kind_text(*kind)));
  }
  return std::get<std::int64_t>(parsed) * 86400;
}

}  // namespace

int main(int argc, char** argv) {
  std::string rule_text, start_text, zone_name = "UTC", from_text, to_text, cut_text;
  std::vector<std::string> extra_lines;
  std::size_t cap = 100;
  bool all_day = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--rule") rule_text = value();
    else if (arg == "--start") start_text = value();
    else if (arg == "--zone") zone_name = value();
    else if (arg == "--from") from_text = value();
    else if (arg == "--to") to_text = value();
    else if (arg == "--cut") cut_text = value();
    else if (arg == "--line") extra_lines.push_back(value());
    else if (arg == "--all-day") all_day = true;
    else if (arg == "--cap") {
      const std::string v = value();
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n == 0 || n > 1000000) usage("--cap takes 1 to 1000000");
      cap = n;
    } else usage("unknown argument " + std::string(arg));
  }
  if (rule_text.empty() || start_text.empty()) usage("--rule and --start are required");
  const qt::TimeZone* zone = nullptr;
  if (zone_name != "UTC" && !all_day) {
    zone = qt::find_time_zone(zone_name);
    if (!zone) usage("unknown time zone " + zone_name);
  }
  const std::int64_t start = instant_of_local(zone, start_text);
  auto rule = rule_parse(rule_text);
  if (!rule) usage(rule.error().to_string());
  auto validated = rule_validate(rule.value(), start, zone);
  if (!validated) usage(validated.error().to_string());
  std::printf("validated: %s\n", rule_write(validated.value()).c_str());

  // A day's bounds in the zone: its first instant, and the first of the next
  // day less one second.
  auto day_first_instant = [&](std::int64_t unix_day) -> std::int64_t {
    if (!zone) return unix_day * 86400;
    auto t = qt::local_midnight_in_zone(unix_day + qt::kUnixEpochDay, zone);
    if (!t) usage("the zone skips that whole day");
    return *t / 1000;
  };
  std::optional<std::int64_t> from, to;
  if (!from_text.empty()) from = day_first_instant(day_start(from_text) / 86400);
  if (!to_text.empty()) to = day_first_instant(day_start(to_text) / 86400 + 1) - 1;
  const Expansion e = rule_expand(validated.value(), from, to, cap);
  for (std::int64_t t : e.occurrences) {
    const std::string local = write_basic_utc(wall_of_instant(zone, t)).substr(0, 15);
    std::printf("%s %s  (%s)\n", local.c_str(), zone_name.c_str(), write_basic_utc(t).c_str());
  }
  if (e.cap_reached) std::printf("cap of %zu occurrences reached\n", cap);
  if (e.stopped_early) std::printf("stopped early (end of 9999 or the step budget)\n");

  if (!cut_text.empty()) {
    std::vector<std::string> lines = {"RRULE:" + rule_text};
    lines.insert(lines.end(), extra_lines.begin(), extra_lines.end());
    const std::int64_t boundary = instant_of_local(zone, cut_text);
    auto split = recurrence_split_lines(lines, RecurrenceSlot::of_instant(start), RecurrenceSlot::of_instant(boundary),
                                        zone, all_day, true);
    if (!split) {
      std::printf("cut: %s\n", split.error().to_string().c_str());
      return 1;
    }
    for (const std::string& l : split->old_lines) std::printf("old: %s\n", l.c_str());
    for (const std::string& l : split->new_lines) std::printf("new: %s\n", l.c_str());
  }
  return 0;
}
