// The feedback dialog and the feature survey on a real controller and
// overlay runtime, sending to the stand-in over loopback HTTP, with the
// file secure storage of a private home.
#include <gtest/gtest.h>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "host/app/user_metadata.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"
#include "shell/dialogs/feedback/feature_survey.hpp"
#include "shell/dialogs/feedback/feedback_dialog.hpp"
#include "shell/dialogs/feedback/feedback_pending.hpp"
#include "standin/services/feedback_standin.hpp"

namespace daxo_app_shared::shell::feedback {
namespace {

using daxo::standin::FeedbackStandIn;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;

const std::string kThanks =
    "Thank you, your feedback has been gratefully received and will be sent to department 12 for processing by a focus "
    "group which will meditate upon it. There will be soul-searching and self-improvement.";
const std::string kUnconfirmed =
    "Submission could not be confirmed. Your request is saved; retry to check or complete it.";

class FeedbackDialogs : public testing::SignedInTestSession, public handoff::testing::DialogStack {
 protected:
  void SetUp() override {
    SignedInTestSession::SetUp();
    feedback.add_session("u-1", "tok-1");
    feature_survey_reset_for_tests();
  }
  void TearDown() override {
    close_all();
    SignedInTestSession::TearDown();
  }
  std::shared_ptr<ns::SecureStorage> storage() { return pending_storage(); }
  std::optional<std::string> stored(const std::string& key) { return storage()->read(key).value(); }
  FeedbackDialogCell open() {
    std::optional<FeedbackDialogCell> state = open_feedback_dialog(overlays);
    EXPECT_TRUE(state.has_value());
    pass();
    return *state;
  }
  void write(const FeedbackDialogCell& state, std::string title, std::string description) {
    feedback_text_changed(state, 0, std::move(title));
    feedback_text_changed(state, 1, std::move(description));
  }
  // Waits for the send to end. A quick one may have ended already and been
  // taken by the pass after the press (or its dialog closed by it, when the
  // answer signed the account out); one still waiting to be taken by an open
  // dialog must be seen by the host's probe.
  void settle(const FeedbackDialogCell& state) {
    const FeedbackTaskSlot slot = state.borrow()->task_slot;
    while (true) {
      const auto seen = test.waker->wakes();
      if (slot->has_outcome() || slot->is_idle()) break;
      ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
    }
    if (slot->has_outcome() && open_count() > 0) {
      EXPECT_TRUE(feedback_has_pending_result());
    }
    pass();
    pass();
  }
  // Frames until `done` holds, waiting for a wake between them (the answer
  // may arrive before or during any pass; every arrival wakes the UI).
  template <class Done>
  void pass_until(Done done) {
    while (true) {
      const auto seen = test.waker->wakes();
      pass();
      if (done()) return;
      ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
    }
  }
  // The read-only switch of the dialog's text inputs.
  std::vector<bool> inputs_read_only() {
    std::vector<daxo::quorrel_controller::WidgetId> all;
    daxo::quorrel_controller::controller_collect_subtree_ids(c, surface(), all);
    std::vector<bool> out;
    for (auto w : all)
      if (auto* t = dynamic_cast<qti::QuorrelTextInput*>(c.widget(w))) out.push_back(!t->edit_state().has_value());
    return out;
  }
  FeedbackStandIn feedback{standin};
};

TEST_F(FeedbackDialogs, SignedOutShowsOnlyTheMessage) {
  sign_in("", "");
  EXPECT_FALSE(open_feedback_dialog(overlays).has_value());
  pass();
  EXPECT_EQ(open_count(), 1u);
  EXPECT_TRUE(shows("Sign in to submit a bug report or feature request."));
}

TEST_F(FeedbackDialogs, ConfirmedSendThanksAndForgetsTheRequest) {
  FeedbackDialogCell state = open();
  EXPECT_TRUE(shows("Bug or feature request"));
  EXPECT_FALSE(shows(kUnconfirmed));
  EXPECT_EQ(inputs_read_only(), (std::vector<bool>{false, false}));
  // A second dialog of the account would overwrite the saved request.
  EXPECT_FALSE(open_feedback_dialog(overlays).has_value());
  pass();
  EXPECT_EQ(open_count(), 1u);

  write(state, "  Crash on start  ", "It stopped.\n");
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  feedback.hold_next(gate);
  press("Submit");
  EXPECT_TRUE(shows("Submitting…"));
  // Saved before the send, trimmed.
  const std::string key = feedback_pending_key("u-1");
  ASSERT_TRUE(stored(key).has_value());
  EXPECT_NE(stored(key)->find("\"title\":\"Crash on start\""), std::string::npos);
  EXPECT_FALSE(state.borrow()->submit_enabled->get());
  // The button is off; its action, run while in flight, changes nothing.
  ASSERT_TRUE(gate->wait_until_held());
  const std::uint64_t generation = state.borrow()->task_slot->current_generation();
  feedback_submit(state, overlays, 0);
  EXPECT_EQ(state.borrow()->task_slot->current_generation(), generation);
  EXPECT_TRUE(shows("Submitting…"));
  gate->release();
  settle(state);
  EXPECT_TRUE(shows(kThanks));
  EXPECT_FALSE(stored(key).has_value());
  ASSERT_EQ(feedback.requests().size(), 1u);
  EXPECT_EQ(feedback.requests()[0][1], "Crash on start");
  EXPECT_EQ(feedback.requests()[0][2], "It stopped.");
  EXPECT_FALSE(feedback_has_pending_result());
}

TEST_F(FeedbackDialogs, UnclearSendIsRestoredAndRetriedWithTheSameUuid) {
  feedback.set_answer(FeedbackStandIn::Answer::Drop);
  FeedbackDialogCell state = open();
  write(state, "Title", "Text");
  press("Submit");
  settle(state);
  EXPECT_TRUE(shows(kUnconfirmed));
  const std::string uuid = state.borrow()->request.request_uuid;
  EXPECT_EQ(inputs_read_only(), (std::vector<bool>{true, true}));
  // Edits are dropped while the request is the saved one.
  feedback_text_changed(state, 0, "Changed");
  EXPECT_EQ(state.borrow()->request.title, "Title");
  press("Cancel");
  EXPECT_EQ(open_count(), 0u);

  // Reopened: restored read-only with its status; the retry sends the same uuid.
  feedback.set_answer(FeedbackStandIn::Answer::Confirm);
  FeedbackDialogCell again = open();
  EXPECT_TRUE(shows(kUnconfirmed));
  EXPECT_EQ(inputs_read_only(), (std::vector<bool>{true, true}));
  EXPECT_EQ(again.borrow()->request.request_uuid, uuid);
  press("Submit");
  settle(again);
  EXPECT_TRUE(shows(kThanks));
  for (const auto& call : standin.calls_of("VAPI_SubmitFeedback")) EXPECT_EQ(call.request->p3[8], uuid);
  EXPECT_EQ(feedback.requests().size(), 1u);
}

TEST_F(FeedbackDialogs, RejectionMakesTheFieldsEditableWithANewUuid) {
  feedback.set_answer(FeedbackStandIn::Answer::Reject);
  FeedbackDialogCell state = open();
  write(state, "Title", "Text");
  // Read before the press: a quick refusal is taken by the press's own pass.
  const std::string first = state.borrow()->request.request_uuid;
  press("Submit");
  settle(state);
  EXPECT_TRUE(shows_starting("Submission failed: "));
  EXPECT_EQ(inputs_read_only(), (std::vector<bool>{false, false}));
  EXPECT_FALSE(stored(feedback_pending_key("u-1")).has_value());
  EXPECT_NE(state.borrow()->request.request_uuid, first);
  // A sign-in code keeps the record and its uuid.
  feedback.set_answer(FeedbackStandIn::Answer::SignInCode);
  const std::string second = state.borrow()->request.request_uuid;
  press("Submit");
  settle(state);
  EXPECT_EQ(open_count(), 0u);  // signed out: the dialog closed
  auto kept = feedback_request_from_json(*stored(feedback_pending_key("u-1")));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->request_uuid, second);
}

TEST_F(FeedbackDialogs, ValidationRefusesWithoutSaving) {
  FeedbackDialogCell state = open();
  write(state, "   ", "Text");
  press("Submit");
  EXPECT_TRUE(shows("Enter a title of 1–240 UTF-8 bytes."));
  EXPECT_FALSE(stored(feedback_pending_key("u-1")).has_value());
  EXPECT_EQ(standin.calls_of("VAPI_SubmitFeedback").size(), 0u);
}

TEST_F(FeedbackDialogs, CancelWhileHeldKeepsTheSavedRequest) {
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  feedback.hold_next(gate);
  FeedbackDialogCell state = open();
  write(state, "Title", "Text");
  press("Submit");
  ASSERT_TRUE(gate->wait_until_held());
  press("Cancel");
  gate->release();
  host::wait_for_outcome(state.borrow()->task_slot, *test.waker);
  pass();
  EXPECT_TRUE(stored(feedback_pending_key("u-1")).has_value());
  // The closed dialog's entry goes once its slot does.
  state = FeedbackDialogCell{};
  EXPECT_FALSE(feedback_has_pending_result());
}

TEST_F(FeedbackDialogs, DamagedRecordIsSetAsideAndItsTextsOffered) {
  const std::string key = feedback_pending_key("u-1");
  const std::string damaged = "[\"feature\",\"Old title\",\"Old text\",\"2.4.4\",\"linux\",\"nope\"]";
  ASSERT_TRUE(storage()->write(key, damaged).ok());
  FeedbackDialogCell state = open();
  EXPECT_FALSE(shows(kUnconfirmed));
  EXPECT_EQ(inputs_read_only(), (std::vector<bool>{false, false}));
  EXPECT_EQ(state.borrow()->request.title, "Old title");
  EXPECT_EQ(state.borrow()->request.kind, "feature");
  EXPECT_NE(state.borrow()->request.request_uuid, "nope");
  EXPECT_FALSE(stored(key).has_value());
  EXPECT_EQ(stored(ns::unreadable_record_key(key)).value_or(""), damaged);
}

TEST_F(FeedbackDialogs, SurveyOpensOncePerAccountAndWaitsForAnEmptyStack) {
  const zrcore::SessionCredentials session = session_credentials_clone();
  // Another dialog open: deferred, nothing remembered.
  (void)open();
  EXPECT_EQ(open_feature_survey(overlays, session), SurveyOpening::Deferred);
  EXPECT_FALSE(stored(host::user_metadata_key("u-1")).has_value());
  close_all();
  // Empty stack: remembered first, then shown.
  EXPECT_EQ(open_feature_survey(overlays, session), SurveyOpening::Opened);
  pass();
  EXPECT_TRUE(shows("What features would you like most to see in the next version of tovra.cal?"));
  EXPECT_NE(stored(host::user_metadata_key("u-1")).value_or("").find("\"feature_feedback_opened\":true"),
            std::string::npos);
  close_all();
  EXPECT_EQ(open_feature_survey(overlays, session), SurveyOpening::NotWanted);
  // A new run reads the record: still not offered.
  feature_survey_reset_for_tests();
  EXPECT_EQ(open_feature_survey(overlays, session), SurveyOpening::NotWanted);
  // Another account's session does not open it for this one.
  zrcore::SessionCredentials other = session;
  other.user_uuid = "u-2";
  EXPECT_EQ(open_feature_survey(overlays, other), SurveyOpening::NotWanted);
}

TEST_F(FeedbackDialogs, SurveySubmitSavesThenSendsItsAnswers) {
  const zrcore::SessionCredentials session = session_credentials_clone();
  feedback.set_answer(FeedbackStandIn::Answer::Drop);
  ASSERT_EQ(open_feature_survey(overlays, session), SurveyOpening::Opened);
  pass();
  // Tick Notes and Other via the check boxes.
  std::vector<daxo::quorrel_controller::WidgetId> all;
  daxo::quorrel_controller::controller_collect_subtree_ids(c, surface(), all);
  int box = 0;
  for (auto w : all) {
    auto* cb = dynamic_cast<daxo::quorrel_widgets::quorrel_checkbox::QuorrelCheckbox*>(c.widget(w));
    if (!cb) continue;
    if (box == 1 || box == 3) cb->flip();
    ++box;
  }
  EXPECT_EQ(box, 4);
  // The first answer is held, so the in-flight state can be seen.
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  feedback.hold_next(gate);
  press("Submit");
  EXPECT_TRUE(shows("Submitting…"));
  ASSERT_TRUE(gate->wait_until_held());
  const std::string key = survey_pending_key("u-1");
  auto saved = feedback_request_from_json(stored(key).value_or(""));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->title, "Next version feature preferences");
  EXPECT_EQ(saved->description,
            R"({"end_to_end_encryption":false,"notes":true,"other":true,"other_text":"","tasks":false})");
  // Unclear: kept for a retry, which sends the same uuid and, confirmed,
  // closes the survey and removes the saved answer.
  gate->release();
  pass_until([&] { return shows(kUnconfirmed); });
  pass();  // the Submit button takes its enabled switch in the next frame
  feedback.set_answer(FeedbackStandIn::Answer::Confirm);
  press("Submit");
  pass_until([&] { return open_count() == 0; });
  EXPECT_FALSE(stored(key).has_value());
  ASSERT_EQ(feedback.requests().size(), 1u);
  EXPECT_EQ(feedback.requests()[0][8], saved->request_uuid);
}

}  // namespace
}  // namespace daxo_app_shared::shell::feedback
