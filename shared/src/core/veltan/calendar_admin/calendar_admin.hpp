// Calendar settings and administration on the calendar service: the working
// time zone with its picker, a calendar's settings patch and the calendar
// list loader, the access grants of a calendar with the members' pictures,
// and the calendar import job operations with the checkpoint check.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "media_cdn/media_cdn_download.hpp"
#include "media_cdn/media_request.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::veltan {

// ----- working time zone --------------------------------------------------

struct ZoneOption {
  std::string label;
  std::string value;
  friend bool operator==(const ZoneOption&, const ZoneOption&) = default;
};

// One option per name of the time layer's list (byte order, no repeats).
std::vector<ZoneOption> working_time_zone_options();
// The system zone when known, else the stored working zone when known (both
// trimmed, exact names), else "UTC".
std::string working_time_zone_preset(const daxo::quorrel_time::TimeZone* system_zone,
                                     const std::optional<std::string>& current_zone);

// The account a session belongs to: its user UUID, else its primary login
// identifier.
std::string session_owner_key(const zrcore::SessionCredentials& session);

// What the picker needs of the host: the input button's option picker and
// the message dialog on the overlay target. The host supplies both.
class WorkingZonePickerUi {
 public:
  virtual ~WorkingZonePickerUi() = default;
  struct PickerRequest {
    std::string label;
    std::vector<ZoneOption> options;
    std::string preset;
    std::string picker_text;
    // Run once on the UI thread when the picker closes: the chosen value,
    // none when dismissed.
    std::function<void(std::optional<std::string>)> done;
  };
  virtual void open_option_picker(PickerRequest request) = 0;
  virtual void open_message(std::string title, std::string body, std::string close_text) = 0;
};

struct WorkingTimeZonePickerState {
  zrcore::SessionCredentials session;
  ClientTaskSlotHandle<CalendarTaskOutcome> slot;
  std::shared_ptr<WorkingZonePickerUi> ui;
  // The current ready session (none when signed out).
  std::function<std::optional<zrcore::SessionCredentials>()> current_session;
};

struct SetWorkingTimeZoneJob {
  zrcore::SessionCredentials session;
  std::string zone_name;
  std::string owner_key;
  SetWorkingTimeZoneJob() = default;
  SetWorkingTimeZoneJob(zrcore::SessionCredentials s, std::string zone, std::string owner)
      : session(std::move(s)), zone_name(std::move(zone)), owner_key(std::move(owner)) {}
};

// Opens the picker at once on `state.ui`; `system_zone` reads the local
// zone (the time layer's `local_time_zone` in the program).
void open_working_time_zone_picker(WorkingTimeZonePickerState state, std::optional<std::string> current_zone,
                                   const std::function<const daxo::quorrel_time::TimeZone*()>& system_zone);
void on_working_time_zone_chosen(const WorkingTimeZonePickerState& state, std::optional<std::string> chosen);
// A failure is the outcome's failure variant. A confirmed change whose reply
// names no zone keeps the chosen name, so the saved zone is never lost.
daxo::async::Task<daxo::Result<CalendarTaskOutcome>> set_working_time_zone_task(SetWorkingTimeZoneJob job);
// Raises the calendar change revision and wakes the UI.
void note_working_time_zone_changed();

// ----- calendar patch and list loader ---------------------------------------

enum class Switch : std::uint8_t { Absent, Off, On };

struct CalendarPatch {
  std::string calendar_id;
  std::string name;
  std::string description;
  std::string colour;
  std::string row_column_9;
  std::string row_column_10;
  std::string row_column_11;
  std::string text_policy;
  Switch primary = Switch::Absent;
  Switch allow_past_create = Switch::Absent;
  Switch allow_past_change = Switch::Absent;
  // Columns 9 to 11 of `row` (empty where it is shorter).
  void take_row_columns(const Row& row);
};

std::vector<std::string> calendar_patch_fields(const CalendarPatch& patch, std::string request_uuid);
daxo::async::Task<daxo::Result<std::vector<std::string>>> veltan_patch_calendar(VeltanClient client,
                                                                               CalendarPatch patch);
// The own listing, then the shared one, then the working zone (a failed zone
// read leaves it absent), one after another.
daxo::async::Task<daxo::Result<CalendarListing>> veltan_load_calendar_list(std::string owner_key,
                                                                          VeltanClient client);

// ----- access listing -------------------------------------------------------

// A member's fourteen card texts, read-only once read and shared by the
// entry's copies: the dialog copies snapshots and entries, and an access
// list of thousands grows page by page, so an entry carries one pointer
// rather than fourteen texts.
class AccessCardTexts {
 public:
  AccessCardTexts() = default;
  explicit AccessCardTexts(std::array<std::string, 14> texts)
      : texts_(std::make_shared<const std::array<std::string, 14>>(std::move(texts))) {}
  // Text i; the empty text when none was read or i is past the last.
  const std::string& operator[](std::size_t i) const noexcept;

