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
//
// The start and the cut are local wall times of the zone ("YYYY-MM-DD" is
// midnight, the form an all-day series takes), read the way the engine reads
// a rule's wall times: a time the clock skips takes the offset before the
// gap (02:30 on the spring-forward day is 03:30), a time the clock repeats
// the earlier instant; a note says so. The rule is read the way a cut reads
// it, so a bad rule gets the texts the program shows for it.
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
               "usage: recurrence --rule RULE --start \"YYYY-MM-DD[ HH:MM]\" [--zone NAME] [--all-day]\n"
               "                  [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--cap N]\n"
               "                  [--cut \"YYYY-MM-DD[ HH:MM]\"] [--line LINE]...\n");
  std::exit(2);
}

// "YYYY-MM-DD HH:MM", or "YYYY-MM-DD" for midnight.
WallTime wall_of_text(std::string_view text) {
  if (text.size() == 10) {
    auto day = parse_iso_date(text);
    if (auto* kind = std::get_if<DateParseKind>(&day)) {
      usage("\"" + std::string(text) + "\": " + std::string(date_parse_kind_text(*kind)));
    }
    return WallTime{std::get<std::int64_t>(day), 0};
  }
  auto parsed = parse_iso_minute(text);
  if (auto* kind = std::get_if<DateParseKind>(&parsed)) {
    usage("\"" + std::string(text) + "\": " + std::string(date_parse_kind_text(*kind)));
  }
  return std::get<WallTime>(parsed);
}

std::string local_minute(const qt::TimeZone* zone, std::int64_t instant) {
  const std::string basic = write_basic_utc(wall_of_instant(zone, instant));  // YYYYMMDDTHHMMSSZ
  std::string out = basic.substr(0, 4) + "-" + basic.substr(4, 2) + "-" + basic.substr(6, 2) + " " +
                    basic.substr(9, 2) + ":" + basic.substr(11, 2);
  if (zone) out += " " + std::string(qt::zone_offset_at(zone, instant * 1000).abbreviation());
  return out;
}

// A local wall time of the zone as an instant, with a note when the clock
// skips or repeats it.
std::int64_t instant_of_local(const qt::TimeZone* zone, std::string_view what, std::string_view text) {
  const WallTime w = wall_of_text(text);
  const std::int64_t instant = instant_of_wall(zone, w.seconds());
  if (zone) {
    const qt::LocalResolution r =
        qt::resolve_local(zone, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
    if (r.count == 0) {
      std::printf("%.*s: %.*s does not exist in %.*s (the clock skips it); read with the offset before the gap: %s\n",
                  static_cast<int>(what.size()), what.data(), static_cast<int>(text.size()), text.data(),
                  static_cast<int>(qt::time_zone_name(zone).size()), qt::time_zone_name(zone).data(),
                  local_minute(zone, instant).c_str());
    } else if (r.count == 2) {
      std::printf("%.*s: %.*s happens twice in %.*s; the earlier is taken: %s\n", static_cast<int>(what.size()),
                  what.data(), static_cast<int>(text.size()), text.data(),
                  static_cast<int>(qt::time_zone_name(zone).size()), qt::time_zone_name(zone).data(),
                  local_minute(zone, instant).c_str());
    }
  }
  return instant;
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
  const std::int64_t start = instant_of_local(zone, "start", start_text);
  auto validated = recurrence_rule_read(rule_text, RecurrenceSlot::of_instant(start), zone, all_day);
  if (!validated) {
    std::printf("rule: %s\n", validated.error().to_string().c_str());
    return 1;
  }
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
    const std::int64_t boundary = instant_of_local(zone, "cut", cut_text);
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
