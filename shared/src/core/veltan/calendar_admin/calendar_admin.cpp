/*
 * Builds calendar administration requests as lists of texts whose meaning depends on position,
 * sends them through `veltan_send_request` and reads the replies into typed values. A zone choice
 * goes from the picker callback through an account check into a client task. An access page is
 * read first and then given its member pictures under a shared deadline. Import replies become
 * checkpoints, which the caller passes to `import_checkpoint_validate` to advance the ledger. The
 * coroutines take their clients and jobs by value, so these live as long as the task does.
 */
#include "core/veltan/calendar_admin/calendar_admin.hpp"

#include <algorithm>

#include "async_runtime/ui_wake.hpp"
#include "core/ids/uuid.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_async/join_all.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_async/sync.hpp"
#include "media_cdn/media_cdn_download.hpp"
#include "quorrel_app/native_services/native_services.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::veltan {

namespace qt = daxo::quorrel_time;
namespace ns = daxo::quorrel_app::native_services;

namespace {

constexpr const char* kLogTarget = "daxo_app_shared::veltan::calendar_admin";

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
std::string trimmed(std::string_view text) { return std::string(daxo::trim_ascii_whitespace(text)); }
std::string text_of(std::int32_t section, std::uint32_t id) { return std::string(ui_text(section, id)); }

// Gives `text_at` something to refer to for a missing index. For a present index the reference
// points into the vector, so it lasts only until that vector changes or dies.
const std::string kEmpty;
const std::string& text_at(const std::vector<std::string>& texts, std::size_t i) {
  return i < texts.size() ? texts[i] : kEmpty;
}

// Absent leaves the switch and takes the last return, so a setting nobody touched is sent
// differently from one turned off.
const char* switch_text(Switch s) {
  switch (s) {
    case Switch::On:
      return "1";
    case Switch::Off:
      return "0";
    case Switch::Absent:
      break;
  }
  return "";
}

}  // namespace

// ----- working time zone --------------------------------------------------

std::vector<ZoneOption> working_time_zone_options() {
  std::vector<std::string> names = qt::time_zone_names();
  // `std::unique` drops only neighbouring repeats, so the sort must come first: UTC, Europe/Paris,
  // UTC becomes Europe/Paris, UTC, UTC and then two options.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<ZoneOption> options;
  options.reserve(names.size());
  for (auto& name : names) options.push_back({name, name});
  return options;
}

std::string working_time_zone_preset(const qt::TimeZone* system_zone, const std::optional<std::string>& current_zone) {
  if (system_zone) return std::string(qt::time_zone_name(system_zone));
  if (current_zone) {
    // With no system zone, a stored " Europe/Paris " is looked up as "Europe/Paris". A name the
    // lookup does not know falls through to the last return instead of failing.
    if (const qt::TimeZone* zone = qt::find_time_zone(daxo::trim_ascii_whitespace(*current_zone)))
      return std::string(qt::time_zone_name(zone));
  }
  return "UTC";
}

// Owner checks compare these keys as plain text, so both sides must come from this function. A
// session without a user UUID is matched by its login identifier.
std::string session_owner_key(const zrcore::SessionCredentials& session) {
  return session.user_uuid.empty() ? session.primary_login_identifier : session.user_uuid;
}

void open_working_time_zone_picker(WorkingTimeZonePickerState state, std::optional<std::string> current_zone,
                                   const std::function<const qt::TimeZone*()>& system_zone) {
  WorkingZonePickerUi::PickerRequest request;
  request.label = text_of(5, 13);
  request.options = working_time_zone_options();
  // An empty `system_zone` function counts as an unknown zone; calling it unchecked would throw.
  request.preset = working_time_zone_preset(system_zone ? system_zone() : nullptr, current_zone);
  request.picker_text = text_of(1, 10);
  // Copied before `state` moves into the callback, because `state.ui` is null after that move and
  // the picker is still to be opened. The callback's own copy keeps the host object alive until
  // the picker closes.
  auto ui = state.ui;
  request.done = [state = std::move(state)](std::optional<std::string> chosen) {
    on_working_time_zone_chosen(state, std::move(chosen));
  };
  ui->open_option_picker(std::move(request));
}

