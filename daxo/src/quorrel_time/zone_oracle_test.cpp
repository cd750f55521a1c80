// The zone layer against independent readers of the same zone data: GNU
// `date`, Python's `zoneinfo`, `zdump` and `zic`. Each oracle runs a bounded
// number of times with many instants per run.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "quorrel_time/civil_math.hpp"
#include "quorrel_time/test_support.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_time/zone_data.hpp"

namespace daxo::quorrel_time {
namespace {

// Checks the zone layer against programs that read the same time zone data on their own. For GNU
// date and Python, many instants go into a temporary file and one run answers them line by line,
// so results are matched by position. The changes that zdump lists also serve as the reference for
// day starts and pick the wall-clock times worth asking about. The remaining tests compare files
// built in two zic styles and feed rule strings straight to the parser.
const char* const kOracleZones[] = {"Europe/Berlin",   "America/New_York", "America/Santiago",
                                    "America/Havana",  "America/Nuuk",     "Australia/Lord_Howe",
                                    "Pacific/Chatham", "Antarctica/Troll", "Pacific/Apia",
                                    "Asia/Kolkata",    "US/Eastern"};

std::int64_t year_start_secs(std::int64_t year) {
  return detail::unix_days_from_civil(year, 1, 1) * kSecondsPerDay;
}

// Seeded instants (seconds) from 1900 to 2100, a good share after 2037.
std::vector<std::int64_t> sample_instants(std::uint64_t seed, int count) {
  // A fixed seed with a plain modulo gives the same instants on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(seed);
  std::vector<std::int64_t> out;
  const std::int64_t from = year_start_secs(1900), to = year_start_secs(2101), late = year_start_secs(2038);
  for (int i = 0; i < count; ++i) {
    // Two of every five instants start at 2038. Tables written in zic's fat style end in 2037, so
    // these instants reach the footer rule.
    const std::int64_t lo = i % 5 < 2 ? late : from;
    out.push_back(lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(to - lo)));
  }
  return out;
}

std::string offset_text(std::int32_t offset) {
  char buffer[16];
  const std::int32_t a = offset < 0 ? -offset : offset;
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d:%02d", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60,
                a % 60);
  return buffer;
}

// "2024-03-31T03:00:00 +02:00:00" of an instant in a zone, by this layer.
std::string ours(const TimeZone* zone, std::int64_t secs) {
  auto local = local_from_utc(zone, secs * 1000);
  if (!local) return "out of range";
  return format_local_datetime_text(*local) + " " +
         offset_text(zone_offset_at(zone, secs * 1000).offset_secs);
}

