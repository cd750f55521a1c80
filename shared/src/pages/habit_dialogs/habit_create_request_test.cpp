#include "pages/habit_dialogs/habit_create_request.hpp"
#include "pages/habit_dialogs/habit_create_dialog.hpp"
#include "pages/habit_dialogs/habit_create_state.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/day_of_week/day_of_week.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

#include <gtest/gtest.h>

#include "shell/drawers/colour_picker_dialog.hpp"

#include <functional>
#include <string>

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "core/wellbeing/tests/python_json.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

namespace wb = wellbeing;

// The shell's colour picker dialog, signed out (no recent colours).
HabitColourPickerOpen signed_out_picker() {
  const shell::ColourPickerDialogPorts ports{[] { return std::shared_ptr<shell::ns::SecureStorage>(); },
                                             [] { return std::optional<std::string>(); }};
  // `ports` is captured by copy because the returned opener outlives this function's locals.
  return [ports](const ov::OverlayHandles& o, std::string_view colour, std::function<void(const std::string&)> choose) {
    (void)shell::open_colour_picker_dialog(o, colour, std::move(choose), ports);
  };
}
namespace qw = daxo::quorrel_widgets;

// Known ids, so that the expected JSON of the first test can be written out in full.
constexpr const char* kHabitUuid = "11111111-2222-4333-8444-555555555555";
constexpr const char* kPolicyUuid = "66666666-7777-4888-9999-aaaaaaaaaaaa";

// The habit's id is set in two places: policy.habit_uuid has to change along with habit.uuid, or
// the policy would point at another habit. The title carries outer spaces and inner quotes on
// purpose; the expected JSON shows it trimmed and with the quotes escaped.
HabitDraft fixed_draft() {
  HabitDraft draft = habit_draft_new("2025-03-05", "Europe/Berlin");
  draft.habit.uuid = kHabitUuid;
  draft.policy.uuid = kPolicyUuid;
  draft.policy.habit_uuid = kHabitUuid;
  draft.habit.title = " Walk \"outside\" ";
  return draft;
}

// Cuts `text` from the start of `from`, which is included, up to the next `to`, which is not:
// between("a[1]b", "[", "]") gives "[1". The search for `to` starts after `from`, so `from` cannot
// match its own end. Without `to` the rest of the text is returned; without `from` a "<no ...>"
// marker is returned, which then shows in the failure output.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return "<no " + from + ">";
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(HabitCreateRequest, AYesNoDailyHabitIsWrittenByteForByte) {
  HabitDraft draft = fixed_draft();
  // Success on "no" changes only `expected` in the goal; the comparator stays "boolean".
  draft.policy.goal.expected = false;
  const auto created = habit_draft_to_create(draft);
  ASSERT_TRUE(created);
  const auto request = create_wellbeing_habit_request("gen-7", *created);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->api, "VAPI_CreateWellbeingHabit");
  EXPECT_EQ(request->generation, "gen-7");
  // The operation uuid differs from one request to the next, so only its form can be checked.
  EXPECT_TRUE(wb::is_canonical_uuid(request->operation_uuid));
  EXPECT_EQ(request->write_receipt, "");
  EXPECT_TRUE(request->batch.empty());
  // Empty and zero fields are written out, in sorted key order, while day_goal and
  // interrupted_on_start are absent when unset. Both versions go out as 0; the service tests below
  // read the stored records back at version 1.
  EXPECT_EQ(request->payload_json,
            "{\"habit\":{\"categories\":[],\"colour\":\"#EAF2FE\",\"colour2\":\"#5DADEC\",\"colour3\":\"#DEDEDE\","
            "\"created_at_ms\":0,\"deleted\":false,\"description\":\"\",\"icon\":\"\",\"order\":0,\"question\":\"\","
            "\"start_date\":\"2025-03-05\",\"tags\":[],\"time_of_day\":\"anytime\",\"title\":\"Walk \\\"outside\\\"\","
            "\"updated_at_ms\":0,\"uuid\":\"11111111-2222-4333-8444-555555555555\",\"version\":0},"
            "\"policy\":{\"answer\":{\"currency\":\"\",\"kind\":\"boolean\",\"labels\":[],\"maximum\":\"\","
            "\"minimum\":\"\",\"step\":\"\",\"unit\":\"\"},\"checklist\":[],\"effective_from\":\"2025-03-05\","
            "\"end\":{\"date\":\"\",\"kind\":\"none\",\"value\":\"\"},"
            "\"goal\":{\"comparator\":\"boolean\",\"expected\":false,\"maximum\":\"\",\"value\":\"\"},"
            "\"habit_uuid\":\"11111111-2222-4333-8444-555555555555\",\"reminders\":[],"
            "\"schedule\":{\"frequency\":\"daily\",\"interval\":0,\"metric\":\"\",\"mode\":\"fixed\","
            "\"month_days\":[],\"ordinal_weekdays\":[],\"period\":\"\",\"week_start\":0,\"weekdays\":[],"
            "\"year_day\":0,\"year_month\":0},\"state\":\"active\",\"time_zone\":\"Europe/Berlin\","
            "\"uuid\":\"66666666-7777-4888-9999-aaaaaaaaaaaa\",\"version\":0}}");
}

