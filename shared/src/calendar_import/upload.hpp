// The resumable upload of one import: begin or re-read the service's job,
// cancel when asked, configure a calendar that Begin created, send the
// batches in order and finish. Every request that changes the job carries a
// request identity stored in the ledger before its first send; every step
// the service confirmed is written to the ledger before the next request,
// so a failure anywhere leaves a ledger from which Resume repeats the first
// unconfirmed request with the same identity. Before every request the
// signed-in account must still be the import's owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "calendar_import/ledger.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::calendar_import {

inline constexpr const char* kAccountChangedMessage =
    "Account changed. Sign back into the original account to resume this import.";
// The text policy a created destination gets.
inline constexpr const char* kImportTextPolicy = R"({"all_fields_policy":{"allow_emoji":true,"allowed_scripts":"all"}})";

// The two counts the dialog turns into its progress text.
struct ImportProgressCounters {
  std::mutex lock;
  std::uint64_t imported = 0;
  std::uint64_t total = 0;
};

struct ImportUploadContext {
  // The session copy the dialog took; its owner key is the import's owner.
  zrcore::SessionCredentials session;
  // Set by the user's Cancel; read only before a Cancel, Finish or batch.
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ImportProgressCounters> progress = std::make_shared<ImportProgressCounters>();
  // Marks the owner's first-event hint complete: the shell's single writer
  // of the hint's progress (`save_first_event_hint_progress(owner, true)`),
  // which the dialog's task passes in. Empty: nothing is marked.
  std::function<void(std::string_view owner)> first_event_done;
};

// Succeeds when the signed-in account (under the client-state lock) is
// `owner`; else the account-changed error.
daxo::Status import_account_check(std::string_view owner);

// A new import (`new_ledger`) or, without one, the stored one resumed. The
// result is the final job as the last validated reply gave it.
daxo::async::Task<daxo::Result<CalendarImportJob>> import_upload(ImportUploadContext context,
                                                                std::optional<ImportLedger> new_ledger);

// Asks the service to cancel the ledger's job (the request identity is the
// ledger's) and writes the ledger before and after.
daxo::async::Task<daxo::Result<CalendarImportJob>> import_request_cancel(zrcore::SessionCredentials session,
                                                                        ImportLedger& ledger);

void report_import_progress(ImportProgressCounters& counters, std::uint64_t imported, std::uint64_t total);

// The calendar list loaded anew for the session copy, after an import ended,
// so that the drawer shows the destination.
daxo::async::Task<daxo::Result<veltan::CalendarListing>> reload_calendar_list(zrcore::SessionCredentials session);

// The batch request as it is sent, for its size check.
RObj import_batch_envelope(const zrcore::SessionCredentials& session, const std::string& import_uuid,
                           const CalendarImportBatch& batch);

}  // namespace daxo_app_shared::calendar_import
