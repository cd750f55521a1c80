// The fixture of the identity operations' tests: a signed-in client state
// against the services stand-in on loopback, with the test sign-in context
// (the stand-in's identity endpoint, a clock stopped at `kFixtureNow`, its
// own login retry gate) installed for each test and removed after it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/zrCore/auth_executor/tests/signed_in_fixture.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"
#include "core/zrCore/native_auth/native_auth_test_context.hpp"

namespace daxo_app_shared::zrcore::testing {

inline constexpr std::int64_t kFixtureNow = 1'700'000'000;

class NativeAuthFixture : public SignedInFixture {
 protected:
  void SetUp() override {
    SignedInFixture::SetUp();
    set_native_auth_context(native_auth_test_context(standin.base_url(), kFixtureNow, &back_off_));
  }
  void TearDown() override {
    set_native_auth_context(std::nullopt);
    set_auth_resume_wait_observer(nullptr);
    SignedInFixture::TearDown();
  }

  // An identity operation of the current sign-in.
  AuthOperation begin() {
    auto begun = run(native_auth_resume(false));
    EXPECT_TRUE(begun.ok()) << begun.error().to_string();
    return std::move(begun).value();
  }

  ClientState client_copy() {
    ClientStateLock client = lock_client_state();
    return *client;
  }

  void set_client(const std::function<void(ClientState&)>& change) {
    ClientStateLock client = lock_client_state();
    change(*client);
  }

  // From here on, notes when an identity operation has noted its
  // generation and waits for the lock; `wait_for_resume_wait` blocks until
  // one did (false after ten seconds without).
  void watch_resume_waits() {
    set_auth_resume_wait_observer([this](std::uint64_t) {
      std::lock_guard guard(resume_lock_);
      resume_waited_ = true;
      resume_changed_.notify_all();
    });
  }
  bool wait_for_resume_wait() {
    std::unique_lock guard(resume_lock_);
    return resume_changed_.wait_for(guard, std::chrono::seconds(10), [this] { return resume_waited_; });
  }

  std::atomic<std::uint64_t> back_off_{0};

 private:
  std::mutex resume_lock_;
  std::condition_variable resume_changed_;
  bool resume_waited_ = false;
};

}  // namespace daxo_app_shared::zrcore::testing
