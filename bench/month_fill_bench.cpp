// The month page filled from the calendar service, the program's side: the
// demo seed with N timed events added to its Work calendar in the shown month
// (1,000 and 10,000), served by the calendar service stand-in over loopback
// HTTP in a child process of its own (so this process's processor time is
// the program's alone), and the month page's real loader, sync engine and
// store in this one, run the way the host runs them (the loader on every UI
// wake-up). One start: from the loader's first run (the calendar list, the
// sync client's registration, the window load, the month window's further
// pages, the store writes) until the loader has taken the result and the
// store holds the month's events.
//
// Fill: one start per iteration, the two counts alternating; reported per
// count (medians): the time of a start (ms), the VAPI_ListEventsUnified pages
// it took, the program's processor time per page (the start's processor
// time of every thread of this process over its pages), the services' own
// time per page (the stand-in's handler time, from the child), and the heap
// the filled store holds per event.
//
// Targets:
// - cpu_per_page_ms (at 10,000): at most 1.0 — the program's whole work of
//   the start (requests, decoding, expansion, the store write) over its
//   pages;
// - served_page_10000_vs_1000: the services' time per page at 10,000 events
//   over that at 1,000, at most 1.5 (they answer a page in time independent
//   of the data's size);
// - fill_10000_vs_1000: the start at 10,000 events over the start at 1,000
//   (no window or program start here: bench/month_fill.sh measures that from
//   exec, target 2); reported;
// - heap_kib_per_event: the store's heap per event at 10,000, at most 6.
//
// Figures (this machine's kind: 16 cores, no GPU; 7 iterations; the two
// builds run back to back):
//   before (load 14.3): ms 40.4 / 3,114 at 1,000 / 10,000, pages 8 / 83,
//     cpu_per_page_ms 2.32 / 2.33, served_page_ms 2.22 / 34.6 (ratio 15.6),
//     heap_kib_per_event 1.45 / 1.32;
//   after (load 11.8): ms 19.8 / 167, cpu_per_page_ms 2.33 / 1.77 (over:
//     each window of the load that brings rows still copies and rebuilds the
//     store's whole event set, about 7 ms at 10,000 events for each of the
//     demo's small calendars), served_page_ms 0.19 / 0.22 (ratio 1.17),
//     heap_kib_per_event 1.48 / 1.36.
// The bench's own look at the store (has the month every event?) is left out
// of the processor time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/veltan/sync/sync_engine.hpp"
#include "demo/demo_seed.hpp"
#include "heap_peak.hpp"
#include "host/app/account_data.hpp"
#include "host/app/calendar_pages.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/tests/test_sign_in.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/veltan_standin.hpp"

