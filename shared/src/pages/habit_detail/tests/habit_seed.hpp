// Test support: a habit and its policy put into the wellbeing stand-in as
// the service stores them (the habit dated at its start, the policy under
// its habit and dated from its start), both at version 1.
#pragma once

#include <string>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "standin/services/wellbeing_standin.hpp"

namespace daxo_app_shared::habit_detail::testing {

// `policy` starts from the defaults of a new policy (active, in UTC, from
// the habit's start) before `shape` fills in its answer.
template <class Shape>
void put_habit_with_policy(daxo::standin::WellbeingStandIn& wellbeing, const std::string& user,
                           const std::string& habit_uuid, const std::string& policy_uuid, wellbeing::Habit habit,
                           Shape shape) {
  const std::string rev(64, 'a');
  habit.uuid = habit_uuid;
  if (habit.start_date.empty()) habit.start_date = "2024-01-01";
  habit.version = 1;
  std::string body;
  json::write_json_value(body, wellbeing::habit_to_json(habit));
  wellbeing.put_record(user, {"habit", habit_uuid, 1, rev, false, body, "", habit.start_date});
  wellbeing::Policy p = wellbeing::policy_starting_values();
  p.uuid = policy_uuid;
  p.habit_uuid = habit_uuid;
  p.state = "active";
  p.effective_from = habit.start_date;
  p.time_zone = "UTC";
  p.version = 1;
  shape(p);
  body.clear();
  json::write_json_value(body, wellbeing::policy_to_json(p));
  wellbeing.put_record(user, {"policy", policy_uuid, 1, rev, false, body, habit_uuid, p.effective_from});
}

}  // namespace daxo_app_shared::habit_detail::testing
