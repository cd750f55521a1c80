// The start-up restore against in-memory secure storage, the real client
// state, identity-operation lock and analytics ledger, with fakes of the
// sign-in flows' operations (connect services, validate and install a
// session, read the device session).
#include "core/zrCore/session_restore/session_restore.hpp"

#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/analytics_ledger.hpp"
#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/sync.hpp"
#include "session_cache/session_end.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {
namespace {

constexpr const char* kUser = "u-1";
constexpr const char* kToken = "tok-1";
constexpr const char* kRefresh = "rt-1";
constexpr const char* kIdentitySession = "s-1";
constexpr const char* kLogin = "ann@example.com";
constexpr const char* kDeviceJson = R"({"device_id":"d-1","device_label":"Desk"})";
constexpr const char* kSessionJson = R"({"uuid":"ds-1"})";

// Secure storage that runs a hook after each read, so a test can change what
// is stored between two reads of the restore.
class HookedStorage final : public daxo::standin::MemorySecureStorage {
 public:
  daxo::Result<std::optional<std::string>> read(std::string_view key) override {
    auto result = MemorySecureStorage::read(key);
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard guard(hook_lock_);
      hook = after_read_;
    }
    if (hook) hook(key);
    return result;
  }
  void set_after_read(std::function<void(std::string_view)> hook) {
    std::lock_guard guard(hook_lock_);
    after_read_ = std::move(hook);
  }

 private:
  std::mutex hook_lock_;
  std::function<void(std::string_view)> after_read_;
};

// What the fakes of the sign-in flows were asked and what they answer.
struct Fakes {
  std::mutex lock;
  int connect_calls = 0;
  // The client state as connect services found it.
  ClientSessionFields at_connect;
  std::optional<std::string> connect_error;
  // A notice connect services sets before it fails.
  std::string connect_notice;
  // The catalogue id the connect step records with its notice (0: a text of
  // its own, as every writer records).
  std::uint32_t connect_notice_id = 0;
  // Set: connect services signals `connect_entered` and waits for `release`.
  bool connect_waits = false;
  std::promise<void> connect_entered;
  std::optional<daxo::async::OneshotReceiver<int>> release;

  int validate_calls = 0;
  std::optional<SignedInSession> validated;
  std::uint8_t phase_at_validate = 0;
  // A failure that did not reach the services, or (`validate_rejects`) the
  // services' refusal of the session.
  std::optional<std::string> validate_error;
  bool validate_rejects = false;
  std::shared_ptr<const ServiceClient> validate_client;

  std::optional<SignedInSession> applied;
  int store_device_calls = 0;
  std::optional<AccountDevice> stored_device;
  std::optional<DeviceSession> stored_device_session;
};

// The fakes take the client-state lock before their own (the order the
// installing fakes are called in), never the other way round.
daxo::async::Task<daxo::Status> fake_connect(std::shared_ptr<Fakes> fakes) {
  std::optional<daxo::async::OneshotReceiver<int>> wait_on;
  {
    ClientStateLock client = lock_client_state();
    std::lock_guard guard(fakes->lock);
    fakes->connect_calls += 1;
    fakes->at_connect = *client;
    if (fakes->connect_waits && fakes->release) {
      wait_on.emplace(std::move(*fakes->release));
      fakes->release.reset();
    }
  }
  if (wait_on) {
    fakes->connect_entered.set_value();
    (void)co_await std::move(*wait_on);
  }
  ClientStateLock client = lock_client_state();
  std::lock_guard guard(fakes->lock);
  // As the sign-in flows do: the resuming indicator and the announcement end
  // here; success empties the notice.
  client->resuming = false;
  client->startup_restore = false;
  if (fakes->connect_error) {
    if (!fakes->connect_notice.empty()) {
      client->status_message = fakes->connect_notice;
      client->status_message_id = fakes->connect_notice_id;
    }
    co_return daxo::make_error_owned(*fakes->connect_error);
  }
  client->status_message.clear();
  client->session_phase = kSessionPhaseReady;
  co_return daxo::ok_status();
}

daxo::async::Task<daxo::Result<SignedInSession>> fake_validate(std::shared_ptr<Fakes> fakes,
                                                               std::shared_ptr<const ServiceClient> service,
                                                               SignedInSession session) {
  std::uint8_t phase = 0;
  {
    ClientStateLock client = lock_client_state();
    phase = client->session_phase;
  }
  std::lock_guard guard(fakes->lock);
  fakes->validate_calls += 1;
  fakes->validated = session;
  fakes->validate_client = std::move(service);
  fakes->phase_at_validate = phase;
  if (fakes->validate_error) {
    if (fakes->validate_rejects) co_return daxo::Error(kStoredSessionRejected, *fakes->validate_error);
    co_return daxo::make_error_owned(*fakes->validate_error);
  }
  session.identity_credential = "validated-jwt";
  co_return session;
}