 private:
  std::shared_ptr<const std::array<std::string, 14>> texts_;
};

struct CalendarAccessEntry {
  std::vector<std::string> texts;
  AccessCardTexts card;
  PictureBytes picture;  // none until fetched, or when there is none
};

struct CalendarAccessPage {
  std::vector<CalendarAccessEntry> entries;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};

// How the member pictures of an access list are fetched: at most
// `concurrency` at once, each through the picture cache, and the whole step
// stops waiting after `deadline`; pictures not fetched by then stay absent
// (the rows that show them fetch them again through the cache).
// (Not an aggregate: it is passed into awaited calls, see the g++ 12 note in
// docs/architecture.md.)
struct MemberPictureLimits {
  std::size_t concurrency = 8;
  std::chrono::milliseconds deadline{20'000};
  MemberPictureLimits() = default;
  MemberPictureLimits(std::size_t c, std::chrono::milliseconds d) : concurrency(c), deadline(d) {}
};

// For each entry whose card names a picture (text 3, trimmed, token text 10
// trimmed, header "x-tovra-token"): the picture from `fetch_profile_picture`,
// which sends a token only where the media check allows it; none otherwise,
// on failure, or when the deadline passed first. Each fetch stores into its
// own entry; an entry without a picture address makes no request. Tokens are
// never logged.
daxo::async::Task<void> load_member_avatars(std::vector<CalendarAccessEntry>& entries,
                                            MemberPictureLimits limits = {});

daxo::async::Task<daxo::Result<CalendarAccessPage>> veltan_list_calendar_access(
    VeltanClient client, std::string calendar_id, std::string subject_kind, std::string access_source,
    std::uint64_t offset, std::uint64_t limit, MemberPictureLimits limits = {});
CalendarAccessPage read_calendar_access_page(const RObj& reply, std::uint64_t offset, std::uint64_t limit);

// ----- import operations ------------------------------------------------------

struct BeginCalendarImport {
  friend bool operator==(const BeginCalendarImport&, const BeginCalendarImport&) = default;
  std::string request_uuid;
  std::string source_kind;
  std::string workspace_uuid;
  std::string target_mode;
  std::string target_calendar_uuid;
  std::string new_calendar_name;
  std::string new_calendar_color;
  std::string source_calendar_id;
  std::string working_time_zone;
};

struct CalendarImportBatch {
  friend bool operator==(const CalendarImportBatch&, const CalendarImportBatch&) = default;
  std::uint64_t index = 0;
  std::string request_uuid;
  std::vector<std::string> documents;
};

struct CalendarImportJob {
  std::string import_uuid;
  std::string calendar_uuid;
  std::string status;
  std::uint64_t next_batch_index = 0;
  std::uint64_t imported_count = 0;
  std::string working_time_zone;
  std::string source_kind;
  std::string target_mode;
  friend bool operator==(const CalendarImportJob&, const CalendarImportJob&) = default;
};

// Everything needed to take an import up again: the Begin request as first
// sent, every batch with its request identity (never changed once made), the
// last confirmed checkpoint, and the identities of Finish and Cancel.
struct ImportLedger {
  std::string owner;  // the account that started the import
  BeginCalendarImport begin;
  std::string description;  // given to a destination that Begin creates
  std::vector<CalendarImportBatch> batches;
  std::optional<CalendarImportJob> job;
  bool configured = false;
  std::string finish_request_uuid;
  std::string cancel_request_uuid;
  bool cancel_requested = false;
  // The "batches" array as it was first written or read: batches never
  // change, so each later write splices this text in instead of encoding
  // every document again. Empty until then; a cache, not part of the value.
  mutable std::shared_ptr<const std::string> batches_text;
};

// The checkpoint row of an import reply: 8 texts, the status checked first,
// then the two identifiers (a UUID in any standard form, kept as received;
// the reader's error is the cause), then the two counts (decimal, "+"
// allowed).
daxo::Result<CalendarImportJob> import_job_from_reply_texts(const std::vector<std::string>& p3);
// Replaces the ledger's saved job when the job may follow it; otherwise the
// ledger is unchanged and the error says why.
daxo::Status import_checkpoint_validate(ImportLedger& ledger, CalendarImportJob job);

daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_begin_calendar_import(VeltanClient client,
                                                                               BeginCalendarImport begin);
daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_get_calendar_import(VeltanClient client,
                                                                             std::string import_uuid);
daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_finish_calendar_import(VeltanClient client,
                                                                                std::string import_uuid,
                                                                                std::string finish_request_uuid);
daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_cancel_calendar_import(VeltanClient client,
                                                                                std::string import_uuid,
                                                                                std::string cancel_request_uuid);

}  // namespace daxo_app_shared::veltan
