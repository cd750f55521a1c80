// The connected calendars' background refresh: the sync runs to its end on
// the task runtime and its outcome (success, or the failure's own message
// without its causes) goes to the loader's status slot.
#pragma once

#include <variant>

#include "client_task/client_task.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::host {

using ExternalSyncStatus = ClientTaskSlotHandle<std::monostate>;

// The sync's outcome as the slot keeps it: its outermost message only.
daxo::async::Task<daxo::Result<std::monostate>> external_calendar_refresh_job(
    daxo::async::Task<daxo::Status> sync);
// Begins the slot ("Syncing external calendars...") and runs the sync;
// "task already in progress" while one runs.
daxo::Status start_external_calendar_refresh(const ExternalSyncStatus& slot,
                                             daxo::async::Task<daxo::Status> sync);

// The connected-calendar sync of the window [start_date, end_date) (day
// numbers) in `zone` (null: UTC), started in the slot as above.
daxo::Status external_calendars_sync_job(const ExternalSyncStatus& slot,
                                         external_calendars::ExternalCalendarStore store, std::int64_t start_date,
                                         std::int64_t end_date, const daxo::quorrel_time::TimeZone* zone);

}  // namespace daxo_app_shared::host
