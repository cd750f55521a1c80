// The recovery of an unconfirmed calendar change end to end: the calendar
// client's journal on temp-dir secure storage, the service stand-in applying
// a create and dropping its reply, the dialog on a real overlay runtime, the
// recovery task in the month page's slot and the host step applying its
// result.
#include "shell/dialogs/event_handoff/saved_change_recovery.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "core/ids/uuid.hpp"
#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/host_dialogs.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/dialogs/event_handoff/edit_handoff.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::shell::handoff {
namespace {

namespace qc = daxo::quorrel_controller;
using veltan::SavedChangeRecoveryMode;

constexpr const char* kEdit1 = "0189abcd-ef01-7abc-8def-0123456789ab";
constexpr const char* kEdit2 = "0189abcd-ef01-7abc-8def-0123456789ac";
const std::string kKey = "tovracal.veltan-mutation.v1.u-1";


class Recovery : public veltan::testing::VeltanSession, public testing::DialogStack {
 protected:
  EventDialogHandles handles;
  std::optional<zrcore::SessionCredentials> session;
  host::FlagHandle tick = std::make_shared<std::atomic<bool>>(false);

  void SetUp() override {
    VeltanSession::SetUp();
    veltan.add_calendar(daxo::standin::VeltanStandIn::calendar_row("cal-1", 23));
    session = session_credentials_clone();
    handles.ready_session = [this] { return session; };
    handles.month_mutation_tick = tick;
  }
  void TearDown() override {
    close_all();
    client_task_slot_reset(*handles.month.saved_change);
    VeltanSession::TearDown();
  }

  daxo::Result<RObj> create(const std::string& title, const char* edit = kEdit1) {
    std::vector<std::string> fields(24);
    fields[0] = "cal-1";
    fields[1] = title;
    fields[14] = *ids::new_uuid_v7_text(0);
    return run(veltan::veltan_send_request(client(std::string(edit)), "VAPI_CreateEvent", fields, {}, {}));
  }
  std::optional<veltan::Operation> entry() {
    auto stored_text = stored(kKey);
    if (!stored_text) return std::nullopt;
    auto op = veltan::parse_saved_change(*stored_text);
    return op.ok() ? std::optional<veltan::Operation>(*op) : std::nullopt;
  }
  // A create the service applied and whose reply was lost.
  void lose_a_create(const std::string& title) {
    veltan.drop_after_apply("VAPI_CreateEvent");
    ASSERT_FALSE(create(title).ok());
    ASSERT_TRUE(veltan::unconfirmed_change_notice());
  }

  ov::OverlayId open_editor() {
    const ov::OverlayId id = host::open_message_dialog(overlays, "Edit Event", "editor");
    pass();
    return id;
  }
  void finish_recovery() { host::wait_for_outcome(handles.month.saved_change, *test.waker); }
  bool step() {
    const bool changed = handle_event_edit_handoff(handles, overlays, {});
    pass();
    return changed;
  }
  void set_a_loaded_window() {
    qcal::EventWindowApplication window;
    window.first_day = 20'000;
    window.end_day = 20'031;
    window.loaded_windows = {qcal::LoadedWindow{"cal-1", "v1", "current", {}, 20'000, 20'030}};
    ASSERT_EQ(qcal::apply_event_window(handles.month.store, std::move(window)), qcal::WindowApplyOutcome::Swapped);
  }
  void wait_until_observed() {
    while (!entry() || !entry()->observed) std::this_thread::yield();
  }
};

TEST_F(Recovery, RetrySendsTheSameRequestOnceAndClosesTheEditor) {
  lose_a_create("Lunch");
  set_a_loaded_window();
  const ov::OverlayId editor = open_editor();
  ASSERT_TRUE(open_unconfirmed_change_dialog(handles, overlays, true, editor));
  pass();
  EXPECT_TRUE(shows(ui_string(TextId{20, 63})));
  EXPECT_TRUE(shows_starting("Lunch\n\n"));
  // The dialog took the notice.
  EXPECT_FALSE(veltan::unconfirmed_change_notice());
  press(ui_string(TextId{20, 64}));
  EXPECT_EQ(open_count(), 1u);  // the editor waits for the result
  finish_recovery();
  EXPECT_TRUE(step());
  EXPECT_EQ(veltan.event_count(), 1u);
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 2u);
  EXPECT_FALSE(ov::overlay_is_open(overlays, editor));
  ASSERT_EQ(open_count(), 1u);
  EXPECT_TRUE(shows(ui_string(TextId{20, 62})));
  EXPECT_EQ(handles.month.changed_ids->get().ids,
            veltan::saved_change_affected_events(*entry()));
  EXPECT_FALSE(handles.month.changed_ids->get().ids.empty());
  EXPECT_TRUE(qcal::calendar_store_loaded_windows(handles.month.store).empty());
  EXPECT_TRUE(tick->load());
  wait_until_observed();
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(handles.month.store));
}

