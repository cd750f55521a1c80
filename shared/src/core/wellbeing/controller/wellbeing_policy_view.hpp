// The policy of a habit in force now, read from the wellbeing view: the
// habit's policy ids, their live "policy" records and the view's server time.
// UI thread, under the controller lock held by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/wellbeing/store/wellbeing_cache.hpp"
#include "core/wellbeing/store/wellbeing_parsed_bodies.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing {

// The live record (kind, uuid) of the view, or null.
const Record* wellbeing_record_get(const store::WellbeingCache& view, std::string_view kind,
                                   std::string_view uuid);

// Whether `policy` has started at the UTC instant `utc_ms`: its effective_from
// is at most the date of that instant in the policy's own zone. An unknown
// zone ("Local" and the empty name included) or an instant outside the
// supported dates is never in force.
bool policy_in_force_at(std::int64_t utc_ms, const Policy& policy);

// The policy of `habit_uuid` in force at the view's server time: among the
// listed policies whose live record belongs to the habit, reads as a policy
// and has started, the greatest (effective_from, uuid) byte-wise. None when
// nothing has started yet.
std::optional<Policy> habit_effective_policy_at(const store::WellbeingCache& view,
                                                std::string_view habit_uuid);
// The same choice over the bodies of `memo` (valid while the memo keeps them).
const Policy* habit_effective_policy_at(const store::WellbeingCache& view, store::ParsedBodies& memo,
                                        std::string_view habit_uuid);

}  // namespace daxo_app_shared::wellbeing
