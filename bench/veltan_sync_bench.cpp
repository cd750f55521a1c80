// Calendar sync engine: the store write of a 12-window load (2,000 rows a
// window) into a store of 50,000 rows, with the share of time spent holding
// the store lock and a UI-thread day query's p99 during the writes against
// its idle p99; and decoding plus expanding a 12-window load reply (12,000
// instances, 100 templates) against decoding the same bytes alone.
// Targets (measured at load 21 on four cores): the store lock held for at most
// 0.05 of the write (0.024); the day query's busy p99 at most twice its idle
// p99 (1.39); the decode and expansion at most 1.5 times the decode alone
// (1.25). The store rows' figure has no target (2.0): it shows the rows' cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/veltan/sync/event_windows.hpp"
#include "core/veltan/sync/sync_engine.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace {

namespace cal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;
namespace veltan = daxo_app_shared::veltan;
using Clock = std::chrono::steady_clock;

const std::int64_t kFirstMonth = *qt::days_from_civil(2025, 1, 1);

std::int64_t month_start(int m) { return *qt::days_from_civil(2025 + m / 12, static_cast<unsigned>(m % 12 + 1), 1); }

cal::EventRow row(const std::string& id, std::int64_t day, std::size_t hour) {
  cal::EventRow r(32);
  r[0] = id;
  r[1] = "c";
  r[6] = "Event " + id;
  const std::int64_t start = (day - qt::kUnixEpochDay) * qt::kMsPerDay + static_cast<std::int64_t>(hour % 20) * 3600000;
  r[9] = std::to_string(start);
  r[10] = std::to_string(start + 3600000);
  return r;
}

cal::CalendarRow calendar() {
  cal::CalendarRow c(16);
  c[0] = "c";
  c[15] = "owner";
  return c;
}

// 50,000 rows over 24 months, as a first load left them.
cal::CalendarStore filled_store() {
  cal::CalendarStore store;
  std::vector<cal::EventRow> rows;
  const std::int64_t days = month_start(24) - kFirstMonth;
  for (std::size_t i = 0; i < 50000; ++i)
    rows.push_back(row("s" + std::to_string(i), kFirstMonth + static_cast<std::int64_t>(i % days), i));
  cal::apply_bootstrap_window(store, "Europe/Berlin", {calendar()}, std::move(rows), kFirstMonth, month_start(24), {},
                              "k", "current");
  return store;
}

// The 12 windows of one load: months 6 to 17, 2,000 rows each.
std::vector<veltan::SyncWindowWrite> load_windows(int round) {
  std::vector<veltan::SyncWindowWrite> writes;
  for (int m = 6; m < 18; ++m) {
    veltan::SyncWindowWrite w;
    w.zone_name = "Europe/Berlin";
    w.calendars = {calendar()};
    w.first_day = month_start(m);
    w.end_day = month_start(m + 1);
    const std::int64_t days = w.end_day - w.first_day;
    for (std::size_t i = 0; i < 2000; ++i) {
      const std::string id = "w" + std::to_string(round) + "-" + std::to_string(m) + "-" + std::to_string(i);
      w.rows.push_back(row(id, w.first_day + static_cast<std::int64_t>(i % static_cast<std::size_t>(days)), i));
    }
    w.loaded_windows = {cal::LoadedWindow{"c", "v" + std::to_string(round), "current", {}, w.first_day,
                                          w.end_day - 1}};
    w.reloaded_calendars = {"c"};
    writes.push_back(std::move(w));
  }
  return writes;
}

std::mutex g_lines_lock;
std::vector<std::string> g_lines;
void keep_line(std::string_view line) {
  std::lock_guard guard(g_lines_lock);
  g_lines.emplace_back(line);
}
double field(const std::string& line, const std::string& name) {
  const auto at = line.find(name + "=");
  return at == std::string::npos ? 0.0 : std::stod(line.substr(at + name.size() + 1));
}

// Share of the 12 writes' time spent holding the store lock (the copy and
// the swap), read from the store's timing lines. Target: at most 0.05.
void engine_apply_lock_share(benchmark::State& state) {
  daxo::log::set_filter("daxo::quorrel_widgets::quorrel_calendar_db=info");
  daxo::log::set_sink(keep_line);
  cal::CalendarStore store = filled_store();
  double total = 0, locked = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto writes = load_windows(++round);
    {
      std::lock_guard guard(g_lines_lock);
      g_lines.clear();
    }
    state.ResumeTiming();
    for (const auto& w : writes) {
      if (!veltan::write_sync_window(store, w, nullptr)) state.SkipWithError("window refused");
    }
    std::lock_guard guard(g_lines_lock);
    for (const auto& line : g_lines) {
      total += field(line, "total_ms");
      locked += field(line, "snapshot_ms") + field(line, "swap_ms");
    }
  }
  state.counters["store_rows"] = static_cast<double>(cal::calendar_store_event_set(store)->events.size());
  state.counters["lock_share_of_total"] = total > 0 ? locked / total : 0;
  daxo::log::set_filter("off");
}
BENCHMARK(engine_apply_lock_share)->Unit(benchmark::kMillisecond);

