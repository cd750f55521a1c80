// The habit timer dialog in frame-golden: "Timer" opened by the overlay
// runtime over a page, on a duration habit's running stopwatch loaded an hour
// ago (its state line, the clock at 01:02:05, the action drop-down and the
// explanation), with Close, Refresh and Save.
#include <memory>

#include "core/wellbeing/wellbeing_records.hpp"
#include "pages/habit_detail/habit_timer_dialog.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/golden_page.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "widgets_scene.hpp"

namespace frame_golden {

namespace qc = daxo::quorrel_controller;
namespace qw = daxo::quorrel_widgets;
namespace ov = daxo::quorrel_overlay::runtime;
namespace wb = daxo_app_shared::wellbeing;
namespace hd = daxo_app_shared::habit_detail;
namespace themes = daxo_app_shared::appthemes;

// Builds the controller, account state and loaded timer by hand, opens the dialog through the
// overlay runtime, and settles layout and animation before publishing. Both time sources are
// fixed, so the picture does not depend on when the tool runs. The statics outlive the call and
// keep their state, so a second call in one process would start from a clock already two seconds
// on.
qc::PublishedFrame habit_timer_dialog_scene() {
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  (void)qw::icons::icon_catalog_register(qw::icons::builtin_icon_catalogue());
  static qw::ManualClock clock(qc::Instant{1000, 0});
  // At scale 1 the viewport has the same width and height that main gives the headless surface for
  // this scene.
  const qc::ViewportMetrics vm{float(kHabitTimerW), float(kHabitTimerH), 1.0f};
  qc::Controller c{vm};
  (void)qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                     std::make_unique<qc::testing::GoldenPage>());
  qc::controller_flush_layout(c);
  static const ov::OverlayHandles overlays = ov::app_runtime_new();

  // The account the dialog was opened for is the current one.
  static const wb::WellbeingPageHandles handles;
  // The same three values are written into the wellbeing controller below and handed to the dialog
  // in its context; change them together.
  const wb::MutationContext context{"6f1c2d3e-4a5b-4c6d-8e7f-901234567890", "g1", 1};
  {
    // The inner block releases the lock before the dialog is shown.
    std::lock_guard guard(handles.controller->lock);
    wb::WellbeingController& s = handles.controller->state;
    s.account_key = context.owner_uuid;
    s.signin_generation = context.sign_in_generation;
    s.cache.generation = context.cache_generation;
  }
  // One id ties the dialog state, the habit, its policy and the timer together.
  constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000007";
  constexpr std::int64_t kServerNow = 1716200000000;
  const hd::TimerInstant mono = hd::TimerInstant{} + std::chrono::hours(500);
  auto state = std::make_shared<hd::TimerDialogState>();
  state->habit_uuid = kHabit;
  wb::TimerLoad load;
  load.habit.habit.uuid = kHabit;
  load.habit.habit.title = "Meditate";
  load.habit.habit.start_date = "2024-01-01";
  load.habit.record_version = {std::string(64, 'a'), 1};
  wb::VersionedPolicy p;
  p.policy.uuid = "bbbbbbbb-0000-4000-8000-000000000007";
  p.policy.habit_uuid = kHabit;
  p.policy.state = "active";
  p.policy.answer.kind = "duration";
  p.policy.effective_from = "2024-01-01";
  p.policy.time_zone = "UTC";
  load.habit.policies.push_back(p);
  load.habit.server_now_ms = kServerNow;
  wb::TimerEntry running;
  running.timer.uuid = "cccccccc-0000-4000-8000-000000000007";
  running.timer.habit_uuid = kHabit;
  running.timer.state = "running";
  running.timer.mode = "stopwatch";
  // 3,725,999 ms is 1 h 2 min 5.999 s, so in whole seconds the clock reads 01:02:05, one
  // millisecond short of 01:02:06.
  running.timer.running_since_ms = kServerNow - 3'725'999;
  running.record_version = {std::string(64, 'e'), 1};
  load.timers.push_back(running);
  state->loaded = std::move(load);
  // The reference instant equals what env.now returns, so no time has passed since the load and
  // the elapsed time comes from the server times alone.
  state->reference_instant = mono;
  hd::TimerDialogEnv env;
  env.ctx = hd::TimerDialogContext{context, handles};
  env.state = state;
  // Captures the instant by value, so the callback stays valid after this function returns.
  env.now = [mono] { return mono; };
  (void)hd::timer_dialog_show(overlays, std::move(env));
  // Each overlay pass is followed by a layout flush, so the next pass works on laid-out widgets.
  for (int i = 0; i < 4; ++i) {
    ov::overlay_runtime_frame_pass(overlays, c);
    qc::controller_flush_layout(c);
  }

  // The barrier's fade starts with the first frame and is over two seconds on.
  (void)qc::controller_advance_frame(c, clock.now());
  // Must fall between the two frame advances: the first starts the fade, the second sees it
  // finished.
  clock.advance_millis(2000);
  (void)qc::controller_advance_frame(c, clock.now());
  qc::PublishedFrame out;
  qc::publish_scene(out, nullptr, c, clock.now(), {0.93f, 0.94f, 0.96f, 1});
  return out;
}

}  // namespace frame_golden
