// The one entry into the series engine for a user's "this and following"
// save or deletion: under `series_split_lock` it finds out whether this
// exact request was already started, finished or closed, refuses a new split
// while another is unfinished, checks the selected occurrence, lists the
// series, plans and executes the split. A failure publishes the stored
// record for the user's review.
#pragma once

#include <string>
#include <string_view>

#include "external_calendars/google_event_write.hpp"
#include "external_calendars/google_series/series_executor.hpp"
#include "external_calendars/series_recovery.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kEarlierChangeUnfinished =
    "An earlier Google change is unfinished. Finish or review it before saving another split.";
inline constexpr std::string_view kSelectedDeleted = "The selected Google occurrence was deleted";

// SHA-256 hex of {"calendar","delete","patch","remote_id","source"} written
// compactly with members in key order.
daxo::Result<std::string> series_request_key(std::string_view calendar_id, const ExternalEvent& event, bool deletion);

// Publishes the record with the conflict flag of the error's kind, logging
// the failure as a warning.
void series_review_publish(SeriesSplitOperation operation, const daxo::Error& error);

// Executes the record; a failure publishes the stored copy of this
// operation for review and is returned.
daxo::async::Task<daxo::Status> series_resume(const SeriesTransport& transport, std::string owner,
                                              SeriesSplitOperation& operation);

daxo::async::Task<daxo::Result<SeriesSplitOperation>> series_coordinator_run(std::string owner, std::string calendar_id,
                                                                           GoogleAccess access, ExternalEvent event,
                                                                           bool deletion);
// The run in the shape the save and the scoped delete take.
SeriesCoordinatorRun series_coordinator();

// The engine as the start-up recovery uses it.
SeriesEngine series_engine();

}  // namespace daxo_app_shared::external_calendars
