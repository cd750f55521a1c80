// The body sent to Google for an edited event of a connected calendar: its
// texts and times, and what the editor's change members in `source_json`
// ask for (repeat rule, availability, reminders). The stored Google JSON is
// read, never sent back; no member beginning "tovra_" reaches the body.
#pragma once

#include <string_view>

#include "core/json/strict_json.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kRepeatFrequencyMissing = "Repeat frequency is missing";
inline constexpr std::string_view kRepeatFrequencyInvalid = "Repeat frequency is invalid";
inline constexpr std::string_view kRepeatIntervalInvalid = "Repeat interval is invalid";
inline constexpr std::string_view kRepeatEndDateInvalid = "Repeat end date is invalid";
inline constexpr std::string_view kRepeatTimeZoneInvalid = "Repeat time zone is invalid";
inline constexpr std::string_view kRepeatEndTimeInvalid = "Repeat end time is invalid";
inline constexpr std::string_view kRepeatEndTimeMissing = "Repeat end time does not exist";
inline constexpr std::string_view kReminderListInvalid = "Google reminder list is invalid";
inline constexpr std::string_view kReminderTimeInvalid = "Google reminder time is invalid";

// The editor's change members.
inline constexpr std::string_view kRecurrenceOverride = "tovra_recurrence_override";
inline constexpr std::string_view kReminderOverride = "tovra_reminder_override";
inline constexpr std::string_view kAvailabilityOverride = "tovra_availability_override";
inline constexpr std::string_view kEditScope = "tovra_edit_scope";

// The event body (members in byte order of their keys), or the first fault.
daxo::Result<json::JsonValue> google_event_payload(const ExternalEvent& event);

}  // namespace daxo_app_shared::external_calendars
