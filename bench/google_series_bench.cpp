// The series engine, each figure a ratio of two measurements made alternately
// in one run:
// - planning a split at the limits (1,000 overrides after the cut; 64
//   recurrence lines: a daily RRULE with COUNT=60000 and 63 RDATE/EXDATE
//   lines of 100 values) against parsing the listing's JSON text and copying
//   the parsed listing once (`ratio`, target <= 2.5). The plan's result holds
//   a copy of every override's body (its moves) and a record of every listed
//   event, so a parse alone leaves out a build the plan must make; beside
//   both the plan reads the 6,300 dates several times (the check, the cut,
//   the new anchor, the successor's check) and expands the daily rule, about
//   half again the parse at these limits: 1.8 to 2.1 measured at load 12 to
//   29 on 16 cores. `vs_parse` is the plan against the parse alone (3.2 to
//   3.9 there, 2.4 in instructions under callgrind: the plan walks the
//   listing's objects and the parse writes them in order, so waits on memory
//   weigh more on the plan on a busy machine); `median_ratio` the medians'
//   ratio, which one descheduled iteration does not move;
// - serialising and saving a record of 1,000 moves (with its read-back
//   check) against writing the same bytes through the bare secure store
//   (target <= 1.5); the record has been saved before, as every save of a
//   split but its first (the first one's time is a counter of its own).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/recurrence/date_text.hpp"
#include "external_calendars/external_time.hpp"
#include "external_calendars/google_series/series_operation.hpp"
#include "external_calendars/google_series_plan/series_plan.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "standin/temp_dir.hpp"

namespace {

using namespace daxo_app_shared::external_calendars;
namespace ns = daxo::quorrel_app::native_services;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kStart = 1704092400;  // 2024-01-01T07:00:00Z
constexpr std::int64_t kDay = 86400;

Json at(std::int64_t t) { return Json{{"dateTime", datetime_to_rfc3339(UtcInstant{t, 0})}, {"timeZone", "UTC"}}; }

struct PlanRig {
  SeriesSplitPlanInput input;
  std::string listing_text;