// Each case edits a fresh draft and names JSON fragments that the payload must contain. Most
// fragments are whole objects, so an added, missing or reordered key inside them fails the search.
// The last check of the loop covers the rest of the text by running it through Python's
// serialiser.
TEST(HabitCreateRequest, EachAnswerKindAndScheduleAndPythonAgrees) {
  const struct {
    const char* name;
    std::function<void(HabitDraft&)> edit;
    const char* answer;
    const char* schedule;
    const char* goals;  // "goal" and, when present, "day_goal"
  } cases[] = {
      {"quantity between, selected days",
       [](HabitDraft& d) {
         // The goal is typed into the draft's own text fields (goal_comparator, goal_value,
         // goal_maximum), and the conversion moves it into the policy's goal. The currency "usd"
         // comes out in capitals, and the unit keeps its non-ASCII letter unescaped.
         d.policy.answer.kind = "quantity";
         d.policy.answer.unit = "Gläser";
         d.policy.answer.currency = "usd";
         d.goal_comparator = "between";
         d.goal_value = "1.5";
         d.goal_maximum = "3";
         // "selected" is a choice of the form only; in the policy it becomes a fixed weekly
         // schedule with the chosen day numbers.
         d.schedule_choice = "selected";
         d.selected_weekdays = {6, 7};
       },
       R"("answer":{"currency":"USD","kind":"quantity","labels":[],"maximum":"","minimum":"","step":"","unit":"Gläser"})",
       R"("schedule":{"frequency":"weekly","interval":0,"metric":"","mode":"fixed","month_days":[],"ordinal_weekdays":[],"period":"","week_start":0,"weekdays":[6,7],"year_day":0,"year_month":0})",
       R"("goal":{"comparator":"between","expected":false,"maximum":"3","value":"1.5"})"},
      {"rating at most, daily",
       [](HabitDraft& d) {
         d.policy.answer.kind = "rating";
         d.rating_minimum = "1";
         // The leading plus is accepted and dropped, so "+5" is written as "5". The step is not
         // set here and still comes out as "1".
         d.rating_maximum = "+5";
         d.goal_comparator = "at_most";
         d.goal_value = "4";
       },
       R"("answer":{"currency":"","kind":"rating","labels":[],"maximum":"5","minimum":"1","step":"1","unit":""})",
       R"("schedule":{"frequency":"daily","interval":0,"metric":"","mode":"fixed","month_days":[],"ordinal_weekdays":[],"period":"","week_start":0,"weekdays":[],"year_day":0,"year_month":0})",
       R"("goal":{"comparator":"at_most","expected":false,"maximum":"","value":"4"})"},
      {"duration at least, weekly quota",
       [](HabitDraft& d) {
         d.policy.answer.kind = "duration";
         d.goal_comparator = "at_least";
         // Duration targets are entered in minutes and stored in milliseconds: 20 * 60 * 1000 =
         // 1200000. The answer's unit becomes "ms" to match.
         d.goal_value = "20";
         // Under a weekly quota the target for a single day is written as day_goal. The fragment
         // runs on into "effective_from" to check that day_goal sits directly before it in the
         // sorted keys.
         d.schedule_choice = "weekly_quota";
         d.weekly_quota = "+4";
       },
       R"("answer":{"currency":"","kind":"duration","labels":[],"maximum":"","minimum":"","step":"","unit":"ms"})",
       R"("schedule":{"frequency":"","interval":0,"metric":"successful_days","mode":"quota","month_days":[],"ordinal_weekdays":[],"period":"week","week_start":1,"weekdays":[],"year_day":0,"year_month":0})",
       R"("day_goal":{"comparator":"at_least","expected":false,"maximum":"","value":"1200000"},)"
       R"("effective_from")"},
      {"yes/no, weekly quota",
       [](HabitDraft& d) {
         // Here `goal` holds the quota itself, at least 3 successful days, instead of the boolean
         // comparator that a daily yes/no habit gets.
         d.schedule_choice = "weekly_quota";
         d.weekly_quota = "3";
       },
       R"("answer":{"currency":"","kind":"boolean","labels":[],"maximum":"","minimum":"","step":"","unit":""})",
       R"("schedule":{"frequency":"","interval":0,"metric":"successful_days","mode":"quota","month_days":[],"ordinal_weekdays":[],"period":"week","week_start":1,"weekdays":[],"year_day":0,"year_month":0})",
       R"("goal":{"comparator":"at_least","expected":false,"maximum":"","value":"3"})"},
      {"checklist, daily",
       [](HabitDraft& d) {
         d.policy.answer.kind = "checklist";
         // Each line becomes a checklist item. The quotes in the second item must arrive escaped,
         // which the loop checks on the cut-out list.
         d.checklist_text = "Stretch\n\"Breathe\"\n";
       },
       R"("answer":{"currency":"","kind":"checklist","labels":[],"maximum":"","minimum":"","step":"","unit":""})",
       R"("schedule":{"frequency":"daily")", R"("goal":{"comparator":"checklist","expected":false,"maximum":"","value":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new draft for each case, so the edits of one case cannot leak into the next.
    HabitDraft draft = fixed_draft();
    c.edit(draft);
    const auto created = habit_draft_to_create(draft);
    ASSERT_TRUE(created);
    const auto request = create_wellbeing_habit_request("gen", *created);
    ASSERT_TRUE(request);
    const std::string& text = request->payload_json;
    EXPECT_NE(text.find(c.answer), std::string::npos) << text;
    EXPECT_NE(text.find(c.schedule), std::string::npos) << text;
    EXPECT_NE(text.find(c.goals), std::string::npos) << text;
    // The key is left out while the flag is unset; the next test shows that it is written when the
    // flag is true.
    EXPECT_EQ(text.find("interrupted_on_start"), std::string::npos);
    // The key must be there exactly when the converted policy holds a day goal, in both
    // directions.
    EXPECT_EQ(text.find("\"day_goal\"") != std::string::npos, created->policy.day_goal.has_value());
    if (created->policy.answer.kind == "checklist") {
      // The end marker relies on "effective_from" following the checklist directly. That holds for
      // this daily case; with a day_goal in between the marker would not match and the cut would
      // run to the end of the text.
      const std::string list = between(text, "\"checklist\":[", "],\"effective_from\"");
      // The fragment stops at the opening quote of the uuid, because the item's id is not set by
      // this test.
      EXPECT_NE(list.find(R"("required":true,"title":"\"Breathe\"","uuid":")"), std::string::npos) << list;
    }
    // The same bytes as Python's canonical form: sorted keys, compact,
    // non-ASCII kept.
    EXPECT_EQ(wb::testing::python_json(text, true), text);
  }
}

TEST(HabitCreateRequest, BrokenTextsStopTheRequestAndRetriesKeepTheOperation) {
  const auto created = habit_draft_to_create(fixed_draft());
  ASSERT_TRUE(created);
  const auto first = create_wellbeing_habit_request("gen", *created);
  const auto second = create_wellbeing_habit_request("gen", *created);
  ASSERT_TRUE(first && second);
  // Building twice from the same CreateHabit gives a new operation uuid each time, with equal
  // payloads. A retry that must count as the same operation therefore has to clone the earlier
  // request, as habit_create_submit does, and not build another.
  EXPECT_NE(first->operation_uuid, second->operation_uuid);
  EXPECT_EQ(first->payload_json, second->payload_json);
  const wb::WellbeingRequest kept = wb::wellbeing_request_clone(*first);
  EXPECT_EQ(kept.operation_uuid, first->operation_uuid);
  EXPECT_EQ(kept.payload_json, first->payload_json);

  // Each entry puts one malformed UTF-8 text into a different field, so a field that skips the
  // check is caught. Those without a note are a lead byte with nothing after it (\xC3), a byte
  // that UTF-8 does not use at all (\xFF) and a continuation byte with no lead (\x80).
  const std::function<void(CreateHabit&)> broken[] = {
      [](CreateHabit& c) { c.habit.tags = {"ok", "bad\xC3"}; },
      [](CreateHabit& c) { c.habit.categories = {"\xED\xA0\x80"}; },  // a surrogate
      [](CreateHabit& c) { c.policy.answer.labels = {"\xFF"}; },
      [](CreateHabit& c) { c.policy.checklist.push_back({"u", "tea\x80", true}); },
      [](CreateHabit& c) { c.policy.end.value = "\xC0\xAF"; },  // overlong
      [](CreateHabit& c) { c.habit.icon = "\xF4\x90\x80\x80"; },  // beyond U+10FFFF
  };
  for (std::size_t i = 0; i < std::size(broken); ++i) {
    SCOPED_TRACE(i);
    // Starts from the good habit each round, so the one broken text is the sole reason for the
    // refusal.
    CreateHabit copy = *created;
    broken[i](copy);
    EXPECT_FALSE(create_wellbeing_habit_request("gen", copy));
  }

  // Goes through policy_to_json_value directly, since only the presence of the one key matters
  // here.
  CreateHabit interrupted = *created;
  interrupted.policy.interrupted_on_start = true;
  auto policy = policy_to_json_value(interrupted.policy);
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy.value().at("interrupted_on_start"), true);
}

