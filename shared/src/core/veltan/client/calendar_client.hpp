// Calendar service operations on calendars, events and recurring series:
// the calendar list load, event deletion and the recurrence operations, the
// reminders of an event, the event save and the event search. Every request
// goes through `veltan_send_request`, so event changes made from an edit
// action are journaled.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/veltan/client/calendar_rows.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::veltan {

// ----- calendar list load ---------------------------------------------

struct WorkingTimeZone {
  std::string first;
  std::string zone_name;
  friend bool operator==(const WorkingTimeZone&, const WorkingTimeZone&) = default;
};

struct CalendarListing {
  std::string owner_key;
  Rows own_calendars;
  Rows shared_calendars;
  std::optional<WorkingTimeZone> working_time_zone;
};

daxo::async::Task<daxo::Result<Rows>> veltan_list_calendars(VeltanClient client);
daxo::async::Task<daxo::Result<Rows>> veltan_list_shared_calendars(VeltanClient client);
daxo::async::Task<daxo::Result<WorkingTimeZone>> veltan_get_working_time_zone(VeltanClient client);
WorkingTimeZone read_working_time_zone_reply(const std::vector<std::string>& p3);

// The three reads run at once for the session; the own listing's error wins,
// then the shared listing's; a failed zone read leaves the zone absent.
daxo::async::Task<daxo::Result<CalendarListing>> load_session_calendars_task(zrcore::SessionCredentials session,
                                                                            std::string owner_key);
// Starts the load as a client task in `slot` ("Loading session calendars...").
daxo::Status start_session_calendars_load(const ClientTaskSlotHandle<CalendarListing>& slot,
                                          zrcore::SessionCredentials session, std::string owner_key);

// The result of the calendar dialog tasks (the host's calendar dialog slot):
// a failure text, a loaded calendar list, a created calendar with its list
// and whether it is the user's first, or a saved working time zone.
struct CalendarTaskFailure {
  std::string text;
};
// `listing` is the list reloaded after the creation (none when that failed);
// `notice` says what did not work although the calendar exists (its text
// settings could not be saved), shown to the user as a failure.
struct CalendarCreated {
  Row calendar{};
  std::optional<CalendarListing> listing{};
  bool first_calendar = false;
  std::string owner_key{};
  std::optional<std::string> notice{};
};
struct WorkingTimeZoneSaved {
  std::string owner_key;
  std::string first;
  std::string second;
};
// A change the service confirmed whose list reload then failed: the change
// stands (a retry would repeat it), so the text says it was made; after a
// deletion the calendar leaves the shared list of `owner_key`.
struct CalendarChangedListStale {
  std::string owner_key;
  std::string text;
  std::optional<std::string> deleted_calendar_id;
};
// A connected external calendar was added: its views reload their window.
struct ExternalCalendarAdded {};
// A connected Google account's calendars to choose from, with the access
// for the adding that follows (the token never reaches a log or a text).
struct GoogleCalendarChoice {
  std::string remote_id;
  std::string name;
  std::string colour;  // "#rrggbb"
  std::string time_zone;
  bool writable = false;
  friend bool operator==(const GoogleCalendarChoice&, const GoogleCalendarChoice&) = default;
};
struct GoogleCalendarsOffered {
  std::string owner_key;
  std::string account;
  std::string access_token;
  std::vector<GoogleCalendarChoice> calendars;
};
// The year density windows should be loaded again.
struct DensityRefresh {};
// Event rows a task brings for the views, with the texts that go with them
// into the account's calendar list (the first may name the working time
// zone, the second its label). The views load their windows again after.
struct CalendarEventRows {
  std::string owner_key;
  std::vector<std::string> texts;
  std::vector<daxo::quorrel_widgets::calendar::EventRow> rows;
};
using CalendarTaskOutcome = std::variant<CalendarTaskFailure, CalendarListing, CalendarCreated, WorkingTimeZoneSaved,
                                         CalendarChangedListStale, ExternalCalendarAdded, DensityRefresh,
                                         GoogleCalendarsOffered, CalendarEventRows>;

// ----- deletion and recurrence ----------------------------------------

// This installation's origin identifier: the first of the client state's two
// installation texts that is not blank, trimmed; empty when neither is.
std::string origin_client_identifier();

struct DeleteEventResult {
  std::string event_id;
  std::string status;
  std::string detail;
  friend bool operator==(const DeleteEventResult&, const DeleteEventResult&) = default;
};

struct RecurrenceExceptionRequest {
  // 0 calendar id, 1 series id, 2 to 13 the occurrence's texts.
  std::array<std::string, 14> texts;
  bool cancelled = false;
};

struct FollowingDeletionRequest {
  std::string calendar_id;
  std::string series_id;
  std::string boundary_text;
  std::string boundary_number;
};

daxo::async::Task<daxo::Result<DeleteEventResult>> veltan_delete_event(VeltanClient client, std::string event_id,
                                                                       std::string calendar_id);
daxo::async::Task<daxo::Result<std::vector<std::string>>> veltan_create_recurrence_exception(
    RecurrenceExceptionRequest request, VeltanClient client);
// The identity of a following-deletion (the same request always gets the same).
std::string following_deletion_identity(std::string_view user_uuid, const FollowingDeletionRequest& request);
daxo::async::Task<daxo::Result<std::vector<std::string>>> veltan_delete_recurring_following(
    VeltanClient client, FollowingDeletionRequest request);

// ----- reminders ------------------------------------------------------

