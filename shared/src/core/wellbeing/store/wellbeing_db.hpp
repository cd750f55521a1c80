// The per-account wellbeing database: one SQLite file per signed-in account
// under the data home ("tovracal-rust/wellbeing/" + SHA-256 hex of the user
// UUID + ".sqlite3"), in write-ahead-log mode, holding the stored views
// (`snapshot`) and the habit detail cache (`detail_snapshot`).
//
// Every operation is synchronous and runs on the thread that calls it (a
// blocking-work thread, never the UI thread or an async worker), with one
// connection opened for it and closed after it: connections are opened
// without SQLite's own mutex and never leave their thread. The folder is kept
// at 0700 and the file at 0600 (set before the schema runs, so the `-wal` and
// `-shm` files SQLite makes take the file's mode).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zrSockets/service_settings.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::wellbeing::store {

// The failure kinds the store reports to its callers.
inline constexpr std::string_view kStorageFailure = "storage";
inline constexpr std::string_view kAccountFailure = "account";

// The type of an error whose cause is SQLite's verdict that the file is no
// database or that its disk image is malformed: nothing in it can be trusted
// any more, and no retry on the same file will do better.
extern const daxo::ErrorKind kUnreadableStore;
inline bool wellbeing_store_unreadable(const daxo::Error& error) noexcept { return error.is(kUnreadableStore); }

// <data home>/tovracal-rust/wellbeing/<sha256 hex of the untrimmed
// account>.sqlite3; fails with "storage" without a data home (also for a blank
// account) and with "account" for an account that is blank after trimming
// Unicode white space. Nothing is created.
daxo::Result<std::string> wellbeing_database_path(std::string_view account, const ServiceEnvironment& environment);

// An open connection, closed with its owner.
class WellbeingDb {
 public:
  WellbeingDb() = default;
  explicit WellbeingDb(sqlite3* db) noexcept : db_(db) {}
  WellbeingDb(WellbeingDb&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  WellbeingDb& operator=(WellbeingDb&& other) noexcept;
  WellbeingDb(const WellbeingDb&) = delete;
  WellbeingDb& operator=(const WellbeingDb&) = delete;
  ~WellbeingDb() { close(); }

  sqlite3* get() const noexcept { return db_; }
  void close() noexcept;

 private:
  sqlite3* db_ = nullptr;
};

// Makes the folder (0700), opens or creates the file (0600; wider modes of
// the file and its -wal and -shm are narrowed), sets the 5 s busy timeout,
// runs the schema and moves a table of the oldest layout (no `view` column)
// into the row "legacy". Every failure closes what it opened.
daxo::Result<WellbeingDb> wellbeing_db_open(const std::string& path);

// Moves the unreadable file at `path` and its -wal, -shm and -journal files
// to "<name>.unreadable" (one set aside before is replaced), so the next
// open starts an empty store, as the connected-calendar cache does. A file
// that cannot be moved is logged and left.
void wellbeing_db_set_aside(const std::string& path);

// Opens the store at `path` and runs `work` on the connection, which is
// closed before this returns. When the open or `work` fails with an
// unreadable store, the file is set aside and `work` runs once more on a new,
// empty store; `set_aside` (when given) tells whether that happened. The
// result is that of the last run.
daxo::Status wellbeing_db_run(const std::string& path, const std::function<daxo::Status(WellbeingDb&)>& work,
                              bool* set_aside = nullptr);

// Replaces the rows of the view "collection:<view>/" by the members of
// `document` (a JSON object of row key to payload text) in one transaction:
// rows whose key is no member go, each member is inserted or updated, and a
// row whose generation and payload are unchanged is left as it is. Empty
// texts are refused before anything runs.
daxo::Status wellbeing_snapshot_upsert_rows(WellbeingDb& db, std::string_view view, std::string_view generation,
                                            std::string_view document);

// What a caller that remembers its last save holds of one stored row: its
// key and the size and digest (`wellbeing_payload_digest`) of its payload,
// stored under the generation of the save.
struct HeldSnapshotRow {
  std::string_view key;
  std::size_t size = 0;
  std::uint64_t digest = 0;
};
// A digest of a payload for that check, the same for the same bytes within
// one process (it is never stored).
std::uint64_t wellbeing_payload_digest(std::string_view payload);

// The same replacement told as a change of the rows the caller holds, in one
// transaction: rows whose key is no member of `keys` (a JSON object whose
// member names are every row key of the view; values are not read) go; then,
// when every `held` row (in byte order of key) is still stored under
// `generation` with its size and digest, only the members of `changed` (row
// key to payload text) are upserted, else the members of `whole()` (the full
// document) are. `keys` and `changed` are the caller's to make consistent:
// every key is held or changed. Empty texts are refused before anything runs.
daxo::Status wellbeing_snapshot_upsert_changed_rows(WellbeingDb& db, std::string_view view, std::string_view generation,
                                                    std::string_view keys, std::string_view changed,
                                                    const std::vector<HeldSnapshotRow>& held,
                                                    const std::function<daxo::Result<std::string>()>& whole);

struct SnapshotRow {
  std::string key;  // the row name without the view prefix (prefix read only)
  std::string generation;
  std::string payload;
};

// The rows whose name starts with `prefix`, in byte order of the name.
daxo::Result<std::vector<SnapshotRow>> wellbeing_snapshot_prefix_rows(WellbeingDb& db, std::string_view prefix);
// The row named `view`, else the row "legacy", else none.
daxo::Result<std::optional<SnapshotRow>> wellbeing_snapshot_single_row(WellbeingDb& db, std::string_view view);

// The habit detail cache: the payload of `key` computed for `generation`
// (none on a miss, another generation included); the write replaces the
// key's entry and then keeps only the 128 rows with the highest rowids (the
// first inserted keys go first, whatever their later updates). Empty texts
// are refused before any statement runs.
inline constexpr int kDetailCacheRows = 128;
daxo::Result<std::optional<std::string>> wellbeing_detail_read(WellbeingDb& db, std::string_view key,
                                                              std::string_view generation);
daxo::Status wellbeing_detail_write(WellbeingDb& db, std::string_view key, std::string_view generation,
                                    std::string_view payload);

// Test seam: called by the upsert with "delete" and "insert" after each of
// those statements, inside its transaction; none by default.
void set_wellbeing_upsert_hook(std::function<void(std::string_view)> hook);

}  // namespace daxo_app_shared::wellbeing::store
