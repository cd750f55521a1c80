// The calendar client against the loopback stand-in, ratios in one run:
// - a replayed journaled change (answered from the saved reply, no request)
//   against a fresh unjournaled request of the same operation;
// - veltan_post_envelope of a 24-column event save against zrcore_request of
//   the same envelope.
// Targets (real time, measured at load 22 on four cores): the replayed change
// at most half the fresh request (no request is sent; 11 against 51 us, 0.22);
// veltan_post_envelope at most 1.3 times zrcore_request of the same envelope
// (the client's session check and envelope on top of the same post): 1.04 at
// load 4, but 1.61 at load 22 (61.6 against 38.2 us). The two are separate
// benchmarks, not timed in turn, so a busy machine can move one and not the
// other; the figure is short of the target in the busy run.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/veltan_standin.hpp"
#include "session_cache/tests/test_sign_in.hpp"

namespace {

using namespace daxo_app_shared;
using namespace daxo_app_shared::veltan;
namespace ns = daxo::quorrel_app::native_services;

struct Setup {
  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
  daxo::standin::VeltanStandIn veltan{standin};
  Setup() {
    install_native_services(test.services);
    daxo_app_shared::testing::point_service_client_at(standin.base_url());
    daxo_app_shared::testing::sign_in_for_tests("u-1", "tok-1");
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

std::vector<std::string> create_fields() {
  std::vector<std::string> f(24);
  f[0] = "cal-1";
  f[1] = "Lunch";
  f[14] = "0189abcd-ef01-7abc-8def-0123456789aa";
  return f;
}

template <class T>
T run(daxo::async::Task<T> task) {
  return daxo::async::block_on(*ns::native_runtime(), std::move(task));
}

void BM_ReplayedJournaledChange(benchmark::State& state) {
  setup();
  VeltanClient client = veltan_client_for(session_credentials_clone(), "0189abcd-ef01-7abc-8def-0123456789ab");
  if (!run(veltan_send_request(client, "VAPI_CreateEvent", create_fields(), {}, {})).ok()) {
    state.SkipWithError("first change failed");
    return;
  }
  for (auto _ : state) {
    auto reply = run(veltan_send_request(client, "VAPI_CreateEvent", create_fields(), {}, {}));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ReplayedJournaledChange)->UseRealTime();

void BM_FreshUnjournaledRequest(benchmark::State& state) {
  setup();
  VeltanClient client = veltan_client_for(session_credentials_clone());
  for (auto _ : state) {
    auto reply = run(veltan_send_request(client, "VAPI_CreateEvent", create_fields(), {}, {}));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_FreshUnjournaledRequest)->UseRealTime();

void BM_PostEnvelopeEventSave(benchmark::State& state) {
  setup();
  VeltanClient client = veltan_client_for(session_credentials_clone());
  for (auto _ : state) {
    auto reply = run(veltan_post_envelope(client, "VAPI_CreateEvent", create_fields(), {}, {}));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PostEnvelopeEventSave)->UseRealTime();

void BM_ZrcoreRequestEventSave(benchmark::State& state) {
  setup();
  ServiceClient service(setup().standin.base_url());
  for (auto _ : state) {
    RObj request;
    request.req = "VAPI_CreateEvent";
    request.p1 = "u-1";
    request.p2 = "tok-1";
    request.p3 = create_fields();
    auto reply = run(zrcore::zrcore_request(service, "VAPI_CreateEvent", std::move(request)));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ZrcoreRequestEventSave)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
