/*
 * Checks the pure functions on controllers built in place, and the opening path through a dialog
 * stack. The parser is compared with the separate habit and policy readers over altered copies of
 * one valid creation, which also supplies payloads for the pending-change texts. The target table
 * runs its cases on one controller whose section and journal are set anew for each. The last test
 * drives `wellbeing_page_handle_action` itself and looks at what the stack shows after `pass()`.
 */
#include "pages/wellbeing/wellbeing_page_actions.hpp"

#include <gtest/gtest.h>

#include "pages/wellbeing/wellbeing_page_items.hpp"
#include "quorrel_time/civil.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

namespace qt = daxo::quorrel_time;
using daxo_app_shared::shell::handoff::testing::DialogStack;

// Each call builds an equal value, so a test can compare a parsed habit with a fresh `walk()`.
Habit walk() {
  Habit h;
  h.uuid = "aaaaaaaa-0000-4000-8000-000000000001";
  h.title = "Evening walk";
  h.question = "Did you walk?";
  h.colour = "#336699";
  h.icon = "walk";
  h.tags = {"outdoors"};
  h.order = 3;
  h.time_of_day = "evening";
  h.start_date = "2026-01-05";
  h.version = 1;
  return h;
}

json::JsonValue create_habit_json() {
  Policy p = policy_starting_values();
  p.uuid = "bbbbbbbb-0000-4000-8000-000000000001";
  p.habit_uuid = walk().uuid;
  p.time_zone = "Europe/Paris";
  return json::JsonValue::object({{"habit", habit_to_json(walk())}, {"policy", policy_to_json(p)}});
}

std::string text_of(const json::JsonValue& v) {
  std::string out;
  json::write_json_value(out, v);
  return out;
}

TEST(WellbeingCreateHabit, ReadsAsItsHabitAndPolicyReadersDo) {
  const json::JsonValue valid = create_habit_json();
  daxo::Result<CreateHabit> read = parse_create_habit_text(text_of(valid) + " \n");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->habit, walk());
  EXPECT_EQ(read->policy.time_zone, "Europe/Paris");

  // Every member of both records dropped, nulled or of the wrong type: the
  // whole text reads exactly when both parts read on their own, to the same
  // records.
  std::vector<json::JsonValue> mutated;
  // Each member is replaced in four ways and removed once, each time on a copy, so `valid` stays
  // unchanged while its items are walked. A record with 10 members adds 50 texts, plus one with an
  // unknown member.
  for (const char* part : {"habit", "policy"}) {
    for (const auto& [key, value] : valid[part].items()) {
      for (const json::JsonValue& replacement : {json::JsonValue(nullptr), json::JsonValue(1.5),
                                                 json::JsonValue("x"), json::JsonValue::array()}) {
        json::JsonValue m = valid;
        m[part][key] = replacement;
        mutated.push_back(std::move(m));
      }
      json::JsonValue dropped = valid;
      dropped[part].erase(key);
      mutated.push_back(std::move(dropped));
    }
    json::JsonValue extra = valid;
    // The unknown value has further values nested in it, so skipping it must consume the whole of
    // it and not just one token.
    extra[part]["unknown"] = json::JsonValue::object({{"deep", json::JsonValue::array({1, {{"x", nullptr}}})}});
    mutated.push_back(std::move(extra));
  }
  std::size_t accepted = 0;
  for (const json::JsonValue& m : mutated) {
    const daxo::Result<Habit> habit = parse_habit_text(text_of(m["habit"]));
    const daxo::Result<Policy> policy = parse_policy_text(text_of(m["policy"]));
    const daxo::Result<CreateHabit> whole = parse_create_habit_text(text_of(m));
    // A mismatch ends the test here, so past the `continue` an accepted whole means both parts
    // were read too, and `*habit` and `*policy` hold values.
    ASSERT_EQ(bool(whole), habit && policy) << text_of(m);
    if (!whole) continue;
    ++accepted;
    EXPECT_EQ(whole->habit, *habit);
    EXPECT_EQ(whole->policy, *policy);
  }
  // Agreement alone would also hold if every text were accepted or every one refused; the two
  // bounds demand some of each.
  EXPECT_GT(accepted, 2u);  // the unknown members and the optional ones at least
  EXPECT_LT(accepted, mutated.size());

  // The texts are joined by hand so that a member can be missing, appear twice or be followed by
  // another value.
  const std::string habit = text_of(valid["habit"]), policy = text_of(valid["policy"]);
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"no policy", "{\"habit\":" + habit + "}"},
      {"no habit", "{\"policy\":" + policy + "}"},
      {"habit twice", "{\"habit\":" + habit + ",\"policy\":" + policy + ",\"habit\":" + habit + "}"},
      {"null habit", "{\"habit\":null,\"policy\":" + policy + "}"},
      {"more after the value", text_of(valid) + " {}"},
      {"a text", "\"habit\""},
      {"not JSON", "Pending"},
  };
  for (const auto& c : refused) EXPECT_FALSE(parse_create_habit_text(c.text)) << c.what;
  // The array form: the two records in order, no more, no fewer.
  daxo::Result<CreateHabit> array = parse_create_habit_text("[" + habit + "," + policy + "]");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(*array, *read);
  EXPECT_FALSE(parse_create_habit_text("[" + habit + "]"));
  EXPECT_FALSE(parse_create_habit_text("[" + habit + "," + policy + ",1]"));
  // Position decides the type in the array form, so with the two swapped the policy is read as a
  // habit and fails.
  EXPECT_FALSE(parse_create_habit_text("[" + policy + "," + habit + "]"));
}

