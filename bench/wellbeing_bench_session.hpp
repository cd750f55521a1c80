// Bench support: a signed-in session of `user` on the loopback services
// stand-in with its wellbeing account under `generation`, the gate without
// spacing.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/wellbeing/wellbeing_gate.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/services/wellbeing_standin.hpp"

namespace daxo_app_shared::bench {

struct WellbeingBenchSession {
  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
  // Takes `standin` by name, so it must stay declared after it: members are built in declaration
  // order.
  daxo::standin::WellbeingStandIn wellbeing{standin};
  const std::string user;
  const std::string generation;
  WellbeingBenchSession(std::string user_uuid, std::string generation_uuid)
      : user(std::move(user_uuid)), generation(std::move(generation_uuid)) {
    install_native_services(test.services);
    {
      // Each lock lives in its own block, so the session lock is released before the client lock
      // is taken.
      SessionStateLock session = lock_session_state();
      session->service_client = std::make_shared<const ServiceClient>(standin.base_url());
    }
    {
      ClientStateLock client = lock_client_state();
      client->sign_in_generation += 1;
      client->primary_login_identifier = "bench@example.com";
      client->session_token = "tok-bench";
      client->user_uuid = user;
      client->session_phase = zrcore::kSessionPhaseReady;
    }
    standin.keep_calls(false);
    // The token must equal the `session_token` set above. The parameters are moved from by now, so
    // the members are read.
    wellbeing.add_account(user, "tok-bench", generation);
    wellbeing::set_wellbeing_gate_spacing(std::chrono::milliseconds(0));
  }
};

}  // namespace daxo_app_shared::bench
