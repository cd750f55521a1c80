#include "session_cache/session_cache.hpp"

namespace daxo_app_shared {

const daxo::LockRank kClientStateLockRank{50, "client state"};
const daxo::LockRank kSessionStateLockRank{60, "session state"};

ClientStateCell& lazy_init_client_state() {
  // Function-local statics are initialised once even under concurrent first
  // use; the cells are never destroyed (they outlive every thread).
  static ClientStateCell* cell = new ClientStateCell();
  return *cell;
}

SessionStateCell& lazy_init_session_state() {
  static SessionStateCell* cell = [] {
    auto* c = new SessionStateCell();
    c->state.service_client = std::make_shared<const ServiceClient>(make_app_service_client());
    return c;
  }();
  return *cell;
}

}  // namespace daxo_app_shared
