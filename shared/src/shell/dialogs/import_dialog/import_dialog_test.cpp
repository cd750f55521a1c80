// The import dialog on a real overlay runtime and controller, headless: its
// tasks run against the calendar service stand-in and the Google fake over
// loopback HTTP, or as held tasks whose replies the test gives, so races are
// played in a fixed order.
#include "shell/dialogs/import_dialog/import_dialog.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/store.hpp"
#include "host/app/account_data.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_texts/translations.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"
#include "standin/services/google_standin.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::shell::import_dialog {
namespace {

namespace qcal = daxo::quorrel_widgets::calendar;
using ci::ImportTaskResult;
using nlohmann::json;
using TaskResult = daxo::Result<ImportTaskResult>;

// The stored refresh token, the fake's source calendar and the picker labels expected below are
// tied to this one account, so they must change together.
constexpr const char* kAccount = "ann@gmail.test";
constexpr const char* kSource = "team@group.calendar.google.test";
constexpr const char* kClientId = "1234-test.apps.googleusercontent.com";
// SetUp adds a calendar with this id to the service, and the job and destination rows built by
// hand refer to the same one.
constexpr const char* kDestination = "0189abcd-ef01-7abc-8def-0123456789ac";

// Expected texts are looked up by id, so a reworded translation does not break the comparisons
// that use this helper.
std::string t(TextId id) { return ui_string(id); }

// A task that ends with whatever the test sends (or fails when the sender goes).
daxo::async::Task<TaskResult> held_task(daxo::async::OneshotReceiver<ImportTaskResult> reply) {
  // The receiver yields an empty optional when the sender is destroyed without sending. That
  // becomes an error result, so a dropped sender ends the task instead of leaving it waiting.
  std::optional<ImportTaskResult> r = co_await reply;
  if (!r) co_return daxo::make_error_owned("reply dropped");
  co_return std::move(*r);
}

// Builds a calendar row by column position. Columns not set here keep their default value; the
// tests read the name back from column 5, so that index must match the row layout the dialog uses.
veltan::Row calendar_row(std::string id, std::string name, std::string role) {
  veltan::Row row(23);
  row[0] = std::move(id);
  // The same workspace id that the resolve_workspace port in ports() returns.
  row[1] = "ws-1";
  row[3] = "user";
  row[5] = std::move(name);
  row[7] = "#336699";
  row[10] = "active";
  row[15] = std::move(role);
  return row;
}

// The account is fixed, so two sources made here differ by remote id and name alone. A repeated
// remote id therefore stands for the same calendar listed again, possibly renamed.
ci::SourceCalendar google_source(std::string remote, std::string name) {
  return {kAccount, std::move(remote), std::move(name), "#16a765", ci::ec::ExternalCalendarKind::Google};
}

// Joins the calendar service session with the overlay stack and adds what the ports need. Tests
// steer the dialog by changing these members between frames: the port lambdas read them when
// called, not when the dialog is opened.
class ImportDialogTest : public veltan::testing::VeltanSession, public handoff::testing::DialogStack {
 protected:
  // Must stay above host, which is initialised from it; members are constructed in declaration
  // order.
  qcal::CalendarStore store;
  host::HostHandles host = host::host_handles_new(store);
  // Read afresh at each call of the session port. Emptying it plays a signed-out user, and
  // changing it while a dialog is open plays an account switch.
  std::optional<std::string> signed_in = std::string("u-1");
  daxo::standin::GoogleStandIn google;
  daxo::standin::TempDir data_home;
  // Shared by the open_store calls of one test, so reopening the dialog goes through the same
  // slot.
  ci::ec::ExternalCalendarStoreSlot store_slot = ci::ec::external_calendar_store_slot_new();
  // While set, open_store fails with this text as the outer message and "disk" as its cause, which
  // lets a test check which of the two reaches the user.
  std::optional<std::string> store_failure;
  // The connection task the dialog starts: its reply comes from the test.
  std::optional<daxo::async::OneshotSender<ImportTaskResult>> connect_reply;
  // Raised when the port is called, before its task runs, so a test can check at once that a click
  // started a connection or was ignored.
  int connects = 0;
  // Connection tasks that have ended (their result then goes to the slot).
  std::shared_ptr<std::atomic<int>> connects_ended = std::make_shared<std::atomic<int>>(0);

