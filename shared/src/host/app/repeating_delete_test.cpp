// The repeating event delete action: signed out it explains and leaves both
// dialogs open; a second press while the deletion runs starts nothing; an
// event gone from the store is still deleted by id. The deletion tasks against
// the calendar service stand-in: each effective scope sends its one
// operation, a later occurrence the service no longer has deletes nothing,
// and the store's change ticket goes with a failed or dropped result.
#include "host/app/repeating_delete.hpp"

#include <gtest/gtest.h>

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

namespace qcal = daxo::quorrel_widgets::calendar;
using daxo::async::Task;
using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

struct Queued {
  std::vector<std::string> messages;
  std::vector<ov::OverlayId> closed;
};
Queued queued(const ov::OverlayHandles& h) {
  Queued out;
  std::lock_guard g(h.runtime->m);
  for (ov::OverlayCommand& c : h.runtime->rt.commands) {
    if (auto* open = std::get_if<std::unique_ptr<ov::OpenCommand>>(&c))
      out.messages.push_back((*open)->options.title + ": " + std::get<std::string>((*open)->options.content));
    if (auto* close = std::get_if<ov::CloseCommand>(&c)) out.closed.push_back(close->id);
  }
  h.runtime->rt.commands.clear();
  return out;
}

class RepeatingDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(test.services);
    action.event_id = "ev-1";
    action.slot = make_client_task_slot<EventDeleteOutcome>();
    action.view_dialog = 41;
    action.session = [this]() -> std::optional<zrcore::SessionCredentials> { return session; };
    action.task = [this](RepeatingDeleteJob job) -> Task<daxo::Result<EventDeleteOutcome>> {
      jobs.push_back(job.event_id + (job.row ? " with row" : " without row") + " scope " +
                     std::to_string(int(job.scope)));
      held_change = job.change != nullptr;
      return wait(std::move(gate_rx));
    };
  }
  void TearDown() override {
    client_task_slot_reset(*action.slot);
    clear_native_services();
  }
  static Task<daxo::Result<EventDeleteOutcome>> wait(daxo::async::OneshotReceiver<int> rx) {
    (void)co_await std::move(rx);
    co_return EventDeleteOutcome{"ev-1", "ev-1", nullptr, true};
  }

  daxo::standin::TestNativeServices test;
  ov::OverlayHandles overlays = ov::app_runtime_new();
  RepeatingDeleteAction action;
  std::optional<zrcore::SessionCredentials> session;
  std::vector<std::string> jobs;
  bool held_change = false;
  std::pair<daxo::async::OneshotSender<int>, daxo::async::OneshotReceiver<int>> gate =
      daxo::async::oneshot<int>();
  daxo::async::OneshotReceiver<int> gate_rx = std::move(gate.second);
};

TEST_F(RepeatingDeleteTest, SignedOutExplainsAndKeepsBothDialogs) {
  confirm_repeating_event_delete(action, overlays, 42);
  const Queued q = queued(overlays);
  EXPECT_EQ(q.messages, std::vector<std::string>{"Delete event: Sign in before deleting the occurrence"});
  EXPECT_TRUE(q.closed.empty());
  EXPECT_TRUE(jobs.empty());
}

TEST_F(RepeatingDeleteTest, StartsOnceClosesBothAndRefusesASecondPress) {
  session.emplace();
  session->user_uuid = "uuid-a";
  *action.scope = RepeatingDeleteScope::ThisAndFollowing;
  confirm_repeating_event_delete(action, overlays, 42);
  Queued q = queued(overlays);
  EXPECT_TRUE(q.messages.empty());
  EXPECT_EQ(q.closed, (std::vector<ov::OverlayId>{42, 41}));
  EXPECT_EQ(jobs, std::vector<std::string>{"ev-1 without row scope 1"});
  EXPECT_TRUE(held_change);
  EXPECT_TRUE(shared_status_snapshot(*action.slot).in_flight);

  confirm_repeating_event_delete(action, overlays, 42);
  q = queued(overlays);
  EXPECT_EQ(q.messages, std::vector<std::string>{"Delete event: task already in progress"});
  EXPECT_TRUE(q.closed.empty());
  EXPECT_EQ(jobs.size(), 2u);  // built, then dropped unrun by the busy slot
}

TEST_F(RepeatingDeleteTest, SendsTheStoredRowWhenThereIsOne) {
  session.emplace();
  qcal::EventRow row(32);
  row[0] = "ev-1";
  row[1] = "cal";
  qcal::calendar_store_upsert_event_row(action.store, row);
  confirm_repeating_event_delete(action, overlays, 42);
  EXPECT_EQ(jobs, std::vector<std::string>{"ev-1 with row scope 0"});
}


// A weekly series "s1" on calendar "cal" with its first occurrence "o0", a
// generated occurrence "o1", a stored exception "o2" and a later "o3".
class RecurringDeleteTask : public veltan::testing::VeltanSession {
 protected:
  using Scope = RepeatingDeleteScope;

