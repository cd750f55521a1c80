// The connected-calendar sync: one run refreshes every connected Google
// calendar for a date window (and the pending refresh windows local edits
// left), then writes everything in one transaction guarded by the store's
// change counter.
//
// One failing account or calendar does not stop the others: a calendar whose
// access refresh or listing failed is left out of the write (its rows and
// pending windows stay), an account whose calendar list failed keeps its
// stored metadata, and the run then fails with the first such error in list
// order. Store errors, the guard and invalid stored windows end the whole run.
#pragma once

#include <cstdint>
#include <string_view>

#include "external_calendars/store.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kChangedDuringSync = "External calendars changed during sync; retrying shortly";
inline constexpr std::string_view kRefreshSelectionChanged = "Refresh calendar selection changed";
inline constexpr std::string_view kRefreshedEventOfOtherCalendar = "Refreshed event belongs to another calendar";
inline constexpr std::string_view kMetadataOutsidePlan = "Calendar metadata is outside refresh plan";
inline constexpr std::string_view kDeviceRefreshUnavailable = "Device calendar refresh is unavailable on this platform";
// Requests in flight per group (window events, calendar lists, pending windows).
inline constexpr std::size_t kSyncRequestsPerGroup = 4;

// Syncs the window [start_date, end_date) (day numbers) of the store; the
// instants are the days' starts in `zone` (null: UTC).
daxo::async::Task<daxo::Status> external_calendars_sync(ExternalCalendarStore store, std::int64_t start_date,
                                                        std::int64_t end_date,
                                                        const daxo::quorrel_time::TimeZone* zone);
// The same with another limit of requests in flight per group (benchmarks).
daxo::async::Task<daxo::Status> external_calendars_sync_limited(ExternalCalendarStore store, std::int64_t start_date,
                                                                std::int64_t end_date,
                                                                const daxo::quorrel_time::TimeZone* zone,
                                                                std::size_t requests_per_group);

}  // namespace daxo_app_shared::external_calendars
