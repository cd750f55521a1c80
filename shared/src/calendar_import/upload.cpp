/*
 * Runs one import as a loop over a ledger that is kept in memory and in secure storage.
 * import_upload takes a new or stored ledger, opens the job with Begin or Get, and lets
 * next_batch_index of the last confirmed job decide what goes out next: that batch, or Finish once
 * the index has passed the last one. Job replies go through confirm, which checks them against the
 * ledger and stores it, so the loop reads ledger.job again on each turn instead of counting for
 * itself. A cancel leaves this path through import_request_cancel, whether it comes from the
 * shared flag or from the ledger.
 */
#include "calendar_import/upload.hpp"

#include "async_runtime/ui_wake.hpp"
#include "calendar_import/review.hpp"
#include "core/ids/uuid.hpp"
#include "core/robj/robj.hpp"
#include "core/veltan/mutation_journal/mutation_journal.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::calendar_import {

using veltan::Row;
using veltan::Rows;
using veltan::Tables;
using veltan::VeltanClient;
using veltan::veltan_client_for;
using veltan::veltan_list_calendars;
using veltan::veltan_send_request;

namespace {

using JobResult = daxo::Result<CalendarImportJob>;

daxo::Error err(std::string text) { return daxo::make_error_owned(std::move(text)); }

// A checkpoint the service confirmed: checked against the ledger (which then
// holds it) and written before anything else is sent.
daxo::Status confirm(ImportLedger& ledger, JobResult& reply) {
  // A failed request returns before the ledger is touched, so the stored copy keeps the last
  // confirmed checkpoint.
  if (!reply.ok()) return reply.error();
  if (auto valid = veltan::import_checkpoint_validate(ledger, *reply); !valid.ok()) return valid;
  return import_ledger_write(ledger);
}

// A request identity that a ledger made elsewhere may lack: made and written
// before its request is first sent.
daxo::Status ensure_identity(ImportLedger& ledger, std::string& identity) {
  // An identity already present is kept, since a fresh one would make a repeat look like a new
  // request. `identity` must be a field of `ledger`, because the write below stores the ledger as
  // a whole.
  if (!identity.empty()) return daxo::ok_status();
  auto uuid = ids::new_uuid_v4();
  if (!uuid.ok()) return uuid.error();
  identity = ids::uuid_text(*uuid);
  return import_ledger_write(ledger);
}

std::uint64_t document_total(const ImportLedger& ledger) {
  // Counts documents and not batches, to match the job's imported_count: batches of 50, 50 and 20
  // give 120.
  std::uint64_t total = 0;
  for (const CalendarImportBatch& b : ledger.batches) total += b.documents.size();
  return total;
}

// `ledger` is held by reference across the awaits, so the caller must keep it alive; import_upload
// has it in its own frame.
daxo::async::Task<daxo::Status> configure_destination(const zrcore::SessionCredentials& session, ImportLedger& ledger,
                                                      const std::string& owner) {
  if (auto st = import_account_check(owner); !st.ok()) co_return st;
  VeltanClient client = veltan_client_for(session);
  daxo::Result<Rows> rows = co_await veltan_list_calendars(client);
  if (!rows.ok()) co_return rows.error();
  const std::string& calendar = ledger.job->calendar_uuid;
  const Row* found = nullptr;
  for (const Row& row : *rows)
    if (!row.empty() && row[0] == calendar) {
      found = &row;
      break;
    }
  // Returning here leaves `configured` false in the stored ledger, so Resume comes through this
  // function again.
  if (!found) co_return err("The import destination is not yet available; retry Resume");
  veltan::CalendarPatch patch;
  patch.calendar_id = calendar;
  patch.description = ledger.description;
  // A row of 11 cells or fewer has no index 11 and gives an empty string.
  patch.row_column_11 = found->size() > 11 ? (*found)[11] : std::string();
  // The primary switch stays absent: the calendar the import made is not
  // the account's primary one, whose calendar keeps that place.
  patch.text_policy = kImportTextPolicy;
  patch.allow_past_create = veltan::Switch::On;
  // Checked a second time because the account can change while the list request is awaited.
  if (auto st = import_account_check(owner); !st.ok()) co_return st;
  daxo::Result<std::vector<std::string>> patched = co_await veltan::veltan_patch_calendar(client, std::move(patch));
  if (!patched.ok()) co_return patched.error();
  co_return daxo::ok_status();
}

daxo::async::Task<JobResult> send_batch(const zrcore::SessionCredentials& session, ImportLedger& ledger,
                                        std::size_t position) {
  const CalendarImportBatch& batch = ledger.batches[position];
  // Checked at sending too, because the batches of a resumed ledger come from storage and not
  // straight from build_import_batches.
  if (batch.documents.empty() || batch.documents.size() > kImportBatchDocuments)
    co_return err("Import batch must contain 1\xE2\x80\x93" "50 records");
  // Counts the raw document bytes; the growth from escaping quotes and line breaks shows up in the
  // encoded size checked below.
  std::size_t bytes = 0;
  for (const std::string& d : batch.documents) bytes += d.size();
  if (bytes > kImportBatchDocumentBytes) co_return err("Import batch exceeds the document limit");
  RObj envelope = import_batch_envelope(session, ledger.job->import_uuid, batch);
  std::string encoded;
  if (auto st = robj_encode(envelope, encoded); !st.ok())
    co_return daxo::make_error_with_context("failed to encode RObj to JSON", st.error());
  if (encoded.size() > kImportRequestBytes) co_return err("Import batch exceeds the request limit");
  // Encoded just to be measured. Dropping the text here keeps up to a mebibyte out of the
  // coroutine frame while the reply is awaited.
  encoded = std::string();
  VeltanClient client = veltan_client_for(session);
  daxo::Result<RObj> reply = co_await veltan_send_request(std::move(client), std::move(envelope.req),
                                                          std::move(envelope.p3), std::move(envelope.p4), Tables{});
  if (!reply.ok()) co_return reply.error();
  JobResult job = veltan::import_job_from_reply_texts(reply->p3);
  if (!job.ok()) co_return job;
  // Batch 0 must be answered with 1. Another index is refused before confirm, so the ledger does
  // not move.
  if (job->next_batch_index != batch.index + 1) co_return err("Unexpected batch acknowledgement");
  if (auto st = confirm(ledger, job); !st.ok()) co_return st.error();
  co_return job;
}

}  // namespace

