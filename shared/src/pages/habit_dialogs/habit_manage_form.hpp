// The editable form of a habit that exists: "Habit Settings" edits its
// title, question, three colours and tags, and may change its status from an
// effective date on. Saving turns the form into one patch of the habit
// ("VAPI_PatchWellbeingHabit"); deleting into "VAPI_DeleteWellbeingHabit".
//
// A patch carries only what the user changed: a text the form never shows
// (the description, the time of day) is never sent, so an edit here cannot
// erase what another client stored, and only the fields the patch carries are
// checked (a habit stored elsewhere with a text this form would refuse can
// still be paused). Both requests carry the versions and revisions of the
// records they were made from.
//
// "Today" is never the device clock: it is the loaded habit's server time
// taken into the zone of the policy in question.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/wellbeing/wellbeing_habit_fetch.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "core/wellbeing/wellbeing_request.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::habit_dialogs {

inline constexpr std::string_view kPatchHabitApi = "VAPI_PatchWellbeingHabit";
inline constexpr std::string_view kDeleteHabitApi = "VAPI_DeleteWellbeingHabit";

inline constexpr std::size_t kHabitIconMaxScalars = 80;
inline constexpr std::size_t kHabitMaxTags = 30;
inline constexpr std::size_t kHabitTagMaxScalars = 80;

// The form of one loaded habit (the loaded record stays in `item`).
struct HabitManageDraft {
  wellbeing::HabitWithPolicies item;
  std::string title;
  std::string question;
  std::string colour;
  std::string colour2;
  std::string colour3;
  std::string icon;       // not editable here; kept to compare
  std::string tags_text;  // one tag per line
  std::string status_choice;  // "" (unchanged), "active", "paused", "archived"
  std::string effective_date;  // "%Y-%m-%d"
  std::string today;           // in the current policy's zone at the item's instant
  std::string new_policy_uuid;  // a new policy version's uuid
};
using HabitManageForm = HabitManageDraft;

// The form of a loaded habit: the texts copied, the tags one per line, the
// effective date the later of the start date and today (in the current
// policy's zone at the item's instant), a fresh policy uuid. None when that
// today cannot be found (a date outside the zone data).
std::optional<HabitManageDraft> habit_manage_form_seed(wellbeing::HabitWithPolicies item);
inline std::optional<HabitManageDraft> habit_manage_draft_new(wellbeing::HabitWithPolicies item) {
  return habit_manage_form_seed(std::move(item));
}

// The tags of a tags text: lines split at each line feed, trimmed, empty
// ones dropped.
std::vector<std::string> habit_tags_from_text(std::string_view text);
// Whether a tag breaks the rules: a NUL, invalid UTF-8 or above 80 scalars.
bool habit_tags_invalid(const std::vector<std::string>& tags);

// A change of the habit's policy: its new record and the expected version
// and revision of the policy it replaces (0 and "" for a new version).
struct HabitPolicyChange {
  wellbeing::Policy policy;
  std::int64_t expected_version = 0;
  std::string expected_revision;
  friend bool operator==(const HabitPolicyChange&, const HabitPolicyChange&) = default;
};
struct HabitPolicyUnchanged {
  friend bool operator==(const HabitPolicyUnchanged&, const HabitPolicyUnchanged&) = default;
};
struct HabitPolicyInvalid {
  friend bool operator==(const HabitPolicyInvalid&, const HabitPolicyInvalid&) = default;
};
using HabitPolicyOutcome = std::variant<HabitPolicyUnchanged, HabitPolicyInvalid, HabitPolicyChange>;

// No change without a status choice or when the policy in force on the
// effective date already has it; invalid for another word, a date that is
// not canonical, before the habit's start, before the first policy or
// before today in the zone of the policy it falls in. The change is in place
// when the effective date is that policy's own, else a new version.
HabitPolicyOutcome habit_manage_policy_change(const HabitManageDraft& draft);

// The parameters of a habit patch; absent optional keys are left out.
struct HabitPatch {
  std::int64_t expected_version = 0;
  std::string expected_revision;
  std::string habit_uuid;
  std::optional<std::string> title;
  std::optional<std::string> question;
  std::optional<std::string> colour;
  std::optional<std::string> colour2;
  std::optional<std::string> colour3;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> tags;
  std::optional<wellbeing::Policy> policy;
  std::int64_t policy_expected_version = 0;
  std::string policy_expected_revision;
  friend bool operator==(const HabitPatch&, const HabitPatch&) = default;
};

// The patch of the draft, or none when a field it would carry breaks a rule
// (title: not blank, at most 240 scalars; question: at most 500; icon: at
// most 80; colours: empty or "#" and six hex digits; tags: at most 30 of at
// most 80; no NUL anywhere; valid UTF-8) or the policy change is invalid.
// A title that equals the stored one byte for byte is kept as it stands,
// another is trimmed.
std::optional<HabitPatch> habit_manage_patch(const HabitManageDraft& draft);

// The request of a patch under `generation`, with a fresh operation uuid.
std::optional<wellbeing::WellbeingRequest> patch_wellbeing_habit_request(std::string_view generation,
                                                                        const HabitPatch& patch);
// The delete of the draft's habit at its loaded version and revision.
std::optional<wellbeing::WellbeingRequest> delete_wellbeing_habit_request(std::string_view generation,
                                                                         const HabitManageDraft& draft);

// One option of the schedule list: label and policy uuid.
struct HabitPolicyLabel {
  std::string label;
  std::string uuid;
  friend bool operator==(const HabitPolicyLabel&, const HabitPolicyLabel&) = default;
};
// The policies from `reference` on (effective_from not earlier than its), in
// list order, each labelled "effective_from · status · zone" (status
// "Archived", "Paused", else "Active", in the user's language).
std::vector<HabitPolicyLabel> habit_scheduled_policy_labels(const std::vector<wellbeing::VersionedPolicy>& policies,
                                                            const wellbeing::Policy& reference);

}  // namespace daxo_app_shared::habit_dialogs
