// The change review's actions connected to the Google client's recovery, on
// the real overlay runtime and controller with the owner's store in a temp
// dir: the refusals and owner changes with the series engine faked in
// memory, the host's step and Try again on the real engine against the
// Google stand-in.
#include "host/app/connected_calendars_recovery.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "external_calendars/google_series_coordinator/series_coordinator.hpp"
#include "external_calendars/tests/google_series_support.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "host/app/host_dialogs.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::host {
namespace {

namespace ec = external_calendars;
using Json = nlohmann::json;

class ReviewActions : public ec::GoogleStoreSession {
 protected:
  void SetUp() override {
    GoogleStoreSession::SetUp();
    (void)connect("me@example.com", "team@group.calendar.google.com", "Team", true, true);
    ec::SeriesSplitOperation op;
    op.operation_id = "op-7";
    op.owner = "u-1";
    op.account = "me@example.com";
    op.calendar_id = "team@group.calendar.google.com";
    op.master_id = "s1";
    op.boundary = Json{{"date", "2024-05-10"}};
    op.successor_body = Json{{"summary", "Weekly (new)"}};
    op.summary = "Weekly (new)";
    op.original_summary = "Weekly";
    fake.stored["u-1"] = op;
    ports = GoogleRecoveryPorts{fake.engine(), slot, [this] { return std::optional<ov::OverlayHandles>(dialogs.overlays); },
                                [](const SeriesChangeRecord&) { return std::optional<std::string>("Team"); }};
    pending = google_pending_change_ports(ports);
  }
  // The review as the host opens it, with a progress overlay below it.
  ReviewActionContext open_review() {
    progress = open_message_dialog(dialogs.overlays, "", "Finishing pending Google calendar change…");
    ec::series_review_publish(fake.stored["u-1"], false);
    std::optional<PendingChangeReview> review = pending.take_review("u-1");
    EXPECT_TRUE(review);
    EXPECT_EQ(review->record.operation_id, "op-7");
    EXPECT_TRUE(review->record.has_successor_body);
    texts = change_review_texts(review->record, review->conflict, "Team");
    ReviewActionContext context{"u-1", cells, progress, dialogs.overlays, review->record.operation_id, std::nullopt};
    review_id = open_change_review_dialog(dialogs.overlays, texts, context, pending);
    dialogs.pass();
    return context;
  }
  void finish() {
    for (int i = 0; i < 1000 && !cells.slot->has_outcome(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(cells.slot->take_outcome());
  }

  ec::FakeSeriesEngine fake;
  GoogleRecoveryPorts ports;
  PendingChangePorts pending;
  PendingChangeCells cells;
  shell::handoff::testing::DialogStack dialogs;
  ChangeReviewTexts texts;
  ov::OverlayId progress = 0, review_id = 0;
};

TEST_F(ReviewActions, StopConfirmsThenClosesBoth) {
  (void)open_review();
  dialogs.press(texts.stop);
  // The review stays under its confirmation.
  EXPECT_TRUE(ov::overlay_is_open(dialogs.overlays, review_id));
  EXPECT_TRUE(dialogs.shows(texts.stop_title));
  dialogs.press(texts.stop);
  EXPECT_FALSE(ov::overlay_is_open(dialogs.overlays, review_id));
  EXPECT_EQ(dialogs.open_count(), 1u) << "only the progress overlay, for the outcome to close";
  {
    std::lock_guard g(cells.overlay->lock);
    EXPECT_EQ(cells.overlay->id, progress);
  }
  finish();
  EXPECT_TRUE(fake.stored["u-1"].abandoned);
  EXPECT_TRUE(fake.stored["u-1"].complete);
  EXPECT_EQ(fake.resumes, 0);
}

TEST_F(ReviewActions, RefusedStartsLeaveTheDialogsOpen) {
  (void)open_review();
  // Another recovery holds the slot: "task already in progress".
  std::optional<daxo::async::Permit> held = ec::series_split_lock().try_lock();
  ASSERT_TRUE(ec::google_series_recovery_start(ports.engine, slot, cells.slot, "op-7", ec::SeriesRecoveryMode::Resume).ok());
  dialogs.press(*texts.try_again);
  EXPECT_TRUE(dialogs.shows("task already in progress"));
  EXPECT_TRUE(ov::overlay_is_open(dialogs.overlays, review_id));
  dialogs.press("Close");
  dialogs.press(texts.stop);
  dialogs.press(texts.stop);
  EXPECT_TRUE(dialogs.shows("task already in progress"));
  EXPECT_TRUE(ov::overlay_is_open(dialogs.overlays, review_id));
  EXPECT_EQ(dialogs.open_count(), 4u) << "progress, review, confirmation, message";
  held.reset();
  finish();
  EXPECT_EQ(fake.resumes, 1);
  EXPECT_FALSE(fake.stored["u-1"].abandoned);
}

TEST_F(ReviewActions, RetryAndAnotherOwner) {
  (void)open_review();
  dialogs.press(*texts.try_again);
  EXPECT_FALSE(ov::overlay_is_open(dialogs.overlays, review_id));
  finish();
  EXPECT_EQ(fake.resumes, 1);
  EXPECT_TRUE(fake.stored["u-1"].complete);

  // Someone else signed in while the review was open: the action just
  // closes it, nothing starts.
  fake.stored["u-1"].complete = false;
  (void)open_review();
  sign_in_as("u-2");
  dialogs.press(texts.stop);
  EXPECT_FALSE(ov::overlay_is_open(dialogs.overlays, review_id));
  EXPECT_FALSE(cells.slot->busy());
  EXPECT_EQ(fake.resumes, 1);
}

// The program's recovery: the host's step and the review's buttons on the
// real series engine, with an interrupted split at the Google stand-in.
class EngineRecovery : public ec::test_series::SeriesStandIn {
 protected:
  void SetUp() override {
    SeriesStandIn::SetUp();
    // The same services with a counted UI waker: a finished task wakes it.
    namespace ns = daxo::quorrel_app::native_services;
    auto services = std::make_shared<ns::NativeServices>(*native_services());
    services->ui_waker = waker;
    install_native_services(std::move(services));
    step.emplace(google_pending_change_ports(
        GoogleRecoveryPorts{ec::series_engine(), slot, [this] { return std::optional<ov::OverlayHandles>(dialogs.overlays); },
                            [](const SeriesChangeRecord&) { return std::optional<std::string>("Team"); }}));
  }
  // A split whose write answer is lost: its record stays unfinished.
  std::string interrupt() {
    google.drop_write_answers(1);
    EXPECT_FALSE(run(ec::series_coordinator_run("u-1", ec::test_series::kCalendar, access(), edited(), false)).ok());
    (void)ec::series_review_take("u-1");  // the editor's own review of its save
    auto stored = ec::series_operation_load("u-1");
    EXPECT_TRUE(stored.ok() && *stored && !(*stored)->complete);
    return stored.ok() && *stored ? (*stored)->operation_id : std::string();
  }
  // A host update once the started recovery has ended; whether it succeeded.
  bool update_when_ended() {
    if (!step->cells().slot->busy()) step->run("u-1");  // starts the owner's recovery
    wait_for_outcome(step->cells().slot, *waker);
    return step->run("u-1");
  }
  std::size_t inserts() const {
    std::size_t n = 0;
    for (const auto& r : google.requests()) n += r.method == "POST" && r.path.ends_with("/events");
    return n;
  }

  std::shared_ptr<daxo::standin::CountingUiWaker> waker = std::make_shared<daxo::standin::CountingUiWaker>();
  shell::handoff::testing::DialogStack dialogs;
  std::optional<PendingChangeStep> step;
};

TEST_F(EngineRecovery, TheFirstUpdateFinishesAnInterruptedSplit) {
  const std::string successor = interrupt();
  const std::size_t before = inserts();
  EXPECT_TRUE(update_when_ended());
  expect_final_state(successor);
  EXPECT_EQ(inserts(), before) << "the successor Google made is adopted";
  EXPECT_EQ(dialogs.open_count(), 0u);
  // Once per owner: the next updates start nothing.
  const std::size_t requests = google.requests().size();
  step->run("u-1");
  step->run("u-1");
  EXPECT_FALSE(step->running());
  EXPECT_EQ(google.requests().size(), requests);
}

TEST_F(EngineRecovery, AFailedResumeOpensTheReviewAndTryAgainFinishesIt) {
  const std::string successor = interrupt();
  google.fail_next_writes(1, 400);
  const ov::OverlayId progress = open_message_dialog(dialogs.overlays, "", "Finishing pending Google calendar change…");
  {
    std::lock_guard g(step->cells().overlay->lock);
    step->cells().overlay->id = progress;
  }
  EXPECT_FALSE(update_when_ended());
  dialogs.pass();
  ASSERT_TRUE(dialogs.shows("Google event edit wasn’t completed"));
  EXPECT_TRUE(ov::overlay_is_open(dialogs.overlays, progress)) << "the review's actions take the wait on";
  dialogs.press("Try again");
  EXPECT_FALSE(dialogs.shows("Google event edit wasn’t completed"));
  EXPECT_TRUE(update_when_ended());
  EXPECT_FALSE(ov::overlay_is_open(dialogs.overlays, progress));
  expect_final_state(successor);
}

}  // namespace
}  // namespace daxo_app_shared::host