  // The base set-up comes first because the lines after it already use the service and the test
  // storage. The settings must be in place before a dialog opens, as its tasks take their Google
  // addresses from them.
  void SetUp() override {
    VeltanSession::SetUp();
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    // Loading needs a zone it can resolve: with an unknown name the dialog reports an error and
    // stays unloaded, as LoadingFailureAndSavedImport shows.
    veltan.set_working_time_zone({"", "Europe/Berlin"});
    veltan.add_calendar(calendar_row(kDestination, "Family", "owner"));
    ServiceSettings settings;
    // The refresh token below is stored under a key that includes this client id; if the two
    // differed, the token would not be found.
    settings.google_client_id = kClientId;
    settings.google_client_secret = "GOCSPX-test";
    settings.google_token_endpoint = google.token_endpoint();
    settings.google_userinfo_endpoint = google.userinfo_endpoint();
    settings.google_calendar_api_base = google.calendar_api_base();
    settings.google_authorization_endpoint = google.server().url("/auth");
    set_service_settings_for_tests(settings);
    // With a refresh token already stored, the end-to-end import can read the source calendar
    // without going through the connection step. The key joins user, client id and account.
    ASSERT_TRUE(test.storage
                    ->write(ci::ec::google_refresh_token_key("u-1", kClientId, kAccount), std::string("refresh-") + kAccount)
                    .ok());
    google.add_calendar(kAccount, {{"id", kSource}, {"summary", "Team"}, {"accessRole", "owner"},
                                   {"timeZone", "Europe/Berlin"}, {"backgroundColor", "#16a765"}});
  }
  void TearDown() override {
    // Destroying the sender first ends a connection task still waiting for its reply, with "reply
    // dropped". The overlays close next, while the fixture members their ports point at still
    // exist, and the base is torn down last.
    connect_reply.reset();
    close_all();
    // The override is set through a free function and would outlive this fixture, so later tests
    // would be sent to a server that is gone.
    set_service_settings_for_tests(std::nullopt);
    VeltanSession::TearDown();
  }

  // Builds a new set of ports over the same fixture state. The lambdas that capture this must not
  // be called after the fixture is destroyed.
  ImportDialogPorts ports() {
    ImportDialogPorts p;
    p.session = [this]() -> std::optional<zrcore::SessionCredentials> {
      if (!signed_in) return std::nullopt;
      // Keeps the real session's credentials and replaces the user id alone, so a switch to "u-2"
      // changes who is signed in without needing a second session.
      zrcore::SessionCredentials s = session_credentials_clone();
      s.user_uuid = *signed_in;
      return s;
    };
    p.open_store = [this]() -> daxo::Result<ci::ec::ExternalCalendarStore> {
      if (store_failure) return daxo::make_error_with_context(*store_failure, daxo::make_error_owned("disk"));
      // Copied into the inner lambda by value, so the lookup does not depend on this local
      // variable after the call returns.
      const std::string data = (data_home.path() / "data").string();
      return ci::ec::external_calendar_store_open_with(store_slot, std::string("u-1"),
                                                       [data](const char* name) -> std::optional<std::string> {
                                                         // Answers the environment lookup with a temporary
                                                         // directory and reports other variables as unset,
                                                         // which keeps the test away from the data directory
                                                         // of the user running it.
                                                         if (std::string_view(name) == "XDG_DATA_HOME") return data;
                                                         return std::nullopt;
                                                       });
    };
    p.resolve_workspace = [](zrcore::SessionCredentials) -> daxo::async::Task<daxo::Result<std::string>> {
      co_return std::string("ws-1");
    };
    p.connect = [this](daxo::async::OneshotReceiver<std::monostate> cancel) {
      ++connects;
      auto [tx, rx] = daxo::async::oneshot<ImportTaskResult>();
      // A second connection replaces the earlier sender, so connect_reply answers the latest task.
      // A previous task that was still waiting would end with "reply dropped".
      connect_reply.emplace(std::move(tx));
      return connect_waiting(std::move(cancel), std::move(rx), connects_ended);
    };
    return p;
  }
  // Waits for the test's reply or the dialog's cancel, as the real one races them.
  static daxo::async::Task<TaskResult> connect_waiting(daxo::async::OneshotReceiver<std::monostate> cancel,
                                                       daxo::async::OneshotReceiver<ImportTaskResult> reply,
                                                       std::shared_ptr<std::atomic<int>> ended) {
    std::vector<daxo::async::Task<TaskResult>> branches;
    // The receiver is passed as a parameter, not captured. A coroutine keeps its parameters in its
    // own frame, while captures live in the lambda object, which here is a temporary destroyed
    // before the task is finished.
    branches.push_back([](daxo::async::OneshotReceiver<std::monostate> c) -> daxo::async::Task<TaskResult> {
      (void)co_await c;
      co_return daxo::make_error_owned(std::string(ci::kAuthorizationCancelled));
    }(std::move(cancel)));
    branches.push_back(held_task(std::move(reply)));
    // Whichever branch ends first decides the result: the test's reply, or the cancelled error
    // once the dialog signals.
    auto [index, result] = co_await daxo::async::race<TaskResult>(std::move(branches));
    (void)index;
    // Counted before the result is returned, so the count tells that the race is decided, not that
    // the slot has already been offered the result.
    ++*ended;
    co_return std::move(result);
  }
  // Waits on the UI wake-ups until `count` connection tasks have ended.
  void wait_connects_ended(int count) {
    while (connects_ended->load() < count) {
      // The wake count is taken first and the ended count checked again after it. A task that ends
      // between the two reads is caught by the second check, and one that ends later raises the
      // wake count above seen, so no wake is missed.
      const std::size_t seen = test.waker->wakes();
      if (connects_ended->load() >= count) break;
      // A timeout here returns from this helper, which also ends the loop; the failure is recorded
      // but the calling test goes on.
      ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
    }
  }