void on_working_time_zone_chosen(const WorkingTimeZonePickerState& state, std::optional<std::string> chosen) {
  // Dismissing the picker changes nothing and shows no message.
  if (!chosen) return;
  const std::string owner = session_owner_key(state.session);
  std::string message;
  // The account is looked up again here because the user may have signed out or switched while the
  // picker was open. Without a `current_session` function the ready session is used.
  const auto current = state.current_session ? state.current_session() : ready_session_credentials();
  // The change is sent only while the same account is signed in; otherwise the choice would be
  // saved to an account that is no longer the current one.
  if (!current || session_owner_key(*current) != owner) {
    message = text_of(9, 15);
  } else {
    daxo::Status started = spawn_client_task<CalendarTaskOutcome>(
        state.slot, text_of(5, 35), set_working_time_zone_task(SetWorkingTimeZoneJob(state.session, *chosen, owner)));
    // A started task reports its result through the slot, so the dialog below is reached only on
    // an account mismatch or a task that could not start.
    if (started.ok()) return;
    message = started.error().to_string();
  }
  state.ui->open_message(text_of(5, 13), std::move(message), text_of(1, 1));
}

daxo::async::Task<daxo::Result<CalendarTaskOutcome>> set_working_time_zone_task(SetWorkingTimeZoneJob job) {
  VeltanClient client = veltan_client_for(job.session);
  auto identity = ids::new_uuid_v7_text(0);
  // Failures are returned as an outcome value, not as the task's error, so whoever reads the
  // outcome handles success and failure in one place.
  if (!identity.ok()) co_return CalendarTaskOutcome(CalendarTaskFailure{identity.error().to_string()});
  // The zone name is copied, not moved, since the fallback after the reply still needs it.
  std::vector<std::string> p3{job.zone_name, std::move(identity).value()};
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_SetWorkingTimeZone", std::move(p3), Rows{}, Tables{});
  if (!reply.ok()) co_return CalendarTaskOutcome(CalendarTaskFailure{reply.error().to_string()});
  WorkingTimeZone saved = read_working_time_zone_reply(reply->p3);
  // A confirmed change whose reply names no zone: the chosen one was saved.
  if (saved.zone_name.empty()) saved.zone_name = job.zone_name;
  // The owner key travels with the result, so the receiver can tell which account the saved zone
  // belongs to.
  co_return CalendarTaskOutcome(WorkingTimeZoneSaved{job.owner_key, std::move(saved.first), std::move(saved.zone_name)});
}

void note_working_time_zone_changed() {
  // Raised before the wake, so a UI pass started by the wake already sees the new revision.
  bump_calendar_change_revision();
  wake_ui_thread();
}

// ----- calendar patch and list loader ---------------------------------------

void CalendarPatch::take_row_columns(const Row& row) {
  // All three columns are overwritten on each call. A row of 11 texts fills columns 9 and 10 and
  // clears column 11, even if it held a value before.
  row_column_9 = text_at(row, 9);
  row_column_10 = text_at(row, 10);
  row_column_11 = text_at(row, 11);
}

std::vector<std::string> calendar_patch_fields(const CalendarPatch& patch, std::string request_uuid) {
  // The order is the request format: the request UUID sits at index 7, the primary switch at 8,
  // the text policy at 9 and the two past switches at 10 and 11. Inserting a field in the middle
  // shifts every later one.
  return {patch.calendar_id,     patch.name,          patch.description,           patch.colour,
          patch.row_column_9,    patch.row_column_10, patch.row_column_11,         std::move(request_uuid),
          switch_text(patch.primary), patch.text_policy, switch_text(patch.allow_past_create),
          switch_text(patch.allow_past_change)};
}

daxo::async::Task<daxo::Result<std::vector<std::string>>> veltan_patch_calendar(VeltanClient client,
                                                                               CalendarPatch patch) {
  // Each call makes a new identity, so calling again after a failure sends a different request
  // UUID. If none can be made, nothing is sent.
  auto identity = ids::new_uuid_v7_text(0);
  DAXO_CO_TRY_STATUS(identity);
  std::vector<std::string> p3 = calendar_patch_fields(patch, std::move(identity).value());
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_PatchCalendar", std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return std::move(reply->p3);
}

