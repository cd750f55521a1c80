/*
 * Turns a habit and its first policy into the JSON parameters of one create request. Each record
 * is first written by the shared wellbeing writers, then its string lists and nested goals are put
 * in again through this module's helpers. The finished object is checked for UTF-8 as a whole, and
 * a failure in either half means that no request is built.
 */
#include "pages/habit_dialogs/habit_create_request.hpp"

#include <string>

#include "pages/habit_dialogs/habit_checkin_form.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

// Whether every key and text of `value` is valid UTF-8: the writer copies
// non-ASCII bytes as they are, so a broken text must stop here.
bool texts_are_utf8(const json::JsonValue& value) {
  // Works down the value recursively. Numbers, booleans, null and empty containers hold no text
  // and pass.
  if (value.is_string()) return daxo::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!daxo::is_valid_utf8(it.key()) || !texts_are_utf8(it.value())) return false;
    }
    return true;
  }
  if (value.is_array()) {
    for (const json::JsonValue& item : value) {
      if (!texts_are_utf8(item)) return false;
    }
  }
  return true;
}

}  // namespace

json::JsonValue goal_to_json_value(const wellbeing::Goal& goal) { return wellbeing::goal_to_json(goal); }

void json_map_put_end_condition(json::JsonValue& object, const wellbeing::EndCondition& end) {
  object["end"] = wellbeing::end_condition_to_json(end);
}

daxo::Result<json::JsonValue> policy_to_json_value(const wellbeing::Policy& policy) {
  json::JsonValue out = wellbeing::policy_to_json(policy);
  // The answer's labels go through the one string-list writer, which checks
  // each text.
  json::JsonValue& answer = out["answer"];
  if (auto status = json_map_put_str_array(answer, "labels", policy.answer.labels); !status.ok()) {
    return status.error();
  }
  // Assigning to a key replaces what the general writer put there, so these helpers decide the
  // final form of the goals and the end condition.
  out["goal"] = goal_to_json_value(policy.goal);
  if (policy.day_goal) out["day_goal"] = goal_to_json_value(*policy.day_goal);
  json_map_put_end_condition(out, policy.end);
  // Done last, so it also covers the members written above.
  if (!texts_are_utf8(out)) return daxo::make_error_static("policy text not UTF-8");
  return out;
}

daxo::Result<json::JsonValue> habit_to_json_value(const wellbeing::Habit& habit) {
  json::JsonValue out = wellbeing::habit_to_json(habit);
  // Both lists are replaced through the checked writer; the first one that fails ends the
  // conversion with its error.
  if (auto status = json_map_put_str_array(out, "categories", habit.categories); !status.ok()) return status.error();
  if (auto status = json_map_put_str_array(out, "tags", habit.tags); !status.ok()) return status.error();
  if (!texts_are_utf8(out)) return daxo::make_error_static("habit text not UTF-8");
  return out;
}

std::optional<wellbeing::WellbeingRequest> create_wellbeing_habit_request(std::string_view generation,
                                                                         const CreateHabit& create) {
  // Both halves are converted before the request is put together, so a text that cannot be written
  // stops here and no operation uuid is chosen for it.
  auto habit = habit_to_json_value(create.habit);
  if (!habit.ok()) return std::nullopt;
  auto policy = policy_to_json_value(create.policy);
  if (!policy.ok()) return std::nullopt;
  json::JsonValue params = json::JsonValue::object();
  params["habit"] = std::move(habit).value();
  params["policy"] = std::move(policy).value();
  // May itself return none, which is passed on to the caller unchanged.
  return wellbeing::wellbeing_request_with_operation_uuid(kCreateHabitApi, generation, params);
}

}  // namespace daxo_app_shared::habit_dialogs
