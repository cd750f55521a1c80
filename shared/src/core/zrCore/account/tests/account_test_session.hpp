// Test support: a signed-in client state with a usable identity credential,
// identity operations sent to a services stand-in on loopback, real native
// services over in-memory secure storage, and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/native_auth/native_auth.hpp"
#include "core/zrCore/native_auth/native_auth_test_context.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::zrcore::testing {

// In seconds, the unit of the exp claim in a JWT; adding 3600 gives a credential that is valid for
// one more hour.
inline constexpr std::int64_t kNow = 1'700'000'000;

// Builds a token of three parts in the form of a JWT, with the user id that sign_in() sets and the
// given expiry. Only the expiry varies, so the same time gives the same string and tests can
// compare a sent credential by equality.
inline std::string credential_expiring_at(std::int64_t exp) {
  return "eyJhbGciOiJub25lIn0." +
         daxo::base64url_encode_unpadded("{\"sub\":\"u-1\",\"exp\":" + std::to_string(exp) + "}") + ".sig";
}

class AccountTestSession : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = std::make_shared<daxo::standin::MemorySecureStorage>();
    services = std::make_unique<daxo::standin::TestNativeServices>(storage);
    install_native_services(services->services);
    // The context receives a pointer to a member of this fixture, so TearDown clears the context
    // before the fixture is destroyed.
    set_native_auth_context(native_auth_test_context(standin.base_url(), kNow, &back_off_));
  }
  void TearDown() override {
    set_native_auth_context(std::nullopt);
    set_auth_resume_wait_observer(nullptr);
    standin.stop();
    {
      ClientStateLock client = lock_client_state();
      // The client state outlives a single test, so it is reset, but its generation keeps rising:
      // after 5 it becomes 6, and the next sign_in() makes it 7. Starting again from zero could
      // let credentials kept from an earlier test match a later sign-in.
      const std::uint64_t generation = client->sign_in_generation;
      *client = ClientState{};
      client->sign_in_generation = generation + 1;
    }
    clear_native_services();
  }

 public:
  // The user, email and refresh token equal those that sign_in() puts in the session, so
  // checkpoint and session describe the same sign-in.
  static Checkpoint ready_checkpoint() {
    Checkpoint c;
    c.version = kCheckpointVersion;
    c.email = "ann@example.com";
    c.user_uuid = "u-1";
    c.session_uuid = "s-1";
    c.refresh_token = "rt-1";
    c.account_state = "active";
    c.account_status = "active";
    c.progress = SignInProgress::Ready;
    return c;
  }
  // A new, ready sign-in (new generation) with a credential valid for an
  // hour; this device's record as `device_json`.
  void sign_in(std::optional<Checkpoint> checkpoint, std::string device_json = "") {
    ClientStateLock client = lock_client_state();
    ClientState& c = *client;
    // Calling this again without signing out counts as a new sign-in, because credentials copied
    // earlier carry the old generation.
    c.sign_in_generation += 1;
    c.primary_login_identifier = "ann@example.com";
    c.session_token = "tok-1";
    c.user_uuid = "u-1";
    c.account_email = "ann@example.com";
    c.identity_credential = credential_expiring_at(kNow + 3600);
    c.identity_refresh_token = "rt-1";
    c.account_state = "active";
    c.session_phase = kSessionPhaseReady;
    c.device_json = std::move(device_json);
    c.checkpoint = std::move(checkpoint);
    // Placeholder texts, enough for tests that ask whether a record is present; they are not
    // encoded records. Without a checkpoint only the session is put, and a checkpoint stored
    // earlier in the test is not removed.
    storage->put(kSessionKey, "stored session");
    if (c.checkpoint) storage->put(kCheckpointKey, "stored checkpoint");
  }
  bool signed_in() {
    ClientStateLock client = lock_client_state();
    return session_is_complete(*client);
  }
  template <class T>
  T run(daxo::async::Task<T> task) {
    // Blocks the test's thread until the task has finished, so a reply held by a gate needs a
    // spawned task instead.
    return daxo::async::block_on(*runtime, std::move(task));
  }

  daxo::standin::ServicesStandIn standin;
  std::shared_ptr<daxo::standin::MemorySecureStorage> storage;
  std::unique_ptr<daxo::standin::TestNativeServices> services;
  std::shared_ptr<daxo::async::Runtime> runtime = daxo::quorrel_app::native_services::native_runtime();

 private:
  std::atomic<std::uint64_t> back_off_{0};
};

}  // namespace daxo_app_shared::zrcore::testing
