/*
 * Checks the month presentation against tables of literal inputs and expected results: day states,
 * date windows and steps, whole months, and bars. The helpers cell_of and policy_of build small
 * records, so a row shows just the fields it is about. Today is passed in as text and the view is
 * a fresh cache, so no result depends on the day of the run. Bars are tested mostly by calling
 * habit_day_bar directly, since a month built from an empty view has no policy to scale them by.
 */
#include "pages/habit_detail/habit_month_presentation.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;

constexpr const char* kHabit = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";
constexpr const char* kPolicy = "5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9d";

wb::Cell cell_of(std::string date, std::string state, std::string value = {}, std::string kind = {}) {
  wb::Cell c;
  c.habit_uuid = kHabit;
  c.date = std::move(date);
  c.state = std::move(state);
  c.value = std::move(value);
  c.answer_kind = std::move(kind);
  c.policy_uuid = kPolicy;
  return c;
}

TEST(HabitMonth, DayStates) {
  // The codes are written as numbers, not enum names, so renumbering HabitDayState fails here.
  // "Partial" with a capital gives 2 while "partial" gives 4 or 5, so state texts are
  // case-sensitive. For "partial" the answer kind decides: a quantity is 4, a boolean is 5.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"not_due", "", 1},    {"future", "", 1},      {"open", "", 2},         {"Partial", "", 2},
      {"success", "", 3},    {"completed", "", 3},   {"partial", "quantity", 4}, {"recorded", "", 4},
      {"partial", "boolean", 5}, {"failed", "", 5},  {"unknown", "", 6},      {"skipped", "", 7},
      {"archived", "", 7},   {"paused", "", 7},
  };
  for (const auto& [state, kind, code] : cases)
    EXPECT_EQ(habit_day_state(cell_of("2024-05-01", state, "", kind)), code) << state << " " << kind;
}

TEST(HabitMonth, WindowsAndSteps) {
  // The end is exclusive: with today the 20th the window ends on the 21st, and December runs into
  // the next year. A month that starts after today leaves nothing to load. Unpadded and impossible
  // dates are refused, not normalised.
  const std::tuple<const char*, const char*, const char*> windows[] = {
      {"2024-05-14", "2024-05-31", "2024-05-01 2024-06-01"},
      {"2024-05-14", "2024-05-20", "2024-05-01 2024-05-21"},
      {"2024-12-31", "2024-12-31", "2024-12-01 2025-01-01"},
      {"2024-04-03", "2024-05-20", "2024-04-01 2024-05-01"},
      {"2024-06-01", "2024-05-20", "none"},
      {"2024-2-05", "2024-05-20", "none"},
      {"2024-02-30", "2024-05-20", "none"},
  };
  for (const auto& [a, today, expected] : windows) {
    auto w = habit_month_window(a, today);
    EXPECT_EQ(w ? w->first + " " + w->second : "none", expected) << a << " " << today;
  }
  // The start date is 17 February, yet stepping back from March still gives 2024-02-01: the limits
  // compare months, not days.
  const std::tuple<const char*, bool, const char*> steps[] = {
      {"2024-05-01", false, "2024-04-01"}, {"2024-05-01", true, "none"},  // today's month is the last
      {"2024-03-01", false, "2024-02-01"}, {"2024-02-01", false, "none"},  // started in February
      {"2024-04-01", true, "2024-05-01"},
  };
  for (const auto& [from, next, expected] : steps)
    EXPECT_EQ(habit_month_step_target(from, "2024-02-17", "2024-05-20", next).value_or("none"), expected)
        << from << " " << next;
  // January steps back into December of the previous year.
  EXPECT_EQ(habit_month_step_target("2025-01-01", "2024-01-01", "2025-03-01", false).value_or("none"), "2024-12-01");
  EXPECT_FALSE(habit_month_step_target("bad", "2024-01-01", "2025-03-01", false));
}

