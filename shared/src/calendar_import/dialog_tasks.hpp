// The import dialog's background work: what each task delivers into the
// dialog's one result slot, the destination loading, the Google connection,
// the import run (the whole source calendar read from Google, converted,
// reviewed and uploaded, or a saved import resumed) and the cancel.
//
// Every task ends with exactly one `ImportTaskResult`. A failure is read
// together with the owner's ledger on the task's own thread, so the dialog
// learns whether a resumable import remains without touching secure storage
// on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calendar_import/google.hpp"
#include "calendar_import/ledger.hpp"
#include "calendar_import/review.hpp"
#include "calendar_import/upload.hpp"
#include "client_task/client_task.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_async/sync.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::calendar_import {

namespace ec = external_calendars;

inline constexpr std::string_view kGoogleRepeatedImportToken = "Google repeated an import page token";
inline constexpr std::string_view kSourceNoLongerReadable = "Google source calendar is no longer readable";
inline constexpr std::string_view kDeviceCalendarsOnAndroid = "Device calendars are available on Android";
inline constexpr std::string_view kImportAlreadyRunning = "A calendar import is already running";
inline constexpr std::string_view kWaitForImportOperation = "Wait for the current import operation to finish";
inline constexpr std::string_view kNoUnfinishedImport = "No unfinished import";
inline constexpr std::string_view kAuthorizationCancelled = "Google Calendar authorization cancelled";

// A calendar the dialog can import from.
struct SourceCalendar {
  std::string account;
  std::string remote_id;
  std::string name;
  std::string color_hex;
  ec::ExternalCalendarKind kind = ec::ExternalCalendarKind::Google;
  friend bool operator==(const SourceCalendar&, const SourceCalendar&) = default;
};
// `external_calendar_local_id`(kind, "calendar", account, remote id).
std::string source_local_id(const SourceCalendar& source);

// What a failing task found in the owner's ledger.
enum class FailureLedger : std::uint8_t {
  None,        // nothing stored, or it could not be read
  Unfinished,  // a saved import that Resume continues
  Closed,      // a stored import whose job has ended
};

struct ImportLoaded {
  std::vector<SourceCalendar> sources;
  std::vector<veltan::Row> destinations;
  const daxo::quorrel_time::TimeZone* working_time_zone = nullptr;  // null: UTC
  bool resume_available = false;
};
struct ImportGoogleCalendars {
  std::vector<SourceCalendar> calendars;
};
struct ImportCancelledBeforeUpload {};
struct ImportNeedsReview {
  std::vector<ExcludedEvent> excluded;
  std::uint64_t accepted = 0;
};
struct ImportFinished {
  CalendarImportJob job;
  std::optional<veltan::CalendarListing> calendars;
};
struct ImportFailed {
  std::string text;
  FailureLedger ledger = FailureLedger::None;
};
using ImportTaskResult = std::variant<ImportLoaded, ImportGoogleCalendars, ImportCancelledBeforeUpload,
                                      ImportNeedsReview, ImportFinished, ImportFailed>;
using ImportTaskSlot = ClientTaskSlotHandle<ImportTaskResult>;

// A ledger with no job yet, or whose job is exactly "open".
bool ledger_has_unfinished_import(const ImportLedger& ledger);

// A task body's outcome as the slot keeps it: a value as it is, an error as
// `ImportFailed` with its message (and, `with_causes`, each cause after
// ": ") and the ledger of `owner` as it stands (read here, on the task's
// thread).
ImportTaskResult import_task_outcome(daxo::Result<ImportTaskResult> outcome, std::string_view owner,
                                     bool with_causes = false);
// The task wrapped so that it never fails: its error becomes `ImportFailed`.
daxo::async::Task<daxo::Result<ImportTaskResult>> import_task(daxo::async::Task<daxo::Result<ImportTaskResult>> body,
                                                             std::string owner, bool with_causes = false);

// ----- destination loading ----------------------------------------------------

// At least 16 columns and column 15, trimmed and without regard to ASCII
// case, "writer", "owner" or "admin".
bool calendar_role_allows_writing(const veltan::Row& row);
// The rows an import may write into, in order: own rows, then shared rows
// not already listed (by column 0), kept when writable, at least 11
// columns, column 10 exactly "active", column 3 not "resource" and column 0
// not beginning with "external:".
std::vector<veltan::Row> import_destinations(const veltan::Rows& own, const veltan::Rows& shared);

// The stored connected calendars, the destinations, the working zone (its
// exact name) and whether the owner's ledger holds an unfinished import.
daxo::async::Task<daxo::Result<ImportTaskResult>> import_destination_load_task(zrcore::SessionCredentials session,
                                                                              ec::ExternalCalendarStore store);

// ----- Google connection ------------------------------------------------------

// Connects a Google account in the browser and lists its calendars, unless
// the receiver completes first (a signal or its sender dropped): then
// "Google Calendar authorization cancelled".
daxo::async::Task<daxo::Result<ImportTaskResult>> import_google_connect_task(
    daxo::async::OneshotReceiver<std::monostate> cancel);

// ----- the run ------------------------------------------------------------------

// The "{calendar api base}/calendars/{form-encoded id}/events" listing of the
// whole calendar (series unexpanded, cancelled events included), page after
// page into the compact events; a repeated token fails with its own text, a
// 129th token with the Google client's page limit.
daxo::async::Task<daxo::Result<std::vector<GoogleEvent>>> read_google_source_events(ec::GoogleAccess access,
                                                                                   std::string remote_id);
// The pages the read fetches ahead of the one it takes, each read on a
// blocking thread meanwhile.
inline constexpr std::size_t kGoogleSourcePagesInFlight = 4;
// The first page's address (no page token), for checks.
daxo::Result<std::string> google_source_events_url(std::string_view remote_id,
                                                   const std::optional<std::string>& page_token);

// Whether the import permit is free; taken and given back by the run and
// the cancel task. Exposed so tests can hold it.
bool import_permit_try_take();
void import_permit_release();

struct ImportRunJob {
  std::string new_calendar_name;
  std::string new_calendar_description;
  std::string new_calendar_color;
  zrcore::SessionCredentials account;
  std::optional<SourceCalendar> source;
  std::optional<veltan::Row> target;
  std::optional<std::vector<ExcludedEvent>> shown_review;
  const daxo::quorrel_time::TimeZone* working_time_zone = nullptr;
  bool resume = false;
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ImportProgressCounters> progress_counters = std::make_shared<ImportProgressCounters>();
  // Marks the owner's first-event hint complete once events were imported.
  std::function<void(std::string_view owner)> first_event_done;
  // The workspace of a created calendar; unset: the directory's current one.
  std::function<daxo::async::Task<daxo::Result<std::string>>(zrcore::SessionCredentials)> resolve_workspace;
  // Translated texts the task reports: "Choose a source calendar", "Enter
  // the new calendar name.", "No supported events to import.".
  std::string text_choose_source;
  std::string text_enter_name;
  std::string text_nothing_to_import;
};

// Same length and every text of every entry equal, in order.
bool same_review(const std::vector<ExcludedEvent>& a, const std::vector<ExcludedEvent>& b);

daxo::async::Task<daxo::Result<ImportTaskResult>> calendar_import_task(ImportRunJob job);

// ----- cancel -------------------------------------------------------------------

daxo::async::Task<daxo::Result<ImportTaskResult>> calendar_import_cancel_task(zrcore::SessionCredentials session);

}  // namespace daxo_app_shared::calendar_import
