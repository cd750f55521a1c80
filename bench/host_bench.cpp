// The application host: the four idle operations of a frame with nothing
// to do (allocations and locks per frame; bare, and on the month page of the
// real shell with 50 calendars), and the realtime dispatch of 10,000 pushes
// against reading their envelopes alone, and per-key cost of the seen window
// at 1,000 and 100,000 keys; the idle frame with the app menu closed and
// open; the walk of a dialog list; the sign-in cells probe of every frame.
// Targets (measured at load 21 on four cores): no allocation in any idle frame,
// walk or probe (all 0); the idle frame's lock pairs counted (32; 34 on the
// month page with 50 calendars, at most two per distinct lock: 1.5); the
// sign-in cells probe within twice the time of as many bare lock pairs (1.04);
// the idle frame with the app menu open at most 1.2 times closed (210 against
// 208 ns); a dialog list walk takes one lock for the list and one per live
// probe (9 and 17); the realtime dispatch of 10,000 pushes at most twice
// reading their envelopes alone (routing and the handlers' records on top of
// the read; 14.6 against 9.7 ms, 1.5); the seen window's time per key at
// 100,000 keys at most 1.5 times at 1,000 (77 against 62 ns, 1.23).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host/app/app_host.hpp"
#include "host/app/dialog_registry.hpp"
#include "host/app/page_context.hpp"
#include "host/app/realtime_dispatch.hpp"
#include "host/app/sign_in_results.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"
#include "shell/drawers/app_menu.hpp"
#include "shell/shell.hpp"

#include "alloc_counter.hpp"
#include "lock_counter.hpp"


namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::host;

// The routing inputs of a signed-in account "u".
AccountInputs signed_in_as_u() {
  AccountInputs in;
  in.signed_in = true;
  in.session_user = "u";
  in.reset_key = "u";
  return in;
}

void BM_IdleFrame(benchmark::State& state) {
  HostConfig c;
  c.services.local_settings = [] { return LocalSettings{}; };
  c.services.update_request_flags = [] { return false; };
  c.services.realtime_inbox_pending = [] { return false; };
  c.services.install_realtime_channel = [] {};
  c.services.restore_persisted_session_once = [] {};
  c.services.startup_restore = [] { return false; };
  c.services.account_inputs = signed_in_as_u;
  AppHost host(std::move(c));
  daxo::quorrel_controller::Controller controller(daxo::quorrel_controller::ViewportMetrics{800, 600, 1});
  daxo::quorrel_app::runtime::WindowRuntimeHandles handles;
  daxo::quorrel_app::runtime::FrameInfo info;
  host.install_native_services();
  host.build_view(controller, handles, 1.0f);
  host.update(controller, handles, info);
  std::uint64_t before = daxo::bench::allocations_so_far();
  const std::uint64_t locks_before = daxo::bench::thread_mutex_locks();
  const std::uint64_t pairs_before = daxo::lock_order::pairs_taken();
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.wants_update());
    benchmark::DoNotOptimize(host.is_animating());
    benchmark::DoNotOptimize(host.next_deadline());
    benchmark::DoNotOptimize(host.frame(controller, handles, info));
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = static_cast<double>(daxo::bench::allocations_so_far() - before) / frames;
  state.counters["lock_pairs_per_frame"] = static_cast<double>(daxo::bench::thread_mutex_locks() - locks_before) / frames;
  // Uncontended pairs of the ranked locks (shell state, event search, client
  // and session state, session cache) per idle frame.
  state.counters["ranked_lock_pairs_per_frame"] =
      static_cast<double>(daxo::lock_order::pairs_taken() - pairs_before) / frames;
}
BENCHMARK(BM_IdleFrame);