RestoreCalls fake_calls(const std::shared_ptr<Fakes>& fakes) {
  RestoreCalls calls;
  calls.connect_services_after_sign_in = [fakes](const AuthOperation&) { return fake_connect(fakes); };
  calls.validate_account_session = [fakes](std::shared_ptr<const ServiceClient> service,
                                           SignedInSession session) {
    return fake_validate(fakes, std::move(service), std::move(session));
  };
  calls.apply_signed_in_session = [fakes](ClientStateLock& client, SignedInSession session) {
    client->primary_login_identifier = session.primary_login_identifier;
    client->session_token = session.session_token;
    client->user_uuid = session.user_uuid;
    client->session_phase = kSessionPhaseReady;
    std::lock_guard guard(fakes->lock);
    fakes->applied = std::move(session);
  };
  calls.read_device_session = [](std::string_view json) -> std::optional<DeviceSession> {
    if (json != kSessionJson) return std::nullopt;
    DeviceSession session;
    session.uuid = "ds-1";
    return session;
  };
  calls.store_device_records = [fakes](ClientState&, std::optional<AccountDevice> device,
                                       std::optional<DeviceSession> session) {
    std::lock_guard guard(fakes->lock);
    fakes->store_device_calls += 1;
    fakes->stored_device = std::move(device);
    fakes->stored_device_session = std::move(session);
  };
  calls.shared_service_client = [] { return std::make_shared<const ServiceClient>("http://127.0.0.1:9"); };
  return calls;
}

PersistedSession stored_session() {
  PersistedSession s;
  s.app_version = std::string(kAppVersion);
  s.identity_session_uuid = kIdentitySession;
  s.primary_login_identifier = kLogin;
  s.session_token = kToken;
  s.identity_refresh_token = kRefresh;
  s.vessa_session_key = "vessa-key";
  s.user_uuid = kUser;
  s.auth_method_json = R"({"kind":"email"})";
  s.account_state = "active";
  s.device_json = kDeviceJson;
  s.session_json = kSessionJson;
  s.user_meta_json = R"({"lang":"en"})";
  return s;
}

Checkpoint checkpoint_with(SignInProgress progress, std::string account_state = "active") {
  Checkpoint c;
  c.version = kCheckpointVersion;
  c.email = kLogin;
  c.login_identifier = "ann";
  c.user_uuid = kUser;
  c.session_uuid = kIdentitySession;
  c.refresh_token = kRefresh;
  c.account_state = std::move(account_state);
  c.account_status = "active";
  c.progress = progress;
  return c;
}

class SessionRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = std::make_shared<HookedStorage>();
    services = std::make_unique<daxo::standin::TestNativeServices>(storage);
    install_native_services(services->services);
    set_restore_calls(fake_calls(fakes));
    set_restore_end_observer([ends = ends_] {
      {
        std::lock_guard guard(ends->lock);
        ends->count += 1;
      }
      ends->changed.notify_all();
    });
    analytics::set_analytics_upload_starter([] {});
    fresh_client_state();
    (void)take_auth_state_changed();
  }

  void TearDown() override {
    storage->set_after_read(nullptr);
    set_restore_end_observer(nullptr);
    set_restore_calls(RestoreCalls{});
    analytics::set_analytics_upload_starter(nullptr);
    fresh_client_state();
    clear_native_services();
  }

  static void fresh_client_state() {
    ClientStateLock client = lock_client_state();
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    // Generations only grow.
    client->sign_in_generation = generation + 1;
  }

  void put_session(const PersistedSession& session) {
    storage->put(kSessionKey, encode_persisted_session(session));
  }
  // Stores `session` right after the first stage's checkpoint read (as a
  // sign-in elsewhere would), so the second stage finds it.
  void store_session_after_first_read(const PersistedSession& session = stored_session()) {
    storage->set_after_read([this, session](std::string_view key) {
      if (key == kCheckpointKey && !storage->stored(kSessionKey)) {
        put_session(session);
        storage->set_after_read(nullptr);
      }
    });
  }
  void put_checkpoint(const Checkpoint& checkpoint) {
    storage->put(kCheckpointKey, encode_checkpoint(checkpoint));
  }

  // Runs the restore task to its end on the native runtime.
  void run_task() {
    daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(),
                          restore_saved_account_task());
  }

  // Waits (bounded) until `n` restore tasks have ended.
  bool wait_for_ends(int n) {
    std::unique_lock guard(ends_->lock);
    return ends_->changed.wait_for(guard, std::chrono::seconds(10), [&] { return ends_->count >= n; });
  }

  static ClientSessionFields client_fields() {
    ClientStateLock client = lock_client_state();
    return *client;
  }

  std::optional<Checkpoint> stored_checkpoint() {
    std::optional<std::string> text = storage->stored(kCheckpointKey);
    if (!text) return std::nullopt;
    daxo::Result<Checkpoint> decoded = decode_checkpoint(*text);
    EXPECT_TRUE(decoded.ok());
    if (!decoded.ok()) return std::nullopt;
    return std::move(decoded).value();
  }

  // The operation lock is free and nobody is marked busy.
  static void expect_operation_ended() {
    std::optional<daxo::async::Permit> permit = auth_operation_lock().try_lock();
    EXPECT_TRUE(permit.has_value()) << "the identity-operation lock was left held";
    EXPECT_FALSE(client_fields().auth_operation_busy);
  }

  std::shared_ptr<HookedStorage> storage;
  std::unique_ptr<daxo::standin::TestNativeServices> services;
  std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();

 private:
  struct Ends {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
  };
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
};

// ----- both stages end to end ---------------------------------------------

