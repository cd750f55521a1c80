// Date and time labels: the documented shapes, instant parsing, and the
// labels of four zones checked against GNU date reading the system zone
// data, across daylight-saving changes before and after 2037.
#include "host/app/date_labels.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::host {
namespace {

using qcal_row = daxo::quorrel_widgets::calendar::EventRow;

// Dereferences the conversion result unchecked, so tests must pass dates that exist and are
// supported.
std::int64_t day_of(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }
// Treats the given date and time as UTC. Day numbers do not start at the Unix epoch, hence the
// subtraction: 2 January 1970 at 01:30 gives 86400000 + 5400000 = 91800000.
std::int64_t ms_of(std::int64_t y, unsigned m, unsigned d, int h = 0, int min = 0) {
  return (day_of(y, m, d) - qt::kUnixEpochDay) * qt::kMsPerDay + (h * 3600LL + min * 60LL) * 1000;
}

// An unknown name records a failure but still returns null, which the label functions read as UTC.
// A test that cannot go on with that must assert on the result itself.
const qt::TimeZone* zone(std::string_view name) {
  const auto* z = qt::find_time_zone(name);
  EXPECT_NE(z, nullptr) << name;
  return z;
}

// An event row with the columns the "When" line reads.
qcal_row row_of(std::string kind, std::string start, std::string end, std::string all_day,
                std::string c30 = {}, std::string c31 = {}) {
  // The columns not set here stay empty. The positions have to match the ones the event row reader
  // uses, with the start at 9 and the end at 10.
  qcal_row row(32);
  row[0] = "ev";
  row[5] = std::move(kind);
  row[9] = std::move(start);
  row[10] = std::move(end);
  row[11] = std::move(all_day);
  row[30] = std::move(c30);
  row[31] = std::move(c31);
  return row;
}

TEST(DateLabels, WeekdayAndRangeLabels) {
  EXPECT_EQ(weekday_date_label(day_of(2025, 2, 3)), "Mon 3 Feb 2025");
  EXPECT_EQ(weekday_date_label(day_of(2025, 12, 1)), "Mon 1 Dec 2025");
  // A year below 1000 exercises the zero padding, which the other dates here never reach.
  EXPECT_EQ(weekday_date_label(day_of(812, 7, 4)), "Wed 4 Jul 0812");
  EXPECT_EQ(date_range_label(day_of(2025, 3, 1), day_of(2025, 3, 1)), "Sat 1 Mar 2025");
  EXPECT_EQ(date_range_label(day_of(2025, 3, 1), day_of(2025, 3, 2)), "Sat 1 Mar 2025 \u2013 Sun 2 Mar 2025");
}

TEST(DateLabels, InstantTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1738540800000", 1738540800000},
      {"  1738540800000\t", 1738540800000},
      {"\u00a0+42\u3000", 42},
      {"-1", -1},
      {"9223372036854775807", std::nullopt},  // fits 64 bits, but no supported date
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {"+-5", std::nullopt},
      {"1 2", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-9223372036854775809", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = utc_datetime_from_millis(c.text);
    // Asserting that both sides agree on having a value makes it valid to dereference the expected
    // one below.
    ASSERT_EQ(got.has_value(), c.ms.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->utc_ms, *c.ms) << c.text;
    }
  }
  // Minus one is the last millisecond of 1969.
  const auto minus_one = utc_datetime_from_millis("-1");
  ASSERT_TRUE(minus_one);
  // These three values hold only if the division into days and seconds rounds down; rounding
  // toward zero would put -1 on 1 January 1970.
  EXPECT_EQ(minus_one->utc.day, day_of(1969, 12, 31));
  EXPECT_EQ(minus_one->utc.second_of_day, 86399);
  EXPECT_EQ(minus_one->utc.millisecond, 999);
}

