// The application host: the four idle operations of a frame with nothing
// to do (allocations per frame), and the realtime dispatch of 10,000 pushes
// against reading their envelopes alone, and per-key cost of the seen window
// at 1,000 and 100,000 keys.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host/app/app_host.hpp"
#include "host/app/realtime_dispatch.hpp"
#include "quorrel_base/lock_order.hpp"

#include "alloc_counter.hpp"


namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::host;

void BM_IdleFrame(benchmark::State& state) {
  HostConfig c;
  c.services.local_settings = [] { return LocalSettings{}; };
  c.services.update_request_flags = [] { return false; };
  c.services.realtime_inbox_pending = [] { return false; };
  c.services.install_realtime_channel = [] {};
  c.services.restore_persisted_session_once = [] {};
  c.services.startup_restore = [] { return false; };
  c.services.account_inputs = [] {
    AccountInputs in;
    in.signed_in = true;
    in.session_user = "u";
    in.reset_key = "u";
    return in;
  };
  AppHost host(std::move(c));
  daxo::quorrel_controller::Controller controller(daxo::quorrel_controller::ViewportMetrics{800, 600, 1});
  daxo::quorrel_app::runtime::WindowRuntimeHandles handles;
  daxo::quorrel_app::runtime::FrameInfo info;
  host.install_native_services();
  host.build_view(controller, handles, 1.0f);
  host.update(controller, handles, info);
  std::uint64_t before = daxo::bench::allocations_so_far();
  const std::uint64_t pairs_before = daxo::lock_order::pairs_taken();
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.wants_update());
    benchmark::DoNotOptimize(host.is_animating());
    benchmark::DoNotOptimize(host.next_deadline());
    benchmark::DoNotOptimize(host.frame(controller, handles, info));
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = static_cast<double>(daxo::bench::allocations_so_far() - before) / frames;
  // Uncontended pairs of the ranked locks (shell state, event search, client
  // and session state, session cache) per idle frame.
  state.counters["ranked_lock_pairs_per_frame"] =
      static_cast<double>(daxo::lock_order::pairs_taken() - pairs_before) / frames;
}
BENCHMARK(BM_IdleFrame);

std::vector<RObj> pushes(int n) {
  std::vector<RObj> out;
  for (int i = 0; i < n; ++i) {
    RObj m;
    m.req = "VESSAAPI_Event";
    m.p3 = {"{\"apiCode\":\"VAPI_PatchEvent\",\"eventId\":\"e" + std::to_string(i) +
            "\",\"payload\":{\"changes\":[{\"changeUuid\":\"c" + std::to_string(i) + "\"}]}}"};
    out.push_back(std::move(m));
  }
  return out;
}

void BM_ReadEnvelopes10k(benchmark::State& state) {
  std::vector<RObj> messages = pushes(10000);
  for (auto _ : state)
    for (const RObj& m : messages) benchmark::DoNotOptimize(zrcore::read_push_envelope(m));
}
BENCHMARK(BM_ReadEnvelopes10k)->Unit(benchmark::kMillisecond);

void BM_Dispatch10k(benchmark::State& state) {
  std::vector<RObj> messages = pushes(10000);
  RealtimeDispatchContext ctx;
  ctx.own_client_id = "self";
  for (auto _ : state) {
    RealtimeSeenWindow seen;
    ReminderAlertTracker tracker;
    benchmark::DoNotOptimize(realtime_dispatch(messages, ctx, seen, tracker));
  }
}
BENCHMARK(BM_Dispatch10k)->Unit(benchmark::kMillisecond);

// Streaming `range(0)` distinct keys through the bounded window (512): the
// cost per key must not grow with the number of keys seen.
void BM_SeenWindowPerKey(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back("change:" + std::to_string(i));
  for (auto _ : state) {
    RealtimeSeenWindow window;
    for (const std::string& k : keys) {
      benchmark::DoNotOptimize(window.contains(k));
      window.insert(k);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_SeenWindowPerKey)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