daxo::async::Task<daxo::Result<CalendarListing>> veltan_load_calendar_list(std::string owner_key,
                                                                          VeltanClient client) {
  daxo::Result<Rows> own = co_await veltan_list_calendars(client);
  // A failed listing ends the load before the later requests are sent, so the caller gets both
  // listings or an error, not a partial result.
  DAXO_CO_TRY_STATUS(own);
  daxo::Result<Rows> shared = co_await veltan_list_shared_calendars(client);
  DAXO_CO_TRY_STATUS(shared);
  daxo::Result<WorkingTimeZone> zone = co_await veltan_get_working_time_zone(client);
  CalendarListing listing;
  listing.owner_key = std::move(owner_key);
  listing.own_calendars = std::move(own).value();
  listing.shared_calendars = std::move(shared).value();
  if (zone.ok()) listing.working_time_zone = std::move(zone).value();
  co_return listing;
}

// ----- access listing -------------------------------------------------------

namespace {

// The fetched pictures by entry. Shared with the fetches, which run as
// tasks of their own: one that is still finishing when the deadline passed
// finds the list closed and stores nothing.
struct MemberPictures {
  // Guards `pictures` and `closed` together. A fetch checks the flag and stores under one hold of
  // the lock, so no store can land while the pictures are being moved out.
  std::mutex lock;
  std::vector<PictureBytes> pictures;
  bool closed = false;
};

// One picture of the list: waits for a permit, fetches through the picture
// cache and stores into its own place. A permit that comes only after the
// deadline (the step gave up and its fetches are being dropped, which frees
// their permits) sends nothing.
daxo::async::Task<daxo::async::Unit> fetch_member_picture(std::shared_ptr<daxo::async::Semaphore> permits,
                                                          MediaCdnRequest request,
                                                          std::shared_ptr<MemberPictures> out, std::size_t index,
                                                          std::chrono::steady_clock::time_point deadline) {
  // The permit is held until this coroutine ends, so it covers both the fetch and the store and
  // bounds how many run at once.
  daxo::async::Permit permit = co_await permits->acquire();
  if (std::chrono::steady_clock::now() >= deadline) co_return daxo::async::Unit{};
  PictureBytes picture = co_await fetch_profile_picture(std::move(request), service_settings());
  if (!picture) DAXO_LOG(Info, kLogTarget, "member picture not loaded");
  std::lock_guard guard(out->lock);
  if (!out->closed) out->pictures[index] = std::move(picture);
  co_return daxo::async::Unit{};
}

// Drops the joined results, which carry nothing: each picture has already been stored in its
// place. The caller learns only whether all fetches ended in time.
daxo::async::Task<void> join_member_pictures(std::vector<daxo::async::Task<daxo::async::Unit>> fetches) {
  (void)co_await daxo::async::join_all(std::move(fetches));
}

}  // namespace

// Pictures are matched to entries by index, so the vector must stay alive and keep its size and
// order until this task ends.
daxo::async::Task<void> load_member_avatars(std::vector<CalendarAccessEntry>& entries, MemberPictureLimits limits) {
  // Shared with the fetches rather than held on this frame, because a fetch may still be finishing
  // after this function has returned.
  auto pictures = std::make_shared<MemberPictures>();
  pictures->pictures.resize(entries.size());
  // With zero permits every fetch would wait until the deadline, so a concurrency of 0 is treated
  // as 1.
  auto permits = std::make_shared<daxo::async::Semaphore>(std::max<std::size_t>(limits.concurrency, 1));
  std::vector<daxo::async::Task<daxo::async::Unit>> fetches;
  // Taken once, so fetches queued for a permit all measure against the same moment, not against
  // their own start.
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    CalendarAccessEntry& entry = entries[i];
    // Clears a picture left from an earlier load. The move loop at the end would do so too, but it
    // is not reached when no entry has an address.
    entry.picture = nullptr;
    std::string address = trimmed(entry.card[3]);
    if (address.empty()) continue;
    fetches.push_back(fetch_member_picture(permits, media_cdn_request(std::move(address), trimmed(entry.card[10])),
                                           pictures, i, deadline));
  }
  if (fetches.empty()) co_return;
  const bool finished = co_await daxo::async::timeout(limits.deadline, join_member_pictures(std::move(fetches)));
  if (!finished) DAXO_LOG(Info, kLogTarget, "member pictures: deadline passed, the rest stay absent");
  std::lock_guard guard(pictures->lock);
  // Closing and moving happen under the same lock. Places whose fetch failed, was late or was
  // never made are still empty, so those entries end without a picture.
  pictures->closed = true;
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].picture = std::move(pictures->pictures[i]);
}

