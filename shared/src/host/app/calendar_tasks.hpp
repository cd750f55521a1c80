// The drawer task slot's calendar changes (handle 11): the create, patch and
// delete tasks with their starters, the Google account's calendar offer and
// the adding of one of its calendars. One task runs at a time; a superseded task's
// outcome never reaches the slot (see client_task.hpp). A change the service
// confirmed is never reported as failed: when only the list reload fails,
// the outcome says the change was made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/store.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::host {

using CalendarTaskSlot = ClientTaskSlotHandle<veltan::CalendarTaskOutcome>;

// Sends the patch, then reloads the list for `owner`: a listing, a stale-list
// notice when the reload failed, or the patch's error.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> patch_calendar_task(
    zrcore::SessionCredentials session, veltan::CalendarPatch patch, std::string owner);
// "VAPI_DeleteCalendar" (p3: the calendar id, a new v7 request UUID), then the
// reload as for a patch.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> delete_calendar_task(
    zrcore::SessionCredentials session, std::string calendar_id, std::string owner);

// Start "Updating calendar..." / "Deleting calendar..." in the slot; the
// refusal text ("task already in progress") when one runs, else none.
std::optional<std::string> start_patch_calendar_task(const CalendarTaskSlot& slot,
                                                     const zrcore::SessionCredentials& session,
                                                     veltan::CalendarPatch patch);
std::optional<std::string> start_delete_calendar_task(const CalendarTaskSlot& slot,
                                                      const zrcore::SessionCredentials& session,
                                                      std::string calendar_id);

// ----- create -----

// Whether the created calendar is the account's first: 1 when the owner's
// loaded list holds no own calendar, 0 when it holds one, 2 when no list of
// this owner is loaded (the task then lists the calendars first).
enum class FirstCalendarHint : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

struct CreateCalendarJob {
  zrcore::SessionCredentials session;
  std::string name;
  std::string description;
  std::string colour;
  std::string policy;
  bool primary = false;
  bool allow_past_create = true;
  bool allow_past_edit = true;
  std::string user_uuid;
  std::string owner_uuid;  // the text the shared calendar list is keyed by
  SessionCacheHandle cache;
  FirstCalendarHint first_calendar = FirstCalendarHint::Unknown;
};

// The first-calendar flag, the workspace, "VAPI_CreateCalendar" (eleven
// texts), "VAPI_SetCalendarTextPolicy", the "calendar_created" analytics
// event, the new row in the owner's shared list (published at once), then
// the reload. A text policy that could not be saved does not hide the
// created calendar: the row is listed all the same and the outcome carries
// a notice that the calendar exists.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> create_calendar_task(CreateCalendarJob job);
// "Creating calendar..." in the slot; the refusal text, else none.
std::optional<std::string> start_create_calendar_task(const CalendarTaskSlot& slot, CreateCalendarJob job);

// ----- Google calendars -----

// [first of the month two months before today's, first of the month three
// after) as day numbers, today in UTC; outside the representable months:
// [today's month start, + 93 days).
std::pair<std::int64_t, std::int64_t> google_add_window(std::int64_t today);

struct AddGoogleCalendarRequest {
  external_calendars::GoogleAccess access;
  std::string remote_id;
  std::string name;
  std::string colour;
  bool writable = false;
  external_calendars::ExternalCalendarStore store;
  std::int64_t today = 0;  // day number, UTC
};
// Fetches the calendar's events in the window, stores the calendar (an
// existing one keeps its kind, account and remote id) and its events.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> add_external_calendar_task(AddGoogleCalendarRequest request);
// "Adding Google Calendar..." in the slot; the refusal text, else none.
std::optional<std::string> start_add_external_calendar_task(const CalendarTaskSlot& slot,
                                                            AddGoogleCalendarRequest request);

// How a Google account is connected: the account and a fresh access token.
using GoogleConnect = std::function<daxo::async::Task<daxo::Result<external_calendars::GoogleAccess>>()>;
// This installation's connection until the sign-in with Google is there:
// an account already connected in the owner's store (its stored refresh
// token exchanged for an access); none connected is an error.
GoogleConnect stored_google_connection(external_calendars::ExternalCalendarStoreSlot slot);
// Connects, lists the account's calendars and offers them for `owner`.
daxo::async::Task<daxo::Result<veltan::CalendarTaskOutcome>> offer_google_calendars_task(GoogleConnect connect,
                                                                                        std::string owner);
// "Connecting Google Calendar..." in the slot; the refusal text, else none.
std::optional<std::string> start_offer_google_calendars_task(const CalendarTaskSlot& slot, GoogleConnect connect,
                                                             std::string owner);

}  // namespace daxo_app_shared::host