TEST(DateLabels, LocalisedItemsNameTheLocalDay) {
  // 23:30 UTC on 3 Feb in a zone one hour ahead is 00:30 on 4 Feb.
  const ZonedDateTime when{*qt::local_datetime_of_ms(ms_of(2025, 2, 3, 23, 30)), 3600};
  const auto items = localized_datetime_items("%a %-d %b %Y %H:%M", when);
  ASSERT_FALSE(items.empty());
  // The name has already become a literal item, and it is Tuesday although the UTC day is a
  // Monday.
  EXPECT_TRUE(items.front().literal);
  EXPECT_EQ(items.front().text, "Tue");
  EXPECT_EQ(format_local_date_label("%-d %b %Y %H:%M", when), "4 Feb 2025 00:30");
  // The half of the day is local as well: 00:30 is AM, while the UTC time of 23:30 would give PM.
  EXPECT_EQ(format_local_date_label("%A %B %p", when), "Tuesday February AM");
  // An offset of a day or more writes nothing (no stop).
  EXPECT_EQ(format_local_date_label("%H:%M", ZonedDateTime{when.utc, 86400}), "");
}

// The cases walk the branches of event_when_label, with the line breaks as part of the expected
// text. In the Berlin all-day case the instants lie one hour before midnight UTC, which is
// midnight local time on 1 and 3 March; the end is exclusive, so the range stops at 2 March.
TEST(DateLabels, WhenLines) {
  const auto* berlin = zone("Europe/Berlin");
  const auto ms = [](std::int64_t v) { return std::to_string(v); };
  struct Case {
    const char* what;
    qcal_row row;
    const qt::TimeZone* zone;
    std::string want;
  } cases[] = {
      {"special day", row_of("special_day", "", "", "", "2025-12-24", "2025-12-25"), nullptr,
       "Wed 24 Dec 2025 \u00b7 All-day"},
      {"special day ending before it starts", row_of("special_day", "", "", "", "2025-12-24", "2025-12-20"),
       nullptr, "Wed 24 Dec 2025 \u00b7 All-day"},
      {"special day with a bad date falls back to the instants",
       row_of("special_day", ms(ms_of(2025, 2, 3, 9)), ms(ms_of(2025, 2, 3, 10)), "", "2025-13-01",
              "2025-12-25"),
       nullptr, "Mon 3 Feb 2025\n09:00 \u2013 10:00"},
      {"all-day over two local days",
       row_of("", ms(ms_of(2025, 3, 1) - 3600000), ms(ms_of(2025, 3, 3) - 3600000), "1"), berlin,
       "Sat 1 Mar 2025 \u2013 Sun 2 Mar 2025 \u00b7 All-day"},
      {"all-day ending at its start", row_of("", ms(ms_of(2025, 3, 1)), ms(ms_of(2025, 3, 1)), "1"), nullptr,
       "Sat 1 Mar 2025 \u00b7 All-day"},
      {"timed on one day", row_of("", ms(ms_of(2025, 2, 3, 9)), ms(ms_of(2025, 2, 3, 10, 30)), "0"), nullptr,
       "Mon 3 Feb 2025\n09:00 \u2013 10:30"},
      {"timed over midnight", row_of("", ms(ms_of(2025, 2, 3, 23)), ms(ms_of(2025, 2, 4, 1)), ""), nullptr,
       "Mon 3 Feb 2025 23:00 \u2013\nTue 4 Feb 2025 01:00"},
      {"same instants in Berlin", row_of("", ms(ms_of(2025, 2, 3, 9)), ms(ms_of(2025, 2, 3, 10, 30)), "0"),
       berlin, "Mon 3 Feb 2025\n10:00 \u2013 11:30"},
      // 30 March 2025: Berlin moves from +1 to +2 at 01:00 UTC.
      {"each end its own offset",
       row_of("", ms(ms_of(2025, 3, 30, 0, 30)), ms(ms_of(2025, 3, 30, 1, 30)), ""), berlin,
       "Sun 30 Mar 2025\n01:30 \u2013 03:30"},
      {"missing end counts as the start", row_of("", ms(ms_of(2025, 2, 3, 9)), "soon", ""), nullptr,
       "Mon 3 Feb 2025\n09:00 \u2013 09:00"},
      {"start not a number", row_of("", "x", ms(ms_of(2025, 2, 3, 9)), ""), nullptr, ""},
      {"row too short", qcal_row{"ev", "", "", "", "", "", "", "", "", "1738573200000"}, nullptr, ""},
  };
  // The short row has ten columns and so stops right after its start. Its start is a valid number,
  // yet the label must be empty because the end column does not exist.
  for (const auto& c : cases) EXPECT_EQ(event_when_label(c.row, c.zone), c.want) << c.what;
}