const std::string& AccessCardTexts::operator[](std::size_t i) const noexcept {
  static const std::string kNone;
  // The reference stays valid while some copy of the card still shares the texts; for a missing
  // text it refers to a static that outlives them.
  return texts_ && i < texts_->size() ? (*texts_)[i] : kNone;
}

CalendarAccessPage read_calendar_access_page(const RObj& reply, std::uint64_t offset, std::uint64_t limit) {
  CalendarAccessPage page;
  page.entries.reserve(reply.p4.size());
  for (const Row& row : reply.p4) {
    CalendarAccessEntry entry;
    std::array<std::string, 14> card;
    // Both bounds matter: a row of 5 texts fills card places 0 to 4 and leaves the rest empty,
    // while a row of 16 fills all 14 and passes its last two to `texts`.
    for (std::size_t i = 0; i < card.size() && i < row.size(); ++i) card[i] = row[i];
    entry.card = AccessCardTexts(std::move(card));
    if (row.size() > 14) entry.texts.assign(row.begin() + 14, row.end());
    page.entries.push_back(std::move(entry));
  }
  const NumberRules rules{.trim = false, .allow_plus = true};
  // A number that cannot be read does not fail the page. The total falls back to the rows
  // received, which may be fewer than exist, and offset and limit fall back to what was asked for.
  page.total = value_or(read_u64(text_at(reply.p3, 1), rules), static_cast<std::uint64_t>(page.entries.size()));
  page.offset = value_or(read_u64(text_at(reply.p3, 2), rules), offset);
  page.limit = value_or(read_u64(text_at(reply.p3, 3), rules), limit);
  return page;
}

daxo::async::Task<daxo::Result<CalendarAccessPage>> veltan_list_calendar_access(
    VeltanClient client, std::string calendar_id, std::string subject_kind, std::string access_source,
    std::uint64_t offset, std::uint64_t limit, MemberPictureLimits limits) {
  // Places not set below go out as empty texts; the list keeps its 11 places so that offset and
  // limit stay at 9 and 10.
  std::vector<std::string> p3(11);
  p3[0] = std::move(calendar_id);
  p3[2] = std::move(subject_kind);
  p3[6] = std::move(access_source);
  p3[9] = std::to_string(offset);
  p3[10] = std::to_string(limit);
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), "VAPI_ListCalendarAccess", std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  CalendarAccessPage page = read_calendar_access_page(*reply, offset, limit);
  // The page is held back until the pictures are in or the deadline passes, so a slow picture
  // delays the list but cannot fail it. `page` lives in this coroutine, which keeps the reference
  // valid across the wait.
  co_await load_member_avatars(page.entries, limits);
  co_return page;
}

// ----- import operations ------------------------------------------------------

daxo::Result<CalendarImportJob> import_job_from_reply_texts(const std::vector<std::string>& p3) {
  // The length must match exactly, which also makes the unchecked indexes 0 to 7 below valid.
  if (p3.size() != 8) return err("Invalid import checkpoint row");
  if (p3[2] != "open" && p3[2] != "complete" && p3[2] != "cancelled") return err("Invalid import checkpoint status");
  if (auto id = ids::parse_uuid_any_form(p3[0]); !id.ok())
    return daxo::make_error_with_context("Invalid import job ID", std::move(id).error());
  if (auto id = ids::parse_uuid_any_form(p3[1]); !id.ok())
    return daxo::make_error_with_context("Invalid import target ID", std::move(id).error());
  const NumberRules rules{.trim = false, .allow_plus = true};
  // Unlike the access page numbers, an unreadable count here is an error: a guessed checkpoint
  // could resume the import at the wrong batch.
  auto next = read_u64(p3[3], rules);
  DAXO_TRY_STATUS(next);
  auto imported = read_u64(p3[4], rules);
  DAXO_TRY_STATUS(imported);
  return CalendarImportJob{p3[0], p3[1], p3[2], *next, *imported, p3[5], p3[6], p3[7]};
}

