// The three journal operations of the service as wellbeing requests: the
// day's read, the day's put and its delete. Parameters are JSON objects
// (members in key order); user texts reach a request only through the JSON
// writer. The put and the delete carry a fresh operation uuid.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "core/wellbeing/wellbeing_request.hpp"

namespace daxo_app_shared::wellbeing {

// The JSON object of a reflection: its six members, each item {"text","why"}.
json::JsonValue reflection_to_json(const Reflection& reflection);

// "VAPI_GetMyThreeGoodThings" {"date"}.
std::optional<WellbeingRequest> reflection_get_request(std::string_view generation, std::string_view date);
// "VAPI_PutMyThreeGoodThings" {"expected_revision","expected_version","reflection"}: the stored
// record's version and revision (0 and "" for a day never stored).
std::optional<WellbeingRequest> reflection_put_request(std::string_view generation, const Reflection& reflection,
                                                       std::int64_t expected_version,
                                                       std::string_view expected_revision);
// "VAPI_DeleteMyThreeGoodThings" {"date","expected_revision","expected_version"}.
std::optional<WellbeingRequest> reflection_delete_request(std::string_view generation, std::string_view date,
                                                          std::int64_t expected_version,
                                                          std::string_view expected_revision);

}  // namespace daxo_app_shared::wellbeing
