/*
 * Builds one reflection and turns it into put, delete and get requests, comparing their parameter
 * text exactly or by prefix. The reflection inside the put is then written out, parsed and
 * compared with the one that went in.
 */
#include "pages/wellbeing/wellbeing_reflection_requests.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::wellbeing {
namespace {

constexpr std::string_view kGeneration = "dddddddd-0000-4000-8000-000000000001";

TEST(WellbeingReflectionRequests, ParametersInKeyOrderAndTheReflectionReadsBack) {
  Reflection r;
  r.uuid = reflection_record_uuid("cccccccc-0000-4000-8000-000000000001", "2024-05-01");
  r.date = "2024-05-01";
  r.time_zone = "Europe/Berlin";
  // A quote, a newline, a tab and a non-ASCII letter, plus an empty why, so the round trip covers
  // escaping too.
  r.items = {{"a \"quoted\"\nline \u00e9", ""}, {"b", "why\tnot"}};
  r.complete = false;
  r.version = 3;
  // The expected version 4 differs from r.version 3: a request that took the reflection's own
  // version would fail the prefix check.
  const std::optional<WellbeingRequest> put = reflection_put_request(kGeneration, r, 4, std::string(64, 'a'));
  ASSERT_TRUE(put);
  EXPECT_EQ(put->api, "VAPI_PutMyThreeGoodThings");
  EXPECT_EQ(put->generation, kGeneration);
  EXPECT_TRUE(is_canonical_uuid(put->operation_uuid));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(put->payload_json.rfind("{\"expected_revision\":\"" + std::string(64, 'a') + "\",\"expected_version\":4,"
                                    "\"reflection\":{\"complete\":false,\"date\":\"2024-05-01\",\"items\":[{\"text\":",
                                    0),
            0u)
      << put->payload_json;
  // The body the service stores is what the reader takes back.
  auto params = json::parse_json_value(put->payload_json);
  ASSERT_TRUE(params.ok());
  std::string body;
  json::write_json_value(body, (*params)["reflection"]);
  auto back = parse_reflection_text(body);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);

  const std::optional<WellbeingRequest> del = reflection_delete_request(kGeneration, "2024-05-01", 4, "rev");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->payload_json, R"({"date":"2024-05-01","expected_revision":"rev","expected_version":4})");
  // Each change needs its own operation uuid.
  EXPECT_NE(del->operation_uuid, put->operation_uuid);
  const std::optional<WellbeingRequest> get = reflection_get_request(kGeneration, "2024-05-01");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->payload_json, R"({"date":"2024-05-01"})");
  EXPECT_TRUE(get->operation_uuid.empty()) << "a read carries no operation uuid";
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