struct EventReminder {
  std::optional<std::int64_t> offset_ms;
  std::string definition_id;
  std::string audience;
  std::string delivery;
  std::string importance;
  std::optional<std::int32_t> day_offset;
  std::optional<std::int32_t> time_of_day;
  friend bool operator==(const EventReminder&, const EventReminder&) = default;
};

daxo::Status validate_event_reminder(const EventReminder& reminder, bool special_day);
daxo::Result<EventReminder> event_reminder_from_row(const Row& row);
daxo::Result<std::vector<EventReminder>> event_reminders_from_rows(const Rows& rows);
Row event_reminder_to_row(const EventReminder& reminder);
daxo::async::Task<daxo::Result<std::vector<EventReminder>>> veltan_list_event_reminder_definitions(
    VeltanClient client, std::string event_id);

// ----- event save -----------------------------------------------------

struct SeriesContext {
  bool reload_recurrence = false;
  std::uint8_t scope = 0;  // 0 this occurrence, 1 this and following, 2 all events
};

inline constexpr std::uint16_t kNoFrameZone = 65535;

// What the save reads of the event editor's state.
struct EventEditorSnapshot {
  std::string edit_identity;
  std::string calendar_id;
  std::optional<SeriesContext> series_context;
  std::uint16_t frame_zone = kNoFrameZone;
  std::uint16_t loaded_frame_zone = kNoFrameZone;
  bool recurrence_frame_edit = false;
  // The repeat rule as the editor holds it (what `recurrence_rule_text` reads).
  std::string repeat_rule;
};

using RecurrenceDetails = std::array<std::string, 11>;

// The editor's repeat rule as text; an error when it has none. The editor
// module owns the rule's form; this reads the text it keeps.
daxo::Result<std::string> recurrence_rule_text(const EventEditorSnapshot& editor);
// The recurrence details of a "VAPI_GetEventRecurrenceSet" reply: its first
// 11 texts; fewer fail.
daxo::Result<RecurrenceDetails> read_recurrence_details(const std::vector<std::string>& p3);

struct EventCreateRequest {
  // calendar_id, title, description, location, availability, recurrence_rule,
  // four reserved, kind, start_local, end_local, special_start_date,
  // special_end_date, time_zone, two reserved.
  std::array<std::string, 18> texts;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool all_day = false;
};

struct EventPatchRequest {
  // event_id, calendar_id, version, title, description, location, start_ms,
  // end_ms, all_day, availability, recurrence_rule, two reserved, start_local,
  // end_local, special_start_date, special_end_date, two reserved, time_zone,
  // series_mode.
  std::array<std::string, 21> texts;
};

struct SeriesSplitRequest {
  std::array<std::string, 18> texts;  // S1 to S18
};

struct EventSaveRequest {
  zrcore::SessionCredentials session;
  EventEditorSnapshot editor;
  std::vector<EventReminder> reminders;
  std::optional<SeriesSplitRequest> split;
  std::optional<Row> current_row;
  std::optional<EventCreateRequest> create;
  std::optional<RecurrenceExceptionRequest> exception;
  std::optional<EventPatchRequest> patch;
  // The calendar store's local change, taken by the editor before the save's
  // first request: while it is held no window load replaces the store's rows.
  // The save only hands it on: a failed or dropped save releases it with the
  // request; a saved one returns it in the outcome, so it is held until the
  // outcome has been applied and dropped.
  std::shared_ptr<daxo::quorrel_widgets::calendar::LocalChangeTicket> store_token;
  bool save_reminders = false;
  bool could_manage_calendar = false;
};

struct EventSaveOutcome {
  Row event_row;
  std::optional<std::string> reminders_error;
  std::optional<std::vector<EventReminder>> saved_reminders;
  std::optional<std::vector<std::string>> split_reply_texts;
  std::optional<std::string> recurrence_rule;
  std::optional<RecurrenceDetails> recurrence_details;
  std::optional<std::string> recurrence_warning;
  std::shared_ptr<daxo::quorrel_widgets::calendar::LocalChangeTicket> store_token;  // the request's
  bool series_split = false;
};

daxo::async::Task<daxo::Result<bool>> veltan_can_manage_calendar(VeltanClient client, std::string calendar_id);
// A failed save yields the error whose display text the editor shows.
daxo::async::Task<daxo::Result<EventSaveOutcome>> veltan_save_event_with_reminders(EventSaveRequest request);

// After a confirmed reminders change: the version (text 23, read as a signed
// decimal, anything else as 0) plus one, and text 32 "0" when present.
void raise_event_row_version(Row& row);

// The p3 texts of the event writes (exposed for the tests).
std::vector<std::string> event_create_fields(const EventCreateRequest& create, std::string identity,
                                             std::string origin);
std::vector<std::string> event_patch_fields(const EventPatchRequest& patch, std::string identity,
                                            std::string origin);
std::vector<std::string> series_split_fields(const SeriesSplitRequest& split, std::string identity);

// ----- search ---------------------------------------------------------

struct EventSearchJob {
  zrcore::SessionCredentials session;
  std::string query;
  EventSearchJob() = default;
  EventSearchJob(zrcore::SessionCredentials session_, std::string query_)
      : session(std::move(session_)), query(std::move(query_)) {}
};

struct EventSearchHits {
  std::string query;
  Rows rows;
};

daxo::async::Task<daxo::Result<EventSearchHits>> veltan_search_events_task(EventSearchJob job);
// Starts a search in `slot` ("Searching events..."); refused while one runs.
daxo::Status start_event_search(const ClientTaskSlotHandle<EventSearchHits>& slot, EventSearchJob job);

}  // namespace daxo_app_shared::veltan
