/*
 * Exercises the draft code through its public functions. Most rules sit in one table, where each
 * row edits a valid draft and then either checks the converted records or, with no check given,
 * expects a refusal. As the draft was valid before the edit, a refusal can be put down to that
 * row's change. Small builders make the edits and the expected records, and two edits can be
 * chained. The other tests cover the starting values, checklist lines and goal texts.
 */
#include "pages/habit_dialogs/habit_draft.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/wellbeing/wellbeing_request.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = wellbeing;

// Builds a whole goal, so that comparing with == also covers the fields a row does not name:
// expecting "at_least" with "3" fails if a maximum or a true `expected` was left behind.
wb::Goal goal_of_test(std::string comparator, std::string value = "", std::string maximum = "",
                      bool expected = false) {
  wb::Goal goal;
  goal.comparator = std::move(comparator);
  goal.value = std::move(value);
  goal.maximum = std::move(maximum);
  goal.expected = expected;
  return goal;
}

// The last three arguments matter for quotas. Left at their defaults they make a comparison fail
// when a fixed schedule carries a period, metric or week start.
wb::Schedule schedule_of_test(std::string mode, std::string frequency, std::vector<std::int64_t> weekdays = {},
                              std::string period = "", std::string metric = "", std::int64_t week_start = 0) {
  wb::Schedule schedule;
  schedule.mode = std::move(mode);
  schedule.frequency = std::move(frequency);
  schedule.weekdays = std::move(weekdays);
  schedule.period = std::move(period);
  schedule.metric = std::move(metric);
  schedule.week_start = week_start;
  return schedule;
}

wb::Answer answer_of_test(std::string kind) {
  wb::Answer answer;
  answer.kind = std::move(kind);
  return answer;
}

// `n` counts pieces, not bytes: 240 times "λ" is 480 bytes, which is how the tests tell a limit on
// characters from one on bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A draft that converts as it stands: the title is what a fresh draft still lacks. The table rows
// and the checklist test start from it.
HabitDraft walk() {
  HabitDraft draft = habit_draft_new("2025-03-05", "Europe/Berlin");
  draft.habit.title = "Walk";
  return draft;
}