// The request on the real kit, outbox, controller and stand-in.
class HabitCreateOnTheService : public wb::testing::WellbeingCycleFixture {
 protected:
  // The context is taken after settle() and kept for the whole test. Its cache_generation goes
  // into the requests that the tests build by hand, and habit_create_submit reads it for the same
  // purpose.
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    settle();
    auto taken = wb::wellbeing_mutation_context(*handles.controller);
    ASSERT_TRUE(taken);
    context = *taken;
  }

  // Polls until the operation is recorded, with a 1 ms sleep between tries, so it gives up after
  // ten seconds at the earliest. An error ends the wait at once and is passed on; `false` means
  // still pending and keeps the loop going. A successful outcome returned from here therefore
  // always holds true.
  wb::Outcome<bool, std::string> wait_recorded(const std::string& operation) {
    for (int i = 0; i < 10'000; ++i) {
      wb::Outcome<bool, std::string> state = wb::wellbeing_mutation_pending_state(handles, context, operation);
      if (!state || *state) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A plain string converts to the error side of the outcome, so callers see a timeout in the
    // same way as a failed write.
    return std::string("timed out");
  }

  // Returns a pointer into `kept`, which every call refills. A pointer from an earlier call must
  // not be used after the next one. Gives null when no record has this kind and uuid.
  const daxo::standin::WellbeingStandIn::StoredRecord* stored(const std::string& kind, const std::string& uuid) {
    kept = wellbeing.records(user);
    for (const auto& record : kept) {
      if (record.kind == kind && record.uuid == uuid) return &record;
    }
    return nullptr;
  }

  // Takes the controller's lock itself. A controller without a journal counts as zero entries.
  std::size_t journal_entries() {
    std::lock_guard guard(handles.controller->lock);
    const auto& j = handles.controller->state.journal;
    return j ? j->pending.size() : 0;
  }

  // Builds only the shared cell, with no dialog or widgets around it, so habit_create_submit can
  // be tested alone. The title is the one thing that decides whether the draft is valid: "   "
  // makes it fail.
  HabitCreateCell open_state(std::string title) {
    HabitDraft draft = habit_draft_new("2024-05-14", "UTC");
    draft.habit.title = std::move(title);
    HabitCreateDialogState state;
    state.draft = std::move(draft);
    return HabitCreateCell(std::move(state));
  }

  wb::MutationContext context;
  // Owns the records that stored() points into.
  std::vector<daxo::standin::WellbeingStandIn::StoredRecord> kept;
};