TEST_F(Recovery, KeepingTheStateClosesTheEntryAfterItsConfirmation) {
  lose_a_create("Lunch");
  const ov::OverlayId editor = open_editor();
  ASSERT_TRUE(open_unconfirmed_change_dialog(handles, overlays, true, editor));
  pass();
  const std::string keep = ui_string(TextId{20, 65});
  press(keep);
  ASSERT_EQ(open_count(), 3u);
  EXPECT_TRUE(shows(ui_string(TextId{13, 281})));
  press(ui_string(TextId{1, 2}));  // Cancel: only the confirmation goes
  ASSERT_EQ(open_count(), 2u);
  EXPECT_TRUE(shows(ui_string(TextId{20, 63})));
  press(keep);
  press(keep);  // the confirmation's
  EXPECT_EQ(open_count(), 1u);
  finish_recovery();
  EXPECT_TRUE(step());
  EXPECT_FALSE(ov::overlay_is_open(overlays, editor));
  EXPECT_EQ(open_count(), 0u);  // no "change is saved" notice for a kept state
  ASSERT_TRUE(entry());
  EXPECT_TRUE(entry()->closed);
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 1u);
}

TEST_F(Recovery, ClosedDialogComesBackWithTheNextRefusedChange) {
  lose_a_create("Lunch");
  ASSERT_TRUE(open_unconfirmed_change_dialog(handles, overlays, false, 0));
  pass();
  press(ui_string(TextId{1, 1}));
  EXPECT_EQ(open_count(), 0u);
  // Another change is refused with the journal's text and names the first.
  auto refused = create("Dinner", kEdit2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), veltan::kEarlierChangeUnconfirmed);
  ASSERT_TRUE(open_unconfirmed_change_dialog(handles, overlays, false, 0));
  pass();
  EXPECT_TRUE(shows_starting("Lunch\n\n" + std::string(veltan::kEarlierChangeUnconfirmed)));
  EXPECT_EQ(veltan.event_count(), 1u);
}

TEST_F(Recovery, AnotherAccountsChangeNeverShows) {
  lose_a_create("Lunch");
  session->user_uuid = "u-2";
  EXPECT_FALSE(open_unconfirmed_change_dialog(handles, overlays, false, 0));
  EXPECT_TRUE(veltan::unconfirmed_change_notice());  // left for its account
  // Its check is refused for the signed-in account, and signed out.
  const daxo::Status other = check_saved_calendar_change(handles, "u-1", std::nullopt, false, 0,
                                                         SavedChangeRecoveryMode::Retry);
  EXPECT_EQ(other.error().to_string(), ui_string(TextId{20, 60}));
  session.reset();
  const daxo::Status signed_out = check_saved_calendar_change(handles, "u-1", std::nullopt, false, 0,
                                                              SavedChangeRecoveryMode::Retry);
  EXPECT_EQ(signed_out.error().to_string(), ui_string(TextId{20, 59}));
  EXPECT_FALSE(open_unconfirmed_change_dialog(handles, overlays, false, 0));
}

// At sign-in the journal is checked once per account, when nothing shows; a
// change confirmed by the check reloads the views and opens nothing.
TEST_F(Recovery, TheSignInCheckRunsOnceWhenTheScreenIsFree) {
  lose_a_create("Lunch");
  veltan::clear_unconfirmed_change_notice();
  std::uint64_t generation = 1;
  handles.sign_in_generation = [&generation] { return generation; };
  const ov::OverlayId shown = open_editor();
  EXPECT_FALSE(step());
  EXPECT_FALSE(handles.month.saved_change->busy());
  ov::overlay_close(overlays, shown);
  pass();
  EXPECT_FALSE(step());
  EXPECT_TRUE(handles.month.saved_change->busy());
  EXPECT_EQ(handles.month.checked_owner->get(), std::optional<std::string>("u-1"));
  finish_recovery();
  EXPECT_TRUE(step());
  EXPECT_EQ(open_count(), 0u);
  EXPECT_EQ(veltan.event_count(), 1u);
  EXPECT_FALSE(handles.month.changed_ids->get().ids.empty());
  wait_until_observed();
  // The same account again, also after another sign-in: no second check.
  EXPECT_FALSE(step());
  generation = 2;
  EXPECT_FALSE(step());
  EXPECT_FALSE(handles.month.saved_change->busy());
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 2u);
}

