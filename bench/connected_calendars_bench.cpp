// The connected calendars' host step taking a finished projection of
// 100,000 events (install into the application store, hand the old and the
// taken caches to the release port) against destroying a projection of that
// size, measured in one run; the step's UI-thread time is the figure, its
// target at most 5 % of the destruction, which the task runtime does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "host/app/connected_calendars.hpp"
#include "quorrel_time/civil.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace host = daxo_app_shared::host;
namespace ext = daxo_app_shared::external_calendars;
namespace qcal = daxo::quorrel_widgets::calendar;
namespace qt = daxo::quorrel_time;
namespace qc = daxo::quorrel_controller;

constexpr int kEvents = 100'000;

// The result is dereferenced unchecked, so callers must pass a real date. It counts days from the
// library's own epoch, hence the subtraction of kUnixEpochDay wherever Unix milliseconds are
// needed.
std::int64_t day_of(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }

// Builds kEvents rows under a single calendar and prepares them against `store`. `round` goes into
// every event id, so two caches share no event ids as long as their rounds differ.
qcal::PreparedExternalCache prepared_cache(const qcal::CalendarStore& store, int round) {
  qcal::CalendarRow calendar(18);
  calendar[0] = "external:google:calendar:bench";
  calendar[5] = "Connected calendar with a longer name";
  calendar[7] = "#1E88E5";
  calendar[15] = "owner";
  std::vector<qcal::EventRow> events;
  events.reserve(kEvents);
  const std::int64_t first = (day_of(2025, 1, 1) - qt::kUnixEpochDay) * 86'400'000;
  for (int i = 0; i < kEvents; ++i) {
    qcal::EventRow row(32);
    row[0] = "external:google:event:" + std::to_string(round) + ":" + std::to_string(i);
    row[1] = calendar[0];
    row[6] = "Connected event number " + std::to_string(i);
    row[7] = "A description long enough to live on the heap, as most do";
    // Events follow each other every half hour without overlap: i = 48 starts 86'400'000 ms, one
    // day, after the first. The cast keeps the product in 64 bits; near i = 100,000 it reaches
    // about 1.8e11, beyond a 32-bit int.
    const std::int64_t start = first + static_cast<std::int64_t>(i) * 1'800'000;
    row[9] = std::to_string(start);
    row[10] = std::to_string(start + 1'800'000);
    events.push_back(std::move(row));
  }
  return qcal::prepare_external_cache(store, {calendar}, std::move(events));
}

void BM_StepTakingProjectionVsDestroyingOne(benchmark::State& state) {
  qcal::CalendarStore store;
  // Copies handed out by open_store share this counter, so raising it in the loop is visible
  // through them.
  ext::ExternalCalendarStore external{nullptr, std::make_shared<std::atomic<std::uint64_t>>(0)};
  std::vector<std::shared_ptr<const void>> released;
  host::ConnectedCalendarPorts ports;
  ports.owner = [] { return std::string("owner-1"); };
  ports.open_store = [&]() -> daxo::Result<ext::ExternalCalendarStore> { return external; };
  // Both clocks stand still, so no round differs from another by elapsed time.
  ports.monotonic = [] { return qc::Instant{10'000, 0}; };
  ports.utc_ms = [] { return (day_of(2025, 3, 15) - qt::kUnixEpochDay) * 86'400'000; };
  ports.selected_day = [](std::uint8_t) { return std::optional<std::int64_t>(day_of(2025, 3, 15)); };
  // Starts no work: it only marks the slot busy under a new generation, and the loop below plays
  // the part of the finishing task.
  ports.start_projection = [](const host::ExternalProjectionSlot& slot, ext::ExternalCalendarStore,
                              const qt::TimeZone*, std::uint64_t) {
    std::lock_guard guard(slot->lock);
    slot->in_flight = true;
    slot->generation += 1;
    return daxo::ok_status();
  };
  ports.start_sync = [](const host::ExternalSyncStatus&, ext::ExternalCalendarStore, std::int64_t, std::int64_t,
                        const qt::TimeZone*) { return daxo::ok_status(); };
  ports.schedule_wake = [](std::chrono::nanoseconds, const host::WakeToken&) {};
  // Kept, to be destroyed outside the timed step (the program hands them to
  // the task runtime).
  ports.release = [&](std::shared_ptr<const void> a, std::shared_ptr<const void> b) {
    released.push_back(std::move(a));
    released.push_back(std::move(b));
  };
  host::ConnectedCalendars step(store, std::move(ports));
  double step_ns = 0, destroy_ns = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A change asks for a projection of the new revision; it finishes with
    // 100,000 events.
    external.change_counter->fetch_add(1);
    step.run(0);
    const std::uint64_t revision = external.change_counter->load();
    ext::ExternalProjection projection;
    projection.change_count = revision;
    projection.prepared = prepared_cache(store, ++round);
    {
      const host::ExternalProjectionSlot& slot = step.state().projection_slot;
      std::lock_guard guard(slot->lock);
      slot->in_flight = false;
      // The result carries the generation that start_projection set in the untimed step, read
      // under the same lock; the block ends to release that lock before the timed step.
      slot->completed.emplace(daxo_app_shared::ClientTaskSlot<ext::ExternalProjection>::Completed{
          std::move(projection), slot->generation});
    }
    // Takes a round number of its own: the first iteration uses 1 and 2, the next 3 and 4.
    qcal::PreparedExternalCache doomed = prepared_cache(qcal::CalendarStore{}, ++round);
    state.ResumeTiming();

    const auto t0 = Clock::now();
    step.run(0);
    const auto t1 = Clock::now();
    // Assigning an empty cache drops the contents here, between t1 and t2, instead of at the end
    // of the scope.
    doomed = {};
    const auto t2 = Clock::now();
    // The benchmark's own time covers the step and the destruction together; only these sums keep
    // them apart.
    step_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    destroy_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();

    state.PauseTiming();
    // Without this check, a step that ignored the projection would pass as a very fast one.
    if (step.state().applied_projection != host::ProjectionKey{nullptr, revision})
      state.SkipWithError("the projection was not installed");
    // Cleared while timing is paused, so freeing the handed-over caches counts towards neither
    // figure.
    released.clear();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["step_us"] = step_ns / n / 1e3;
  state.counters["destroy_ms"] = destroy_ns / n / 1e6;
  // A ratio of 0.05 is the 5 % target.
  state.counters["ratio"] = destroy_ns > 0 ? step_ns / destroy_ns : 0;
}
// The count is fixed because each iteration also builds two caches of 100,000 events in paused
// time, which the benchmark would not count when choosing a number itself.
BENCHMARK(BM_StepTakingProjectionVsDestroyingOne)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