TEST(HabitDraft, StartsAsAYesNoHabitEveryDayWithItsOwnUuids) {
  const HabitDraft a = habit_draft_new("2025-03-05", "Europe/Berlin");
  // Made from the same arguments as the first, to show that the uuids depend on neither the date
  // nor the zone.
  const HabitDraft b = habit_draft_new("2025-03-05", "Europe/Berlin");
  EXPECT_TRUE(wb::is_canonical_uuid(a.habit.uuid));
  EXPECT_TRUE(wb::is_canonical_uuid(a.policy.uuid));
  // A set drops duplicates, so a size of 4 means that habit and policy differ within a draft and
  // between the two drafts.
  EXPECT_EQ(std::set<std::string>({a.habit.uuid, a.policy.uuid, b.habit.uuid, b.policy.uuid}).size(), 4u);
  EXPECT_EQ(a.policy.habit_uuid, a.habit.uuid);
  EXPECT_EQ(a.habit.start_date, "2025-03-05");
  EXPECT_EQ(a.policy.effective_from, "2025-03-05");
  EXPECT_EQ(a.policy.time_zone, "Europe/Berlin");
  EXPECT_EQ(a.habit.colour + a.habit.colour2 + a.habit.colour3, "#EAF2FE#5DADEC#DEDEDE");
  EXPECT_EQ(a.policy.answer, answer_of_test("boolean"));
  EXPECT_EQ(a.policy.schedule, schedule_of_test("fixed", "daily"));
  EXPECT_EQ(a.policy.goal, goal_of_test("boolean", "", "", true));
  EXPECT_EQ(a.policy.state, "active");
  EXPECT_EQ(a.policy.end, wb::EndCondition{});
  EXPECT_FALSE(a.policy.day_goal);
  EXPECT_EQ(a.selected_weekdays, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  // Joined with a separator, so one comparison covers three fields and text cannot slip unnoticed
  // from one into the next.
  EXPECT_EQ(a.schedule_choice + "/" + a.weekly_quota + "/" + a.goal_comparator, "daily/2/record_only");
  EXPECT_EQ(a.rating_minimum + "," + a.rating_maximum + "," + a.rating_step, "0,10,1");
}

using Edit = std::function<void(HabitDraft&)>;
using Check = std::function<void(const CreateHabit&)>;

// One row of the conversion table. The edit is applied to a valid draft, and the name is added to
// the trace so that a failure shows its row.
struct Case {
  const char* name;
  Edit edit;
  Check check;  // null: the conversion must fail
};

// Returns an edit to be run later, so it captures copies; references to these parameters would
// dangle by then. It sets all three goal fields along with the kind, and so overwrites what an
// earlier edit put there.
Edit kind(std::string k, std::string comparator = "record_only", std::string value = "", std::string maximum = "") {
  return [=](HabitDraft& d) {
    d.policy.answer.kind = k;
    d.goal_comparator = comparator;
    d.goal_value = value;
    d.goal_maximum = maximum;
  };
}

// Runs `a` before `b`, so on a field that both set, `b` wins.
Edit both(Edit a, Edit b) {
  return [=](HabitDraft& d) {
    a(d);
    b(d);
  };
}

// Leaves the answer as yes/no, so unless another edit changes the kind, the day goal comes from
// policy.goal.
Edit quota(std::string typed) {
  return [=](HabitDraft& d) {
    d.schedule_choice = "weekly_quota";
    d.weekly_quota = typed;
  };
}

// Sets the bounds and the kind but not the comparator, which stays "record_only" unless kind() is
// chained to it.
Edit rating(std::string minimum, std::string maximum, std::string step) {
  return [=](HabitDraft& d) {
    d.policy.answer.kind = "rating";
    d.rating_minimum = minimum;
    d.rating_maximum = maximum;
    d.rating_step = step;
  };
}

// Looks at policy.goal alone. In a quota row that is the number of days; the target for one day is
// in day_goal and needs a check of its own.
Check goal_is(wb::Goal goal) {
  return [=](const CreateHabit& c) { EXPECT_EQ(c.policy.goal, goal); };
}

TEST(HabitDraft, ConversionRulesTable) {
  // Greek letters are two bytes each: lengths are counted in characters.
  const std::string greek240 = repeat("λ", 240);
  // Some rows capture greek240 by reference, which holds because it is declared before the table
  // and outlives it.
  const Case cases[] = {
      {"blanks only", [](HabitDraft& d) { d.habit.title = " \u00a0\u2003 "; }, nullptr},
      {"trimmed title", [](HabitDraft& d) { d.habit.title = "\u3000 Walk\t"; },
       [](const CreateHabit& c) { EXPECT_EQ(c.habit.title, "Walk"); }},
      {"240 characters", [&](HabitDraft& d) { d.habit.title = greek240; },
       [&](const CreateHabit& c) { EXPECT_EQ(c.habit.title, greek240); }},
      {"241 characters", [&](HabitDraft& d) { d.habit.title = greek240 + "λ"; }, nullptr},
      {"NUL in title", [](HabitDraft& d) { d.habit.title = std::string("Wa\0lk", 5); }, nullptr},
      {"broken UTF-8 title", [](HabitDraft& d) { d.habit.title = "Walk\xC3"; }, nullptr},
      {"question of 500 untrimmed", [](HabitDraft& d) { d.habit.question = " " + repeat("é", 498) + " "; },
       [](const CreateHabit& c) { EXPECT_EQ(c.habit.question, " " + repeat("é", 498) + " "); }},
      {"question of 501", [](HabitDraft& d) { d.habit.question = repeat("é", 501); }, nullptr},
      {"NUL in question", [](HabitDraft& d) { d.habit.question = std::string("a\0", 2); }, nullptr},
      {"colours empty and lower case", [](HabitDraft& d) {
         d.habit.colour = "";
         // Lower-case hex digits pass and are kept as typed, not raised to upper case.
         d.habit.colour2 = "#a1b2c3";
       },
       [](const CreateHabit& c) { EXPECT_EQ(c.habit.colour + "|" + c.habit.colour2, "|#a1b2c3"); }},
      {"three-digit colour", [](HabitDraft& d) { d.habit.colour3 = "#abc"; }, nullptr},
      {"non-hex colour", [](HabitDraft& d) { d.habit.colour = "#12345G"; }, nullptr},
      {"colour without hash", [](HabitDraft& d) { d.habit.colour = "1234567"; }, nullptr},
      {"description and time of day reset", [](HabitDraft& d) {
         // Given values here, so that the row shows the converter overwriting both fields and not
         // merely leaving them at their defaults.
         d.habit.description = "old";
         d.habit.time_of_day = "morning";
       },
       [](const CreateHabit& c) { EXPECT_EQ(c.habit.description + "|" + c.habit.time_of_day, "|anytime"); }},
      {"daily clears weekdays", [](HabitDraft& d) { d.policy.schedule.weekdays = {3}; },
       [](const CreateHabit& c) {
         // Comparing the whole schedule shows that the weekday 3 put into the policy is gone.
         EXPECT_EQ(c.policy.schedule, schedule_of_test("fixed", "daily"));
         EXPECT_FALSE(c.policy.day_goal);
       }},
      {"unknown schedule", [](HabitDraft& d) { d.schedule_choice = "monthly"; }, nullptr},
      {"selected without days", [](HabitDraft& d) {
         d.schedule_choice = "selected";
         // A fresh draft has all seven days selected, so they must be cleared to reach this
         // refusal.
         d.selected_weekdays.clear();
       },
       nullptr},
      {"selected keeps its order", [](HabitDraft& d) {
         d.schedule_choice = "selected";
         // Sunday before Monday, so a converter that sorted the days would give {1, 7} and fail.
         d.selected_weekdays = {7, 1};
       },
       [](const CreateHabit& c) {
         EXPECT_EQ(c.policy.schedule,
                   schedule_of_test("fixed", "weekly", {7, 1}));
       }},
      // The days of a quota are stored as the number they read as, so "+3"
      // and " 03 " do not reach a goal reader that refuses them.
      {"quota with blanks", quota(" 3 "),
       [](const CreateHabit& c) {
         EXPECT_EQ(c.policy.goal, goal_of_test("at_least", "3"));
         // The draft's yes/no goal has moved here, with its expectation of true, because the
         // policy's goal now holds the number of days.
         EXPECT_EQ(c.policy.day_goal, goal_of_test("boolean", "", "", true));
         EXPECT_EQ(c.policy.schedule, schedule_of_test("quota", "", {}, "week", "successful_days", 1));
       }},
      {"quota +3 stored as 3", quota("+3"), goal_is(goal_of_test("at_least", "3"))},
      {"quota 03 stored as 3", quota("\u00a003"), goal_is(goal_of_test("at_least", "3"))},
      {"quota 7", quota("7"), goal_is(goal_of_test("at_least", "7"))},
      {"quota 0", quota("0"), nullptr},
      {"quota 8", quota("8"), nullptr},
      {"quota 256", quota("256"), nullptr},
      {"quota words", quota("three"), nullptr},
      {"quota -3", quota("-3"), nullptr},
      {"quota keeps the yes/no expectation", both(quota("3"), [](HabitDraft& d) { d.policy.goal.expected = false; }),
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.day_goal, goal_of_test("boolean")); }},
      {"quota with record only", both(quota("3"), kind("quantity")), nullptr},
      {"quota with a quantity day goal", both(quota("2"), kind("quantity", "at_least", "2.5")),
       [](const CreateHabit& c) {
         // The typed 2.5 is the target for one day; the quota's "2" goes to policy.goal.
         EXPECT_EQ(c.policy.day_goal, goal_of_test("at_least", "2.5"));
       }},
      {"duration 30 minutes", kind("duration", "at_least", "30"),
       [](const CreateHabit& c) {
         // 30 minutes times 60,000 milliseconds is 1,800,000.
         EXPECT_EQ(c.policy.goal, goal_of_test("at_least", "1800000"));
         EXPECT_EQ(c.policy.answer.unit, "ms");
       }},
      {"duration 1.5", kind("duration", "at_least", "1.5"), nullptr},
      {"duration -5", kind("duration", "at_least", "-5"), nullptr},
      {"duration empty", kind("duration", "at_least", ""), nullptr},
      {"duration lone +", kind("duration", "at_least", "+"), nullptr},
      {"duration +5", kind("duration", "at_most", "+5"), goal_is(goal_of_test("at_most", "300000"))},
      {"duration too many digits", kind("duration", "exactly", "99999999999999"), nullptr},
      {"duration unit forced", both(kind("duration"), [](HabitDraft& d) { d.policy.answer.unit = "min"; }),
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.answer.unit, "ms"); }},
      {"quantity 2.50 as typed", kind("quantity", "exactly", " 2.50 "),
       goal_is(goal_of_test("exactly", "2.50"))},
      {"quantity 5.", kind("quantity", "exactly", "5."), nullptr},
      {"quantity .5", kind("quantity", "exactly", ".5"), nullptr},
      {"quantity 1,5", kind("quantity", "exactly", "1,5"), nullptr},
      {"quantity +2", kind("quantity", "exactly", "+2"), nullptr},
      {"between equal", kind("quantity", "between", "2", "2.0"),
       goal_is(goal_of_test("between", "2", "2.0"))},
      {"between below", kind("quantity", "between", "2", "1.999999"), nullptr},
      {"between without maximum", kind("quantity", "between", "2", ""), nullptr},
      {"maximum ignored unless between", kind("quantity", "at_least", "1", "junk"),
       goal_is(goal_of_test("at_least", "1"))},
      {"unknown comparator", kind("quantity", "more", "1"), nullptr},
      {"unknown kind", kind("text"), nullptr},
      {"currency upper case", both(kind("quantity"), [](HabitDraft& d) { d.policy.answer.currency = " eur "; }),
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.answer.currency, "EUR"); }},
      {"currency two letters", both(kind("quantity"), [](HabitDraft& d) { d.policy.answer.currency = "EU"; }),
       nullptr},
      {"currency four letters", both(kind("quantity"), [](HabitDraft& d) { d.policy.answer.currency = "EURO"; }),
       nullptr},
      {"currency with a digit", both(kind("quantity"), [](HabitDraft& d) { d.policy.answer.currency = "EU1"; }),
       nullptr},
      {"currency emptied for yes/no", [](HabitDraft& d) { d.policy.answer.currency = "EUR"; },
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.answer.currency, ""); }},
      {"rating target only checked for syntax", both(rating("0", "10", "1"), kind("rating", "at_least", "12")),
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.goal.value, "12"); }},
      {"rating 2.5 with step 1", both(rating("0", "10", "1"), kind("rating", "at_least", "2.5")),
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.goal.value, "2.5"); }},
      {"rating canonical bounds", both(kind("rating"), rating(" +5", "0010", "+2")),
       [](const CreateHabit& c) {
         EXPECT_EQ(c.policy.answer.minimum + "," + c.policy.answer.maximum + "," + c.policy.answer.step, "5,10,2");
       }},
      {"rating -0", both(kind("rating"), rating("-0", "0", "1")),
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.answer.minimum, "0"); }},
      {"rating equal bounds", both(kind("rating"), rating("3", "3", "1")),
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.answer.maximum, "3"); }},
      {"rating maximum below", both(kind("rating"), rating("5", "3", "1")), nullptr},
      {"rating step 0", both(kind("rating"), rating("0", "10", "0")), nullptr},
      {"rating decimal bound", both(kind("rating"), rating("0.5", "10", "1")), nullptr},
      {"rating 19 digits", both(kind("rating"), rating("0", "1000000000000000000", "1")), nullptr},
      {"rating beyond 64 bits", both(kind("rating"), rating("0", "99999999999999999999", "1")), nullptr},
      {"unit of 40", [](HabitDraft& d) { d.policy.answer.unit = repeat("ü", 40); },
       [](const CreateHabit& c) { EXPECT_EQ(c.policy.answer.unit, repeat("ü", 40)); }},
      {"unit of 41", [](HabitDraft& d) { d.policy.answer.unit = repeat("ü", 41); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so one row's edit cannot reach the next.
    HabitDraft draft = walk();
    c.edit(draft);
    // Copied after the edit and before the conversion, so a difference can come only from the
    // conversion.
    const HabitDraft before = draft;
    const std::optional<CreateHabit> created = habit_draft_to_create(draft);
    EXPECT_EQ(draft, before) << "the draft must never change";
    if (!c.check) {
      EXPECT_FALSE(created);
      // The checks below read the converted records, which do not exist when a refusal is
      // expected.
      continue;
    }
    // Leaves the whole test on failure, so rows after a wrongly refused one are not run.
    ASSERT_TRUE(created);
    // The converter keeps the uuids made with the draft, so converting it again gives the same
    // habit and policy uuids.
    EXPECT_EQ(created->habit.uuid, draft.habit.uuid);
    EXPECT_EQ(created->policy.uuid, draft.policy.uuid);
    c.check(*created);
  }
}