TEST_F(HabitCreateOnTheService, AHabitAndItsFirstPolicyAreStoredAtVersionOneAndMergedByTheFlush) {
  HabitDraft draft = habit_draft_new("2024-05-14", "UTC");
  draft.habit.title = "Read";
  draft.policy.answer.kind = "duration";
  draft.goal_comparator = "at_least";
  // 15 minutes, expected further down as 15 * 60 * 1000 = 900000 ms.
  draft.goal_value = "15";
  draft.schedule_choice = "selected";
  draft.selected_weekdays = {1, 3, 5};
  const auto created = habit_draft_to_create(draft);
  ASSERT_TRUE(created);
  const auto request = create_wellbeing_habit_request(context.cache_generation, *created);
  ASSERT_TRUE(request);
  const std::string operation = request->operation_uuid;
  // std::nullopt means that the outbox took the request; a refusal would return its error text.
  // Being taken is not yet being recorded, which is why the wait follows.
  ASSERT_EQ(wb::wellbeing_submit_mutation(handles, context, wb::wellbeing_request_clone(*request)), std::nullopt);
  auto state = wait_recorded(operation);
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(*state);
  // No optimistic row: the habit is not in the view before the flush.
  {
    std::lock_guard guard(handles.controller->lock);
    EXPECT_EQ(wb::wellbeing_record_get(handles.controller->state.cache, "habit", draft.habit.uuid), nullptr);
  }
  // The recorded request is sent during settle(), so the calls and stored records can be checked
  // only after it.
  settle();
  const auto sent = standin.calls_of("VAPI_CreateWellbeingHabit");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].http.body.find(operation), std::string::npos);

  const auto* habit = stored("habit", draft.habit.uuid);
  ASSERT_NE(habit, nullptr);
  // The version is checked twice, on the record and inside its JSON body, because the body was
  // sent with version 0 and must have been raised too.
  EXPECT_EQ(habit->version, 1);
  auto habit_body = wb::parse_habit_text(habit->body);
  ASSERT_TRUE(habit_body.ok());
  EXPECT_EQ(habit_body->title, "Read");
  EXPECT_EQ(habit_body->version, 1);
  // This call refills `kept`, so `habit` is no longer valid from here on.
  const auto* policy = stored("policy", draft.policy.uuid);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->version, 1);
  EXPECT_EQ(policy->parent_uuid, draft.habit.uuid);
  auto policy_body = wb::parse_policy_text(policy->body);
  ASSERT_TRUE(policy_body.ok());
  // The lambda is called on the spot to build the expected goal, leaving the fields it does not
  // name at their defaults.
  EXPECT_EQ(policy_body->goal, [] {
    wb::Goal g;
    g.comparator = "at_least";
    g.value = "900000";
    return g;
  }());
  EXPECT_EQ(policy_body->schedule.weekdays, (std::vector<std::int64_t>{1, 3, 5}));

  // The reply's records are merged into the view.
  {
    // The lock stays held while `merged` is read, as the record belongs to the shared cache.
    std::lock_guard guard(handles.controller->lock);
    const wb::Record* merged = wb::wellbeing_record_get(handles.controller->state.cache, "habit", draft.habit.uuid);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->version, 1);
    EXPECT_NE(wb::wellbeing_record_get(handles.controller->state.cache, "policy", draft.policy.uuid), nullptr);
  }

  // The same habit again is refused by the service (its ids exist), and the
  // stand-in still holds one of each.
  auto again = create_wellbeing_habit_request(context.cache_generation, *created);
  // This request has a new operation uuid but the same habit and policy ids, so it is no retry of
  // the first one.
  ASSERT_TRUE(again);
  ASSERT_EQ(wb::wellbeing_submit_mutation(handles, context, std::move(*again)), std::nullopt);
  settle();
  // Two calls but one applied change: the second request did reach the service and altered
  // nothing.
  EXPECT_EQ(standin.calls_of("VAPI_CreateWellbeingHabit").size(), 2u);
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  EXPECT_EQ(stored("habit", draft.habit.uuid)->version, 1);
}

