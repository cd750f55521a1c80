/*
 * Copies the session's service client, or builds the app's default one after the session-state
 * lock is released.
 */
#include "session_cache/shared_service_client.hpp"

#include "session_cache/client_state.hpp"

namespace daxo_app_shared {

ServiceClient shared_service_client() {
  {
    SessionStateLock session = lock_session_state();
    if (session->service_client) return *session->service_client;
  }
  return make_app_service_client();
}

}  // namespace daxo_app_shared