TEST(HabitDraft, ChecklistLinesAndItems) {
  // Covers both line endings, an empty line, a line holding just a no-break space, and a last line
  // with no ending.
  EXPECT_EQ(checklist_lines(" Stretch \r\n\r\n\u00a0\nBreathe\n  Walk  "),
            (std::vector<std::string>{"Stretch", "Breathe", "Walk"}));
  EXPECT_TRUE(checklist_lines("\n \r\n\t").empty());

  // Puts an empty line after each item, so 32 items stand on 64 lines and would be refused if
  // blank lines counted towards the limit. `extra` comes last, without a line end.
  auto with_lines = [](std::size_t n, std::string extra = "") {
    HabitDraft draft = walk();
    draft.policy.answer.kind = "checklist";
    // Given so that the conversion has a currency to clear; the check for an empty one below would
    // otherwise prove nothing.
    draft.policy.answer.currency = "EUR";
    for (std::size_t i = 0; i < n; ++i) draft.checklist_text += "item " + std::to_string(i) + "\n\n";
    draft.checklist_text += extra;
    return draft;
  };
  const HabitDraft thirty_two = with_lines(32);
  const auto first = habit_draft_to_create(thirty_two);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->policy.checklist.size(), 32u);
  // The last item by position, which shows that none was dropped and that the order held.
  EXPECT_EQ(first->policy.checklist[31].title, "item 31");
  EXPECT_TRUE(first->policy.checklist[0].required);
  EXPECT_EQ(first->policy.goal, goal_of_test("checklist"));
  EXPECT_EQ(first->policy.answer.currency, "");
  // Every run makes new item uuids but keeps the habit's and policy's.
  const auto second = habit_draft_to_create(thirty_two);
  ASSERT_TRUE(second);
  // Items belong to a conversion, not to the draft: no uuid is stored for them until the lines are
  // turned into items.
  EXPECT_NE(first->policy.checklist[0].uuid, second->policy.checklist[0].uuid);
  EXPECT_TRUE(wb::is_canonical_uuid(second->policy.checklist[0].uuid));
  EXPECT_EQ(first->policy.uuid, second->policy.uuid);

  // One item over the limit.
  EXPECT_FALSE(habit_draft_to_create(with_lines(33)));
  // Text is present but has no line left after trimming, and a checklist needs at least one item.
  EXPECT_FALSE(habit_draft_to_create(with_lines(0, " \n\t\n")));
  // 240 characters of two bytes each pass, so the line limit counts characters too.
  EXPECT_TRUE(habit_draft_to_create(with_lines(1, repeat("ж", 240))));
  EXPECT_FALSE(habit_draft_to_create(with_lines(1, repeat("ж", 241))));
  // The byte FF never occurs in valid UTF-8, and one bad line refuses the whole draft.
  EXPECT_FALSE(habit_draft_to_create(with_lines(1, "bad \xFF")));
}