daxo::Status import_account_check(std::string_view owner) {
  ClientStateLock client = lock_client_state();
  const std::optional<zrcore::SessionCredentials> current = zrcore::ready_session_credentials(*client);
  if (!current) return err(kAccountChangedMessage);
  const std::string key = veltan::session_owner_key(*current);
  // An empty key is refused by itself, so that an empty `owner` cannot match it.
  if (key.empty() || key != owner) return err(kAccountChangedMessage);
  return daxo::ok_status();
}

void report_import_progress(ImportProgressCounters& counters, std::uint64_t imported, std::uint64_t total) {
  {
    // Both counts change under one lock, so a reader that takes it sees a matching pair. The lock
    // is released before the UI is woken.
    std::lock_guard guard(counters.lock);
    counters.imported = imported;
    counters.total = total;
  }
  wake_ui_thread();
}

daxo::async::Task<daxo::Result<veltan::CalendarListing>> reload_calendar_list(zrcore::SessionCredentials session) {
  // The key is read first because the session is moved into the client on the next line.
  std::string owner = veltan::session_owner_key(session);
  VeltanClient client = veltan_client_for(std::move(session));
  co_return co_await veltan::veltan_load_calendar_list(std::move(owner), std::move(client));
}

RObj import_batch_envelope(const zrcore::SessionCredentials& session, const std::string& import_uuid,
                           const CalendarImportBatch& batch) {
  RObj envelope;
  envelope.req = "VAPI_ImportCalendarBatch";
  envelope.p1 = session.user_uuid;
  envelope.p2 = session.session_token;
  envelope.p3 = {import_uuid, std::to_string(batch.index), batch.request_uuid};
  envelope.p4.reserve(batch.documents.size());
  // Each document is a row of one cell, so p4 has as many rows as the batch has documents.
  for (const std::string& d : batch.documents) envelope.p4.push_back(Row{d});
  return envelope;
}

daxo::async::Task<JobResult> import_request_cancel(zrcore::SessionCredentials session, ImportLedger& ledger) {
  if (auto st = import_account_check(ledger.owner); !st.ok()) co_return st.error();
  // Stored before the request goes out: if the process ends or the request fails, the next
  // import_upload finds the wish and cancels instead of sending batches.
  ledger.cancel_requested = true;
  if (auto st = import_ledger_write(ledger); !st.ok()) co_return st.error();
  if (!ledger.job) co_return err("Import checkpoint missing");
  if (auto st = ensure_identity(ledger, ledger.cancel_request_uuid); !st.ok()) co_return st.error();
  VeltanClient client = veltan_client_for(session);
  std::string import_uuid = ledger.job->import_uuid;
  std::string identity = ledger.cancel_request_uuid;
  JobResult job = co_await veltan::veltan_cancel_calendar_import(std::move(client), std::move(import_uuid),
                                                                 std::move(identity));
  if (auto st = confirm(ledger, job); !st.ok()) co_return st.error();
  co_return job;
}

