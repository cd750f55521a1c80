/*
 * Checks the check-in rules without widgets: which entry key a form opens on, which typed values
 * and entry fields a save accepts, and what the put and delete payloads contain. Small builders
 * make a context, store entries in it as JSON records and open a form through
 * checkin_form_from_entry, so the tests pass through the same parsing and writing as the code they
 * cover. Tables of named cases then run against checkin_entry_key and checkin_request. The dates
 * are tied together: contexts are for 2025-03-05, and the period that contains it starts on
 * 2025-03-03.
 */
#include "pages/habit_detail/habit_checkin_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/wellbeing/tests/python_json.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

constexpr const char* kAccount = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
constexpr const char* kHabit = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";
constexpr const char* kGeneration = "1c1c1c1c-2d2d-4e4e-8f8f-909090909090";

// The version set here is the entry's own; the version of the record around it is chosen
// separately in store.
wb::Entry entry_of(std::string uuid, std::string kind, std::string date, std::int64_t at = 0, std::string value = {}) {
  wb::Entry e;
  e.uuid = std::move(uuid);
  e.habit_uuid = kHabit;
  e.kind = std::move(kind);
  e.date = std::move(date);
  e.value = std::move(value);
  e.occurred_at_ms = at;
  e.source = "manual";
  e.version = 2;
  return e;
}

// Files the entry under its uuid, the key that checkin_stored_entry looks up, with a body from the
// real entry writer so that it parses back. Storing the same uuid again replaces the record.
void store(CheckinContext& c, const wb::Entry& e, std::int64_t version = 2) {
  wb::Record r;
  r.kind = "entry";
  r.uuid = e.uuid;
  r.version = version;
  // A different letter from the habit revision in context_of, so a payload that swapped the two
  // revisions would not match.
  r.revision = std::string(64, 'c');
  r.parent_uuid = kHabit;
  r.date = e.date;
  r.body = wb::write_entry_json(e);
  c.records[e.uuid] = std::move(r);
}

// Starts with no records and no period; each test adds just what its case needs.
CheckinContext context_of(std::string answer_kind, std::string state = "active") {
  CheckinContext c;
  c.account_uuid = kAccount;
  c.habit.uuid = kHabit;
  c.habit_revision = std::string(64, 'b');
  c.habit_version = 7;
  c.policy.state = std::move(state);
  c.policy.time_zone = "Europe/Berlin";
  c.policy.answer.kind = std::move(answer_kind);
  c.policy.schedule.mode = "fixed";
  c.date = "2025-03-05";
  return c;
}

// Must use the same account, habit and date as context_of, or a stored day entry would not be
// found under its stable uuid.
std::string day_uuid() { return wb::wellbeing_stable_uuid(kAccount, "day", kHabit, "2025-03-05"); }
// Derived from the period's first day, not from the day being checked in, as checkin_request
// demands.
std::string period_uuid() { return wb::wellbeing_stable_uuid(kAccount, "period", kHabit, "2025-03-03"); }