// GNU date runs once per zone, as its zone comes from the environment, while one Python process
// answers for all zones; the vector all keeps the zone and instant behind each of its lines, in
// the order written.
TEST(ZoneOracle, LocalTimesAgreeWithGnuDateAndZoneinfo) {
  test::TempDir dir;
  std::ostringstream python_input;
  std::vector<std::pair<const TimeZone*, std::int64_t>> all;
  std::uint64_t seed = 1;
  for (const char* name : kOracleZones) {
    const TimeZone* zone = find_time_zone(name);
    ASSERT_NE(zone, nullptr) << name;
    const auto instants = sample_instants(seed++, 400);
    std::ostringstream date_input;
    for (auto t : instants) {
      date_input << '@' << t << '\n';
      python_input << name << ' ' << t << '\n';
      all.emplace_back(zone, t);
    }
    const auto file = dir.path() / "instants";
    test::write_file(file, date_input.str());
    // The format %::z prints the offset with seconds, which old local times need: Havana once used
    // -05:29:36.
    const auto lines = test::split_lines(test::run_command(std::string("TZ='") + name + "' date -f " +
                                                           file.string() + " +'%Y-%m-%dT%H:%M:%S %::z'"));
    ASSERT_EQ(lines.size(), instants.size()) << name;
    for (std::size_t i = 0; i < instants.size(); ++i) {
      // GNU date writes the zero offset of an unspecified local time ("-00") as -00:00:00.
      std::string expected = lines[i];
      if (expected.ends_with(" -00:00:00")) expected.replace(expected.size() - 9, 1, "+");
      EXPECT_EQ(ours(zone, instants[i]), expected) << name << " @" << instants[i];
    }
  }
  const auto file = dir.path() / "zoned";
  test::write_file(file, python_input.str());
  // Python's isoformat leaves out the seconds of an offset when they are zero, so the script drops
  // the zone and prints the offset itself in the form of offset_text.
  const auto lines = test::split_lines(test::run_command(
      "python3 -c 'import sys, datetime, zoneinfo\n"
      "for l in sys.stdin:\n"
      "  z, t = l.split(); d = datetime.datetime.fromtimestamp(int(t), zoneinfo.ZoneInfo(z))\n"
      "  o = int(d.utcoffset().total_seconds()); a = abs(o)\n"
      "  print(d.replace(tzinfo=None).isoformat(), \"%s%02d:%02d:%02d\" % (\"-\" if o < 0 else \"+\", a // "
      "3600, a // 60 % 60, a % 60))' < " +
      file.string()));
  ASSERT_EQ(lines.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(ours(all[i].first, all[i].second), lines[i])
        << time_zone_name(all[i].first) << " @" << all[i].second;
  }
  // Milliseconds pass through untouched, before 1970 too.
  const TimeZone* berlin = find_time_zone("Europe/Berlin");
  // One millisecond before 1970 must come out as the last millisecond of a second, 999, which
  // plain truncating division would not give.
  EXPECT_EQ(local_from_utc(berlin, -1)->millisecond, 999);
  EXPECT_EQ(local_from_utc(berlin, 2524608000123)->millisecond, 123);
}

struct Transition {
  std::int64_t at;
  std::int32_t before;
  std::int32_t after;
};

// Offset changes from `zdump -v` between 1900 and 2100.
std::vector<Transition> zdump_transitions(const std::string& name) {
  static const std::map<std::string, unsigned> kMonths = {{"Jan", 1}, {"Feb", 2},  {"Mar", 3},  {"Apr", 4},
                                                          {"May", 5}, {"Jun", 6},  {"Jul", 7},  {"Aug", 8},
                                                          {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  struct Entry {
    std::int64_t at;
    std::int32_t offset;
  };
  std::vector<Entry> entries;
  for (const auto& line : test::split_lines(test::run_command("zdump -v -c 1900,2101 " + name))) {
    if (line.find(" UT = ") == std::string::npos) continue;
    std::istringstream in(line);
    std::string zone, weekday, month, hms, rest;
    unsigned day = 0;
    std::int64_t year = 0;
    in >> zone >> weekday >> month >> day >> hms >> year;
    int h = 0, m = 0, s = 0;
    std::sscanf(hms.c_str(), "%d:%d:%d", &h, &m, &s);
    const auto gmtoff = line.find("gmtoff=");
    // EXPECT rather than ASSERT, as ASSERT only works in functions that return void.
    EXPECT_NE(gmtoff, std::string::npos) << line;
    entries.push_back(
        {detail::unix_days_from_civil(year, kMonths.at(month), day) * kSecondsPerDay + h * 3600 + m * 60 + s,
         static_cast<std::int32_t>(std::stol(line.substr(gmtoff + 7)))});
  }
  std::vector<Transition> out;
  // zdump prints the last second before a change and the first second of it, so two entries one
  // second apart with different offsets make a change: 1711846799 with 3600 and 1711846800 with
  // 7200 give {1711846800, 3600, 7200}. Changes that keep the offset are dropped, as
  // our_transitions drops them too.
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i + 1].at == entries[i].at + 1 && entries[i + 1].offset != entries[i].offset) {
      out.push_back({entries[i + 1].at, entries[i].offset, entries[i + 1].offset});
    }
  }
  return out;
}