  PlanRig() {
    Json lines = Json::array({"RRULE:FREQ=DAILY;COUNT=60000"});
    // 63 date lines of 100 values: extra noon dates, and exclusions of later days.
    for (int l = 0; l < 63; ++l) {
      std::string line = l % 2 == 0 ? "RDATE:" : "EXDATE:";
      for (int v = 0; v < 100; ++v) {
        const std::int64_t day = 3000 + l * 100 + v;
        const std::int64_t t = kStart + day * kDay + (l % 2 == 0 ? 5 * 3600 : 0);
        if (v > 0) line += ",";
        line += daxo_app_shared::recurrence::write_basic_utc(t);
      }
      lines.push_back(line);
    }
    Json master = {{"id", "s1"}, {"etag", "\"m\""}, {"summary", "Daily"}, {"recurrence", lines},
                   {"start", at(kStart)}, {"end", at(kStart + 3600)}, {"iCalUID", "s1@google.com"}};
    std::vector<Json> listing{master};
    const std::int64_t boundary = kStart + 100 * kDay;
    for (int i = 0; i < 1000; ++i) {
      const std::int64_t t = boundary + (i + 1) * kDay;
      listing.push_back({{"id", "s1_" + std::to_string(i)}, {"etag", "\"e" + std::to_string(i) + "\""},
                         {"recurringEventId", "s1"}, {"summary", "Edited " + std::to_string(i)},
                         {"description", std::string(120, 'd')}, {"originalStartTime", at(t)},
                         {"start", at(t)}, {"end", at(t + 3600)}, {"status", "confirmed"}});
    }
    Json selected = master;
    selected.erase("recurrence");
    selected["id"] = "s1_sel";
    selected["originalStartTime"] = at(boundary);
    Json source = master;
    source[std::string(kSplitMaster)] = master;
    source[std::string(kSplitSelected)] = selected;
    source[std::string(kSplitOriginal)] = at(boundary);
    source[std::string(kSplitRequest)] = std::string(32, 'a');
    ExternalEvent e;
    e.remote_id = "s1";
    e.title = "Daily (new)";
    TimedTime t;
    t.start_utc = UtcInstant{boundary, 0};
    t.end_utc = UtcInstant{boundary + 3600, 0};
    t.source_time_zone = "UTC";
    e.time = t;
    e.source_json = source.dump();
    input = SeriesSplitPlanInput{"u-1", "me@example.com", "cal", e, listing, false};
    listing_text = Json(listing).dump();
  }
};

void BM_PlanAtTheLimitsVsParsingTheListing(benchmark::State& state) {
  PlanRig rig;
  if (auto check = series_split_plan(rig.input); !check) {
    state.SkipWithError(check.error().to_string().c_str());
    return;
  }
  double plan_ns = 0, parse_ns = 0, copy_ns = 0;
  std::vector<double> plans, floors;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto plan = series_split_plan(rig.input);
    benchmark::DoNotOptimize(plan);
    const auto t1 = Clock::now();
    auto parsed = daxo_app_shared::json::parse_json_value(rig.listing_text);
    benchmark::DoNotOptimize(parsed);
    const auto t2 = Clock::now();
    std::vector<Json> copied = rig.input.listing;
    benchmark::DoNotOptimize(copied);
    const auto t3 = Clock::now();
    plans.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    parse_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    copy_ns += std::chrono::duration<double, std::nano>(t3 - t2).count();
    floors.push_back(std::chrono::duration<double, std::nano>(t3 - t1).count());
    plan_ns += plans.back();
  }
  std::sort(plans.begin(), plans.end());
  std::sort(floors.begin(), floors.end());
  const double n = static_cast<double>(state.iterations());
  state.counters["plan_ms"] = plan_ns / n / 1e6;
  state.counters["parse_ms"] = parse_ns / n / 1e6;
  state.counters["copy_ms"] = copy_ns / n / 1e6;
  state.counters["vs_parse"] = parse_ns > 0 ? plan_ns / parse_ns : 0;
  state.counters["ratio"] = plan_ns / (parse_ns + copy_ns);
  state.counters["median_ratio"] = plans[plans.size() / 2] / floors[floors.size() / 2];
}
BENCHMARK(BM_PlanAtTheLimitsVsParsingTheListing)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SaveAThousandMovesVsBareStore(benchmark::State& state) {
  daxo::standin::TempDir home;
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [dir = home.path().string()]() -> std::optional<std::string> { return dir; };
  std::shared_ptr<ns::SecureStorage> storage = ns::make_file_secure_storage(settings);
  auto bundle = std::make_shared<ns::NativeServices>();
  bundle->executor = ns::make_native_executor(ns::native_runtime());
  bundle->secure_storage = storage;
  daxo_app_shared::install_native_services(std::move(bundle));
  const auto record = [] {
    SeriesSplitOperation op;
    op.request_key = std::string(64, 'a');
    op.owner = "u-1";
    op.operation_id = std::string(32, 'b');
    op.trim_patch = Json{{"recurrence", {"RRULE:FREQ=DAILY;COUNT=100"}}};
    for (int i = 0; i < 1000; ++i)
      op.moves.push_back(
          ExceptionMove{"s1_" + std::to_string(i), at(kStart + i * kDay),
                        Json{{"summary", "Edited " + std::to_string(i)},
                             {"description", std::string(120, 'd')},
                             {"start", at(kStart + i * kDay)},
                             {"end", at(kStart + i * kDay + 3600)}},
                        ExceptionTarget{"t_" + std::to_string(i), "\"1\"", Json{{"summary", "x"}}}});
    return op;
  };
  const SeriesSplitOperation op = record();
  const std::string text = series_operation_json(op);
  const std::string bare_key = "bench.bare";
  // The first save of a record writes its bodies' texts, which the record
  // keeps for every later save (the executor saves after each step): shown
  // on its own, once, beside the figure of the later saves, after a save
  // that made the storage's folder and the thread's buffer.
  if (auto st = series_operation_save("u-1", op); !st) state.SkipWithError(st.error().to_string().c_str());
  const SeriesSplitOperation first = record();
  const auto f0 = Clock::now();
  if (auto st = series_operation_save("u-1", first); !st) state.SkipWithError(st.error().to_string().c_str());
  const double first_save_ns = std::chrono::duration<double, std::nano>(Clock::now() - f0).count();
  double save_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (auto st = series_operation_save("u-1", op); !st) state.SkipWithError(st.error().to_string().c_str());
    const auto t1 = Clock::now();
    if (auto st = storage->write(bare_key, text); !st) state.SkipWithError(st.error().to_string().c_str());
    const auto t2 = Clock::now();
    save_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    bare_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["first_save_ms"] = first_save_ns / 1e6;
  state.counters["save_ms"] = save_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["bare_ms"] = bare_ns / static_cast<double>(state.iterations()) / 1e6;
  state.counters["ratio"] = bare_ns > 0 ? save_ns / bare_ns : 0;
  daxo_app_shared::clear_native_services();
}
BENCHMARK(BM_SaveAThousandMovesVsBareStore)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