// The sign-in cells probe the host's work check runs every frame while
// nothing is signing in: no allocation, and within twice the time of the
// same number of bare uncontended lock/unlock pairs (measured in this run).
void BM_SignInCellsProbe(benchmark::State& state) {
  const SignInCells cells;
  SignInPorts ports;
  ports.update_required_waiting = [] { return false; };
  const std::uint64_t allocs_before = daxo::bench::allocations_so_far();
  const std::uint64_t locks_before = daxo::bench::thread_mutex_locks();
  const auto probe_start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(sign_in_results_waiting(cells, ports));
  const auto probe_time = std::chrono::steady_clock::now() - probe_start;
  const double frames = static_cast<double>(state.iterations());
  const std::uint64_t pairs = daxo::bench::thread_mutex_locks() - locks_before;
  state.counters["allocs_per_frame"] = static_cast<double>(daxo::bench::allocations_so_far() - allocs_before) / frames;
  state.counters["lock_pairs_per_frame"] = static_cast<double>(pairs) / frames;
  std::mutex bare;
  const auto bare_start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < pairs; ++i) {
    bare.lock();
    benchmark::ClobberMemory();
    bare.unlock();
  }
  const auto bare_time = std::chrono::steady_clock::now() - bare_start;
  state.counters["time_vs_bare_pairs"] =
      bare_time.count() > 0 ? static_cast<double>(probe_time.count()) / static_cast<double>(bare_time.count()) : 0.0;
}
BENCHMARK(BM_SignInCellsProbe);

namespace qc = daxo::quorrel_controller;
namespace qcal = daxo::quorrel_widgets::calendar;
namespace rt = daxo::quorrel_app::runtime;