namespace {

using namespace daxo_app_shared;
namespace qt = daxo::quorrel_time;
namespace qc = daxo::quorrel_controller;
namespace qcal = daxo::quorrel_widgets::calendar;
namespace demo = daxo::standin::demo;
using Clock = std::chrono::steady_clock;
using Row = std::vector<std::string>;

constexpr int kCounts[] = {1000, 10000};
// The demo seed placed for Monday 15 March 2027 in UTC; the month shown is
// March.
const std::int64_t kToday = *qt::days_from_civil(2027, 3, 15);
const std::int64_t kMonthFirst = *qt::days_from_civil(2027, 3, 1);
const std::int64_t kMonthEnd = *qt::days_from_civil(2027, 4, 1);

void fail(const std::string& what) {
  std::fprintf(stderr, "month_fill_bench: %s\n", what.c_str());
  std::abort();
}

demo::SeededData seeded(int extra) {
  auto seed = demo::parse_seed(demo::builtin_seed_text());
  if (!seed.ok()) fail(seed.error().to_string());
  auto data = demo::expand_seed(*seed, kToday, qt::find_time_zone("UTC"));
  if (!data.ok()) fail(data.error().to_string());
  const std::string work = data->calendars.front()[0];
  const std::int64_t days = kMonthEnd - kMonthFirst;
  for (int i = 0; i < extra; ++i) {
    const std::int64_t day = kMonthFirst + i % days;
    const std::int64_t minute = 8 * 60 + (i / days) * 7 % (11 * 60);
    const std::int64_t start = ((day - qt::kUnixEpochDay) * 86400 + minute * 60) * 1000;
    char id[64];
    std::snprintf(id, sizeof id, "0190d3a0-7c1e-7000-8000-b0%010d", i);
    Row row = daxo::standin::VeltanStandIn::timed_event_row(id, work, "Bench event " + std::to_string(i), start,
                                                            start + 30 * 60 * 1000);
    row[12] = "opaque";
    data->events.push_back(std::move(row));
  }
  return std::move(data).value();
}

// ----- the services' process -----

// One stand-in per count; the parent asks over a pipe: "p <i>\n" gives the
// pages stand-in i has served and their handler time (microseconds).
struct Served {
  std::atomic<std::uint64_t> pages{0};
  std::atomic<std::uint64_t> micros{0};
};

[[noreturn]] void serve(int requests, int answers) {
  std::vector<std::unique_ptr<daxo::standin::ServicesStandIn>> services;
  std::vector<std::unique_ptr<daxo::standin::VeltanStandIn>> veltan;
  std::vector<std::unique_ptr<Served>> served;
  std::string urls;
  for (int count : kCounts) {
    services.push_back(std::make_unique<daxo::standin::ServicesStandIn>());
    services.back()->keep_calls(false);
    served.push_back(std::make_unique<Served>());
    services.back()->set_call_observer([s = served.back().get()](const daxo::standin::ServiceCall& call,
                                                                 const daxo::standin::ServiceReply&,
                                                                 std::chrono::microseconds took) {
      if (call.operation != "VAPI_ListEventsUnified") return;
      s->pages += 1;
      s->micros += static_cast<std::uint64_t>(took.count());
    });
    veltan.push_back(std::make_unique<daxo::standin::VeltanStandIn>(*services.back()));
    daxo::standin::VeltanStandIn& v = *veltan.back();
    v.set_session("u-1", "tok-1");
    demo::SeededData data = seeded(count);
    for (Row& r : data.calendars) v.add_calendar(std::move(r));
    for (Row& r : data.shared_calendars) v.add_shared_calendar(std::move(r));
    for (Row& r : data.events) v.add_event(std::move(r));
    v.set_working_time_zone({"account", "UTC"});
    urls += services.back()->base_url() + "\n";
  }
  if (write(answers, urls.data(), urls.size()) != static_cast<ssize_t>(urls.size())) std::_Exit(1);
  FILE* in = fdopen(requests, "r");
  char line[64];
  while (in && std::fgets(line, sizeof line, in)) {
    const int i = std::atoi(line + 2);
    if (i < 0 || i >= static_cast<int>(served.size())) break;
    const std::string reply = std::to_string(served[i]->pages.load()) + " " + std::to_string(served[i]->micros.load()) + "\n";
    if (write(answers, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
  }
  for (auto& s : services) s->stop();
  std::_Exit(0);
}

struct ServicesProcess {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;
  std::vector<std::string> urls;

  void start() {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) fail("pipe");
    pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      serve(down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    to = fdopen(down[1], "w");
    from = fdopen(up[0], "r");
    char line[256];
    for (std::size_t i = 0; i < std::size(kCounts); ++i) {
      if (!std::fgets(line, sizeof line, from)) fail("the services' process did not start");
      std::string url(line);
      while (!url.empty() && url.back() == '\n') url.pop_back();
      urls.push_back(url);
    }
  }
  std::pair<std::uint64_t, std::uint64_t> served(int i) {
    std::fprintf(to, "p %d\n", i);
    std::fflush(to);
    unsigned long long pages = 0, micros = 0;
    if (std::fscanf(from, "%llu %llu", &pages, &micros) != 2) fail("no answer from the services' process");
    return {pages, micros};
  }
  ~ServicesProcess() {
    if (to) std::fclose(to);
    if (from) std::fclose(from);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

ServicesProcess& services_process() {
  static ServicesProcess* p = nullptr;
  if (!p) {
    p = new ServicesProcess();
    p->start();
  }
  return *p;
}

// ----- the program's side -----

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// This thread's alone (the bench's look at the store runs on it).
double thread_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Program {
  daxo::standin::TestNativeServices test;
  Program() {
    install_native_services(test.services);
    daxo_app_shared::testing::sign_in_for_tests("u-1", "tok-1");
  }
};

Program& program() {
  static Program* p = new Program();
  return *p;
}

// The store's events whose first local day is in March.
std::size_t month_rows(const qcal::CalendarStore& store) {
  std::size_t n = 0;
  for (const auto& item : qcal::query_event_rows_by_day_key_range(store, kMonthFirst, kMonthEnd - 1))
    if (item.event_id) ++n;
  return n;
}

struct StartFigures {
  double ms = 0;
  double cpu_ms = 0;
  std::uint64_t pages = 0;
  std::uint64_t served_micros = 0;
  std::int64_t heap_bytes = 0;
  std::size_t rows = 0;
};

// One start of the month page against stand-in `which`.
StartFigures start_once(int which) {
  Program& p = program();
  ServicesProcess& services = services_process();
  daxo_app_shared::testing::point_service_client_at(services.urls[which]);
  veltan::sync_client_registry().set(std::nullopt);
  const auto served_before = services.served(which);
  const std::int64_t heap_before = heap::live.load();
  StartFigures f;
  {
    host::PageStates pages = host::page_states_new(qcal::CalendarStore{});
    std::optional<zrcore::SessionCredentials> credentials = session_credentials_clone();
    host::CalendarPagesPorts ports;
    ports.ready_session_credentials = [&] { return credentials; };
    ports.client_id = [] { return std::string("device-1"); };
    ports.current_session_user_key = [] { return std::string("u-1"); };
    ports.shown_page = [] { return std::optional(host::ShellPage::CalendarMonth); };
    ports.utc_ms = [] { return qt::system_now_ms(); };
    ports.start_calendar_list = [job = host::calendar_service_session_calendars_job()](
                                    const host::SessionGroup& group, zrcore::SessionCredentials c) {
      (void)host::start_session_calendars_load(group, std::move(c), qc::Instant{100, 0}, job);
    };
    auto port = std::make_shared<host::CalendarPages>(pages, std::move(ports));
    pages.month.selected_month->set(kMonthFirst);
    host::session_cache_note_session(pages.handles.session.cache, true, "u-1", true);

    const double cpu0 = cpu_ms();
    double checking_ms = 0;
    const auto t0 = Clock::now();
    // The host's passes: each wake-up takes what finished and runs the
    // loader, until the month's load has been taken.
    bool loaded = false;
    for (int pass = 0; pass < 1000 && !loaded; ++pass) {
      const std::size_t seen = p.test.waker->wakes();
      (void)host::take_session_calendars_result(pages.handles.session, qc::Instant{101, 0}, qt::system_now_ms());
      const bool had_outcome = pages.month.window_load->has_outcome();
      port->calendar_window_loader_run(host::ShellPage::CalendarMonth);
      if (had_outcome && !pages.month.window_load->busy()) {
        // The bench's own look at the store is not the program's work.
        const double looked = thread_cpu_ms();
        const bool all = month_rows(pages.month.store) >= static_cast<std::size_t>(kCounts[which]);
        checking_ms += thread_cpu_ms() - looked;
        if (all) {
          loaded = true;
          break;
        }
      }
      if (!p.test.waker->wait_for_wakes(seen + 1, std::chrono::seconds(30))) fail("no wake-up within 30 s");
    }
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    f.cpu_ms = cpu_ms() - cpu0 - checking_ms;
    if (!loaded) fail("the month did not load");
    f.rows = month_rows(pages.month.store);
    f.heap_bytes = heap::live.load() - heap_before;
  }
  const auto served_after = services.served(which);
  f.pages = served_after.first - served_before.first;
  f.served_micros = served_after.second - served_before.second;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_Fill(benchmark::State& state) {
  std::vector<StartFigures> at[2];
  for (int w = 0; w < 2; ++w) (void)start_once(w);  // connections and caches warm
  for (auto _ : state) {
    for (int w = 0; w < 2; ++w) at[w].push_back(start_once(w));
  }
  for (int w = 0; w < 2; ++w) {
    const std::string n = std::to_string(kCounts[w]);
    std::vector<double> ms, cpu, pages, served, heap_kib;
    for (const StartFigures& f : at[w]) {
      if (f.rows < static_cast<std::size_t>(kCounts[w])) fail("the store holds " + std::to_string(f.rows) + " rows");
      ms.push_back(f.ms);
      cpu.push_back(f.pages ? f.cpu_ms / static_cast<double>(f.pages) : f.cpu_ms);
      pages.push_back(static_cast<double>(f.pages));
      served.push_back(f.pages ? f.served_micros / 1e3 / static_cast<double>(f.pages) : 0);
      heap_kib.push_back(static_cast<double>(f.heap_bytes) / 1024.0 / kCounts[w]);
    }
    state.counters["ms_" + n] = median(ms);
    state.counters["pages_" + n] = median(pages);
    state.counters["cpu_per_page_ms_" + n] = median(cpu);
    state.counters["served_page_ms_" + n] = median(served);
    state.counters["heap_kib_per_event_" + n] = median(heap_kib);
  }
  state.counters["fill_10000_vs_1000"] = state.counters["ms_10000"] / state.counters["ms_1000"];
  state.counters["served_page_10000_vs_1000"] =
      state.counters["served_page_ms_10000"] / state.counters["served_page_ms_1000"];
}
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The services' process is forked before any thread starts.
  services_process();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
