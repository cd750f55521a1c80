#include "pages/habit_detail/habit_timer_dialog.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "pages/habit_detail/tests/habit_seed.hpp"
#include "pages/habit_detail/tests/dialog_saving.hpp"
#include "pages/habit_detail/tests/task_waits.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_promo.hpp"
#include "shell/dialogs/event_handoff/tests/dialog_stack.hpp"

namespace daxo_app_shared::habit_detail {
namespace {

namespace wb = wellbeing;
namespace qc = daxo::quorrel_controller;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;
namespace qcb = daxo::quorrel_widgets::quorrel_checkbox;
using daxo::quorrel_widgets::wellbeing::timer_clock::QuorrelWellbeingTimerClock;
using daxo_app_shared::shell::handoff::testing::DialogStack;

constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000007";
constexpr const char* kExplanation =
    "Finish records elapsed time. Discard records nothing. A countdown does not finish automatically.";

// The dialog headless on the real overlay runtime, controller and outbox,
// against the stand-in, with a duration habit ("Meditate") and a monotonic
// clock the test moves.
class TimerDialog : public wb::testing::WellbeingCycleFixture {
 protected:
  void SetUp() override {
    WellbeingCycleFixture::SetUp();
    wb::Habit h;
    h.title = "Meditate";
    testing::put_habit_with_policy(wellbeing, user, kHabit, "bbbbbbbb-0000-4000-8000-000000000007", h,
                                   [](wb::Policy& p) { p.answer.kind = "duration"; });
    settle();
    auto context = wb::wellbeing_mutation_context(*handles.controller);
    ASSERT_TRUE(context);
    ctx = TimerDialogContext{*context, handles};
  }
  TimerMonotonicClock clock() {
    return [this] { return mono; };
  }
  template <class F>
  bool frames_until(F done) {
    return testing::frames_until_woken(*test.waker, [&] { stack.pass(); }, done);
  }
  template <class W>
  std::vector<W*> widgets() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(stack.c, stack.surface(), all);
    std::vector<W*> out;
    for (qc::WidgetId w : all)
      if (auto* x = dynamic_cast<W*>(stack.c.widget(w))) out.push_back(x);
    return out;
  }
  static std::vector<std::string> keys(const qdd::QuorrelDropdown& d) {
    std::vector<std::string> out;
    for (const auto& item : d.items) out.push_back(item.value);
    return out;
  }
  static std::string chosen_key(const qdd::QuorrelDropdown& d) {
    const std::int32_t i = *d.selected.borrow();
    return i < 0 ? "(none)" : d.items.at(static_cast<std::size_t>(i)).value;
  }
  // Picks `key` in the `index`-th drop-down as its menu would.
  void choose(std::size_t index, std::string_view key) {
    auto all = widgets<qdd::QuorrelDropdown>();
    ASSERT_LT(index, all.size());
    qdd::QuorrelDropdown& d = *all[index];
    for (std::size_t i = 0; i < d.items.size(); ++i) {
      if (d.items[i].value != key) continue;
      qdd::dropdown_pick(d.items, i, d.selected, d.on_select, d.tracks_selection);
      stack.pass();
      return;
    }
    FAIL() << "no item " << key;
  }
  bool button_enabled(std::string_view label) {
    for (auto* b : widgets<daxo::quorrel_widgets::quorrel_button::QuorrelButton>())
      if (b->label == label) return b->enabled != 0;
    return false;
  }
  void activate(std::string_view label) { testing::press_without_pass(stack, label); }
  void hold_outbox(bool held) { testing::hold_outbox(handles, held); }
  std::string clock_text() {
    auto clocks = widgets<QuorrelWellbeingTimerClock>();
    if (clocks.size() != 1) return "clocks: " + std::to_string(clocks.size());
    const qc::PaintList out = clocks[0]->paint(qc::LayoutRect{{100, 29}, {200, 58}}, qc::ViewportMetrics{1000, 700, 1});
    return out.texts.empty() ? std::string() : out.texts[0].text.str();
  }
  std::string shown() {
    std::string all;
    for (const std::string& t : stack.texts()) all += "[" + t + "]";
    return all + " open " + std::to_string(stack.open_count());
  }