TEST_F(HabitCreateOnTheService, SaveSendsOneRequestAndARetryTheSameOperation) {
  const HabitCreateCell cell = open_state("Stretch");
  habit_create_submit(context, handles, cell);
  std::string operation;
  {
    // The borrow lives in its own block because the next submit borrows the cell mutably, and two
    // borrows at once stop the program.
    auto s = cell.borrow();
    ASSERT_TRUE(s->retained_request) << s->message;
    EXPECT_TRUE(s->saving);
    EXPECT_TRUE(s->rebuild);
    EXPECT_EQ(s->message, "");
    EXPECT_FALSE(habit_create_draft_editable(*s));
    operation = s->retained_request->operation_uuid;
  }
  // A second press while saving does nothing.
  habit_create_submit(context, handles, cell);
  // The submit returns early while `saving` is set, before it could build a request with another
  // operation uuid.
  EXPECT_EQ(cell.borrow()->retained_request->operation_uuid, operation);
  auto state = wait_recorded(operation);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ(journal_entries(), 1u);

  // A failure reported after acceptance clears `saving` (the frame hook's
  // part); the draft stays frozen and the next Save sends the same request.
  {
    // Writes to the draft directly, past habit_create_draft_editable, to show that a retry ignores
    // it: the payload was built at the first Save, and the new title must not be found in what is
    // sent.
    auto s = cell.borrow_mut();
    s->saving = false;
    s->draft.habit.title = "Changed after acceptance";
  }
  habit_create_submit(context, handles, cell);
  EXPECT_EQ(cell.borrow()->retained_request->operation_uuid, operation);
  state = wait_recorded(operation);
  ASSERT_TRUE(state && *state);
  EXPECT_EQ(journal_entries(), 1u) << "the same operation is journalled once";
  settle();
  const auto sent = standin.calls_of("VAPI_CreateWellbeingHabit");
  // Two accepted submits of one operation lead to a single call and a single applied change.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].http.body.find(operation), std::string::npos);
  EXPECT_EQ(sent[0].http.body.find("Changed after acceptance"), std::string::npos);
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
}

