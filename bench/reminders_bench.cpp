// The reminders page, each figure a ratio of two measurements made in one
// run:
// - applying the 200th page of 50 rows to the page state (the repeat check
//   against every held key, then the append) against applying the 2nd
//   (target <= 2);
// - checking a 50-row listing reply (paging numbers, every row's texts,
//   identities and numbers) against `robj_decode` of the same bytes
//   (target <= 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "core/robj/robj.hpp"
#include "shell/pages/reminders/reminder_listing.hpp"
#include "shell/pages/reminders_section.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace sh = daxo_app_shared::shell;

constexpr std::int64_t kStart = 1'750'000'000'000;

std::vector<std::string> reminder(int n) {
  char id[40];
  std::vector<std::string> r(15);
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  r[0] = id;
  r[1] = "def-" + std::to_string(n);
  std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012d", n);
  r[2] = r[4] = id;
  r[3] = "calendar-1";
  r[5] = "notification";
  r[7] = "3";
  r[11] = std::to_string(kStart + n * 60'000);
  r[12] = std::to_string(kStart + n * 60'000 + 600'000);
  r[13] = "600000";
  r[14] = "personal";
  return r;
}

std::vector<sh::ReminderRow> page_rows(int page) {
  std::vector<sh::ReminderRow> rows;
  for (int i = page * 50; i < page * 50 + 50; ++i) rows.push_back({reminder(i)});
  return rows;
}

// The time to take page `page` (from 0) into a state holding the pages
// before it, the state built from scratch page by page as the list does.
double apply_ns(int page) {
  sh::RemindersPageState state;
  state.replace_next = true;
  for (int p = 0; p < page; ++p) {
    (void)sh::reminders_take_rows(state, page_rows(p));
    state.replace_next = false;
  }
  std::vector<sh::ReminderRow> rows = page_rows(page);
  const auto t0 = Clock::now();
  const bool taken = sh::reminders_take_rows(state, std::move(rows));
  const auto t1 = Clock::now();
  benchmark::DoNotOptimize(taken);
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

void BM_TwoHundredthPageVsSecond(benchmark::State& state) {
  double second = 0, last = 0;
  for (auto _ : state) {
    second += apply_ns(1);
    last += apply_ns(199);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["second_us"] = second / n / 1e3;
  state.counters["200th_us"] = last / n / 1e3;
  state.counters["ratio"] = second > 0 ? last / second : 0;
}
BENCHMARK(BM_TwoHundredthPageVsSecond)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_CheckReplyVsDecode(benchmark::State& state) {
  daxo_app_shared::RObj reply;
  reply.req = "VAPI_ListMyEffectiveReminders";
  reply.p1 = "Success";
  reply.p3 = {"120", "50", "50"};
  for (int i = 50; i < 100; ++i) reply.p4.push_back(reminder(i));
  std::string bytes;
  if (!daxo_app_shared::robj_encode(reply, bytes).ok()) {
    state.SkipWithError("the reply does not encode");
    return;
  }
  const sh::RemindersLoadRequest request{kStart, kStart + 34'560'000'000, 50};
  double decode_ns = 0, check_ns = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    daxo::Result<daxo_app_shared::RObj> decoded = daxo_app_shared::robj_decode(bytes);
    const auto t1 = Clock::now();
    if (!decoded.ok()) {
      state.SkipWithError("the reply does not decode");
      return;
    }
    const auto t2 = Clock::now();
    daxo::Result<sh::RemindersPage> page = sh::reminders::check_effective_reminder_reply(*decoded, request);
    const auto t3 = Clock::now();
    if (!page.ok() || page->rows.size() != 50) {
      state.SkipWithError("the reply does not check");
      return;
    }
    benchmark::DoNotOptimize(page);
    decode_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    check_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_us"] = decode_ns / n / 1e3;
  state.counters["check_us"] = check_ns / n / 1e3;
  state.counters["ratio"] = decode_ns > 0 ? check_ns / decode_ns : 0;
}
BENCHMARK(BM_CheckReplyVsDecode)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
