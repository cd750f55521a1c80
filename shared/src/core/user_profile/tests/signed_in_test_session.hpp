// Test support: a signed-in client state whose shared service client points
// at a services stand-in on loopback, with real native services (runtime,
// HTTP network, file secure storage in a private home, counting UI waker).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/tests/test_sign_in.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::testing {

class SignedInTestSession : public ::testing::Test {
 protected:
  SignedInTestSession() = default;
  // Native services over `storage` instead of the file storage of a private
  // home.
  explicit SignedInTestSession(std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> storage)
      : test(std::move(storage)) {}

  void SetUp() override {
    install_native_services(test.services);
    {
      SessionStateLock session = lock_session_state();
      saved_client_ = session->service_client;
      session->service_client = std::make_shared<const ServiceClient>(standin.base_url());
    }
    sign_in("u-1", "tok-1");
  }
  void TearDown() override {
    standin.stop();
    {
      SessionStateLock session = lock_session_state();
      session->service_client = saved_client_;
    }
    {
      ClientStateLock client = lock_client_state();
      const std::uint64_t generation = client->sign_in_generation;
      *client = ClientState{};
      client->sign_in_generation = generation + 1;
    }
    clear_native_services();
  }

 public:
  // A new sign-in: a ready session under a new generation.
  void sign_in(const std::string& user, const std::string& token) { sign_in_for_tests(user, token); }
  template <class T>
  T run(daxo::async::Task<T> task) {
    return daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(), std::move(task));
  }
  void run(daxo::async::Task<void> task) {
    daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(), std::move(task));
  }

  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;

 private:
  std::shared_ptr<const ServiceClient> saved_client_;
};

}  // namespace daxo_app_shared::testing