// Offset changes of this layer between 1900 and 2100.
std::vector<Transition> our_transitions(const TimeZone* zone) {
  std::vector<Transition> out;
  std::int64_t t = year_start_secs(1900);
  std::int32_t offset = zone->offset_at_secs(t).offset_secs;
  // Each change found lies strictly after t, so every round advances. A daylight-saving footer
  // keeps supplying further changes, and the break at 2101 is what ends the loop then.
  while (auto next = zone->next_transition(t)) {
    if (next->first >= year_start_secs(2101)) break;
    if (next->second.offset_secs != offset) out.push_back({next->first, offset, next->second.offset_secs});
    offset = next->second.offset_secs;
    t = next->first;
  }
  return out;
}

// The first instant (seconds) whose local date is `day`, found by brute force
// over the oracle's stretches of constant offset.
std::optional<std::int64_t> oracle_day_start(const std::vector<Transition>& changes, std::int64_t day) {
  const std::int64_t midnight = (day - kUnixEpochDay) * kSecondsPerDay;
  for (std::size_t i = 0; i <= changes.size(); ++i) {
    const std::int64_t start = i == 0 ? INT64_MIN / 2 : changes[i - 1].at;
    const std::int64_t end = i == changes.size() ? INT64_MAX / 2 : changes[i].at;
    // The list must not be empty, since the last stretch takes its offset from changes.back(); the
    // test asserts this before it calls.
    const std::int32_t offset = i == changes.size() ? changes.back().after : changes[i].before;
    // A stretch can begin after midnight, so the day starts at the later of the two. If clocks go
    // from -4 h to -3 h exactly at midnight, the first stretch ends where its midnight would be,
    // and the next one yields its own start, 01:00 local time.
    const std::int64_t t = std::max(start, midnight - offset);
    // The second condition rejects a stretch that begins when the day is already over. A jump from
    // -10 h to +14 h at midnight skips a whole date; no stretch fits then, and the result is none.
    if (t < end && t + offset < midnight + kSecondsPerDay) return t;
  }
  return std::nullopt;
}

