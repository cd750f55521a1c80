// Test support: a signed-in client state, native services with an in-memory
// secure store, and the service settings pointed at a Google stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_access.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/google_standin.hpp"

namespace daxo_app_shared::external_calendars {

// The standard output of a shell command (oracles: sha256sum, sqlite3, node).
inline std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

inline constexpr const char* kTestClientId = "1234-test.apps.googleusercontent.com";
inline constexpr const char* kTestClientSecret = "GOCSPX-test_secret-0123456789abcdefgh";

class GoogleFakeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bundle = std::make_shared<ns::NativeServices>();
    bundle->executor = ns::make_native_executor(ns::native_runtime());
    bundle->secure_storage = storage;
    install_native_services(std::move(bundle));
    set_client_identity(kTestClientId, kTestClientSecret);
    sign_in_as("u-1");
  }
  void TearDown() override {
    set_service_settings_for_tests(std::nullopt);
    clear_native_services();
    ClientStateLock client = lock_client_state();
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    client->sign_in_generation = generation + 1;
  }
  void set_client_identity(std::string id, std::string secret) {
    ServiceSettings settings;
    settings.google_client_id = std::move(id);
    settings.google_client_secret = std::move(secret);
    settings.google_token_endpoint = google.token_endpoint();
    settings.google_userinfo_endpoint = google.userinfo_endpoint();
    settings.google_calendar_api_base = google.calendar_api_base();
    settings.google_authorization_endpoint = google.server().url("/auth");
    set_service_settings_for_tests(settings);
  }
  void sign_in_as(const std::string& user) {
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
    client->primary_login_identifier = user + "@example.com";
    client->session_token = "tok-" + user;
    client->user_uuid = user;
  }
  std::string token_key(const std::string& account, const std::string& owner = "u-1") const {
    return google_refresh_token_key(owner, kTestClientId, account);
  }
  void store_refresh_token(const std::string& account, std::string token) {
    storage->put(token_key(account), std::move(token));
  }
  template <class T>
  T run(daxo::async::Task<T> task) {
    return daxo::async::block_on(*ns::native_runtime(), std::move(task));
  }
  daxo::Result<GoogleAccess> refresh(const std::string& account) { return run(google_token_refresh(account)); }

  std::shared_ptr<daxo::standin::MemorySecureStorage> storage = std::make_shared<daxo::standin::MemorySecureStorage>();
  daxo::standin::GoogleStandIn google;
};

}  // namespace daxo_app_shared::external_calendars
