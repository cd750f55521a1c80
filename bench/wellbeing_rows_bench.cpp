// The wellbeing page's habit rows on 100 habits x 400 days of cells (each
// habit with its policy, quota periods), one frame = the full row models of
// 10 mounted rows and the light models of all 100 habits, ratios in one run:
// - a frame on the controller's parsed-body memo in its steady state (every
//   body parsed on an earlier frame) against the same frame with the memo
//   emptied first, so every habit and policy body is parsed again;
// - an idle controller cycle (a settled view of the loopback stand-in, the
//   slots idle, nothing due) against one uncontended lock and unlock of a
//   mutex;
// - a quiet frame of the habit rows on 200 habits with 8 rows mounted by
//   the page's service (its snapshot with the card of every habit, then
//   each mounted row's in-place refresh, which changes nothing) against
//   remounting those 8 rows through the service's item builder.
// Targets (measured at load 19 on four cores): the frame on the memo at most
// 0.8 of the frame that parses every body (the parses are about a third of the
// frame; 0.95 against 1.38 ms, 0.69); the idle controller cycle at most 30
// uncontended lock pairs (276 against 12.5 ns, 22); the quiet frame of the
// habit rows at most 0.05 of remounting the eight rows (13.6 against 431 us,
// 0.032).
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/controller/wellbeing_row_model.hpp"
#include "pages/wellbeing/wellbeing_habit_rows.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "shell/pages/wellbeing_port.hpp"
#include "quorrel_time/civil.hpp"
#include "session_cache/client_state.hpp"
#include "standin/temp_dir.hpp"
#include "wellbeing_bench_session.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::wellbeing;
namespace qt = daxo::quorrel_time;

int kHabits = 100;
constexpr int kDays = 400;
constexpr std::int64_t kNow = 1715688000000;  // 2024-05-14 12:00 UTC

std::string uuid_of(char lead, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%c%c%c%c%c%c%c%c-0000-4000-8000-%012d", lead, lead, lead, lead, lead, lead, lead,
                lead, n);
  return text;
}

WellbeingController make_view() {
  WellbeingController c;
  c.view = WellbeingView::Today;
  c.cache.server_now_ms = kNow;
  c.cache.sync_cursor = "s";
  c.cache.catalogue_complete = true;
  c.cache_complete = true;
  auto& records = store::unique_map(c.cache.records);
  auto& cells = store::unique_map(c.cache.cells);
  auto& periods = store::unique_map(c.cache.periods);
  const std::int64_t today = *qt::parse_date_text("2024-05-14");
  for (int i = 0; i < kHabits; ++i) {
    const std::string habit_uuid = uuid_of('a', i + 1);
    const std::string policy_uuid = uuid_of('b', i + 1);
    Habit h;
    h.uuid = habit_uuid;
    h.title = "Habit " + std::to_string(i);
    h.question = "Did you do it?";
    h.colour = "#1A73E8";
    h.colour2 = "#2E7D32";
    h.colour3 = "#DEDEDE";
    h.start_date = qt::format_date_text(today - kDays);
    std::string body;
    json::write_json_value(body, habit_to_json(h));
    records[{"habit", habit_uuid}] = Record{"habit", habit_uuid, 1, std::string(64, 'a'), false, "", "", body};
    Policy p = policy_starting_values();
    p.uuid = policy_uuid;
    p.habit_uuid = habit_uuid;
    p.effective_from = h.start_date;
    p.time_zone = i % 2 ? "Europe/Berlin" : "UTC";
    p.answer.kind = "quantity";
    p.schedule.mode = "quota";
    p.schedule.period = "week";
    p.goal = Goal{"at_least", "8", "", false};
    p.checklist = {{"1", "a", true}, {"2", "b", false}};
    body.clear();
    json::write_json_value(body, policy_to_json(p));
    records[{"policy", policy_uuid}] = Record{"policy", policy_uuid, 1, std::string(64, 'b'), false, habit_uuid, "", body};
    c.cache.policy_ids[habit_uuid].insert(policy_uuid);
    c.cache.order.push_back(habit_uuid);
    for (int d = 0; d < kDays; ++d) {
      Cell cell;
      cell.habit_uuid = habit_uuid;
      cell.date = qt::format_date_text(today - d);
      cell.period_start = cell.date;
      cell.period_end = qt::format_date_text(today - d + 1);
      cell.state = d % 3 ? "success" : "partial";
      cell.value = std::to_string(d % 9);
      cell.progress = (d % 9) / 8.0;
      cell.policy_uuid = policy_uuid;
      cell.answer_kind = "quantity";
      cells[{habit_uuid, cell.date}] = cell;
      if (d % 7 == 0) {
        Cell period = cell;
        period.period_end = qt::format_date_text(today - d + 7);
        periods[{habit_uuid, cell.date}] = period;
      }
    }
  }
  return c;
}