  void SetUp() override {
    VeltanSession::SetUp();
    qcal::EventRow master = VeltanStandIn::event_row("s1", "cal", "Weekly", "7");
    master[5] = "recurrence_master";
    master[14] = "Europe/Berlin";
    master[15] = "2026-03-02T10:00:00";
    master[17] = "FREQ=WEEKLY";
    veltan.add_event(master);
    const char* kStarts[] = {"2026-03-02T10:00:00", "2026-03-09T10:00:00", "2026-03-16T10:00:00",
                             "2026-03-23T10:00:00"};
    const char* kinds[] = {"recurrence_clone", "recurrence_clone", "recurrence_exception", "recurrence_clone"};
    for (int k = 0; k < 4; ++k) {
      qcal::EventRow r = VeltanStandIn::event_row("o" + std::to_string(k), "cal", "Weekly", k == 2 ? "4" : "1");
      r[5] = kinds[k];
      r[9] = std::to_string(1772442000000 + k * 604800000LL);
      r[10] = std::to_string(1772445600000 + k * 604800000LL);
      r[19] = "s1";
      r[21] = std::string(kStarts[k]);
      rows.push_back(r);
      veltan.add_event(r);
    }
  }

  RepeatingDeleteJob job(std::optional<qcal::EventRow> row, std::string event_id, Scope scope) {
    RepeatingDeleteJob j;
    j.session = session_credentials_clone();
    j.event_id = std::move(event_id);
    j.row = std::move(row);
    j.change = qcal::calendar_store_begin_local_change(store);
    j.scope = scope;
    return j;
  }
  std::size_t sent(const char* op) { return standin.calls_of(op).size(); }
  std::size_t deletions() {
    return sent("VAPI_DeleteEvent") + sent("VAPI_DeleteRecurringFollowing") + sent("VAPI_CreateRecurrenceException");
  }
  std::set<std::string> stored_ids() {
    std::set<std::string> ids;
    for (const auto& r : veltan.events()) ids.insert(r[0]);
    return ids;
  }

  qcal::CalendarStore store;
  std::vector<qcal::EventRow> rows;
};

