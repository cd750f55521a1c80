/*
 * Checks the timer model behind the dialog at three depths. The first tests feed hand-built loads
 * to the functions for elapsed time, permission to start and request building. TimerSave then
 * sends a prepared start through the controller and outbox while the test steps the polling
 * itself, and TimerRound adds loads that come from the test server. The fixtures share one ctx and
 * one state and follow a fixed order: save, settle, poll until submitted drops, take the load.
 * Without the settle, a saved change stays waiting in the outbox.
 */
#include "pages/habit_detail/habit_timer_actions.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/habit_detail/tests/habit_seed.hpp"
#include "pages/habit_detail/tests/task_waits.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;

constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kTimer = "dddddddd-0000-4000-8000-000000000001";
// Twenty minutes before midnight UTC, so a zone well east of UTC is already on the next day;
// WhoMayStart depends on that.
constexpr std::int64_t kNowMs = 1715730000000;  // 2024-05-14 23:40 UTC

// Builds an entry without touching a store. The revision of 64 'e' characters and version 5 differ
// from the habit's 'a' and 1 in load_of, so a request that took its expected values from the wrong
// record would fail the string comparison.
wb::TimerEntry entry_of(std::string state, std::string mode, std::vector<wb::TimerSegment> segments,
                        std::int64_t target_ms = 0, std::int64_t running_since_ms = 0) {
  wb::TimerEntry e;
  e.timer.uuid = kTimer;
  e.timer.habit_uuid = kHabit;
  e.timer.state = std::move(state);
  e.timer.mode = std::move(mode);
  e.timer.segments = std::move(segments);
  e.timer.target_ms = target_ms;
  e.timer.running_since_ms = running_since_ms;
  e.record_version = {std::string(64, 'e'), 5};
  return e;
}

// The defaults describe a habit that may be started: one active policy with a duration answer, in
// force since the habit's start date. Tests change a detail from here, so a refusal can be put
// down to that detail.
wb::TimerLoad load_of(std::vector<wb::TimerEntry> timers = {}, std::string zone = "UTC") {
  wb::TimerLoad load;
  load.habit.habit.uuid = kHabit;
  load.habit.habit.start_date = "2024-01-01";
  load.habit.record_version = {std::string(64, 'a'), 1};
  wb::VersionedPolicy p;
  p.policy.uuid = "bbbbbbbb-0000-4000-8000-000000000001";
  p.policy.habit_uuid = kHabit;
  p.policy.state = "active";
  p.policy.answer.kind = "duration";
  p.policy.effective_from = "2024-01-01";
  p.policy.time_zone = std::move(zone);
  load.habit.policies.push_back(p);
  load.habit.server_now_ms = kNowMs;
  load.timers = std::move(timers);
  return load;
}

