// Test support for the calendar client: a signed-in client state whose shared
// service client points at the services stand-in with the calendar service
// installed, real native services with file secure storage in a temporary
// home, and a switch that makes writes of set-aside copies fail.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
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
    if (fail_side_writes.load() && key.ends_with(".unreadable")) return daxo::make_error_owned("disk full");
    return inner_->write(key, value);
  }
  daxo::Result<std::optional<std::string>> read(std::string_view key) override { return inner_->read(key); }
  daxo::Status remove(std::string_view key) override { return inner_->remove(key); }
  std::atomic<bool> fail_side_writes{false};

 private:
  std::shared_ptr<ns::SecureStorage> inner_;
};

inline std::shared_ptr<SwitchableStorage> make_switchable_storage(const std::shared_ptr<daxo::standin::TempDir>& home) {
  ns::SecureStorageSettings settings = ns::SecureStorageSettings::defaults();
  settings.base_folder = [home]() -> std::optional<std::string> { return home->path().string(); };
  return std::make_shared<SwitchableStorage>(ns::make_file_secure_storage(settings));
}

// The signed-in session of the other service tests, with the calendar service
// on the stand-in and the unconfirmed-change notice cleared around each test.
// The storage is built first (a base class is), so the native services use it.
struct SwitchableStorageHolder {
  std::shared_ptr<daxo::standin::TempDir> home = std::make_shared<daxo::standin::TempDir>();
  std::shared_ptr<SwitchableStorage> storage = make_switchable_storage(home);
};

class VeltanSession : private SwitchableStorageHolder, public daxo_app_shared::testing::SignedInTestSession {
 protected:
  VeltanSession() : SignedInTestSession(SwitchableStorageHolder::storage), veltan(standin) {}

  void SetUp() override {
    SignedInTestSession::SetUp();
    veltan.set_session("u-1", "tok-1");
    clear_unconfirmed_change_notice();
  }
  void TearDown() override {
    SignedInTestSession::TearDown();
    clear_unconfirmed_change_notice();
  }

 public:
  using SwitchableStorageHolder::home;
  using SwitchableStorageHolder::storage;

  VeltanClient client(std::optional<std::string> edit_identity = std::nullopt) {
    return veltan_client_for(session_credentials_clone(), std::move(edit_identity));
  }
  std::optional<std::string> stored(const std::string& key) {
    auto value = storage->read(key);
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  daxo::standin::VeltanStandIn veltan;
};

}  // namespace daxo_app_shared::veltan::testing