// The month page as the program shows it: the real shell view over the
// host's page states, a signed-in account whose store holds 50 calendars
// with an event a day each over the six weeks around today, fixed clocks.
struct MonthPageRig {
  static constexpr std::int64_t kToday = 739'000;  // a day number in 2024
  qc::Instant mono{5'000, 0};
  std::int64_t utc_ms = qcal::testing_rows::utc_ms(kToday, 12);
  qcal::CalendarStore store;
  std::shared_ptr<shell::ShellView> view;
  std::unique_ptr<AppHost> host;
  qc::Controller controller{qc::ViewportMetrics{1280, 800, 1}};
  rt::WindowRuntimeHandles handles;
  rt::FrameInfo info{1280, 800, 1};

  MonthPageRig() {
    (void)daxo::quorrel_widgets::icons::icon_catalog_register(daxo::quorrel_widgets::icons::builtin_icon_catalogue());
    std::vector<qcal::CalendarRow> calendars;
    for (int i = 0; i < 50; ++i) calendars.push_back(qcal::testing_rows::calendar("cal-" + std::to_string(i), "owner"));
    qcal::calendar_store_set_calendars(store, calendars);
    // The store rebuilds its event set per upsert: a few thousand rows keep
    // the set-up short.
    for (int i = 0; i < 50; ++i)
      for (std::int64_t d = -21; d < 21; d += 1)
        qcal::calendar_store_upsert_event_row(
            store, qcal::testing_rows::event("e" + std::to_string(i) + "-" + std::to_string(d),
                                             qcal::testing_rows::utc_ms(kToday + d, 8 + i % 10),
                                             qcal::testing_rows::utc_ms(kToday + d, 9 + i % 10),
                                             "cal-" + std::to_string(i)));
    PageStates pages = page_states_new(store);
    shell::ShellPorts ports;
    ports.clock = [this] { return mono; };
    ports.wall_clock_ms = [this] { return utc_ms; };
    ports.language = [] { return AppLanguage::En; };
    ports.signed_in = [] { return true; };
    ports.account_has_no_calendars = [] { return false; };
    ports.ready_user_key = [] { return std::optional<std::string>("u"); };
    ports.secure_read = [] { return shell::SecureRead(); };
    HostConfig c;
    c.pages = pages;
    c.shell = shell::shell_state_new();
    // The program's app menu, signed in (its header, thirteen rows).
    shell::AppMenuContext menu;
    menu.page = page_context_new(pages.handles, c.shell);
    menu.page.ready_session = [] {
      zrcore::SessionCredentials s;
      s.primary_login_identifier = "u@example.org";
      s.session_token = "t";
      s.user_uuid = "u";
      return std::optional<zrcore::SessionCredentials>(s);
    };
    ports.drawers = std::make_shared<shell::AppMenuDrawerBuilders>(std::move(menu), nullptr);
    view = std::make_shared<shell::ShellView>(std::move(ports), pages);
    c.shell_view = view;
    c.clocks = HostClocks{[this] { return mono; }, [this] { return utc_ms; }};
    // The program's settings read, realtime inbox and client-state reads
    // (their locks count); what would write files or reach a service is
    // replaced.
    c.services.update_local_settings = [](const LocalSettingsChange&) { return daxo::ok_status(); };
    c.services.install_analytics_upload = [] {};
    c.services.install_realtime_channel = [] {};
    c.services.install_realtime_hooks = [] {};
    c.services.restore_persisted_session_once = [] {};
    c.services.bind_analytics_account = [](const std::string&) {};
    c.services.screen_opened = [](std::string_view) {};
    c.services.startup_restore = [] { return true; };
    c.services.ready_session_credentials = [] { return std::optional<zrcore::SessionCredentials>(); };
    c.services.account_inputs = signed_in_as_u;
    host = std::make_unique<AppHost>(std::move(c));
    host->install_native_services();
    host->build_view(controller, handles, 1.0f);
  }

  // Runs updates and frames as the window loop does until nothing is asked.
  bool settle() {
    for (int i = 0; i < 50; ++i) {
      rt::HostUpdate u = host->update(controller, handles, info);
      if (u.rebuild_view) host->build_view(controller, handles, 1.0f);
      (void)host->frame(controller, handles, info);
      if (controller.needs_layout) qc::controller_flush_layout(controller);
      (void)qc::controller_scene_compose(controller);
      mono = qc::instant_add_nanos(mono, 16'000'000);
      if (!host->wants_update() && !host->is_animating()) return true;
    }
    return false;
  }
};

// The four idle operations on the month page with 50 calendars: no
// allocation, and the locks taken stay within twice the distinct locks the
// frame consults (each probe reads its cell once or twice, nothing re-reads
// a cell per calendar).
void BM_IdleFrameMonthPage50Calendars(benchmark::State& state) {
  MonthPageRig rig;
  if (!rig.settle()) {
    state.SkipWithError("the month page never became idle");
    return;
  }
  {
    std::lock_guard g(rig.host->shell()->lock);
    const std::optional<qc::WidgetId> month = rig.view->page_view_widget(ShellPage::CalendarMonth);
    if (rig.host->shell()->state.page != ShellPage::CalendarMonth || !month ||
        dynamic_cast<qcal::QuorrelCalendar*>(rig.controller.widget(*month)) == nullptr) {
      state.SkipWithError("the rig does not show the month view");
      return;
    }
  }
  auto idle_frame = [&rig] {
    benchmark::DoNotOptimize(rig.host->wants_update());
    benchmark::DoNotOptimize(rig.host->is_animating());
    benchmark::DoNotOptimize(rig.host->next_deadline());
    benchmark::DoNotOptimize(rig.host->frame(rig.controller, rig.handles, rig.info));
  };
  // One recorded frame: the distinct mutexes it consults.
  daxo::bench::record_distinct_mutexes(true);
  idle_frame();
  daxo::bench::record_distinct_mutexes(false);
  const auto distinct = static_cast<double>(daxo::bench::distinct_mutexes_recorded());

  const std::uint64_t allocs_before = daxo::bench::allocations_so_far();
  const std::uint64_t locks_before = daxo::bench::thread_mutex_locks();
  const std::uint64_t ranked_before = daxo::lock_order::pairs_taken();
  for (auto _ : state) idle_frame();
  const double frames = static_cast<double>(state.iterations());
  const double locks = static_cast<double>(daxo::bench::thread_mutex_locks() - locks_before) / frames;
  state.counters["allocs_per_frame"] = static_cast<double>(daxo::bench::allocations_so_far() - allocs_before) / frames;
  state.counters["lock_pairs_per_frame"] = locks;
  state.counters["distinct_locks_per_frame"] = distinct;
  state.counters["pairs_per_distinct_lock"] = distinct > 0 ? locks / distinct : 0;
  state.counters["ranked_lock_pairs_per_frame"] =
      static_cast<double>(daxo::lock_order::pairs_taken() - ranked_before) / frames;
}
BENCHMARK(BM_IdleFrameMonthPage50Calendars);

// The same idle frame with the app menu closed (0) and open (1): an open,
// settled menu rebuilds no row and copies nothing, so the two stay close.
void BM_IdleFrameAppMenu(benchmark::State& state) {
  MonthPageRig rig;
  if (state.range(0) == 1) {
    std::lock_guard g(rig.host->shell()->lock);
    shell::shell_drawer_open(rig.host->shell()->state, shell::DrawerEdge::Left, shell::DrawerContent::AppMenu, false,
                             rig.mono);
  }
  if (!rig.settle()) {
    state.SkipWithError("the page never became idle");
    return;
  }
  const std::uint64_t allocs_before = daxo::bench::allocations_so_far();
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.host->wants_update());
    benchmark::DoNotOptimize(rig.host->is_animating());
    benchmark::DoNotOptimize(rig.host->next_deadline());
    benchmark::DoNotOptimize(rig.host->frame(rig.controller, rig.handles, rig.info));
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(daxo::bench::allocations_so_far() - allocs_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleFrameAppMenu)->Arg(0)->Arg(1);

// The host's walk of a dialog list: 16 entries, half of whose dialogs are
// gone (pruned by the walk; put back outside the measurement), then all
// live. No allocation once the walk's scratch list has grown; the locks are
// the list's one and each live probe's one.
struct SlotProbe : DialogProbe {
  mutable std::mutex lock;
  bool waiting = false;
  bool has_work() const override {
    std::lock_guard g(lock);
    return waiting;
  }
};

void BM_DialogListWalk(benchmark::State& state) {
  const bool half_dead = state.range(0) == 1;
  DialogRegistry<DialogProbe> registry;
  std::vector<std::shared_ptr<SlotProbe>> live;
  for (int i = 0; i < (half_dead ? 8 : 16); ++i) {
    live.push_back(std::make_shared<SlotProbe>());
    registry.add(live.back());
  }
  auto add_dead = [&] {
    for (int i = 0; i < 8; ++i) registry.add(std::make_shared<SlotProbe>());
  };
  const auto work = [](const DialogProbe& p) { return p.has_work(); };
  if (half_dead) add_dead();
  (void)registry.any_pruned(work);  // the scratch list grows once
  std::uint64_t allocs = 0, locks = 0;
  for (auto _ : state) {
    if (half_dead) {
      state.PauseTiming();
      add_dead();
      state.ResumeTiming();
    }
    const std::uint64_t a = daxo::bench::allocations_so_far();
    const std::uint64_t l = daxo::bench::thread_mutex_locks();
    benchmark::DoNotOptimize(registry.any_pruned(work));
    allocs += daxo::bench::allocations_so_far() - a;
    locks += daxo::bench::thread_mutex_locks() - l;
  }
  const double walks = static_cast<double>(state.iterations());
  state.counters["allocs_per_walk"] = static_cast<double>(allocs) / walks;
  state.counters["lock_pairs_per_walk"] = static_cast<double>(locks) / walks;
  state.counters["live_entries"] = static_cast<double>(live.size());
}
BENCHMARK(BM_DialogListWalk)->Arg(1)->Arg(0);

std::vector<RObj> pushes(int n) {
  std::vector<RObj> out;
  for (int i = 0; i < n; ++i) {
    RObj m;
    m.req = "VESSAAPI_Event";
    m.p3 = {"{\"apiCode\":\"VAPI_PatchEvent\",\"eventId\":\"e" + std::to_string(i) +
            "\",\"payload\":{\"changes\":[{\"changeUuid\":\"c" + std::to_string(i) + "\"}]}}"};
    out.push_back(std::move(m));
  }
  return out;
}

void BM_ReadEnvelopes10k(benchmark::State& state) {
  std::vector<RObj> messages = pushes(10000);
  for (auto _ : state)
    for (const RObj& m : messages) benchmark::DoNotOptimize(zrcore::read_push_envelope(m));
}
BENCHMARK(BM_ReadEnvelopes10k)->Unit(benchmark::kMillisecond);

void BM_Dispatch10k(benchmark::State& state) {
  std::vector<RObj> messages = pushes(10000);
  RealtimeDispatchContext ctx;
  ctx.own_client_id = "self";
  for (auto _ : state) {
    RealtimeSeenWindow seen;
    ReminderAlertTracker tracker;
    benchmark::DoNotOptimize(realtime_dispatch(messages, ctx, seen, tracker));
  }
}
BENCHMARK(BM_Dispatch10k)->Unit(benchmark::kMillisecond);

// Streaming `range(0)` distinct keys through the bounded window (512): the
// cost per key must not grow with the number of keys seen.
void BM_SeenWindowPerKey(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back("change:" + std::to_string(i));
  for (auto _ : state) {
    RealtimeSeenWindow window;
    for (const std::string& k : keys) {
      benchmark::DoNotOptimize(window.contains(k));
      window.insert(k);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_SeenWindowPerKey)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
