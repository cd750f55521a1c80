// The import ledger: one per account in secure storage under
// "tovracal.calendar-import.v1." + owner, as compact JSON. It carries an
// import across failures and restarts; a ledger whose job is closed stays
// until a new import replaces it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/veltan/calendar_admin/calendar_admin.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::calendar_import {

using veltan::BeginCalendarImport;
using veltan::CalendarImportBatch;
using veltan::CalendarImportJob;
using veltan::ImportLedger;

// "A saved calendar import could not be read and was set aside. Check the
// destination calendar before importing again."
inline constexpr TextId kImportLedgerSetAside{13, 500};

std::string import_ledger_key(std::string_view owner);

// The ledger's JSON text (keys in their fixed order, every key written). The
// batches array is encoded once and kept in `ledger.batches_text`.
std::string import_ledger_json(const ImportLedger& ledger);
// Any key order, unknown keys skipped; "job" may be missing or null and
// "cancel_requested" missing (false); every other key is required.
daxo::Result<ImportLedger> parse_import_ledger(std::string_view text);

// None when nothing is stored. A stored text that does not parse is set
// aside (copied to the key + ".unreadable", then removed) and this one call
// fails with the set-aside notice, the reader's error as its cause; when the
// copy cannot be written nothing is removed and the reader's error is
// returned. A ledger of another owner fails with "Import belongs to another
// account" and stays.
daxo::Result<std::optional<ImportLedger>> import_ledger_read(std::string_view owner);
daxo::Status import_ledger_write(const ImportLedger& ledger);

// Whether a new import may replace what is stored: nothing, or a closed job.
bool import_slot_is_free(const std::optional<ImportLedger>& stored);
daxo::Result<ImportLedger> take_unfinished_import(std::optional<ImportLedger> stored);

}  // namespace daxo_app_shared::calendar_import
