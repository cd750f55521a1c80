// The drawer task slot's calendar changes (handle 11): the patch and delete
// tasks with their starters. One task runs at a time; a superseded task's
// outcome never reaches the slot (see client_task.hpp). A change the service
// confirmed is never reported as failed: when only the list reload fails,
// the outcome says the change was made.
#pragma once

#include <optional>
#include <string>

#include "client_task/client_task.hpp"
#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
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

}  // namespace daxo_app_shared::host
