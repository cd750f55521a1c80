#include "pages/habit_detail/habit_checkin_dialog.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/habit_detail/tests/habit_seed.hpp"
#include "pages/habit_detail/tests/dialog_saving.hpp"
#include "pages/habit_detail/tests/task_waits.hpp"
#include "pages/wellbeing/wellbeing_page_hooks.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

using daxo_app_shared::shell::handoff::testing::DialogStack;
namespace qc = daxo::quorrel_controller;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;

constexpr const char* kQuantityHabit = "aaaaaaaa-0000-4000-8000-000000000009";
constexpr const char* kMorning = "cccccccc-0000-4000-8000-000000000002";
constexpr const char* kEvening = "cccccccc-0000-4000-8000-000000000001";
constexpr std::int64_t kDayStart = 1715644800000;  // 2024-05-14 00:00 UTC

// The check-in headless on the real overlay runtime and controller, against
// the stand-in, with a quantity habit (0 to 10 km) answered twice on
// 2024-05-14 besides the fixture's two yes/no habits.
class CheckinDialog : public wb::testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    wb::Habit h;
    h.title = "Walk";
    h.question = "How far did you walk?";
    testing::put_habit_with_policy(wellbeing, user, kQuantityHabit, "bbbbbbbb-0000-4000-8000-000000000009", h,
                                   [](wb::Policy& p) {
                                     p.answer.kind = "quantity";
                                     p.answer.unit = "km";
                                     p.answer.minimum = "0";
                                     p.answer.maximum = "10";
                                   });
    const std::string rev(64, 'a');
    for (auto [uuid, hour, value] : {std::tuple{kMorning, 9, "3"}, std::tuple{kEvening, 18, "5"}}) {
      wb::Entry e;
      e.uuid = uuid;
      e.habit_uuid = kQuantityHabit;
      e.kind = "observation";
      e.date = "2024-05-14";
      e.value = value;
      e.occurred_at_ms = kDayStart + hour * 3600'000LL;
      e.source = "manual";
      e.version = 1;
      wellbeing.put_record(user, {"entry", uuid, 1, rev, false, wb::write_entry_json(e), kQuantityHabit, "2024-05-14"});
    }
    settle();
  }

  template <class F>
  bool frames_until(F done) {
    return testing::frames_until_woken(
        *test.waker,
        [&] {
          stack.pass();
          checkin_dialog_frame(stack.overlays, handles);
        },
        done);
  }
  void activate(std::string_view label) { testing::press_without_pass(stack, label); }
  template <class W>
  std::vector<W*> widgets() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(stack.c, stack.surface(), all);
    std::vector<W*> out;
    for (qc::WidgetId w : all)
      if (auto* x = dynamic_cast<W*>(stack.c.widget(w))) out.push_back(x);
    return out;
  }
  qib::QuorrelInputButton* picker(std::string_view label) {
    for (auto* b : widgets<qib::QuorrelInputButton>())
      if (b->label == label) return b;
    return nullptr;
  }
  // The value input (the first text input; the note is the last).
  void type_value(std::string text) {
    auto inputs = widgets<qti::QuorrelTextInput>();
    ASSERT_GE(inputs.size(), 2u);
    inputs.front()->on_change(std::move(text));
  }
  // The form's title (the loading and error dialogs have their own).
  bool form_open() { return stack.shows("Tue, 14 May 2024"); }
  std::string shown() {
    std::string all;
    for (const std::string& t : stack.texts()) all += "[" + t + "]";
    all += " open " + std::to_string(stack.open_count()) + " load " + std::to_string(checkin_load_present(*handles.controller)) + " form " + std::to_string(checkin_form_overlay(*handles.controller).has_value());
    return all;
  }
  void hold_outbox(bool held) { testing::hold_outbox(handles, held); }
  std::vector<wb::PendingMutation> pending() {
    std::lock_guard guard(handles.controller->lock);
    const auto& j = handles.controller->state.journal;
    return j ? j->pending : std::vector<wb::PendingMutation>{};
  }

  DialogStack stack;
};

