// For the import's separate programs (the crash loop's child, the tool, the
// benchmark): native services over `storage`, the shared service client at
// `base_url`, and a ready session of `user` with `token`, as a sign-in
// leaves them.
#pragma once

#include <memory>
#include <string>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_cache.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::calendar_import::testing {

inline void sign_in_at(const daxo::standin::TestNativeServices& services, const std::string& base_url,
                       const std::string& user, const std::string& token) {
  install_native_services(services.services);
  {
    SessionStateLock session = lock_session_state();
    session->service_client = std::make_shared<const ServiceClient>(base_url);
  }
  ClientStateLock client = lock_client_state();
  client->sign_in_generation += 1;
  client->primary_login_identifier = user + "@example.com";
  client->session_token = token;
  client->user_uuid = user;
  client->session_phase = zrcore::kSessionPhaseReady;
}

}  // namespace daxo_app_shared::calendar_import::testing
