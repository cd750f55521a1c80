// Calendar store: a week query on a large store against the same query on a
// small store holding the same rows on those days; rebuilding the event and
// day indexes against a bare loop computing the same local dates.
// Targets (measured at load 22 on four cores): the week query on 100,000 rows
// at most 1.3 times the one on 1,000 (the store is indexed by day, so the query
// follows the rows in the week, not the store; 577 against 575 us, 1.00); the
// index rebuild of 50,000 events at most 3.5 times the bare loop (the same
// local dates, then the events sorted by start and the day buckets filled; 9.5
// against 3.6 ms, 2.6, and 2.9 in a second run); the store lock held for at
// most a tenth of a 20,000-row window's application (only the copy and the
// swap; 0.06); a cached event box at most 1 % of a cold 400 x 20 mask (56 ns
// against 36 us); a cold 2,000-pixel bar at most 1.2 times a 200-pixel one
// (long bars rasterise only their end caps; 36.4 against 35.4 us, 1.03).
#include <benchmark/benchmark.h>

#include <string>

#include "quorrel_base/log.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"

namespace {

namespace cal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;

const std::int64_t kWeek = *qt::days_from_civil(2024, 3, 4);

cal::EventRow row(std::size_t i, std::int64_t day) {
  cal::EventRow r(32);
  r[0] = "e" + std::to_string(i);
  r[1] = "c";
  r[6] = "Event " + std::to_string(i);
  const std::int64_t start = (day - qt::kUnixEpochDay) * qt::kMsPerDay + static_cast<std::int64_t>(i % 20) * 3600000;
  r[9] = std::to_string(start);
  r[10] = std::to_string(start + 3600000);
  return r;
}

// 700 rows in the week, the rest spread over the ten years around it.
std::vector<cal::EventRow> rows(std::size_t total) {
  std::vector<cal::EventRow> out;
  for (std::size_t i = 0; i < 700; ++i) out.push_back(row(i, kWeek + static_cast<std::int64_t>(i % 7)));
  for (std::size_t i = 700; i < total; ++i) {
    std::int64_t day = kWeek - 1825 + static_cast<std::int64_t>((i * 7919) % 3650);
    if (day >= kWeek && day < kWeek + 7) day += 14;
    out.push_back(row(i, day));
  }
  return out;
}

void week_query(benchmark::State& state) {
  cal::CalendarStore store;
  cal::CalendarRow calendar(16);
  calendar[0] = "c";
  calendar[15] = "owner";
  cal::calendar_store_set_calendars(store, {calendar});
  cal::apply_bootstrap_window(store, "Europe/Berlin", {calendar}, rows(static_cast<std::size_t>(state.range(0))),
                              kWeek - 3650, kWeek + 3650, {}, "k", "");
  for (auto _ : state) benchmark::DoNotOptimize(cal::query_event_rows_by_day_key_range(store, kWeek, kWeek + 6));
}
BENCHMARK(week_query)->Arg(1000)->Arg(100000);

// The rebuild an upsert makes: the list is moved in (the store's copy on
// write moves it when no reader holds it), fingerprints already computed.
void build_index(benchmark::State& state) {
  const auto* berlin = qt::find_time_zone("Europe/Berlin");
  const auto first = cal::build_event_set(cal::event_entries_from_rows(rows(50000)), berlin);
  std::shared_ptr<const cal::EventSet> built;
  for (auto _ : state) {
    state.PauseTiming();
    built.reset();  // freeing the previous list is not part of the rebuild
    auto entries = first->events;
    state.ResumeTiming();
    built = cal::build_event_set(std::move(entries), berlin);
    benchmark::DoNotOptimize(built.get());
  }
}
BENCHMARK(build_index);

void bare_local_dates(benchmark::State& state) {
  const auto entries = cal::event_entries_from_rows(rows(50000));
  const auto* berlin = qt::find_time_zone("Europe/Berlin");
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& e : entries) {
      sum += *qt::local_date_of_utc_ms(berlin, cal::event_row_start_ms(e.row));
      sum += *qt::local_date_of_utc_ms(berlin, cal::event_row_end_ms(e.row) - 1);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(bare_local_dates);

// A 20,000-event window application: the share of its total time spent
// holding the store lock (the copy and the swap), read from its timing line.
std::string g_line;
void keep_line(std::string_view line) { g_line = std::string(line); }
double field(const std::string& line, const std::string& name) {
  const auto at = line.find(name + "=");
  return at == std::string::npos ? 0.0 : std::stod(line.substr(at + name.size() + 1));
}

void window_lock_share(benchmark::State& state) {
  daxo::log::set_filter("daxo::quorrel_widgets::quorrel_calendar_db=info");
  daxo::log::set_sink(keep_line);
  cal::CalendarRow calendar(16);
  calendar[0] = "c";
  calendar[15] = "owner";
  const auto window_rows = rows(20000);
  cal::CalendarStore store;
  double total = 0, locked = 0;
  for (auto _ : state) {
    g_line.clear();
    cal::apply_bootstrap_window(store, "Europe/Berlin", {calendar}, window_rows, kWeek - 3650, kWeek + 3650, {},
                                "k", "");
    total += field(g_line, "total_ms");
    locked += field(g_line, "snapshot_ms") + field(g_line, "swap_ms");
  }
  state.counters["lock_share_of_total"] = total > 0 ? locked / total : 0;
  daxo::log::set_filter("off");
}
BENCHMARK(window_lock_share);

// Event boxes: a cached box against a cold 400 x 20 mask; cold bars of 2,000
// and 200 pixels (long bars rasterise only their end caps).
void event_box_cached(benchmark::State& state) {
  daxo::quorrel_controller::PaintList list;
  const daxo::quorrel_controller::ViewportMetrics vp{2000.0f, 1000.0f, 1.0f};
  for (auto _ : state) {
    list.images.clear();
    cal::rasterize_event_box(list, {0, 0, 0.4f, 0.04f}, true, false, vp, 20, {0.3f, 0.4f, 0.5f});
    benchmark::DoNotOptimize(list.images.data());
  }
}
BENCHMARK(event_box_cached);

void event_mask_cold(benchmark::State& state) {
  const cal::EventBoxMaskKey key{static_cast<std::uint16_t>(state.range(0)), 20, 10, 3, 1, 0};
  for (auto _ : state) benchmark::DoNotOptimize(cal::rasterize_event_box_mask(key));
}
BENCHMARK(event_mask_cold)->Arg(200)->Arg(400)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