PendingMutation pending(std::string payload, PendingState state = PendingState::Ready, std::string code = {}) {
  PendingMutation m;
  // The size must be taken before the payload is moved away on the next line. Payloads of equal
  // length share an identifier.
  m.request.operation_uuid = "op-" + std::to_string(payload.size());
  m.request.payload_json = std::move(payload);
  m.state = state;
  m.response_code = std::move(code);
  return m;
}

TEST(WellbeingPendingChanges, ListsTheFirstHundredByWhatTheyCreate) {
  WellbeingController c;
  EXPECT_FALSE(wellbeing_pending_changes_view(c));
  c.journal.emplace();
  EXPECT_FALSE(wellbeing_pending_changes_view(c));

  const std::string created = text_of(create_habit_json());
  // The three entries cover the forms a line can take: review with a code, a payload without habit
  // or policy that falls back to the general text, and review with an empty code, which adds no
  // brackets.
  c.journal->pending.push_back(pending(created, PendingState::Review, "219907"));
  c.journal->pending.push_back(pending("{\"kind\":\"three_good_things\"}"));
  c.journal->pending.push_back(pending(created, PendingState::Review));
  std::optional<PendingChangesView> v = wellbeing_pending_changes_view(c);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->title, "Pending changes: 3");
  EXPECT_EQ(v->body,
            "Evening walk\nNeeds review (219907)\n\nPending changes\n\nEvening walk\nNeeds review");
  EXPECT_EQ(v->review_operation, c.journal->pending.front().request.operation_uuid);

  // 150 changes: all counted, 100 listed; a ready head offers no choice.
  c.journal->pending.assign(150, pending(created));
  v = wellbeing_pending_changes_view(c);
  EXPECT_EQ(v->title, "Pending changes: 150");
  // Entries are counted by their separators: 100 entries have 99 blank lines between them, so the
  // count starts at 1. Stepping by 2 moves past the separator just found.
  std::size_t lines = 1;
  for (std::size_t at = v->body.find("\n\n"); at != std::string::npos; at = v->body.find("\n\n", at + 2)) ++lines;
  EXPECT_EQ(lines, kPendingLinesShown);
  EXPECT_FALSE(v->review_operation);
}

