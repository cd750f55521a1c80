// The habit detail page's stored windows, ratio in one run: reading a
// 31-day window (open, select, parse, every cell checked against the window)
// against opening the file, the same SELECT and parse_json_value of the
// payload bytes.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/store/wellbeing_db.hpp"
#include "pages/habit_detail/habit_detail_snapshot.hpp"
#include "standin/temp_dir.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::habit_detail;

constexpr const char* kAccount = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
constexpr const char* kHabit = "0b8e7c51-2d33-4f7e-9a61-5c4d3b2a1908";

struct Setup {
  daxo::standin::TempDir dir;
  ServiceEnvironment environment;
  std::string key = habit_detail_snapshot_key(kHabit, "2025-01-01", "2025-02-01");
  Setup() {
    environment = [home = dir.path().string()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    HabitDetailData data;
    for (int d = 1; d <= 31; ++d) {
      char date[16];
      std::snprintf(date, sizeof date, "2025-01-%02d", d);
      wellbeing::Cell c;
      c.habit_uuid = kHabit;
      c.date = date;
      c.period_start = date;
      c.period_end = date;
      c.state = d % 3 == 0 ? "partial" : "success";
      c.value = std::to_string(d) + ".5";
      c.goal = R"({"comparator":">=","maximum":"","value":"10"})";
      c.unit = "km";
      c.progress = d / 31.0;
      c.version = d;
      c.policy_uuid = "5d0e0d52-8a0e-4b6a-a1d2-0e5f6a7b8c9d";
      c.next_boundary_ms = 1735776000000;
      c.answer_kind = "quantity";
      data.cells[date] = c;
    }
    data.epoch = 7;
    data.valid_until_ms = 1735776000000;
    habit_detail_cache_write(environment, kAccount, key, "g1", data);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_HabitDetailCacheRead31(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto read = habit_detail_cache_read(s.environment, kAccount, "g1", kHabit, "2025-01-01", "2025-02-01");
    if (!read || !*read || (*read)->cells.size() != 31) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_HabitDetailCacheRead31)->Unit(benchmark::kMicrosecond);

void BM_OpenSelectAndParseJson31(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto path = wellbeing::store::wellbeing_database_path(kAccount, s.environment);
    auto db = wellbeing::store::wellbeing_db_open(*path);
    auto payload = wellbeing::store::wellbeing_detail_read(*db, s.key, "g1");
    if (!payload || !*payload) state.SkipWithError("select failed");
    auto parsed = json::parse_json_value(**payload);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_OpenSelectAndParseJson31)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