TEST_F(SessionRestoreTest, GateAnnouncesAndFirstStageResumesStoredSession) {
  put_session(stored_session());
  // Hold the operation lock so the announcement can be seen before the task
  // gets going.
  std::optional<daxo::async::Permit> held = auth_operation_lock().try_lock();
  ASSERT_TRUE(held.has_value());
  start_session_restore();
  EXPECT_TRUE(client_fields().startup_restore);
  held.reset();
  ASSERT_TRUE(wait_for_ends(1));

  // A Ready checkpoint made from the session, stored and held in memory.
  std::optional<Checkpoint> saved = stored_checkpoint();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->progress, SignInProgress::Ready);
  EXPECT_EQ(saved->version, kCheckpointVersion);
  EXPECT_EQ(saved->email, kLogin);
  EXPECT_EQ(saved->login_identifier, kLogin);
  EXPECT_EQ(saved->session_uuid, kIdentitySession);
  EXPECT_EQ(saved->refresh_token, kRefresh);
  EXPECT_EQ(saved->account_state, "active");
  EXPECT_EQ(saved->account_status, "active");
  EXPECT_EQ(saved->completion_stage, "");

  // Connect services ran while the sign-in was shown as resuming, with the
  // stored credentials installed.
  ASSERT_EQ(fakes->connect_calls, 1);
  const ClientSessionFields& seen = fakes->at_connect;
  EXPECT_EQ(seen.status_message, ui_text(kRestoringNotice));
  EXPECT_TRUE(seen.resuming);
  EXPECT_TRUE(seen.auth_operation_busy);
  EXPECT_EQ(seen.session_phase, kSessionPhaseAwaitingServices);
  EXPECT_EQ(seen.session_token, kToken);
  EXPECT_EQ(seen.vessa_session_key, "vessa-key");
  EXPECT_EQ(seen.device_json, kDeviceJson);
  EXPECT_EQ(seen.session_json, kSessionJson);
  EXPECT_EQ(seen.auth_method_json, R"({"kind":"email"})");
  EXPECT_EQ(seen.user_meta_json, R"({"lang":"en"})");
  EXPECT_EQ(seen.primary_login_identifier, kLogin);
  EXPECT_EQ(seen.identity_refresh_token, kRefresh);
  EXPECT_TRUE(seen.identity_credential.empty());
  ASSERT_TRUE(seen.checkpoint.has_value());
  EXPECT_EQ(*seen.checkpoint, *saved);
  ASSERT_EQ(fakes->store_device_calls, 1);
  ASSERT_TRUE(fakes->stored_device.has_value());
  EXPECT_EQ(fakes->stored_device->device_label, "Desk");
  ASSERT_TRUE(fakes->stored_device_session.has_value());
  EXPECT_EQ(fakes->stored_device_session->uuid, "ds-1");

  const ClientSessionFields after = client_fields();
  EXPECT_FALSE(after.startup_restore);
  EXPECT_TRUE(after.status_message.empty());
  EXPECT_EQ(fakes->validate_calls, 0);  // no second stage
  EXPECT_TRUE(take_auth_state_changed());
  expect_operation_ended();
  EXPECT_GE(services->waker->wakes(), 1u);
}

TEST_F(SessionRestoreTest, SecondStageValidatesAndInstallsSessionStoredAfterFirstRead) {
  // Nothing stored when the first stage reads; a sign-in elsewhere stores a
  // session right after the first stage's checkpoint read.
  storage->set_after_read([this, done = false](std::string_view key) mutable {
    if (key == kCheckpointKey && !done) {
      done = true;
      put_session(stored_session());
    }
  });
  run_task();

  EXPECT_EQ(fakes->connect_calls, 0);
  ASSERT_EQ(fakes->validate_calls, 1);
  EXPECT_EQ(fakes->phase_at_validate, kSessionPhaseValidating);
  ASSERT_NE(fakes->validate_client, nullptr);
  EXPECT_EQ(fakes->validate_client->base_url, "http://127.0.0.1:9");

  const SignedInSession& asked = *fakes->validated;
  EXPECT_EQ(asked.primary_login_identifier, kLogin);
  EXPECT_EQ(asked.account_email, kLogin);
  EXPECT_EQ(asked.session_token, kToken);
  EXPECT_EQ(asked.user_uuid, kUser);
  EXPECT_EQ(asked.identity_refresh_token, kRefresh);
  EXPECT_EQ(asked.vessa_session_key, "vessa-key");
  EXPECT_EQ(asked.account_state, "active");
  EXPECT_EQ(asked.user_meta_json, R"({"lang":"en"})");
  EXPECT_EQ(asked.auth_method_json, R"({"kind":"email"})");
  EXPECT_EQ(asked.device_json, kDeviceJson);
  EXPECT_EQ(asked.session_json, kSessionJson);
  EXPECT_TRUE(asked.identity_credential.empty());
  EXPECT_TRUE(asked.vessa_identity_token.empty());
  ASSERT_TRUE(asked.device_record.has_value());
  EXPECT_EQ(asked.device_record->device_id, "d-1");
  ASSERT_TRUE(asked.device_session.has_value());
  EXPECT_EQ(asked.device_session->uuid, "ds-1");
  EXPECT_FALSE(asked.session_phase.has_value());

  // The validated record (not the one asked about) is installed.
  ASSERT_TRUE(fakes->applied.has_value());
  EXPECT_EQ(fakes->applied->identity_credential, "validated-jwt");
  const ClientSessionFields after = client_fields();
  EXPECT_EQ(after.session_phase, kSessionPhaseReady);
  EXPECT_FALSE(after.startup_restore);
  EXPECT_TRUE(after.status_message.empty());
  expect_operation_ended();
}

TEST_F(SessionRestoreTest, SecondStageRejectedOrOutdatedSession) {
  // The services refuse the session: it is forgotten completely, without a
  // notice, even when the refusal comes wrapped in context.
  store_session_after_first_read();
  fakes->validate_error = "Session validation failed.";
  fakes->validate_rejects = true;
  const std::uint64_t generation_before = client_fields().sign_in_generation;
  run_task();
  EXPECT_EQ(fakes->validate_calls, 1);
  EXPECT_FALSE(fakes->applied.has_value());
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
  ClientSessionFields after = client_fields();
  EXPECT_TRUE(after.status_message.empty());
  EXPECT_EQ(after.session_phase, kSessionPhaseSignedOut);
  EXPECT_GT(after.sign_in_generation, generation_before);

  // A session of another version appearing late is removed unvalidated.
  PersistedSession old = stored_session();
  old.app_version = "2.4.3";
  store_session_after_first_read(old);
  run_task();
  EXPECT_EQ(fakes->validate_calls, 1);
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  EXPECT_FALSE(client_fields().startup_restore);
}