  // Gives the source calendar three events with a known outcome. The series and its cancelled
  // occurrence are importable and the backwards event is not, hence "2 records to import; 1
  // excluded." in the end-to-end test. The ten weekly repeats do not count as ten records.
  void seed_source() {
    google.put_event(kAccount, kSource,
                     {{"id", "series"},
                      {"summary", "Standup"},
                      {"start", {{"dateTime", "2026-01-05T09:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                      {"end", {{"dateTime", "2026-01-05T09:15:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                      {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=10"}}});
    // The series starts on 5 January and repeats weekly, so 19 January is its third occurrence.
    // The original start must fall exactly on an occurrence for the cancellation to belong to the
    // series.
    google.put_event(kAccount, kSource,
                     {{"id", "dropped"},
                      {"recurringEventId", "series"},
                      {"status", "cancelled"},
                      {"originalStartTime", {{"dateTime", "2026-01-19T09:00:00+01:00"}}}});
    // Starts at 15:00 and ends at 14:00 the same day, which makes it the one event the review has
    // to exclude.
    google.put_event(kAccount, kSource,
                     {{"id", "backwards"},
                      {"summary", "Backwards"},
                      {"start", {{"dateTime", "2026-01-09T15:00:00Z"}}},
                      {"end", {{"dateTime", "2026-01-09T14:00:00Z"}}}});
  }

  // Opens the dialog and lets the loading deliver.
  ImportDialogCell open_loaded() {
    // The opener returns the cell before loading has finished, so having a cell does not mean the
    // form is ready. The first frame and then settle() bring it to the loaded state.
    std::optional<ImportDialogCell> cell = import_dialog_open(host, overlays, ports());
    EXPECT_TRUE(cell.has_value());
    pass();
    settle(*cell);
    EXPECT_TRUE(cell->borrow()->loaded);
    return *cell;
  }
  // Lets the slot's task deliver, then the frames apply it.
  void settle(const ImportDialogCell& cell) {
    // Blocks until the slot holds an outcome, so a task must be in flight when this is called. The
    // outcome still changes nothing in the dialog until frames run.
    host::wait_for_outcome(cell.borrow()->slot, *test.waker);
    pass();
    pass();
  }
  bool flag(const ov::SharedFlagHandle& f) { return f->get(); }
  std::string progress_text(const ImportDialogCell& cell) { return cell.borrow()->progress_text->get().first; }
  // The widgets of the topmost overlay of a type.
  template <class T>
  std::vector<T*> topmost_widgets() {
    // Looks at the topmost overlay alone: with a busy overlay or a picker open, the dialog's own
    // widgets are not found. The matches keep the order in which the ids were collected, which
    // lets a test address the second dropdown as the destination.
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    std::vector<T*> out;
    for (qc::WidgetId w : all)
      if (auto* typed = dynamic_cast<T*>(c.widget(w))) out.push_back(typed);
    return out;
  }
};

// ----- the task protocol and the registry probe -------------------------------------

TEST_F(ImportDialogTest, StartsAreRefusedWhileBusyAndStaleResultsAreLost) {
  // The state is made directly, without the opener, so there is no loading task and no overlay.
  // The test itself has to take results out of the slot.
  ImportDialogCell cell = import_dialog_state_new(session_credentials_clone(), host, ports());
  auto [first_tx, first_rx] = daxo::async::oneshot<ImportTaskResult>();
  // A successful start sets the status, marks the dialog busy and disables closing, all before the
  // task has answered.
  ASSERT_TRUE(start_dialog_task(cell, "first", held_task(std::move(first_rx))));
  EXPECT_TRUE(cell.borrow()->busy);
  EXPECT_FALSE(flag(cell.borrow()->close_enabled));
  // A second start while busy: refused without touching status or slot.
  const std::uint64_t generation = cell.borrow()->slot->current_generation();
  auto [unused_tx, unused_rx] = daxo::async::oneshot<ImportTaskResult>();
  EXPECT_FALSE(start_dialog_task(cell, "second", held_task(std::move(unused_rx))));
  EXPECT_EQ(cell.borrow()->status, "first");
  EXPECT_EQ(cell.borrow()->slot->current_generation(), generation);
  // The slot in flight while the dialog thinks it idle.
  cell.borrow_mut()->busy = false;
  EXPECT_FALSE(start_dialog_task(cell, "third", held_task(std::move(unused_rx))));
  EXPECT_EQ(cell.borrow()->status, ui_text(kTaskAlreadyInProgress));
  // The slot is a second guard behind the busy flag. When it refuses, the dialog shows the
  // "already in progress" text and must stay idle with closing enabled, since no task of its own
  // would ever end a busy state.
  EXPECT_FALSE(cell.borrow()->busy);
  EXPECT_TRUE(flag(cell.borrow()->close_enabled));

  // Abandoned, then a newer task: the old reply is dropped, the newer one taken.
  const std::weak_ptr<ClientTaskSlot<ImportTaskResult>> weak_slot = cell.borrow()->slot;
  // The reset frees the slot for a new start although the first task is still waiting. From here
  // on the first task's result belongs to an abandoned run.
  client_task_slot_reset(*cell.borrow()->slot);
  auto [second_tx, second_rx] = daxo::async::oneshot<ImportTaskResult>();
  ASSERT_TRUE(start_dialog_task(cell, "newer", held_task(std::move(second_rx))));
  // Counted before the send: the stale reply's wake may come at once.
  const std::size_t wakes = test.waker->wakes();
  first_tx.send(ci::ImportFailed{"stale"});
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  EXPECT_FALSE(import_result_pending(weak_slot));  // the stale one stored nothing
  second_tx.send(ci::ImportFailed{"newer"});
  host::wait_for_outcome(cell.borrow()->slot, *test.waker);
  EXPECT_TRUE(import_result_pending(weak_slot));
  // Taking the outcome empties the slot, so the probe turns false again. The outcome is a variant
  // around the task result, which is why the text is reached through two nested std::get calls.
  auto taken = cell.borrow()->slot->take_outcome();
  ASSERT_TRUE(taken && std::holds_alternative<ImportTaskResult>(*taken));
  EXPECT_EQ(std::get<ci::ImportFailed>(std::get<ImportTaskResult>(*taken)).text, "newer");
  EXPECT_FALSE(import_result_pending(weak_slot));
  // Drops the last owner of the state and with it the slot. The probe holds a weak pointer, so it
  // must answer false for a slot that no longer exists.
  cell = ImportDialogCell();
  EXPECT_FALSE(import_result_pending(weak_slot));  // the slot went with the dialog
}

// ----- opening ------------------------------------------------------------------------

TEST_F(ImportDialogTest, OpenerRefusalsLoadingCancelAndAccountSwitch) {
  // Without a session the opener gives no cell and shows nothing, unlike the store failure below,
  // which also gives no cell but leaves a message on screen.
  signed_in.reset();
  EXPECT_FALSE(import_dialog_open(host, overlays, ports()).has_value());
  pass();
  EXPECT_EQ(open_count(), 0u);
  signed_in = "u-1";
  store_failure = "Connected calendars are unavailable";
  EXPECT_FALSE(import_dialog_open(host, overlays, ports()).has_value());
  pass();
  EXPECT_TRUE(shows("Connected calendars are unavailable"));  // the message alone, no causes
  close_all();
  store_failure.reset();

  // "Cancel" on the loading overlay before the answer: no dialog opens later.
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  // The service carries out the listing but its reply is held back, which keeps the dialog in its
  // loading phase for as long as the test needs.
  veltan.hold_after_apply("VAPI_ListCalendars", gate);
  std::optional<ImportDialogCell> cell = import_dialog_open(host, overlays, ports());
  ASSERT_TRUE(cell);
  // Makes sure the request is really in flight; otherwise the cancel could come before the task
  // had reached the service.
  ASSERT_TRUE(gate->wait_until_held());
  pass();
  EXPECT_TRUE(shows(t(TextId{18, 28})));
  press(t(TextId{1, 2}));
  EXPECT_EQ(open_count(), 0u);
  EXPECT_FALSE(cell->borrow()->busy);
  // Read before the gate opens, because the late reply may wake the UI immediately and would then
  // be missed.
  const std::size_t wakes = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  pass();
  EXPECT_EQ(open_count(), 0u);

  // An account switch while loading closes the overlay without a dialog.
  cell = import_dialog_open(host, overlays, ports());
  pass();
  // The user changes after the loading overlay has appeared. The frames that follow see a session
  // user other than the one the dialog was opened for.
  signed_in = "u-2";
  pass();
  pass();
  EXPECT_EQ(open_count(), 0u);
}

TEST_F(ImportDialogTest, LoadingFailureAndSavedImport) {
  // The service accepts the odd zone name, so the failure arises in the dialog's loading and not
  // in the opener: a cell is returned, yet loaded stays false and the message is the one overlay
  // left.
  veltan.set_working_time_zone({"", "Mars/Olympus"});
  std::optional<ImportDialogCell> cell = import_dialog_open(host, overlays, ports());
  ASSERT_TRUE(cell);
  pass();
  settle(*cell);
  EXPECT_EQ(open_count(), 1u);
  EXPECT_TRUE(shows("Unknown working time zone: Mars/Olympus"));
  EXPECT_FALSE(cell->borrow()->loaded);
  close_all();

  // A saved unfinished import: the resume status and "Resume".
  veltan.set_working_time_zone({"", "Europe/Berlin"});
  ci::ImportLedger ledger;
  // The owner matches the signed-in user, so the next dialog takes this saved import as its own
  // and offers to resume it.
  ledger.owner = "u-1";
  ASSERT_TRUE(ci::import_ledger_write(ledger).ok());
  const ImportDialogCell loaded = open_loaded();
  EXPECT_EQ(loaded.borrow()->status, t(TextId{18, 8}));
  EXPECT_EQ(import_primary_label(*loaded.borrow()), t(TextId{18, 3}));
  EXPECT_EQ(loaded.borrow()->progress_mode, ProgressMode::Import);  // the busy overlay shows the status
  EXPECT_EQ(progress_text(loaded), t(TextId{18, 8}));
  EXPECT_TRUE(flag(loaded.borrow()->primary_enabled));
  EXPECT_TRUE(flag(loaded.borrow()->cancel_enabled));
}

// ----- the state table ---------------------------------------------------------------

TEST_F(ImportDialogTest, EveryRowOfTheStateTable) {
  const ImportDialogCell cell = open_loaded();
  EXPECT_EQ(open_count(), 1u);  // the loading overlay went, the dialog stays
  // A row starts from the loaded, idle form; set applies the difference and the remaining fields
  // are what the dialog must show for it.
  struct Row {
    const char* name;
    std::function<void(ImportDialogState&)> set;
    bool primary, cancel, form_shown;
    std::string primary_label, cancel_label;
  };
  const std::vector<ci::ExcludedEvent> excluded{{"x", "Backwards", "2026-01-09", "2026-01-09", "ends before it starts"}};
  const Row rows[] = {
      {"not loaded", [](ImportDialogState& s) { s.loaded = false; }, false, false, false, t(kImportLabel),
       t(TextId{18, 5})},
      {"busy, no run", [](ImportDialogState& s) { s.busy = true; }, false, false, false, t(kImportLabel),
       t(TextId{18, 5})},
      {"busy run", [](ImportDialogState& s) { s.busy = s.run_active = true; }, false, true, false, t(kImportLabel),
       t(TextId{18, 5})},
      {"busy run asked to cancel",
       [](ImportDialogState& s) {
         // Cancelling is possible during a run, but just once: with the flag already raised the
         // button goes disabled, in contrast to the row before.
         s.busy = s.run_active = true;
         s.cancel_flag->store(true);
       },
       false, false, false, t(kImportLabel), t(TextId{18, 5})},
      {"finished", [](ImportDialogState& s) { s.finished = true; }, false, false, false, t(kImportLabel),
       t(TextId{18, 5})},
      {"resume", [](ImportDialogState& s) { s.resume_available = true; }, true, true, false, t(TextId{18, 3}),
       t(TextId{18, 5})},
      {"review", [&](ImportDialogState& s) { s.review = excluded, s.review_accepted = 3; }, true, true, false,
       t(kImportRestLabel), t(TextId{18, 6})},
      {"review, nothing accepted", [&](ImportDialogState& s) { s.review = excluded, s.review_accepted = 0; }, false,
       true, false, t(kImportRestLabel), t(TextId{18, 6})},
      {"form", [](ImportDialogState&) {}, true, false, true, t(kImportLabel), t(TextId{18, 5})},
  };
  for (const Row& row : rows) {
    {
      ImportDialogState& s = *cell.borrow_mut();
      // Back to the plain form before the row's change, so that nothing set by an earlier row
      // carries over.
      s.loaded = true;
      s.busy = s.run_active = s.finished = s.resume_available = false;
      s.review.reset();
      // A fresh flag is needed because the "asked to cancel" row leaves its own raised.
      s.cancel_flag = std::make_shared<std::atomic<bool>>(false);
      // Fields written directly are not noticed by themselves; this asks the next frame to
      // rebuild.
      s.dirty = true;
      row.set(s);
    }
    pass();
    // The topmost overlay may be the busy one: look at the dialog's own cells.
    EXPECT_EQ(flag(cell.borrow()->primary_enabled), row.primary) << row.name;
    EXPECT_EQ(flag(cell.borrow()->cancel_enabled), row.cancel) << row.name;
    EXPECT_EQ(import_primary_label(*cell.borrow()), row.primary_label) << row.name;
    EXPECT_EQ(import_cancel_label(*cell.borrow()), row.cancel_label) << row.name;
    const bool busy_overlay = cell.borrow()->progress_overlay.has_value();
    // The limit is the dialog itself plus one busy overlay, even when two busy rows follow each
    // other.
    EXPECT_LE(open_count(), 2u) << row.name << ": never two busy overlays";
    if (row.form_shown) {
      EXPECT_FALSE(busy_overlay);
      EXPECT_TRUE(shows(t(TextId{18, 31}))) << "the encryption note";
      EXPECT_EQ(topmost_widgets<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown>().size(), 2u);
    }
  }
  // The review page's count line.
  {
    // Three accepted records and the single entry in excluded give the line "3 records to import;
    // 1 excluded."
    ImportDialogState& s = *cell.borrow_mut();
    s.review = excluded;
    s.review_accepted = 3;
    s.dirty = true;
  }
  pass();
  EXPECT_TRUE(shows("3 records to import; 1 excluded."));
  EXPECT_TRUE(shows("1. Backwards"));
  EXPECT_TRUE(shows(t(TextId{8, 21}) + ": 2026-01-09"));
}

TEST_F(ImportDialogTest, FramesRebuildOnlyWhenAsked) {
  const ImportDialogCell cell = open_loaded();
  pass();
  // Idle frames: nothing rebuilt.
  std::vector<qc::WidgetId> before;
  // Widget ids serve as the measure of a rebuild: rebuilt widgets get new ids, so an equal list
  // means that the frames left the content alone.
  qc::controller_collect_subtree_ids(c, surface(), before);
  for (int i = 0; i < 3; ++i) pass();
  std::vector<qc::WidgetId> after;
  qc::controller_collect_subtree_ids(c, surface(), after);
  EXPECT_EQ(before, after);
  // The colour counter moving rebuilds once.
  (void)qib::input_value_set_if_changed(cell.borrow()->colour_cell, cell.borrow()->colour_changes, "#112233");
  pass();
  after.clear();
  qc::controller_collect_subtree_ids(c, surface(), after);
  EXPECT_NE(before, after);
  // Typing changes the draft only.
  new_calendar_field_changed(*cell.borrow()->new_calendar_draft, DraftField::Name, "Imported");
  // Typing must not ask for a rebuild, which would replace the very field being typed in. The text
  // lands in the draft and is read from there later.
  EXPECT_FALSE(cell.borrow()->dirty);
  EXPECT_EQ(cell.borrow()->new_calendar_draft->draft.name, "Imported");
}

// ----- applying results --------------------------------------------------------------

TEST_F(ImportDialogTest, ResultsAsTheDialogShowsThem) {
  const ImportDialogCell cell = open_loaded();
  cell.borrow_mut()->sources = {google_source("a", "Alpha"), google_source("b", "Beta")};
  // Merged by calendar identity: Beta is known and keeps index 1 under its new name, Gamma is new
  // and goes to the end, giving three sources. The picker request holds just the two calendars of
  // this result.
  apply_import_result(cell, ci::ImportGoogleCalendars{{google_source("b", "Beta renamed"), google_source("c", "Gamma")}});
  {
    const ImportDialogState& s = *cell.borrow();
    ASSERT_EQ(s.sources.size(), 3u);
    EXPECT_EQ(s.sources[1].name, "Beta renamed");  // replaced in place
    EXPECT_EQ(s.sources[2].name, "Gamma");
    EXPECT_EQ(s.google_picker_request->size(), 2u);
    EXPECT_EQ(s.status, t(TextId{18, 17}));
  }
  // Jobs that differ in status alone; the 12 set here is the record count that appears in the
  // expected texts.
  const auto job = [](std::string status) {
    return ci::CalendarImportJob{"imp", kDestination, std::move(status), 1, 12, "UTC", "google", "existing"};
  };
  struct Case {
    ImportTaskResult result;
    std::string status;
    bool finished, resume;
  };
  // The job status is compared exactly: "cancelled" gives the cancel text, while "Cancelled" is
  // treated like a completed import. Of the failures, the one with an unfinished ledger allows a
  // resume and adds the explanation to its message.
  const Case cases[] = {
      {ci::ImportCancelledBeforeUpload{}, "Import cancelled. 0 copied records kept.", true, false},
      {ci::ImportFinished{job("cancelled"), std::nullopt}, "Import cancelled. 12 copied records kept.", true, false},
      {ci::ImportFinished{job("complete"), std::nullopt},
       "Imported 12 records, including recurrence and exceptions.", true, false},
      {ci::ImportFinished{job("Cancelled"), std::nullopt},
       "Imported 12 records, including recurrence and exceptions.", true, false},
      {ci::ImportNeedsReview{{}, 0}, t(TextId{18, 9}), false, false},
      {ci::ImportFailed{"Upload failed", ci::FailureLedger::Unfinished},
       "Upload failed\nResume safely continues the saved import without duplicating copied records.", false, true},
      {ci::ImportFailed{"Upload failed", ci::FailureLedger::Closed}, "Upload failed", false, false},
      {ci::ImportFailed{"Upload failed", ci::FailureLedger::None}, "Upload failed", false, false},
  };
  for (const Case& k : cases) {
    {
      ImportDialogState& s = *cell.borrow_mut();
      // Cleared before each result, so that a true value can only come from the result just
      // applied.
      s.finished = s.resume_available = false;
    }
    apply_import_result(cell, k.result);
    EXPECT_EQ(cell.borrow()->status, k.status);
    EXPECT_EQ(cell.borrow()->finished, k.finished) << k.status;
    EXPECT_EQ(cell.borrow()->resume_available, k.resume) << k.status;
  }
  // After an import: the list stored and the follow-up flag set.
  host.calendar_change_follow_up->store(false);
  veltan::CalendarListing listing;
  listing.owner_key = "u-1";
  listing.own_calendars = {calendar_row("new-cal", "Imported", "owner")};
  // The listing that comes with the finished job replaces the cached list: the snapshot then holds
  // the one row given here and no longer the calendar loaded at the start.
  apply_import_result(cell, ci::ImportFinished{job("complete"), listing});
  EXPECT_TRUE(host.calendar_change_follow_up->load());
  const std::optional<host::SessionCalendarList> stored = host::calendar_list_snapshot(host.session.cache);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->own_calendars.size(), 1u);
  EXPECT_EQ(stored->own_calendars[0][5], "Imported");
}

TEST_F(ImportDialogTest, ProgressTextAndTheDestinationThatWentAway) {
  const ImportDialogCell cell = open_loaded();
  {
    // The run is simulated by its flags alone, without a task, so the numbers change when the test
    // reports them and at no other time.
    ImportDialogState& s = *cell.borrow_mut();
    s.busy = s.run_active = true;
    s.status = "Reading source calendar…";
  }
  pass();
  EXPECT_EQ(progress_text(cell), "Reading source calendar…");  // no total yet: the status
  // Progress travels through shared counters, not through the dialog state. The next frame turns
  // 50 and 120 into "50 of 120 records…" although dirty was not set.
  ci::report_import_progress(*cell.borrow()->progress_counters, 50, 120);
  pass();
  EXPECT_EQ(progress_text(cell), "50 of 120 records…");
  EXPECT_TRUE(cell.borrow()->progress_text->get().second);
  import_cancel_start(cell);  // a run in flight: only its flag
  pass();
  EXPECT_TRUE(cell.borrow()->cancel_flag->load());
  EXPECT_EQ(progress_text(cell), t(TextId{18, 15}));
  EXPECT_FALSE(flag(cell.borrow()->cancel_enabled));
  {
    ImportDialogState& s = *cell.borrow_mut();
    s.busy = s.run_active = false;
    s.dirty = true;
    s.destinations = {calendar_row(kDestination, "Family", "owner")};
    // An id that is not among the destinations, as when the chosen calendar has been removed in
    // the meantime.
    s.selected_destination = "gone";
  }
  pass();
  pass();
  auto dropdowns = topmost_widgets<daxo::quorrel_widgets::quorrel_dropdown::QuorrelDropdown>();
  ASSERT_EQ(dropdowns.size(), 2u);
  // The missing destination must show as no choice at all. Falling back to the first entry would
  // point the import at a calendar the user never picked.
  EXPECT_EQ(*dropdowns[1]->selected.borrow(), -1);  // no selection
  EXPECT_FALSE(shows(t(TextId{9, 6})));  // no new-calendar fields for a chosen destination
}

// ----- the busy overlay's modes and the Google connection ----------------------------

TEST_F(ImportDialogTest, ConnectionCancelAndOverlayModes) {
  const ImportDialogCell cell = open_loaded();
  // No Google calendar known: "Google Calendar" connects at once.
  import_source_kind_picked(cell, "google");
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(cell.borrow()->status, t(TextId{18, 28}));
  pass();
  EXPECT_EQ(cell.borrow()->progress_mode, ProgressMode::Connect);
  EXPECT_EQ(open_count(), 2u);
  // "Choose another Google calendar…" while it waits: nothing.
  import_source_picked(cell, std::string("new-google"));
  // The count stays at one because a connection is already waiting; a second would replace the
  // sender of the first.
  EXPECT_EQ(connects, 1);
  // Cancel: the overlay closes, the form is back, and the task's late answer is ignored.
  press(t(TextId{1, 2}));
  pass();
  EXPECT_EQ(open_count(), 1u);
  EXPECT_EQ(cell.borrow()->status, t(TextId{18, 17}));
  // Cancelling uses up the cancel sender and leaves no picker request, so the next frame has
  // nothing to open and a later connection starts from a clean state.
  EXPECT_FALSE(cell.borrow()->connect_cancel.has_value());
  EXPECT_FALSE(cell.borrow()->google_picker_request.has_value());
  const std::weak_ptr<ClientTaskSlot<ImportTaskResult>> slot = cell.borrow()->slot;
  // The signal ended the task; its "cancelled" reached a slot that moved on.
  wait_connects_ended(1);
  pass();
  EXPECT_FALSE(import_result_pending(slot));
  EXPECT_TRUE(cell.borrow()->sources.empty());

  // Connected: the picker opens with the listed calendars and the last option.
  import_source_kind_picked(cell, "google");
  pass();
  // connect_reply now belongs to the second connection, because the port replaced the cancelled
  // one's sender.
  connect_reply->send(ci::ImportGoogleCalendars{{google_source(kSource, "Team")}});
  settle(cell);
  EXPECT_EQ(open_count(), 2u);  // the source picker over the dialog, no busy overlay
  EXPECT_FALSE(cell.borrow()->progress_overlay.has_value());
  // A label joins calendar name and account, and the value is the source's local id. The closing
  // entry carries "new-google", the value that import_source_picked treats as a request to connect
  // again.
  EXPECT_EQ(import_source_options(cell.borrow()->sources),
            (std::vector<qib::PickerOption>{{"Team \u2014 ann@gmail.test", ci::source_local_id(google_source(kSource, "Team"))},
                                            {t(TextId{18, 21}), "new-google"}}));
  close_all();
}

// ----- end to end, headless -------------------------------------------------------------

TEST_F(ImportDialogTest, ImportWithReviewThenTheRest) {
  seed_source();
  const ImportDialogCell cell = open_loaded();
  // Import without a source: the information dialog, no task.
  import_run_start(cell, overlays);
  pass();
  EXPECT_TRUE(shows(t(TextId{18, 32})));
  EXPECT_FALSE(cell.borrow()->busy);
  press(t(TextId{1, 1}));

  // Applying the result directly supplies the source without a connection task.
  apply_import_result(cell, ci::ImportGoogleCalendars{{google_source(kSource, "Team")}});
  // The applied result also asks for the source picker. Without clearing that request the next
  // frame would open the picker over the dialog, and the checks on the topmost overlay would look
  // at the wrong one.
  cell.borrow_mut()->google_picker_request.reset();
  import_source_picked(cell, ci::source_local_id(google_source(kSource, "Team")));
  EXPECT_TRUE(cell.borrow()->status.empty());
  // No destination was chosen, so the import creates a new calendar from this draft; the end of
  // the test looks for it under this name.
  new_calendar_field_changed(*cell.borrow()->new_calendar_draft, DraftField::Name, "Imported");
  pass();
  EXPECT_TRUE(shows("Team \u2014 ann@gmail.test"));

  import_run_start(cell, overlays);
  EXPECT_EQ(cell.borrow()->status, t(TextId{18, 16}));
  settle(cell);
  // The excluded event stops the run at the review before anything is finished. The status is
  // printed on failure because it holds the error text if the task failed instead.
  ASSERT_TRUE(cell.borrow()->review.has_value()) << cell.borrow()->status;
  EXPECT_TRUE(shows("2 records to import; 1 excluded."));
  EXPECT_EQ(import_primary_label(*cell.borrow()), t(kImportRestLabel));
  EXPECT_EQ(import_cancel_label(*cell.borrow()), t(TextId{18, 6}));

  // "Back" returns to the form without the service.
  import_cancel_start(cell);
  EXPECT_FALSE(cell.borrow()->review.has_value());
  EXPECT_EQ(cell.borrow()->status, t(TextId{18, 17}));
  // Going back discarded the review, so this starts a new run from the source and must reach the
  // same review again.
  import_run_start(cell, overlays);
  settle(cell);
  ASSERT_TRUE(cell.borrow()->review.has_value());

  host.calendar_change_follow_up->store(false);
  // The same function serves both buttons: with a review present it goes on with the two accepted
  // records instead of reading the source for a new review.
  import_run_start(cell, overlays);  // "Import rest"
  settle(cell);
  EXPECT_TRUE(cell.borrow()->finished) << cell.borrow()->status;
  EXPECT_EQ(cell.borrow()->status, "Imported 2 records, including recurrence and exceptions.");
  EXPECT_EQ(progress_text(cell), cell.borrow()->status);
  // The finished import offers nothing more: its overlay shows the outcome
  // with "Close" alone.
  pass();
  EXPECT_EQ(cell.borrow()->progress_mode, ProgressMode::Finished);
  // The topmost overlay is now the one showing the outcome, so this list holds its buttons and not
  // those of the dialog beneath.
  std::vector<std::string> offered;
  for (auto* b : topmost_widgets<daxo::quorrel_widgets::quorrel_button::QuorrelButton>()) offered.push_back(b->label);
  EXPECT_EQ(offered, std::vector<std::string>{t(TextId{1, 1})});
  EXPECT_TRUE(host.calendar_change_follow_up->load());
  EXPECT_FALSE(flag(cell.borrow()->primary_enabled));
  // The new calendar is the owner's list now.
  const std::optional<host::SessionCalendarList> stored = host::calendar_list_snapshot(host.session.cache);
  ASSERT_TRUE(stored);
  bool listed = false;
  // Searches the list by name because the owner's other calendars may be in it too; the size check
  // guards the access to column 5.
  for (const auto& row : stored->own_calendars) listed = listed || (row.size() > 5 && row[5] == "Imported");
  EXPECT_TRUE(listed);
}

TEST_F(ImportDialogTest, AccountChangeClosesTheDialogAndItsOverlay) {
  const ImportDialogCell cell = open_loaded();
  import_source_kind_picked(cell, "google");
  pass();
  EXPECT_EQ(open_count(), 2u);
  // The switch happens while the connection is still waiting, so both the busy overlay and the
  // dialog below it have to close without an answer from the task.
  signed_in = "u-2";
  pass();
  pass();
  EXPECT_EQ(open_count(), 0u);
  // A result delivered later is never applied.
  connect_reply->send(ci::ImportGoogleCalendars{{google_source(kSource, "Team")}});
  const std::size_t wakes = test.waker->wakes();
  (void)test.waker->wait_for_wakes(wakes + 1);
  pass();
  // The cell held by the test keeps the state alive after closing, which makes it possible to see
  // that the late calendars were not added.
  EXPECT_TRUE(cell.borrow()->sources.empty());
}

}  // namespace
}  // namespace daxo_app_shared::shell::import_dialog