daxo::Status import_checkpoint_validate(ImportLedger& ledger, CalendarImportJob job) {
  const BeginCalendarImport& begin = ledger.begin;
  if (job.source_kind != begin.source_kind || job.target_mode != begin.target_mode)
    return err("Import checkpoint belongs to a different request");
  // Compared as text, so the same UUID written in another form counts as a different target. In
  // other target modes the calendar is not known from the request and is not checked here.
  if (begin.target_mode == "existing" && job.calendar_uuid != begin.target_calendar_uuid)
    return err("Import target changed");
  if (ledger.job) {
    if (job.import_uuid != ledger.job->import_uuid || job.calendar_uuid != ledger.job->calendar_uuid)
      return err("Import identity changed");
    // An equal index is accepted, so reading the same checkpoint twice passes; only a smaller one
    // is refused.
    if (job.next_batch_index < ledger.job->next_batch_index) return err("Import checkpoint moved backwards");
  }
  // Must run before the sum below, which indexes `batches` up to this number. With 4 batches an
  // index of 4 means all were accepted, and 5 is refused.
  if (job.next_batch_index > ledger.batches.size()) return err("Import checkpoint exceeds saved upload");
  std::uint64_t documents = 0;
  // Adds up the documents of the accepted batches. With batches of 100, 100 and 40 documents and a
  // next index of 2, the imported count must be exactly 200.
  for (std::uint64_t i = 0; i < job.next_batch_index; ++i) documents += ledger.batches[i].documents.size();
  if (documents != job.imported_count) return err("Import checkpoint does not match saved source records");
  // Only a complete job must have reached the last batch; an open or cancelled one may stop at any
  // index.
  if (job.status == "complete" && job.next_batch_index != ledger.batches.size())
    return err("Import closed before all source records were accepted");
  // The single write to the ledger, placed after every check so that a refused job leaves the
  // saved one in place.
  ledger.job = std::move(job);
  return daxo::ok_status();
}

namespace {

// Common path of the four import calls. An error is either a failed request or a reply that is no
// valid checkpoint row; neither this nor its callers touch the ledger.
daxo::async::Task<daxo::Result<CalendarImportJob>> import_operation(VeltanClient client, std::string operation,
                                                                   std::vector<std::string> p3) {
  daxo::Result<RObj> reply =
      co_await veltan_send_request(std::move(client), std::move(operation), std::move(p3), Rows{}, Tables{});
  DAXO_CO_TRY_STATUS(reply);
  co_return import_job_from_reply_texts(reply->p3);
}

}  // namespace

daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_begin_calendar_import(VeltanClient client,
                                                                               BeginCalendarImport begin) {
  // Sent by position, with the fixed format name at index 2. The ledger's separate description is
  // not part of this request.
  std::vector<std::string> p3{begin.request_uuid,       begin.source_kind,       "canonical_events_v1",
                              begin.workspace_uuid,     begin.target_mode,       begin.target_calendar_uuid,
                              begin.new_calendar_name,  begin.new_calendar_color, begin.source_calendar_id,
                              begin.working_time_zone};
  co_return co_await import_operation(std::move(client), "VAPI_BeginCalendarImport", std::move(p3));
}

daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_get_calendar_import(VeltanClient client,
                                                                             std::string import_uuid) {
  std::vector<std::string> p3{std::move(import_uuid)};
  co_return co_await import_operation(std::move(client), "VAPI_GetCalendarImport", std::move(p3));
}

// The caller supplies the request identity, unlike the calendar patch, which makes its own.
// Passing the one saved in the ledger lets a repeated call carry the same identity.
daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_finish_calendar_import(VeltanClient client,
                                                                                std::string import_uuid,
                                                                                std::string finish_request_uuid) {
  std::vector<std::string> p3{std::move(import_uuid), std::move(finish_request_uuid)};
  co_return co_await import_operation(std::move(client), "VAPI_FinishCalendarImport", std::move(p3));
}

// As with finishing, the identity comes from the caller. The reply is read as a checkpoint row
// too, so the returned status shows the state the job reached.
daxo::async::Task<daxo::Result<CalendarImportJob>> veltan_cancel_calendar_import(VeltanClient client,
                                                                                std::string import_uuid,
                                                                                std::string cancel_request_uuid) {
  std::vector<std::string> p3{std::move(import_uuid), std::move(cancel_request_uuid)};
  co_return co_await import_operation(std::move(client), "VAPI_CancelCalendarImport", std::move(p3));
}

}  // namespace daxo_app_shared::veltan