// A process killed while the service held the reply of a change it had
// applied: the next start finds the journal's entry, waits while a dialog
// shows, then settles it with one event on the service.
TEST_F(Recovery, AChangeCutOffByAKilledProcessIsSettledAtTheNextStart) {
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_CreateEvent", gate);
  const std::string url = standin.base_url(), folder = home->path().string();
  const char* argv[] = {JOURNAL_CRASH_CHILD, url.c_str(), folder.c_str(), kEdit1, nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, JOURNAL_CRASH_CHILD, nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  ASSERT_TRUE(gate->wait_until_held(1));
  ASSERT_EQ(veltan.event_count(), 1u) << "applied before the reply was held";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(entry().has_value()) << "the change was journaled before it was sent";
  EXPECT_FALSE(entry()->observed);
  gate->release();

  // This process is the next start: nothing of the child's notice is here.
  EXPECT_FALSE(veltan::unconfirmed_change_notice());
  const ov::OverlayId shown = open_editor();
  EXPECT_FALSE(step());
  EXPECT_FALSE(handles.month.saved_change->busy()) << "no check while a dialog shows";
  ov::overlay_close(overlays, shown);
  pass();
  EXPECT_FALSE(step());
  EXPECT_TRUE(handles.month.saved_change->busy());
  finish_recovery();
  EXPECT_TRUE(step());
  EXPECT_EQ(veltan.event_count(), 1u) << "the retried request made no second event";
  EXPECT_EQ(standin.calls_of("VAPI_CreateEvent").size(), 2u);
  EXPECT_FALSE(handles.month.changed_ids->get().ids.empty());
  EXPECT_TRUE(tick->load());
  wait_until_observed();
}

// A failed deletion gives the waiting unconfirmed change the first say; a
// failed creation or update shows its own dialog.
TEST_F(Recovery, OnlyADeletionFailureOpensTheUnconfirmedChange) {
  lose_a_create("Lunch");
  // The account's look for a saved change counts as done: one started by the
  // first step could settle the change on its own thread before the second.
  handles.month.checked_owner->set("u-1");
  {
    std::lock_guard guard(handles.event_updated_slot->lock);
    handles.event_updated_slot->completed.emplace(EventChangeSlot::element_type::Completed{ClientTaskError{"x"}, 1});
  }
  EXPECT_FALSE(step());
  EXPECT_TRUE(shows(ui_string(TextId{20, 90})));
  close_all();
  {
    std::lock_guard guard(handles.month.deletion->lock);
    handles.month.deletion->completed.emplace(
        host::EventDeleteSlot::element_type::Completed{ClientTaskError{"timed out"}, 1});
  }
  EXPECT_FALSE(step());
  EXPECT_TRUE(shows(ui_string(TextId{20, 63})));
  EXPECT_FALSE(shows(ui_string(TextId{20, 91})));
}

TEST(UnconfirmedChange, TheBodyNamesTheEventOfTheRecordedRequest) {
  struct Case {
    const char* api;
    std::size_t at;
    const char* title;
    const char* named;
  };
  const Case cases[] = {
      {"VAPI_CreateEvent", 1, "Lunch", "Lunch"},
      {"VAPI_PatchEvent", 2, "Standup", "Standup"},
      {"VAPI_SplitRecurringSeries", 5, "Weekly", "Weekly"},
      {"VAPI_CreateRecurrenceException", 5, "Moved", "Moved"},
      {"VAPI_CreateEvent", 1, "", "Calendar change"},
      {"VAPI_DeleteEvent", 1, "Lunch", "Calendar change"},
  };
  for (const Case& k : cases) {
    veltan::Operation op;
    op.api = k.api;
    op.fields.assign(k.at + 1, "x");
    op.fields[k.at] = k.title;
    EXPECT_EQ(unconfirmed_change_body(op, "timed out"),
              std::string(k.named) + "\n\ntimed out\n\n" + ui_string(TextId{20, 112}))
        << k.api << " " << k.title;
  }
  veltan::Operation short_fields;
  short_fields.api = "VAPI_PatchEvent";
  short_fields.fields = {"a"};
  EXPECT_TRUE(unconfirmed_change_body(short_fields, "e").starts_with("Calendar change\n\n"));
}

}  // namespace
}  // namespace daxo_app_shared::shell::handoff