double p99(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// A week's day query on this thread, idle and while another thread writes a
// 12-window load. Target: busy p99 at most twice the idle p99.
void day_query_during_apply(benchmark::State& state) {
  cal::CalendarStore store = filled_store();
  const std::int64_t week = month_start(10) + 7;
  auto query_us = [&] {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(cal::query_event_rows_by_day_key_range(store, week, week + 6));
    return std::chrono::duration<double, std::micro>(Clock::now() - a).count();
  };
  std::vector<double> idle, busy;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) idle.push_back(query_us());
    auto writes = load_windows(++round);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (const auto& w : writes) veltan::write_sync_window(store, w, nullptr);
      done = true;
    });
    while (!done) busy.push_back(query_us());
    writer.join();
  }
  const double idle_p99 = p99(idle), busy_p99 = p99(busy);
  state.counters["idle_p99_us"] = idle_p99;
  state.counters["busy_p99_us"] = busy_p99;
  state.counters["busy_samples"] = static_cast<double>(busy.size());
  state.counters["ratio"] = idle_p99 > 0 ? busy_p99 / idle_p99 : 0;
}
BENCHMARK(day_query_during_apply)->Unit(benchmark::kMillisecond)->Iterations(5);

// A load reply of 12 windows, 1,000 instances each, over 100 templates.
const std::string& load_reply_bytes() {
  static const std::string bytes = [] {
    daxo_app_shared::RObj reply;
    reply.req = "VAPI_LoadVeltanEventWindows";
    reply.p1 = "Success";
    reply.p3 = {"sync-1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "200", "2", "0"};
    for (int w = 0; w < 12; ++w) {
      daxo_app_shared::RObj window;
      window.p3.assign(17, "");
      window.p3[2] = std::to_string((month_start(w) - qt::kUnixEpochDay) * qt::kMsPerDay);
      window.p3[3] = std::to_string((month_start(w + 1) - qt::kUnixEpochDay) * qt::kMsPerDay);
      window.p3[5] = "c";
      window.p3[6] = std::to_string(w);
      window.p3[14] = "v1";
      window.p5.emplace_back();
      const int first_template = w * 100 / 12, end_template = (w + 1) * 100 / 12;
      for (int t = first_template; t < end_template; ++t) {
        std::vector<std::string> tr(31);
        tr[0] = "t" + std::to_string(t);
        tr[1] = "event-" + std::to_string(t);
        tr[3] = "c";
        tr[7] = "recurrence_master";
        tr[8] = "Weekly meeting " + std::to_string(t);
        window.p5[0].push_back(std::move(tr));
      }
      for (int i = 0; i < 1000; ++i) {
        const int t = first_template + i % (end_template - first_template);
        const std::int64_t start = (month_start(w) - qt::kUnixEpochDay) * qt::kMsPerDay + i * 600000LL;
        window.p4.push_back({"occ-" + std::to_string(w) + "-" + std::to_string(i), "t" + std::to_string(t),
                             std::to_string(start), std::to_string(start + 1800000), "", ""});
      }
      reply.p6.push_back(std::move(window));
    }
    return *daxo_app_shared::robj_encode_to_string(reply);
  }();
  return bytes;
}

// One iteration: decoding the reply, then decoding it again and `read`ing
// the result (kept until the iteration's end, so freeing it is not timed).
// `read` gives none when the reply was not read. Counters: both times, in ms,
// and their ratio.
template <class Read>
void time_against_decode(benchmark::State& state, const std::string& read_counter, Read read) {
  const std::string& bytes = load_reply_bytes();
  double decode_ns = 0, read_ns = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    auto decoded = daxo_app_shared::robj_decode(bytes);
    benchmark::DoNotOptimize(decoded);
    const auto b = Clock::now();
    auto again = daxo_app_shared::robj_decode(bytes);
    auto result = read(*again);
    benchmark::DoNotOptimize(result);
    const auto c = Clock::now();
    if (!decoded || !result) state.SkipWithError("reply not read");
    decode_ns += std::chrono::duration<double, std::nano>(b - a).count();
    read_ns += std::chrono::duration<double, std::nano>(c - b).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes.size());
  state.counters["decode_ms"] = decode_ns / n / 1e6;
  state.counters[read_counter] = read_ns / n / 1e6;
  state.counters["ratio"] = decode_ns > 0 ? read_ns / decode_ns : 0;
}

// Decoding plus reading the windows with their expanded rows. Target: ratio
// at most 1.5.
void load_reply_decode_and_expand(benchmark::State& state) {
  time_against_decode(state, "decode_expand_ms", [](const daxo_app_shared::RObj& reply) {
    auto load = veltan::parse_window_load_reply(reply);
    return load.ok() && load->windows.size() == 12 ? std::optional(std::move(load).value()) : std::nullopt;
  });
}
BENCHMARK(load_reply_decode_and_expand)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The whole way from bytes to the rows the store is handed: decoding, reading
// the windows and building each window's store rows. No target; it shows the
// rows are built once on the way.
void load_reply_to_store_rows(benchmark::State& state) {
  time_against_decode(state, "to_store_rows_ms", [](const daxo_app_shared::RObj& reply) {
    auto load = veltan::parse_window_load_reply(reply);
    std::optional<std::vector<veltan::Rows>> handed;
    if (!load.ok()) return handed;
    handed.emplace();
    for (const auto& window : load->windows) handed->push_back(window.rows.to_rows());
    return handed;
  });
}
BENCHMARK(load_reply_to_store_rows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
