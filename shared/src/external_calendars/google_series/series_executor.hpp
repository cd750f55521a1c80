// Carries out one planned split against Google, step by step: check the
// master, create the successor, carry each edited occurrence over, trim the
// master, delete the retired occurrences, mark the record complete. Every
// confirmed step is saved before the next request, and a resumed run reads
// the markers Google holds (the operation id on the successor and the
// trimmed master, the exception key on each carried-over occurrence), so no
// remote change is made twice. A newer remote version is never overwritten:
// the run stops with a `SeriesChanged` error.
//
// Callers hold `series_split_lock` for the whole run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "external_calendars/google_series/series_operation.hpp"
#include "external_calendars/google_series_transport/series_transport.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kOtherCalendarOrAccount = "Pending Google change belongs to another calendar/account";
inline constexpr std::string_view kChangeClosed =
    "This pending change was closed. Reopen the current Google event before editing.";
inline constexpr std::string_view kSeriesUnavailable = "The Google series is unavailable";
inline constexpr std::string_view kTrimInconsistent = "Series trim checkpoint is inconsistent";
inline constexpr std::string_view kOccurrenceChangedDuringSplit =
    "A Google occurrence changed during the split. The original series has been preserved; review the pending change.";
inline constexpr std::string_view kSuccessorIdUsed = "Google successor identity is already used by another event";
inline constexpr std::string_view kSuccessorDeletedNotRecreated =
    "The new Google series was deleted; it will not be recreated";
inline constexpr std::string_view kMissingSuccessorCheckpoint = "Missing successor checkpoint";
inline constexpr std::string_view kOriginalStartMissing = "Google occurrence original start is missing";
inline constexpr std::string_view kInstancesInvalid = "Google instances response is invalid";
inline constexpr std::string_view kOccurrencePageLimit = "Google repeated or exceeded the occurrence page limit";
inline constexpr std::string_view kNoMatchingSlot = "Google successor has no matching recurrence slot";
inline constexpr std::string_view kCandidateGone = "The successor occurrence changed or was deleted before migration";
inline constexpr std::string_view kMissingExceptionCheckpoint = "Missing exception checkpoint";
inline constexpr std::string_view kTargetDeleted = "The successor occurrence was deleted";
inline constexpr std::string_view kUnrelatedOccurrence = "Google returned an unrelated occurrence";
inline constexpr std::string_view kSuccessorOccurrenceChanged =
    "A successor occurrence changed during the split. Its newer edit has been preserved.";
inline constexpr std::string_view kMigrationUnconfirmed = "Google did not confirm the occurrence migration";
inline constexpr std::string_view kOriginalSeriesChanged =
    "The original series changed during the split. Its newer version has been preserved.";
inline constexpr std::string_view kTrimUnconfirmed = "Google did not confirm the series trim";
inline constexpr std::string_view kOriginalOccurrenceChanged =
    "An original occurrence changed during the split. Its newer edit has been preserved.";

// "<operation id>:<index>".
std::string split_exception_key(std::string_view operation_id, std::size_t index);

// The series listed again must still be the one the plan saw.
daxo::async::Task<daxo::Status> series_verify_unchanged(const SeriesTransport& transport,
                                                        const SeriesSplitOperation& operation);

// Runs the remaining steps of `operation` (changed in place and saved under
// `owner` after each); the successor as Google holds it, none for a deletion.
daxo::async::Task<daxo::Result<std::optional<json::JsonValue>>> series_split_execute(const SeriesTransport& transport,
                                                                                   std::string owner,
                                                                                   SeriesSplitOperation& operation);

}  // namespace daxo_app_shared::external_calendars