TEST_F(CheckinDialog, OpensOnTheNewestAnswerChecksTheBoundsAndSavesOnce) {
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-14");
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-14");
  stack.pass();
  EXPECT_EQ(stack.open_count(), 1u) << "the same load opens one loading dialog";
  EXPECT_TRUE(stack.shows("Loading…") || form_open());
  ASSERT_TRUE(frames_until([&] { return form_open(); })) << shown();
  EXPECT_EQ(stack.open_count(), 1u) << "the loading dialog closed";
  EXPECT_FALSE(checkin_load_present(*handles.controller));
  EXPECT_TRUE(stack.shows("UTC")) << "the zone under the title";
  EXPECT_TRUE(stack.shows("How far did you walk?"));
  EXPECT_TRUE(stack.shows("Quantity \u00b7 km"));
  qib::QuorrelInputButton* answer = picker("Answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(*answer->value.borrow(), kEvening) << "the 18:00 answer";
  std::vector<std::string> labels;
  for (const auto& o : answer->options.list()) labels.push_back(o.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"5 km \u00b7 18:00", "3 km \u00b7 09:00", "Add another answer"}));
  // Another check-in waits while the form is open.
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-13");
  stack.pass();
  EXPECT_FALSE(checkin_load_present(*handles.controller));

  type_value("12.5");
  stack.press("Save");
  ASSERT_TRUE(frames_until([&] { return stack.shows("Enter a valid answer."); }));
  EXPECT_TRUE(pending().empty());
  type_value("10");
  // The run that records the change is let finish and its result dropped
  // before any frame could take it: the dialog then waits on a run that
  // seems to go on until the hold ends.
  activate("Save");
  ASSERT_TRUE(testing::wait_until_woken(*test.waker, [&] { return handles.outbox->has_outcome(); }));
  hold_outbox(true);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Saving on this device…"); })) << shown();
  ov::overlay_dismiss_topmost(stack.overlays);
  stack.pass();
  EXPECT_TRUE(form_open()) << "Escape while saving does nothing";
  hold_outbox(false);
  // The run ended without recording it: the error, and Save sends the same
  // operation again.
  ASSERT_TRUE(frames_until([&] { return stack.shows_starting("Could not save. Your draft is retained"); }));
  // The draft the kept request carries stays on screen under the error,
  // locked: the answer chosen, the value typed, the note.
  EXPECT_TRUE(stack.shows("Quantity \u00b7 km"));
  EXPECT_TRUE(stack.shows("Note (optional)"));
  {
    const auto inputs = widgets<qti::QuorrelTextInput>();
    ASSERT_EQ(inputs.size(), 2u) << shown();
    EXPECT_EQ(inputs.front()->text_value(), "10");
    EXPECT_TRUE(inputs.front()->read_only && inputs.back()->read_only);
    qib::QuorrelInputButton* kept = picker("Answer");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept->value.borrow(), kEvening);
    EXPECT_FALSE(kept->enabled);
  }
  stack.press("Save");
  ASSERT_TRUE(frames_until([&] { return stack.open_count() == 0; }));
  // The journal holds the handed-over change once: the retry was the same
  // operation (a fresh one would stand beside it).
  ASSERT_EQ(pending().size(), 1u);
  auto params = json::parse_json_value(pending()[0].request.payload_json);
  ASSERT_TRUE(params);
  EXPECT_EQ((*params)["entry"]["uuid"], kEvening);
  EXPECT_EQ((*params)["entry"]["value"], "10");
  EXPECT_EQ((*params)["expected_version"], 1);
  EXPECT_FALSE(checkin_form_overlay(*handles.controller)) << "the closed form let its id go";
  // The flush sends it once.
  settle();
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  EXPECT_EQ(standin.calls_of("VAPI_PutWellbeingHabitLog").size(), 1u);
  bool stored = false;
  for (const auto& r : wellbeing.records(user)) {
    if (r.kind != "entry" || r.uuid != kEvening) continue;
    stored = true;
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.parent_uuid, kQuantityHabit);
    auto entry = wb::parse_entry_text(r.body);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "10");
  }
  EXPECT_TRUE(stored);
}