  // A dialog on a load made here: `timers` open for the habit.
  TimerDialogStateHandle show_loaded(std::vector<wb::TimerEntry> timers, std::string policy_state = "active") {
    auto state = std::make_shared<TimerDialogState>();
    state->habit_uuid = kHabit;
    wb::TimerLoad load;
    load.habit.habit.uuid = kHabit;
    load.habit.habit.title = "Meditate";
    load.habit.habit.start_date = "2024-01-01";
    load.habit.record_version = {std::string(64, 'a'), 1};
    wb::VersionedPolicy p;
    p.policy.uuid = "bbbbbbbb-0000-4000-8000-000000000007";
    p.policy.habit_uuid = kHabit;
    p.policy.state = std::move(policy_state);
    p.policy.answer.kind = "duration";
    p.policy.effective_from = "2024-01-01";
    p.policy.time_zone = "UTC";
    load.habit.policies.push_back(p);
    load.habit.server_now_ms = wb::testing::kCycleWall;
    load.timers = std::move(timers);
    state->loaded = std::move(load);
    state->reference_instant = mono;
    TimerDialogEnv env;
    env.ctx = ctx;
    env.state = state;
    env.now = clock();
    (void)timer_dialog_show(stack.overlays, std::move(env));
    stack.pass();
    return state;
  }
  static wb::TimerEntry timer(std::string uuid, std::string state, std::string mode, std::int64_t target_ms,
                              std::vector<wb::TimerSegment> segments, std::int64_t running_since_ms = 0) {
    wb::TimerEntry e;
    e.timer.uuid = std::move(uuid);
    e.timer.habit_uuid = kHabit;
    e.timer.state = std::move(state);
    e.timer.mode = std::move(mode);
    e.timer.target_ms = target_ms;
    e.timer.segments = std::move(segments);
    e.timer.running_since_ms = running_since_ms;
    e.record_version = {std::string(64, 'e'), 1};
    return e;
  }

