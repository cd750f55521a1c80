// Writing connected Google calendars' events: saving an edited event (PATCH
// of an existing one, POST of a new one with an optional planned id, or a
// "this and following" edit handed to the series engine), deleting one, and
// the local steps that follow Google's answer. Every change is conditional on
// the version the user saw (If-Match with the stored etag, checked before
// anything is sent); the cache follows Google only after Google accepted.
//
// The tasks run on the task runtime and report through a client task slot;
// their failure texts are fixed English texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client_task/client_task.hpp"
#include "core/json/strict_json.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/google_series/series_operation.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_app/native_services/http_client.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kSnapshotUnavailable =
    "Google event snapshot is unavailable. Reopen the event before changing it.";
inline constexpr std::string_view kSnapshotMismatch =
    "Google event snapshot does not match this event. Reopen it before changing it.";
inline constexpr std::string_view kVersionUnavailable =
    "Google event version is unavailable. Reopen the event before changing it.";
inline constexpr std::string_view kVersionInvalid =
    "Google event version is invalid. Reopen the event before changing it.";
inline constexpr std::string_view kAccountChangedBeforeSaving = "Account changed before saving calendar changes";
inline constexpr std::string_view kCalendarUnavailable = "External calendar is unavailable";
inline constexpr std::string_view kCalendarReadOnly = "External calendar is read only";
inline constexpr std::string_view kDeviceCalendarsUnavailable = "Device calendars are unavailable";
inline constexpr std::string_view kCouldNotSaveEvent = "Could not save Google Calendar event";
inline constexpr std::string_view kEventChangedSinceOpened =
    "This Google event changed since the editor was opened. Reopen it to load the latest version before saving.";
inline constexpr std::string_view kNoSavedEvent = "Google returned no saved event";
inline constexpr std::string_view kNoSuccessor = "Google returned no successor";
inline constexpr std::string_view kSuccessorDeleted = "Google successor was deleted";
inline constexpr std::string_view kPlannedEventDeleted = "This Google event was deleted; refresh the calendar";
inline constexpr std::string_view kCouldNotDeleteEvent = "Could not delete Google Calendar event";
inline constexpr std::string_view kCouldNotVerifyDeletion = "Could not verify Google event deletion";
inline constexpr std::string_view kEventChangedSinceLoaded =
    "This Google event changed since it was loaded. Reopen it to review the latest version before deleting.";

// "Saving external calendar event..." / "Deleting external calendar event..."
inline constexpr std::string_view kSavingEventStatus = "Saving external calendar event...";
inline constexpr std::string_view kDeletingEventStatus = "Deleting external calendar event...";

// A finished save or delete: the local id of the row written (empty for a
// delete or a series change, whose rows come with the next sync).
struct ExternalEventWritten {
  std::string event_id;
  friend bool operator==(const ExternalEventWritten&, const ExternalEventWritten&) = default;
};
using ExternalEventTaskSlot = ClientTaskSlotHandle<ExternalEventWritten>;

// Adds If-Match with the stored etag (untrimmed) to `request`, after
// checking the snapshot belongs to the event and its etag is usable.
daxo::Status google_event_etag_check(ns::HttpExchangeRequest& request, const ExternalEvent& event);

// Removes one cached event row (none with that id is no failure); counts a change.
daxo::Status external_event_row_delete(const ExternalCalendarStore& store, std::string_view id);
// Writes one event row, keeping an existing row's calendar and remote id;
// counts a change.
daxo::Status external_event_row_upsert(const ExternalCalendarStore& store, const ExternalEvent& event);

// The series engine's run for a "this and following" edit or deletion; its
// finished operation tells the cache the series it ended, where (the
// boundary, a Google time object), and the successor series Google created
// (none for a deletion).
struct SeriesRunRequest {
  std::string owner;
  std::string calendar_remote_id;
  GoogleAccess access;
  ExternalEvent event;
  bool deletion = false;
};
using SeriesCoordinatorRun = std::function<daxo::async::Task<daxo::Result<SeriesSplitOperation>>(SeriesRunRequest)>;

struct GoogleEventSaveRequest {
  std::string owner;
  std::string calendar_id;
  ExternalEvent event;  // remote_id empty for a new event
  ExternalCalendarStore store;
  // A new event's id chosen before the first attempt: a repeated attempt
  // after a lost answer finds the event instead of making a second one.
  std::optional<std::string> planned_id;
  SeriesCoordinatorRun series;  // "following" edits; none: such edits fail
};
daxo::async::Task<daxo::Result<ExternalEventWritten>> google_event_save(GoogleEventSaveRequest request);
// Claims the slot ("Saving external calendar event...") and starts the save;
// the refusal text when the slot is busy.
daxo::Status google_event_save_start(const ExternalEventTaskSlot& slot, GoogleEventSaveRequest request);

inline constexpr std::string_view kReadOnlyOrUnavailable = "Calendar is read only or unavailable";
inline constexpr std::string_view kSplitBoundaryMissing = "Google split boundary is missing";
// "Deleting repeating event..."
inline constexpr std::string_view kDeletingSeriesStatus = "Deleting repeating event\u2026";

// Removes the cached rows of a series from its boundary on (the series' own
// row and its occurrences whose original start is at or after it); counts a
// change.
daxo::Status external_series_rows_delete(const ExternalCalendarStore& store, std::string_view calendar_id,
                                         std::string_view series_id, const json::JsonValue& boundary);

// Deletes a repeating event for the scope the editor recorded: "following"
// ends the series through the engine and drops its rows from the boundary;
// otherwise the event (for "all" the series) is deleted at Google with its
// cached rows.
struct ScopedDeleteRequest {
  std::string calendar_id;
  ExternalEvent event;
  std::string owner;
  ExternalCalendarStore store;
  SeriesCoordinatorRun series;
};
daxo::async::Task<daxo::Result<ExternalEventWritten>> external_event_delete_scoped(ScopedDeleteRequest request);
daxo::Status external_event_delete_scoped_start(const ExternalEventTaskSlot& slot, ScopedDeleteRequest request);

// The DELETE of one event at Google, a 412 checked with a GET.
daxo::async::Task<daxo::Status> google_event_delete(std::string calendar_remote_id, GoogleAccess access,
                                                    const ExternalEvent& event);
daxo::async::Task<daxo::Result<ExternalEventWritten>> external_event_delete_task(std::string owner,
                                                                                 ExternalCalendarStore store,
                                                                                 ExternalEvent event);
// Reads the owner, opens the store, claims the slot ("Deleting external
// calendar event...") and starts the delete; the refusal text otherwise.
daxo::Status external_event_delete_start(const ExternalCalendarStoreSlot& store_slot,
                                         const ExternalEventTaskSlot& slot, ExternalEvent event);

}  // namespace daxo_app_shared::external_calendars
