/*
 * Builds the three requests for a day's entry: read, put and delete. The read is a plain request,
 * while both changes carry an operation id, so a change that could not be handed over can be sent
 * again as the same operation.
 */
#include "pages/wellbeing/wellbeing_reflection_requests.hpp"

#include <string>

namespace daxo_app_shared::wellbeing {

json::JsonValue reflection_to_json(const Reflection& r) {
  // Made an array explicitly, so an entry whose items were all dropped sends an empty list.
  json::JsonValue items = json::JsonValue::array();
  for (const ReflectionItem& item : r.items) items.push_back({{"text", item.text}, {"why", item.why}});
  return json::JsonValue{{"complete", r.complete}, {"date", r.date},         {"items", std::move(items)},
                         {"time_zone", r.time_zone}, {"uuid", r.uuid}, {"version", r.version}};
}

std::optional<WellbeingRequest> reflection_get_request(std::string_view generation, std::string_view date) {
  return wellbeing_request_new("VAPI_GetMyThreeGoodThings", generation, json::JsonValue{{"date", std::string(date)}});
}

// The day is named inside the reflection, not beside it. For a day never stored the expected
// version is 0 and the revision empty.
std::optional<WellbeingRequest> reflection_put_request(std::string_view generation, const Reflection& reflection,
                                                       std::int64_t expected_version,
                                                       std::string_view expected_revision) {
  const json::JsonValue params{{"expected_revision", std::string(expected_revision)},
                               {"expected_version", expected_version},
                               {"reflection", reflection_to_json(reflection)}};
  return wellbeing_request_with_operation_uuid("VAPI_PutMyThreeGoodThings", generation, params);
}

// Sends the date instead of an entry, with the version and revision the draft was loaded at.
std::optional<WellbeingRequest> reflection_delete_request(std::string_view generation, std::string_view date,
                                                          std::int64_t expected_version,
                                                          std::string_view expected_revision) {
  const json::JsonValue params{{"date", std::string(date)},
                               {"expected_revision", std::string(expected_revision)},
                               {"expected_version", expected_version}};
  return wellbeing_request_with_operation_uuid("VAPI_DeleteMyThreeGoodThings", generation, params);
}

}  // namespace daxo_app_shared::wellbeing
