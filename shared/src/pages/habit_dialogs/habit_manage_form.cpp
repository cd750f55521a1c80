/*
 * Turns a loaded habit into an editable draft, and the draft into a patch or a delete request. The
 * seed copies the record's texts and keeps the whole record in the draft, so that saving can
 * compare each edit with what was loaded. A save runs in two steps: habit_manage_patch checks the
 * edits and drops the unchanged ones, then patch_wellbeing_habit_request writes the rest as JSON.
 * The status choice is resolved on its own by habit_manage_policy_change, whose outcome the patch
 * folds in. Failures come back as an empty optional or an invalid outcome, without a reason.
 */
#include "pages/habit_dialogs/habit_manage_form.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/ids/uuid.hpp"
#include "core/json/strict_json.hpp"
#include "core/wellbeing/wellbeing_policy.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "pages/habit_dialogs/habit_create_request.hpp"
#include "pages/habit_dialogs/habit_draft.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::habit_dialogs {
namespace {

// Ends the process when no uuid can be made, so a caller can use the result without checking it.
std::string fresh_uuid() {
  auto uuid = ids::new_uuid_v4();
  if (!uuid.ok()) {
    std::fputs("habit settings: the random source failed; no uuid can be made\n", stderr);
    std::abort();
  }
  return ids::uuid_text(*uuid);
}

// Puts a line feed between tags but none at the end: {"books", "evening"} gives "books\nevening"
// and no tags give "". The seed and the patch must both use this joining, because the patch finds
// a tag edit by comparing the two texts.
std::string joined_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += '\n';
    out += tags[i];
  }
  return out;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Valid UTF-8 without NUL, at most `max` scalars.
bool text_fits(std::string_view text, std::size_t max) {
  // Validity is tested before the count, so only valid text is counted. The limit is in scalars,
  // not bytes: 240 two-byte letters take 480 bytes and still fit a limit of 240.
  return !has_nul(text) && daxo::is_valid_utf8(text) && utf8_scalar_count(text) <= max;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool colour_fits(std::string_view text) {
  // Empty is a valid value and means that no colour is set.
  if (text.empty()) return true;
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!is_hex(text[i])) return false;
  }
  return true;
}

// `edited` when it differs from `stored`, else none.
std::optional<std::string> changed(const std::string& edited, const std::string& stored) {
  // A cleared field gives a present but empty string, which is sent; none means that the field is
  // not sent.
  if (edited == stored) return std::nullopt;
  return edited;
}

}  // namespace

std::optional<HabitManageDraft> habit_manage_form_seed(wellbeing::HabitWithPolicies item) {
  const wellbeing::VersionedPolicy& current = wellbeing::habit_current_policy(item);
  std::optional<std::string> today = wellbeing::local_date_in_zone(item.server_now_ms, current.policy.time_zone);
  if (!today) return std::nullopt;
  HabitManageDraft d;
  const wellbeing::Habit& h = item.habit;
  d.title = h.title;
  d.question = h.question;
  d.colour = h.colour;
  d.colour2 = h.colour2;
  d.colour3 = h.colour3;
  d.icon = h.icon;
  d.tags_text = joined_tags(h.tags);
  // Dates written as year, month and day with leading zeros sort as text in calendar order. A
  // start of 2026-03-11 with today at 2026-03-10 gives 2026-03-11. This must run before `today` is
  // moved from below.
  d.effective_date = std::string_view(h.start_date) < std::string_view(*today) ? *today : h.start_date;
  d.today = std::move(*today);
  d.new_policy_uuid = fresh_uuid();
  // Moved last, since `h` refers into `item` and is read above.
  d.item = std::move(item);
  return d;
}

std::vector<std::string> habit_tags_from_text(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  // The bound is inclusive, so an empty text or one that ends in a line feed gives one more empty
  // piece, which is dropped. At the last piece `end` is the size, and `start` then becomes size +
  // 1 and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = daxo::trim_unicode_whitespace(text.substr(start, end - start));
    if (!piece.empty()) tags.emplace_back(piece);
    start = end + 1;
  }
  return tags;
}

// Looks at each tag alone; the limit on their number is checked in habit_manage_patch.
bool habit_tags_invalid(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) {
    if (!text_fits(tag, kHabitTagMaxScalars)) return true;
  }
  return false;
}

