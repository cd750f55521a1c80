// The validity rules of an affirmation automation, checked before it is saved
// or previewed and when the service's copy is read, and the text tests they
// use. Texts are counted in Unicode scalar values and trimmed of Unicode
// White_Space; comparisons are byte-wise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wellbeing/wellbeing_outcome.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr std::size_t kMaxAffirmationTexts = 100;
inline constexpr std::size_t kMaxAffirmationReminders = 8;
inline constexpr std::size_t kMaxAffirmationTextScalars = 2000;
inline constexpr std::size_t kMaxAffirmationSeedScalars = 128;

// Exactly "HH:MM" with hours 00 to 23 and minutes 00 to 59.
bool is_canonical_hh_mm(std::string_view text) noexcept;
// No NUL and at most 128 scalar values (empty is valid).
bool is_valid_affirmation_seed(std::string_view text) noexcept;
bool weekday_list_contains(std::int64_t weekday, const std::vector<std::int64_t>& weekdays) noexcept;

// Whether the configuration breaks a rule, tested in this order: at most 100
// texts and 8 reminders; a canonical start date; a known zone by its exact
// name, never "Local"; "shuffle" or "sequential"; a valid seed; each text
// with a UUID in any standard form (not nil, its text not repeated), a text
// that is not blank, holds no NUL and has at most 2,000 scalar values; each
// reminder with such a UUID (not repeated among reminders), a canonical
// time, weekdays 1 to 7 without repeats; an enabled automation with an
// enabled text and an enabled reminder.
bool affirmation_config_invalid(const AffirmationConfig& config);

// The text the automation chose for one delivery time on one date.
struct AffirmationSelection {
  std::string text_uuid{};
  std::string text{};
  std::string date{};
  std::string reminder_uuid{};
  std::int64_t at_ms = 0;
  std::int64_t config_version = 0;
  friend bool operator==(const AffirmationSelection&, const AffirmationSelection&) = default;
};

// An object of the six members (others ignored) or an array of six.
daxo::Result<AffirmationSelection> parse_affirmation_selection_text(std::string_view text);

// The selection of an "affirmation_selection" record of `owner_uuid`, when it
// agrees with its envelope (live, version 0 without revision, no parent, its
// own date, the stable id of its delivery time and date) and with `config`
// (enabled, the same version, on or after the start date, an enabled text
// of the same wording, an enabled reminder); "219910" otherwise.
Outcome<AffirmationSelection, std::string> affirmation_selection_from_record(std::string_view owner_uuid,
                                                                            const AffirmationConfig& config,
                                                                            const Record& record);

}  // namespace daxo_app_shared::wellbeing