  TimerInstant mono = TimerInstant{} + std::chrono::hours(500);
  TimerDialogContext ctx;
  DialogStack stack;
};

TEST_F(TimerDialog, StartsACountdownThroughItsFormAndFollowsItToTheRunningClock) {
  (void)timer_dialog_open(stack.overlays, ctx, kHabit, clock());
  ASSERT_TRUE(frames_until([&] { return stack.shows("Meditate"); })) << shown();
  EXPECT_TRUE(stack.shows(kExplanation));
  // The start form: mode and start action, no duration for a stopwatch.
  auto dropdowns = widgets<qdd::QuorrelDropdown>();
  ASSERT_EQ(dropdowns.size(), 2u);
  EXPECT_EQ(keys(*dropdowns[0]), (std::vector<std::string>{"stopwatch", "countdown"}));
  EXPECT_EQ(chosen_key(*dropdowns[0]), "stopwatch");
  EXPECT_EQ(keys(*dropdowns[1]), (std::vector<std::string>{"", "start"}));
  EXPECT_EQ(chosen_key(*dropdowns[1]), "");
  EXPECT_TRUE(widgets<qti::QuorrelTextInput>().empty());
  choose(0, "countdown");
  ASSERT_TRUE(stack.shows("Duration in seconds"));
  auto inputs = widgets<qti::QuorrelTextInput>();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]->text_value(), "1500");
  inputs[0]->on_change("90");
  stack.pass();
  EXPECT_EQ(widgets<qti::QuorrelTextInput>().front(), inputs[0]) << "typing does not rebuild";
  choose(1, "start");

  // Saving: the change's run is let finish and its result dropped before a
  // frame could take it, so the dialog waits on a run that seems to go on.
  activate("Save");
  ASSERT_TRUE(testing::wait_until_woken(*test.waker, [&] { return handles.outbox->has_outcome(); }));
  hold_outbox(true);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Saving on this device\u2026"); })) << shown();
  for (const char* label : {"Close", "Refresh", "Save"}) EXPECT_FALSE(button_enabled(label)) << label;
  daxo::quorrel_overlay::runtime::overlay_dismiss_topmost(stack.overlays);
  stack.pass();
  EXPECT_EQ(stack.open_count(), 1u) << "Escape does nothing while saving";
  hold_outbox(false);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Save again to retry."); })) << shown();
  EXPECT_TRUE(stack.shows_starting("Could not save. Your draft is retained"));
  EXPECT_TRUE(button_enabled("Save"));
  // The same request again: recorded, it waits in the outbox and the
  // buttons work again.
  stack.press("Save");
  ASSERT_TRUE(frames_until([&] { return stack.shows("Pending changes") && button_enabled("Close"); })) << shown();

  // The flush sends it once; the dialog loads the habit's timers again.
  settle();
  EXPECT_EQ(standin.calls_of("VAPI_StartWellbeingTimer").size(), 1u);
  ASSERT_TRUE(frames_until([&] { return stack.shows("Remaining time"); })) << shown();
  EXPECT_TRUE(stack.shows("Active"));
  EXPECT_EQ(clock_text(), "00:01:30");
  dropdowns = widgets<qdd::QuorrelDropdown>();
  ASSERT_EQ(dropdowns.size(), 1u) << "one timer: no timer choice";
  EXPECT_EQ(keys(*dropdowns[0]), (std::vector<std::string>{"", "pause", "finish", "cancel"}));
  // The clock runs on the monotonic clock without a rebuild.
  auto* clock_widget = widgets<QuorrelWellbeingTimerClock>().front();
  mono += std::chrono::milliseconds(89'500);
  EXPECT_EQ(clock_text(), "00:00:01");
  EXPECT_TRUE(clock_widget->next_repaint_deadline());
  mono += std::chrono::milliseconds(500);
  EXPECT_EQ(clock_text(), "00:00:00");
  EXPECT_FALSE(clock_widget->next_repaint_deadline()) << "a countdown stops asking at its target";
  stack.pass();
  EXPECT_EQ(widgets<QuorrelWellbeingTimerClock>().front(), clock_widget);

  // The discard confirmation only while "Discard timer" is chosen.
  choose(0, "cancel");
  ASSERT_EQ(widgets<qcb::QuorrelCheckbox>().size(), 1u);
  EXPECT_EQ(widgets<qcb::QuorrelCheckbox>().front()->label, "Discard this session without recording time");
  choose(0, "pause");
  EXPECT_TRUE(widgets<qcb::QuorrelCheckbox>().empty());
}

