#include "core/wellbeing/controller/wellbeing_controller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "core/wellbeing/store/wellbeing_reconcile.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The zero for all delays in the unit tests: a timer minus kNow is the back-off. It is a monotonic
// instant with no tie to kWall, which stands for the calendar time that day boundaries are given
// in.
const WellbeingInstant kNow = WellbeingInstant{} + hours(1000);
constexpr std::int64_t kWall = 1715730000000;  // 2024-05-14 23:40 UTC

// Both clocks return the same value however often they are read, so an expected timer can be
// compared for equality. Each lambda holds its own copy, so the clocks stay usable after this
// function has returned.
WellbeingClocks fixed_clocks(WellbeingInstant now = kNow, std::int64_t wall = kWall) {
  return WellbeingClocks{[now] { return now; }, [wall] { return wall; }};
}

// A view that has been bootstrapped: a generation, a complete catalogue of
// two habits and a sync cursor.
WellbeingController synced() {
  // The flags agree with the cache: generation, cursor and complete catalogue go with
  // cache_complete, and store_loaded and outbox_known say that both first loads are over. In this
  // state wellbeing_choose_request finds nothing to send, so a test sees only the work it adds
  // itself.
  WellbeingController c;
  c.account_key = "cccccccc-0000-4000-8000-000000000001";
  c.cache.generation = "g1";
  c.cache.sync_cursor = "s1";
  c.cache.catalogue_complete = true;
  c.cache.order = {"h1", "h2"};
  c.cache.server_now_ms = kWall;
  c.cache_complete = true;
  c.store_loaded = true;
  c.outbox_known = true;
  return c;
}

// The request travels with its reply because the controller checks one against the other; the
// window test shows this with a reply for other dates.
WellbeingSyncResult reply(WellbeingSyncRequest request, WellbeingResponse response) {
  WellbeingSyncResult r;
  r.reply.success = true;
  r.reply.response = std::move(response);
  r.request = std::move(request);
  return r;
}

// A refusal that the service itself answered, so reply.code is filled. A lost transport is
// modelled by the failure field instead, with no reply at all.
WellbeingSyncResult failed_reply(WellbeingSyncRequest request, std::string code) {
  WellbeingSyncResult r;
  r.reply.code = std::move(code);
  r.request = std::move(request);
  return r;
}

TEST(WellbeingControllerBackOff, SyncAndOutboxDelaysDoubleToTheirCaps) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> delays;
  };
  // The delay doubles up to its cap. From 2 s it reaches 1024 s at the tenth failure; from 30 s
  // the seventh would be 1920 s and is cut to 1800 s. The last value is repeated to show that the
  // delay stays there.
  const Case cases[] = {
      {"connection", {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1024}},
      {"210138", {30, 60, 120, 240, 480, 960, 1800, 1800}},
  };
  for (const Case& k : cases) {
    // A new state for each text, since the count of failures builds up inside it. The inner loop
    // has to keep using the same one.
    WellbeingController c = synced();
    for (std::size_t i = 0; i < k.delays.size(); ++i) {
      wellbeing_sync_failed(c, IncrementalSyncRequest{"s1"}, k.text, kNow);
      // Fatal, because the next line dereferences retry_at.
      ASSERT_TRUE(c.retry_at) << k.text;
      EXPECT_EQ(*c.retry_at - kNow, seconds(k.delays[i])) << k.text << " #" << i + 1;
    }
    EXPECT_EQ(c.sync_status, k.text);
    EXPECT_TRUE(c.sync_error.empty()) << "a view with a generation keeps its error text empty";
    // The failed request is kept whole, cursor included, so the retry asks for the same thing.
    EXPECT_EQ(c.retry_request, std::optional<WellbeingSyncRequest>(IncrementalSyncRequest{"s1"}));
  }
  // No generation yet: the transient text is the error too; a text that is
  // not transient drops the request.
  WellbeingController fresh;
  wellbeing_sync_failed(fresh, BootstrapRequest{}, "connection", kNow);
  EXPECT_EQ(fresh.sync_error, "connection");
  WellbeingController hard = synced();
  // This code is not transient, so it becomes the error even though the view has a generation, and
  // neither a request nor a time is left behind to wake the program.
  wellbeing_sync_failed(hard, HabitListRequest{""}, "219902", kNow);
  EXPECT_EQ(hard.sync_error, "219902");
  EXPECT_FALSE(hard.retry_request || hard.retry_at);

  WellbeingController outbox = synced();
  const std::int64_t outbox_delays[] = {30, 60, 120, 240, 480, 960, 1800, 1800};
  // The outbox has its own count and timer: its delays start at 30 s even for "connection", for
  // which a sync starts at 2 s. A failure carries no applied operation, hence the empty return
  // value.
  for (std::int64_t delay : outbox_delays) {
    EXPECT_FALSE(wellbeing_apply_outbox_result(outbox, OutboxResult(std::string("connection")), kNow));
    EXPECT_EQ(*outbox.outbox_retry_at - kNow, seconds(delay));
    EXPECT_TRUE(outbox.outbox_allowed && outbox.outbox_status.empty());
  }
  // Eight failures were fed in, but the count rests at seven, the first one whose delay (30 s
  // doubled six times, 1920 s) passes the cap.
  EXPECT_EQ(outbox.outbox_failures, 7u);
  // "review" stops the outbox; "unreadable" is retried with its notice.
  EXPECT_FALSE(wellbeing_apply_outbox_result(outbox, OutboxResult(std::string("review")), kNow));
  EXPECT_EQ(outbox.outbox_status, "review");
  EXPECT_FALSE(outbox.outbox_allowed);
  // Comes straight after the review result, so it also shows that a later retryable result lifts
  // the stop and clears the status.
  EXPECT_FALSE(wellbeing_apply_outbox_result(outbox, OutboxResult(std::string("unreadable")), kNow));
  EXPECT_TRUE(outbox.outbox_allowed && outbox.outbox_status.empty() && !outbox.outbox_notice.empty());
}

// The outbox sends the first pending change only from the controller's own
// account's journal, and only while that change is not waiting for review;
// the host's housekeeping asks for updates by the same rule.
TEST(WellbeingControllerOutbox, OnlyTheAccountsOwnReadyChangeIsSent) {
  struct Case {
    const char* name;
    std::function<void(WellbeingController&, MutationJournal&)> set;
    bool sent;
  };
  const Case cases[] = {
      {"its own ready change", [](WellbeingController&, MutationJournal&) {}, true},
      {"another account's journal",
       [](WellbeingController&, MutationJournal& j) { j.owner_uuid = "cccccccc-0000-4000-8000-000000000002"; }, false},
      {"signed out", [](WellbeingController& c, MutationJournal&) { c.account_key.clear(); }, false},
      {"nothing pending", [](WellbeingController&, MutationJournal& j) { j.pending.clear(); }, false},
      {"the first change under review",
       [](WellbeingController&, MutationJournal& j) { j.pending.front().state = PendingState::Review; }, false},
      {"a later change under review",
       [](WellbeingController&, MutationJournal& j) { j.pending.push_back(PendingMutation{{}, PendingState::Review, {}}); },
       true},
  };
  for (const Case& k : cases) {
    WellbeingController c = synced();
    c.outbox_allowed = true;
    MutationJournal journal;
    // The base state meets every condition for sending. Each case then changes one thing at most,
    // so a failure points at that condition.
    journal.owner_uuid = c.account_key;
    journal.generation = c.cache.generation;
    journal.pending.push_back(PendingMutation{});
    // Runs before the journal is copied into the controller, so a case may edit either object and
    // both checks below see the edit.
    k.set(c, journal);
    c.journal = journal;
    EXPECT_EQ(wellbeing_pending_entry_matches(c, journal), k.sent) << k.name;
    // A case that must not send may still give a command of another kind; only a Flush is ruled
    // out.
    const std::optional<OutboxCommand> due = wellbeing_outbox_command_due(c, kNow);
    EXPECT_EQ(due && due->kind == OutboxCommand::Kind::Flush, k.sent) << k.name;
  }
}

