// Feedback delivery, as a ratio within one run:
//   - SaveAndSend: one request saved in the file secure storage (the write
//     syncs the file and its folder; the temporary home is on the same disk)
//     and then sent to the stand-in on loopback, against the same send
//     without the save. Target <= 1.3 (`ratio`).
//   - ProbePolls: the host's two feedback lists with 16 open dialogs' probes
//     each (half of them closed, then all open): allocations and lock pairs
//     per poll (`allocs_per_poll` target 0; `lock_pairs_per_poll` at most
//     twice the 2 + 16 locks a bare walk of the same entries takes).
// Measured and reported (counters), not asserted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "host/app/dialog_registry.hpp"
#include "lock_counter.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/tests/test_sign_in.hpp"
#include "shell/dialogs/feedback/feature_survey.hpp"
#include "shell/dialogs/feedback/feedback_dialog.hpp"
#include "shell/dialogs/feedback/feedback_pending.hpp"
#include "standin/services/feedback_standin.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace {

namespace fb = daxo_app_shared::shell::feedback;
namespace ns = daxo::quorrel_app::native_services;
using Clock = std::chrono::steady_clock;

struct Services {
  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
  daxo::standin::FeedbackStandIn feedback{standin};

  Services() {
    daxo_app_shared::install_native_services(test.services);
    daxo_app_shared::testing::point_service_client_at(standin.base_url());
    daxo_app_shared::testing::sign_in_for_tests("u-1", "tok-1");
    feedback.add_session("u-1", "tok-1");
    standin.keep_calls(false);
  }
  ~Services() {
    standin.stop();
    {
      daxo_app_shared::ClientStateLock client = daxo_app_shared::lock_client_state();
      *client = daxo_app_shared::ClientState{};
    }
    daxo_app_shared::clear_native_services();
  }
  fb::FeedbackSubmitOutcome send(const fb::FeedbackRequest& r) {
    daxo_app_shared::veltan::VeltanClient client =
        daxo_app_shared::veltan::veltan_client_for(*daxo_app_shared::ready_session_credentials());
    return daxo::async::block_on(*ns::native_runtime(), fb::veltan_submit_feedback(std::move(client), r));
  }
};

void SaveAndSend(benchmark::State& state) {
  Services s;
  const std::shared_ptr<ns::SecureStorage> storage = fb::pending_storage();
  const std::string key = fb::feedback_pending_key("u-1");
  fb::FeedbackRequest r = fb::feedback_request_new();
  r.title = "A title";
  r.description = std::string(600, 'd');
  Clock::duration saved{}, bare{};
  for (auto _ : state) {
    r.request_uuid = fb::new_request_uuid();
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(fb::feedback_pending_save(storage.get(), key, r));
    benchmark::DoNotOptimize(s.send(r));
    auto t1 = Clock::now();
    r.request_uuid = fb::new_request_uuid();
    benchmark::DoNotOptimize(s.send(r));
    auto t2 = Clock::now();
    saved += t1 - t0;
    bare += t2 - t1;
  }
  (void)storage->remove(key);
  state.counters["ratio"] = std::chrono::duration<double>(saved).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(SaveAndSend)->Unit(benchmark::kMillisecond)->Iterations(200);

// A probe of the same shape as the dialogs': a slot behind its mutex.
struct Probe : daxo_app_shared::host::DialogProbe {
  daxo_app_shared::ClientTaskSlotHandle<fb::FeedbackSubmitOutcome> slot =
      daxo_app_shared::make_client_task_slot<fb::FeedbackSubmitOutcome>();
  bool has_work() const override { return slot->has_outcome(); }
};

void ProbePolls(benchmark::State& state) {
  const bool half_closed = state.range(0) == 1;
  daxo_app_shared::host::DialogRegistries& lists = daxo_app_shared::host::dialog_registries();
  std::vector<std::shared_ptr<Probe>> open;
  const auto fill = [&](daxo_app_shared::host::DialogRegistry<daxo_app_shared::host::DialogProbe>& list) {
    for (int i = 0; i < 16; ++i) {
      auto p = std::make_shared<Probe>();
      list.add(p);
      if (!half_closed || i % 2 == 0) open.push_back(p);
    }
  };
  fill(lists.feedback);
  fill(lists.feature_survey);
  (void)fb::feedback_has_pending_result();  // the walk's scratch list grows once
  (void)fb::feature_survey_has_pending_result();
  std::uint64_t allocs = 0, locks = 0;
  for (auto _ : state) {
    const std::uint64_t a = daxo::bench::allocations_so_far();
    const std::uint64_t l = daxo::bench::thread_mutex_locks();
    benchmark::DoNotOptimize(fb::feedback_has_pending_result());
    benchmark::DoNotOptimize(fb::feature_survey_has_pending_result());
    allocs += daxo::bench::allocations_so_far() - a;
    locks += daxo::bench::thread_mutex_locks() - l;
  }
  const double polls = static_cast<double>(state.iterations());
  state.counters["allocs_per_poll"] = static_cast<double>(allocs) / polls;
  state.counters["lock_pairs_per_poll"] = static_cast<double>(locks) / polls;
  state.counters["live_probes"] = static_cast<double>(open.size());
  open.clear();
  (void)fb::feedback_has_pending_result();
  (void)fb::feature_survey_has_pending_result();
}
BENCHMARK(ProbePolls)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