TEST_F(TimerDialog, OffersTheActionsEachTimerAllows) {
  const std::vector<wb::TimerSegment> full(256, {0, 1});
  const struct {
    const char* name;
    wb::TimerEntry entry;
    std::vector<std::string> keys;
    const char* state_line;
  } cases[] = {
      {"running", timer("t", "running", "stopwatch", 0, {}, wb::testing::kCycleWall - 1000),
       {"", "pause", "finish", "cancel"}, "Active"},
      {"paused stopwatch", timer("t", "paused", "stopwatch", 0, {{0, 5000}}), {"", "resume", "finish", "cancel"},
       "Paused"},
      {"paused countdown short of its target", timer("t", "paused", "countdown", 90'000, {{0, 89'999}}),
       {"", "resume", "finish", "cancel"}, "Paused"},
      {"paused countdown at its target", timer("t", "paused", "countdown", 90'000, {{0, 90'000}}),
       {"", "finish", "cancel"}, "Paused"},
      {"running with 256 segments", timer("t", "running", "stopwatch", 0, full, wb::testing::kCycleWall),
       {"", "finish", "cancel"}, "Active"},
      {"paused with 256 segments", timer("t", "paused", "stopwatch", 0, full), {"", "finish", "cancel"}, "Paused"},
  };
  for (const auto& c : cases) {
    show_loaded({c.entry});
    auto dropdowns = widgets<qdd::QuorrelDropdown>();
    ASSERT_EQ(dropdowns.size(), 1u) << c.name;
    EXPECT_EQ(keys(*dropdowns[0]), c.keys) << c.name;
    EXPECT_EQ(chosen_key(*dropdowns[0]), "") << c.name;
    EXPECT_TRUE(stack.shows(c.state_line)) << c.name;
    stack.close_all();
  }

  // Three timers: the timer choice lists their uuids by index; another
  // timer clears the chosen action and its confirmation.
  const TimerDialogStateHandle state =
      show_loaded({timer("uuid-a", "paused", "stopwatch", 0, {}), timer("uuid-b", "running", "stopwatch", 0, {}),
                   timer("uuid-c", "paused", "countdown", 60'000, {})});
  auto dropdowns = widgets<qdd::QuorrelDropdown>();
  ASSERT_EQ(dropdowns.size(), 2u);
  EXPECT_EQ(keys(*dropdowns[0]), (std::vector<std::string>{"0", "1", "2"}));
  std::vector<std::string> labels;
  for (const auto& item : dropdowns[0]->items) labels.push_back(item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"uuid-a", "uuid-b", "uuid-c"}));
  EXPECT_EQ(chosen_key(*dropdowns[0]), "0");
  choose(1, "cancel");
  widgets<qcb::QuorrelCheckbox>().at(0)->on_change(true);
  EXPECT_TRUE(state->discard_confirmed);
  choose(0, "1");
  EXPECT_EQ(state->selected_timer, 1u);
  EXPECT_TRUE(state->action.empty());
  EXPECT_FALSE(state->discard_confirmed);
  EXPECT_TRUE(widgets<qcb::QuorrelCheckbox>().empty());
  EXPECT_EQ(chosen_key(*widgets<qdd::QuorrelDropdown>().at(0)), "1");
  EXPECT_EQ(keys(*widgets<qdd::QuorrelDropdown>().at(1)), (std::vector<std::string>{"", "pause", "finish", "cancel"}));
  stack.close_all();

  // No open timer: the start form when a start is allowed, else "Not due".
  show_loaded({});
  EXPECT_EQ(widgets<qdd::QuorrelDropdown>().size(), 2u);
  EXPECT_FALSE(stack.shows("Not due"));
  stack.close_all();
  show_loaded({}, "paused");
  EXPECT_TRUE(widgets<qdd::QuorrelDropdown>().empty());
  EXPECT_TRUE(stack.shows("Not due"));
}

TEST_F(TimerDialog, AStopwatchCountsFromTheLoadsServerTimeOnTheMonotonicClock) {
  // Running since 3,725,999 ms before the load's server time.
  show_loaded({timer("t", "running", "stopwatch", 0, {}, wb::testing::kCycleWall - 3'725'999)});
  EXPECT_EQ(clock_text(), "01:02:05");
  mono += std::chrono::hours(99);
  EXPECT_EQ(clock_text(), "100:02:05");
  stack.close_all();
  // Built later: the time since the load counts in.
  const TimerDialogStateHandle state =
      show_loaded({timer("t", "running", "stopwatch", 0, {{0, 1000}}, wb::testing::kCycleWall - 2000)});
  EXPECT_EQ(timer_dialog_elapsed_ms(*state, 0, mono + std::chrono::seconds(5)), 8000u);
  EXPECT_EQ(timer_dialog_elapsed_ms(*state, 0, mono - std::chrono::seconds(5)), 3000u) << "never before the load";
}

TEST_F(TimerDialog, ClosesWhenTheAccountGoesAndDropsItsLoad) {
  const TimerDialogStateHandle state = show_loaded({});
  {
    std::lock_guard guard(state->load_slot->lock);
    state->load_slot->in_flight = true;  // a load still running
  }
  const std::uint64_t generation = state->load_slot->current_generation();
  // Editing is refused while nothing is loaded or a change is kept.
  state->retained_request = wb::WellbeingRequest{};
  on_mode_changed(*state, "countdown");
  EXPECT_EQ(state->mode, "stopwatch");
  state->retained_request.reset();
  wb::wellbeing_controller_reset(handles);
  ASSERT_TRUE(frames_until([&] { return stack.open_count() == 0; })) << shown();
  EXPECT_NE(state->load_slot->current_generation(), generation);
  EXPECT_FALSE(state->load_slot->busy()) << "a late load is ignored";
}

}  // namespace
}  // namespace daxo_app_shared::habit_detail
