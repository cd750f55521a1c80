// The wellbeing client core, ratios in one run:
// - parse_wellbeing_response of a 1 MiB reply (2,000 records with bodies,
//   4,000 cells, results) against robj_decode of the same bytes;
// - 500 sequential gate calls to the loopback stand-in (spacing 0) against
//   the same encode, post, decode and parse done directly;
// - coverage planning of 2,000 habits with random coverage against 20
//   habits, per habit;
// - habit_current_policy over 50 policies in 10 zones against the same in one
//   zone;
// - the Enqueue of the 500th change (journal near 2 MiB, file secure
//   storage) against a strict read of that journal plus one secure-storage
//   write of the result.
// Targets (measured at load 22 on four cores): the response parse at most 1.5
// times robj_decode of the same bytes (the records read from the decoded rows;
// 4.5 against 3.1 ms, 1.45); 500 gate calls at most 1.2 times the direct calls
// (the gate's spacing check and journal on top; 46.4 against 42.5 ms, 1.09);
// coverage planning per habit at 2,000 habits at most 1.2 times at 20 (linear;
// 0.98); the policy in force in 10 zones at most 1.3 times in one (183 against
// 165 ns, 1.11); the 500th Enqueue at most 1.5 times a strict read of the
// journal plus one storage write (13.5 against 9.6 ms, 1.41).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "core/ids/uuid.hpp"
#include "core/wellbeing/wellbeing_coverage.hpp"
#include "core/wellbeing/wellbeing_gate.hpp"
#include "core/wellbeing/wellbeing_outbox.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/wellbeing_standin.hpp"
#include "wellbeing_bench_session.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::wellbeing;
namespace ns = daxo::quorrel_app::native_services;

std::string fresh_uuid() { return ids::uuid_text(*ids::new_uuid_v4()); }

struct Setup : daxo_app_shared::bench::WellbeingBenchSession {
  Setup() : WellbeingBenchSession(fresh_uuid(), fresh_uuid()) {}
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

template <class T>
T run(daxo::async::Task<T> task) {
  return daxo::async::block_on(*ns::native_runtime(), std::move(task));
}

// ----- the 1 MiB reply --------------------------------------------------------

std::string big_reply_body() {
  RObj reply = daxo::standin::WellbeingStandIn::reply_envelope("VAPI_SyncMyWellbeing", "Success", "000000",
                                                              "5f0c6a0e-3b7d-4c55-9a1e-2b4f6c8d0e11");
  const std::string revision(64, 'c');
  for (int i = 0; i < 2000; ++i) {
    reply.p4.push_back({"habit", fresh_uuid(), "4", revision, "0", "", "2026-01-05",
                        R"({"name":"Walk )" + std::to_string(i) +
                            R"(","unit":"km","notes":"before work","tags":["health"]})"});
  }
  const std::string habit = fresh_uuid(), policy = fresh_uuid();
  for (int i = 0; i < 4000; ++i) {
    reply.p5[i % 2].push_back({habit, "2026-01-05", "2026-01-05", "2026-01-11", "partial", "2.5",
                               R"({"target":"5"})", "km", "", "3", "0.5", "7", policy, "1767225600000", "",
                               "quantity"});
  }
  for (int i = 0; i < 200; ++i) {
    reply.p5[2].push_back({fresh_uuid(), "applied", "000000", R"([{"kind":"habit","uuid":"x"}])", "null", "1"});
  }
  return *robj_encode_to_string(reply);
}

const std::string& reply_body() {
  static const std::string body = big_reply_body();
  return body;
}

void BM_ParseWellbeingResponse1MiB(benchmark::State& state) {
  const RObj reply = *robj_decode(reply_body());
  for (auto _ : state) {
    auto parsed = parse_wellbeing_response(reply);
    if (!parsed) state.SkipWithError("reply did not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["bytes"] = static_cast<double>(reply_body().size());
}
BENCHMARK(BM_ParseWellbeingResponse1MiB)->Unit(benchmark::kMillisecond);

void BM_RObjDecode1MiB(benchmark::State& state) {
  for (auto _ : state) {
    auto decoded = robj_decode(reply_body());
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_RObjDecode1MiB)->Unit(benchmark::kMillisecond);

// ----- 500 gate calls -------------------------------------------------------

WellbeingRequest read_request() {
  return *wellbeing_request_new("VAPI_GetMyThreeGoodThings", setup().generation,
                                json::JsonValue::object({{"date", "2026-01-05"}}));
}

void BM_GateCalls500(benchmark::State& state) {
  setup();
  const zrcore::SessionCredentials credentials = session_credentials_clone();
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      auto reply = run(wellbeing_request_gate_send(credentials, read_request()));
      if (!reply) state.SkipWithError("gate call failed");
      benchmark::DoNotOptimize(reply);
    }
  }
}
BENCHMARK(BM_GateCalls500)->Unit(benchmark::kMillisecond)->UseRealTime();

daxo::async::Task<bool> direct_call(zrcore::SessionCredentials credentials, WellbeingRequest request) {
  auto built = wellbeing_request_to_envelope(request, credentials);
  std::string body = *robj_encode_to_string(built->envelope);
  ServiceClient client = shared_service_client();
  std::string url = *zrsockets_service_url(client.base_url, request.api);
  std::string op = request.api;
  std::string label = op + " send";
  auto answer = co_await zrsockets_post_robj(std::move(client), std::move(url), std::move(body), op, std::move(label));
  if (!answer.ok()) co_return false;
  auto decoded = robj_decode(answer->body);
  if (!decoded.ok()) co_return false;
  co_return parse_wellbeing_response(*decoded).has_value();
}

void BM_DirectCalls500(benchmark::State& state) {
  setup();
  const zrcore::SessionCredentials credentials = session_credentials_clone();
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      if (!run(direct_call(credentials, read_request()))) state.SkipWithError("direct call failed");
    }
  }
}
BENCHMARK(BM_DirectCalls500)->Unit(benchmark::kMillisecond)->UseRealTime();

