// Test support for the wellbeing client: a signed-in session of a fresh
// user (a canonical UUID, so the gate state of one test never meets
// another's) on the wellbeing stand-in, with the gate's clock and timers
// replaced by a manual clock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ids/uuid.hpp"
#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "core/wellbeing/wellbeing_gate.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/services/wellbeing_standin.hpp"

namespace daxo_app_shared::wellbeing::testing {

// A monotonic clock that only moves when told, or by the length of a sleep
// (which still suspends, on a zero-length timer, as a real one does).
class ManualGateTiming final : public WellbeingGateTiming {
 public:
  TimePoint now() const override { return base_ + std::chrono::nanoseconds(offset_.load()); }
  daxo::async::Task<void> sleep(std::chrono::nanoseconds duration) override {
    {
      std::lock_guard guard(lock_);
      sleeps_.push_back(duration);
    }
    offset_ += duration.count();
    co_await daxo::async::sleep_for(std::chrono::nanoseconds(0));
  }
  void advance(std::chrono::nanoseconds d) { offset_ += d.count(); }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard guard(lock_);
    return sleeps_;
  }

 private:
  const TimePoint base_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_{0};
  mutable std::mutex lock_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

inline std::string fresh_uuid() { return ids::uuid_text(*ids::new_uuid_v4()); }

class WellbeingTestSession : public daxo_app_shared::testing::SignedInTestSession {
 protected:
  using SignedInTestSession::SignedInTestSession;

  void SetUp() override {
    SignedInTestSession::SetUp();
    sign_in(user, token);
    wellbeing.add_account(user, token, generation);
    set_wellbeing_gate_timing(timing);
    set_wellbeing_gate_spacing(kDefaultGateSpacing);
  }
  void TearDown() override {
    set_wellbeing_gate_timing(nullptr);
    SignedInTestSession::TearDown();
  }

  WellbeingRequest read_request() const {
    return *wellbeing_request_new("VAPI_GetMyThreeGoodThings", generation, json::JsonValue::object());
  }
  // A record put: {"kind", "uuid", "body"}.
  WellbeingRequest put_request(const std::string& record_uuid, const std::string& text = "x") const {
    json::JsonValue params = json::JsonValue::object(
        {{"kind", "three_good_things"}, {"uuid", record_uuid}, {"body", json::JsonValue::object({{"t", text}})}});
    return *wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", generation, params);
  }

  // A call running on the task runtime.
  struct Running {
    std::shared_ptr<std::optional<WellbeingGateOutcome>> out;
    daxo::async::JoinHandle handle;
  };
  Running start(zrcore::SessionCredentials credentials, WellbeingRequest request) {
    auto out = std::make_shared<std::optional<WellbeingGateOutcome>>();
    auto task = [](std::shared_ptr<std::optional<WellbeingGateOutcome>> slot, zrcore::SessionCredentials c,
                   WellbeingRequest r) -> daxo::async::Task<void> {
      WellbeingGateOutcome outcome = co_await wellbeing_request_gate_send(std::move(c), std::move(r));
      slot->emplace(std::move(outcome));
    }(out, std::move(credentials), std::move(request));
    return Running{out, daxo::quorrel_app::native_services::native_runtime()->spawn(std::move(task))};
  }
  WellbeingGateOutcome send(WellbeingRequest request) {
    return run(wellbeing_request_gate_send(session_credentials_clone(), std::move(request)));
  }
  // Waits (at most 10 s) until `n` calls of the user wait for the gate.
  bool wait_for_waiters(std::size_t n) {
    for (int i = 0; i < 10'000; ++i) {
      if (wellbeing_gate_waiting(user) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  const std::string user = fresh_uuid();
  const std::string token = "tok-" + user.substr(0, 8);
  const std::string generation = fresh_uuid();
  std::shared_ptr<ManualGateTiming> timing = std::make_shared<ManualGateTiming>();
  daxo::standin::WellbeingStandIn wellbeing{standin};
};

}  // namespace daxo_app_shared::wellbeing::testing