TEST(ZoneOracle, TransitionsLocalTimesAndDayStartsAgreeWithZdumpAndZoneinfo) {
  test::TempDir dir;
  std::ostringstream python_input;
  struct Query {
    const TimeZone* zone;
    std::int64_t local;
  };
  std::vector<Query> queries;
  for (const char* name : kOracleZones) {
    const TimeZone* zone = find_time_zone(name);
    ASSERT_NE(zone, nullptr);
    const auto changes = zdump_transitions(name);
    ASSERT_FALSE(changes.empty()) << name;
    const auto mine = our_transitions(zone);
    ASSERT_EQ(mine.size(), changes.size()) << name;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(mine[i].at, changes[i].at) << name << ' ' << i;
      EXPECT_EQ(mine[i].after, changes[i].after) << name << ' ' << changes[i].at;
    }
    std::set<std::int64_t> days;
    for (const auto& c : changes) {
      const std::int32_t lo = std::min(c.before, c.after), hi = std::max(c.before, c.after);
      // Local times from at + lo up to, but not including, at + hi are skipped when clocks go
      // forward and repeated when they go back. Between 3600 and 7200 that is at + 3600 to at +
      // 7199, so the list covers both sides of each edge, the middle, and an hour beyond.
      for (std::int64_t local : {c.at + lo - 3600, c.at + lo - 1, c.at + lo, c.at + (lo + hi) / 2,
                                 c.at + hi - 1, c.at + hi, c.at + hi + 3600}) {
        python_input << name << ' ' << local << '\n';
        queries.push_back({zone, local});
      }
      // Changes outside the span zdump was asked for are not in the list, so days close to either
      // end have no dependable reference.
      if (c.at < year_start_secs(1900) + 3 * kSecondsPerDay ||
          c.at > year_start_secs(2101) - 3 * kSecondsPerDay) {
        continue;
      }
      // The date of the last local second before the change, rounded down so that times before
      // 1970 land on the right day. The range from day - 1 to day + 2 leaves room for changes that
      // skip a date.
      const std::int64_t day = kUnixEpochDay + detail::floor_div(c.at + c.before - 1, kSecondsPerDay);
      for (std::int64_t d = day - 1; d <= day + 2; ++d) days.insert(d);
    }
    // Day starts and day lengths from the oracle's changes.
    for (std::int64_t d : days) {
      const auto expected = oracle_day_start(changes, d);
      const auto got = local_midnight_in_zone(d, zone);
      // The result is in milliseconds and the reference in seconds. Both being empty counts as
      // agreement, which is what a skipped date should give.
      EXPECT_EQ(got ? std::optional<std::int64_t>(*got / 1000) : std::nullopt, expected)
          << name << ' ' << format_date_text(d);
      const auto next_expected = oracle_day_start(changes, d + 1);
      const auto next = local_midnight_in_zone(d + 1, zone);
      if (expected && next_expected && got && next) {
        EXPECT_EQ(*next - *got, (*next_expected - *expected) * 1000) << name << ' ' << format_date_text(d);
      }
    }
  }
  const auto file = dir.path() / "locals";
  test::write_file(file, python_input.str());
  // zoneinfo: fold 0 and fold 1 of each wall-clock time, or "gap" when fold 0
  // does not come back to the same wall-clock time.
  const auto lines = test::split_lines(test::run_command(
      "python3 -c 'import sys, datetime, zoneinfo\n"
      "zones = {}\n"
      "for l in sys.stdin:\n"
      "  z, t = l.split(); zi = zones.setdefault(z, zoneinfo.ZoneInfo(z))\n"
      "  n = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(t))\n"
      "  a = round(n.replace(tzinfo=zi, fold=0).timestamp()); b = round(n.replace(tzinfo=zi, "
      "fold=1).timestamp())\n"
      "  back = datetime.datetime.fromtimestamp(a, zi).replace(tzinfo=None)\n"
      "  print(\"gap\" if back != n else (\"%d\" % a if a == b else \"%d %d\" % (a, b)))' < " +
      file.string()));
  ASSERT_EQ(lines.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto local = local_datetime_of_ms(queries[i].local * 1000);
    ASSERT_TRUE(local);
    const auto r = resolve_local(queries[i].zone, *local);
    // With no instant the text stays "gap", one instant prints alone, and two print with a space
    // between. They must come in the order of fold 0 and fold 1, the earlier instant first.
    std::string mine = "gap";
    if (r.count == 1) mine = std::to_string(r.instants[0] / 1000);
    if (r.count == 2)
      mine = std::to_string(r.instants[0] / 1000) + " " + std::to_string(r.instants[1] / 1000);
    EXPECT_EQ(mine, lines[i]) << time_zone_name(queries[i].zone) << ' ' << format_local_datetime_text(*local);
  }
}

// The oracle zones' lines of tzdata.zi: every rule, their zone blocks and the
// links to them.
std::string oracle_source(const std::string& full) {
  std::set<std::string> wanted(std::begin(kOracleZones), std::end(kOracleZones));
  std::ostringstream out;
  bool in_zone = false;
  for (const auto& line : test::split_lines(full)) {
    std::istringstream fields(line);
    std::string kind, a, b;
    fields >> kind >> a >> b;
    if (kind == "R") {
      in_zone = false;
      out << line << '\n';
    } else if (kind == "Z") {
      // Lines without a keyword continue the zone above them, so in_zone remembers whether that
      // zone is wanted.
      in_zone = wanted.count(a) > 0;
      if (in_zone) out << line << '\n';
    } else if (kind == "L") {
      in_zone = false;
      // An L line gives the target first and then the link's name. US/Eastern stays because
      // America/New_York is in the list as well.
      if (wanted.count(a) && wanted.count(b)) out << line << '\n';
    } else if (in_zone && !line.empty() && line[0] != '#') {
      out << line << '\n';
    }
  }
  return out.str();
}