TEST_F(CheckinDialog, LoadsAreReplacedClearedAndDroppedWhenStale) {
  // Dates that are not "%Y-%m-%d" open nothing.
  for (const char* date : {"2024-5-14", "2024-02-30", ""}) {
    open_checkin_dialog(stack.overlays, handles, kQuantityHabit, date);
    stack.pass();
    EXPECT_EQ(stack.open_count(), 0u) << date;
  }
  // Another date replaces the load in flight: its slot is reset.
  // No pass runs between the calls below, so no load can finish into a form
  // before the step that lets it go.
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-13");
  CheckinLoadSlot first;
  {
    std::lock_guard guard(handles.controller->lock);
    first = dynamic_cast<CheckinAttachment*>(handles.controller->state.checkin_dialog.get())->load->slot;
  }
  const std::uint64_t first_generation = first->current_generation();
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-14");
  EXPECT_NE(first->current_generation(), first_generation) << "the first load was let go";
  // Leaving the pages clears the load; the loading dialog closes at its hook.
  checkin_load_clear(*handles.controller);
  EXPECT_FALSE(checkin_load_present(*handles.controller));
  stack.pass();
  for (int i = 0; i < 10 && stack.open_count() > 0; ++i) stack.pass();
  EXPECT_EQ(stack.open_count(), 0u) << "both loading dialogs closed";
  EXPECT_TRUE(frames_until([] { return true; }));
  EXPECT_EQ(stack.open_count(), 0u) << "no form from a cleared load";
  // The host tick off the wellbeing pages lets the load go the same way.
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-13");
  ASSERT_TRUE(checkin_load_present(*handles.controller));
  EXPECT_FALSE(wb::wellbeing_host_tick(handles, false));
  EXPECT_FALSE(checkin_load_present(*handles.controller));
  for (int i = 0; i < 10 && (i == 0 || stack.open_count() > 0); ++i) stack.pass();
  EXPECT_EQ(stack.open_count(), 0u);

  // A result arriving after the account was reset is dropped: no dialog.
  // No pass before the reset: a pass after the result came would turn it
  // into the form before the reset.
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-14");
  ASSERT_TRUE(testing::wait_until_woken(*test.waker, [&] { return checkin_load_has_result(*handles.controller); }));
  wb::wellbeing_controller_reset(handles);
  for (int i = 0; i < 10; ++i) {
    stack.pass();
    checkin_dialog_frame(stack.overlays, handles);
  }
  EXPECT_EQ(stack.open_count(), 0u);
}

TEST_F(CheckinDialog, SignedOutShowsTheErrorAndRefreshLoadsAgain) {
  // The session gone while the controller still holds its context.
  auto signed_out = std::make_shared<bool>(true);
  auto services = std::make_shared<wb::WellbeingControllerServices>(*handles.services);
  services->session = [inner = handles.services->session, signed_out] {
    return *signed_out ? std::optional<zrcore::SessionCredentials>() : inner();
  };
  handles.services = services;
  open_checkin_dialog(stack.overlays, handles, kQuantityHabit, "2024-05-14");
  stack.pass();
  EXPECT_TRUE(stack.shows("Answer today"));
  EXPECT_TRUE(stack.shows("Could not load. Refresh to retry. (session)"));
  *signed_out = false;
  stack.press("Refresh");
  ASSERT_TRUE(frames_until([&] { return form_open(); })) << shown();
}


// The form on contexts made here (no load): what the body offers per answer
// kind and state, and the delete confirmation.
class CheckinFormBody : public CheckinDialog {
 protected:
  wb::EntryContext context_of(std::string kind, std::string state = "active") {
    wb::EntryContext c;
    c.account_uuid = user;
    c.habit.uuid = kQuantityHabit;
    c.habit.question = "Did you stretch?";
    c.habit_revision = std::string(64, 'a');
    c.habit_version = 1;
    c.policy.state = std::move(state);
    c.policy.time_zone = "UTC";
    c.policy.answer.kind = std::move(kind);
    c.policy.schedule.mode = "fixed";
    c.date = "2024-05-14";
    return c;
  }
  std::shared_ptr<CheckinDialogModel> open(wb::EntryContext c) {
    const auto context = wb::wellbeing_mutation_context(*handles.controller);
    EXPECT_TRUE(context);
    auto model = checkin_model_new("2024-05-14", std::move(c));
    (void)checkin_form_dialog_open(stack.overlays, handles, *context, model);
    EXPECT_TRUE(frames_until([&] { return form_open(); })) << shown();
    return model;
  }
  std::vector<std::string> option_labels(std::string_view picker_label) {
    std::vector<std::string> out;
    if (auto* p = picker(picker_label))
      for (const auto& o : p->options.list()) out.push_back(o.label);
    return out;
  }
  bool button_enabled(std::string_view label) {
    for (auto* b : widgets<daxo::quorrel_widgets::quorrel_button::QuorrelButton>())
      if (b->label == label) return b->enabled != 0;
    return false;
  }
  bool has_checkbox(std::string_view label) {
    for (auto* b : widgets<daxo::quorrel_widgets::quorrel_checkbox::QuorrelCheckbox>())
      if (b->label == label) return true;
    return false;
  }
};

