/*
 * Races eight threads to the first use of both process-wide cells, then checks that all got the
 * same pair and that it holds its first values, which needs a process where nothing has used the
 * cells before.
 */
#include "session_cache/session_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/zrSockets/service_settings.hpp"

namespace daxo_app_shared {
namespace {

TEST(SessionCache, FirstUseFromManyThreadsCreatesOneSignedOutStateAndOneServiceClient) {
  ServiceSettings settings;
  settings.app_server = "https://cal.example";
  // Must come before the threads start: the service client is built once, together with the
  // session cell, so an address set later would not reach it.
  set_service_settings_for_tests(settings);
  std::vector<ClientStateCell*> clients(8);
  std::vector<SessionStateCell*> sessions(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own slot of vectors sized beforehand, so these writes need no
      // lock.
      clients[i] = &lazy_init_client_state();
      sessions[i] = &lazy_init_session_state();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(clients[i], clients[0]);
    EXPECT_EQ(sessions[i], sessions[0]);
  }
  {
    std::lock_guard g(clients[0]->lock);
    const ClientState& c = clients[0]->state;
    EXPECT_EQ(c.session_phase, 0);
    EXPECT_EQ(c.sign_in_generation, 0u);
    EXPECT_TRUE(c.session_token.empty() && c.user_uuid.empty());
    EXPECT_EQ(c.service_reachability, ServiceReachability::Unknown);
  }
  std::lock_guard g(sessions[0]->lock);
  const SessionState& s = sessions[0]->state;
  EXPECT_TRUE(s.pending_messages.empty());
  EXPECT_EQ(s.epoch, 0u);
  EXPECT_FALSE(s.connection);
  ASSERT_TRUE(s.service_client);
  EXPECT_EQ(s.service_client->base_url, "https://cal.example");
  EXPECT_EQ(s.service_client->timeout_secs, 30u);
  // Drops the settings override only; the session cell lives on with the client already built.
  set_service_settings_for_tests(std::nullopt);
}

}  // namespace
}  // namespace daxo_app_shared
