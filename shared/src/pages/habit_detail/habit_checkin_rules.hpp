// The check-in dialog's decisions that need no widgets: which answer of the
// day the form opens on, the stored observations in the order the selector
// lists them, and the checks and parameters of a Save or Delete.
//
// Put: "VAPI_PutWellbeingHabitLog" {action "put", entry, expected_habit_revision,
// expected_habit_version, expected_revision, expected_version, habit_uuid};
// delete: "VAPI_DeleteWellbeingHabitLog" with entry_uuid instead of entry.
// The expected version and revision are the stored record's (0 and "" for
// an entry never stored). Notes and values reach the request only through
// the JSON writer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/wellbeing_request.hpp"
#include "pages/habit_dialogs/habit_checkin_form.hpp"

namespace daxo_app_shared::habit_detail {

namespace wb = wellbeing;
using habit_dialogs::CheckinContext;
using habit_dialogs::CheckinForm;

inline constexpr std::string_view kPutHabitLog = "VAPI_PutWellbeingHabitLog";
inline constexpr std::string_view kDeleteHabitLog = "VAPI_DeleteWellbeingHabitLog";
inline constexpr std::size_t kMaxNoteScalars = 4000;

// The record under `uuid` read as a live entry.
std::optional<wb::Entry> checkin_stored_entry(const std::map<std::string, wb::Record>& records,
                                              const std::string& uuid);

// Quantity and duration habits record individual answers (observations).
bool is_observation_kind(std::string_view answer_kind);

// The live observation entries of the context, in record-key order.
std::vector<wb::Entry> checkin_observation_entries(const CheckinContext& context);
// Newest first; equal times by ascending uuid.
void sort_entries_by_time(std::vector<wb::Entry>& entries);

// The entry key the form opens on: the newest observation of a quantity or
// duration habit, else "new"/"day" while the policy is active, else a stored
// day entry, else the period's ("period" while the period's policy is
// active or its entry is stored), else "" (no form).
std::string checkin_entry_key(const CheckinContext& context);

// Whether the form's day or period entry is stored under its stable uuid.
bool checkin_has_stable_entry(const CheckinContext& context, std::string_view kind, const std::string& date);

// The request of a Save (`remove` false) or Delete of `form` for the dialog
// opened on `model_date`, prepared against `cache_generation`; none when
// the form breaks a rule of the policy or the request cannot be built. The
// request carries a fresh operation uuid.
std::optional<wb::WellbeingRequest> checkin_request(const CheckinForm& form, std::string_view model_date, bool remove,
                                                    std::string_view cache_generation);

}  // namespace daxo_app_shared::habit_detail
