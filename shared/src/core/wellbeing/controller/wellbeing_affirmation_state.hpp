// The affirmation automation as the controller holds it: the configuration
// the service last sent with its version data and its "today", the text the
// service chose, and a stable key for every text uuid ever seen. UI thread,
// under the controller lock held by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/wellbeing/wellbeing_affirmation.hpp"
#include "core/wellbeing/wellbeing_response.hpp"

namespace daxo_app_shared::wellbeing {

// The first key handed to a text uuid; each new uuid takes the next one.
inline constexpr std::uint64_t kFirstAffirmationTextKey = 0x400000000000000AULL;

struct AffirmationState {
  std::optional<std::size_t> text_index;
  std::optional<std::size_t> reminder_index;
  AffirmationConfig config;  // reminders without weekdays completed to every day
  std::string revision;
  std::int64_t version = 0;
  std::string today;  // in the automation's zone at the reply's server time
  friend bool operator==(const AffirmationState&, const AffirmationState&) = default;
};

struct AffirmationFields {
  std::optional<AffirmationState> affirmation_state;
  std::optional<AffirmationSelection> selection;
  std::map<std::string, std::uint64_t, std::less<>> affirmation_text_keys;
  bool affirmations_stale = false;
  friend bool operator==(const AffirmationFields&, const AffirmationFields&) = default;
};

// The id of the account's automation record.
std::string affirmations_record_uuid(std::string_view account_key);

// Applies the one "affirmations" record of `response` (with its selection,
// if any): "219910" when the reply's generation differs from
// `cache_generation`, the record is missing, repeated or does not agree with
// its envelope, the configuration is invalid or its zone unknown, or the
// reply holds two selections; the selection reader's own text when the one
// selection is refused. Nothing changes on a refusal.
std::optional<std::string> apply_affirmation_automation(AffirmationFields& fields,
                                                        std::string_view account_key,
                                                        std::string_view cache_generation,
                                                        const WellbeingResponse& response);

}  // namespace daxo_app_shared::wellbeing
