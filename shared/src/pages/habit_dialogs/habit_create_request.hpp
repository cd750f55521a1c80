// The request that creates a habit with its first policy:
// VAPI_CreateWellbeingHabit with the parameters {"habit": …, "policy": …},
// compact, members of every object in ascending byte order, empty strings
// and arrays kept, "day_goal" only when the policy has one and
// "interrupted_on_start" only when set. A fresh operation uuid is chosen
// once, when the request is built; a retry sends the kept request as it is.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "core/wellbeing/wellbeing_request.hpp"
#include "pages/habit_dialogs/habit_draft.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::habit_dialogs {

inline constexpr std::string_view kCreateHabitApi = "VAPI_CreateWellbeingHabit";

// The goal object: comparator, value, maximum, expected.
json::JsonValue goal_to_json_value(const wellbeing::Goal& goal);

// Puts "end" → kind, date, value into `object` (an object or null).
void json_map_put_end_condition(json::JsonValue& object, const wellbeing::EndCondition& end);

// The policy object; fails when one of its texts is not valid UTF-8.
daxo::Result<json::JsonValue> policy_to_json_value(const wellbeing::Policy& policy);

// The habit object (all 17 members); fails when one of its texts is not
// valid UTF-8.
daxo::Result<json::JsonValue> habit_to_json_value(const wellbeing::Habit& habit);

// The create request under the context's cache generation, or none when a
// text cannot be written or the request checks refuse it.
std::optional<wellbeing::WellbeingRequest> create_wellbeing_habit_request(std::string_view generation,
                                                                         const CreateHabit& create);

}  // namespace daxo_app_shared::habit_dialogs