TEST(WellbeingPageActions, TargetsBySectionAndIdentifier) {
  using Kind = PageActionTarget::Kind;
  WellbeingController c;
  c.reflection_view.reflection_markers["2024-05-01"] = ReflectionMarker{"2024-05-01", true, 1, std::string(64, 'a')};
  c.affirmations.affirmation_text_keys = {{"t-1", 0x400000000000000AULL}, {"t-2", 0x400000000000000BULL}};
  const std::uint64_t day = journal_day_identifier("2024-05-01");
  const std::uint64_t last = journal_day_identifier("9999-12-31");
  struct Case {
    std::uint8_t section;
    std::uint64_t id;
    bool journal;
    PageActionTarget want;
  };
  // An empty `want` is the Nothing kind with no key. `day | (1ULL << 40)` keeps the low bits of
  // 2024-05-01, which has a marker, so only the mask check can refuse it; `day + 1` decodes to
  // 2024-05-02 and fails for lack of a marker instead.
  const Case cases[] = {
      // The status card needs a pending change, in every section.
      {kSectionHabits, 0, false, {}},
      {kSectionHabits, 0, true, {Kind::PendingChanges, {}}},
      {kSectionAffirmations, 0, true, {Kind::PendingChanges, {}}},
      {kSectionHabits, kHeaderItemId, true, {}},
      {kSectionHabits, day, true, {}},
      {kSectionJournal, day, false, {Kind::JournalDay, "2024-05-01"}},
      {kSectionJournal, day + 1, false, {}},  // a day without its entry
      {kSectionJournal, last, false, {}},
      {kSectionJournal, day | (1ULL << 40), false, {}},  // not the day form
      {kSectionJournal, kSelectionItemId, false, {}},
      {kSectionAffirmations, kSelectionItemId, false, {Kind::Selection, {}}},
      {kSectionAffirmations, kAutomationItemId, false, {Kind::Affirmations, {}}},
      {kSectionAffirmations, 0x400000000000000BULL, false, {Kind::Affirmations, "t-2"}},
      {kSectionAffirmations, 0x400000000000000CULL, false, {}},
      {kSectionAffirmations, day, false, {}},
  };
  for (const Case& k : cases) {
    c.section = k.section;
    // The controller is shared by the cases, so the journal of the case before is cleared first;
    // one pending change is then added only where the case asks for it.
    c.journal.reset();
    if (k.journal) c.journal.emplace().pending.push_back(pending("{}"));
    EXPECT_EQ(wellbeing_page_action_target(c, k.id), k.want) << int(k.section) << " " << std::hex << k.id;
  }
  // The journal form's day number counts 0001-01-01 as day 1.
  EXPECT_EQ(journal_day_identifier("0001-01-01"), kJournalDayBase + 1);
}

TEST(WellbeingPageActions, TheSelectionOpensWithOrWithoutAnAutomation) {
  DialogStack stack;
  WellbeingPageHandles handles;
  {
    // Held for this block only, since the actions below take the same lock themselves.
    std::lock_guard guard(handles.controller->lock);
    WellbeingController& c = handles.controller->state;
    c.account_key = "cccccccc-0000-4000-8000-000000000001";
    c.signin_generation = 3;
    c.cache.generation = "g1";
    c.section = kSectionAffirmations;
  }
  // No journal: the status card opens nothing.
  wellbeing_page_handle_action(stack.overlays, handles, 0);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);
  // Neither a selection nor a text key is set, so the tile must be recognised by its fixed
  // identifier and show the hint.
  wellbeing_page_handle_action(stack.overlays, handles, kSelectionItemId);
  stack.pass();
  ASSERT_EQ(stack.open_count(), 1u);
  EXPECT_TRUE(stack.shows("Current scheduled selection"));
  EXPECT_TRUE(stack.shows("Edit the schedule to preview a text for a chosen date and time."));
  stack.press("Close");
  EXPECT_EQ(stack.open_count(), 0u);

  {
    std::lock_guard guard(handles.controller->lock);
    // The initializer gives the text before the date, while the dialog shows the date first, then
    // a blank line, then the text.
    handles.controller->state.affirmations.selection = AffirmationSelection{"t-1", "I am calm.", "2026-01-05"};
  }
  wellbeing_page_handle_action(stack.overlays, handles, kSelectionItemId);
  stack.pass();
  EXPECT_TRUE(stack.shows("2026-01-05\n\nI am calm."));
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