// The two styles of zic file put the same changes in different places: fat ones list them in the
// table up to 2037, slim ones leave the recurring ones to the footer. Comparing them therefore
// sets the table lookup against the rule lookup.
TEST(ZoneOracle, FatAndSlimFilesAgree) {
  const std::string folder = system_zone_database().folder();
  std::ifstream in(folder + "/tzdata.zi");
  std::stringstream full;
  full << in.rdbuf();
  const std::string source = oracle_source(full.str());
  test::TempDir fat_dir, slim_dir;
  for (const auto* dir : {&fat_dir, &slim_dir}) {
    test::write_file(dir->path() / "tzdata.zi", source);
    test::run_command(std::string("zic -b ") + (dir == &fat_dir ? "fat" : "slim") + " -d " + dir->str() +
                      " " + (dir->path() / "tzdata.zi").string() + " 2>&1");
  }
  ZoneDatabase fat(fat_dir.str()), slim(slim_dir.str());
  // The output of zic is not looked at here; a zone that failed to compile shows up as a missing
  // name.
  ASSERT_EQ(fat.names().size(), std::size(kOracleZones));
  // The slim files stop their tables where the current rule starts.
  ASSERT_NE(slim.find("Europe/Berlin"), nullptr);
  EXPECT_LT(slim.find("Europe/Berlin")->transition_times().back(), year_start_secs(1997));
  EXPECT_GT(fat.find("Europe/Berlin")->transition_times().back(), year_start_secs(2037));
  std::uint64_t seed = 100;
  for (const char* name : kOracleZones) {
    const TimeZone* a = fat.find(name);
    const TimeZone* b = slim.find(name);
    const TimeZone* installed = find_time_zone(name);
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(b, nullptr) << name;
    for (std::int64_t t : sample_instants(seed++, 3000)) {
      const ZoneOffset x = a->offset_at_secs(t), y = b->offset_at_secs(t), z = installed->offset_at_secs(t);
      ASSERT_EQ(x.offset_secs, y.offset_secs) << name << " @" << t;
      ASSERT_EQ(x.dst, y.dst) << name << " @" << t;
      ASSERT_EQ(x.abbreviation(), y.abbreviation()) << name << " @" << t;
      ASSERT_EQ(x.offset_secs, z.offset_secs) << name << " @" << t;
    }
    // The same day starts through both files, around every change.
    for (const auto& c : our_transitions(a)) {
      const std::int64_t day = kUnixEpochDay + detail::floor_div(c.at, kSecondsPerDay);
      for (std::int64_t d = day - 1; d <= day + 1; ++d) {
        ASSERT_EQ(local_midnight_in_zone(d, a), local_midnight_in_zone(d, b))
            << name << ' ' << format_date_text(d);
      }
    }
  }
}

