/*
 * Checks how recurrence lines are read, cut, checked and re-anchored, mostly as tables that pair
 * small inputs with exact output or exact error text. Two helpers turn short date texts and zone
 * names into arguments, and a third turns any result into comparable text. The cut feeds the later
 * stages: its new lines, paired by index with their source lines, go into the re-anchoring and the
 * override check. The last test builds seeded random series, writes each case's sets to one input
 * file in a fixed order, has an outside Python program expand them, and reads the answers back in
 * that same order.
 */
#include "core/recurrence/recurrence_lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/recurrence/date_text.hpp"
#include "core/recurrence/rrule.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/test_support.hpp"

namespace daxo_app_shared::recurrence {
namespace {

namespace qt = daxo::quorrel_time;
using Lines = std::vector<std::string>;

// "YYYYMMDDTHHMMSSZ" as a UTC slot, "YYYYMMDD" as a date slot.
RecurrenceSlot slot(std::string_view text) {
  // Length alone picks the form: eight characters are a date, anything else must be a full UTC
  // text. The parser counts days from 1970, so the epoch day is added to reach the calendar where
  // day 1 is 0001-01-01. The expectation does not stop the function, so a mistyped text goes on to
  // std::get, which throws and fails the test.
  if (text.size() == 8) {
    auto day = parse_basic_date(text);
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(day)) << text;
    return RecurrenceSlot{std::get<std::int64_t>(day) + qt::kUnixEpochDay, 0, 0};
  }
  auto wall = parse_basic_utc(text);
  EXPECT_TRUE(std::holds_alternative<WallTime>(wall)) << text;
  return RecurrenceSlot::of_instant(std::get<WallTime>(wall).seconds());
}

// The expectation is not fatal, so an unknown name returns null, which the functions under test
// read as UTC. The test is then already marked as failed, and later mismatches in it may only
// follow from that.
const qt::TimeZone* zone(std::string_view name) {
  const qt::TimeZone* z = qt::find_time_zone(name);
  EXPECT_NE(z, nullptr) << name;
  return z;
}

std::string message(const daxo::Error& e) { return e.to_string(); }

// Gives a successful result a text of its own, so a case that expects a refusal fails with a
// readable difference instead of asking a good result for its error.
template <class T>
std::string error_of(const daxo::Result<T>& r) {
  return r.ok() ? std::string("(no error)") : message(r.error());
}

TEST(RecurrenceLines, RuleFieldsReadAndJoin) {
  // A field is cut at its first equals sign, so X=a=b gives the name X and the value a=b. Unknown
  // names are kept and the order is preserved, which lets the join give back the input exactly.
  auto fields = recurrence_rule_fields_parse("FREQ=MONTHLY;X=a=b;BYMONTHDAY=15");
  ASSERT_TRUE(fields.ok());
  EXPECT_EQ(fields.value(), (std::vector<RuleField>{{"FREQ", "MONTHLY"}, {"X", "a=b"}, {"BYMONTHDAY", "15"}}));
  EXPECT_EQ(recurrence_rule_fields_join(fields.value()), "FREQ=MONTHLY;X=a=b;BYMONTHDAY=15");
  EXPECT_EQ(recurrence_rule_fields_join({}), "");
  // A trailing or doubled semicolon leaves an empty field, and that refuses the whole rule instead
  // of being skipped.
  EXPECT_EQ(error_of(recurrence_rule_fields_parse("FREQ=DAILY;")), "Malformed recurrence rule");
  EXPECT_EQ(error_of(recurrence_rule_fields_parse("FREQ=DAILY;;COUNT=2")), "Malformed recurrence rule");
  EXPECT_EQ(error_of(recurrence_rule_fields_parse("FREQ=DAILY;FREQ=WEEKLY")), "Duplicate recurrence rule field: FREQ");
  // The conflict is found with UNTIL first and COUNT last, so it depends neither on the order of
  // the two fields nor on their being neighbours.
  EXPECT_EQ(error_of(recurrence_rule_fields_parse("UNTIL=20250101;FREQ=DAILY;COUNT=2")),
            "Recurrence cannot contain both COUNT and UNTIL");
}

TEST(RecurrenceLines, DateLinesAreRead) {
  const qt::TimeZone* ny = zone("America/New_York");
  struct Case {
    const char* head;
    const char* value;
    bool all_day;
    // Left empty in the cases that expect an error, since the loop compares only the message
    // there.
    std::vector<const char*> slots;  // UTC texts or dates
    const char* error;
  };
  // The head is the text before the colon, parameters included. A time without Z or TZID is read
  // in the series zone, here New York, so 09:00 on 2 March is 14:00Z; a TZID overrides that zone,
  // so 09:00 in Berlin is 08:00Z. Of the two 01:30s on 2 November the first, at UTC-4, gives
  // 05:30Z. Parameter names and zone names are matched with their case.
  const std::vector<Case> cases = {
      {"RDATE", "20250301T090000Z,20250302T090000", false, {"20250301T090000Z", "20250302T140000Z"}, nullptr},
      {"EXDATE;TZID=Europe/Berlin", "20250301T090000", false, {"20250301T080000Z"}, nullptr},
      // A local time that occurs twice takes the earlier instant.
      {"EXDATE;TZID=America/New_York", "20251102T013000", false, {"20251102T053000Z"}, nullptr},
      {"RDATE;VALUE=DATE-TIME", "20250301T090000Z", false, {"20250301T090000Z"}, nullptr},
      {"RDATE;VALUE=DATE", "20250301,20250302", true, {"20250301", "20250302"}, nullptr},
      {"RDATE", "20250301", true, {"20250301"}, nullptr},
      {"EXDATE;TZID=America/New_York", "20250309T023000", false, {}, "Recurrence date falls in a daylight-saving gap"},
      {"RDATE;VALUE=DATE", "20250301", false, {}, "A timed recurrence cannot contain date-only slots"},
      {"RDATE", "20250301", false, {}, "premature end of input"},
      {"RDATE", "20250231T090000Z", false, {}, "input is out of range"},
      {"RDATE", "2025-03-01T09:00:00Z", false, {}, "input contains invalid characters"},
      {"RDATE", "20250301T0900001", false, {}, "trailing input"},
      {"RDATE;TZID=Mars/Olympus", "20250301T090000", false, {}, "failed to parse timezone"},
      {"RDATE;TZID=america/new_york", "20250301T090000", false, {}, "failed to parse timezone"},
      {"RDATE;X-PARAM=1", "20250301T090000Z", false, {}, "Unsupported recurrence date parameter: X-PARAM=1"},
      {"RDATE;value=DATE", "20250301", true, {}, "Unsupported recurrence date parameter: value=DATE"},
  };
  for (const Case& c : cases) {
    auto slots = recurrence_dates_parse(c.head, c.value, ny, c.all_day);
    if (c.error) {
      EXPECT_EQ(error_of(slots), c.error) << c.head << ":" << c.value;
      // A refused case has no slots to look at, and asking the result for its value would be
      // wrong.
      continue;
    }
    ASSERT_TRUE(slots.ok()) << c.head << ":" << c.value << " " << error_of(slots);
    std::vector<RecurrenceSlot> want;
    for (const char* s : c.slots) want.push_back(slot(s));
    EXPECT_EQ(slots.value(), want) << c.head << ":" << c.value;
  }
  std::string many;
  // Builds 10001 equal dates, one more than kMaxDatesPerLine. The limit counts written items, so
  // repeats do not shrink the list.
  for (int i = 0; i < 10001; ++i) many += i ? ",20250301T090000Z" : "20250301T090000Z";
  EXPECT_EQ(error_of(recurrence_dates_parse("RDATE", many, ny, false)), "Too many explicit recurrence dates");
  // Each item takes 16 characters and its comma one more, so dropping 17 removes exactly the first
  // date and leaves 10000, the largest accepted count.
  EXPECT_TRUE(recurrence_dates_parse("RDATE", many.substr(17), ny, false).ok());
}

// The cut of a series' lines at a boundary: the cases the cut must get right.
TEST(RecurrenceLines, SplitAtABoundary) {
  const qt::TimeZone* ny = zone("America/New_York");
  struct Case {
    const char* name;
    Lines lines;
    const char* start;
    const char* boundary;
    bool all_day;
    Lines old_lines, new_lines;
  };
  // 2025-03-04 is a Tuesday; 14:00Z is 09:00 in New York.
  const std::vector<Case> cases = {
      {"daily COUNT cut at its 4th",
       {"RRULE:FREQ=DAILY;COUNT=10"},
       "20250304T140000Z",
       "20250307T140000Z",
       false,
       {"RRULE:FREQ=DAILY;COUNT=3"},
       {"RRULE:FREQ=DAILY;COUNT=7;BYHOUR=9;BYMINUTE=0;BYSECOND=0"}},
      {"UNTIL cut after 5",
       {"RRULE:FREQ=DAILY;UNTIL=20250320T140000Z"},
       "20250304T140000Z",
       "20250309T130000Z",
       false,
       {"RRULE:FREQ=DAILY;COUNT=5"},
       {"RRULE:FREQ=DAILY;UNTIL=20250320T140000Z;BYHOUR=9;BYMINUTE=0;BYSECOND=0"}},
      {"COUNT used up",
       {"RRULE:FREQ=DAILY;COUNT=3"},
       "20250304T140000Z",
       "20250310T130000Z",
       false,
       {"RRULE:FREQ=DAILY;COUNT=3"},
       {}},
      {"UNTIL before the boundary",
       {"RRULE:FREQ=DAILY;UNTIL=20250306T140000Z"},
       "20250304T140000Z",
       "20250310T130000Z",
       false,
       {"RRULE:FREQ=DAILY;COUNT=3"},
       {}},
      {"weekly Tuesday at 09:00",
       {"RRULE:FREQ=WEEKLY;COUNT=10"},
       "20250304T140000Z",
       "20250318T130000Z",
       false,
       {"RRULE:FREQ=WEEKLY;COUNT=2"},
       {"RRULE:FREQ=WEEKLY;COUNT=8;BYHOUR=9;BYMINUTE=0;BYSECOND=0;BYDAY=TU"}},
      {"all-day weekly gets no time parts",
       {"RRULE:FREQ=WEEKLY;COUNT=10"},
       "20250304",
       "20250325",
       true,
       {"RRULE:FREQ=WEEKLY;COUNT=3"},
       {"RRULE:FREQ=WEEKLY;COUNT=7;BYDAY=TU"}},
      {"interval off its phase becomes dates",
       {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=3"},
       "20250304T140000Z",
       "20250311T130000Z",
       false,
       {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=1"},
       {"RDATE:20250318T130000Z,20250401T130000Z"}},
      {"all-day interval off its phase",
       {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=3"},
       "20250304",
       "20250311",
       true,
       {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=1"},
       {"RDATE;VALUE=DATE:20250318,20250401"}},
      {"unbounded EXRULE within a bounded series",
       {"RRULE:FREQ=DAILY;COUNT=20", "EXRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH"},
       "20250304T140000Z",
       "20250310T130000Z",
       false,
       {"RRULE:FREQ=DAILY;COUNT=6", "EXRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;COUNT=2"},
       {"RRULE:FREQ=DAILY;COUNT=14;BYHOUR=9;BYMINUTE=0;BYSECOND=0", "EXDATE:20250318T130000Z,20250320T130000Z"}},
      {"date items at and before the boundary",
       {"RDATE;TZID=America/New_York:20250310T085959,20250310T090000,20250311T090000",
        "EXDATE:20250310T125959Z,20250310T130000Z"},
       "20250304T140000Z",
       "20250310T130000Z",
       false,
       {"RDATE;TZID=America/New_York:20250310T085959", "EXDATE:20250310T125959Z"},
       {"RDATE;TZID=America/New_York:20250310T090000,20250311T090000", "EXDATE:20250310T130000Z"}},
      {"all-day bare-date UNTIL kept as written",
       {"RRULE:FREQ=DAILY;UNTIL=20250310"},
       "20250304",
       "20250307",
       true,
       {"RRULE:FREQ=DAILY;COUNT=3"},
       {"RRULE:FREQ=DAILY;UNTIL=20250310"}},
  };
  for (const Case& c : cases) {
    // The comparison is on exact text and order, so it also fixes where the cut appends the time
    // and weekday parts. Those parts hold the new rule to the old local time and weekday: a weekly
    // Tuesday rule gains BYDAY=TU, and an all-day rule gains no time parts.
    auto split = recurrence_split_lines(c.lines, slot(c.start), slot(c.boundary), ny, c.all_day, true);
    ASSERT_TRUE(split.ok()) << c.name << ": " << error_of(split);
    EXPECT_EQ(split->old_lines, c.old_lines) << c.name;
    EXPECT_EQ(split->new_lines, c.new_lines) << c.name;
    // Re-anchoring reads the two lists by the same index, so they must have equal length whether a
    // rule stayed a rule, became dates or vanished.
    ASSERT_EQ(split->source_lines.size(), split->new_lines.size()) << c.name;
  }
  // Without a successor only the old lines are made.
  auto trimmed = recurrence_split_lines({"RRULE:FREQ=DAILY;COUNT=10"}, slot("20250304T140000Z"),
                                        slot("20250307T140000Z"), ny, false, false);
  // The old side must come out just as it does in the first table case, so asking for no successor
  // changes only the second list.
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ(trimmed->old_lines, Lines{"RRULE:FREQ=DAILY;COUNT=3"});
  EXPECT_TRUE(trimmed->new_lines.empty());
  // The pairing with source lines.
  auto paired = recurrence_split_lines({"EXDATE:20250320T130000Z", "RRULE:FREQ=DAILY;COUNT=10"},
                                       slot("20250304T140000Z"), slot("20250307T140000Z"), ny, false, true);
  ASSERT_TRUE(paired.ok());
  // The sources keep the input order and the text before the cut: the rule appears with its
  // COUNT=10, although the new line carries COUNT=7 and added time parts.
  EXPECT_EQ(paired->source_lines, (Lines{"EXDATE:20250320T130000Z", "RRULE:FREQ=DAILY;COUNT=10"}));
  // The daily UNTIL rule expands to 23:59:59 UTC of its last day: 7 days in all.
  auto until_day = recurrence_overrides_check({"RRULE:FREQ=DAILY;UNTIL=20250310"}, slot("20250304"),
                                              {slot("20250310")}, nullptr, true);
  EXPECT_TRUE(until_day.ok() && until_day.value());
}

TEST(RecurrenceLines, SplitRefusals) {
  const qt::TimeZone* ny = zone("America/New_York");
  const RecurrenceSlot start = slot("20250304T140000Z");
  const RecurrenceSlot later = slot("20250310T130000Z");
  struct Case {
    Lines lines;
    RecurrenceSlot start, boundary;
    bool all_day;
    const char* error;
  };
  // Differs from an accepted boundary by its nanosecond part alone, so only the precision check
  // can refuse it.
  RecurrenceSlot fractional = later;
  fractional.nanosecond = 5;
  // One line above kMaxRecurrenceLines. The lines are equal and valid on their own, so the count
  // is the only reason for refusal.
  Lines too_many(65, "EXDATE:20250320T130000Z");
  // A boundary equal to the start leaves nothing for the old series. The rule with COUNT=100000
  // and UNTIL fails on its fields, with no mention of the calculation limit. SECONDLY has 514800
  // occurrences before the boundary, far above kSplitCountCap of 65535. An endless fortnightly
  // rule cut off its rhythm would need endless dates. The seven-minute rule has one occurrence
  // before the boundary, and the 19999 left exceed the limit on dates.
  const std::vector<Case> cases = {
      {{"RRULE:FREQ=DAILY"}, start, start, false, "The first occurrence must use All events"},
      {{"RRULE:FREQ=DAILY"}, start, fractional, false, "Recurrence slots must have whole-second precision"},
      {{"RRULE:FREQ=DAILY"}, slot("20250304"), slot("20250310T000001Z"), true,
       "All-day recurrence slots must start at midnight"},
      {too_many, start, later, false, "Too many recurrence properties"},
      {{"RRULE"}, start, later, false, "Malformed recurrence property"},
      {{"EXDATE:20250320T130000Z", "RRULE"}, start, later, false, "Malformed recurrence property"},
      {{"DTSTART:20250304T140000Z"}, start, later, false, "Unsupported recurrence property: DTSTART"},
      {{"rrule:FREQ=DAILY"}, start, later, false, "Unsupported recurrence property: rrule"},
      {{"RRULE;X=1:FREQ=DAILY;COUNT=3"}, start, later, false, "Unsupported recurrence rule parameters"},
      {{"RRULE:FREQ=DAILY;"}, start, later, false, "Malformed recurrence rule"},
      {{"RRULE:FREQ=SECONDLY;COUNT=100000;UNTIL=20250101T000000Z"}, start, later, false,
       "Recurrence cannot contain both COUNT and UNTIL"},
      {{"RRULE:FREQ=HOURLY;COUNT=3"}, slot("20250304"), slot("20250310"), true,
       "All-day recurrence must use date-based rules"},
      {{"RRULE:FREQ=DAILY;BYHOUR=0;COUNT=3"}, slot("20250304"), slot("20250310"), true,
       "All-day recurrence must use date-based rules"},
      {{"RRULE:FREQ=SECONDLY"}, start, later, false, "This series exceeds the safe split calculation limit"},
      {{"RRULE:FREQ=WEEKLY;INTERVAL=2"}, start, slot("20250311T130000Z"), false,
       "This split needs a separately anchored recurrence rule; its interval cannot be re-anchored safely"},
      {{"RRULE:FREQ=MINUTELY;INTERVAL=7;COUNT=20000"}, start, slot("20250304T140100Z"), false,
       "Too many explicit recurrence dates after split"},
  };
  for (const Case& c : cases) {
    auto split = recurrence_split_lines(c.lines, c.start, c.boundary, ny, c.all_day, true);
    // The first line labels a failure, so each case needs at least one line.
    EXPECT_EQ(error_of(split), c.error) << c.lines.front();
  }
  // Exactly 64 lines pass, and a list with no RRULE at all can be cut.
  EXPECT_TRUE(recurrence_split_lines(Lines(64, "EXDATE:20250320T130000Z"), start, later, ny, false, true).ok());
  // The boundary must lie after the start, but one second is enough and it need not be an
  // occurrence of the rule.
  RecurrenceSlot next = start;
  next.second_of_day += 1;
  EXPECT_TRUE(recurrence_split_lines({"RRULE:FREQ=DAILY;COUNT=3"}, start, next, ny, false, true).ok());
}

TEST(RecurrenceLines, OverridesAreCheckedAgainstTheSeries) {
  const qt::TimeZone* ny = zone("America/New_York");
  const RecurrenceSlot start = slot("20250304T140000Z");
  struct Case {
    Lines lines;
    std::vector<const char*> slots;
    bool answer;
  };
  // The answer is true only when every slot is an occurrence, so no slots give true and a single
  // miss gives false. COUNT=5 covers 4 to 8 March, which makes 9 March a sixth day. In the EXRULE
  // case 5 March survives but 6 March is a Thursday and is removed, so the pair fails. The EXDATE
  // written as 09:00 in New York hits the slot at 14:00Z because both become the same instant.
  const std::vector<Case> cases = {
      {{"RRULE:FREQ=DAILY"}, {}, true},
      {{"EXDATE:20250305T140000Z"}, {"20250305T140000Z"}, false},
      {{"RRULE:FREQ=DAILY;COUNT=5"}, {"20250305T140000Z", "20250308T140000Z"}, true},
      {{"RRULE:FREQ=DAILY;COUNT=5"}, {"20250309T130000Z"}, false},
      {{"RRULE:FREQ=DAILY;COUNT=5", "EXDATE;TZID=America/New_York:20250305T090000"}, {"20250305T140000Z"}, false},
      {{"RRULE:FREQ=DAILY;COUNT=5", "RDATE:20250401T120000Z"}, {"20250401T120000Z"}, true},
      {{"RRULE:FREQ=DAILY", "EXRULE:FREQ=WEEKLY;BYDAY=TH"}, {"20250305T140000Z", "20250306T140000Z"}, false},
      // A head with parameters is still read as a rule here.
      {{"RRULE;X=1:FREQ=DAILY"}, {"20250306T140000Z"}, true},
      // The clock change moves the UTC time of 09:00.
      {{"RRULE:FREQ=DAILY"}, {"20250310T130000Z"}, true},
  };
  for (const Case& c : cases) {
    std::vector<RecurrenceSlot> slots;
    for (const char* s : c.slots) slots.push_back(slot(s));
    auto answer = recurrence_overrides_check(c.lines, start, slots, ny, false);
    ASSERT_TRUE(answer.ok()) << error_of(answer);
    EXPECT_EQ(answer.value(), c.answer) << (c.lines.empty() ? "" : c.lines.front());
  }
  // A rule for each minute from 4 March to 1 May means more than 82000 occurrences. The check
  // gives an error rather than false, so a caller can tell an unfinished calculation from an
  // override that does not belong.
  EXPECT_EQ(error_of(recurrence_overrides_check({"RRULE:FREQ=MINUTELY"}, start, {slot("20250501T000000Z")}, ny, false)),
            "This series exceeds the safe override validation limit");
  // A line without a colon is an error here too, even though the slot asked about is the series
  // start itself.
  EXPECT_EQ(error_of(recurrence_overrides_check({"RDATE"}, start, {start}, ny, false)), "Malformed recurrence property");
}

// An exclusion rule removes what its own pattern yields from the series
// start, the start only when the pattern yields it; cut "this and
// following", its successor keeps the successor's first occurrence. A daily
// series from Tuesday 4 March 2025, 09:00 New York, cut at Thursday 6 March.
TEST(RecurrenceLines, ExclusionRulesRemoveOnlyWhatTheirPatternYields) {
  const qt::TimeZone* ny = zone("America/New_York");
  const RecurrenceSlot start = slot("20250304T140000Z");
  const RecurrenceSlot boundary = slot("20250306T140000Z");
  struct Case {
    const char* name;
    const char* exrule;
    // Also predicts two other answers below: 11 March goes together with the start, and 5 March
    // goes exactly when the start stays.
    bool start_kept;  // the series start is an occurrence
    Lines old_lines, new_lines;
  };
  // The Tuesday rule yields 4 and 11 March, one on each side of the cut, so its COUNT=2 becomes 1
  // and 1. The Wednesday rule yields 5 and 12 March and splits the same way. Counting the series
  // start as one of its two would leave the successor nothing to remove.
  const std::vector<Case> cases = {
      {"the pattern yields the start (Tuesdays)", "EXRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=2", false,
       {"RRULE:FREQ=DAILY;COUNT=2", "EXRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=1"},
       {"RRULE:FREQ=DAILY;COUNT=8;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
        "EXRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=1;BYHOUR=9;BYMINUTE=0;BYSECOND=0"}},
      // Only Wednesday 5 March lies before the cut: the successor still
      // removes Wednesday 12 March.
      {"the pattern does not yield the start (Wednesdays)", "EXRULE:FREQ=WEEKLY;BYDAY=WE;COUNT=2", true,
       {"RRULE:FREQ=DAILY;COUNT=2", "EXRULE:FREQ=WEEKLY;BYDAY=WE;COUNT=1"},
       {"RRULE:FREQ=DAILY;COUNT=8;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
        "EXRULE:FREQ=WEEKLY;BYDAY=WE;COUNT=1;BYHOUR=9;BYMINUTE=0;BYSECOND=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ten days run from 4 to 13 March. Two lie before the cut on 6 March and eight from it on,
    // whichever exclusion rule is added.
    const Lines lines = {"RRULE:FREQ=DAILY;COUNT=10", c.exrule};
    auto kept = recurrence_overrides_check(lines, start, {start}, ny, false);
    ASSERT_TRUE(kept.ok()) << error_of(kept);
    EXPECT_EQ(kept.value(), c.start_kept);
    // The pattern's own days are removed either way.
    auto removed = recurrence_overrides_check(lines, start, {slot("20250311T130000Z")}, ny, false);
    auto wednesday = recurrence_overrides_check(lines, start, {slot("20250305T140000Z")}, ny, false);
    ASSERT_TRUE(removed.ok() && wednesday.ok());
    // Tuesday 11 March is the second day of the Tuesday rule. It is removed in the case that also
    // removes the start and stays in the other.
    EXPECT_EQ(removed.value(), c.start_kept);
    // Wednesday 5 March is touched only by the Wednesday rule, which is the case that keeps the
    // start, so the flag is turned round.
    EXPECT_EQ(wednesday.value(), !c.start_kept);

    auto split = recurrence_split_lines(lines, start, boundary, ny, false, true);
    ASSERT_TRUE(split.ok()) << error_of(split);
    EXPECT_EQ(split->old_lines, c.old_lines);
    EXPECT_EQ(split->new_lines, c.new_lines);
    // The successor, anchored at the cut, keeps its first occurrence.
    auto first = recurrence_overrides_check(split->new_lines, boundary, {boundary}, ny, false);
    // The cut is on a Thursday, which neither exclusion rule yields. An exclusion rule that took
    // its own anchor as an occurrence would remove the first day of the new series, and this check
    // would fail.
    ASSERT_TRUE(first.ok()) << error_of(first);
    EXPECT_TRUE(first.value());
  }
}

TEST(RecurrenceLines, RuleProducesStart) {
  const qt::TimeZone* ny = zone("America/New_York");
  const RecurrenceSlot tuesday = slot("20250304T140000Z");
  struct Case {
    const char* rule;
    bool all_day;
    bool produces;
  };
  // 4 March 2025 is the first Tuesday of its month but not the last, so 1TU yields it and -1TU
  // does not. BYHOUR is compared with local time: the start is 14:00Z, yet 9 matches and 14 does
  // not. BYDAY=MO leaves a Tuesday start outside the pattern although the series still begins
  // there.
  const std::vector<Case> cases = {
      {"FREQ=WEEKLY;COUNT=5", false, true},
      {"FREQ=WEEKLY;BYDAY=MO", false, false},
      {"FREQ=WEEKLY;BYDAY=MO,TU", false, true},
      {"FREQ=MONTHLY;BYDAY=1TU", false, true},
      {"FREQ=MONTHLY;BYDAY=-1TU", false, false},
      {"FREQ=DAILY;BYHOUR=9,10", false, true},
      {"FREQ=DAILY;BYHOUR=14", false, false},
      {"FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=4", true, true},
      {"FREQ=YEARLY;BYMONTH=4", true, false},
  };
  for (const Case& c : cases) {
    auto produced = rule_produces_start(c.rule, c.all_day ? slot("20250304") : tuesday, ny, c.all_day);
    ASSERT_TRUE(produced.ok()) << c.rule << ": " << error_of(produced);
    EXPECT_EQ(produced.value(), c.produces) << c.rule;
  }
  // The value goes through the same field reading as a cut, so a trailing semicolon is an error
  // and not a plain false.
  EXPECT_EQ(error_of(rule_produces_start("FREQ=DAILY;", tuesday, ny, false)), "Malformed recurrence rule");
}

TEST(RecurrenceLines, ReanchorToAnEditedStart) {
  const qt::TimeZone* ny = zone("America/New_York");
  // A weekly Monday 09:00 series cut at its 4th occurrence, moved to the
  // Tuesday at 10:30.
  const RecurrenceSlot start = slot("20250303T140000Z");
  // The Mondays 3, 10 and 17 March lie before this, so 7 of the 10 remain. It is 09:00 local like
  // the start, with a UTC hour one lower because the clocks changed in between.
  const RecurrenceSlot boundary = slot("20250324T130000Z");
  // The dates are spread over two RDATE lines with an EXDATE between them, and 2 April is written
  // twice, so the expected output below also shows grouping and removal of duplicates.
  auto split = recurrence_split_lines({"RRULE:FREQ=WEEKLY;COUNT=10", "RDATE:20250402T130000Z",
                                       "EXDATE;TZID=America/New_York:20250331T090000",
                                       "RDATE:20250401T130000Z,20250402T130000Z"},
                                      start, boundary, ny, false, true);
  ASSERT_TRUE(split.ok()) << error_of(split);
  ASSERT_EQ(split->new_lines.front(), "RRULE:FREQ=WEEKLY;COUNT=7;BYHOUR=9;BYMINUTE=0;BYSECOND=0;BYDAY=MO");
  // 14:30Z is 10:30 in New York, one day and 90 minutes of wall-clock time after the boundary.
  auto moved = recurrence_lines_reanchor(split.value(), start, boundary, slot("20250325T143000Z"), ny, false, false);
  ASSERT_TRUE(moved.ok()) << error_of(moved);
  // The weekday and time parts came from the cut and not from the source line, so they follow the
  // edited start to TU and 10:30. The dates of both RDATE lines become one sorted line without the
  // repeat, and each moves by the same distance: 1 April 09:00 turns into 2 April 10:30, which is
  // 14:30Z.
  EXPECT_EQ(moved.value(), (Lines{"RRULE:FREQ=WEEKLY;COUNT=7;BYHOUR=10;BYMINUTE=30;BYSECOND=0;BYDAY=TU",
                                  "RDATE:20250402T143000Z,20250403T143000Z", "EXDATE:20250401T143000Z"}));
  // Unchanged: rules as the cut wrote them, dates in the written forms.
  auto same = recurrence_lines_reanchor(split.value(), start, boundary, boundary, ny, false, false);
  ASSERT_TRUE(same.ok());
  // Even a zero shift rewrites the dates: the two RDATE lines are merged, and the exclusion
  // written as 09:00 with a TZID comes out as 13:00Z.
  EXPECT_EQ(same.value(), (Lines{split->new_lines.front(), "RDATE:20250401T130000Z,20250402T130000Z",
                                 "EXDATE:20250331T130000Z"}));
  // What the user wrote stays as written.
  RecurrenceSplitLines written{{}, {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;BYHOUR=9;BYMINUTE=0;BYSECOND=0"},
                               {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;BYHOUR=9"}};
  // The source names BYDAY and BYHOUR but not BYMINUTE or BYSECOND. Only the last two follow the
  // edit, so the result is 09:30 on Mondays and Wednesdays although the edited start is a Tuesday
  // at 10:30.
  auto kept = recurrence_lines_reanchor(written, start, boundary, slot("20250325T143000Z"), ny, false, false);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept.value(), Lines{"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;BYHOUR=9;BYMINUTE=30;BYSECOND=0"});

  // Timed to all-day: UNTIL becomes the local date, time parts go, dates are dates.
  RecurrenceSplitLines timed{{},
                             {"RRULE:FREQ=DAILY;UNTIL=20250401T030000Z;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
                              "EXDATE:20250326T130000Z"},
                             {"RRULE:FREQ=DAILY;UNTIL=20250401T030000Z", "EXDATE:20250326T130000Z"}};
  // The UNTIL instant of 03:00Z on 1 April is 23:00 on 31 March in New York, so taking the UTC
  // date would add a day. The edited date equals the boundary's local date, so the excluded day
  // does not move.
  auto all_day = recurrence_lines_reanchor(timed, start, boundary, slot("20250324"), ny, false, true);
  ASSERT_TRUE(all_day.ok()) << error_of(all_day);
  EXPECT_EQ(all_day.value(), (Lines{"RRULE:FREQ=DAILY;UNTIL=20250331", "EXDATE;VALUE=DATE:20250326"}));

  // All-day to timed: UNTIL is 23:59:59 of its day in the zone, the later
  // instant when that time occurs twice (Santiago's clocks go back at midnight).
  const qt::TimeZone* santiago = zone("America/Santiago");
  RecurrenceSplitLines dated{{}, {"RRULE:FREQ=DAILY;UNTIL=20250405"}, {"RRULE:FREQ=DAILY;UNTIL=20250405"}};
  auto timed_out =
      recurrence_lines_reanchor(dated, slot("20250301"), slot("20250310"), slot("20250310T130000Z"), santiago, true, false);
  ASSERT_TRUE(timed_out.ok()) << error_of(timed_out);
  // On 5 April 23:59:59 comes first at UTC-3 and again at UTC-4, giving 02:59:59Z and 03:59:59Z on
  // the 6th. The later one keeps the whole last day inside the series.
  EXPECT_EQ(timed_out.value(), Lines{"RRULE:FREQ=DAILY;UNTIL=20250406T035959Z"});
  // Samoa skipped 30 December 2011 whole.
  RecurrenceSplitLines skipped{{}, {"RRULE:FREQ=DAILY;UNTIL=20111230"}, {"RRULE:FREQ=DAILY;UNTIL=20111230"}};
  // With the day missing from the local calendar, its 23:59:59 has no instant. The conversion
  // reports this and does not move the end to a neighbouring day.
  EXPECT_EQ(error_of(recurrence_lines_reanchor(skipped, slot("20111201"), slot("20111210"), slot("20111210T000000Z"),
                                               zone("Pacific/Apia"), true, false)),
            "Repeat end falls in a clock gap");

  // Shifted dates in the spring gap fail; in the autumn fold take the earlier instant.
  RecurrenceSplitLines dates{{}, {"RDATE:20250308T073000Z"}, {"RDATE:20250308T073000Z"}};
  const RecurrenceSlot b = slot("20250301T073000Z");  // 02:30 in New York
  // One day is added to the wall time and not 24 hours to the instant: 02:30 on 8 March becomes
  // 02:30 on 9 March, which New York's clocks skip.
  EXPECT_EQ(error_of(recurrence_lines_reanchor(dates, slot("20250201T073000Z"), b, slot("20250302T073000Z"), ny,
                                               false, false)),
            "Edited recurrence date falls in a daylight-saving gap");
  RecurrenceSplitLines fall{{}, {"RDATE:20251101T053000Z"}, {"RDATE:20251101T053000Z"}};
  auto folded = recurrence_lines_reanchor(fall, slot("20251001T053000Z"), slot("20251020T053000Z"),
                                          slot("20251021T053000Z"), ny, false, false);
  ASSERT_TRUE(folded.ok());
  // 01:30 on 1 November moves to 01:30 on the 2nd, which occurs at 05:30Z and again at 06:30Z; the
  // first is written.
  EXPECT_EQ(folded.value(), Lines{"RDATE:20251102T053000Z"});

  // Structure errors.
  EXPECT_TRUE(recurrence_lines_reanchor({}, start, boundary, boundary, ny, false, false).value().empty());
  // One new line with no source line: the lengths are compared, as nothing could tell written
  // parts from added ones.
  EXPECT_EQ(error_of(recurrence_lines_reanchor({{}, {"RRULE:FREQ=DAILY"}, {}}, start, boundary, boundary, ny, false,
                                               false)),
            "Recurrence split lost its source properties");
  // The lengths agree here, but a rule line must be paired with a source of its own property; an
  // EXRULE cannot stand in for an RRULE.
  EXPECT_EQ(error_of(recurrence_lines_reanchor({{}, {"RRULE:FREQ=DAILY"}, {"EXRULE:FREQ=DAILY"}}, start, boundary,
                                               boundary, ny, false, false)),
            "The recurrence rule's source is missing");
  EXPECT_EQ(error_of(recurrence_lines_reanchor({{}, {"X:1"}, {"X:1"}}, start, boundary, boundary, ny, false, false)),
            "Unsupported recurrence property");
  EXPECT_EQ(error_of(recurrence_lines_reanchor({{}, {"RRULE"}, {"RRULE"}}, start, boundary, boundary, ny, false, false)),
            "Malformed recurrence property");
  // The edit moves the boundary from 24 to 30 March, and six days after the last day of year 9999
  // has no four-digit year.
  EXPECT_EQ(error_of(recurrence_lines_reanchor({{}, {"RDATE:99991231T000000Z"}, {"RDATE:99991231T000000Z"}}, start,
                                               boundary, slot("20250330T130000Z"), ny, false, false)),
            "Edited recurrence date is out of range");
  // The boundary and the edited start are both in range, but the distance is minus 31 days and the
  // series start of 2 January of year 1 would land before day 1. This fails even though there are
  // no lines to move.
  EXPECT_EQ(error_of(recurrence_lines_reanchor({}, slot("00010102T000000Z"), slot("00010201T000000Z"),
                                               slot("00010101T000000Z"), nullptr, false, false)),
            "Edited recurrence anchor is out of range");
}


// A wall time back to its instant by the iCalendar rule (none in a gap,
// the earlier instant in a fold).
std::optional<std::int64_t> instant_of(const qt::TimeZone* z, std::int64_t wall) {
  // A null zone is UTC, where wall time and instant are the same number. Otherwise the days go
  // over to the 0001-based calendar for the lookup, and the division by 1000 brings its result
  // back to whole seconds. The generator and the final comparison both use this, so they treat
  // gaps and folds alike.
  if (!z) return wall;
  const WallTime w = WallTime::of_seconds(wall);
  auto t = qt::utc_from_local(z, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
  if (!t) return std::nullopt;
  return *t / 1000;
}

// Formats wall seconds as if they were UTC and keeps 15 characters, which drops the closing Z and
// leaves the local form that a TZID line needs.
std::string local_text(std::int64_t wall) { return write_basic_utc(wall).substr(0, 15); }

// Seeded series cut at one of their occurrences and expanded by the dateutil
// oracle: the old and the new series together are the original, apart, on
// their sides of the boundary; a moved start shifts the whole tail.
TEST(RecurrenceLines, SplitRoundTripAgainstTheOracle) {
  // The mix covers unusual offsets: Lord Howe moves its clocks by half an hour, Chatham's offset
  // includes 45 minutes, and Santiago changes at midnight.
  const std::vector<const char*> zones = {"UTC", "Europe/Berlin", "America/New_York", "America/Santiago",
                                          "Australia/Lord_Howe", "Pacific/Chatham"};
  // The fixed seed repeats the same draws on each run with one standard library. Since the cases
  // share this generator, adding or removing a draw changes those that follow.
  std::mt19937 rng(2038);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  struct Case {
    std::string zone;
    bool all_day = false;
    Lines lines;
    // Unix seconds, except shift, which is a distance in wall-clock seconds.
    std::int64_t start = 0, boundary = 0, edited = 0, shift = 0;
    RecurrenceSplitLines split;
    // Empty when no moved start is tested. The reading loop relies on this to know whether a
    // fourth output line belongs to the case.
    std::optional<Lines> moved;
  };
  std::vector<Case> cases;
  std::ostringstream input;
  // Writes one set as one JSON line. The latest instant comes from the original series' start and
  // not from the start passed in, so the sets of one case end at the same horizon and an endless
  // rule stays comparable. Lines go in unescaped, which works because the generated texts hold no
  // quotes or backslashes.
  auto add_set = [&](const Case& c, const Lines& lines, std::int64_t start) {
    input << "{\"zone\":\"" << c.zone << "\",\"all_day\":" << (c.all_day ? "true" : "false")
          << ",\"start\":" << start << ",\"latest\":" << c.start + 10LL * 366 * 86400 << ",\"lines\":[";
    for (std::size_t i = 0; i < lines.size(); ++i) input << (i ? "," : "") << '"' << lines[i] << '"';
    input << "]}\n";
  };
  int skipped = 0, dated = 0, excluding = 0;
  // Counts accepted cases, so a draw that turns out unusable is dropped with continue and replaced
  // by another.
  while (cases.size() < 200) {
    Case c;
    c.zone = zones[static_cast<std::size_t>(pick(0, static_cast<int>(zones.size()) - 1))];
    c.all_day = pick(0, 3) == 0;
    const qt::TimeZone* z = c.all_day || c.zone == std::string("UTC") ? nullptr : zone(c.zone);
    // Days stop at 28 so that each month and year gives a real date, which the dereference needs.
    // The result is then counted from 1970.
    const std::int64_t day = *qt::days_from_civil(pick(2020, 2040), static_cast<unsigned>(pick(1, 12)), static_cast<unsigned>(pick(1, 28))) - qt::kUnixEpochDay;
    const std::int64_t start_wall = day * 86400 + (c.all_day ? 0 : pick(0, 95) * 900);
    auto start = instant_of(z, start_wall);
    // The drawn wall time can fall in a clock gap, where a series cannot start.
    if (!start) continue;
    c.start = *start;
    const bool weekly = pick(0, 1) == 1;
    std::string rule = weekly ? "FREQ=WEEKLY" : "FREQ=DAILY";
    const int interval = pick(0, 1) ? pick(2, 3) : 1;
    if (interval > 1) rule += ";INTERVAL=" + std::to_string(interval);
    // Six values in ten give a COUNT, three give an UNTIL and one leaves the rule endless.
    const int end = pick(0, 9);
    const bool by_count = end < 6;
    if (by_count) {
      rule += ";COUNT=" + std::to_string(pick(5, 60));
    } else if (end < 9) {
      // Lies a whole number of days after the start in UTC, so in a zone with clock changes it can
      // fall an hour away from the local time of the occurrences.
      const std::int64_t until = c.start + pick(10, 400) * 86400LL;
      rule += ";UNTIL=" + (c.all_day ? write_basic_date(until / 86400) : write_basic_utc(until));
    }
    const bool user_by_day = weekly && pick(0, 2) == 0;
    if (user_by_day) {
      static const char* codes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
      const int wd = static_cast<int>(qt::weekday_of(day + qt::kUnixEpochDay));
      // The start's own weekday comes first, so the pattern yields the start. The offset of 1 to 6
      // makes the second day a different one.
      rule += std::string(";BYDAY=") + codes[wd] + "," + codes[(wd + pick(1, 6)) % 7];
    }
    c.lines.push_back("RRULE:" + rule);
    auto parsed = rule_parse(rule);
    ASSERT_TRUE(parsed.ok()) << rule;
    auto validated = rule_validate(parsed.value(), c.start, z);
    ASSERT_TRUE(validated.ok()) << rule;
    // Expanded for at most three years and 200 occurrences, which is enough to choose a cut and
    // removed dates from. The comparison itself uses the outside program's sets.
    const std::vector<std::int64_t> occurrences =
        rule_expand(validated.value(), std::nullopt, c.start + 3LL * 366 * 86400, 200).occurrences;
    // Too few occurrences leave hardly any choice of a cut with something on both sides.
    if (occurrences.size() < 3) continue;
    auto date_item = [&](std::int64_t t, bool tzid) {
      if (c.all_day) return write_basic_date(t / 86400);
      return tzid ? local_text(wall_of_instant(z, t)) : write_basic_utc(t);
    };
    // Extra dates at any time, and removed dates among the occurrences.
    std::vector<std::int64_t> added;
    for (int n = pick(0, 2); n > 0; --n) {
      const bool tzid = z && pick(0, 1);
      std::string line = c.all_day ? "RDATE;VALUE=DATE:" : tzid ? "RDATE;TZID=" + c.zone + ":" : "RDATE:";
      for (int k = pick(1, 3); k > 0; --k) {
        const std::int64_t t = c.start + pick(1, 400) * 86400LL + (c.all_day ? 0 : pick(0, 95) * 900);
        // A local text cannot say which pass of a repeated hour it means and reads back as the
        // earlier one. An instant from the second pass is therefore not the date the line adds,
        // and is kept out of the possible boundaries.
        if (!tzid || instant_of(z, wall_of_instant(z, t)) == t) added.push_back(t);
        line += date_item(t, tzid) + (k > 1 ? "," : "");
      }
      c.lines.push_back(line);
    }
    std::vector<std::int64_t> removed;
    if (pick(0, 1)) {
      const bool tzid = z && pick(0, 1);
      std::string line = c.all_day ? "EXDATE;VALUE=DATE:" : tzid ? "EXDATE;TZID=" + c.zone + ":" : "EXDATE:";
      for (int k = pick(1, 2); k > 0; --k) {
        // Index 0 is left out, so an EXDATE does not remove the series start. The same occurrence
        // may be drawn twice.
        const std::int64_t t = occurrences[static_cast<std::size_t>(pick(1, static_cast<int>(occurrences.size()) - 1))];
        removed.push_back(t);
        line += date_item(t, tzid) + (k > 1 ? "," : "");
      }
      c.lines.push_back(line);
    }
    // Now and then an exclusion rule on the start's weekday (its pattern
    // yields the start) or on another one (it does not).
    const bool has_exrule = pick(0, 2) == 0;
    if (has_exrule) {
      static const char* codes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
      const int wd = static_cast<int>(qt::weekday_of(day + qt::kUnixEpochDay));
      std::string exrule = std::string("FREQ=WEEKLY;BYDAY=") + codes[pick(0, 1) ? wd : (wd + pick(1, 6)) % 7];
      if (pick(0, 1)) exrule += ";COUNT=" + std::to_string(pick(1, 4));
      c.lines.push_back("EXRULE:" + exrule);
      auto read = rule_validate(rule_parse(exrule).value(), c.start, z);
      ASSERT_TRUE(read.ok()) << exrule;
      // Uses the pattern expansion, which does not add the start on its own. Eleven years reach
      // past the ten-year horizon and hold about 575 weeks, below the cap of 2000, so the list is
      // complete for the boundary check.
      for (std::int64_t t : rule_expand_pattern(read.value(), std::nullopt, c.start + 11LL * 366 * 86400, 2000).occurrences)
        removed.push_back(t);
      ++excluding;
    }
    // The boundary: a later occurrence of the rule, or now and then an added
    // date (which may lie off the rule's phase), that is not removed.
    c.boundary = occurrences[static_cast<std::size_t>(pick(1, static_cast<int>(occurrences.size()) - 1))];
    const bool at_added = !added.empty() && pick(0, 1) == 0;
    if (at_added) c.boundary = added[static_cast<std::size_t>(pick(0, static_cast<int>(added.size()) - 1))];
    // A removed instant is not an occurrence, so the new series could not begin there as the final
    // check demands.
    if (std::find(removed.begin(), removed.end(), c.boundary) != removed.end()) continue;
    auto split = recurrence_split_lines(c.lines, RecurrenceSlot::of_instant(c.start),
                                        RecurrenceSlot::of_instant(c.boundary), z, c.all_day, true);
    // Only an added date may cause a refusal. A cut at one of the rule's own occurrences must
    // succeed and is asserted further down.
    if (!split.ok() && at_added) {
      // An unbounded rule cut off its phase cannot be written as dates.
      EXPECT_EQ(error_of(split),
                "This split needs a separately anchored recurrence rule; its interval cannot be re-anchored safely");
      ++skipped;
      continue;
    }
    ASSERT_TRUE(split.ok()) << c.lines.front() << ": " << error_of(split);
    c.split = split.value();
    for (std::size_t i = 0; i < c.split.new_lines.size(); ++i) {
      // Counts rules that the cut wrote out as dates, recognised by an RRULE source beside an
      // RDATE result.
      dated += c.split.source_lines[i].starts_with("RRULE:") && c.split.new_lines[i].starts_with("RDATE") ? 1 : 0;
    }
    // The split plan refuses COUNT on a successor rule that does not itself
    // produce its start.
    bool refused = false;
    for (const std::string& line : c.split.new_lines) {
      if (!line.starts_with("RRULE:") || line.find("COUNT=") == std::string::npos) continue;
      // Skips the six characters of the property name and colon, as the function takes only the
      // rule value. It is asked at the boundary, which is the start of the new series.
      auto produced = rule_produces_start(std::string_view(line).substr(6), RecurrenceSlot::of_instant(c.boundary), z,
                                          c.all_day);
      ASSERT_TRUE(produced.ok());
      refused = refused || !produced.value();
    }
    if (refused) {
      ++skipped;
      continue;
    }
    // A moved start: a pure shift of the tail when the user wrote no BY part
    // (an exclusion rule's weekday stays where it was written) and the rule
    // ends by COUNT (an UNTIL stays where it was).
    if (by_count && !user_by_day && !has_exrule && !at_added) {
      // All-day series move by up to three days either way, timed ones in quarter hours from two
      // hours back to 26 hours on, so some shifts also change the weekday.
      c.shift = c.all_day ? pick(-3, 3) * 86400LL : pick(-8, 104) * 900LL;
      // The shift is applied to wall time. If the result falls in a gap, the case keeps its cut
      // and goes without a moved start.
      auto edited = instant_of(z, wall_of_instant(z, c.boundary) + c.shift);
      if (edited) {
        c.edited = *edited;
        auto moved = recurrence_lines_reanchor(c.split, RecurrenceSlot::of_instant(c.start),
                                               RecurrenceSlot::of_instant(c.boundary),
                                               RecurrenceSlot::of_instant(c.edited), z, c.all_day, c.all_day);
        // A refusal is tolerated, since a shifted RDATE or EXDATE may fall in a gap; the cut
        // itself is still compared.
        if (moved.ok()) c.moved = moved.value();
      }
    }
    // The order original, old, new and then moved is what the reading loop expects. The old lines
    // keep the original start, the new ones start at the boundary and the moved ones at the edited
    // start.
    add_set(c, c.lines, c.start);
    add_set(c, c.split.old_lines, c.start);
    add_set(c, c.split.new_lines, c.boundary);
    if (c.moved) add_set(c, *c.moved, c.edited);
    cases.push_back(std::move(c));
  }
  // These bounds guard the generator: without them a change could make nearly every draw trivial
  // or discarded while the comparisons still passed.
  EXPECT_LT(skipped, 100);
  EXPECT_GT(dated, 5) << dated;  // some cuts off the rule's phase wrote the rule as dates
  EXPECT_GT(excluding, 30) << excluding;  // series with an exclusion rule
  qt::test::TempDir dir;
  const auto file = dir.path() / "series.jsonl";
  qt::test::write_file(file, input.str());
  // The program's path is a string macro joined to its neighbours at compile time. It reads the
  // sets from standard input, and one output line is expected for each.
  const std::vector<std::string> out =
      qt::test::split_lines(qt::test::run_command("python3 " DAXO_RRULE_ORACLE " set < " + file.string()));
  auto read = [](const std::string& line) {
    // Reads whitespace-separated instants until none is left, so an empty line becomes an empty
    // set.
    std::vector<std::int64_t> v;
    std::istringstream in(line);
    for (std::int64_t t; in >> t;) v.push_back(t);
    return v;
  };
  std::size_t at = 0, shifted = 0;
  for (const Case& c : cases) {
    ASSERT_LT(at + 2, out.size());
    // The three declarators are evaluated from left to right, so each increment takes the next
    // line in the order they were written.
    const std::vector<std::int64_t> original = read(out[at++]), old_set = read(out[at++]), new_set = read(out[at++]);
    std::string context = c.zone + (c.all_day ? " all-day" : "");
    for (const std::string& l : c.lines) context += " " + l;
    context += " cut at " + write_basic_utc(c.boundary);
    std::vector<std::int64_t> joined = old_set;
    joined.insert(joined.end(), new_set.begin(), new_set.end());
    EXPECT_EQ(joined, original) << context;  // disjoint, ordered across the cut, and the whole set
    EXPECT_TRUE(old_set.empty() || old_set.back() < c.boundary) << context;
    // The boundary was chosen as an occurrence that is not removed, so the new series must contain
    // it and begin with it.
    EXPECT_TRUE(!new_set.empty() && new_set.front() == c.boundary) << context;
    if (!c.moved) continue;
    // Read before any decision to skip the comparison; otherwise the position would fall one line
    // behind for the following cases.
    const std::vector<std::int64_t> moved_set = read(out[at++]);
    std::vector<std::int64_t> expected;
    // Turns false when an instant's wall time reads back as a different instant, as in the second
    // pass of a repeated hour, or when the shifted wall time falls in a gap. No simple expected
    // list exists then, and the case is left out of the shift comparison.
    bool exact = true;
    for (std::int64_t t : new_set) {
      const qt::TimeZone* z = c.all_day || c.zone == std::string("UTC") ? nullptr : zone(c.zone);
      // Tails whose wall times sit in a gap are not a pure shift.
      if (instant_of(z, wall_of_instant(z, t)) != t) exact = false;
      auto moved = instant_of(z, wall_of_instant(z, t) + c.shift);
      if (!moved) exact = false; else expected.push_back(*moved);
    }
    if (!exact) continue;
    ++shifted;
    // The sets are compared element by element, so the computed list has to be in ascending order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(moved_set, expected) << context << " moved by " << c.shift;
  }
  // A surplus line would mean that cases and output had lost step, even if the comparisons
  // happened to pass.
  EXPECT_EQ(at, out.size());
  // Makes sure enough cases reached the shift comparison, since many are left out on the way.
  EXPECT_GT(shifted, 40u);
}

}  // namespace
}  // namespace daxo_app_shared::recurrence