TEST_F(HabitCreateOnTheService, InvalidDraftsAndRefusedSubmitsKeepTheDraftEditable) {
  // Three spaces trim down to an empty title, so the conversion yields nothing and the outbox is
  // not called; the empty journal below confirms it.
  const HabitCreateCell blank = open_state("   ");
  habit_create_submit(context, handles, blank);
  {
    auto s = blank.borrow();
    EXPECT_EQ(s->message, "Check the title, values and selected days.");
    EXPECT_FALSE(s->saving);
    EXPECT_FALSE(s->retained_request);
    EXPECT_TRUE(habit_create_draft_editable(*s));
  }
  EXPECT_EQ(journal_entries(), 0u);

  // Another change's enqueue is in flight: the outbox answers "busy".
  const HabitCreateCell first = open_state("First");
  const HabitCreateCell second = open_state("Second");
  // No wait stands between these two submits, because the second has to arrive before the first
  // one is recorded.
  habit_create_submit(context, handles, first);
  habit_create_submit(context, handles, second);
  {
    auto s = second.borrow();
    EXPECT_EQ(s->message, "Could not save. Your draft is retained; try again. (busy)");
    EXPECT_FALSE(s->saving);
    // A refused request is dropped and not retained, so the draft stays editable and a later Save
    // builds a new one from it.
    EXPECT_FALSE(s->retained_request);
    EXPECT_EQ(s->draft.habit.title, "Second");
  }
  // The first change has to be recorded before the outbox takes another.
  ASSERT_TRUE(wait_recorded(first.borrow()->retained_request->operation_uuid));
  // Once the run is done the same dialog saves.
  habit_create_submit(context, handles, second);
  ASSERT_TRUE(second.borrow()->retained_request);
  EXPECT_EQ(second.borrow()->message, "");
  ASSERT_TRUE(wait_recorded(second.borrow()->retained_request->operation_uuid));
  settle();
  EXPECT_EQ(standin.calls_of("VAPI_CreateWellbeingHabit").size(), 2u);
  EXPECT_EQ(wellbeing.applied_changes(user), 2u);
}

// The dialog on a real controller and overlay runtime over the same kit.
class HabitCreateDialogOnTheService : public HabitCreateOnTheService {
 protected:
  // The controller and overlay runtime exist from construction; `id` and `dialog` are filled by
  // open(), which a test must call before using any of the helpers below.
  std::unique_ptr<qc::Controller> c = std::make_unique<qc::Controller>(qc::ViewportMetrics{900, 1600, 1});
  ov::OverlayHandles overlays = ov::app_runtime_new();
  ov::OverlayId id{};
  std::shared_ptr<HabitCreateDialog> dialog;

  // Ends with pass(), since the rows are built by frames and not by the opening call.
  void open() {
    const HabitColourPickerOpen ports = signed_out_picker();
    auto opened = open_habit_create_dialog(overlays, handles, std::nullopt, {}, ports);
    ASSERT_TRUE(opened);
    id = opened->first;
    dialog = opened->second;
    pass();
  }
  // Runs three rounds of frame and layout, so a rebuild asked for by a handler has been carried
  // out before the rows are read again.
  void pass() {
    for (int i = 0; i < 3; ++i) {
      ov::overlay_runtime_frame_pass(overlays, *c);
      qc::controller_flush_layout(*c);
    }
  }
  // The pointer belongs to the widget's node. A rebuild of the body replaces the rows, so look the
  // widget up again after choose() instead of keeping it.
  qc::QuorrelWidget* widget(qc::WidgetId w) { return c->node(w)->widget.get(); }
  std::vector<qc::WidgetId> rows() { return qc::controller_copy_child_ids(*c, dialog->column); }
  // The body, one entry a row: inputs by placeholder, buttons as
  // caption=value, plain lines as they read, the weekday selector as "days".
  std::vector<std::string> body() {
    std::vector<std::string> out;
    for (qc::WidgetId row : rows()) {
      qc::QuorrelWidget* w = widget(row);
      if (auto* input = dynamic_cast<qw::quorrel_text_input::QuorrelTextInput*>(w)) {
        out.push_back("[" + input->placeholder + "]");
      } else if (auto* button = dynamic_cast<qib::QuorrelInputButton*>(w)) {
        out.push_back(button->caption + "=" + *button->value.borrow());
      } else if (auto* line = dynamic_cast<qw::quorrel_text::QuorrelText*>(w)) {
        out.push_back(line->text);
      } else if (dynamic_cast<qw::quorrel_day_of_week_selector::QuorrelDayOfWeekSelector*>(w)) {
        out.push_back("days");
      } else {
        // An unknown widget still gets an entry. It shows up in the comparison, and the indices
        // stay in step with rows(), which row_of() depends on.
        out.push_back("?");
      }
    }
    return out;
  }
  // Matches either a whole entry or a caption followed by "=", so "Goal" finds "Goal=between"
  // whatever its value is. Inputs are found by their placeholder in square brackets. The first
  // match wins, and a missing row is reported as a test failure.
  qc::WidgetId row_of(const std::string& entry) {
    const auto b = body();
    const auto r = rows();
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (b[i] == entry || b[i].rfind(entry + "=", 0) == 0) return r[i];
    }
    ADD_FAILURE() << "no row " << entry;
    return r.front();
  }
  // Calls the input's change handler with the whole new text, as one edit and without key events.
  void type(const std::string& placeholder, std::string text) {
    dynamic_cast<qw::quorrel_text_input::QuorrelTextInput*>(widget(row_of("[" + placeholder + "]")))->on_change(text);
    pass();
  }
  void choose(const std::string& caption, std::string value) {
    auto* button = dynamic_cast<qib::QuorrelInputButton*>(widget(row_of(caption)));
    // The handler is copied out first, so the borrow has ended by the time the handler runs.
    const auto handler = *button->on_change->borrow();
    handler(qib::InputButtonEvent(qib::OptionChosen{caption, value, value, {}, button->value, button->value_version}));
    pass();
  }
  // Returns a copy, so no borrow stays open in the test while a handler or a frame needs the cell.
  HabitDraft draft() { return dialog->cell.borrow()->draft; }
};