// Elapsed time is the sum of the closed segments plus, for a running timer, the stretch from
// running_since_ms to `at`. The running case gives 1000 + (12500 - 10000) = 3500. The countdown
// would reach 80000 + 100000 = 180000 and is held at its target of 90000. In the last case one
// segment alone spans 2^64 - 1 ms, the largest unsigned value, so adding more must stay there
// instead of wrapping.
TEST(TimerActions, ElapsedTimeSaturatesAndStopsAtTheTarget) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* name;
    wb::TimerEntry entry;
    std::int64_t at;
    std::uint64_t elapsed;
  } cases[] = {
      {"segments", entry_of("paused", "stopwatch", {{0, 1000}, {5000, 7500}}), 0, 3500},
      {"backwards segment counts 0", entry_of("paused", "stopwatch", {{5000, 1000}}), 0, 0},
      {"running part", entry_of("running", "stopwatch", {{0, 1000}}, 0, 10'000), 12'500, 3500},
      {"running before its start", entry_of("running", "stopwatch", {}, 0, 10'000), 9'000, 0},
      {"countdown at its target", entry_of("running", "countdown", {{0, 80'000}}, 90'000, 100'000), 200'000, 90'000},
      {"negative target", entry_of("paused", "countdown", {{0, 10}}, -5), 0, 0},
      {"saturating", entry_of("running", "stopwatch", {{-big - 1, big}, {-big - 1, big}}, 0, -big - 1), big,
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(timer_elapsed_at(c.entry, c.at), c.elapsed) << c.name;
}

// A start needs no open timer, an active policy with a duration answer, and a today that lies
// within the dates of habit and policy.
TEST(TimerActions, WhoMayStart) {
  EXPECT_TRUE(timer_can_start(load_of()));
  EXPECT_FALSE(timer_can_start(load_of({entry_of("paused", "stopwatch", {})}))) << "a timer is open";
  wb::TimerLoad paused = load_of();
  paused.habit.policies[0].policy.state = "paused";
  EXPECT_FALSE(timer_can_start(paused));
  wb::TimerLoad quantity = load_of();
  quantity.habit.policies[0].policy.answer.kind = "quantity";
  EXPECT_FALSE(timer_can_start(quantity));
  // Today in the policy's zone: 2024-05-15 in Auckland, so a start on the
  // 15th is allowed there and not in UTC.
  wb::TimerLoad late = load_of({}, "Pacific/Auckland");
  // Auckland is twelve hours ahead of UTC in May, so 23:40 on the 14th is 11:40 on the 15th there.
  // In UTC the same start date still lies in the future and the start is refused.
  late.habit.habit.start_date = "2024-05-15";
  EXPECT_TRUE(timer_can_start(late));
  late.habit.policies[0].policy.time_zone = "UTC";
  EXPECT_FALSE(timer_can_start(late));
  wb::TimerLoad ended = load_of();
  // The end date is inclusive: with today at 2024-05-14, an end on the 13th refuses the start and
  // an end on the 14th still allows it.
  ended.habit.policies[0].policy.end = {"date", "2024-05-13", ""};
  EXPECT_FALSE(timer_can_start(ended));
  ended.habit.policies[0].policy.end.date = "2024-05-14";
  EXPECT_TRUE(timer_can_start(ended));
}

// Flattens the optional request to one string, the API name, a blank and the payload, or "invalid"
// when the choice yields no request. The fixed uuid does not show up in the two full payloads
// expected below.
std::string chosen(TimerDialogState s) {
  auto r = timer_choice_request(s, "1c1c1c1c-2d2d-4e4e-8f8f-909090909090");
  return r ? r->api + " " + r->payload_json : "invalid";
}

TEST(TimerActions, ChoicesAndTheirRequests) {
  TimerDialogState start;
  start.loaded = load_of();
  start.action = "start";
  start.new_timer_uuid = "ffffffff-0000-4000-8000-00000000000f";
  start.mode = "stopwatch";
  // The payload is compared as text, so the order of its keys counts too. A stopwatch sends
  // target_ms 0.
  EXPECT_EQ(chosen(start),
            "VAPI_StartWellbeingTimer {\"expected_habit_revision\":\"" + std::string(64, 'a') +
                "\",\"expected_habit_version\":1,\"habit_uuid\":\"" + kHabit +
                "\",\"mode\":\"stopwatch\",\"target_ms\":0,\"timer_uuid\":\"ffffffff-0000-4000-8000-00000000000f\"}");
  start.mode = "countdown";
  // Typed seconds against the milliseconds sent: " 90 " becomes 90000, the blanks around it being
  // ignored. The bounds are 1 and 604800 (seven days), each tested with its neighbour outside.
  // Signs, fractions and blank text are refused, and so is a number too large for 64 bits.
  const std::pair<const char*, const char*> durations[] = {
      {"1", "1000"},          {"604800", "604800000"}, {" 90 ", "90000"},  {"0", "invalid"},
      {"604801", "invalid"},  {"", "invalid"},         {"  ", "invalid"},  {"+90", "invalid"},
      {"-5", "invalid"},      {"1.5", "invalid"},      {"1234567890123456789012345", "invalid"},
  };
  for (const auto& [typed, ms] : durations) {
    start.duration_text = typed;
    const std::string got = chosen(start);
    // Cuts the digits out of the payload: 12 is the length of the quoted key with its colon, and
    // the digits end where the timer_uuid key begins. This relies on timer_uuid coming right after
    // target_ms.
    EXPECT_EQ(got == "invalid" ? got : got.substr(got.find("\"target_ms\":") + 12, got.find(",\"timer_uuid\"") - got.find("\"target_ms\":") - 12), ms)
        << "[" << typed << "]";
  }
  start.action.clear();
  EXPECT_EQ(chosen(start), "invalid") << "no action chosen";

  // Both sides of the segment limit: 256 segments leave no room for pause or resume, 255 still do.
  std::vector<wb::TimerSegment> full(256, {0, 1}), almost(255, {0, 1});
  // Keeps just the API name. "invalid" holds no blank, so find returns npos and substr gives back
  // the whole word.
  const auto acting = [](wb::TimerEntry e, std::string action, bool confirmed = false) {
    TimerDialogState s;
    s.loaded = load_of({std::move(e)});
    s.action = std::move(action);
    s.discard_confirmed = confirmed;
    const std::string got = chosen(s);
    return got.substr(0, got.find(' '));
  };
  EXPECT_EQ(acting(entry_of("running", "stopwatch", full), "pause"), "invalid");
  EXPECT_EQ(acting(entry_of("running", "stopwatch", almost), "pause"), "VAPI_UpdateWellbeingTimer");
  EXPECT_EQ(acting(entry_of("paused", "stopwatch", full), "resume"), "invalid");
  EXPECT_EQ(acting(entry_of("paused", "stopwatch", almost), "resume"), "VAPI_UpdateWellbeingTimer");
  // A paused countdown can resume while it has time left: 89999 of 90000 ms passes, 90000 does
  // not.
  EXPECT_EQ(acting(entry_of("paused", "countdown", {{0, 90'000}}, 90'000), "resume"), "invalid") << "at its target";
  EXPECT_EQ(acting(entry_of("paused", "countdown", {{0, 89'999}}, 90'000), "resume"), "VAPI_UpdateWellbeingTimer");
  EXPECT_EQ(acting(entry_of("running", "stopwatch", {}), "resume"), "invalid");
  EXPECT_EQ(acting(entry_of("paused", "stopwatch", {}), "pause"), "invalid");
  EXPECT_EQ(acting(entry_of("paused", "countdown", {}), "finish"), "VAPI_FinishWellbeingTimer");
  // Discarding needs the confirmation as well as the action. Pause, resume and cancel share one
  // update API, while finish has its own.
  EXPECT_EQ(acting(entry_of("running", "stopwatch", {}), "cancel"), "invalid");
  EXPECT_EQ(acting(entry_of("running", "stopwatch", {}), "cancel", true), "VAPI_UpdateWellbeingTimer");
  EXPECT_EQ(acting(entry_of("running", "stopwatch", {}), "start"), "invalid") << "a timer is open";
  TimerDialogState finish;
  finish.loaded = load_of({entry_of("running", "stopwatch", {})});
  finish.action = "finish";
  // The expected revision and version are those of the timer entry, not of the habit, since the
  // timer is the record being changed.
  EXPECT_EQ(chosen(finish), "VAPI_FinishWellbeingTimer {\"expected_revision\":\"" + std::string(64, 'e') +
                                "\",\"expected_version\":5,\"timer_uuid\":\"" + kTimer + "\"}");
}

// Save through the real outbox and controller on the stand-in.
class TimerSave : public wb::testing::WellbeingCycleFixture {
 protected:
  // The context is optional, so it is checked before it is dereferenced. The state gets a
  // hand-made load, which lets a test save at once without loading first.
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    settle();
    auto context = wb::wellbeing_mutation_context(*handles.controller);
    ASSERT_TRUE(context);
    ctx = TimerDialogContext{*context, handles};
    state.habit_uuid = kHabit;
    state.loaded = load_of();
    state.action = "start";
    state.new_timer_uuid = "ffffffff-0000-4000-8000-00000000000f";
  }
  // Polls the outcome once per task wake-up until `done`.
  template <class F>
  bool poll_until(F done) {
    return testing::frames_until_woken(*test.waker, [&] { timer_dialog_poll_outcome(ctx, state); }, done);
  }
  // Waits for the load's outcome and takes it.
  void take_load() {
    (void)testing::wait_until_woken(*test.waker, [&] { return state.load_slot->has_outcome(); });
    timer_dialog_take_load_result(state, TimerInstant{});
  }
  TimerDialogContext ctx;
  TimerDialogState state;
};

// Follows one start from a failed hand-over through a retry, an outbox error and the flush to the
// final reload. The operation uuid stays the same across the retry, so both attempts stand for one
// change.
TEST_F(TimerSave, AFailedHandOverKeepsTheRequestAndAnErrorWhilePendingIsNoDeadEnd) {
  timer_action_task(ctx, state);
  ASSERT_TRUE(state.submitted) << state.status_text;
  ASSERT_TRUE(state.retained_request);
  const std::string operation = state.retained_request->operation_uuid;
  // The run's result dropped before it was taken: the change failed, kept.
  client_task_slot_reset(*handles.outbox);
  ASSERT_TRUE(poll_until([&] { return !state.submitted; }));
  EXPECT_EQ(state.status_text, "Could not save. Your draft is retained; try again. (journal)");
  timer_action_task(ctx, state);
  ASSERT_TRUE(state.submitted);
  EXPECT_EQ(state.retained_request->operation_uuid, operation) << "the same request again";
  EXPECT_NE(state.retained_request->payload_json.find(state.new_timer_uuid), std::string::npos);
  // Recorded and waiting in the outbox (the cycle does not run here).
  ASSERT_TRUE(poll_until([&] { return state.pending_changes; }));
  EXPECT_EQ(state.status_text, "Pending changes");
  EXPECT_TRUE(state.submitted);
  timer_action_task(ctx, state);
  EXPECT_EQ(state.retained_request->operation_uuid, operation) << "Save does nothing while pending";

  // An error while the change waits: the line says so, the dialog keeps
  // following the change, and Refresh asks the controller to reload.
  {
    std::lock_guard guard(handles.controller->lock);
    // With recent_operations empty the poll finds no sign that the change went through, so the
    // storage error is what it has to report.
    handles.controller->state.recent_operations.clear();
    handles.controller->state.outbox_status = "storage";
  }
  timer_dialog_poll_outcome(ctx, state);
  EXPECT_EQ(state.status_text, "Could not save. Your draft is retained; try again. (storage)");
  EXPECT_TRUE(state.submitted) << "not a dead end";
  EXPECT_TRUE(state.pending_changes);
  timer_dialog_load(ctx, state);
  {
    std::lock_guard guard(handles.controller->lock);
    EXPECT_TRUE(handles.controller->state.outbox_status.empty()) << "the reload cleared it";
    EXPECT_TRUE(handles.controller->state.sync_again);
  }
  // The flush sends it; once it left the outbox the timers load again.
  settle();
  // Save was called three times in this test, yet the server saw one start.
  EXPECT_EQ(standin.calls_of("VAPI_StartWellbeingTimer").size(), 1u);
  bool started = false;
  for (const auto& r : wellbeing.records(user))
    started = started || (r.kind == "timer" && r.uuid == state.new_timer_uuid && r.parent_uuid == kHabit && !r.deleted);
  EXPECT_TRUE(started) << "the stand-in holds the running timer";
  {
    std::lock_guard guard(handles.controller->lock);
    // Lists the operation as recently done by hand. The poll takes this as the end of the change,
    // drops the retained request and starts a new load.
    handles.controller->state.recent_operations.push_back(operation);
  }
  ASSERT_TRUE(poll_until([&] { return !state.submitted; })) << state.status_text;
  EXPECT_FALSE(state.pending_changes);
  EXPECT_FALSE(state.retained_request);
  EXPECT_FALSE(state.loaded) << "a fresh load started";
}

TEST_F(TimerSave, InvalidChoicesAndBusyLoadsSendNothing) {
  state.action.clear();
  timer_action_task(ctx, state);
  EXPECT_FALSE(state.submitted);
  EXPECT_EQ(state.status_text, "Choose an action. Countdown duration must be 1\u2013604800 whole seconds. Confirm discarding.");
  {
    // Marks the slot as busy without starting a task, so the busy state lasts as long as the test
    // needs it.
    std::lock_guard guard(state.load_slot->lock);
    state.load_slot->in_flight = true;
  }
  state.action = "start";
  // The refused choice above left a message; clearing it lets the last check show that a Save
  // during a load is ignored silently.
  state.status_text.clear();
  timer_action_task(ctx, state);
  EXPECT_FALSE(state.submitted) << "nothing while a load runs";
  EXPECT_TRUE(state.status_text.empty());
}


// The whole round on the stand-in: load, start, the flush, the load again
// with the running timer, pause.
class TimerRound : public TimerSave {
 protected:
  static constexpr const char* kDurationHabit = "aaaaaaaa-0000-4000-8000-000000000007";
  // Keeps the ctx made by TimerSave but replaces the state, so the hand-made load is gone and the
  // timers have to come from the server. The habit is stored with a duration answer because
  // timer_can_start asks for one.
  void SetUp() override {
    TimerSave::SetUp();
    wb::Habit h;
    h.title = "Meditate";
    testing::put_habit_with_policy(wellbeing, user, kDurationHabit, "bbbbbbbb-0000-4000-8000-000000000007", h,
                                   [](wb::Policy& p) { p.answer.kind = "duration"; });
    state = TimerDialogState{};
    state.habit_uuid = kDurationHabit;
  }
  bool loaded() {
    timer_dialog_load(ctx, state);
    take_load();
    return state.loaded.has_value();
  }
  // Save, the flush, then the outcome followed until the load is back.
  bool saved_and_reloaded() {
    timer_action_task(ctx, state);
    if (!state.submitted) return false;
    // The flush runs in settle, so it has to come before the poll. The poll that ends the
    // submission also starts the next load, which leaves just its result to take.
    settle();
    if (!poll_until([&] { return !state.submitted; })) return false;
    take_load();
    return state.loaded.has_value();
  }
};

TEST_F(TimerRound, StartsPausesAndResetsTheFormAtEachLoad) {
  ASSERT_TRUE(loaded()) << state.status_text;
  EXPECT_TRUE(state.loaded->timers.empty());
  EXPECT_TRUE(timer_can_start(*state.loaded));
  // The load makes the uuid for a possible new timer before anything is chosen. The start must use
  // this one and the reload must replace it, or a second start would reuse the uuid of an existing
  // timer.
  const std::string first_uuid = state.new_timer_uuid;
  EXPECT_FALSE(first_uuid.empty());
  state.action = "start";
  ASSERT_TRUE(saved_and_reloaded()) << state.status_text;
  ASSERT_EQ(state.loaded->timers.size(), 1u);
  EXPECT_EQ(state.loaded->timers[0].timer.uuid, first_uuid) << "the pre-made uuid";
  EXPECT_EQ(state.loaded->timers[0].timer.state, "running");
  EXPECT_TRUE(state.action.empty()) << "the form is reset";
  EXPECT_NE(state.new_timer_uuid, first_uuid);
  EXPECT_FALSE(timer_can_start(*state.loaded));

  state.action = "pause";
  ASSERT_TRUE(saved_and_reloaded()) << state.status_text;
  ASSERT_EQ(state.loaded->timers.size(), 1u);
  EXPECT_EQ(state.loaded->timers[0].timer.state, "paused");
  // Pausing turned the running stretch into one closed segment.
  EXPECT_EQ(state.loaded->timers[0].timer.segments.size(), 1u);
  state.action = "finish";
  ASSERT_TRUE(saved_and_reloaded()) << state.status_text;
  EXPECT_TRUE(state.loaded->timers.empty()) << "a finished timer is no longer open";
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