// Validation as the sign-in flows do it, over HTTP: the calendar service's
// account identity request; a reply other than "Success" refuses the session.
daxo::async::Task<daxo::Result<SignedInSession>> validate_over_http(std::shared_ptr<Fakes> fakes,
                                                                    std::shared_ptr<const ServiceClient> service,
                                                                    SignedInSession session) {
  {
    std::lock_guard guard(fakes->lock);
    fakes->validate_calls += 1;
  }
  RObj request;
  request.p1 = session.user_uuid;
  request.p2 = session.session_token;
  daxo::Result<RObj> reply = co_await zrcore_request(*service, "VHAPI_Auth_GetAccountIdentity", request);
  DAXO_CO_TRY_STATUS(reply);
  if (reply->p1 != "Success") co_return daxo::Error(kStoredSessionRejected, "Session validation failed.");
  session.identity_credential = "validated-jwt";
  co_return session;
}

// A start while the services cannot be reached keeps the stored session and
// validates it again once they can: first on a closed port of 127.0.0.1, then
// on the stand-in.
TEST_F(SessionRestoreTest, SecondStageKeepsTheSessionOfflineAndValidatesItOnceOnline) {
  daxo::standin::ServicesStandIn standin;
  standin.on("VHAPI_Auth_GetAccountIdentity", [](const daxo::standin::ServiceCall& call) {
    const bool known = call.request && call.request->p1 == kUser && call.request->p2 == kToken;
    return known ? daxo::standin::ServiceReply::success("VHAPI_Auth_GetAccountIdentity", {"", "", "{}"})
                 : daxo::standin::ServiceReply::fail("VHAPI_Auth_GetAccountIdentity", "200003");
  });
  struct Network {
    std::mutex lock;
    std::string address = "http://127.0.0.1:1";  // nothing listens there
    std::vector<std::uint32_t> waits;
  };
  auto network = std::make_shared<Network>();
  const std::string online = standin.base_url();
  RestoreCalls calls = fake_calls(fakes);
  calls.validate_account_session = [fakes = fakes](std::shared_ptr<const ServiceClient> service,
                                                   SignedInSession session) {
    return validate_over_http(fakes, std::move(service), std::move(session));
  };
  calls.shared_service_client = [network] {
    std::lock_guard guard(network->lock);
    return std::make_shared<const ServiceClient>(network->address, 5);
  };
  // The back-off's waits: the services come up during the second one.
  calls.wait_before_retry = [network, online, fakes = fakes](std::uint32_t failures) -> daxo::async::Task<void> {
    {
      std::lock_guard guard(network->lock);
      network->waits.push_back(failures);
      if (failures == 2) network->address = online;
      // Offline, nothing changed: the stored session is still there.
    }
    co_return;
  };
  set_restore_calls(std::move(calls));
  store_session_after_first_read();
  run_task();
  EXPECT_EQ(fakes->validate_calls, 3);
  EXPECT_EQ(network->waits, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(standin.calls_of("VHAPI_Auth_GetAccountIdentity").size(), 1u);
  ASSERT_TRUE(fakes->applied.has_value());
  EXPECT_EQ(fakes->applied->identity_credential, "validated-jwt");
  EXPECT_TRUE(storage->stored(kSessionKey).has_value());
  EXPECT_EQ(client_fields().session_phase, kSessionPhaseReady);
  expect_operation_ended();

  // Online with a session the service no longer knows: refused, forgotten.
  fresh_client_state();
  fakes->applied.reset();
  PersistedSession revoked = stored_session();
  revoked.session_token = "tok-revoked";
  ASSERT_TRUE(storage->remove(kSessionKey).ok());
  store_session_after_first_read(revoked);
  run_task();
  EXPECT_EQ(standin.calls_of("VHAPI_Auth_GetAccountIdentity").size(), 2u);
  EXPECT_FALSE(fakes->applied.has_value());
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  EXPECT_EQ(client_fields().session_phase, kSessionPhaseSignedOut);
}

// While the services stay out of reach, the retries stop as soon as the
// stored session changes or a sign-in moves the generation on.
TEST_F(SessionRestoreTest, SecondStageRetriesEndWhenTheSessionOrTheSignInChanges) {
  fakes->validate_error = "VHAPI_Auth_GetAccountIdentity: Couldn't connect to server";
  for (const bool sign_in_lands : {false, true}) {
    SCOPED_TRACE(sign_in_lands ? "a sign-in lands" : "the stored session is removed");
    fresh_client_state();
    fakes->validate_calls = 0;
    auto waits = std::make_shared<std::vector<std::uint32_t>>();
    RestoreCalls calls = fake_calls(fakes);
    calls.wait_before_retry = [this, waits, sign_in_lands](std::uint32_t failures) -> daxo::async::Task<void> {
      waits->push_back(failures);
      if (failures == 3) {
        if (sign_in_lands) {
          ClientStateLock client = lock_client_state();
          client->sign_in_generation += 1;
        } else {
          EXPECT_TRUE(storage->remove(kSessionKey).ok());
        }
      }
      co_return;
    };
    set_restore_calls(std::move(calls));
    store_session_after_first_read();
    run_task();
    EXPECT_EQ(fakes->validate_calls, 3);
    EXPECT_EQ(*waits, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_FALSE(fakes->applied.has_value());
    // Kept through every failed attempt; only the test's removal took it.
    EXPECT_EQ(storage->stored(kSessionKey).has_value(), sign_in_lands);
    EXPECT_FALSE(client_fields().startup_restore);
    expect_operation_ended();
    (void)storage->remove(kSessionKey);
  }
}

TEST(SessionRestoreBackOff, DoublesFromOneSecondUpToThirty) {
  const std::uint32_t expected[] = {1, 1, 2, 4, 8, 16, 30, 30};
  for (std::uint32_t failures = 0; failures < 8; ++failures)
    EXPECT_EQ(restore_retry_delay_seconds(failures), expected[failures]) << failures;
  EXPECT_EQ(restore_retry_delay_seconds(UINT32_MAX), 30u);
}

TEST_F(SessionRestoreTest, SecondStageLeavesASignInThatFinishedMeanwhileAlone) {
  // The sign-in that stored the session also installed it; revalidating must
  // neither change its phase nor forget it when validation fails.
  fakes->validate_error = "could not load account status";
  fakes->validate_rejects = true;
  storage->set_after_read([this](std::string_view key) {
    if (key == kCheckpointKey && !storage->stored(kSessionKey)) {
      put_session(stored_session());
      ClientStateLock client = lock_client_state();
      client->primary_login_identifier = kLogin;
      client->session_token = kToken;
      client->user_uuid = kUser;
      client->session_phase = kSessionPhaseReady;
    }
  });
  run_task();
  EXPECT_EQ(fakes->validate_calls, 0);
  EXPECT_TRUE(storage->stored(kSessionKey).has_value());
  const ClientSessionFields after = client_fields();
  EXPECT_EQ(after.session_token, kToken);
  EXPECT_EQ(after.session_phase, kSessionPhaseReady);

  // The same when the other sign-in lands while validation is under way.
  fresh_client_state();
  EXPECT_TRUE(storage->remove(kSessionKey).ok());
  fakes->validate_error.reset();
  storage->set_after_read([this](std::string_view key) {
    if (key == kCheckpointKey && !storage->stored(kSessionKey)) put_session(stored_session());
  });
  RestoreCalls calls = fake_calls(fakes);
  calls.validate_account_session = [fakes = fakes](std::shared_ptr<const ServiceClient> service,
                                                   SignedInSession session) {
    // A newer sign-in finishes during the validation request.
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
    client->user_uuid = "u-2";
    client.unlock();
    return fake_validate(fakes, std::move(service), std::move(session));
  };
  set_restore_calls(std::move(calls));
  run_task();
  EXPECT_EQ(fakes->validate_calls, 1);
  EXPECT_FALSE(fakes->applied.has_value());
  EXPECT_EQ(client_fields().user_uuid, "u-2");
}

// ----- the gate -------------------------------------------------------------

TEST_F(SessionRestoreTest, GateAnnouncesOnlyAConfirmedActiveSession) {
  struct Case {
    const char* name;
    std::optional<PersistedSession> session;
    std::optional<std::string> checkpoint_text;  // stored as is
    bool announce;
  };
  PersistedSession old_version = stored_session();
  old_version.app_version = "2.4.3";
  PersistedSession inactive = stored_session();
  inactive.account_state = "suspended";
  Checkpoint other_user = checkpoint_with(SignInProgress::Ready);
  other_user.user_uuid = "u-9";
  Checkpoint same_refresh_no_session_uuid = checkpoint_with(SignInProgress::Pending);
  same_refresh_no_session_uuid.session_uuid.clear();
  Checkpoint other_session_same_refresh = checkpoint_with(SignInProgress::VerifiedAwaitingServices);
  other_session_same_refresh.session_uuid = "s-other";
  Checkpoint other_session_other_refresh = checkpoint_with(SignInProgress::Ready);
  other_session_other_refresh.session_uuid = "s-other";
  other_session_other_refresh.refresh_token = "rt-other";
  Checkpoint checkpoint_v2 = checkpoint_with(SignInProgress::Ready);
  checkpoint_v2.version = 2;

  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, false},
      {"session, no checkpoint", stored_session(), std::nullopt, true},
      {"other app version", old_version, std::nullopt, false},
      {"inactive account", inactive, std::nullopt, false},
      {"matching ready checkpoint", stored_session(),
       encode_checkpoint(checkpoint_with(SignInProgress::Ready)), true},
      {"same refresh token", stored_session(), encode_checkpoint(same_refresh_no_session_uuid), true},
      {"other session, same refresh", stored_session(), encode_checkpoint(other_session_same_refresh), true},
      {"other session and refresh", stored_session(), encode_checkpoint(other_session_other_refresh), false},
      {"other user", stored_session(), encode_checkpoint(other_user), false},
      {"sign-in required", stored_session(),
       encode_checkpoint(checkpoint_with(SignInProgress::SignInRequired)), false},
      {"pending account", stored_session(),
       encode_checkpoint(checkpoint_with(SignInProgress::Ready, "pending")), false},
      {"unreadable checkpoint", stored_session(), std::string("{\"version\":"), false},
      {"incompatible checkpoint", stored_session(), encode_checkpoint(checkpoint_v2), false},
  };
  int ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client_state();
    EXPECT_TRUE(storage->remove(kSessionKey).ok());
    EXPECT_TRUE(storage->remove(kCheckpointKey).ok());
    if (c.session) put_session(*c.session);
    if (c.checkpoint_text) storage->put(kCheckpointKey, *c.checkpoint_text);
    std::optional<daxo::async::Permit> held = auth_operation_lock().try_lock();
    ASSERT_TRUE(held.has_value());
    start_session_restore();
    EXPECT_EQ(client_fields().startup_restore, c.announce);
    held.reset();
    ASSERT_TRUE(wait_for_ends(++ends));
    EXPECT_FALSE(client_fields().startup_restore);
  }
}

