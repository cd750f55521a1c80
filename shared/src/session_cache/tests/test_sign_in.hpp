// Test support: the shared service client pointed at a stand-in, and a ready
// sign-in of a made-up account under a new generation (what a real sign-in
// leaves in the client state, without its requests).
#pragma once

#include <memory>
#include <string>

#include "session_cache/client_state.hpp"

namespace daxo_app_shared::testing {

inline void point_service_client_at(std::string base_url) {
  SessionStateLock session = lock_session_state();
  session->service_client = std::make_shared<const ServiceClient>(std::move(base_url));
}

// Signed in as `user` ("u-1@example.com" its login) with the session `token`.
inline void sign_in_for_tests(const std::string& user, const std::string& token) {
  ClientStateLock client = lock_client_state();
  client->sign_in_generation += 1;
  client->primary_login_identifier = user + "@example.com";
  client->session_token = token;
  client->user_uuid = user;
  client->session_phase = zrcore::kSessionPhaseReady;
}

}  // namespace daxo_app_shared::testing