std::size_t frame(WellbeingController& c) {
  std::size_t cells = 0;
  for (int i = 0; i < 10; ++i) cells += build_habit_row_model(c, c.cache.order[std::size_t(i)], true).history_cells.size();
  for (const std::string& habit : c.cache.order) cells += build_habit_row_model(c, habit, false).day_cells.size();
  return cells;
}

void BM_RowFrameOnTheMemo(benchmark::State& state) {
  WellbeingController c = make_view();
  benchmark::DoNotOptimize(frame(c));
  for (auto _ : state) benchmark::DoNotOptimize(frame(c));
  state.counters["parses"] = double(c.parsed_bodies.parses());
}
BENCHMARK(BM_RowFrameOnTheMemo)->Unit(benchmark::kMillisecond);

void BM_RowFrameParsingEveryBody(benchmark::State& state) {
  WellbeingController c = make_view();
  for (auto _ : state) {
    c.parsed_bodies.clear();
    benchmark::DoNotOptimize(frame(c));
  }
}
BENCHMARK(BM_RowFrameParsingEveryBody)->Unit(benchmark::kMillisecond);

// A signed-in session on the loopback stand-in with 100 habits, and a
// controller whose cycle has settled on their view (Bootstrap, catalogue,
// windows, the stored view saved), then given 400 days of cells a habit.
struct IdleSetup : daxo_app_shared::bench::WellbeingBenchSession {
  daxo::standin::TempDir home;
  WellbeingPageHandles handles;
  IdleSetup()
      : WellbeingBenchSession("cccccccc-0000-4000-8000-000000000001", "dddddddd-0000-4000-8000-000000000001") {
    wellbeing.set_server_now_ms(kNow);
    const WellbeingController view = make_view();
    for (const auto& [key, record] : *view.cache.records) {
      wellbeing.put_record(user, {record.kind, record.uuid, record.version, record.revision, false, record.body,
                                  record.parent_uuid, ""});
    }
    auto services = std::make_shared<WellbeingControllerServices>();
    const auto now = std::chrono::steady_clock::now();
    services->clocks = WellbeingClocks{[now] { return now; }, [] { return kNow; }};
    services->session = []() -> std::optional<zrcore::SessionCredentials> {
      zrcore::SessionCredentials c = session_credentials_clone();
      if (c.user_uuid.empty()) return std::nullopt;
      return c;
    };
    services->environment = [dir = home.path().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return dir;
      return std::nullopt;
    };
    handles.services = services;
    settle();
    std::lock_guard guard(handles.controller->lock);
    handles.controller->state.cache.cells = view.cache.cells;
    handles.controller->state.cache.periods = view.cache.periods;
  }
  bool busy() const {
    return wellbeing_tasks_busy(handles) || handles.sync->has_outcome() || handles.outbox->has_outcome() ||
           handles.store->has_outcome();
  }
  void settle() {
    for (int round = 0; round < 5000; ++round) {
      const std::uint64_t before = handles.sync->current_generation() + handles.outbox->current_generation() +
                                   handles.store->current_generation();
      wellbeing_page_controller(handles);
      const std::uint64_t after = handles.sync->current_generation() + handles.outbox->current_generation() +
                                  handles.store->current_generation();
      while (wellbeing_tasks_busy(handles)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (before == after && !busy()) return;
    }
  }
};

void BM_IdleControllerCycle(benchmark::State& state) {
  static IdleSetup* setup = new IdleSetup();
  const std::uint64_t before = setup->handles.sync->current_generation() +
                               setup->handles.outbox->current_generation() +
                               setup->handles.store->current_generation();
  for (auto _ : state) wellbeing_page_controller(setup->handles);
  const std::uint64_t after = setup->handles.sync->current_generation() +
                              setup->handles.outbox->current_generation() +
                              setup->handles.store->current_generation();
  if (after != before) state.SkipWithError("the cycle started a task: not idle");
  std::lock_guard guard(setup->handles.controller->lock);
  state.counters["habits"] = double(setup->handles.controller->state.cache.order.size());
}
BENCHMARK(BM_IdleControllerCycle);

void BM_UncontendedLockPair(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_UncontendedLockPair);

// 200 habits behind the page's wellbeing service, 8 of them mounted as rows
// by its item builder, as the list mounts them.
struct MountedRowsSetup {
  WellbeingPageHandles handles;
  std::shared_ptr<shell::WellbeingService> service;
  qc::Controller c{qc::ViewportMetrics{800, 1200, 1}};
  std::vector<qc::WidgetId> tiles;
  MountedRowsSetup() {
    kHabits = 200;
    {
      std::lock_guard guard(handles.controller->lock);
      handles.controller->state = make_view();
    }
    kHabits = 100;
    service = shell::make_wellbeing_service(handles);
    (void)service->state();
    for (int i = 0; i < 8; ++i) mount(i);
  }
  void mount(int i) {
    daxo::quorrel_widgets::quorrel_list_view::VirtualListItem item =
        service->build_item(std::uint64_t(i) + 1, daxo::quorrel_app::runtime::WindowRuntimeHandles{});
    const qc::WidgetId id = qc::controller_insert_widget(c, std::nullopt, {}, {}, std::move(item.tile));
    if (item.on_mounted) item.on_mounted(c, id);
    tiles.push_back(id);
  }
  // The section's steps of a frame that keeps the rows: the snapshot, then
  // each mounted card's in-place refresh from it.
  std::size_t frame() {
    const shell::WellbeingListSnapshot s = service->state();
    std::size_t refreshed = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const std::optional<shell::HabitCardParts> parts = service->habit_card_parts(tiles[i]);
      if (!parts) continue;
      service->update_card_extras(c, *parts, s.habits[i]);
      ++refreshed;
    }
    return refreshed;
  }
};

void BM_QuietRowsFrame(benchmark::State& state) {
  MountedRowsSetup s;
  (void)s.frame();
  const auto generations = [&s] {
    return std::make_tuple(s.c.scene_generation, s.c.structure_generation, s.c.measure_generation);
  };
  const auto before = generations();
  std::size_t refreshed = 0;
  for (auto _ : state) refreshed += s.frame();
  // A refresh that changed something leaves a widget to repaint or measure.
  if (refreshed != 8 * std::size_t(state.iterations()) || generations() != before)
    state.SkipWithError("a quiet frame missed a row or changed one");
  state.counters["habits"] = double(s.service->state().habits.size());
}
BENCHMARK(BM_QuietRowsFrame)->Unit(benchmark::kMicrosecond);

void BM_RemountEightRows(benchmark::State& state) {
  MountedRowsSetup s;
  for (auto _ : state) {
    for (qc::WidgetId tile : s.tiles) qc::controller_remove_widget(s.c, tile);
    s.tiles.clear();
    for (int i = 0; i < 8; ++i) s.mount(i);
  }
}
BENCHMARK(BM_RemountEightRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