TEST_F(SessionRestoreTest, GateRunsOncePerProcessAndNotForALoadedSession) {
  {
    ClientStateLock client = lock_client_state();
    client->primary_login_identifier = kLogin;
    client->session_token = kToken;
    client->user_uuid = kUser;
  }
  put_session(stored_session());
  // A loaded session: the gate returns before reading anything, so it spawns
  // nothing (the spawn follows the reads).
  restore_persisted_session_once();
  EXPECT_EQ(storage->reads, 0);
  EXPECT_FALSE(client_fields().startup_restore);

  // Every later call does nothing at all, loaded session or not.
  fresh_client_state();
  restore_persisted_session_once();
  restore_persisted_session_once();
  EXPECT_EQ(storage->reads, 0);
  EXPECT_FALSE(client_fields().startup_restore);
}

TEST_F(SessionRestoreTest, WithoutNativeServicesTheTaskRunsOnTheClientRuntimeAndFails) {
  clear_native_services();
  const std::uint64_t wakes_before = pending_ui_wakeups();
  start_session_restore();
  ASSERT_TRUE(wait_for_ends(1));
  const ClientSessionFields after = client_fields();
  EXPECT_EQ(after.status_message,
            "Could not restore your saved account: Secure storage is unavailable. Sign in to recover.");
  EXPECT_FALSE(after.startup_restore);
  EXPECT_GT(pending_ui_wakeups(), wakes_before);
  EXPECT_TRUE(take_auth_state_changed());
  expect_operation_ended();
}

