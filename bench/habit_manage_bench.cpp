// An open "Habit Settings" dialog, ratio in one run (at most 5 %): its
// steady frame (the outbox poll, the three button flags, the body kept
// filling its room, which is measured again only after a rebuild, and the
// overlay pass) against a frame that remounts its body (the rebuild flag set
// each time) and measures it.
#include <benchmark/benchmark.h>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "pages/habit_dialogs/habit_manage_dialog.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"

namespace {

using namespace daxo_app_shared;
namespace wb = daxo_app_shared::wellbeing;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;

// Keeps one open dialog together with all it depends on. Members are destroyed in reverse order,
// so the dialog reference goes first and the controller last.
struct OpenDialog {
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  wb::WellbeingPageHandles handles;
  std::shared_ptr<habit_dialogs::HabitManageDialog> dialog;
  OpenDialog() {
    const wb::MutationContext context{"6f1c2d3e-4a5b-4c6d-8e7f-901234567890", "g1", 1};
    {
      // The controller state takes its owner and generations from the same context that the open
      // call receives, so the two agree. The lock is released before the dialog opens.
      std::lock_guard guard(handles.controller->lock);
      wb::WellbeingController& s = handles.controller->state;
      s.account_key = context.owner_uuid;
      s.signin_generation = context.sign_in_generation;
      s.cache.generation = context.cache_generation;
    }
    wb::HabitWithPolicies item;
    item.habit.uuid = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";
    item.habit.title = "Read";
    item.habit.question = "Did you read today?";
    item.habit.tags = {"books", "evening"};
    item.habit.start_date = "2025-01-01";
    item.record_version = {std::string(64, 'a'), 3};
    for (const char* from : {"2025-01-01", "2025-06-01"}) {
      wb::VersionedPolicy p;
      p.policy = wb::policy_starting_values();
      // Index 6 is the second month digit: '1' in 2025-01-01 appends a, '6' in 2025-06-01 appends
      // b. The suffix completes the 36-character uuid and keeps the two policies distinct.
      p.policy.uuid = std::string("5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9") + (from[6] == '1' ? "a" : "b");
      p.policy.habit_uuid = item.habit.uuid;
      p.policy.effective_from = from;
      p.policy.time_zone = "Europe/London";
      p.policy.state = "active";
      p.record_version = {std::string(64, 'b'), 1};
      item.policies.push_back(p);
    }
    item.server_now_ms = 1740000000000;
    auto draft = habit_dialogs::habit_manage_form_seed(std::move(item));
    dialog = habit_dialogs::habit_manage_dialog_open(overlays, handles, context, std::move(*draft), {}).second;
    // These passes run before any timing loop, so neither benchmark pays for the first frames
    // after opening.
    for (int i = 0; i < 4; ++i) pass();
  }
  // One frame: the overlay pass comes first, so layout work it causes is flushed within the same
  // frame.
  void pass() {
    ov::overlay_runtime_frame_pass(overlays, c);
    qc::controller_flush_layout(c);
  }
};

// Constructed on the first call and shared by both benchmarks, so the build count carries over
// between runs.
OpenDialog& open_dialog() {
  static OpenDialog d;
  return d;
}

void BM_HabitSettingsSteadyFrame(benchmark::State& state) {
  OpenDialog& d = open_dialog();
  // Read before the loop and compared after it, which keeps the check out of the timed frames.
  const std::uint64_t builds = d.dialog->builds;
  for (auto _ : state) d.pass();
  if (d.dialog->builds != builds) state.SkipWithError("a steady frame remounted the body");
}
BENCHMARK(BM_HabitSettingsSteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_HabitSettingsRemountFrame(benchmark::State& state) {
  OpenDialog& d = open_dialog();
  for (auto _ : state) {
    // The temporary from borrow_mut is destroyed at the semicolon, before the pass runs.
    d.dialog->cell.borrow_mut()->rebuild = true;
    d.pass();
  }
}
BENCHMARK(BM_HabitSettingsRemountFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
