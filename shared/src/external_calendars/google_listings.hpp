// The Google Calendar listings: the events of one calendar in a window, page
// by page, mapped to stored events with stable local ids; and the usable
// calendars of an account. Paging stops at a repeated or a 129th page token.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/records.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kInvalidEventWindow = "Invalid Google Calendar event window";
inline constexpr std::string_view kEventsRequestFailed = "Google events request failed";
inline constexpr std::string_view kCalendarListFailed = "Google calendar list failed";
inline constexpr std::string_view kEventsPageLimit = "Google repeated or exceeded the events page limit";
inline constexpr std::string_view kCalendarListPageLimit = "Google repeated or exceeded the calendar list page limit";
inline constexpr std::string_view kEventHasNoId = "Google event has no ID";
inline constexpr std::string_view kEventHasNoStart = "Google event has no start";
inline constexpr std::string_view kEventHasNoEnd = "Google event has no end";
inline constexpr std::string_view kTimedEventHasNoStart = "Google timed event has no start time";
inline constexpr std::string_view kTimedEventHasNoEnd = "Google timed event has no end time";
// More page tokens than this in one listing fail it.
inline constexpr std::size_t kMaxPageTokens = 128;

// "external:{kind}:{entity}:{sha256 hex of entity \0 kind \0 account \0 remote id}"
std::string external_calendar_local_id(ExternalCalendarKind kind, std::string_view entity, std::string_view account,
                                       std::string_view remote_id);

// One Google event as a stored event; none for a cancelled one.
daxo::Result<std::optional<ExternalEvent>> external_event_from_google(std::string_view account,
                                                                      std::string_view calendar_remote_id,
                                                                      const json::JsonValue& event);

// One page of the events listing: its items and the next page's token.
struct GoogleEventsPage {
  std::vector<json::JsonValue> items;
  std::optional<std::string> next_page_token;
};
daxo::Result<GoogleEventsPage> google_events_page_read(std::uint16_t status, std::string_view body);

// The calendar's events between `start` and `end`, all pages, in order.
daxo::async::Task<daxo::Result<std::vector<ExternalEvent>>> google_list_events(GoogleAccess access,
                                                                               std::string calendar_remote_id,
                                                                               UtcInstant start, UtcInstant end);

struct GoogleCalendarInfo {
  std::string id;
  std::string name;
  std::string color;  // "#rrggbb"
  std::string time_zone;
  bool writable = false;
  friend bool operator==(const GoogleCalendarInfo&, const GoogleCalendarInfo&) = default;
};
// The usable entries of one calendar-list page (none when skipped), and the token.
struct GoogleCalendarPage {
  std::vector<GoogleCalendarInfo> calendars;
  std::optional<std::string> next_page_token;
};
daxo::Result<GoogleCalendarPage> google_calendar_page_read(std::uint16_t status, std::string_view body);
// The colour shown for an entry's backgroundColor and colorId.
std::string google_calendar_color(const std::optional<std::string>& background,
                                  const std::optional<std::string>& color_id);

daxo::async::Task<daxo::Result<std::vector<GoogleCalendarInfo>>> google_list_calendars(GoogleAccess access);

// One events listing to make: the account's access and the calendar's id.
struct GoogleEventsRequest {
  GoogleAccess access;
  std::string remote_id;
};
// The export's request for a ticked calendar: none for a device calendar or
// an account without an access in `accesses`.
std::optional<GoogleEventsRequest> google_export_request_next(const ExternalCalendar& calendar,
                                                              const std::map<std::string, GoogleAccess>& accesses);
// The per-calendar lists joined, calendar order kept, then the order within each.
std::vector<ExternalEvent> collect_external_events(std::vector<std::vector<ExternalEvent>> lists);

}  // namespace daxo_app_shared::external_calendars