TEST(ZoneOracle, FooterRulesAgreeWithGnuDate) {
  // J60 never counts 29 February and is always 1 March, while the plain 59 counts from zero and is
  // 29 February in a leap year and 1 March otherwise. The last entry has a daylight offset smaller
  // than its standard one and a change timed 20 hours before midnight.
  const char* const valid[] = {
      "EST5EDT,M3.2.0,M11.1.0",
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
      "IST-2IDT,M3.4.4/26,M10.5.0",
      "XXX3YYY,J60/2,J300/2",
      "XXX3YYY,59/2,300/2",
      "<+0330>-3:30",
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
      "CST5CDT,M3.2.0/0,M11.1.0/1",
      "<+00>0<+02>-2,M3.5.0/1,M10.5.0/3",
      "AAA-14BBB-13:30:15,M2.1.1/-20,M11.5.6/30",
  };
  test::TempDir dir;
  for (const char* text : valid) {
    auto rule = detail::parse_posix_rule(text);
    ASSERT_TRUE(rule) << text;
    // Hourly instants over four years plus each side of every change.
    std::vector<std::int64_t> instants;
    // The four years include one leap year, so 1461 days or 35064 hourly instants. The seconds
    // around each change are added because hourly steps alone would miss a change that comes one
    // second early.
    for (std::int64_t t = year_start_secs(2023); t < year_start_secs(2027); t += 3600) instants.push_back(t);
    for (std::int64_t year = 2023; year < 2027; ++year) {
      auto fy = detail::footer_year(*rule, year);
      for (int i = 0; i < fy.count; ++i) {
        instants.push_back(fy.times[i] - 1);
        instants.push_back(fy.times[i]);
      }
    }
    std::ostringstream input;
    for (auto t : instants) input << '@' << t << '\n';
    const auto file = dir.path() / "instants";
    test::write_file(file, input.str());
    const auto lines = test::split_lines(
        test::run_command(std::string("TZ='") + text + "' date -f " + file.string() + " +'%::z %Z'"));
    ASSERT_EQ(lines.size(), instants.size()) << text;
    int mismatches = 0;
    for (std::size_t i = 0; i < instants.size() && mismatches < 5; ++i) {
      const ZoneOffset o = detail::rule_offset_at(*rule, instants[i]);
      const std::string mine = offset_text(o.offset_secs) + " " + std::string(o.abbreviation());
      if (mine != lines[i]) ++mismatches;
      EXPECT_EQ(mine, lines[i]) << text << " @" << instants[i];
    }
  }
  // Several entries sit one step beyond a limit: hour 168 after 167, day 366 after 365, J0 before
  // J1, week 6, weekday 7, minute 60, and an offset one second over a day. Others break the form,
  // with short names, missing dates or stray characters.
  const char* const malformed[] = {"",
                                   "EST",
                                   "AB5",
                                   "<AB>5",
                                   "EST5EDT",
                                   "EST5EDT,M3.2.0",
                                   "EST5EDT,M13.2.0,M11.1.0",
                                   "EST5EDT,M3.6.0,M11.1.0",
                                   "EST5EDT,M3.2.7,M11.1.0",
                                   "EST5EDT,M3.2.0/168,M11.1.0",
                                   "EST5EDT,J0,J300",
                                   "EST5EDT,366,300",
                                   "EST5EDT,M3.2.0,M11.1.0x",
                                   "EST5:60",
                                   "<+0330-3:30",
                                   "EST25",
                                   "EST-24:00:01",
                                   "EST5EDT-25,M3.2.0,M11.1.0",
                                   "5EST",
                                   "EST5 ",
                                   " EST5"};
  for (const char* text : malformed) EXPECT_FALSE(detail::parse_posix_rule(text)) << '"' << text << '"';
  // Daylight saving all year: the change back at the end of 31 December (25:00)
  // meets the next year's change forward. (glibc reads this rule per UTC year
  // and so shows standard time in the first hours of each UTC year.)
  auto all_year = detail::parse_posix_rule("EST5EDT,0/0,J365/25");
  ASSERT_TRUE(all_year);
  // The change forward comes at 00:00 standard time, which is 05:00 UTC. The change back comes at
  // 25:00 daylight time on 31 December, 01:00 the next day, and that is 05:00 UTC too. The
  // instants therefore lie on both sides of the point where the two meet.
  for (std::int64_t year : {2023, 2024, 2100}) {
    for (std::int64_t t : {year_start_secs(year), year_start_secs(year) + 5 * 3600 - 1,
                           year_start_secs(year) + 5 * 3600, year_start_secs(year) + 200 * kSecondsPerDay}) {
      EXPECT_EQ(detail::rule_offset_at(*all_year, t).offset_secs, -4 * 3600) << t;
    }
  }
  // The rule's own fields.
  auto quoted = detail::parse_posix_rule("<+0330>-3:30");
  // The sign in the text counts west of UTC and is turned round: -3:30 becomes 3 * 3600 + 30 * 60
  // = 12600 seconds east. The angle brackets are not part of the name.
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->std_name, "+0330");
  EXPECT_EQ(quoted->std_offset, 3 * 3600 + 30 * 60);
  EXPECT_FALSE(quoted->has_dst);
}

}  // namespace
}  // namespace daxo::quorrel_time