// ----- first stage ----------------------------------------------------------

TEST_F(SessionRestoreTest, NothingStoredChangesNothingButEndsTheOperation) {
  run_task();
  const ClientSessionFields after = client_fields();
  EXPECT_TRUE(after.status_message.empty());
  EXPECT_FALSE(after.startup_restore);
  EXPECT_FALSE(after.checkpoint.has_value());
  EXPECT_EQ(fakes->connect_calls, 0);
  EXPECT_EQ(fakes->validate_calls, 0);
  EXPECT_EQ(storage->writes, 0);
  // The operation began (busy) and ended (change flagged, UI woken).
  EXPECT_TRUE(take_auth_state_changed());
  EXPECT_GE(services->waker->wakes(), 2u);
  expect_operation_ended();
}

TEST_F(SessionRestoreTest, CheckpointProgressDecidesWhatFollows) {
  struct Case {
    SignInProgress progress;
    const char* account_state;
    bool event_due;
    bool connects;
    std::string_view notice;  // after the task; empty after a successful connect
  };
  const Case cases[] = {
      {SignInProgress::Pending, "pending_verification", false, true, ""},
      {SignInProgress::VerifiedAwaitingServices, "active", false, true, ""},
      {SignInProgress::Ready, "active", true, true, ""},
      {SignInProgress::SignInRequired, "active", true, false, ui_text(kRestoreVerifiedNotice)},
      {SignInProgress::SignInRequired, "pending_verification", true, false, ui_text(kRestoreSavedNotice)},
      {SignInProgress::Restricted, "active", false, false, ui_text(kRestoreRestrictedNotice)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sign_in_progress_name(c.progress)) + "/" + c.account_state);
    fresh_client_state();
    // The ledger lives in memory once read: forget it with the stored copy.
    analytics::reset_analytics_ledger_cache_for_tests();
    EXPECT_TRUE(storage->remove(analytics::kLedgerKey).ok());
    fakes->connect_calls = 0;
    Checkpoint checkpoint = checkpoint_with(c.progress, c.account_state);
    checkpoint.verification_event_due = c.event_due;
    checkpoint.user_uuid = "u-" + std::to_string(++n);
    put_checkpoint(checkpoint);
    run_task();

    EXPECT_EQ(fakes->connect_calls, c.connects ? 1 : 0);
    const ClientSessionFields after = client_fields();
    EXPECT_EQ(after.status_message, c.notice);
    ASSERT_TRUE(after.checkpoint.has_value());
    EXPECT_EQ(*after.checkpoint, checkpoint);
    EXPECT_EQ(after.primary_login_identifier, "ann");  // the login identifier over the e-mail
    EXPECT_EQ(after.account_email, kLogin);
    EXPECT_EQ(after.user_uuid, checkpoint.user_uuid);
    EXPECT_EQ(after.account_state, c.account_state);
    EXPECT_EQ(after.identity_refresh_token, kRefresh);
    // No stored session: no session token.
    EXPECT_TRUE(after.session_token.empty());
    EXPECT_EQ(stored_checkpoint(), checkpoint);

    // The verification milestone is recorded for an active account only.
    const bool recorded = c.event_due && std::string_view(c.account_state) == "active";
    std::optional<std::string> ledger_text = storage->stored(analytics::kLedgerKey);
    ASSERT_EQ(ledger_text.has_value(), recorded);
    if (recorded) {
      auto ledger = analytics::decode_ledger(*ledger_text);
      ASSERT_TRUE(ledger.ok());
      ASSERT_EQ(ledger->pending.size(), 1u);
      EXPECT_EQ(ledger->pending[0].key, checkpoint.user_uuid + ":account_verified");
    }
    expect_operation_ended();
  }
}

