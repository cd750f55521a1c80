/*
 * Chooses which of a habit's policies applies at the view's server time. Both overloads walk the
 * habit's id list, fetch records through wellbeing_record_get and drop those that are deleted,
 * belong to another habit or do not parse. One parses afresh, hands the candidates to
 * policy_in_force and returns a copy; the other reads bodies through the memo and keeps the best
 * so far in a single pass. The selection rule lives in both, so a change to one has to be made in
 * the other.
 */
#include "core/wellbeing/controller/wellbeing_policy_view.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/wellbeing/wellbeing_policy.hpp"

namespace daxo_app_shared::wellbeing {

const Record* wellbeing_record_get(const store::WellbeingCache& view, std::string_view kind,
                                   std::string_view uuid) {
  if (!view.records) return nullptr;
  // The map's key is a pair of owned texts; a probe key is built once.
  auto it = view.records->find(store::TextPair(std::string(kind), std::string(uuid)));
  // A deleted record reads the same as a missing one, so callers need no check of their own.
  if (it == view.records->end() || it->second.deleted) return nullptr;
  return &it->second;
}

bool policy_in_force_at(std::int64_t utc_ms, const Policy& policy) {
  std::optional<std::string> today = local_date_in_zone(utc_ms, policy.time_zone);
  // Byte order equals date order for YYYY-MM-DD text. The first day counts: a policy from
  // 2024-03-01 is in force once its zone's date reads 2024-03-01.
  return today && std::string_view(policy.effective_from) <= std::string_view(*today);
}

std::optional<Policy> habit_effective_policy_at(const store::WellbeingCache& view,
                                                std::string_view habit_uuid) {
  auto ids = view.policy_ids.find(habit_uuid);
  if (ids == view.policy_ids.end() || ids->second.empty()) return std::nullopt;
  // Readable policies of this habit with their local "today"; the set is in
  // ascending uuid order, which the core's choice keeps for equal dates.
  std::vector<VersionedPolicy> candidates;
  std::vector<std::string> days;
  for (const std::string& uuid : ids->second) {
    const Record* record = wellbeing_record_get(view, "policy", uuid);
    if (record == nullptr || record->parent_uuid != habit_uuid) continue;
    std::optional<Policy> policy = parse_policy_json(*record);
    if (!policy) continue;
    std::optional<std::string> today = local_date_in_zone(view.server_now_ms, policy->time_zone);
    if (!today) continue;
    candidates.push_back(
        VersionedPolicy{std::move(*policy), RecordVersion{record->revision, record->version}});
    // Pushed in step with the candidate, so days[i] is the local date for candidates[i].
    days.push_back(std::move(*today));
  }
  if (candidates.empty()) return std::nullopt;
  // The day is looked up by the policy's address, so the reference passed in must point into
  // `candidates`; a copy would match no element and the loop would not stop.
  const VersionedPolicy* best = policy_in_force(candidates, [&](const Policy& p) -> std::string_view {
    std::size_t index = 0;
    while (&candidates[index].policy != &p) ++index;
    return days[index];
  });
  if (best == nullptr) return std::nullopt;
  return best->policy;
}

const Policy* habit_effective_policy_at(const store::WellbeingCache& view, store::ParsedBodies& memo,
                                        std::string_view habit_uuid) {
  auto ids = view.policy_ids.find(habit_uuid);
  if (ids == view.policy_ids.end()) return nullptr;
  const Policy* best = nullptr;
  for (const std::string& uuid : ids->second) {
    const Record* record = wellbeing_record_get(view, "policy", uuid);
    if (record == nullptr || record->parent_uuid != habit_uuid) continue;
    const Policy* p = memo.policy(*record);
    if (p == nullptr) continue;
    // Greatest (effective_from, uuid) among the started ones.
    if (best && (p->effective_from < best->effective_from ||
                 (p->effective_from == best->effective_from && p->uuid <= best->uuid))) {
      continue;
    }
    // Tested after the comparison, so a policy that loses to the current best costs no zone
    // lookup.
    if (!policy_in_force_at(view.server_now_ms, *p)) continue;
    best = p;
  }
  return best;
}

}  // namespace daxo_app_shared::wellbeing
