// The journal editor's draft of one day and the change a Save makes of it:
// the checks (the date written in full, a known zone, not after the day of
// the service's time at the load, three items of at most 4,000 scalar
// values without NUL, three non-blank texts when complete), the trailing
// empty items dropped from an incomplete entry, then the put, or the delete
// of a stored day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/wellbeing/wellbeing_outcome.hpp"
#include "core/wellbeing/wellbeing_records.hpp"
#include "core/wellbeing/wellbeing_response.hpp"
#include "core/wellbeing/wellbeing_request.hpp"

namespace daxo_app_shared::wellbeing {

inline constexpr std::size_t kReflectionItems = 3;
inline constexpr std::size_t kMaxReflectionText = 4000;

struct ReflectionDraft {
  Reflection reflection;  // after a load: exactly three items
  std::string revision;   // of the service's record; empty when none
  std::int64_t expected_version = 0;
  std::int64_t now_ms = 0;  // the service's time at the load
  bool stored = false;      // the service holds a live record of the day
  bool remove = false;      // the user asked to delete the day
  friend bool operator==(const ReflectionDraft&, const ReflectionDraft&) = default;
};

// The number of Unicode scalar values of UTF-8 `text`.
std::size_t scalar_count(std::string_view text);

// The draft of `date` from the reply to its read: "219910" unless the reply
// echoes `generation` and holds exactly one "reflection" record of the
// owner's day (its id, its date, no parent, a version not below 0; version 0
// only as a deleted record without revision, a later one with a revision),
// whose reflection (a new one when deleted) is the day's in a known zone
// with at most three items. The items are filled up to three.
Outcome<ReflectionDraft, std::string> reflection_draft_from_reply(const WellbeingResponse& reply,
                                                                  std::string_view generation,
                                                                  std::string_view owner_uuid,
                                                                  std::string_view date, std::string_view zone);

// The change of a Save against `generation`, or none when the draft fails
// its checks (the dialog then shows its check message).
std::optional<WellbeingRequest> reflection_change_from_draft(const ReflectionDraft& draft,
                                                             std::string_view generation);

}  // namespace daxo_app_shared::wellbeing