// The program is woken when a timer of the controller falls due and the
// cycle would act then: the outbox's retry only while a change waits to be
// sent, a sync retry, a passed boundary; never for an instant already
// reached (the next frame serves it) nor for a timer nothing follows.
TEST(WellbeingControllerWake, TheEarliestTimerTheCycleWouldActOnWakesTheProgram) {
  // A change that is ready to be sent, with no timer set. The outbox cases need this entry,
  // because a retry time alone wakes nothing.
  auto waiting = [] {
    WellbeingController c = synced();
    c.outbox_allowed = true;
    c.journal.emplace();
    c.journal->owner_uuid = c.account_key;
    c.journal->generation = c.cache.generation;
    c.journal->pending.push_back(PendingMutation{});
    return c;
  };
  struct Case {
    const char* name;
    std::function<void(WellbeingController&)> set;
    // Counted from kNow; empty means that nothing wakes the program.
    std::optional<seconds> wake;
  };
  const Case cases[] = {
      {"nothing waits", [](WellbeingController&) {}, std::nullopt},
      {"a kept change at its back-off", [](WellbeingController& c) { c.outbox_retry_at = kNow + seconds(30); },
       seconds(30)},
      {"a back-off already over", [](WellbeingController& c) { c.outbox_retry_at = kNow; }, std::nullopt},
      {"a back-off with nothing kept",
       [](WellbeingController& c) {
         // The timer stays set while the journal is emptied: a wake at 30 s would find nothing to
         // send.
         c.outbox_retry_at = kNow + seconds(30);
         c.journal->pending.clear();
       },
       std::nullopt},
      {"a change waiting for review",
       [](WellbeingController& c) {
         c.outbox_retry_at = kNow + seconds(30);
         c.journal->pending[0].state = PendingState::Review;
       },
       std::nullopt},
      {"a stopped outbox",
       [](WellbeingController& c) {
         c.outbox_retry_at = kNow + seconds(30);
         c.outbox_allowed = false;
       },
       std::nullopt},
      {"a sync retry",
       [](WellbeingController& c) {
         // A sync retry is a pair of request and time, so both are set, as wellbeing_sync_failed
         // leaves them.
         c.retry_request = IncrementalSyncRequest{"s1"};
         c.retry_at = kNow + seconds(4);
       },
       seconds(4)},
      {"the earlier of a sync retry and the outbox",
       [](WellbeingController& c) {
         c.outbox_retry_at = kNow + seconds(60);
         c.retry_request = IncrementalSyncRequest{"s1"};
         c.retry_at = kNow + seconds(8);
       },
       seconds(8)},
      {"a boundary", [](WellbeingController& c) { c.refresh_at = kNow + hours(2); }, hours(2)},
      {"a boundary behind a later sync retry",
       [](WellbeingController& c) {
         // The boundary is nearer, at 5 s, but it does not count while a sync retry is waiting, so
         // the wake is the retry at 20 s. Taking the plain minimum of all timers would break this
         // case.
         c.refresh_at = kNow + seconds(5);
         c.retry_request = IncrementalSyncRequest{"s1"};
         c.retry_at = kNow + seconds(20);
       },
       seconds(20)},
      {"signed out",
       [](WellbeingController& c) {
         // The timer and the journal stay in place, so it is the missing account alone that
         // silences them.
         c.outbox_retry_at = kNow + seconds(30);
         c.account_key.clear();
       },
       std::nullopt},
  };
  for (const Case& k : cases) {
    WellbeingController c = waiting();
    k.set(c);
    const std::optional<WellbeingInstant> wake = wellbeing_next_wake(c, kNow);
    if (!k.wake) {
      EXPECT_FALSE(wake) << k.name;
    } else {
      ASSERT_TRUE(wake) << k.name;
      EXPECT_EQ(*wake - kNow, *k.wake) << k.name;
    }
  }
  // The delay the host waits is rounded up to whole milliseconds.
  WellbeingPageHandles handles;
  auto services = std::make_shared<WellbeingControllerServices>();
  services->clocks = fixed_clocks();
  handles.services = services;
  handles.controller->state = waiting();
  // The extra 400 microseconds leave 30000.4 ms to wait. Rounded up that is 30001 ms, or
  // 30,001,000,000 ns; rounding down would wake the program just before the timer is due, when the
  // cycle has nothing to do yet.
  handles.controller->state.outbox_retry_at = kNow + seconds(30) + std::chrono::microseconds(400);
  EXPECT_EQ(wellbeing_wake_delay_nanos(handles), std::optional<std::uint64_t>(30'001'000'000u));
  handles.controller->state.outbox_retry_at.reset();
  // With no timer left the delay is empty and not zero, since zero would read as a wake at once.
  EXPECT_FALSE(wellbeing_wake_delay_nanos(handles));
}

TEST(WellbeingControllerState, ResetClearsEverythingAndRaisesTheRevisionOnce) {
  WellbeingPageHandles handles;
  {
    WellbeingController& c = handles.controller->state;
    c = synced();
    // The revision is the one value here that carries on through the reset: it goes from 41 to 42
    // and not back to zero, so whoever compares revisions notices the change.
    c.revision = 41;
    c.sync_error = "x";
    c.recent_operations = {"a"};
    c.request_queue.emplace_back(HabitListRequest{"c"});
    c.habit_sequence["h1"] = 1;
    c.view = WellbeingView::Month;
    c.section = kSectionJournal;
    c.refresh_at = kNow;
    c.generation_confirmed = true;
    c.grid_pages["aaaaaaaa-0000-4000-8000-000000000001"] = 1;
    c.outbox_notice = "n";
    c.reflection_view.search_active = true;
  }
  // Counts through a pointer to the test's variable, because the reset removes the attachment and
  // the count has to outlive it.
  struct Attachment final : WellbeingAttachment {
    std::atomic<int>* discarded;
    explicit Attachment(std::atomic<int>* d) : discarded(d) {}
    void discard() override { ++*discarded; }
  };
  std::atomic<int> discarded{0};
  // Both dialogs share one counter; one discard from each makes the two that is expected below.
  handles.controller->state.checkin_dialog = std::make_unique<Attachment>(&discarded);
  handles.controller->state.manage_dialog = std::make_unique<Attachment>(&discarded);
  // A task in flight: the reset raises its slot's generation.
  {
    // The flag is set by hand under the slot's lock, which stands in for a running task without
    // starting one.
    std::lock_guard guard(handles.sync->lock);
    handles.sync->in_flight = true;
  }
  // Read before the reset, so the comparison below shows that the slot moved on. Results are
  // tagged with the slot's generation, so a late one from the old task can be told from a current
  // one.
  const std::uint64_t before = handles.sync->current_generation();
  wellbeing_controller_reset(handles);
  // A new controller serves as the measure for the cleared cache; only its revision is adjusted.
  WellbeingController expected;
  expected.revision = 42;
  WellbeingController& c = handles.controller->state;
  EXPECT_EQ(discarded.load(), 2);
  EXPECT_EQ(c.revision, 42u);
  EXPECT_EQ(c.cache, expected.cache);
  EXPECT_TRUE(c.account_key.empty() && c.sync_error.empty() && c.recent_operations.empty() &&
              c.request_queue.empty() && c.habit_sequence.empty() && !c.refresh_at && !c.cache_complete &&
              !c.generation_confirmed && c.grid_pages.empty() && c.outbox_notice.empty() &&
              !c.reflection_view.search_active && !c.checkin_dialog && !c.manage_dialog);
  EXPECT_EQ(c.view, WellbeingView::Today);
  EXPECT_EQ(c.section, kSectionHabits);
  EXPECT_GT(handles.sync->current_generation(), before);
  EXPECT_TRUE(handles.sync->is_idle());

  // No account, no snapshot. Once the account is set there is one, even though the cache has no
  // generation yet.
  EXPECT_FALSE(wellbeing_mutations_snapshot(*handles.controller));
  c.account_key = "u";
  c.signin_generation = 7;
  EXPECT_EQ(wellbeing_mutations_snapshot(*handles.controller), (WellbeingMutationsSnapshot{"u", "", 7}));
}

TEST(WellbeingControllerState, HabitNumbersAndRecentOperations) {
  WellbeingController c;
  c.cache.order = {"A", "B"};
  // Numbers are given in order of first sight and then kept. A and B get 1 and 2; the later order
  // C, A adds only C, as 3. B keeps 2 although it has left the order, so its number is not given
  // to another habit.
  wellbeing_habit_sequence_update(c);
  c.cache.order = {"C", "A"};
  wellbeing_habit_sequence_update(c);
  EXPECT_EQ(c.habit_sequence,
            (std::map<std::string, std::uint64_t, std::less<>>{{"A", 1}, {"B", 2}, {"C", 3}}));

  OutboxOutcome outcome;
  outcome.journal.emplace();
  // One more than the 2048 operations that are remembered, so exactly the oldest, op0, has to drop
  // out.
  for (int i = 0; i < 2049; ++i) {
    PendingMutation m;
    m.request.operation_uuid = "op" + std::to_string(i);
    outcome.journal->pending.push_back(m);
  }
  // An operation already remembered must not be added again. If it were, op1 would be pushed out
  // as well and op5 would stand at the back.
  outcome.journal->pending.push_back(outcome.journal->pending[5]);
  EXPECT_FALSE(wellbeing_apply_outbox_result(c, OutboxResult(outcome), kNow));
  ASSERT_EQ(c.recent_operations.size(), 2048u);
  EXPECT_EQ(c.recent_operations.front(), "op1");
  EXPECT_EQ(c.recent_operations.back(), "op2048");
  // The saved answer of a put is handed back for the analytics event.
  OutboxOutcome saved;
  saved.applied_log_operation = "log-1";
  c.account_key = "u";
  EXPECT_EQ(wellbeing_apply_outbox_result(c, OutboxResult(saved), kNow), std::optional<std::string>("log-1"));
}

TEST(WellbeingControllerResults, SnapshotsSetTheScheduleByTheirCompleteness) {
  store::WellbeingCache complete = store::wellbeing_cache_new();
  complete.generation = "g";
  complete.catalogue_complete = true;
  complete.sync_cursor = "s";
  complete.next_boundary_ms = kWall - 5000;  // already passed
  WellbeingController c;
  c.generation_confirmed = true;
  // The stored view drops the earlier confirmation of the generation, which a Bootstrap reply sets
  // again. Its boundary lies 5 s in the past, so the refresh is due now and is not skipped.
  wellbeing_apply_snapshot(c, complete, fixed_clocks());
  EXPECT_TRUE(c.cache_complete && !c.bootstrap_needed && !c.generation_confirmed);
  EXPECT_EQ(c.sync_due_at, std::optional<WellbeingInstant>(kNow));
  EXPECT_EQ(c.refresh_at, std::optional<WellbeingInstant>(kNow));
  // A boundary far ahead is not capped for a snapshot, and never wraps.
  complete.next_boundary_ms = INT64_MAX;
  // The distance from INT64_MIN to INT64_MAX does not fit into 64 bits, so a plain subtraction
  // would overflow. The timer has to stop at the largest instant instead.
  wellbeing_apply_snapshot(c, complete, fixed_clocks(kNow, INT64_MIN));
  EXPECT_EQ(c.refresh_at, std::optional<WellbeingInstant>(WellbeingInstant::max()));

  store::WellbeingCache partial = complete;
  // The generation and the complete catalogue are still there. The missing cursor alone makes the
  // view partial, since an incremental sync has no place to start from; a Bootstrap is needed and
  // no sync is due.
  partial.sync_cursor.clear();
  WellbeingController p;
  wellbeing_apply_snapshot(p, partial, fixed_clocks());
  EXPECT_TRUE(p.bootstrap_needed && !p.cache_complete && !p.sync_due_at);
}

// Complete enough to be accepted, so only the dates differ between cases. Its server time equals
// the wall time of fixed_clocks, so the distance to a boundary is the same by either.
WellbeingResponse bootstrap_reply(std::vector<json::JsonValue> current_dates) {
  WellbeingResponse r;
  r.generation = "g1";
  r.sync_cursor = "s1";
  r.server_now_ms = kWall;
  r.meta.current_dates = std::move(current_dates);
  return r;
}

TEST(WellbeingControllerResults, BootstrapSetsTheBoundaryAtMostTwoDaysAhead) {
  const std::int64_t three_days = 3 * 86'400'000LL;
  struct Case {
    const char* name;
    std::vector<json::JsonValue> dates;
    // Delay from kNow to the refresh; empty when no boundary is usable.
    std::optional<milliseconds> refresh;
    // The boundary the cache keeps. The cap applies to the timer only: in the first case the cache
    // holds the full three days while the refresh comes after two.
    std::int64_t boundary;
  };
  const Case cases[] = {
      {"three days ahead: capped",
       {json::JsonValue::object({{"next_boundary_ms", kWall + three_days}})},
       milliseconds(172'800'000),
       kWall + three_days},
      {"the earliest of several, skipping past and foreign values",
       {json::JsonValue::object({{"next_boundary_ms", kWall + 7200000}}),
        json::JsonValue::object({{"next_boundary_ms", kWall - 1}}),
        json::JsonValue::object({{"next_boundary_ms", "soon"}}), json::JsonValue::object({{"other", 1}}),
        json::JsonValue::object({{"next_boundary_ms", kWall + 3600000}})},
       milliseconds(3600000),
       kWall + 3600000},
      {"none after the server time",
       {json::JsonValue::object({{"next_boundary_ms", kWall}})},
       std::nullopt,
       0},
  };
  // In the second case kWall - 1 is past, "soon" is no number and one object lacks the key, which
  // leaves 7200000 and 3600000 ms, and the smaller wins. In the third the boundary equals the
  // server time and so does not lie ahead: no timer, and 0 in the cache.
  for (const Case& k : cases) {
    WellbeingController c;
    c.account_key = "u";
    wellbeing_apply_sync_result(c, reply(BootstrapRequest{}, bootstrap_reply(k.dates)), fixed_clocks());
    EXPECT_TRUE(c.sync_error.empty()) << k.name << ": " << c.sync_error;
    EXPECT_TRUE(c.cache_complete && c.generation_confirmed) << k.name;
    EXPECT_EQ(c.refresh_at, k.refresh ? std::optional<WellbeingInstant>(kNow + *k.refresh) : std::nullopt)
        << k.name;
    EXPECT_EQ(c.cache.next_boundary_ms, k.boundary) << k.name;
    EXPECT_EQ(c.sync_due_at, std::optional<WellbeingInstant>(kNow)) << k.name;
  }
}

TEST(WellbeingControllerResults, AFailedFirstBootstrapIsAskedForAgain) {
  // The service refuses the first Bootstrap: the view stays incomplete, so
  // once the error is cleared (a section switch) Bootstrap is chosen again.
  WellbeingController c;
  c.account_key = "u";
  c.store_loaded = true;
  c.outbox_known = true;
  std::optional<WellbeingSyncRequest> first = wellbeing_choose_request(c, kNow);
  ASSERT_TRUE(first && std::holds_alternative<BootstrapRequest>(*first));
  // Set by hand because nothing is really sent here; the state then looks as it does when a reply
  // comes in.
  c.in_flight_request = first;
  wellbeing_apply_sync_result(c, failed_reply(*first, "210001"), fixed_clocks());
  EXPECT_EQ(c.sync_error, "210001");
  EXPECT_FALSE(c.cache_complete);
  // A transport failure neither marks it complete.
  WellbeingSyncResult lost;
  // Only the failure is set, with no reply to read, and that must not count as an answer to the
  // Bootstrap.
  lost.failure = "219910";
  wellbeing_apply_sync_result(c, lost, fixed_clocks());
  EXPECT_FALSE(c.cache_complete);
  wellbeing_controller_set_section(c, kSectionJournal);
  EXPECT_TRUE(c.sync_error.empty());
  std::optional<WellbeingSyncRequest> again = wellbeing_choose_request(c, kNow);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<BootstrapRequest>(*again));
}

TEST(WellbeingControllerResults, SyncRepliesAreAcceptedOnlyWhenConsistent) {
  auto sync_reply = [](std::string state) {
    // The two cursors and the section entry name the same position, which makes the reply
    // consistent. Each refused case then spoils one thing.
    WellbeingResponse r;
    r.generation = "g1";
    r.sync_state = std::move(state);
    r.sync_cursor = "s2";
    r.server_cursor = "s2";
    r.meta.sections["sync"] = SectionMeta{true, "s2"};
    return r;
  };
  WellbeingController c = synced();
  wellbeing_apply_sync_result(c, reply(IncrementalSyncRequest{"s1"}, sync_reply("pending")), fixed_clocks());
  EXPECT_EQ(c.sync_error, "219910");
  // A refused reply must not move the cursor, or the next sync would start at s2 and miss the
  // changes between s1 and s2.
  EXPECT_EQ(c.cache.sync_cursor, "s1");

  WellbeingController with_records = synced();
  WellbeingResponse r = sync_reply("current");
  // Apart from this record the reply is the same as the one accepted below, so the record alone is
  // what gets it refused.
  r.records.push_back(Record{"habit", "h9", 1, std::string(64, 'a'), false, "", "", "{}"});
  wellbeing_apply_sync_result(with_records, reply(IncrementalSyncRequest{"s1"}, r), fixed_clocks());
  EXPECT_EQ(with_records.sync_error, "219910");

  WellbeingController ok = synced();
  // Set beforehand so that its clearing can be seen: a reply that says the view is current ends
  // the need for a sync.
  ok.sync_due_at = kNow;
  wellbeing_apply_sync_result(ok, reply(IncrementalSyncRequest{"s1"}, sync_reply("current")), fixed_clocks());
  EXPECT_TRUE(ok.sync_error.empty());
  EXPECT_EQ(ok.cache.sync_cursor, "s2");
  EXPECT_FALSE(ok.sync_due_at);

  // Another generation forces a resync.
  WellbeingController other = synced();
  WellbeingResponse moved = sync_reply("current");
  moved.generation = "g2";
  wellbeing_apply_sync_result(other, reply(IncrementalSyncRequest{"s1"}, moved), fixed_clocks());
  // A new generation is a normal event and leaves no error. The cursor goes because it belongs to
  // the old generation.
  EXPECT_TRUE(other.bootstrap_needed && other.cache.sync_cursor.empty() && other.sync_error.empty());
}

TEST(WellbeingControllerResults, WindowPagesQueueContinuationsOnce) {
  // A listing page carrying two unfinished windows that name one cursor: the
  // first is continued, the second is inconsistent.
  WellbeingController c = synced();
  WellbeingResponse r;
  r.generation = "g1";
  WindowPageMeta page{0, "2024-04-01", "2024-05-13", {"h1"}, false, "", "next", false};
  r.meta.windows = {page, page};
  r.meta.windows[1].habit_uuids = {"h2"};
  wellbeing_apply_sync_result(c, reply(HabitListRequest{""}, r), fixed_clocks());
  // The sound window's continuation stays queued although the same reply also raises an error for
  // the second window.
  ASSERT_EQ(c.request_queue.size(), 1u);
  const auto& next = std::get<WellbeingWindowRequest>(c.request_queue.front());
  EXPECT_EQ(next.cursor, "next");
  EXPECT_EQ(next.from_date, "2024-04-01");
  EXPECT_EQ(c.sync_error, "219910");
  // The windows seen are marked loaded as far as they went.
  EXPECT_EQ(c.cache.coverage.ranges["h1"], (std::vector<DateRange>{{"2024-04-01", "2024-05-13"}}));

  // A window load whose reply answers another window changes nothing else.
  WellbeingController w = synced();
  // The reply covers 2024-03-01 to 2024-04-12, which overlaps these dates only in part. Overlap is
  // not enough: the window has to be the one asked for, or nothing is marked as loaded.
  const WellbeingWindowRequest asked{"2024-04-01", "2024-05-13", {"h1"}, "", "", ""};
  WellbeingResponse wrong;
  wrong.generation = "g1";
  wrong.meta.windows = {WindowPageMeta{0, "2024-03-01", "2024-04-12", {"h1"}, true, "", "", false}};
  wellbeing_apply_sync_result(w, reply(asked, wrong), fixed_clocks());
  EXPECT_EQ(w.sync_error, "219910");
  EXPECT_TRUE(w.cache.coverage.ranges.empty());
}

TEST(WellbeingControllerChoice, CataloguePagingAndASecondListing) {
  WellbeingController c = synced();
  c.cache.catalogue_complete = false;
  // Choosing a page uses this mark up, which is why the test sets it again before each further
  // page.
  c.catalogue_paging = true;
  c.cache.catalogue_cursor = "p2";
  EXPECT_EQ(wellbeing_choose_request(c, kNow), std::optional<WellbeingSyncRequest>(HabitListRequest{"p2"}));
  // The same cursor again: the paging is inconsistent.
  c.catalogue_paging = true;
  // Asking for p2 a second time would page in a circle, so a cursor already used ends the paging
  // with an error and no request.
  EXPECT_FALSE(wellbeing_choose_request(c, kNow));
  EXPECT_EQ(c.sync_error, "219910");
  // A new listing forgets the cursors of the last one, so its pages are
  // asked for again.
  c.sync_error.clear();
  // A dirty catalogue is listed again from the empty cursor. The stored p2 stays where it is, so
  // the choice after that shows that p2 may be used once more.
  c.cache.coverage.catalogue_dirty = true;
  EXPECT_EQ(wellbeing_choose_request(c, kNow), std::optional<WellbeingSyncRequest>(HabitListRequest{""}));
  c.catalogue_paging = true;
  EXPECT_EQ(wellbeing_choose_request(c, kNow), std::optional<WellbeingSyncRequest>(HabitListRequest{"p2"}));

  // Affirmations loaded and not stale, nothing due: nothing is sent.
  WellbeingController a = synced();
  a.section = kSectionAffirmations;
  // An empty state is enough to count as loaded; what matters is that one is present.
  a.affirmations.affirmation_state.emplace();
  EXPECT_FALSE(wellbeing_choose_request(a, kNow));
  EXPECT_TRUE(a.sync_error.empty());
  // Habits: the queue in order, then nothing.
  WellbeingController h = synced();
  h.request_queue.emplace_back(WellbeingWindowRequest{"a", "b", {"h1"}, "", "", ""});
  h.request_queue.emplace_back(WellbeingWindowRequest{"c", "d", {"h1"}, "", "", ""});
  // Each choice takes the front entry off the queue, so two calls in a row give "a" and then "c",
  // and a third finds the queue empty.
  EXPECT_EQ(std::get<WellbeingWindowRequest>(*wellbeing_choose_request(h, kNow)).from_date, "a");
  EXPECT_EQ(std::get<WellbeingWindowRequest>(*wellbeing_choose_request(h, kNow)).from_date, "c");
  EXPECT_FALSE(wellbeing_choose_request(h, kNow));
  // A sync mark makes a sync due first.
  wellbeing_controller_mark_sync_dirty(h, kNow);
  EXPECT_EQ(wellbeing_choose_request(h, kNow),
            std::optional<WellbeingSyncRequest>(IncrementalSyncRequest{"s1"}));
}

TEST(WellbeingControllerChoice, APassedBoundaryReopensTheDaysAroundTodayAndBootstraps) {
  WellbeingController c = synced();
  // kWall falls on 2024-05-14. That day and its two neighbours, 05-13 to 05-15, are cut out of the
  // range, and what lies on either side stays loaded as two ranges.
  c.cache.coverage.ranges["h1"] = {{"2024-01-01", "2024-06-01"}};
  c.sync_error = "x";
  c.refresh_at = kNow;
  wellbeing_pass_boundary(c, kWall);
  EXPECT_FALSE(c.refresh_at);
  // The old error is cleared as well, so that it does not hold back the Bootstrap that is now
  // needed.
  EXPECT_TRUE(c.bootstrap_needed && c.cache_changed && c.sync_error.empty());
  EXPECT_EQ(c.cache.coverage.ranges["h1"],
            (std::vector<DateRange>{{"2024-01-01", "2024-05-12"}, {"2024-05-16", "2024-06-01"}}));
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing

#include <filesystem>
#include <fstream>
#include <thread>

#include "analytics/analytics_ledger.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "quorrel_app/native_services/unreadable_record.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo::standin::WellbeingStandIn;

// Runs the real controller cycle on the fixture's handles. The helpers add a clock the test can
// move, a way to put a change into the outbox from outside the cycle, and a count of the puts that
// were tried.
class WellbeingControllerCycle : public testing::WellbeingCycleFixture {
 protected:
  // The controller's monotonic clock from here on: the fixture's instant
  // plus the returned offset in milliseconds, which the test moves.
  std::shared_ptr<std::atomic<std::int64_t>> moving_clock() {
    auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
    // Changes a copy of the services and then swaps the pointer, so other holders of the old
    // object keep their clock. Only the monotonic clock is replaced; the wall clock stays the
    // fixture's.
    auto services = std::make_shared<WellbeingControllerServices>(*handles.services);
    // The lambda shares ownership of the offset, so the clock stays valid after the test drops its
    // pointer. The atomic lets the test move it while another thread reads it.
    services->clocks.now = [offset] { return testing::kCycleNow + milliseconds(offset->load()); };
    handles.services = services;
    return offset;
  }
  // Puts a change into the outbox as the pages do (an enqueue run).
  void enqueue(WellbeingRequest request) {
    // The lambda captures nothing and takes its arguments by value. A coroutine keeps its
    // parameters in its own frame but not the lambda's captures, and job is gone once enqueue
    // returns, while the task may still be running.
    auto job = [](zrcore::SessionCredentials credentials, std::string generation,
                  WellbeingRequest request) -> daxo::async::Task<daxo::Result<OutboxResult>> {
      OutboxResult result = co_await wellbeing_outbox_flush(std::move(credentials), std::move(generation),
                                                            OutboxCommand::enqueue(std::move(request)));
      co_return result;
    };
    // Copied out first, because request is moved within the call below and the order in which
    // arguments are evaluated is not fixed.
    const std::string generation = request.generation;
    // A failed ASSERT_TRUE returns only from this helper; the test that called it goes on.
    ASSERT_TRUE(spawn_client_task(handles.outbox, std::string(),
                                  job(session_credentials_clone(), generation, std::move(request)))
                    .ok());
  }
  // Counts attempts, not successes: a put that was lost offline or refused is included. What the
  // service took on is counted by applied_changes.
  std::size_t puts() const { return standin.calls_of("VAPI_PutMyThreeGoodThings").size(); }
};

TEST_F(WellbeingControllerCycle, FreshAccountLoadsBootstrapsPlansWindowsAndSaves) {
  settle();
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    EXPECT_EQ(c.account_key, user);
    EXPECT_TRUE(c.store_loaded && c.store_error.empty()) << c.store_error;
    EXPECT_TRUE(c.outbox_known && c.outbox_status.empty()) << c.outbox_status;
    EXPECT_TRUE(c.cache_complete && c.sync_error.empty()) << c.sync_error;
    EXPECT_EQ(c.cache.generation, generation);
    EXPECT_EQ(c.cache.order.size(), 2u);
    EXPECT_TRUE(c.request_queue.empty());
    // Goes false once the view has been saved, which the restart below relies on.
    EXPECT_FALSE(c.cache_changed);
    EXPECT_EQ(c.habit_sequence.size(), 2u);
    EXPECT_TRUE(habit_effective_policy_at(c.cache, c.cache.order[0]));
  }
  EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingBootstrap").size(), 1u);
  EXPECT_EQ(standin.calls_of("VAPI_SyncMyWellbeing").size(), 1u);
  EXPECT_FALSE(standin.calls_of("VAPI_LoadMyWellbeingWindows").empty());
  // The view was saved: a new controller loads it without a Bootstrap.
  WellbeingPageHandles again;
  // Only the services are carried over: controller state and task slots are new while the storage
  // is the same. This is how the tests act out a restart.
  again.services = handles.services;
  handles = again;
  settle();
  EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingBootstrap").size(), 1u);
  {
    std::lock_guard guard(handles.controller->lock);
    EXPECT_EQ(handles.controller->state.cache.order.size(), 2u);
    EXPECT_TRUE(handles.controller->state.cache_complete);
  }
  // The journal section asks for its markers, then nothing more.
  {
    std::lock_guard guard(handles.controller->lock);
    // Changed under the lock, which is released at the end of this block, before settle runs the
    // controller again.
    wellbeing_controller_set_section(handles.controller->state, kSectionJournal);
  }
  settle();
  ASSERT_EQ(standin.calls_of("VAPI_ListMyThreeGoodThings").size(), 1u);
  std::lock_guard guard(handles.controller->lock);
  EXPECT_TRUE(handles.controller->state.reflection_view.loaded);
  EXPECT_EQ(handles.controller->state.reflection_view.from_date, "2024-05-14");
}

TEST_F(WellbeingControllerCycle, ASavedAnswerIsRecordedInTheLedger) {
  // An empty starter, so that recording the event starts no upload. The reset after it drops a
  // ledger that an earlier test may have left in memory.
  analytics::set_analytics_upload_starter([] {});
  analytics::reset_analytics_ledger_cache_for_tests();
  settle();
  OutboxOutcome outcome;
  outcome.journal.emplace();
  outcome.journal->owner_uuid = user;
  outcome.journal->generation = generation;
  outcome.applied_log_operation = "0f0e0d0c-0000-4000-8000-000000000001";
  {
    // Puts a finished outbox run straight into the slot, without a task. It is tagged with the
    // slot's present generation, so that it reads as the result of the current run.
    std::lock_guard guard(handles.outbox->lock);
    handles.outbox->completed.emplace(ClientTaskSlot<OutboxResult>::Completed{
        ClientTaskOutcome<OutboxResult>(std::in_place_index<0>, OutboxResult(outcome)),
        handles.outbox->generation});
  }
  // A single pass takes the result up and records the event.
  wellbeing_page_controller(handles);
  ASSERT_TRUE(analytics::analytics_ledger_wait_written());
  const std::string key = user + ":wellbeing-answer:" + *outcome.applied_log_operation;
  // Taken after the wait for the write, and held for as long as the ledger pointer is in use.
  std::lock_guard guard(analytics::analytics_lock());
  const analytics::DesktopLedger* ledger = analytics::analytics_ledger_in_memory();
  ASSERT_NE(ledger, nullptr);
  const auto& pending = ledger->pending;
  const auto found =
      std::find_if(pending.begin(), pending.end(), [&](const auto& e) { return e.key == key; });
  ASSERT_NE(found, pending.end());
  EXPECT_EQ(found->name, "wellbeing_answer_saved");
  EXPECT_EQ(found->account_uuid, user);
}

TEST_F(WellbeingControllerCycle, WindowPagesBringTheDaysCellsByCursor) {
  // Answers of the first habit (yes/no, from 2024-01-01, UTC; the server's
  // day is 2024-05-14): yes, no, and one naming its own state.
  const std::string habit = "aaaaaaaa-0000-4000-8000-000000000001";
  const struct {
    const char* date;
    std::optional<bool> yes;
    const char* status;
  } answers[] = {{"2024-05-13", true, "done"}, {"2024-05-12", false, "done"}, {"2024-05-11", true, "skipped"}};
  for (const auto& a : answers) {
    Entry e;
    // The id is derived from account, kind, habit and date, so the same day of the same habit
    // gives the same id each time.
    e.uuid = wellbeing_stable_uuid(user, "day", habit, a.date);
    e.habit_uuid = habit;
    e.kind = "day";
    e.date = a.date;
    e.boolean = a.yes;
    e.status = a.status;
    e.version = 1;
    wellbeing.put_record(user, {"entry", e.uuid, 1, std::string(64, 'c'), false, write_entry_json(e), habit, a.date});
  }
  // Small pages make the windows arrive in pieces, so that the cursor path is really used.
  wellbeing.set_page_size(5);
  settle();
  const auto loads = standin.calls_of("VAPI_LoadMyWellbeingWindows");
  ASSERT_GT(loads.size(), 2u);
  // Continuations carry the cursor of their window.
  const std::size_t continued = std::count_if(loads.begin(), loads.end(), [](const auto& call) {
    return call.request && call.request->p3[4].find("\"cursor\":\"w:") != std::string::npos;
  });
  EXPECT_GT(continued, loads.size() / 2);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  const struct {
    const char* date;
    const char* state;
    std::optional<double> progress;
  } expected[] = {{"2024-05-14", "open", std::nullopt},
                  {"2024-05-13", "success", 1.0},
                  {"2024-05-12", "failed", 0.0},
                  {"2024-05-11", "skipped", 1.0},
                  {"2024-05-10", "unknown", std::nullopt}};
  // Yes becomes success with 1.0 and no becomes failed with 0.0. The skipped entry keeps its own
  // state, though its yes still gives 1.0. A past day without an answer is unknown, while the
  // current day is still open; both have no progress, which is not the same as 0.0.
  for (const auto& e : expected) {
    const auto cell = c.cache.cells->find({habit, e.date});
    ASSERT_NE(cell, c.cache.cells->end()) << e.date;
    EXPECT_EQ(cell->second.state, e.state) << e.date;
    EXPECT_EQ(cell->second.progress, e.progress) << e.date;
    EXPECT_EQ(cell->second.answer_kind, "boolean");
    EXPECT_EQ(cell->second.policy_uuid, "bbbbbbbb-0000-4000-8000-000000000001");
  }
  // Every day of the loaded window came, for both habits.
  const std::size_t days = c.cache.cells->size() / 2;
  EXPECT_EQ(c.cache.cells->size(), 2 * days);
  EXPECT_GT(days, 5u);
}

// A change lost offline is kept and sent again only when its back-off is
// over (30 s, then 60 s), each time once, and the controller names that
// instant as its wake; back online, it drains and the outbox wakes nothing.
TEST_F(WellbeingControllerCycle, AChangeLostOfflineIsSentAgainAtItsBackOffAndWakesTheProgramThen) {
  // Installed before the first settle, so that the cycle's timers are set on the clock the test
  // moves.
  const auto offset = moving_clock();
  auto now = [&] { return handles.services->clocks.now(); };
  settle();
  wellbeing.set_offline(true);
  enqueue(put_request(testing::fresh_uuid()));
  auto outbox_wake = [&]() -> std::optional<milliseconds> {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    // Empty once the time has been reached, like the wake itself, so an overdue retry cannot pass
    // for one that still waits.
    if (!c.outbox_retry_at || *c.outbox_retry_at <= now()) return std::nullopt;
    EXPECT_EQ(wellbeing_next_wake(c, now()), c.outbox_retry_at);
    return std::chrono::duration_cast<milliseconds>(*c.outbox_retry_at - now());
  };
  settle();
  ASSERT_EQ(puts(), 1u) << "a lost put is not sent again at once";
  EXPECT_EQ(outbox_wake(), milliseconds(30'000));
  EXPECT_EQ(wellbeing_wake_delay_nanos(handles), std::optional<std::uint64_t>(30'000'000'000u));
  settle();
  // One millisecond short of the back-off, to pin the edge: nothing is sent at 29,999 ms and the
  // second put goes out at 30,000 ms.
  offset->store(29'999);
  settle();
  EXPECT_EQ(puts(), 1u) << "sent before its back-off was over";
  EXPECT_EQ(outbox_wake(), milliseconds(1));
  offset->store(30'000);
  settle();
  EXPECT_EQ(puts(), 2u);
  EXPECT_EQ(outbox_wake(), milliseconds(60'000)) << "the second loss doubles the back-off";
  wellbeing.set_offline(false);
  // The second loss came at 30,000 ms and its back-off is 60,000 ms, so the third put falls due at
  // 90,000 ms.
  offset->store(90'000);
  settle();
  EXPECT_EQ(puts(), 3u);
  // Three puts but one applied change: the two lost ones left nothing behind in the service.
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  ASSERT_TRUE(c.journal);
  EXPECT_TRUE(c.journal->pending.empty());
  EXPECT_FALSE(c.outbox_retry_at);
  EXPECT_EQ(c.outbox_failures, 0u);
  // What is left to wake for is the day boundary, not the outbox.
  EXPECT_EQ(wellbeing_next_wake(c, now()), c.refresh_at);
}

// What another device changes reaches the view through the next sync: the
// service's invalidation reopens the answered day of that habit only, its
// window is loaded again and the day shows the answer.
TEST_F(WellbeingControllerCycle, AChangeOnAnotherDeviceComesAsAnInvalidationOfItsDay) {
  settle();
  const std::string habit = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string other = "aaaaaaaa-0000-4000-8000-000000000002";
  // The number of loads so far, which is also the index of the first new one in the check below.
  const std::size_t loads = standin.calls_of("VAPI_LoadMyWellbeingWindows").size();
  Entry e;
  e.uuid = wellbeing_stable_uuid(user, "day", habit, "2024-05-13");
  e.habit_uuid = habit;
  e.kind = "day";
  e.date = "2024-05-13";
  e.boolean = true;
  e.status = "done";
  e.version = 1;
  std::atomic<int> pushes{0};
  // Adds 1 for this account and 100 for another, so the single value 1 shows both that the push
  // came once and that it named the right account.
  wellbeing.set_change_push([&](const std::string& account) { pushes += account == user ? 1 : 100; });
  wellbeing.change_elsewhere(user, {"entry", e.uuid, 0, "", false, write_entry_json(e), habit, e.date});
  EXPECT_EQ(pushes.load(), 1);
  {
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_mark_sync_dirty(handles.controller->state, testing::kCycleNow);
  }
  settle();
  const auto syncs = standin.calls_of("VAPI_SyncMyWellbeing");
  // One sync from the first settle and one from the mark.
  ASSERT_EQ(syncs.size(), 2u);
  const auto all = standin.calls_of("VAPI_LoadMyWellbeingWindows");
  ASSERT_GT(all.size(), loads) << "the invalidated day was not loaded again";
  for (std::size_t i = loads; i < all.size(); ++i) {
    const std::string& params = all[i].request->p3[4];
    EXPECT_NE(params.find(habit), std::string::npos) << params;
    EXPECT_EQ(params.find(other), std::string::npos) << "a habit nothing changed was loaded again: " << params;
  }
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  // The cursor carries the service's count of changes, so equality means that the view has caught
  // up with the last one.
  EXPECT_EQ(c.cache.sync_cursor, "sync-" + std::to_string(wellbeing.receipt_counter(user)));
  const auto cell = c.cache.cells->find({habit, "2024-05-13"});
  ASSERT_NE(cell, c.cache.cells->end());
  EXPECT_EQ(cell->second.state, "success");
}

// Syncs from a cursor the service cannot answer from (malformed, ahead of
// the account, older than the changes it keeps) are refused with "219906"
// and the view starts over with a Bootstrap; the changes after a good
// cursor come a page at a time.
TEST_F(WellbeingControllerCycle, SyncCursorsTheServiceCannotAnswerFromStartTheViewOver) {
  settle();
  // In turn: too far ahead, no number, text after the number, and a foreign prefix. A lenient
  // parser would read sync-1x as 1 and answer from a position nobody gave it.
  const char* cursors[] = {"sync-99", "sync-", "sync-1x", "other-0"};
  std::size_t bootstraps = standin.calls_of("VAPI_GetMyWellbeingBootstrap").size();
  for (const char* cursor : cursors) {
    {
      std::lock_guard guard(handles.controller->lock);
      WellbeingController& c = handles.controller->state;
      c.cache.sync_cursor = cursor;
      wellbeing_controller_mark_sync_dirty(c, testing::kCycleNow);
    }
    settle();
    // The expected count goes up by one for each cursor, so a second Bootstrap for the same cursor
    // fails as well as a missing one.
    EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingBootstrap").size(), ++bootstraps) << cursor;
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    EXPECT_TRUE(c.sync_error.empty()) << cursor << ": " << c.sync_error;
    EXPECT_EQ(c.cache.sync_cursor, "sync-" + std::to_string(wellbeing.receipt_counter(user))) << cursor;
  }
  // Three changes after the cursor, two to a page: two syncs, the first
  // continued.
  const std::size_t syncs = standin.calls_of("VAPI_SyncMyWellbeing").size();
  for (int i = 1; i <= 3; ++i) {
    Habit h;
    h.uuid = "aaaaaaaa-0000-4000-8000-000000000001";
    h.title = "Renamed " + std::to_string(i);
    h.start_date = "2024-01-01";
    // The three changes are versions 2, 3 and 4 of one habit, so only the last title may be left
    // in the view.
    h.version = i + 1;
    std::string body;
    json::write_json_value(body, habit_to_json(h));
    wellbeing.change_elsewhere(user, {"habit", h.uuid, 0, "", false, body, "", ""});
  }
  // Set after the changes and before the sync: with two to a page, the three changes come as two
  // and then one, hence two more sync calls.
  wellbeing.set_page_size(2);
  {
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_mark_sync_dirty(handles.controller->state, testing::kCycleNow);
  }
  settle();
  const auto sent = standin.calls_of("VAPI_SyncMyWellbeing");
  ASSERT_EQ(sent.size(), syncs + 2);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  const auto habit = c.cache.records->find({"habit", "aaaaaaaa-0000-4000-8000-000000000001"});
  ASSERT_NE(habit, c.cache.records->end());
  EXPECT_NE(habit->second.body.find("Renamed 3"), std::string::npos) << habit->second.body;
}

// A reply that carries a record at a version older than the view's (a
// lagging replica) leaves the newer one in place.
TEST_F(WellbeingControllerCycle, AnOlderVersionInAReplyDoesNotReplaceTheNewer) {
  settle();
  const std::string first = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string second = "aaaaaaaa-0000-4000-8000-000000000002";
  // Changes the habit at the service first and marks the sync afterwards. The lock is released on
  // return, before the settle that follows.
  auto rename = [&](const std::string& uuid, const std::string& title) {
    Habit h;
    h.uuid = uuid;
    h.title = title;
    h.start_date = "2024-01-01";
    h.version = 2;
    std::string body;
    json::write_json_value(body, habit_to_json(h));
    wellbeing.change_elsewhere(user, {"habit", uuid, 0, "", false, body, "", ""});
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_mark_sync_dirty(handles.controller->state, testing::kCycleNow);
  };
  rename(first, "Renamed");
  settle();
  // Returns a copy made under the lock. A missing record gives an empty text, in which no title is
  // found, so a lost record fails the checks too.
  auto body_of = [&](const std::string& uuid) {
    std::lock_guard guard(handles.controller->lock);
    const auto& records = *handles.controller->state.cache.records;
    const auto found = records.find({"habit", uuid});
    return found == records.end() ? std::string() : found->second.body;
  };
  // The newer version has to be in the view first; otherwise the older one would have nothing to
  // replace.
  ASSERT_NE(body_of(first).find("Renamed"), std::string::npos);
  // The listing the next change brings is served by a replica that still
  // has the first habit's old version.
  wellbeing.serve_older_versions_next();
  rename(second, "Other");
  settle();
  // Without this check the test would also pass if the older version had never been served.
  EXPECT_FALSE(wellbeing.older_versions_pending()) << "no read was served by the lagging replica";
  EXPECT_NE(body_of(first).find("Renamed"), std::string::npos) << body_of(first);
  std::lock_guard guard(handles.controller->lock);
  EXPECT_TRUE(handles.controller->state.sync_error.empty()) << handles.controller->state.sync_error;
}

// An unreadable journal is set aside at the first load with a notice (the
// text kept beside it), is not a lasting error, and the next change starts a
// clean journal that is sent after the outbox's back-off and emptied.
TEST_F(WellbeingControllerCycle, AnUnreadableJournalIsSetAsideWithANoticeAndTheNextChangeStartsClean) {
  const auto offset = moving_clock();
  const std::string key = mutation_journal_key(user);
  // Written before the first settle, so that the very first load meets it.
  ASSERT_TRUE(test.storage->write(key, "{not a journal").ok());
  settle();
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    EXPECT_TRUE(c.outbox_known);
    EXPECT_TRUE(c.outbox_status.empty()) << c.outbox_status;
    EXPECT_FALSE(c.outbox_notice.empty());
    EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  }
  auto kept = test.storage->read(daxo::quorrel_app::native_services::unreadable_record_key(key));
  // The outer result says that the read worked and the inner optional that something is stored
  // under the key, which is why the value takes two dereferences.
  ASSERT_TRUE(kept.ok() && kept->has_value());
  EXPECT_EQ(**kept, "{not a journal");
  enqueue(put_request(testing::fresh_uuid()));
  settle();
  // The unreadable load counted as an outbox failure, so its 30 s back-off holds back the new
  // change as well.
  EXPECT_EQ(puts(), 0u) << "sent before the back-off of the unreadable load was over";
  offset->store(30'000);
  settle();
  EXPECT_EQ(puts(), 1u);
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  auto stored = test.storage->read(key);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  auto journal = parse_mutation_journal_text(**stored, user);
  ASSERT_TRUE(journal.ok()) << **stored;
  EXPECT_TRUE(journal->pending.empty());
  // A reload clears the notice.
  std::lock_guard guard(handles.controller->lock);
  wellbeing_controller_request_reload(handles.controller->state, handles.services->clocks.now());
  EXPECT_TRUE(handles.controller->state.outbox_notice.empty());
}

// The stored views SQLite finds unreadable at a start: the load sets the
// file aside and says so, the Bootstrap fills the view and its save goes to
// the new store, which the next start reads without the service; a reload
// clears the notice.
TEST_F(WellbeingControllerCycle, AnUnreadableStoreIsSetAsideWithANoticeAndFilledAgain) {
  settle();
  const std::string path = *store::wellbeing_database_path(user, handles.services->environment);
  ASSERT_TRUE(std::filesystem::exists(path));
  // The temporary stream is closed at the end of this statement, so the bytes are written out
  // before the restart opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  // A new controller on the same services: what it knows can come only from the store or from the
  // service.
  const auto restart = [&] {
    WellbeingPageHandles again;
    again.services = handles.services;
    handles = again;
    settle();
  };
  restart();
  EXPECT_TRUE(std::filesystem::exists(path + ".unreadable"));
  // One from the first start and one to fill the view after the file was set aside.
  EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingBootstrap").size(), 2u);
  {
    std::lock_guard guard(handles.controller->lock);
    WellbeingController& c = handles.controller->state;
    EXPECT_EQ(c.store_notice, ui_text(kStoreSetAsideNotice));
    EXPECT_EQ(c.store_notice, "Wellbeing data on this device could not be read and was set aside.");
    EXPECT_TRUE(c.store_error.empty()) << c.store_error;
    EXPECT_EQ(c.cache.order.size(), 2u);
    EXPECT_FALSE(c.cache_changed) << "the filled view was not saved";
    wellbeing_controller_request_reload(c, handles.services->clocks.now());
    EXPECT_TRUE(c.store_notice.empty());
  }
  restart();
  EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingBootstrap").size(), 2u) << "the new store did not hold the view";
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  // The notice belongs to the start that found the bad file; this one read a good store and has
  // nothing to report.
  EXPECT_TRUE(c.store_notice.empty());
  EXPECT_TRUE(c.store_error.empty()) << c.store_error;
  EXPECT_EQ(c.cache.order.size(), 2u);
}

// A store that cannot be opened at all (a folder where its file should be)
// fails the load: the controller keeps that it was the load that failed, so
// the page says the view could not be loaded; the save of the view the
// Bootstrap then brings fails as a save.
TEST_F(WellbeingControllerCycle, AFailedLoadIsKeptAsALoadFailureAndAFailedSaveAsASave) {
  const std::string path = *store::wellbeing_database_path(user, handles.services->environment);
  // Makes the path itself a folder, which SQLite cannot open as a database. There is then no
  // damaged file to set aside either.
  std::filesystem::create_directories(path);
  // The controller is driven by hand: this pass starts the load, the loop waits for its outcome,
  // and the next pass takes it up. settle would go on to the failing save, and the mark of the
  // failed load would be gone before it could be checked.
  wellbeing_page_controller(handles);
  // Bounded, so a load that does not end fails the checks below and does not hang the run.
  for (int wait = 0; wait < 10'000 && !handles.store->has_outcome(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  wellbeing_page_controller(handles);
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    // A failed load still counts as done, so that the controller can go on to the Bootstrap.
    EXPECT_TRUE(c.store_loaded);
    EXPECT_EQ(c.store_error, "storage");
    EXPECT_TRUE(c.store_error_on_load);
    EXPECT_TRUE(c.store_notice.empty());
  }
  settle();
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_EQ(c.cache.order.size(), 2u);
  // The code is the same as after the load; only the flag tells a failed save from a failed load.
  EXPECT_EQ(c.store_error, "storage");
  EXPECT_FALSE(c.store_error_on_load);
  EXPECT_FALSE(std::filesystem::exists(path + ".unreadable"));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The service replaced its data while a change was kept: the change's next
// send is refused for the old generation ("219903"), the view starts over on
// the new one, and only after the new data was merged is the kept change set
// aside (never sent under the new generation), with a notice that counts it.
TEST_F(WellbeingControllerCycle, AKeptChangeOfAReplacedGenerationIsSetAsideOnlyAfterTheNewDataMerged) {
  const auto offset = moving_clock();
  settle();
  wellbeing.set_offline(true);
  enqueue(put_request(testing::fresh_uuid()));
  settle();
  ASSERT_EQ(puts(), 1u);
  const std::string replaced = testing::fresh_uuid();
  // The data is replaced while the service is offline, so the controller learns of it only when
  // its next send is refused.
  wellbeing.replace_generation(user, replaced);
  seed();
  wellbeing.set_offline(false);
  // The new data's Bootstrap is held: until it is merged the kept change
  // stays in the journal.
  auto bootstrap = std::make_shared<daxo::standin::ReplyGate>();
  // Set up before the clock moves, since the passes after that can already lead to the Bootstrap.
  wellbeing.hold_next_bootstrap(bootstrap);
  offset->store(30'000);
  // Passes are run by hand because the held reply keeps the sync open.
  for (int i = 0; i < 10'000 && bootstrap->held_count() == 0; ++i) {
    wellbeing_page_controller(handles);
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(bootstrap->held_count(), 1u) << "no Bootstrap of the new data was asked for";
  EXPECT_EQ(puts(), 2u) << "the kept change was tried once more, under its own generation";
  // Nothing more of the outbox starts while the Bootstrap is held.
  for (int i = 0; i < 1'000 && handles.outbox->busy(); ++i) {
    wellbeing_page_controller(handles);
    std::this_thread::sleep_for(milliseconds(1));
  }
  const std::uint64_t outbox_runs = handles.outbox->current_generation();
  // A new run would raise the slot's generation, so twenty passes that leave it as it was show
  // that none was started.
  for (int i = 0; i < 20; ++i) wellbeing_page_controller(handles);
  EXPECT_EQ(handles.outbox->current_generation(), outbox_runs) << "an outbox run started before the merge";
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    ASSERT_TRUE(c.journal);
    EXPECT_EQ(c.journal->pending.size(), 1u) << "set aside before the new data was merged";
  }
  bootstrap->release();
  settle();
  EXPECT_EQ(puts(), 2u);
  EXPECT_EQ(wellbeing.applied_changes(user), 0u);
  EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingBootstrap").size(), 2u);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_EQ(c.cache.generation, replaced);
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  EXPECT_TRUE(c.generation_confirmed);
  ASSERT_TRUE(c.journal);
  EXPECT_TRUE(c.journal->pending.empty()) << "the kept change was not set aside";
  // Looks only for the digit, as one change was set aside, and so does not depend on the wording.
  EXPECT_NE(c.outbox_notice.find('1'), std::string::npos) << c.outbox_notice;
}

TEST_F(WellbeingControllerCycle, ADataGenerationSwitchBootstrapsTheNewData) {
  settle();
  const std::string replaced = testing::fresh_uuid();
  // Nothing is kept in the outbox here, so it is the marked sync and not a refused send that meets
  // the new generation.
  wellbeing.replace_generation(user, replaced);
  seed();
  {
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_mark_sync_dirty(handles.controller->state, kNow);
  }
  settle();
  EXPECT_EQ(standin.calls_of("VAPI_GetMyWellbeingBootstrap").size(), 2u);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_EQ(c.cache.generation, replaced);
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  EXPECT_EQ(c.cache.order.size(), 2u);
  EXPECT_TRUE(c.cache_complete && c.generation_confirmed);
}

TEST_F(WellbeingControllerCycle, ARefusedChangeWaitsForReviewAndStopsTheOutbox) {
  settle();
  // A change the service refuses for good goes to review: the outbox status
  // carries the code and the outbox is not restarted.
  wellbeing.fail_next("219920");
  // Hides the fixture's method of the same name within this test. It captures nothing for the same
  // reason: the coroutine may outlive the lambda.
  auto enqueue = [](zrcore::SessionCredentials credentials, std::string generation,
                    WellbeingRequest request) -> daxo::async::Task<daxo::Result<OutboxResult>> {
    OutboxResult result = co_await wellbeing_outbox_flush(std::move(credentials), std::move(generation),
                                                          OutboxCommand::enqueue(std::move(request)));
    co_return result;
  };
  ASSERT_TRUE(
      spawn_client_task(handles.outbox, std::string(),
                        enqueue(session_credentials_clone(), generation, put_request(testing::fresh_uuid())))
          .ok());
  settle();
  // Taken after the refusal was handled; from here on the number must not rise.
  const std::size_t sends = standin.calls_of("VAPI_PutMyThreeGoodThings").size();
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    EXPECT_EQ(c.outbox_status, "219920");
    EXPECT_FALSE(c.outbox_allowed);
    ASSERT_TRUE(c.journal);
    ASSERT_EQ(c.journal->pending.size(), 1u);
    EXPECT_EQ(c.journal->pending[0].state, PendingState::Review);
    EXPECT_EQ(c.recent_operations.size(), 1u);
  }
  settle();
  EXPECT_EQ(standin.calls_of("VAPI_PutMyThreeGoodThings").size(), sends);
  // A reload lets the outbox run again; the entry in review is not resent.
  {
    std::lock_guard guard(handles.controller->lock);
    // Lifts the stop on the outbox. The first change is still under review, though, so no Flush
    // falls due, by the rule that OnlyTheAccountsOwnReadyChangeIsSent checks.
    wellbeing_controller_request_reload(handles.controller->state, kNow);
  }
  settle();
  EXPECT_EQ(standin.calls_of("VAPI_PutMyThreeGoodThings").size(), sends);
}

TEST_F(WellbeingControllerCycle, ANewSignInResetsAndStartsOver) {
  settle();
  std::uint64_t revision = 0;
  {
    std::lock_guard guard(handles.controller->lock);
    revision = handles.controller->state.revision;
  }
  // The same user with another token: the new sign-in alone has to reset the controller.
  const std::string second = token + "-2";
  wellbeing.add_token(user, second);
  sign_in(user, second);
  // One pass and no settle, to catch the state right after the reset, before the store has been
  // loaded again.
  wellbeing_page_controller(handles);
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    EXPECT_GT(c.revision, revision);
    EXPECT_FALSE(c.store_loaded);
    EXPECT_TRUE(c.cache.generation.empty());
  }
  settle();
  std::lock_guard guard(handles.controller->lock);
  EXPECT_EQ(handles.controller->state.cache.order.size(), 2u);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
