#include "pages/wellbeing/wellbeing_reflection_dialog.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/wellbeing/wellbeing_dialog_body.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo_app_shared::shell::handoff::testing::DialogStack;

// The editor headless on the real overlay runtime and controller, against
// the stand-in; the shell shows another page, so the cycle does not run
// while the dialog saves.
class WellbeingReflectionDialog : public testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    settle();
  }
  // Frames until `done` holds (at most 10 s of 1 ms waits).
  template <class F>
  bool frames_until(F done) {
    for (int i = 0; i < 10'000; ++i) {
      stack.pass();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::shared_ptr<ReflectionDialogState> open(const char* date) {
    std::optional<std::shared_ptr<ReflectionDialogState>> s =
        reflection_dialog_state_new(handles, std::string(date), std::nullopt);
    EXPECT_TRUE(s);
    return s ? *s : nullptr;
  }

  // Starts the day's load and runs the dialog's frames until its draft is in.
  static bool loaded(ReflectionDialogState& s) {
    reflection_load_start(s);
    for (int i = 0; i < 10'000 && !s.draft; ++i) {
      (void)reflection_dialog_step(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return s.draft.has_value();
  }

  DialogStack stack;
};

TEST_F(WellbeingReflectionDialog, SavesThroughTheOutboxAndClosesOnceRecorded) {
  const std::optional<ov::OverlayId> id = open_reflection_dialog(stack.overlays, handles, "2024-05-14", std::nullopt);
  ASSERT_TRUE(id);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Good thing 1"); }));
  EXPECT_TRUE(stack.shows("UTC"));
  EXPECT_FALSE(stack.shows("Delete this answer?")) << "a day never stored";
  // The editor's width in a wide window: the width it asks for, not the
  // frame's 260 px lower bound.
  const daxo::quorrel_controller::WidgetNode* surface = stack.c.node(stack.surface());
  ASSERT_NE(surface, nullptr);
  const float width = daxo::quorrel_widgets::logical_from_units_x(surface->assigned_frame.size.x, stack.c.metrics);
  EXPECT_GE(width, kWellbeingDialogWidth);
  EXPECT_LE(width, 600.0f);
  stack.press("Save");
  // Not complete with nothing written still saves (an empty entry).
  ASSERT_TRUE(frames_until([&] { return stack.open_count() == 0; }));
  std::lock_guard guard(handles.controller->lock);
  ASSERT_TRUE(handles.controller->state.journal);
  ASSERT_EQ(handles.controller->state.journal->pending.size(), 1u);
  EXPECT_EQ(handles.controller->state.journal->pending[0].request.api, "VAPI_PutMyThreeGoodThings");
}

TEST_F(WellbeingReflectionDialog, SavingHoldsEscapeAndAFailedHandOverRetainsTheChange) {
  std::shared_ptr<ReflectionDialogState> s = open("2024-05-14");
  ASSERT_TRUE(s);
  ASSERT_TRUE(loaded(*s)) << s->error;
  s->draft->reflection.items[0].text = "sun";
  // A check failure keeps the draft and says why.
  s->draft->reflection.complete = true;
  reflection_dialog_save(*s);
  EXPECT_EQ(s->error, "Check the date and text. Completion requires three nonempty good things.");
  EXPECT_FALSE(s->submitted);
  s->draft->reflection.complete = false;
  // Saving: the gate and the buttons shut until the change is recorded.
  reflection_dialog_save(*s);
  ASSERT_TRUE(s->submitted) << s->error;
  EXPECT_FALSE(s->close_gate->get());
  EXPECT_FALSE(s->enabled->get());
  // The run's result is discarded (a slot reset): the dialog is Retained,
  // Cancel works again and Save sends the same operation.
  client_task_slot_reset(*handles.outbox);
  EXPECT_FALSE(reflection_dialog_step(*s));
  EXPECT_FALSE(s->submitted);
  EXPECT_EQ(s->error, "Could not save. Your draft is retained; try again. (journal)");
  EXPECT_TRUE(s->close_gate->get() && s->enabled->get());
  ASSERT_TRUE(s->prepared);
  const std::string operation = s->prepared->operation_uuid;
  reflection_dialog_save(*s);
  ASSERT_TRUE(s->submitted);
  EXPECT_EQ(s->prepared->operation_uuid, operation);
  bool closed = false;
  for (int i = 0; i < 10'000 && !closed; ++i) {
    closed = reflection_dialog_step(*s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(closed);
  // The cycle's flush sends it once; the day then loads with its text.
  settle();
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  EXPECT_EQ(standin.calls_of("VAPI_PutMyThreeGoodThings").size(), 1u);
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    EXPECT_TRUE(c.journal && c.journal->pending.empty()) << "the applied change left the journal";
    EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  }
  std::shared_ptr<ReflectionDialogState> again = open("2024-05-14");
  ASSERT_TRUE(again);
  ASSERT_TRUE(loaded(*again)) << again->error;
  EXPECT_TRUE(again->draft->stored);
  EXPECT_EQ(again->draft->reflection.items[0].text, "sun");
  // A sign-out closes a dialog at its next frame.
  std::shared_ptr<ReflectionDialogState> other = open("2024-05-13");
  ASSERT_TRUE(other);
  wellbeing_controller_reset(handles);
  EXPECT_TRUE(reflection_dialog_step(*other));
}

TEST_F(WellbeingReflectionDialog, EscapeDoesNothingWhileSavingAndCancelWorksWhenRetained) {
  std::shared_ptr<ReflectionDialogState> s = open("2024-05-14");
  ASSERT_TRUE(s);
  (void)open_reflection_dialog(stack.overlays, s);
  reflection_load_start(*s);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Good thing 1"); }));
  reflection_dialog_save(*s);
  ASSERT_TRUE(s->submitted) << s->error;
  // The run stays out: its result (if any) is dropped and the slot still
  // reports a run in flight.
  {
    std::lock_guard guard(handles.outbox->lock);
    ++handles.outbox->generation;
    handles.outbox->in_flight = true;
    handles.outbox->completed.reset();
  }
  ASSERT_TRUE(frames_until([&] { return stack.shows("Saving on this device…"); }));
  ov::overlay_dismiss_topmost(stack.overlays);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 1u) << "Escape while saving does nothing";
  // The run ends without a result: Retained, with the reason; Cancel closes.
  {
    std::lock_guard guard(handles.outbox->lock);
    handles.outbox->in_flight = false;
  }
  ASSERT_TRUE(frames_until([&] { return stack.shows_starting("Could not save. Your draft is retained"); }));
  stack.press("Cancel");
  EXPECT_EQ(stack.open_count(), 0u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