TEST_F(CheckinFormBody, FieldsFollowTheAnswerKindAndMoreOptions) {
  (void)open(context_of("boolean"));
  EXPECT_TRUE(stack.shows("Did you stretch?"));
  EXPECT_EQ(picker("Answer"), nullptr) << "one choice: no selector";
  EXPECT_EQ(option_labels("Yes / No"), (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(picker("Day status"), nullptr);
  EXPECT_TRUE(stack.shows("Note (optional)"));
  stack.press("More options");
  ASSERT_TRUE(frames_until([&] { return picker("Day status") != nullptr; }));
  EXPECT_EQ(option_labels("Day status"), (std::vector<std::string>{"Record progress", "Goal not met", "Skipped"}));
  EXPECT_TRUE(has_checkbox("Finished recording"));
  EXPECT_TRUE(frames_until([&] { return button_enabled("Save") && !button_enabled("Delete"); }))
      << "nothing stored to delete";
  stack.close_all();

  // A weekly quota: the day cannot be skipped, the period can; with a period
  // the selector offers both once the status shows.
  wb::EntryContext quota = context_of("boolean");
  quota.policy.schedule.mode = "quota";
  quota.period = wb::EntryPeriod{"2024-05-13", "2024-05-20", quota.policy};
  (void)open(quota);
  stack.press("More options");
  ASSERT_TRUE(frames_until([&] { return picker("Answer") != nullptr; }));
  EXPECT_EQ(option_labels("Answer"), (std::vector<std::string>{"Day status", "Period status"}));
  EXPECT_EQ(option_labels("Day status"), (std::vector<std::string>{"Record progress", "Goal not met"}));
  stack.close_all();

  wb::EntryContext rating = context_of("rating");
  rating.policy.answer.unit = "stars";
  rating.policy.answer.minimum = "1";
  rating.policy.answer.maximum = "5";
  rating.policy.answer.step = "1";
  (void)open(rating);
  EXPECT_TRUE(stack.shows("Rating \u00b7 stars \u00b7 1\u20135 \u00b7 Step 1"));
  stack.close_all();

  wb::EntryContext duration = context_of("duration");
  duration.policy.answer.unit = "min";
  wb::Entry e;
  e.uuid = kMorning;
  e.habit_uuid = kQuantityHabit;
  e.kind = "observation";
  e.date = "2024-05-14";
  e.value = "90000";
  e.occurred_at_ms = kDayStart + 7 * 3600'000LL + 30 * 60'000LL;
  duration.records[e.uuid] = {"entry", e.uuid, 1, std::string(64, 'a'), false, "", "2024-05-14",
                              wb::write_entry_json(e)};
  (void)open(duration);
  EXPECT_TRUE(stack.shows("Duration in seconds")) << "no unit on durations";
  EXPECT_EQ(option_labels("Answer"), (std::vector<std::string>{"90 Seconds \u00b7 07:30", "Add another answer"}));
  stack.close_all();

  // Paused with nothing stored: no form, only "Paused"; Save and Delete off.
  (void)open(context_of("quantity", "paused"));
  EXPECT_TRUE(stack.shows("Paused"));
  EXPECT_FALSE(stack.shows("Note (optional)"));
  EXPECT_TRUE(frames_until([&] { return !button_enabled("Save") && !button_enabled("Delete"); }));
}

// A request kept after a failed save: the form shows the draft it carries,
// every field locked (a tick, a choice, a typed text change nothing), and
// only Save (the same request again) and Cancel act.
TEST_F(CheckinFormBody, AKeptRequestShowsItsDraftLocked) {
  wb::EntryContext c = context_of("checklist");
  c.policy.checklist = {{"dddddddd-0000-4000-8000-000000000001", "Stretch", true},
                        {"dddddddd-0000-4000-8000-000000000002", "Breathe", true}};
  const auto context = wb::wellbeing_mutation_context(*handles.controller);
  ASSERT_TRUE(context);
  auto model = checkin_model_new("2024-05-14", std::move(c));
  ASSERT_TRUE(model->form);
  model->form->entry.checked = {"dddddddd-0000-4000-8000-000000000002"};
  model->form->entry.note = "after lunch";
  model->pending_request = checkin_request(*model->form, model->date, false, context->cache_generation);
  ASSERT_TRUE(model->pending_request);
  model->message = "Could not save. Your draft is retained; try again. (storage)";
  (void)checkin_form_dialog_open(stack.overlays, handles, *context, model);
  ASSERT_TRUE(frames_until([&] { return form_open(); })) << shown();
  EXPECT_TRUE(stack.shows("Could not save. Your draft is retained; try again. (storage)"));
  EXPECT_TRUE(stack.shows("Did you stretch?"));
  std::vector<std::pair<std::string, bool>> boxes;
  for (auto* b : widgets<daxo::quorrel_widgets::quorrel_checkbox::QuorrelCheckbox>()) {
    boxes.emplace_back(b->label.value_or(""), b->checked);
    EXPECT_FALSE(b->enabled) << *b->label;
    EXPECT_FALSE(b->accepts_focus());
    EXPECT_FALSE(b->on_key_command(qc::kKeySpace)) << "a locked tick flips nothing";
  }
  EXPECT_EQ(boxes, (std::vector<std::pair<std::string, bool>>{{"Stretch", false}, {"Breathe", true}}));
  const auto inputs = widgets<qti::QuorrelTextInput>();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs.front()->text_value(), "after lunch");
  EXPECT_TRUE(inputs.front()->read_only);
  inputs.front()->on_change("changed");
  EXPECT_EQ(model->form->entry.note, "after lunch");
  EXPECT_FALSE(button_enabled("More options"));
  EXPECT_TRUE(frames_until([&] { return button_enabled("Save") && !button_enabled("Delete"); }));
}

TEST_F(CheckinFormBody, DeleteAsksFirstAndTheQuestionClosesWithItsForm) {
  wb::EntryContext c = context_of("boolean", "paused");
  wb::Entry day;
  day.uuid = wb::wellbeing_stable_uuid(user, "day", kQuantityHabit, "2024-05-14");
  day.habit_uuid = kQuantityHabit;
  day.kind = "day";
  day.date = "2024-05-14";
  day.boolean = true;
  day.version = 4;
  c.records[day.uuid] = {"entry", day.uuid, 4, std::string(64, 'd'), false, kQuantityHabit, "2024-05-14",
                         wb::write_entry_json(day)};
  auto model = open(c);
  EXPECT_EQ(model->entry_key, "day");
  ASSERT_TRUE(frames_until([&] { return button_enabled("Delete"); }));
  stack.press("Delete");
  ASSERT_TRUE(frames_until([&] { return stack.shows("Delete this answer?"); }));
  stack.press("Cancel");
  EXPECT_TRUE(frames_until([&] { return form_open(); }));
  EXPECT_TRUE(pending().empty());

  stack.press("Delete");
  ASSERT_TRUE(frames_until([&] { return stack.shows("Delete this answer?"); }));
  EXPECT_EQ(stack.open_count(), 2u);
  stack.press("Delete");
  ASSERT_TRUE(frames_until([&] { return stack.open_count() == 0; })) << shown();
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending()[0].request.api, kDeleteHabitLog);
  auto params = json::parse_json_value(pending()[0].request.payload_json);
  ASSERT_TRUE(params);
  EXPECT_EQ((*params)["entry_uuid"], day.uuid);
  EXPECT_EQ((*params)["expected_version"], 4);

  // The form closing first takes its open question with it.
  auto again = open(c);
  ASSERT_TRUE(frames_until([&] { return button_enabled("Delete"); }));
  stack.press("Delete");
  ASSERT_TRUE(frames_until([&] { return stack.open_count() == 2; }));
  ov::overlay_close(stack.overlays, *checkin_form_overlay(*handles.controller));
  EXPECT_TRUE(frames_until([&] { return stack.open_count() == 0; }));
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