TEST(HabitMonth, MonthCellsTitleAndRange) {
  const wb::store::WellbeingCache view = wb::store::wellbeing_cache_new();
  // A null detail means nothing has loaded, which must stay distinct from a loaded month that has
  // no cell for a day.
  auto january = habit_month_build("2024-01-17", "2024-05-20", "2024-01-01", nullptr, kHabit, view);
  ASSERT_TRUE(january);
  EXPECT_EQ(january->title, "January 2024");
  EXPECT_EQ(january->leading_blanks, 0u) << "1 January 2024 was a Monday";
  EXPECT_EQ(january->days.size(), 31u);
  EXPECT_EQ(january->days[0].state, kDayNotLoaded) << "no data yet";
  EXPECT_EQ(weekday_short_labels(), (std::vector<std::string>{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));

  HabitDetailData detail;
  detail.cells["2024-02-10"] = cell_of("2024-02-10", "success");
  detail.cells["2024-02-10"].progress = 0.5;
  // This cell lies after today, the 20th. It keeps its own state below, and only in_range tells
  // that the day is out of reach.
  detail.cells["2024-02-25"] = cell_of("2024-02-25", "failed");
  auto february = habit_month_build("2024-02-01", "2024-02-20", "2024-02-05", &detail, kHabit, view);
  ASSERT_TRUE(february);
  EXPECT_EQ(february->days.size(), 29u) << "a leap year";
  EXPECT_EQ(february->leading_blanks, 3u) << "1 February 2024 was a Thursday";
  EXPECT_EQ(february->title, "February 2024");
  // Days are stored in order from the first, so day n sits at index n - 1.
  const HabitDayCell& tenth = february->days[9];
  EXPECT_EQ(tenth.date, "2024-02-10");
  EXPECT_EQ(tenth.day, 10);
  EXPECT_EQ(tenth.state, kDaySuccess);
  EXPECT_EQ(tenth.progress, 0.5);
  EXPECT_TRUE(tenth.in_range);
  EXPECT_FALSE(february->days[24].in_range) << "after today";
  EXPECT_EQ(february->days[24].state, kDayGoalNotMet);
  // Index 3 is 4 February, one day before the start date, so it is also out of range.
  EXPECT_EQ(february->days[3].state, kDayNotDue) << "a day without a cell once loaded";
  EXPECT_FALSE(february->days[3].in_range);
  EXPECT_EQ(february->days[3].bar.kind, 2u) << "no policy: state only";
  // Month 13 does not read as a date, so no month is built at all.
  EXPECT_FALSE(habit_month_build("2024-13-01", "2024-02-20", "2024-02-05", &detail, kHabit, view));
}

// Bounds and step are decimal texts, as in the records; a row leaves out those it does not need.
wb::Policy policy_of(std::string kind, std::string minimum = {}, std::string maximum = {}, std::string step = {}) {
  wb::Policy p;
  p.uuid = kPolicy;
  p.state = "active";
  p.answer.kind = std::move(kind);
  p.answer.minimum = std::move(minimum);
  p.answer.maximum = std::move(maximum);
  p.answer.step = std::move(step);
  return p;
}

TEST(HabitMonth, Bars) {
  using Cells = std::map<std::string, wb::Cell>;
  const auto goal = [](std::string comparator, std::string value) {
    wb::Policy p = policy_of("quantity");
    p.goal.comparator = std::move(comparator);
    p.goal.value = std::move(value);
    return p;
  };
  wb::Policy checklist = policy_of("checklist");
  // Three of the five items are required, so the upper bound is 3: a value of 2 fills 2/3 of three
  // segments.
  checklist.checklist = {{"a", "A", true}, {"b", "B", true}, {"c", "C", true}, {"d", "D", false}, {"e", "E", false}};
  // The "inf" value must not count as the month's greatest. The bound is then 45, and 30 fills
  // 30/45; an infinite bound would empty the bar.
  const Cells durations = {{"2024-05-01", cell_of("2024-05-01", "recorded", "30", "duration")},
                           {"2024-05-02", cell_of("2024-05-02", "recorded", "45", "duration")},
                           {"2024-05-03", cell_of("2024-05-03", "recorded", "inf", "duration")}};
  wb::Policy record_only = policy_of("duration");
  record_only.goal.comparator = "record_only";
  // Ratings are measured from 0, not from their minimum: 4 on a 1 to 5 scale fills 4/5 = 0.8,
  // where measuring from 1 would give 0.75. Step 1 gives 5 segments and step 2 gives 3. Goals of 8
  // and 10 get one segment per unit, while 12 and 7.5 get 4.
  const struct {
    const char* name;
    std::optional<wb::Cell> cell;
    Cells month;
    std::optional<wb::Policy> policy;
    DayBar bar;
  } cases[] = {
      {"rating 1-5 step 1", cell_of("2024-05-01", "success", "4"), {}, policy_of("rating", "1", "5", "1"), {1, 0.8, 5}},
      {"rating step 2", cell_of("2024-05-01", "success", "4"), {}, policy_of("rating", "1", "5", "2"), {1, 0.8, 3}},
      {"rating without step", cell_of("2024-05-01", "success", "1"), {}, policy_of("rating", "1", "5"), {1, 0.2, 5}},
      {"goal 8", cell_of("2024-05-01", "partial", "2"), {}, goal(">=", "8"), {1, 0.25, 8}},
      {"goal 12", cell_of("2024-05-01", "partial", "6"), {}, goal(">=", "12"), {1, 0.5, 4}},
      {"goal 7.5", cell_of("2024-05-01", "partial", "6"), {}, goal(">=", "7.5"), {1, 0.8, 4}},
      {"between uses the maximum", cell_of("2024-05-01", "partial", "5"), {}, [&] {
         // With the maximum 10 as bound, 5 fills 0.5; the goal's value 2 as bound would show a
         // full bar.
         wb::Policy p = goal("between", "2");
         p.goal.maximum = "10";
         return p;
       }(), {1, 0.5, 10}},
      {"record only: the month's greatest", durations.at("2024-05-01"), durations, record_only, {1, 30.0 / 45.0, 4}},
      {"record only, no values", std::nullopt, {}, record_only, {0, 0, 4}},
      {"checklist 3 required", cell_of("2024-05-01", "partial", "2"), {}, checklist, {1, 2.0 / 3.0, 3}},
      {"value above the bound", cell_of("2024-05-01", "success", "9"), {}, goal(">=", "8"), {1, 1.0, 8}},
      {"no value", cell_of("2024-05-01", "open"), {}, goal(">=", "8"), {0, 0, 8}},
      {"boolean: state only", cell_of("2024-05-01", "success", "1", "boolean"), {}, policy_of("boolean"), {2, 0, 1}},
      {"no policy, no cell", std::nullopt, {}, std::nullopt, {2, 0, 1}},
      {"cell kind wins", cell_of("2024-05-01", "success", "3", "rating"), {}, policy_of("boolean", "1", "5", "1"),
       {1, 0.6, 5}},
      {"many segments capped", cell_of("2024-05-01", "success", "3"), {}, policy_of("rating", "0", "100", "1"),
       {1, 0.03, 20}},
  };
  for (const auto& c : cases) {
    // A row without a cell passes null, which habit_day_bar must accept.
    const DayBar bar = habit_day_bar(c.cell ? &*c.cell : nullptr, c.month, c.policy);
    EXPECT_EQ(bar.kind, c.bar.kind) << c.name;
    // Fractions such as 2/3 have no exact binary form, hence the tolerance.
    EXPECT_NEAR(bar.fraction, c.bar.fraction, 1e-12) << c.name;
    EXPECT_EQ(bar.segments, c.bar.segments) << c.name;
  }
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