// GNU date's output for each instant (seconds) in `zone`, C locale.
std::vector<std::string> gnu_date(const std::string& zone_name, const std::vector<std::int64_t>& seconds,
                                  const std::string& format) {
  // The process id keeps test processes running at the same time from sharing an input file.
  const auto input = std::filesystem::temp_directory_path() / ("date-labels-" + std::to_string(::getpid()) +
                                                               "-" + std::to_string(std::rand()) + ".txt");
  {
    // The enclosing block closes the stream, so all lines are written out before the command reads
    // the file.
    std::ofstream out(input);
    // The leading '@' makes date read the number as seconds since the epoch.
    for (const auto s : seconds) out << '@' << s << '\n';
  }
  // The zone names come from the table below, never from outside.
  const std::string command =
      "LC_ALL=C TZ=" + zone_name + " date -f " + input.string() + " +'" + format + "'";
  std::vector<std::string> lines;
  // If the pipe cannot be opened the list stays empty, and the caller notices through its size
  // check.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    ::pclose(pipe);
  }
  // Removed only after pclose, which waits for the command to finish reading.
  std::filesystem::remove(input);
  return lines;
}

TEST(DateLabels, AgreeWithGnuDateAcrossZoneChanges) {
  if (std::system("date --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU date is not installed";
  for (const std::string name :
       {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Pacific/Chatham"}) {
    const auto* z = zone(name);
    // A null zone would be formatted as UTC and flood the comparison with mismatches, so the test
    // stops here.
    ASSERT_NE(z, nullptr);
    // Every 47 minutes over two weeks around each change of 2025 and of
    // 2040 and 2100 (rule-driven, past the zone file's table), plus a slow
    // walk over whole years.
    std::vector<std::int64_t> seconds;
    for (const std::int64_t year : {2025, 2040, 2100}) {
      for (const unsigned month : {3u, 4u, 9u, 10u, 11u}) {
        const std::int64_t base = (day_of(year, month, 1) - qt::kUnixEpochDay) * 86400;
        // Forty days at 47-minute steps give 1226 samples per month. The step does not divide an
        // hour, so the minutes vary from sample to sample. Windows of neighbouring months overlap,
        // which only compares some instants twice.
        for (std::int64_t s = base; s < base + 40 * 86400; s += 47 * 60) seconds.push_back(s);
      }
    }
    // 7919 minutes is 5 days, 11 hours and 59 minutes, so both the weekday and the time of day
    // drift along the walk.
    for (std::int64_t s = (day_of(2036, 1, 1) - qt::kUnixEpochDay) * 86400;
         s < (day_of(2040, 1, 1) - qt::kUnixEpochDay) * 86400; s += 7919 * 60)
      seconds.push_back(s);
    const auto want = gnu_date(name, seconds, "%a %-d %b %Y %H:%M");
    // Results are paired with instants by position, so the counts must match before want is
    // indexed.
    ASSERT_EQ(want.size(), seconds.size()) << name;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
      const std::string got = format_local_date_label("%a %-d %b %Y %H:%M", z, seconds[i] * 1000);
      // The counter rises only when the texts differ, because the comparison comes first. Both
      // checks in the loop share it: the first five mismatches are printed, and the rest are only
      // counted.
      if (got != want[i] && ++mismatches <= 5)
        ADD_FAILURE() << name << " @" << seconds[i] << ": " << got << " vs " << want[i];
      // The timed "When" line of a one-minute event uses the same date and time.
      const qcal_row row =
          row_of("", std::to_string(seconds[i] * 1000), std::to_string(seconds[i] * 1000), "");
      // Start and end are the same instant, so the label has one date and the same time twice.
      const std::string line = event_when_label(row, z);
      // The last blank separates date from time: "Mon 3 Feb 2025 09:00" turns into "Mon 3 Feb
      // 2025", a line break, and "09:00 – 09:00".
      const auto cut = want[i].rfind(' ');
      const std::string expect_line =
          want[i].substr(0, cut) + "\n" + want[i].substr(cut + 1) + " \u2013 " + want[i].substr(cut + 1);
      if (line != expect_line && ++mismatches <= 5)
        ADD_FAILURE() << name << " @" << seconds[i] << ": " << line;
    }
    // Catches the mismatches beyond the printed ones and shows their total for the zone.
    EXPECT_EQ(mismatches, 0u) << name;
  }
}

}  // namespace
}  // namespace daxo_app_shared::host
