// The signed-in user's effective reminders (those that will fire in a time
// window), one page at a time from the calendar service
// ("VAPI_ListMyEffectiveReminders"), and the date text of the reminders
// page's rows.
//
// A reply is checked whole before the page sees it: the paging numbers
// against the request, then every row in reply order. One defect anywhere
// makes the whole reply a failure; no row is ever dropped or repaired.
// Checked rows keep their 15 texts as the service sent them (schedule id
// first, which is the key the page compares rows by).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"
#include "shell/pages/reminders_section.hpp"

namespace daxo_app_shared::shell::reminders {

inline constexpr std::string_view kListOperation = "VAPI_ListMyEffectiveReminders";
inline constexpr std::uint64_t kReminderPageLimit = 50;
inline constexpr std::size_t kReminderRowWidth = 15;

// The columns of a listed row the program reads.
enum ReminderColumn : std::size_t {
  kScheduleId = 0,
  kText1 = 1,
  kEventId = 2,
  kCalendarId = 3,
  kOccurrenceId = 4,
  kDelivery = 5,
  kRevision = 7,
  kRemindAt = 11,
  kEventStart = 12,
  kValue13 = 13,
  kAudience = 14,
};

inline constexpr std::string_view kIncompletePagination = "Incomplete reminder pagination";
inline constexpr std::string_view kInvalidPage = "Invalid reminder page";
inline constexpr std::string_view kInvalidAudience = "Invalid effective reminder audience";
inline constexpr std::string_view kInvalidRow = "Invalid reminder row";
inline constexpr std::string_view kInvalidIdentity = "Invalid schedule identity";
inline constexpr std::string_view kInvalidRevisionOrTime = "Invalid schedule revision or time";

// One listed reminder, read.
struct EffectiveReminder {
  std::string schedule_id;
  std::string event_id;
  std::string text_1;
  std::string calendar_id;
  std::string occurrence_id;
  std::string delivery;  // "notification" or "email"
  std::optional<std::string> audience;  // "personal" or "group"
  std::int64_t event_start_ms = 0;
  std::int64_t schedule_revision = 0;
  std::int64_t remind_at_ms = 0;
  std::int64_t value_13 = 0;
  friend bool operator==(const EffectiveReminder&, const EffectiveReminder&) = default;
};

// Reads one row of 15 texts whose audience (column 14) the caller has
// already checked; the reminder time must lie in [window_start_ms,
// window_end_ms).
daxo::Result<EffectiveReminder> parse_effective_reminder_row(const RObj::Row& row, std::int64_t window_start_ms,
                                                             std::int64_t window_end_ms, std::string_view audience);

// Checks a successful reply to `request` and takes its rows out of it.
daxo::Result<RemindersPage> check_effective_reminder_reply(RObj& reply, const RemindersLoadRequest& request);

// The request's p3: window start and end (signed), offset, "50".
std::vector<std::string> effective_reminder_request_fields(const RemindersLoadRequest& request);

// Sends the listing for `session` and checks its reply.
daxo::async::Task<daxo::Result<RemindersPage>> list_my_effective_reminders_task(zrcore::SessionCredentials session,
                                                                              RemindersLoadRequest request);

// "%-d %b %Y %H:%M" of the instant in `zone` (null: UTC), the month's
// abbreviation in the current language ("3 Feb 2025 09:05"); empty outside
// the supported dates.
std::string reminder_time_text(std::int64_t utc_ms, const daxo::quorrel_time::TimeZone* zone);

}  // namespace daxo_app_shared::shell::reminders
