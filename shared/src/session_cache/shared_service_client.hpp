// The shared service client of the signed-in state, for every service client
// that sends requests on behalf of the session.
#pragma once

#include "core/zrSockets/transport.hpp"

namespace daxo_app_shared {

// A copy of the service client held in the session state, taken under the
// session-state lock (held only for the copy). While the state holds none,
// the application server's configured base address with 30 seconds.
ServiceClient shared_service_client();

}  // namespace daxo_app_shared
