// Which policy of a habit is in force, and a policy's "today".
//
// One core, policy_in_force: the greatest (effective_from, uuid), compared
// byte-wise, among the policies that have started by a day, where the day is
// either one fixed date or today in each policy's own zone. Every user keeps
// its own answer for the time before the first start (the current policy of a
// fetched habit falls back to the earliest one).
//
// "Today" is never the local clock: it is the server time of the reply the
// habit came with, taken into a zone through the time layer's day functions
// (which answer none outside the supported dates instead of stopping).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/wellbeing_habit_fetch.hpp"

namespace daxo_app_shared::wellbeing {

// The date ("%Y-%m-%d") at `utc_ms` in the zone named exactly `zone_name`;
// none for an unknown zone or a date outside the supported range.
std::optional<std::string> local_date_in_zone(std::int64_t utc_ms, std::string_view zone_name);

// The policy in force on the day `day_of(policy)` gives for each policy (a
// date text, compared byte-wise with effective_from): the greatest
// (effective_from, uuid) among those with effective_from <= that day; none
// when no policy has started.
//
// The list is walked from its end and a policy that cannot beat the best one
// found is not asked for its day, so a list in effective_from order (as the
// fetch gives it) asks only until the latest started policy.
template <class DayOf>
const VersionedPolicy* policy_in_force(const std::vector<VersionedPolicy>& policies, DayOf&& day_of) {
  const VersionedPolicy* best = nullptr;
  for (auto it = policies.rbegin(); it != policies.rend(); ++it) {
    const Policy& p = it->policy;
    if (best) {
      const Policy& b = best->policy;
      if (p.effective_from < b.effective_from || (p.effective_from == b.effective_from && p.uuid <= b.uuid)) continue;
    }
    if (std::string_view(p.effective_from) > std::string_view(day_of(p))) continue;
    best = &*it;
  }
  return best;
}

// The policy in force on the fixed date `day` (none before the first start).
const VersionedPolicy* policy_for_date(const std::vector<VersionedPolicy>& policies, std::string_view day);

// The policy in force today, each policy judged by the date of its own zone at
// the habit's server time; the earliest policy when none has started. Each
// zone is looked up once per call. The fetch guarantees a non-empty list and
// known zones; a list that breaks them stops the program.
const VersionedPolicy& habit_current_policy(const HabitWithPolicies& habit);

}  // namespace daxo_app_shared::wellbeing