daxo::async::Task<JobResult> import_upload(ImportUploadContext context, std::optional<ImportLedger> new_ledger) {
  const zrcore::SessionCredentials session = context.session;
  const std::string owner = veltan::session_owner_key(session);
  if (auto st = import_account_check(owner); !st.ok()) co_return st.error();
  auto stored = import_ledger_read(owner);
  if (!stored.ok()) co_return stored.error();
  ImportLedger ledger;
  if (new_ledger) {
    if (new_ledger->owner != owner) co_return err("Import belongs to another account");
    // The check comes before the write, which would otherwise replace the ledger of a job that is
    // still open.
    if (!import_slot_is_free(*stored)) co_return err("Resume or cancel the unfinished calendar import first");
    ledger = std::move(*new_ledger);
    // Stored without a job, so a run cut off before Begin is confirmed sends Begin again with the
    // same request_uuid.
    if (auto st = import_ledger_write(ledger); !st.ok()) co_return st.error();
  } else {
    auto taken = take_unfinished_import(std::move(stored).value());
    if (!taken.ok()) co_return taken.error();
    ledger = std::move(taken).value();
  }

  if (auto st = import_account_check(owner); !st.ok()) co_return st.error();
  JobResult opened = err("");
  if (!ledger.job) {
    VeltanClient client = veltan_client_for(session);
    BeginCalendarImport begin = ledger.begin;
    opened = co_await veltan::veltan_begin_calendar_import(std::move(client), std::move(begin));
  } else {
    VeltanClient client = veltan_client_for(session);
    std::string import_uuid = ledger.job->import_uuid;
    opened = co_await veltan::veltan_get_calendar_import(std::move(client), std::move(import_uuid));
  }
  // The reply may be ahead of the stored checkpoint: after a lost acknowledgement of batch 0 the
  // ledger says 0, Get says 1, and the loop goes on with batch 1.
  if (auto st = confirm(ledger, opened); !st.ok()) co_return st.error();
  if (ledger.job->status != "open") co_return *ledger.job;

  if (ledger.cancel_requested || context.cancel_flag->load()) co_return co_await import_request_cancel(session, ledger);

  if (!ledger.configured && ledger.begin.target_mode == "create") {
    daxo::Status configured = co_await configure_destination(session, ledger, owner);
    if (!configured.ok()) co_return configured.error();
  }
  // Set after the patch succeeded, so a failure before this point repeats it. An existing
  // destination gets the mark without a request.
  ledger.configured = true;
  if (auto st = import_ledger_write(ledger); !st.ok()) co_return st.error();

  const std::uint64_t total = document_total(ledger);
  while (true) {
    // Refers into the ledger, whose job the next confirm replaces, so it is bound anew on each
    // turn and its values are copied before an await.
    const CalendarImportJob& job = *ledger.job;
    // Runs on each turn with imported records, so the callback must bear repeats: three batches of
    // a new import give three calls.
    if (job.imported_count > 0 && context.first_event_done) context.first_event_done(owner);
    report_import_progress(*context.progress, job.imported_count, total);
    if (auto st = import_account_check(owner); !st.ok()) co_return st.error();
    if (job.next_batch_index >= ledger.batches.size()) {
      // The last look at the flag; a Cancel set after this no longer stops Finish.
      if (context.cancel_flag->load()) co_return co_await import_request_cancel(session, ledger);
      if (auto st = ensure_identity(ledger, ledger.finish_request_uuid); !st.ok()) co_return st.error();
      VeltanClient client = veltan_client_for(session);
      std::string import_uuid = job.import_uuid;
      std::string identity = ledger.finish_request_uuid;
      JobResult finished = co_await veltan::veltan_finish_calendar_import(std::move(client), std::move(import_uuid),
                                                                         std::move(identity));
      if (auto st = confirm(ledger, finished); !st.ok()) co_return st.error();
      co_return finished;
    }
    // A flag set while a batch was under way is acted on here, after that batch's acknowledgement
    // was stored.
    if (context.cancel_flag->load()) co_return co_await import_request_cancel(session, ledger);
    const std::size_t position = static_cast<std::size_t>(job.next_batch_index);
    JobResult acknowledged = co_await send_batch(session, ledger, position);
    if (!acknowledged.ok()) co_return acknowledged.error();
  }
}

}  // namespace daxo_app_shared::calendar_import
