// The connected calendars' refresh hand-off: the failure's own message only,
// success clearing the in-flight mark, and a superseded refresh dropping its
// outcome while the newer one stays in flight.
#include "host/app/external_refresh.hpp"

#include <gtest/gtest.h>

#include "host/app/tests/slot_wait_test_support.hpp"

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_time/civil.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::host {
namespace {

using daxo::async::Task;

Task<daxo::Status> gated_sync(daxo::async::OneshotReceiver<daxo::Status> rx) {
  auto v = co_await std::move(rx);
  if (!v) co_return daxo::make_error_static("sync dropped");
  co_return std::move(*v);
}

class ExternalRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override { install_native_services(test.services); }
  void TearDown() override { clear_native_services(); }
  // Waits until the wake-up count reaches `n`.
  void wait_wakes(std::size_t n) { ASSERT_TRUE(test.waker->wait_for_wakes(n)); }
  void wait_outcome() { wait_for_outcome(slot, *test.waker); }
  daxo::standin::TestNativeServices test;
  ExternalSyncStatus slot = make_client_task_slot<std::monostate>();
};

TEST_F(ExternalRefreshTest, OutcomesAsTheSlotKeepsThem) {
  struct Case {
    const char* what;
    daxo::Status sync;
    std::optional<std::string> failure;
  } cases[] = {
      {"success", daxo::ok_status(), std::nullopt},
      {"wrapped failure",
       daxo::make_error_with_context("Could not sync Google calendars", daxo::make_error_static("HTTP 500")),
       "Could not sync Google calendars"},
  };
  for (auto& c : cases) {
    auto [tx, rx] = daxo::async::oneshot<daxo::Status>();
    ASSERT_TRUE(start_external_calendar_refresh(slot, gated_sync(std::move(rx))).ok());
    EXPECT_EQ(shared_status_snapshot(*slot).status, "Syncing external calendars...");
    tx.send(std::move(c.sync));
    wait_outcome();
    auto outcome = slot->take_outcome();
    ASSERT_TRUE(outcome) << c.what;
    EXPECT_FALSE(shared_status_snapshot(*slot).in_flight) << c.what;
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<ClientTaskError>(*outcome)) << c.what;
      EXPECT_EQ(std::get<ClientTaskError>(*outcome).text, *c.failure);
    } else {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(*outcome)) << c.what;
    }
  }
}

TEST_F(ExternalRefreshTest, ASupersededRefreshDropsItsOutcome) {
  auto [tx1, rx1] = daxo::async::oneshot<daxo::Status>();
  auto [tx2, rx2] = daxo::async::oneshot<daxo::Status>();
  ASSERT_TRUE(start_external_calendar_refresh(slot, gated_sync(std::move(rx1))).ok());
  client_task_slot_reset(*slot);
  ASSERT_TRUE(start_external_calendar_refresh(slot, gated_sync(std::move(rx2))).ok());
  const auto wakes = test.waker->wakes();
  tx1.send(daxo::ok_status());
  wait_wakes(wakes + 1);  // woken even though the outcome is dropped
  EXPECT_FALSE(slot->has_outcome());
  EXPECT_TRUE(shared_status_snapshot(*slot).in_flight);
  tx2.send(daxo::make_error_static("offline"));
  wait_outcome();
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<ClientTaskError>(*outcome).text, "offline");
}

TEST_F(ExternalRefreshTest, TheSyncJobRunsTheConnectedCalendarSync) {
  daxo::standin::TempDir data;
  const std::string folder = data.path().string();
  auto store = external_calendars::external_calendar_store_open_with(
      external_calendars::external_calendar_store_slot_new(), std::string("u-sync"),
      [folder](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "XDG_DATA_HOME") return folder;
        return std::nullopt;
      });
  ASSERT_TRUE(store.ok()) << store.error().to_string();
  // No connected calendars: the run succeeds without a request.
  const std::int64_t start = *daxo::quorrel_time::days_from_civil(2024, 5, 1);
  ASSERT_TRUE(external_calendars_sync_job(slot, *store, start, start + 31, nullptr).ok());
  wait_outcome();
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->index(), 0u);
}

}  // namespace
}  // namespace daxo_app_shared::host
