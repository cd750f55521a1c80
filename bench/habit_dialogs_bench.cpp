// The "New Habit" dialog on the loopback services: one keystroke in its
// title input with the frame after it (the handler stores into the draft,
// nothing is rebuilt), against one option change of the answer kind with
// its frame (the body is built again). Target: the keystroke at most 10 %
// of the option change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "keystroke_frames.hpp"
#include "pages/habit_dialogs/habit_create_dialog.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "pages/wellbeing/wellbeing_page_hooks.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"
#include "standin/temp_dir.hpp"
#include "session_cache/client_state.hpp"
#include "wellbeing_bench_session.hpp"

namespace {

using namespace daxo_app_shared::wellbeing;
namespace hd = daxo_app_shared::habit_dialogs;
namespace qc = daxo::quorrel_controller;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;
namespace qti = daxo::quorrel_widgets::quorrel_text_input;

constexpr std::int64_t kNow = 1715730000000;  // 2024-05-14 23:40 UTC
constexpr qc::ViewportMetrics kVm{1280, 900, 1};

// A settled controller on the stand-in (settings in UTC, no habits) and an
// open "New Habit" dialog on a real controller and overlay runtime.
struct DialogSetup : daxo_app_shared::bench::WellbeingBenchSession {
  daxo::standin::TempDir home;
  WellbeingPageHandles handles;
  qc::Controller c{kVm};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  std::shared_ptr<hd::HabitCreateDialog> dialog;

  DialogSetup()
      : WellbeingBenchSession("cccccccc-0000-4000-8000-000000000002", "dddddddd-0000-4000-8000-000000000002") {
    wellbeing.set_server_now_ms(kNow);
    wellbeing.put_record(user, {"settings", "ffffffff-0000-4000-8000-000000000002", 1, std::string(64, 'a'), false,
                                R"({"categories":[],"habit_order":[],"notification_privacy":"full",)"
                                R"("quiet_hours":{"enabled":false,"end":"07:00","start":"22:00"},)"
                                R"("time_zone":"UTC","version":1,"view":"today","week_start":1})",
                                "", ""});
    auto services = std::make_shared<WellbeingControllerServices>();
    const auto now = std::chrono::steady_clock::now();
    // The steady clock always returns the moment captured here, so no interval measured with it
    // ever grows, however long the setup really takes.
    services->clocks = WellbeingClocks{[now] { return now; }, [] { return kNow; }};
    services->session = []() -> std::optional<daxo_app_shared::zrcore::SessionCredentials> {
      daxo_app_shared::zrcore::SessionCredentials s = daxo_app_shared::session_credentials_clone();
      // An empty user uuid counts as being signed out and is reported as no session.
      if (s.user_uuid.empty()) return std::nullopt;
      return s;
    };
    services->environment = [dir = home.path().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return dir;
      return std::nullopt;
    };
    handles.services = services;
    // Runs the controller until a round has nothing left to do. If a round starts a task, the
    // generation sum rises, say from 3 to 4, and another round follows to take in the outcome. The
    // sum has to be read before the controller call, or a task started by that call would go
    // unnoticed. The cap of 5000 rounds keeps a controller that never settles from looping
    // forever.
    for (int round = 0; round < 5000; ++round) {
      const std::uint64_t before = generations();
      wellbeing_page_controller(handles);
      while (wellbeing_tasks_busy(handles)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (before == generations() && !handles.sync->has_outcome() && !handles.outbox->has_outcome() &&
          !handles.store->has_outcome())
        break;
    }
    auto opened = hd::open_habit_create_dialog(overlays, handles, std::nullopt, {}, {});
    // If opening fails, `dialog` stays null; `row` then finds nothing and the benchmarks report an
    // error instead of dereferencing it.
    if (opened) dialog = opened->second;
    frame();
  }
  std::uint64_t generations() const {
    return handles.sync->current_generation() + handles.outbox->current_generation() +
           handles.store->current_generation();
  }
  // The overlay pass goes first, so that what it changes in the widgets is laid out within the
  // same frame.
  void frame() {
    ov::overlay_runtime_frame_pass(overlays, c);
    qc::controller_flush_layout(c);
  }
  // Returns the first direct child of the dialog's column that has type W and satisfies `which`,
  // or {0, nullptr}. The pointer refers to the controller's own widget, so look it up again after
  // the body has been rebuilt.
  template <class W>
  std::pair<qc::WidgetId, W*> row(const std::function<bool(W&)>& which) {
    if (!dialog) return {0, nullptr};
    for (qc::WidgetId w : qc::controller_copy_child_ids(c, dialog->column)) {
      if (auto* x = dynamic_cast<W*>(c.widget(w)); x && which(*x)) return {w, x};
    }
    return {0, nullptr};
  }
};

void BM_KeystrokeInTheNewHabitTitle(benchmark::State& state) {
  DialogSetup s;
  auto [id, input] = s.row<qti::QuorrelTextInput>([](qti::QuorrelTextInput& t) { return t.placeholder == "Habit title"; });
  if (input == nullptr) {
    state.SkipWithError("no title input");
    return;
  }
  (void)qc::controller_set_focused(s.c, id, true);
  // Taken before the typing so that the counter shows only the builds it caused; 0 means that no
  // keystroke rebuilt the body.
  const std::uint64_t builds = s.dialog->builds;
  bench_support::type_and_paint(state, s.c, id, [&] { s.frame(); });
  state.counters["rebuilds"] = double(s.dialog->builds - builds);
}

void BM_AnswerKindChangeRebuildingTheBody(benchmark::State& state) {
  DialogSetup s;
  qc::PublishedFrame out;
  bool quantity = false;
  for (auto _ : state) {
    // Looked up in each iteration because the previous option change rebuilt the body. The search
    // is part of the measured time.
    auto [id, button] = s.row<qib::QuorrelInputButton>([](qib::QuorrelInputButton& b) { return b.caption == "Answer type"; });
    if (button == nullptr) {
      state.SkipWithError("no answer type");
      return;
    }
    // Alternates quantity, boolean, quantity and so on, so no iteration chooses the same value as
    // the one before it.
    quantity = !quantity;
    const std::string value = quantity ? "quantity" : "boolean";
    // Copies the handler out, so the borrow ends with this statement and the copy outlives the
    // button if the handler's work replaces it.
    const auto handler = *button->on_change->borrow();
    // The event carries the button's present value and version, read before the handler runs.
    handler(qib::InputButtonEvent(qib::OptionChosen{"Answer type", value, value, {}, button->value, button->value_version}));
    s.frame();
    // Publishing is timed with the change, and `out` is kept across iterations instead of being
    // constructed anew for each.
    qc::publish_scene(out, nullptr, s.c, qc::Instant{1, 0}, {1, 1, 1, 1});
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_KeystrokeInTheNewHabitTitle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnswerKindChangeRebuildingTheBody)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