TEST(CheckinRules, EntryKeyTheFormOpensOn) {
  // Takes the context by value, so each case changes a copy of its own.
  const auto with = [](CheckinContext c, std::function<void(CheckinContext&)> change) {
    change(c);
    return c;
  };
  // Three answers at 9:00, 18:00 and 9:00, counted in milliseconds from zero. The one ending in 9
  // is newest at 64,800,000, and the other two tie at 32,400,000, with the smaller uuid stored
  // last so that insertion order cannot give the expected answer.
  const auto observations = [](CheckinContext& c) {
    store(c, entry_of("a0000000-0000-4000-8000-000000000002", "observation", c.date, 9 * 3600'000));
    store(c, entry_of("a0000000-0000-4000-8000-000000000009", "observation", c.date, 18 * 3600'000));
    store(c, entry_of("a0000000-0000-4000-8000-000000000001", "observation", c.date, 9 * 3600'000));
  };
  // Gives the period a copy of the day's policy and then its own state, so the two can differ. The
  // state is captured by value because the returned lambda outlives this call.
  const auto period = [](std::string state) {
    return [state](CheckinContext& c) {
      c.period = wb::EntryPeriod{"2025-03-03", "2025-03-10", c.policy};
      c.period->policy.state = state;
    };
  };
  const struct {
    const char* name;
    CheckinContext context;
    std::string key;
  } cases[] = {
      {"newest observation", with(context_of("quantity"), observations), "a0000000-0000-4000-8000-000000000009"},
      {"equal times: smaller uuid",
       with(context_of("duration"),
            [&](CheckinContext& c) {
              observations(c);
              // With the newest gone only the tied pair is left, so the uuid decides.
              c.records.erase("a0000000-0000-4000-8000-000000000009");
            }),
       "a0000000-0000-4000-8000-000000000001"},
      {"deleted observation skipped",
       with(context_of("quantity"),
            [&](CheckinContext& c) {
              observations(c);
              // The record stays in the map with its flag set; were the flag ignored, this entry
              // would still win as the newest.
              c.records["a0000000-0000-4000-8000-000000000009"].deleted = true;
            }),
       "a0000000-0000-4000-8000-000000000001"},
      {"quantity without observation", context_of("quantity"), "new"},
      {"boolean", context_of("boolean"), "day"},
      {"rating", context_of("rating"), "day"},
      {"checklist", context_of("checklist"), "day"},
      {"paused with day entry",
       with(context_of("boolean", "paused"), [](CheckinContext& c) { store(c, entry_of(day_uuid(), "day", c.date)); }),
       "day"},
      {"paused, nothing stored", context_of("boolean", "paused"), ""},
      {"paused, active period", with(context_of("boolean", "paused"), period("active")), "period"},
      {"paused, paused period", with(context_of("boolean", "paused"), period("paused")), ""},
      {"paused, stored period entry",
       with(context_of("boolean", "archived"),
            [&](CheckinContext& c) {
              // Neither policy is active here, so only the stored entry can lead to "period".
              period("paused")(c);
              store(c, entry_of(period_uuid(), "period", "2025-03-03"));
            }),
       "period"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkin_entry_key(c.context), c.key) << c.name;
}

// The outcome of a Save of `form` (its value text typed as given): the
// request's entry value, or "refused".
std::string saved_value(CheckinForm form) {
  // The date equals the one in context_of, so a refusal comes from the form's content and not from
  // the date check.
  auto request = checkin_request(form, "2025-03-05", false, kGeneration);
  if (!request) return "refused";
  auto params = json::parse_json_value(request->payload_json);
  if (!params) return "unreadable";
  // Values travel as JSON strings, which lets the cases tell "3.0" from "3" and "2.50" from "2.5".
  return (*params)["entry"]["value"].get<std::string>();
}

// Opens the form under the given key and then overwrites its value text, so a stored value does
// not show through: without a typed text the field is empty.
CheckinForm form_of(CheckinContext c, std::string key, std::string typed = {}) {
  auto form = habit_dialogs::checkin_form_from_entry(std::move(c), key);
  EXPECT_TRUE(form) << key;
  form->value_text = std::move(typed);
  return std::move(*form);
}

TEST(CheckinRules, ValuesAgainstTheAnswersBounds) {
  auto quantity = context_of("quantity");
  quantity.policy.answer.minimum = "0";
  quantity.policy.answer.maximum = "10";
  // Accepts 1, 3 and 5. A typed -1 lies on the step grid, as (-1 - 1) % 2 is 0, so that case is
  // refused by the minimum alone. A typed 2 is within the bounds but leaves a remainder of 1.
  auto rating = context_of("rating");
  rating.policy.answer.minimum = "1";
  rating.policy.answer.maximum = "5";
  rating.policy.answer.step = "2";
  // Copied once the bounds are set, so it differs from the working rating in one field only; the
  // same goes for the zero step below.
  auto rating_no_minimum = rating;
  rating_no_minimum.policy.answer.minimum.clear();
  auto rating_bad_step = rating;
  rating_bad_step.policy.answer.step = "0";
  // Has no bounds, so its cases show the conversion alone: 90 seconds become 90000, while 1.2345
  // seconds would be 1234.5 milliseconds and is refused.
  auto duration = context_of("duration");
  auto bad_bound = context_of("quantity");
  // A bound that cannot be read refuses the save instead of being ignored, even for a value as
  // plain as 1.
  bad_bound.policy.answer.maximum = "ten";
  // The refused neighbours lie one millionth outside, 2.499999 and 7.250001, which is the finest
  // step the comparison in millionths can tell apart.
  auto fractional_bounds = context_of("quantity");
  fractional_bounds.policy.answer.minimum = "2.5";
  fractional_bounds.policy.answer.maximum = "7.25";
  const struct {
    const char* name;
    // Refers to the contexts above, which outlive the loop; form_of copies each one, so rows that
    // share a context do not affect each other.
    const CheckinContext& context;
    std::string key;
    std::string typed;
    std::string sent;
  } cases[] = {
      {"above maximum", quantity, "new", "12.5", "refused"},
      {"at maximum", quantity, "new", " 10 ", "10"},
      {"below minimum", quantity, "new", "-1", "refused"},
      {"at minimum", quantity, "new", "0", "0"},
      {"at a fractional minimum", fractional_bounds, "new", "2.50", "2.50"},
      {"just below a fractional minimum", fractional_bounds, "new", "2.499999", "refused"},
      {"at a fractional maximum", fractional_bounds, "new", "7.25", "7.25"},
      {"just above a fractional maximum", fractional_bounds, "new", "7.250001", "refused"},
      {"empty observation", quantity, "new", "  ", "refused"},
      {"not a number", quantity, "new", "1e3", "refused"},
      {"unreadable bound", bad_bound, "new", "1", "refused"},
      {"rating on a step", rating, "day", "3", "3"},
      {"rating at its minimum", rating, "day", "1", "1"},
      {"rating at its maximum", rating, "day", "5", "5"},
      {"rating below its minimum", rating, "day", "-1", "refused"},
      {"rating off the step", rating, "day", "2", "refused"},
      {"fractional rating", rating, "day", "2.5", "refused"},
      {"rating 3.0 is whole", rating, "day", "3.0", "3.0"},
      {"rating without minimum", rating_no_minimum, "day", "3", "refused"},
      {"rating with zero step", rating_bad_step, "day", "3", "refused"},
      {"empty rating day", rating, "day", "", "refused"},  // nothing else set: the day rule
      {"duration in seconds", duration, "new", "90", "90000"},
      {"duration places", duration, "new", "1.2345", "refused"},
      {"negative duration", duration, "new", "-5", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(saved_value(form_of(c.context, c.key, c.typed)), c.sent) << c.name;
}

TEST(CheckinRules, DayPeriodAndNoteRules) {
  const auto day_form = [](std::function<void(wb::Entry&)> change, std::string mode = "fixed") {
    auto c = context_of("boolean");
    // Set before the form is opened, because the form carries its own context and checkin_request
    // reads the policy from there.
    c.policy.schedule.mode = mode;
    CheckinForm form = form_of(c, "day");
    change(form.entry);
    return form;
  };
  // The change is applied after the form is opened, as an edit in the dialog would be, so the
  // stored record keeps its old content.
  const auto period_form = [](bool stored_entry, std::function<void(wb::Entry&)> change) {
    auto c = context_of("boolean");
    c.period = wb::EntryPeriod{"2025-03-03", "2025-03-10", c.policy};
    if (stored_entry) {
      wb::Entry e = entry_of(period_uuid(), "period", "2025-03-03");
      // A status to start from, so that the "stored period cleared" case really removes something
      // and shows that a stored entry may be emptied.
      e.status = "failed";
      store(c, e);
    }
    CheckinForm form = form_of(c, "period");
    change(form.entry);
    return form;
  };
  std::string ok_note(4000, 'x');
  // Comes to 4000 scalars in 8000 bytes, so a limit counted in bytes would wrongly refuse it.
  std::string multibyte_note;
  for (int i = 0; i < 4000; ++i) multibyte_note += "\u0436";  // two bytes each
  const struct {
    const char* name;
    CheckinForm form;
    bool sent;
  } cases[] = {
      {"empty day", day_form([](wb::Entry&) {}), false},
      {"blank note only", day_form([](wb::Entry& e) { e.note = " \u00a0\n"; }), false},
      {"one-letter note", day_form([](wb::Entry& e) { e.note = "k"; }), true},
      {"yes", day_form([](wb::Entry& e) { e.boolean = true; }), true},
      {"finished only", day_form([](wb::Entry& e) { e.reporting_complete = true; }), true},
      {"unknown status", day_form([](wb::Entry& e) { e.status = "done"; }), false},
      {"skipped fixed day", day_form([](wb::Entry& e) { e.status = "skipped"; }), true},
      {"skipped quota day", day_form([](wb::Entry& e) { e.status = "skipped"; }, "quota"), false},
      {"note of 4000", day_form([&](wb::Entry& e) { e.note = ok_note; }), true},
      {"note of 4001", day_form([&](wb::Entry& e) { e.note = ok_note + "x"; }), false},
      {"4000 two-byte scalars", day_form([&](wb::Entry& e) { e.note = multibyte_note; }), true},
      {"4001 two-byte scalars", day_form([&](wb::Entry& e) { e.note = multibyte_note + "\u0436"; }), false},
      {"NUL in note", day_form([](wb::Entry& e) { e.note = std::string("a\0b", 3); }), false},
      {"broken UTF-8 note", day_form([](wb::Entry& e) { e.note = "a\xc3"; }), false},
      {"broken UTF-8 item", day_form([](wb::Entry& e) { e.checked = {"\xff"}; }), false},
      {"new period, empty", period_form(false, [](wb::Entry&) {}), false},
      {"new period, skipped", period_form(false, [](wb::Entry& e) { e.status = "skipped"; }), true},
      {"stored period cleared", period_form(true, [](wb::Entry& e) { e.status.clear(); }), true},
      {"period with a value", period_form(true, [](wb::Entry& e) { e.value = "1"; }), false},
      {"period with yes", period_form(true, [](wb::Entry& e) { e.boolean = false; }), false},
      {"period moved", period_form(true, [](wb::Entry& e) { e.date = "2025-03-04"; }), false},
  };
  // Only sent or refused is compared here; the payload is checked in the next test.
  for (const auto& c : cases)
    EXPECT_EQ(checkin_request(c.form, "2025-03-05", false, kGeneration).has_value(), c.sent) << c.name;
  // A dialog whose date no longer matches its form sends nothing.
  EXPECT_FALSE(checkin_request(day_form([](wb::Entry& e) { e.boolean = true; }), "2025-03-06", false, kGeneration));
}

TEST(CheckinRules, RequestsCarryTheStoredVersionsAndAFreshOperation) {
  // The habit is paused, yet its stored observation can be saved and deleted; only new answers
  // need an active policy.
  auto c = context_of("quantity", "paused");
  wb::Entry observation = entry_of("a0000000-0000-4000-8000-000000000005", "observation", c.date, 1, "4");
  // Out of alphabetical order on purpose: the expected payload keeps "i2" before "i1".
  observation.checked = {"i2", "i1"};
  // The record's version is 11 while the entry inside says 2, so the expected_version of 11 below
  // can only come from the record.
  store(c, observation, 11);
  // The typed 6 stands in for the stored 4, and it is the only field in which the sent entry
  // differs.
  CheckinForm form = form_of(c, observation.uuid, "6");

  auto put = checkin_request(form, "2025-03-05", false, kGeneration);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->api, kPutHabitLog);
  EXPECT_EQ(put->generation, kGeneration);
  wb::Entry sent = observation;
  sent.value = "6";
  const std::string expected = std::string("{\"action\":\"put\",\"entry\":") + wb::write_entry_json(sent) +
                               ",\"expected_habit_revision\":\"" + std::string(64, 'b') +
                               "\",\"expected_habit_version\":7,\"expected_revision\":\"" + std::string(64, 'c') +
                               "\",\"expected_version\":11,\"habit_uuid\":\"" + kHabit + "\"}";
  EXPECT_EQ(wb::testing::python_json(put->payload_json, true), wb::testing::python_json(expected, true));
  auto again = checkin_request(form, "2025-03-05", false, kGeneration);
  ASSERT_TRUE(again);
  // The same form prepared twice gives two operation uuids, so each prepared request counts as a
  // separate operation.
  EXPECT_NE(again->operation_uuid, put->operation_uuid);

  auto remove = checkin_request(form, "2025-03-05", true, kGeneration);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->api, kDeleteHabitLog);
  EXPECT_EQ(wb::testing::python_json(remove->payload_json, true),
            wb::testing::python_json(std::string("{\"action\":\"delete\",\"entry_uuid\":\"") + observation.uuid +
                                         "\",\"expected_habit_revision\":\"" + std::string(64, 'b') +
                                         "\",\"expected_habit_version\":7,\"expected_revision\":\"" +
                                         std::string(64, 'c') + "\",\"expected_version\":11,\"habit_uuid\":\"" +
                                         kHabit + "\"}",
                                     true));

  // Nothing stored: no delete; a new answer on an active habit starts at
  // version 0 with no revision. A paused habit gets no new answers.
  auto active = context_of("quantity");
  // The key "new" opens an observation that has no record, which leaves nothing to delete and no
  // version to expect.
  CheckinForm fresh = form_of(active, "new", "3");
  EXPECT_FALSE(checkin_request(fresh, "2025-03-05", true, kGeneration));
  auto created = checkin_request(fresh, "2025-03-05", false, kGeneration);
  ASSERT_TRUE(created);
  auto params = json::parse_json_value(created->payload_json);
  ASSERT_TRUE(params);
  EXPECT_EQ((*params)["expected_version"], 0);
  EXPECT_EQ((*params)["expected_revision"], "");
  // Changes the context held by the form, since checkin_request does not look at the local one it
  // was copied from.
  fresh.context.policy.state = "paused";
  EXPECT_FALSE(checkin_request(fresh, "2025-03-05", false, kGeneration));
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