HabitPolicyOutcome habit_manage_policy_change(const HabitManageDraft& draft) {
  const std::string& status = draft.status_choice;
  // Returns before the date is looked at, so an unusable date does not block a save that leaves
  // the status alone.
  if (status.empty()) return HabitPolicyUnchanged{};
  const std::string& date = draft.effective_date;
  // The canonical form is checked first because the comparisons below order dates as text, which
  // "2026-3-20" would break.
  if ((status != "active" && status != "paused" && status != "archived") || !wellbeing::is_canonical_iso_date(date) ||
      std::string_view(date) < std::string_view(draft.item.habit.start_date))
    return HabitPolicyInvalid{};
  const std::vector<wellbeing::VersionedPolicy>& policies = draft.item.policies;
  const wellbeing::VersionedPolicy* in_force = nullptr;
  // Searches from the back for the first policy that starts on or before the date, which relies on
  // the list being in ascending order of effective_from. With policies from 2026-01-05 and
  // 2026-03-12, the date 2026-03-10 finds the first and 2026-03-20 the second.
  for (auto it = policies.rbegin(); it != policies.rend(); ++it) {
    if (std::string_view(it->policy.effective_from) <= std::string_view(date)) {
      in_force = &*it;
      break;
    }
  }
  if (in_force == nullptr) return HabitPolicyInvalid{};
  // Worked out again instead of using draft.today, because the policy found here may have another
  // time zone than the current one.
  const std::optional<std::string> today =
      wellbeing::local_date_in_zone(draft.item.server_now_ms, in_force->policy.time_zone);
  if (!today || std::string_view(date) < std::string_view(*today)) return HabitPolicyInvalid{};
  // Comes after the date checks, so a past date is invalid even when the state would stay the
  // same.
  if (in_force->policy.state == status) return HabitPolicyUnchanged{};
  HabitPolicyChange change;
  change.policy = in_force->policy;
  if (in_force->policy.effective_from == date) {
    change.expected_version = in_force->record_version.version;
    change.expected_revision = in_force->record_version.revision;
  } else {
    // The other fields, such as schedule, goal and zone, stay as copied from the policy in force.
    // The expected version and revision keep their defaults of 0 and "".
    change.policy.uuid = draft.new_policy_uuid;
    change.policy.version = 0;
    change.policy.interrupted_on_start = false;
  }
  change.policy.effective_from = date;
  change.policy.state = status;
  return change;
}

std::optional<HabitPatch> habit_manage_patch(const HabitManageDraft& draft) {
  const wellbeing::Habit& habit = draft.item.habit;
  HabitPatch patch;
  patch.expected_version = draft.item.record_version.version;
  patch.expected_revision = draft.item.record_version.revision;
  patch.habit_uuid = habit.uuid;
  // An untouched title skips the trim. Otherwise a stored "  Read" would become "Read", count as
  // changed and be sent without any edit.
  const std::string title =
      draft.title == habit.title ? draft.title : std::string(daxo::trim_unicode_whitespace(draft.title));
  patch.title = changed(title, habit.title);
  if (patch.title && (patch.title->empty() || !text_fits(*patch.title, kHabitTitleMaxScalars))) return std::nullopt;
  // The question is not trimmed, and unlike the title it may be emptied.
  patch.question = changed(draft.question, habit.question);
  if (patch.question && !text_fits(*patch.question, kHabitQuestionMaxScalars)) return std::nullopt;
  patch.icon = changed(draft.icon, habit.icon);
  if (patch.icon && !text_fits(*patch.icon, kHabitIconMaxScalars)) return std::nullopt;
  patch.colour = changed(draft.colour, habit.colour);
  patch.colour2 = changed(draft.colour2, habit.colour2);
  patch.colour3 = changed(draft.colour3, habit.colour3);
  for (const std::optional<std::string>* colour : {&patch.colour, &patch.colour2, &patch.colour3}) {
    if (*colour && !colour_fits(**colour)) return std::nullopt;
  }
  // Compares texts, not lists: an added blank line alone makes the tags count as changed, and the
  // same list is then sent again.
  if (draft.tags_text != joined_tags(habit.tags)) {
    std::vector<std::string> tags = habit_tags_from_text(draft.tags_text);
    // Counted after empty lines are dropped, so blank lines do not use up the limit.
    if (tags.size() > kHabitMaxTags || habit_tags_invalid(tags)) return std::nullopt;
    patch.tags = std::move(tags);
  }
  HabitPolicyOutcome policy = habit_manage_policy_change(draft);
  if (std::holds_alternative<HabitPolicyInvalid>(policy)) return std::nullopt;
  // For an unchanged policy neither branch applies, and the patch keeps no policy with 0 and "" as
  // its expected version and revision.
  if (auto* c = std::get_if<HabitPolicyChange>(&policy)) {
    patch.policy = std::move(c->policy);
    patch.policy_expected_version = c->expected_version;
    patch.policy_expected_revision = std::move(c->expected_revision);
  }
  return patch;
}