TEST_F(HabitCreateDialogOnTheService, FieldsFollowTheChoicesTypingKeepsTheBodyAndSaveClosesOnceRecorded) {
  open();
  ASSERT_TRUE(ov::overlay_is_open(overlays, id));
  // The open dialog lives on without the opener's handle (the shell drops it).
  const std::weak_ptr<HabitCreateDialog> kept_by_runtime = dialog;
  // From here only the runtime can keep the dialog alive. The weak pointer tells whether it did,
  // and lock() then gives the helpers their handle back.
  dialog.reset();
  pass();
  dialog = kept_by_runtime.lock();
  ASSERT_TRUE(dialog) << "the dialog died with the opener's handle";
  EXPECT_EQ(draft().habit.start_date, "2024-05-14") << "today in the settings' zone by the wall clock";
  EXPECT_EQ(draft().policy.time_zone, "UTC");
  EXPECT_EQ(body(), (std::vector<std::string>{"[Habit title]", "[Question (optional)]", "Main Colour=#EAF2FE",
                                              "On Colour=#5DADEC", "Off Colour=#DEDEDE", "Answer type=boolean",
                                              "Successful answer=yes", "How often?=daily"}));
  // Typing stores into the draft and leaves every widget where it was.
  const std::uint64_t builds = dialog->builds;
  // The same widget ids after typing mean that the rows were kept and not built anew.
  const std::vector<qc::WidgetId> before = rows();
  type("Habit title", "Read");
  EXPECT_EQ(draft().habit.title, "Read");
  EXPECT_EQ(dialog->builds, builds);
  EXPECT_EQ(rows(), before);

  choose("Successful answer", "no");
  EXPECT_FALSE(draft().policy.goal.expected);
  // choose() runs three frames, so one extra build also shows that a rebuild request is used up by
  // the frame that serves it.
  EXPECT_EQ(dialog->builds, builds + 1) << "an option rebuilds the body once";
  choose("Answer type", "checklist");
  EXPECT_EQ(body(), (std::vector<std::string>{"[Habit title]", "[Question (optional)]", "Main Colour=#EAF2FE",
                                              "On Colour=#5DADEC", "Off Colour=#DEDEDE", "Answer type=checklist",
                                              "[Checklist: one item per line]", "How often?=daily"}));
  type("Checklist: one item per line", "Chapter\nNotes");
  choose("Answer type", "quantity");
  type("Unit (optional)", "pages");
  // The first six rows (title, question, three colours and answer type) are the same for every
  // answer type, so only what follows them is compared.
  auto tail = [&] {
    const auto b = body();
    return std::vector<std::string>(b.begin() + 6, b.end());
  };
  EXPECT_EQ(tail(), (std::vector<std::string>{"[Unit (optional)]", "[Currency code (optional)]", "Goal=record_only",
                                              "How often?=daily"}));
  choose("Goal", "at_least");
  // A goal with a comparator brings in the target field, and "between" below adds the upper target
  // as well.
  EXPECT_EQ(tail(), (std::vector<std::string>{"[Unit (optional)]", "[Currency code (optional)]", "Goal=at_least",
                                              "[Target]", "How often?=daily"}));
  choose("Goal", "between");
  EXPECT_EQ(tail(), (std::vector<std::string>{"[Unit (optional)]", "[Currency code (optional)]", "Goal=between",
                                              "[Target]", "[Upper target]", "How often?=daily"}));
  choose("Answer type", "rating");
  // The goal and its targets survive the change from quantity to rating; only the rows of the
  // answer type itself are swapped.
  EXPECT_EQ(tail(), (std::vector<std::string>{"[Minimum]", "[Maximum]", "[Step]", "Goal=between", "[Target]",
                                              "[Upper target]", "How often?=daily"}));
  choose("Answer type", "duration");
  EXPECT_EQ(tail(), (std::vector<std::string>{"Duration targets use whole minutes.", "Goal=between", "[Target]",
                                              "[Upper target]", "How often?=daily"}));
  // Each kind's texts stayed in the draft while other kinds showed.
  EXPECT_EQ(draft().policy.answer.unit, "pages");
  EXPECT_EQ(draft().checklist_text, "Chapter\nNotes");
  choose("How often?", "weekly_quota");
  EXPECT_EQ(body().back(), "[Successful days per week (1–7)]");
  choose("How often?", "selected");
  EXPECT_EQ(body().back(), "days");
  // The selector is the last row and starts with all seven days chosen, numbered 1 to 7 with
  // Sunday as 7.
  auto* days = dynamic_cast<qw::quorrel_day_of_week_selector::QuorrelDayOfWeekSelector*>(widget(rows().back()));
  EXPECT_EQ(days->days(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(days->short_labels, (std::array<std::string, 7>{"M", "T", "W", "T", "F", "S", "S"}));
  EXPECT_EQ(days->long_labels[6], "Sunday");
  // `days` is used twice without a pass in between, so no rebuild can replace the widget. It must
  // not be used after the next choose().
  days->on_change({});
  EXPECT_TRUE(draft().selected_weekdays.empty()) << "deselecting every day stores an empty list";
  days->on_change({1, 3});
  choose("Goal", "at_least");
  type("Target", "20");

  // The handler is copied before the save, because the fields are gone from the body once saving
  // shows. Calling it afterwards plays an event that arrives late.
  const auto title_handler =
      dynamic_cast<qw::quorrel_text_input::QuorrelTextInput*>(widget(row_of("[Habit title]")))->on_change;
  habit_create_dialog_save(*dialog);
  title_handler("Changed while saving");
  EXPECT_EQ(draft().habit.title, "Read") << "a handler that still fires changes nothing";
  EXPECT_FALSE(dialog->close_gate->get()) << "Escape and an outside tap do nothing while saving";
  EXPECT_FALSE(dialog->actions_enabled->get());
  // Read now, while the request is sure to be retained, to be compared with the sent body after
  // the dialog has closed.
  const std::string operation = dialog->cell.borrow()->retained_request->operation_uuid;
  pass();
  // The change may already be recorded during pass(), in which case the dialog is closed and there
  // is no saving text to look at.
  if (ov::overlay_is_open(overlays, id)) {
    EXPECT_EQ(body(), std::vector<std::string>{"Saving on this device…"});
  }
  // Closing happens in a frame pass, so each round has to run one; sleeping alone would not end
  // the wait.
  for (int i = 0; i < 10'000 && ov::overlay_is_open(overlays, id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pass();
  }
  EXPECT_FALSE(ov::overlay_is_open(overlays, id)) << "closed once the outbox recorded the change";
  settle();
  const auto sent = standin.calls_of("VAPI_CreateWellbeingHabit");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].http.body.find(operation), std::string::npos);
  const auto* habit = stored("habit", draft().habit.uuid);
  ASSERT_NE(habit, nullptr);
  auto policy = wb::parse_policy_text(stored("policy", draft().policy.uuid)->body);
  ASSERT_TRUE(policy.ok());
  EXPECT_EQ(policy->schedule.weekdays, (std::vector<std::int64_t>{1, 3}));
  // 20 minutes typed in the dialog arrive as 20 * 60 * 1000 ms.
  EXPECT_EQ(policy->goal.value, "1200000");
}

TEST_F(HabitCreateDialogOnTheService, AStaleContextClosesTheDialogInTheNextPass) {
  open();
  ASSERT_TRUE(ov::overlay_is_open(overlays, id));
  {
    std::lock_guard guard(handles.controller->lock);
    // Raising the sign-in generation makes the context that the dialog took when it opened stale,
    // without any press or save.
    handles.controller->state.signin_generation += 1;
  }
  pass();
  EXPECT_FALSE(ov::overlay_is_open(overlays, id));
  // The gate is open here, in contrast to a running save, which shuts it.
  EXPECT_TRUE(dialog->close_gate->get());
}

}  // namespace
}  // namespace daxo_app_shared::habit_dialogs
