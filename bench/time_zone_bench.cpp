// Zone offset lookups in Europe/Berlin: an instant in 2050 (the zone's rule,
// one cached year) against one in 2020 (the transition table), and the 2020
// lookup against a bare std::upper_bound over the same transition instants.
// Targets (measured at load 24 on four cores): the 2050 lookup at most 1.2
// times the 2020 one (the rule's year is cached; 8.7 against 10.2 ns, 0.86);
// the 2020 lookup at most 4 times the bare std::upper_bound (range checks and
// the offset record on top of the same search; 10.2 against 3.9 ns, 2.6, and
// 3.4 in a second run at load 4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "quorrel_time/time_zone.hpp"
#include "quorrel_time/zone_data.hpp"

namespace {

using namespace daxo::quorrel_time;

const TimeZone* berlin() {
  static const TimeZone* zone = find_time_zone("Europe/Berlin");
  return zone;
}

// Seeded instants (milliseconds) spread over one year.
std::vector<std::int64_t> instants_in(std::int64_t year) {
  const std::int64_t from = (*days_from_civil(year, 1, 1) - kUnixEpochDay) * kMsPerDay;
  std::mt19937_64 rng(static_cast<std::uint64_t>(year));
  std::vector<std::int64_t> out(4096);
  for (auto& t : out)
    t = from + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(365 * kMsPerDay));
  return out;
}

void offsets(benchmark::State& state, std::int64_t year) {
  const TimeZone* zone = berlin();
  if (!zone) {
    state.SkipWithError("Europe/Berlin is not installed");
    return;
  }
  const auto instants = instants_in(year);
  for (auto t : instants) benchmark::DoNotOptimize(zone_offset_at(zone, t));  // fills the year cache
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zone_offset_at(zone, instants[i]));
    i = (i + 1) & 4095;
  }
}

void BM_ZoneOffsetAt2020(benchmark::State& state) { offsets(state, 2020); }
void BM_ZoneOffsetAt2050(benchmark::State& state) { offsets(state, 2050); }

void BM_BareUpperBound2020(benchmark::State& state) {
  const TimeZone* zone = berlin();
  if (!zone) {
    state.SkipWithError("Europe/Berlin is not installed");
    return;
  }
  const auto times = zone->transition_times();
  const std::vector<std::int64_t> table(times.begin(), times.end());
  auto instants = instants_in(2020);
  for (auto& t : instants) t /= 1000;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::upper_bound(table.begin(), table.end(), instants[i]));
    i = (i + 1) & 4095;
  }
}

void BM_LocalFromUtc2050(benchmark::State& state) {
  const TimeZone* zone = berlin();
  const auto instants = instants_in(2050);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(local_from_utc(zone, instants[i]));
    i = (i + 1) & 4095;
  }
}

BENCHMARK(BM_ZoneOffsetAt2020);
BENCHMARK(BM_ZoneOffsetAt2050);
BENCHMARK(BM_BareUpperBound2020);
BENCHMARK(BM_LocalFromUtc2050);

}  // namespace

BENCHMARK_MAIN();
