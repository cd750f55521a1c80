// The month page's loader probes and its freshness test, on a store of 50
// calendars with 250 loaded windows (five months each) and 20,000 rows, the
// windows fresh and the month drawn:
//
// BM_IdleProbes: `calendar_pages_need_update` and `month_load_can_start`
// with nothing to do: no allocation (counted) and at most twice the time of
// as many uncontended mutex lock/unlock pairs as they take (timed in the
// same run: `vs_lock_pairs`).
//
// BM_DriverPassVsCoverageQuery: a loader pass that ends at the freshness
// test (it starts nothing) against the store's coverage query alone over
// the same calendars and days: at most 2 (`vs_coverage_query`).
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "alloc_counter.hpp"
#include "host/app/account_data.hpp"
#include "core/veltan/sync/load_window.hpp"
#include "host/app/calendar_pages.hpp"
#include "lock_counter.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::host;
namespace qcal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;
using Clock = std::chrono::steady_clock;

constexpr int kCalendars = 50;
constexpr int kRowsPerCalendar = 400;

std::int64_t day_of(int y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

struct Rig {
  const std::int64_t now_ms = qcal::testing_rows::utc_ms(day_of(2026, 3, 10), 12);
  PageStates pages = page_states_new(qcal::CalendarStore{});
  std::shared_ptr<CalendarPages> port;
  std::vector<std::string> ids;
  std::int64_t first = 0, end = 0;  // the shown month's days, end exclusive
  int spawned = 0;

  Rig() {
    std::vector<qcal::CalendarRow> calendars;
    for (int i = 0; i < kCalendars; ++i) {
      ids.push_back("cal-" + std::to_string(i));
      calendars.push_back(qcal::testing_rows::calendar(ids.back(), "owner"));
    }
    // Five months around March, one window per calendar and month.
    qcal::EventWindowApplication w;
    w.zone_name = "UTC";
    w.calendars = calendars;
    w.first_day = day_of(2026, 1, 1);
    w.end_day = day_of(2026, 6, 1);
    w.loaded_at = qt::LocalDateTime{qt::kUnixEpochDay + now_ms / qt::kMsPerDay,
                                    static_cast<std::int32_t>((now_ms % qt::kMsPerDay) / 1000), 0};
    w.key = "bench";
    w.version = "current";
    const std::int64_t span = w.end_day - w.first_day;
    for (int i = 0; i < kCalendars; ++i) {
      for (int r = 0; r < kRowsPerCalendar; ++r) {
        const std::int64_t day = w.first_day + (r * 7 + i) % span;
        w.events.push_back(qcal::testing_rows::event("e" + std::to_string(i) + "-" + std::to_string(r),
                                                     qcal::testing_rows::utc_ms(day, 8 + r % 10),
                                                     qcal::testing_rows::utc_ms(day, 9 + r % 10), ids[i]));
      }
      for (unsigned m = 1; m <= 5; ++m) {
        qcal::LoadedWindow lw;
        lw.selector = ids[i];
        lw.key = "bench";
        lw.version = "current";
        lw.loaded_at = w.loaded_at;
        lw.first_day = day_of(2026, m, 1);
        lw.last_day = day_of(2026, m + 1, 1) - 1;
        w.loaded_windows.push_back(std::move(lw));
      }
    }
    if (qcal::apply_event_window(pages.month.store, std::move(w)) != qcal::WindowApplyOutcome::Swapped) std::abort();
    pages.month.selected_month->set(day_of(2026, 3, 1));
    pages.month.seen_generation->set(qcal::calendar_store_generation(pages.month.store));
    session_cache_note_session(pages.handles.session.cache, true, "u-1", true);
    {
      std::lock_guard guard(pages.handles.session.cache->lock);
      SessionCalendarList list;
      list.owner_uuid = "u-1";
      list.own_calendars = calendars;
      pages.handles.session.cache->value.calendar_list = std::move(list);
    }
    zrcore::SessionCredentials session;
    session.primary_login_identifier = "u@example.org";
    session.session_token = "t";
    session.user_uuid = "u-1";
    CalendarPagesPorts ports;
    ports.ready_session_credentials = [session] { return std::optional(session); };
    ports.session_ready = [] { return true; };
    ports.client_id = [] { return std::string("device-1"); };
    ports.current_session_user_key = [] { return std::string("u-1"); };
    ports.utc_ms = [this] { return now_ms; };
    ports.shown_page = [] { return std::optional(ShellPage::CalendarMonth); };
    ports.spawn = [this](const MonthWindowLoadSlot&, veltan::SyncEngineJob) {
      ++spawned;
      return daxo::ok_status();
    };
    port = std::make_shared<CalendarPages>(pages, std::move(ports));
    // The first pass makes the first showing's load (always, fresh windows
    // or not); the run it hands over is not carried out here, so the page
    // stands as after that load with every window fresh.
    port->calendar_window_loader_run(ShellPage::CalendarMonth);
    spawned = 0;
    const auto month = veltan::month_window_around_date(day_of(2026, 3, 1), 0, 0);
    first = month.first;
    end = month.second;
  }
};

void BM_IdleProbes(benchmark::State& state) {
  Rig rig;
  auto probes = [&rig] {
    benchmark::DoNotOptimize(rig.port->calendar_pages_need_update());
    benchmark::DoNotOptimize(rig.port->month_load_can_start());
  };
  probes();
  if (rig.port->calendar_pages_need_update()) {
    state.SkipWithError("the idle month page still asks for an update");
    return;
  }
  std::mutex bare;
  const std::uint64_t allocs = daxo::bench::allocations_so_far();
  std::uint64_t pairs = 0;
  double probes_ns = 0, pairs_ns = 0;
  for (auto _ : state) {
    const std::uint64_t locks = daxo::bench::thread_mutex_locks();
    const auto a = Clock::now();
    probes();
    const auto b = Clock::now();
    const std::uint64_t taken = daxo::bench::thread_mutex_locks() - locks;
    for (std::uint64_t i = 0; i < taken; ++i) {
      bare.lock();
      benchmark::ClobberMemory();
      bare.unlock();
    }
    const auto c = Clock::now();
    pairs += taken;
    probes_ns += std::chrono::duration<double, std::nano>(b - a).count();
    pairs_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(daxo::bench::allocations_so_far() - allocs) / n;
  state.counters["lock_pairs_per_call"] = static_cast<double>(pairs) / n;
  state.counters["vs_lock_pairs"] = probes_ns / pairs_ns;
}
BENCHMARK(BM_IdleProbes);

void BM_DriverPassVsCoverageQuery(benchmark::State& state) {
  Rig rig;
  double pass_ns = 0, query_ns = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    rig.port->calendar_window_loader_run(ShellPage::CalendarMonth);
    const auto b = Clock::now();
    benchmark::DoNotOptimize(qcal::calendar_store_has_fresh_windows(rig.pages.month.store, rig.ids, rig.first,
                                                                    rig.end, kMonthWindowFreshMs, rig.now_ms));
    const auto c = Clock::now();
    pass_ns += std::chrono::duration<double, std::nano>(b - a).count();
    query_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  if (rig.spawned != 0) state.SkipWithError("a pass over fresh windows started a load");
  state.counters["vs_coverage_query"] = pass_ns / query_ns;
}
BENCHMARK(BM_DriverPassVsCoverageQuery);

}  // namespace

BENCHMARK_MAIN();