// ----- the 500th change -------------------------------------------------------

WellbeingRequest change_request(std::size_t payload_bytes) {
  json::JsonValue params = json::JsonValue::object(
      {{"kind", "three_good_things"}, {"uuid", fresh_uuid()}, {"note", std::string(payload_bytes, 'n')}});
  return *wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", setup().generation, params);
}

// 499 entries, about 4 KiB each: the journal comes near 2 MiB.
const std::string& journal_text() {
  static const std::string text = [] {
    MutationJournal journal;
    journal.owner_uuid = setup().user;
    journal.generation = setup().generation;
    for (int i = 0; i < 499; ++i) journal.pending.push_back({change_request(3600), PendingState::Ready, {}});
    return write_mutation_journal_text(journal);
  }();
  return text;
}

void BM_Enqueue500th(benchmark::State& state) {
  Setup& s = setup();
  const std::string key = mutation_journal_key(s.user);
  const zrcore::SessionCredentials credentials = session_credentials_clone();
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.test.storage->write(key, journal_text()).ok()) state.SkipWithError("setup write failed");
    WellbeingRequest request = change_request(3600);
    state.ResumeTiming();
    auto result = run(wellbeing_outbox_flush(credentials, s.generation, OutboxCommand::enqueue(std::move(request))));
    if (!result.ok() || result->journal->pending.size() != 500) state.SkipWithError("enqueue failed");
    benchmark::DoNotOptimize(result);
  }
  state.counters["journal_bytes"] = static_cast<double>(journal_text().size());
}
BENCHMARK(BM_Enqueue500th)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrictReadAndWrite(benchmark::State& state) {
  Setup& s = setup();
  const std::string key = mutation_journal_key(s.user);
  for (auto _ : state) {
    state.PauseTiming();
    if (!s.test.storage->write(key, journal_text()).ok()) state.SkipWithError("setup write failed");
    state.ResumeTiming();
    auto stored = s.test.storage->read(key);
    auto journal = parse_mutation_journal_text(**stored, s.user);
    if (!journal.ok()) state.SkipWithError("read failed");
    if (!s.test.storage->write(key, **stored).ok()) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(journal);
  }
}
BENCHMARK(BM_StrictReadAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// ----- the policy in force ------------------------------------------------------

HabitWithPolicies fifty_policies(int zones) {
  static const char* kZones[] = {"UTC",           "Europe/Berlin", "Asia/Tokyo",      "America/New_York",
                                 "Europe/London", "Asia/Kolkata",  "Australia/Sydney", "America/Chicago",
                                 "Africa/Cairo",  "America/Sao_Paulo"};
  HabitWithPolicies habit;
  habit.server_now_ms = 1'780'272'000'000;  // 2026-05-31: every policy has started
  for (int i = 0; i < 50; ++i) {
    VersionedPolicy entry;
    char date[11];
    std::snprintf(date, sizeof date, "%04d-%02d-01", 2022 + i / 12, 1 + i % 12);
    entry.policy.effective_from = date;
    entry.policy.uuid = fresh_uuid();
    entry.policy.time_zone = kZones[i % zones];
    habit.policies.push_back(std::move(entry));
  }
  return habit;
}

void BM_PolicyInForce50In10Zones(benchmark::State& state) {
  const HabitWithPolicies habit = fifty_policies(10);
  for (auto _ : state) benchmark::DoNotOptimize(&habit_current_policy(habit));
}
BENCHMARK(BM_PolicyInForce50In10Zones);

void BM_PolicyInForce50In1Zone(benchmark::State& state) {
  const HabitWithPolicies habit = fifty_policies(1);
  for (auto _ : state) benchmark::DoNotOptimize(&habit_current_policy(habit));
}
BENCHMARK(BM_PolicyInForce50In1Zone);

// ----- coverage planning -------------------------------------------------------

struct CoverageFixture {
  std::vector<std::string> order;
  CoverageRanges ranges;
  explicit CoverageFixture(int habits) {
    std::mt19937 random(static_cast<unsigned>(habits));
    for (int i = 0; i < habits; ++i) {
      std::string uuid = fresh_uuid();
      // Up to three covered months somewhere in 2023.
      std::vector<DateRange> covered;
      for (int r = static_cast<int>(random() % 4); r > 0; --r) {
        const int month = 1 + static_cast<int>(random() % 11);
        char from[11], to[11];
        std::snprintf(from, sizeof from, "2023-%02d-01", month);
        std::snprintf(to, sizeof to, "2023-%02d-01", month + 1);
        covered.emplace_back(from, to);
      }
      ranges.emplace(uuid, std::move(covered));
      order.push_back(std::move(uuid));
    }
  }
  CoveragePlanInput input() const {
    CoveragePlanInput in;
    in.sync_complete = true;
    in.catalogue_complete = true;
    in.server_now_ms = 1'710'028'800'000;  // 2024-03-10
    in.order = &order;
    in.ranges = &ranges;
    return in;
  }
};

void BM_CoveragePlan(benchmark::State& state) {
  const CoverageFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CoveragePlan plan = wellbeing_coverage_plan(fixture.input());
    benchmark::DoNotOptimize(plan);
  }
  state.counters["per_habit"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CoveragePlan)->Arg(20)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
