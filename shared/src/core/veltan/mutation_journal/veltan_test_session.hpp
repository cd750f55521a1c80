// Test support for the calendar client: a signed-in client state whose shared
// service client points at the services stand-in with the calendar service
// installed, real native services with file secure storage in a temporary
// home, and a switch that makes writes of set-aside copies fail.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "host/native_services_slot.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/veltan_standin.hpp"

namespace daxo_app_shared::veltan::testing {

namespace ns = daxo::quorrel_app::native_services;

// File storage in a temporary home whose writes of ".unreadable" keys can be
// made to fail.
class SwitchableStorage final : public ns::SecureStorage {
 public:
  explicit SwitchableStorage(std::shared_ptr<ns::SecureStorage> inner) : inner_(std::move(inner)) {}
  daxo::Status write(std::string_view key, std::string_view value) override {
    // The failure is returned before the inner storage is touched, so no partial copy is left.
    // Other keys are written as usual even while the switch is on.
    if (fail_side_writes.load() && key.ends_with(".unreadable")) return daxo::make_error_owned("disk full");
    return inner_->write(key, value);
  }
  daxo::Result<std::optional<std::string>> read(std::string_view key) override { return inner_->read(key); }
  daxo::Status remove(std::string_view key) override { return inner_->remove(key); }
  // Atomic because a test sets it on its own thread while a write may run on a runtime thread.
  std::atomic<bool> fail_side_writes{false};

 private:
  std::shared_ptr<ns::SecureStorage> inner_;
};

inline std::shared_ptr<SwitchableStorage> make_switchable_storage(const std::shared_ptr<daxo::standin::TempDir>& home) {
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  // The lambda shares ownership of the temporary directory, so the folder exists for as long as
  // the storage settings refer to it.
  settings.base_folder = [home]() -> std::optional<std::string> { return home->path().string(); };
  return std::make_shared<SwitchableStorage>(ns::make_file_secure_storage(settings));
}

// Fixture that swaps the process-wide service client and native services for test ones and puts
// the saved client back afterwards.
class VeltanSession : public ::testing::Test {
 protected:
  VeltanSession() : storage(make_switchable_storage(home)), test(storage), veltan(standin) {}

  void SetUp() override {
    install_native_services(test.services);
    {
      // The inner block ends the session lock before sign_in takes the client lock, so the two are
      // not held together.
      SessionStateLock session = lock_session_state();
      saved_client_ = session->service_client;
      session->service_client = std::make_shared<const ServiceClient>(standin.base_url());
    }
    sign_in("u-1", "tok-1");
    veltan.set_session("u-1", "tok-1");
    clear_unconfirmed_change_notice();
  }
  void TearDown() override {
    standin.stop();
    {
      SessionStateLock session = lock_session_state();
      session->service_client = saved_client_;
    }
    {
      ClientStateLock client = lock_client_state();
      // Resetting the state would also reset the generation. Carrying it over and adding one keeps
      // it rising: from 4, SetUp's sign_in makes it 5 and this makes it 6, so work begun under 5
      // does not match a later sign-in.
      const std::uint64_t generation = client->sign_in_generation;
      *client = ClientState{};
      client->sign_in_generation = generation + 1;
    }
    clear_unconfirmed_change_notice();
    clear_native_services();
  }

 public:
  void sign_in(const std::string& user, const std::string& token) {
    // One lock covers all the assignments, so no reader sees the new user with the old token.
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
    client->primary_login_identifier = user + "@example.com";
    client->session_token = token;
    client->user_uuid = user;
    client->session_phase = zrcore::kSessionPhaseReady;
  }
  VeltanClient client(std::optional<std::string> edit_identity = std::nullopt) {
    return veltan_client_for(session_credentials_clone(), std::move(edit_identity));
  }
  template <class T>
  T run(daxo::async::Task<T> task) {
    // Blocks the test thread until the task ends, so a test must not hold a lock that the task
    // needs.
    return daxo::async::block_on(*ns::native_runtime(), std::move(task));
  }
  std::optional<std::string> stored(const std::string& key) {
    auto value = storage->read(key);
    // A failed read fails the test; a missing key gives nullopt without a failure.
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  // Members are built in declaration order: home before the storage that uses it, storage before
  // test, and standin before veltan.
  std::shared_ptr<daxo::standin::TempDir> home = std::make_shared<daxo::standin::TempDir>();
  std::shared_ptr<SwitchableStorage> storage;
  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
  daxo::standin::VeltanStandIn veltan;

 private:
  std::shared_ptr<const ServiceClient> saved_client_;
};

}  // namespace daxo_app_shared::veltan::testing