TEST_F(SessionRestoreTest, StoredSessionCredentialsOnlyWhenTheyBelongToTheCheckpoint) {
  struct Case {
    const char* name;
    std::function<void(PersistedSession&, Checkpoint&)> change;
    bool installs;
  };
  const Case cases[] = {
      {"same identity session", [](PersistedSession& s, Checkpoint&) { s.identity_refresh_token = "other"; },
       true},
      {"same refresh token", [](PersistedSession& s, Checkpoint&) { s.identity_session_uuid = "other"; },
       true},
      {"both empty refresh tokens, no session uuid",
       [](PersistedSession& s, Checkpoint& c) {
         c.session_uuid.clear();
         c.refresh_token.clear();
         s.identity_refresh_token.clear();
       },
       true},
      {"empty session uuids do not match",
       [](PersistedSession& s, Checkpoint& c) {
         c.session_uuid.clear();
         s.identity_session_uuid.clear();
         s.identity_refresh_token = "other";
       },
       false},
      {"other user", [](PersistedSession& s, Checkpoint&) { s.user_uuid = "u-9"; }, false},
      {"other app version", [](PersistedSession& s, Checkpoint&) { s.app_version = "2.5.0"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client_state();
    fakes->store_device_calls = 0;
    PersistedSession session = stored_session();
    Checkpoint checkpoint = checkpoint_with(SignInProgress::Ready);
    c.change(session, checkpoint);
    put_session(session);
    put_checkpoint(checkpoint);
    run_task();
    const ClientSessionFields& seen = fakes->at_connect;
    EXPECT_EQ(seen.status_message, ui_text(kRestoringNotice));
    EXPECT_EQ(seen.session_phase, kSessionPhaseAwaitingServices);
    EXPECT_EQ(seen.session_token, c.installs ? kToken : "");
    EXPECT_EQ(seen.vessa_session_key, c.installs ? "vessa-key" : "");
    EXPECT_EQ(seen.device_json, c.installs ? kDeviceJson : "");
    EXPECT_EQ(fakes->store_device_calls, c.installs ? 1 : 0);
    // The checkpoint is installed either way, and the stored session is kept.
    EXPECT_EQ(seen.user_uuid, checkpoint.user_uuid);
    EXPECT_EQ(seen.identity_refresh_token, checkpoint.refresh_token);
    EXPECT_TRUE(storage->stored(kSessionKey).has_value());
  }
}

TEST_F(SessionRestoreTest, SessionOfAnotherVersionWithoutCheckpointConnectsFromRefreshTokenOnly) {
  PersistedSession session = stored_session();
  session.app_version = "2.3.0";
  put_session(session);
  run_task();
  ASSERT_EQ(fakes->connect_calls, 1);
  EXPECT_TRUE(fakes->at_connect.session_token.empty());
  EXPECT_EQ(fakes->at_connect.identity_refresh_token, kRefresh);
  std::optional<Checkpoint> saved = stored_checkpoint();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->progress, SignInProgress::Ready);
}

TEST_F(SessionRestoreTest, ConnectFailureKeepsANoticeOfItsOwn) {
  struct Case {
    std::string own_notice;
    std::uint32_t own_id;
    std::string expected;
  };
  const std::string replaced =
      fill_placeholder(ui_text(kRestoreConnectFailedNotice), "{error}", "network down");
  const Case cases[] = {
      // The connect step leaves the restore's own notice: it is replaced.
      {"", 0, replaced},
      {"Email verified. Reconnect Calendar to continue.", 0,
       "Email verified. Reconnect Calendar to continue."},
      // A notice from elsewhere that reads like ours is still someone else's.
      {std::string(ui_text(kRestoringNotice)), 0, std::string(ui_text(kRestoringNotice))},
      // The restore's own notice counts as none whatever language it was made
      // in: it is recognised by its id, not its text.
      {std::string(translate(AppLanguage::De, kRestoringNotice)), kRestoringNotice.key(), replaced},
      {std::string(translate(AppLanguage::Ru, kRestoringNotice)), kRestoringNotice.key(), replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own_notice);
    fresh_client_state();
    fakes->connect_error = "network down";
    fakes->connect_notice = c.own_notice;
    fakes->connect_notice_id = c.own_id;
    put_checkpoint(checkpoint_with(SignInProgress::Ready));
    run_task();
    EXPECT_EQ(client_fields().status_message, c.expected);
    // Nothing stored is removed.
    EXPECT_TRUE(storage->stored(kCheckpointKey).has_value());
    expect_operation_ended();
  }
}

TEST_F(SessionRestoreTest, FailuresShowTheRestoreNoticeAndLoseNothing) {
  Checkpoint v2 = checkpoint_with(SignInProgress::Ready);
  v2.version = 2;
  struct Case {
    const char* name;
    std::string checkpoint_text;
    bool fail_writes;
    std::string error;
  };
  const Case cases[] = {
      {"incompatible version", encode_checkpoint(v2), false,
       "Saved sign-in progress requires a compatible app version"},
      // The parse error behind the message is not shown.
      {"unreadable", "{\"version\":1,\"progress\":\"Done\"}", false,
       "Saved sign-in progress could not be read. Sign in to recover your account."},
      {"checkpoint write fails", "", true, "Could not save sign-in progress. Retry before leaving the app."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_client_state();
    {
      ClientStateLock client = lock_client_state();
      client->account_email = "before@example.com";
    }
    EXPECT_TRUE(storage->remove(kCheckpointKey).ok());
    put_session(stored_session());
    if (!c.checkpoint_text.empty()) storage->put(kCheckpointKey, c.checkpoint_text);
    storage->fail_writes = c.fail_writes;
    (void)take_auth_state_changed();
    run_task();
    storage->fail_writes = false;

    const ClientSessionFields after = client_fields();
    EXPECT_EQ(after.status_message,
              "Could not restore your saved account: " + c.error + ". Sign in to recover.");
    EXPECT_TRUE(take_auth_state_changed());
    // The install did not happen, nothing stored was removed, no second stage.
    EXPECT_FALSE(after.checkpoint.has_value());
    EXPECT_EQ(after.account_email, "before@example.com");
    EXPECT_TRUE(after.session_token.empty());
    EXPECT_TRUE(storage->stored(kSessionKey).has_value());
    EXPECT_EQ(fakes->connect_calls, 0);
    EXPECT_EQ(fakes->validate_calls, 0);
    expect_operation_ended();
    if (std::string_view(c.name) == "unreadable") {
      // Set aside, not lost: this start failed once, the next reads no
      // checkpoint and gets past it.
      EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
      EXPECT_EQ(storage->stored(std::string(kCheckpointKey) + ".unreadable"), c.checkpoint_text);
      fresh_client_state();
      run_task();
      EXPECT_EQ(client_fields().status_message.find(c.error), std::string::npos);
      fakes->connect_calls = 0;
      fakes->validate_calls = 0;
    } else {
      EXPECT_EQ(storage->stored(kCheckpointKey).has_value(), !c.checkpoint_text.empty());
    }
  }
}

// ----- concurrency ------------------------------------------------------------

TEST_F(SessionRestoreTest, ASignInThatRanFirstIsLeftAlone) {
  put_session(stored_session());
  put_checkpoint(checkpoint_with(SignInProgress::Ready));
  std::optional<daxo::async::Permit> held = auth_operation_lock().try_lock();
  ASSERT_TRUE(held.has_value());
  start_session_restore();
  EXPECT_TRUE(client_fields().startup_restore);
  // The user's sign-in (holding the lock) leaves its checkpoint.
  Checkpoint users = checkpoint_with(SignInProgress::Pending, "pending_verification");
  users.user_uuid = "u-new";
  {
    ClientStateLock client = lock_client_state();
    client->checkpoint = users;
    client->status_message = "Check your e-mail";
  }
  const int writes_before = storage->writes;
  held.reset();
  ASSERT_TRUE(wait_for_ends(1));

  const ClientSessionFields after = client_fields();
  EXPECT_FALSE(after.startup_restore);
  EXPECT_EQ(after.checkpoint, users);
  EXPECT_EQ(after.status_message, "Check your e-mail");
  EXPECT_EQ(storage->writes, writes_before);
  EXPECT_EQ(fakes->connect_calls, 0);
  expect_operation_ended();
}

TEST_F(SessionRestoreTest, GenerationChangedWhileWaitingFailsWithTheNotice) {
  put_checkpoint(checkpoint_with(SignInProgress::Ready));
  std::optional<daxo::async::Permit> held = auth_operation_lock().try_lock();
  ASSERT_TRUE(held.has_value());
  auto waiting = std::make_shared<std::promise<void>>();
  std::future<void> restore_waits = waiting->get_future();
  set_auth_resume_wait_observer([waiting](std::uint64_t) { waiting->set_value(); });
  start_session_restore();
  ASSERT_EQ(restore_waits.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  set_auth_resume_wait_observer(nullptr);
  {
    // A sign-out finishes while the restore waits for the lock.
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
  }
  held.reset();
  ASSERT_TRUE(wait_for_ends(1));
  const ClientSessionFields after = client_fields();
  EXPECT_EQ(
      after.status_message,
      "Could not restore your saved account: Sign-in changed; this earlier operation was cancelled. Sign in "
      "to recover.");
  EXPECT_FALSE(after.checkpoint.has_value());
  EXPECT_TRUE(storage->stored(kCheckpointKey).has_value());
  EXPECT_EQ(fakes->connect_calls, 0);
  expect_operation_ended();
}

TEST_F(SessionRestoreTest, DroppedWhileConnectingReleasesTheOperation) {
  put_checkpoint(checkpoint_with(SignInProgress::Ready));
  auto [sender, receiver] = daxo::async::oneshot<int>();
  std::future<void> entered;
  {
    std::lock_guard guard(fakes->lock);
    fakes->connect_waits = true;
    fakes->release.emplace(std::move(receiver));
    entered = fakes->connect_entered.get_future();
  }
  daxo::async::JoinHandle handle =
      daxo::quorrel_app::native_services::native_runtime()->spawn(restore_saved_account_task());
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(client_fields().auth_operation_busy);
  handle.abort();
  ASSERT_TRUE(handle.join_blocking_for(std::chrono::seconds(10)));
  EXPECT_FALSE(handle.completed());
  expect_operation_ended();
  (void)sender;
}

// ----- readers ----------------------------------------------------------------

TEST(DeviceRecordFromJson, ReadsOnlyADeviceObject) {
  struct Case {
    const char* json;
    std::optional<std::string> device_id;
  };
  const Case cases[] = {
      {R"(  {"device_id":" d-1 "} )", "d-1"},
      {"{}", ""},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"[1,2]", std::nullopt},
      {"\"text\"", std::nullopt},
      {"{\"device_id\":", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<AccountDevice> device = device_record_from_json(c.json);
    ASSERT_EQ(device.has_value(), c.device_id.has_value()) << c.json;
    if (device) {
      EXPECT_EQ(device->device_id, *c.device_id) << c.json;
    }
  }
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
