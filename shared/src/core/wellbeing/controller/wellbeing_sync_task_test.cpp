#include "core/wellbeing/controller/wellbeing_sync_task.hpp"

#include <gtest/gtest.h>

#include "core/wellbeing/tests/wellbeing_test_session.hpp"
#include "core/wellbeing/wellbeing_affirmation.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo::standin::ServiceReply;

// The result is dereferenced without a check, so callers pass only dates that exist.
std::int64_t day_of(int y, unsigned m, unsigned d) { return *daxo::quorrel_time::days_from_civil(y, m, d); }

TEST(WellbeingSyncWire, EachKindSendsItsOperationAndParameters) {
  WellbeingWindowRequest window{"2024-01-01", "2024-02-12", {"h1", "h2"}, "", "tok", ""};
  // The payload is compared as exact text, so member order, spacing and the empty strings are part
  // of what a row pins down.
  struct Case {
    const char* name;
    WellbeingSyncRequest request;
    std::int64_t today;
    const char* api;
    const char* generation;
    const char* payload;
  };
  const std::int64_t d20240301 = day_of(2024, 3, 1);
  // Every row is built with generation "g1", so the empty generation in the Bootstrap rows shows
  // that the builder drops it there. Only the "today" view carries dates: 2024-03-01 less 29 days
  // is 2024-02-01, because February has 29 days that year, and plus 2 days is 2024-03-03.
  const Case cases[] = {
      {"automation", AffirmationAutomationRequest{}, d20240301, "VAPI_GetMyAffirmationAutomation", "g1",
       "{}"},
      {"journal page", ReflectionListRequest{"2024-01-01", "2024-02-01", "", "", 50, false}, d20240301,
       "VAPI_ListMyThreeGoodThings", "g1",
       R"({"cursor":"","from_date":"2024-01-01","include_previews":false,"limit":50,"search":"","to_date":"2024-02-01"})"},
      {"bootstrap week", BootstrapRequest{WellbeingView::Week}, d20240301, "VAPI_GetMyWellbeingBootstrap", "",
       R"({"limit":20,"view":"week"})"},
      {"bootstrap month", BootstrapRequest{WellbeingView::Month}, d20240301, "VAPI_GetMyWellbeingBootstrap",
       "", R"({"limit":20,"view":"month"})"},
      {"bootstrap today, leap February", BootstrapRequest{WellbeingView::Today}, d20240301,
       "VAPI_GetMyWellbeingBootstrap", "",
       R"({"from_date":"2024-02-01","limit":20,"to_date":"2024-03-03","view":"today"})"},
      {"bootstrap today, new year", BootstrapRequest{WellbeingView::Today}, day_of(2025, 1, 1),
       "VAPI_GetMyWellbeingBootstrap", "",
       R"({"from_date":"2024-12-03","limit":20,"to_date":"2025-01-03","view":"today"})"},
      {"first habit page", HabitListRequest{""}, d20240301, "VAPI_ListMyWellbeingHabits", "g1",
       R"({"cursor":"","limit":100,"status":"active"})"},
      {"window", window, d20240301, "VAPI_LoadMyWellbeingWindows", "g1",
       R"({"windows":[{"category_uuid":"","cursor":"","from_date":"2024-01-01","habit_uuids":["h1","h2"],"known_token":"tok","to_date":"2024-02-12"}]})"},
      {"sync", IncrementalSyncRequest{"c9"}, d20240301, "VAPI_SyncMyWellbeing", "g1",
       R"({"cursor":"c9","limit":100})"},
  };
  for (const Case& c : cases) {
    std::optional<WellbeingRequest> wire = wellbeing_sync_wire_request(c.request, "g1", c.today);
    // The assert ends the test at a row that was not built, before the lines below dereference it.
    ASSERT_TRUE(wire) << c.name;
    EXPECT_EQ(wire->api, c.api) << c.name;
    EXPECT_EQ(wire->generation, c.generation) << c.name;
    EXPECT_EQ(wire->payload_json, c.payload) << c.name;
    // The builder leaves the receipt empty; the task puts it in afterwards, as the call check in
    // the next test shows.
    EXPECT_TRUE(wire->operation_uuid.empty() && wire->write_receipt.empty() && wire->batch.empty()) << c.name;
  }
  // A habit list that cannot be written as JSON text is refused, as is a
  // "today" outside the four-digit years.
  window.habit_uuids.push_back("\xff\xfe");
  // The bytes ff fe are not valid UTF-8. Both entry points must refuse them, the general one and
  // the window one.
  EXPECT_FALSE(wellbeing_sync_wire_request(window, "g1", d20240301));
  EXPECT_FALSE(load_my_wellbeing_windows_request("g1", window));
  // Two days after 9999-12-30 is 10000-01-01, which has a five-digit year. The week view sends no
  // dates, so the same day is accepted there.
  EXPECT_FALSE(wellbeing_sync_wire_request(BootstrapRequest{}, "g1", day_of(9999, 12, 30)));
  EXPECT_TRUE(wellbeing_sync_wire_request(BootstrapRequest{WellbeingView::Week}, "g1", day_of(9999, 12, 30)));
}