std::optional<wellbeing::WellbeingRequest> patch_wellbeing_habit_request(std::string_view generation,
                                                                        const HabitPatch& patch) {
  json::JsonValue params = json::JsonValue::object();
  params["expected_version"] = patch.expected_version;
  params["expected_revision"] = patch.expected_revision;
  params["habit_uuid"] = patch.habit_uuid;
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"title", &patch.title},     {"question", &patch.question}, {"colour", &patch.colour},
      {"colour2", &patch.colour2}, {"colour3", &patch.colour3},   {"icon", &patch.icon}};
  for (const auto& [key, value] : texts) {
    // Tests whether the optional is present, not whether its text is empty, so a cleared question
    // goes out as "".
    if (!*value) continue;
    if (!daxo::is_valid_utf8(**value)) return std::nullopt;
    params[key] = **value;
  }
  // A present but empty list is sent as an empty array, which differs from leaving the tags out.
  if (patch.tags) {
    json::JsonValue tags = json::JsonValue::array();
    for (const std::string& tag : *patch.tags) {
      if (!daxo::is_valid_utf8(tag)) return std::nullopt;
      tags.push_back(tag);
    }
    params["tags"] = std::move(tags);
  }
  if (patch.policy) {
    auto policy = policy_to_json_value(*patch.policy);
    if (!policy.ok()) return std::nullopt;
    params["policy"] = std::move(policy).value();
  }
  // Written even when the patch has no policy, then as 0 and "".
  params["policy_expected_version"] = patch.policy_expected_version;
  params["policy_expected_revision"] = patch.policy_expected_revision;
  if (!daxo::is_valid_utf8(patch.expected_revision) || !daxo::is_valid_utf8(patch.habit_uuid) ||
      !daxo::is_valid_utf8(patch.policy_expected_revision))
    return std::nullopt;
  return wellbeing::wellbeing_request_with_operation_uuid(kPatchHabitApi, generation, params);
}

// Reads only the loaded record in `item`, so edits that would fail a save do not stop a delete.
std::optional<wellbeing::WellbeingRequest> delete_wellbeing_habit_request(std::string_view generation,
                                                                         const HabitManageDraft& draft) {
  const wellbeing::HabitWithPolicies& item = draft.item;
  if (!daxo::is_valid_utf8(item.habit.uuid) || !daxo::is_valid_utf8(item.record_version.revision))
    return std::nullopt;
  json::JsonValue params = json::JsonValue::object();
  params["habit_uuid"] = item.habit.uuid;
  params["expected_version"] = item.record_version.version;
  params["expected_revision"] = item.record_version.revision;
  return wellbeing::wellbeing_request_with_operation_uuid(kDeleteHabitApi, generation, params);
}

std::vector<HabitPolicyLabel> habit_scheduled_policy_labels(const std::vector<wellbeing::VersionedPolicy>& policies,
                                                            const wellbeing::Policy& reference) {
  std::vector<HabitPolicyLabel> labels;
  for (const wellbeing::VersionedPolicy& v : policies) {
    const wellbeing::Policy& p = v.policy;
    // An equal date passes, so the reference policy is listed too when it is in the list.
    if (std::string_view(p.effective_from) < std::string_view(reference.effective_from)) continue;
    const TextId status = p.state == "archived" ? TextId{19, 111} : p.state == "paused" ? TextId{19, 110} : TextId{19, 109};
    labels.push_back({p.effective_from + " \u00b7 " + std::string(ui_text(status)) + " \u00b7 " + p.time_zone, p.uuid});
  }
  return labels;
}

}  // namespace daxo_app_shared::habit_dialogs