TEST(HabitDraft, GoalValueTexts) {
  // `expected` is a pointer so that null can stand for a refusal, which an empty text could not
  // express clearly. The row 16666666666666 is the largest number of minutes accepted: times
  // 60,000 it still has 18 digits. "007" stays as typed because targets are checked but not
  // rewritten, whereas rating bounds lose their leading zeros.
  const struct {
    const char* kind;
    const char* typed;
    const char* expected;  // null: none
  } cases[] = {
      {"duration", "30", "1800000"},      {"duration", " +0 ", "0"},
      {"duration", "16666666666666", "999999999999960000"},
      {"duration", "16666666666667", nullptr},  // 19 digits of milliseconds
      {"duration", "18446744073709551615", nullptr},  // the product overflows
      {"duration", "1 5", nullptr},       {"duration", "-", nullptr},
      {"duration", "", nullptr},          {"quantity", " 2.50 ", "2.50"},
      {"quantity", "-1", "-1"},           {"rating", "007", "007"},
      {"quantity", "1e3", nullptr},       {"quantity", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " '" + c.typed + "'");
    const auto text = habit_goal_value_text(c.kind, c.typed);
    if (c.expected) {
      // Stops before the next line would read an empty optional.
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, c.expected);
    } else {
      EXPECT_FALSE(text);
    }
  }
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
