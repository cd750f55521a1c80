// Test support: a signed-in client state against the services stand-in on
// loopback, with real native services (runtime, HTTP network) over an
// in-memory secure store, the shared service client pointed at the stand-in,
// and a realtime sync that records what it was handed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::zrcore::testing {

// What `state_locks_held_by_this_thread` reports inside a realtime sync: the
// client-state lock (counted only where the lock checks are compiled in).
#ifndef NDEBUG
inline constexpr int kLocksHeldDuringSync = 1;
#else
inline constexpr int kLocksHeldDuringSync = 0;
#endif

struct SyncRecord {
  std::string session_token;
  std::string vessa_session_key;
  std::string vessa_identity_token;
  std::uint8_t session_phase = 0;
  // State mutexes the calling thread held during the sync: the client state
  // only (the sync takes the session state itself).
  int locks_held = 0;
};

class SignedInFixture : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "u-1";
  static constexpr const char* kToken = "tok-1";
  static constexpr const char* kRefresh = "rt-1";
  static constexpr const char* kIdentitySession = "s-1";

  void SetUp() override {
    storage = std::make_shared<daxo::standin::MemorySecureStorage>();
    services = std::make_unique<daxo::standin::TestNativeServices>(storage);
    install_native_services(services->services);
    {
      SessionStateLock session = lock_session_state();
      saved_client_ = session->service_client;
      session->service_client = std::make_shared<const ServiceClient>(standin.base_url());
    }
    set_realtime_sync([records = syncs_](const ClientState& client) {
      // The real sync takes the session state here; the order checker must
      // accept that with the client state held.
      { SessionStateLock session = lock_session_state(); }
      SyncRecord record{client.session_token, client.vessa_session_key, client.vessa_identity_token,
                        client.session_phase, state_locks_held_by_this_thread()};
      std::lock_guard guard(records->lock);
      records->seen.push_back(std::move(record));
    });
  }

  void TearDown() override {
    set_realtime_sync(nullptr);
    standin.stop();
    {
      SessionStateLock session = lock_session_state();
      session->service_client = saved_client_;
      session->recovery_pending = false;
    }
    {
      // A fresh state; the generation only grows.
      ClientStateLock client = lock_client_state();
      const std::uint64_t generation = client->sign_in_generation;
      *client = ClientState{};
      client->sign_in_generation = generation + 1;
    }
    clear_native_services();
  }

  static Checkpoint ready_checkpoint(std::string refresh_token = kRefresh) {
    Checkpoint c;
    c.version = kCheckpointVersion;
    c.email = "ann@example.com";
    c.user_uuid = kUser;
    c.session_uuid = kIdentitySession;
    c.refresh_token = std::move(refresh_token);
    c.account_state = "active";
    c.account_status = "active";
    c.progress = SignInProgress::Ready;
    return c;
  }

  // A complete, ready session; with a checkpoint when given. A stored copy
  // of the session and of the checkpoint is put in the store.
  void sign_in(std::optional<Checkpoint> checkpoint) {
    ClientStateLock client = lock_client_state();
    ClientState& c = *client;
    c.primary_login_identifier = "ann@example.com";
    c.session_token = kToken;
    c.user_uuid = kUser;
    c.account_email = "ann@example.com";
    c.identity_refresh_token = checkpoint ? checkpoint->refresh_token : std::string(kRefresh);
    c.vessa_session_key = "vessa-key";
    c.vessa_identity_token = "vessa-jwt";
    c.account_state = "active";
    c.status_message.clear();
    c.status_message_id = 0;
    c.session_phase = kSessionPhaseReady;
    c.checkpoint = std::move(checkpoint);
    storage->put(kSessionKey, "stored session");
    storage->put(kCheckpointKey, "stored checkpoint");
  }

  std::uint64_t generation() {
    ClientStateLock client = lock_client_state();
    return client->sign_in_generation;
  }

  std::vector<SyncRecord> syncs() {
    std::lock_guard guard(syncs_->lock);
    return syncs_->seen;
  }

  // The checkpoint as stored, read back.
  std::optional<Checkpoint> stored_checkpoint() {
    std::optional<std::string> text = storage->stored(kCheckpointKey);
    if (!text) return std::nullopt;
    daxo::Result<Checkpoint> decoded = decode_checkpoint(*text);
    if (!decoded.ok()) return std::nullopt;
    return std::move(decoded).value();
  }

  template <class T>
  T run(daxo::async::Task<T> task) {
    return daxo::async::block_on(*runtime, std::move(task));
  }

  struct Syncs {
    std::mutex lock;
    std::vector<SyncRecord> seen;
  };

  daxo::standin::ServicesStandIn standin;
  std::shared_ptr<daxo::standin::MemorySecureStorage> storage;
  std::unique_ptr<daxo::standin::TestNativeServices> services;
  std::shared_ptr<daxo::async::Runtime> runtime = daxo::quorrel_app::native_services::native_runtime();

 private:
  std::shared_ptr<Syncs> syncs_ = std::make_shared<Syncs>();
  std::shared_ptr<const ServiceClient> saved_client_;
};

}  // namespace daxo_app_shared::zrcore::testing