TEST_F(RecurringDeleteTask, EachEffectiveScopeSendsItsOneOperation) {
  // This occurrence, generated: a cancelling exception without a revision.
  auto one = run(recurring_delete_task(job(rows[1], "o1", Scope::ThisEvent)));
  ASSERT_TRUE(one.ok()) << one.error().to_string();
  EXPECT_EQ(one->series_id, "s1");
  EXPECT_EQ(one->deleted_event_id, "o1");
  EXPECT_FALSE(one->remove_rows);
  EXPECT_TRUE(one->ticket);
  auto exception = *standin.calls_of("VAPI_CreateRecurrenceException").back().request;
  EXPECT_EQ(exception.p3[0], "cal");
  EXPECT_EQ(exception.p3[1], "s1");
  EXPECT_EQ(exception.p3[2], "2026-03-09T10:00:00");
  EXPECT_EQ(exception.p3[3], "1");
  EXPECT_EQ(exception.p3[14], "");
  // A stored exception: its revision goes with the request.
  ASSERT_TRUE(run(recurring_delete_task(job(rows[2], "o2", Scope::ThisEvent))).ok());
  EXPECT_EQ(standin.calls_of("VAPI_CreateRecurrenceException").back().request->p3[14], "4");
  EXPECT_EQ(deletions(), 2u);

  // This and following on a later occurrence: the series' revision.
  auto following = run(recurring_delete_task(job(rows[3], "o3", Scope::ThisAndFollowing)));
  ASSERT_TRUE(following.ok()) << following.error().to_string();
  EXPECT_FALSE(following->remove_rows);
  EXPECT_EQ(standin.calls_of("VAPI_DeleteRecurringFollowing").back().request->p3[0], "cal");
  EXPECT_EQ(standin.calls_of("VAPI_DeleteRecurringFollowing").back().request->p3[2], "2026-03-23T10:00:00");
  EXPECT_EQ(standin.calls_of("VAPI_DeleteRecurringFollowing").back().request->p3[3], "7");
  EXPECT_FALSE(stored_ids().contains("o3"));
  EXPECT_TRUE(stored_ids().contains("o0"));
  EXPECT_EQ(deletions(), 3u);

  // This and following on the first occurrence: the whole event.
  auto all = run(recurring_delete_task(job(rows[0], "o0", Scope::ThisAndFollowing)));
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_TRUE(all->remove_rows);
  EXPECT_EQ(all->deleted_event_id, "o0");
  EXPECT_EQ(standin.calls_of("VAPI_DeleteEvent").back().request->p3[0], "s1");
  EXPECT_EQ(standin.calls_of("VAPI_DeleteEvent").back().request->p3[1], "cal");
  EXPECT_EQ(deletions(), 4u);
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(RecurringDeleteTask, AGoneOccurrenceOrAPlainEventDeletesNothing) {
  // The service has no occurrence where the tapped row says (a Tuesday of a
  // Monday series: nothing stored, nothing its rule schedules): neither this
  // one nor this and following may reach the rest of the series.
  qcal::EventRow gone = rows[3];
  gone[21] = "2026-04-21T10:00:00";
  for (Scope scope : {Scope::ThisEvent, Scope::ThisAndFollowing}) {
    auto r = run(recurring_delete_task(job(gone, "o9", scope)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "The selected occurrence is no longer available") << int(scope);
  }
  // A series that became a single event.
  const std::string single = veltan.add_event(VeltanStandIn::event_row("p1", "cal", "Once"));
  auto r = run(recurring_delete_task(job(std::nullopt, single, Scope::ThisAndFollowing)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "The event is no longer repeating. Reopen it before deleting.");
  EXPECT_EQ(deletions(), 0u);
  EXPECT_EQ(stored_ids().size(), 6u);
  // The failures left no local change held.
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));

  // A tapped row that names no occurrence (the series' own row): this and
  // following is the whole series, as the service says.
  qcal::EventRow master = *veltan.event("s1");
  auto all = run(recurring_delete_task(job(master, "s1", Scope::ThisAndFollowing)));
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_TRUE(all->remove_rows);
  EXPECT_EQ(sent("VAPI_DeleteEvent"), 1u);
}

TEST_F(RecurringDeleteTask, AStaleOrFailedResultReleasesItsTicket) {
  EventDeleteSlot slot = make_client_task_slot<EventDeleteOutcome>();
  // A deletion whose slot is reset while it runs: dropped, ticket released.
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_CreateRecurrenceException", gate);
  ASSERT_TRUE(spawn_client_task<EventDeleteOutcome>(slot, "Deleting", recurring_delete_task(
                                                              job(rows[1], "o1", Scope::ThisEvent))).ok());
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_TRUE(qcal::calendar_store_has_local_changes(store));
  client_task_slot_reset(*slot);
  gate->release();
  // The task's last wake-up comes after it dropped its result.
  while (qcal::calendar_store_has_local_changes(store)) {
    const auto seen = test.waker->wakes();
    if (!qcal::calendar_store_has_local_changes(store)) break;
    ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));
  }
  EXPECT_FALSE(slot->has_outcome());

  // A failure is stored as text and releases the ticket at once.
  const std::string single = veltan.add_event(VeltanStandIn::event_row("p1", "cal", "Once"));
  ASSERT_TRUE(spawn_client_task<EventDeleteOutcome>(slot, "Deleting", recurring_delete_task(
                                                              job(std::nullopt, single, Scope::ThisEvent))).ok());
  wait_for_outcome(slot, *test.waker);
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
  auto failed = slot->take_outcome();
  ASSERT_TRUE(failed && std::holds_alternative<ClientTaskError>(*failed));
  EXPECT_FALSE(std::get<ClientTaskError>(*failed).text.empty());

  // A success holds the ticket until the outcome is dropped.
  ASSERT_TRUE(spawn_client_task<EventDeleteOutcome>(slot, "Deleting", recurring_delete_task(
                                                              job(rows[0], "o0", Scope::AllEvents))).ok());
  wait_for_outcome(slot, *test.waker);
  EXPECT_TRUE(qcal::calendar_store_has_local_changes(store));
  {
    auto done = slot->take_outcome();
    ASSERT_TRUE(done);
    ASSERT_TRUE(std::holds_alternative<EventDeleteOutcome>(*done)) << std::get<ClientTaskError>(*done).text;
    EXPECT_TRUE(std::get<EventDeleteOutcome>(*done).remove_rows);
  }
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
}

TEST_F(RecurringDeleteTask, PreparedRequestsHandTheirTextsBack) {
  PreparedDeleteJob cancel;
  cancel.session = session_credentials_clone();
  cancel.request_identity = "0189abcd-ef01-7abc-8def-0123456789ab";
  cancel.series_id = "s1";
  cancel.deleted_event_id = "o2";
  cancel.change = qcal::calendar_store_begin_local_change(store);
  veltan::RecurrenceExceptionRequest exception;
  exception.texts[0] = "cal";
  exception.texts[1] = "s1";
  exception.texts[2] = rows[2][21];
  exception.texts[11] = "4";
  exception.cancelled = true;
  cancel.request = exception;
  auto done = run(recurring_delete_prepared_task(std::move(cancel)));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  EXPECT_EQ(done->series_id, "s1");
  EXPECT_EQ(done->deleted_event_id, "o2");
  EXPECT_FALSE(done->remove_rows);
  EXPECT_TRUE(done->ticket);
  EXPECT_EQ(standin.calls_of("VAPI_CreateRecurrenceException").back().request->p3[3], "1");

  PreparedDeleteJob following;
  following.session = session_credentials_clone();
  following.request_identity = "0189abcd-ef01-7abc-8def-0123456789ac";
  following.change = qcal::calendar_store_begin_local_change(store);
  following.request = veltan::FollowingDeletionRequest{"cal", "s1", rows[3][21], "0"};
  auto refused = run(recurring_delete_prepared_task(std::move(following)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Invalid recurrence deletion");
  EXPECT_EQ(sent("VAPI_DeleteRecurringFollowing"), 0u);
  done->ticket.reset();
  EXPECT_FALSE(qcal::calendar_store_has_local_changes(store));
}

}  // namespace
}  // namespace daxo_app_shared::host