class WellbeingSyncTaskCall : public testing::WellbeingTestSession {};

TEST_F(WellbeingSyncTaskCall, DeliversTheReplyWithItsRequestOrAFailureTextAlone) {
  const std::int64_t today = day_of(2024, 3, 1);
  // A service failure is a reply: its code and the request come back, the
  // receipt given at start is the one sent.
  standin.push_reply("VAPI_SyncMyWellbeing", ServiceReply::fail("VAPI_SyncMyWellbeing", "219903"));
  auto failed = run(wellbeing_sync_task(generation, "r7", session_credentials_clone(),
                                        IncrementalSyncRequest{"c1"}, today));
  // The job itself succeeds although the service refused; the refusal is read from the reply, and
  // the failure text stays empty.
  ASSERT_TRUE(failed.ok());
  EXPECT_TRUE(failed->failure.empty());
  EXPECT_FALSE(failed->reply.success);
  EXPECT_EQ(failed->reply.code, "219903");
  ASSERT_TRUE(failed->request);
  // The expected value is wrapped in the variant type, so the comparison covers the kind of
  // request as well as its cursor.
  EXPECT_EQ(*failed->request, WellbeingSyncRequest(IncrementalSyncRequest{"c1"}));
  auto calls = standin.calls_of("VAPI_SyncMyWellbeing");
  ASSERT_EQ(calls.size(), 1u);
  // The generation comes second, the receipt given at start fourth and the payload last.
  EXPECT_EQ(calls[0].request->p3,
            (std::vector<std::string>{"1", generation, "", "r7", R"({"cursor":"c1","limit":100})"}));

  // A broken reply is "connection" without the request.
  timing->advance(std::chrono::seconds(1));
  standin.push_reply("VAPI_SyncMyWellbeing", ServiceReply::malformed("{"));
  auto broken = run(
      wellbeing_sync_task(generation, "", session_credentials_clone(), IncrementalSyncRequest{"c1"}, today));
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(broken->failure, "connection");
  EXPECT_FALSE(broken->request);

  // A request that cannot be built is "219910" and nothing is sent.
  WellbeingWindowRequest window{"2024-01-01", "2024-02-12", {"\xff"}, "", "", ""};
  auto refused = run(wellbeing_sync_task(generation, "", session_credentials_clone(), window, today));
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->failure, "219910");
  EXPECT_FALSE(refused->request);
  // With no call recorded, the refusal is known to come before the gate and not from a reply.
  EXPECT_TRUE(standin.calls_of("VAPI_LoadMyWellbeingWindows").empty());
}

TEST_F(WellbeingSyncTaskCall, AffirmationPreviewComesBackAsASelectionOfTheShownConfig) {
  AffirmationConfig config;
  config.enabled = true;
  config.time_zone = "Europe/Berlin";
  config.rotation = "sequential";
  config.start_date = "2025-12-01";
  // Only the second text is marked true, and it is the one the selection must show.
  config.texts = {{"11111111-0000-4000-8000-00000000000a", "I am calm", false},
                  {"11111111-0000-4000-8000-00000000000b", "I am kind", true}};
  config.reminders = {{"22222222-0000-4000-8000-000000000001", "08:00", {1, 2, 3, 4, 5, 6, 7}, true}};
  config.version = 2;
  json::JsonValue params = json::JsonValue::object({{"automation", affirmation_config_to_json(config)},
                                                    {"date", "2026-01-01"},
                                                    {"reminder_uuid", config.reminders[0].uuid}});
  // The request is dereferenced directly, so these parameters have to be buildable.
  WellbeingGateOutcome reply = send(*wellbeing_request_new("VAPI_PreviewMyAffirmation", generation, params));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->success && reply->response);
  ASSERT_EQ(reply->response->records.size(), 1u);
  // The record is read against the owner and the config that was sent; both go into the check.
  auto selection = affirmation_selection_from_record(user, config, reply->response->records[0]);
  ASSERT_TRUE(selection) << selection.error();
  EXPECT_EQ(selection->text, "I am kind");
  // The same record for another owner does not pass.
  EXPECT_FALSE(affirmation_selection_from_record(testing::fresh_uuid(), config, reply->response->records[0]));
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
