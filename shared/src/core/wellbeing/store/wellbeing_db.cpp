/*
 * Keeps wellbeing snapshots and details as rows in a SQLite file per account, and replaces that
 * file when SQLite cannot read it as a database. A caller derives the path, then hands its work to
 * wellbeing_db_run, which opens the store, runs the work, closes the connection and makes one
 * further attempt after an unreadable-store error. Opening settles file modes first, then the
 * schema, then the move from the older table shape. Snapshot writes delete, check and upsert
 * within one transaction, while reads go through short-lived prepared statements. Errors carry a
 * kind that tells an unreadable file from other failures, and the retry rests on it.
 */
#include "core/wellbeing/store/wellbeing_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/ids/digest.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::wellbeing::store {

// Put on errors whose SQLite code means a corrupt file or no database at all. Other failures, such
// as a busy lock or a file system error, must not carry it, because it leads to the file being
// moved away.
const daxo::ErrorKind kUnreadableStore{"UnreadableWellbeingStore"};

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::wellbeing::store";

namespace fs = std::filesystem;

// Run on each open, so each statement has to be harmless when repeated. An older snapshot table
// without a view column is left as it stands by IF NOT EXISTS; the migration deals with it
// afterwards.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS snapshot (view TEXT PRIMARY KEY NOT NULL,generation TEXT NOT NULL,payload BLOB NOT "
    "NULL);"
    "CREATE TABLE IF NOT EXISTS detail_snapshot (key TEXT PRIMARY KEY NOT NULL,generation TEXT NOT NULL,payload "
    "BLOB NOT NULL);";
// Carries over at most one old row, under the view name 'legacy', which kSingleRead falls back to.
// Any further old rows go with the dropped table.
constexpr const char* kMigration =
    "ALTER TABLE snapshot RENAME TO snapshot_legacy;"
    "CREATE TABLE snapshot (view TEXT PRIMARY KEY NOT NULL,generation TEXT NOT NULL,payload BLOB NOT NULL);"
    "INSERT INTO snapshot(view,generation,payload) SELECT 'legacy',generation,payload FROM snapshot_legacy LIMIT 1;"
    "DROP TABLE snapshot_legacy;";
// Compares with substr rather than LIKE, so '%' and '_' in a prefix are plain characters. With the
// prefix "collection:day/", the view "collection:day/a1" comes back as key "a1". The order by view
// is relied on by held_rows_stored.
constexpr const char* kPrefixRead =
    "SELECT substr(view,length(?1)+1),generation,payload\n"
    "            FROM snapshot WHERE substr(view,1,length(?1))=?1 ORDER BY view";
// An exact view sorts before the migrated 'legacy' row, so the old payload is served just until
// the view has a row of its own.
constexpr const char* kSingleRead =
    "SELECT generation,payload FROM snapshot WHERE view=?1 OR view='legacy' ORDER BY CASE WHEN view=?1 THEN 0 ELSE "
    "1 END LIMIT 1";
// Removes the rows under the prefix whose key is not in the JSON object ?2. Only the object's keys
// count here, its values are ignored; an object with no keys clears the whole prefix.
constexpr const char* kDelete =
    "DELETE FROM snapshot WHERE substr(view,1,length(?1))=?1\n"
    "            AND substr(view,length(?1)+1) NOT IN (SELECT key FROM json_each(?2))";
// Each member of the JSON object ?3 becomes a row. "WHERE true" is needed by SQLite's parser,
// which would otherwise take ON CONFLICT for a join constraint of the SELECT. The last WHERE
// leaves a row untouched when generation and payload are both the same. The cast to BLOB matters
// because column_blob refuses text.
constexpr const char* kUpsert =
    "INSERT INTO snapshot(view,generation,payload)\n"
    "            SELECT ?1 || key, ?2, CAST(value AS BLOB) FROM json_each(?3) WHERE true\n"
    "            ON CONFLICT(view) DO UPDATE SET generation=excluded.generation,payload=excluded.payload\n"
    "            WHERE snapshot.generation != excluded.generation OR snapshot.payload != excluded.payload";
// A detail stored under another generation is not found, so stale payloads read as absent.
constexpr const char* kDetailRead = "SELECT payload FROM detail_snapshot WHERE key=?1 AND generation=?2";
constexpr const char* kDetailWrite =
    "INSERT INTO detail_snapshot(key,generation,payload) VALUES(?1,?2,?3) ON CONFLICT(key) DO UPDATE SET "
    "generation=excluded.generation,payload=excluded.payload";
// Keeps the 128 highest rowids. An upsert on an existing key keeps its rowid, so age counts from
// the first insert of a key and not from its last write: with 128 keys held, a new key pushes out
// the one inserted earliest.
constexpr const char* kDetailPrune =
    "DELETE FROM detail_snapshot WHERE rowid NOT IN (SELECT rowid FROM detail_snapshot ORDER BY rowid DESC LIMIT "
    "128)";

// Pins the exact length of the SQL text: an edit to either string has to change its number too, or
// the build stops.
static_assert(std::char_traits<char>::length(kSchema) == 262);
static_assert(std::char_traits<char>::length(kMigration) == 286);

struct HookCell {
  std::mutex lock;
  std::function<void(std::string_view)> hook;
};

// A function-local static is built on first use, so the hook can be set or called during start-up
// whatever the order of static initialisation.
HookCell& upsert_hook() {
  static HookCell cell;
  return cell;
}

// Copies the hook under the lock and calls it after release. A hook may therefore call
// set_wellbeing_upsert_hook itself, which would deadlock on this non-recursive mutex otherwise.
void call_upsert_hook(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(upsert_hook().lock);
    hook = upsert_hook().hook;
  }
  if (hook) hook(step);
}

// SQLite's verdict that the file cannot be read as a database.
bool unreadable_code(int code) {
  // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xff is 11, SQLITE_CORRUPT.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

daxo::Error code_error(int code, std::string message) {
  if (unreadable_code(code)) return daxo::Error(kUnreadableStore, std::move(message));
  return daxo::make_error_owned(std::move(message));
}

// sqlite3_errmsg describes the latest call on the connection, so this has to run before any other
// SQLite call on it. Without a connection the text comes from the code alone.
daxo::Error sql_error(sqlite3* db, int code, std::string_view what) {
  std::string message = "wellbeing store: ";
  message += what;
  message += ": ";
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  message += " (" + std::to_string(code) + ")";
  return code_error(code, std::move(message));
}

// A prepared statement, finalised with its owner.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // A failed prepare is only remembered here. Callers must check prepared() before they bind or
    // step.
    code_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  daxo::Status prepared() const {
    if (code_ == SQLITE_OK) return daxo::ok_status();
    return sql_error(db_, code_, "prepare");
  }
  // Bound without a copy: every bound text outlives the statement, which
  // is finalised before its caller returns (a snapshot document runs to
  // megabytes).
  void text(int index, std::string_view value) {
    // An empty view may have no storage; it still binds as the empty text.
    sqlite3_bind_text64(st_, index, value.data() ? value.data() : "", value.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  // Payloads have to be bound as blobs: SQLite would keep a text value as text even in a BLOB
  // column, and the strict reads would then refuse it. The bytes are not copied, as with text().
  void blob(int index, std::string_view value) {
    sqlite3_bind_blob64(st_, index, value.data() ? value.data() : "", value.size(), SQLITE_STATIC);
  }
  // True on a row, false when done.
  daxo::Result<bool> step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sql_error(db_, rc, "step");
  }
  // Steps to the end and drops any rows, for statements run for their effect.
  daxo::Status run() {
    while (true) {
      auto row = step();
      DAXO_TRY_STATUS(row);
      if (!*row) return daxo::ok_status();
    }
  }
  // Strict column reads: text must be valid UTF-8 text, a payload a blob.
  daxo::Status column_text(int index, std::string& out) {
    // The type is checked before the value is fetched, since sqlite3_column_text would turn a
    // number into text and hide the mismatch. A NULL fails here too. Column indexes start at 0,
    // bind indexes at 1.
    if (sqlite3_column_type(st_, index) != SQLITE_TEXT) return daxo::make_error_static("wellbeing store: a text column holds no text");
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st_, index));
    // Asked after the fetch, so that the size belongs to the UTF-8 form just returned.
    const int size = sqlite3_column_bytes(st_, index);
    out.assign(data ? data : "", static_cast<std::size_t>(size));
    if (!daxo::is_valid_utf8(out)) return daxo::make_error_static("wellbeing store: a text column is not UTF-8");
    return daxo::ok_status();
  }
  // The column's bytes as they are, valid until the next step.
  std::string_view column_view(int index) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st_, index));
    const int size = sqlite3_column_bytes(st_, index);
    // SQLite gives a null pointer for a zero-length blob, which becomes an empty view.
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
  }
  bool column_is_blob(int index) { return sqlite3_column_type(st_, index) == SQLITE_BLOB; }
  daxo::Status column_blob(int index, std::string& out) {
    if (sqlite3_column_type(st_, index) != SQLITE_BLOB) return daxo::make_error_static("wellbeing store: a payload is no blob");
    const auto* data = static_cast<const char*>(sqlite3_column_blob(st_, index));
    const int size = sqlite3_column_bytes(st_, index);
    out.assign(data ? data : "", static_cast<std::size_t>(size));
    return daxo::ok_status();
  }

 private:
  // Borrowed: the connection has to stay open while the statement is in use.
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int code_ = SQLITE_OK;
};

// Runs one or more statements separated by semicolons and stops at the first that fails; earlier
// ones keep their effect unless a transaction surrounds them.
daxo::Status exec(sqlite3* db, const char* sql, std::string_view what) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return daxo::ok_status();
  std::string text = std::string("wellbeing store: ") + std::string(what) + ": " + (message ? message : sqlite3_errstr(rc)) +
                     " (" + std::to_string(rc) + ")";
  // SQLite allocated the message, so it is released with sqlite3_free, after its text has been
  // copied. Null is allowed.
  sqlite3_free(message);
  return code_error(rc, std::move(text));
}

// After a transaction that did not commit: roll back when still inside it;
// the first error stays the one reported.
void roll_back_if_open(sqlite3* db) {
  // Autocommit is off only inside an explicit transaction. SQLite ends the transaction by itself
  // on some errors, and a ROLLBACK would then have nothing to undo.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

daxo::Error fs_error(const std::error_code& ec, const fs::path& path) {
  return daxo::make_error_owned("wellbeing store: " + path.string() + ": " + ec.message());
}

// Narrows an existing file to owner read and write.
daxo::Status narrow_file(const fs::path& path) {
  struct stat st {};
  // A missing file counts as done, because the -wal and -shm files exist only at times.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return daxo::ok_status();
    return fs_error(std::error_code(errno, std::generic_category()), path);
  }
  // The mask drops the file type bits and keeps the permission and set-id bits, so 0644 is changed
  // while 0600 needs no chmod.
  if ((st.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
    return fs_error(std::error_code(errno, std::generic_category()), path);
  }
  return daxo::ok_status();
}

// Tells the current snapshot table from the older one. Column 1 of table_info is the column's
// name.
daxo::Result<bool> snapshot_has_view_column(sqlite3* db) {
  Statement st(db, "PRAGMA table_info(snapshot)");
  if (auto ok = st.prepared(); !ok) return ok.error();
  bool found = false;
  while (true) {
    auto row = st.step();
    DAXO_TRY_STATUS(row);
    if (!*row) return found;
    std::string name;
    if (auto ok = st.column_text(1, name); !ok) return ok.error();
    if (name == "view") found = true;
  }
}

}  // namespace

// Closes its own connection before taking the other's, and leaves the other empty so that one
// handle is never closed twice. The self check keeps a self-move from closing the handle it should
// keep.
WellbeingDb& WellbeingDb::operator=(WellbeingDb&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

void WellbeingDb::close() noexcept {
  // The v2 close accepts statements not yet finalised and puts off the real close until the last
  // of them is gone.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// The file name is a digest, so the account does not show in the path and its characters cannot
// affect it. Trimming serves only the blank check: the digest covers the account as given, so "a"
// and " a" have different files.
daxo::Result<std::string> wellbeing_database_path(std::string_view account, const ServiceEnvironment& environment) {
  const std::optional<std::string> home = service_data_home(environment);
  if (!home) return daxo::make_error_owned(std::string(kStorageFailure));
  if (daxo::trim_unicode_whitespace(account).empty()) return daxo::make_error_owned(std::string(kAccountFailure));
  return *home + "/tovracal-rust/wellbeing/" + ids::sha256_hex(account) + ".sqlite3";
}

daxo::Result<WellbeingDb> wellbeing_db_open(const std::string& path) {
  // c_str() would end at the zero byte and a shorter path would be opened than the one asked for.
  if (path.find('\0') != std::string::npos) return daxo::make_error_static("wellbeing store: the path holds a zero byte");
  const fs::path file(path);
  const fs::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fs_error(ec, folder);
    // Habit logs, notes and reflections are private: the folder is the
    // owner's alone, on every open (an older wider mode is narrowed).
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fs_error(ec, folder);
  }
  // A new file is made 0600 before SQLite sees it, so it is never readable
  // by others, not even for a moment.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fs_error(std::error_code(errno, std::generic_category()), file);
  ::close(fd);
  // The side files hold pages of the same data, so they get the same mode as the main file.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto st = narrow_file(path + suffix); !st) return st.error();
  }

  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_URI: the data-home rule makes the path absolute, and a
  // file name is never read as a URI.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes ownership before the result is checked, since SQLite usually hands back a handle even
  // when the open fails, and that handle must be closed. With NOMUTEX, a connection must not be
  // used by two threads at once.
  WellbeingDb db(raw);
  if (rc != SQLITE_OK) return sql_error(raw, rc, "open");
  sqlite3_extended_result_codes(raw, 1);
  // Milliseconds: a statement that meets another connection's lock generally waits up to five
  // seconds before it reports busy.
  sqlite3_busy_timeout(raw, 5000);
  // Beside a connection that is writing, the schema step can be refused as
  // locked at once, without the busy time-out's wait (the journal mode is
  // part of it): it is tried again a bounded number of times.
  daxo::Status schema = exec(raw, kSchema, "schema");
  // Only a busy result is retried, again by its low byte: SQLITE_BUSY_SNAPSHOT, 517, gives 5. The
  // sleeps add up to about two seconds at most (100 times 20 ms), besides any waiting inside
  // SQLite.
  for (int attempt = 0; !schema && (sqlite3_errcode(raw) & 0xff) == SQLITE_BUSY && attempt < 100; ++attempt) {
    sqlite3_sleep(20);
    schema = exec(raw, kSchema, "schema");
  }
  DAXO_TRY_STATUS(schema);
  auto has_view = snapshot_has_view_column(raw);
  DAXO_TRY_STATUS(has_view);
  // The rename, copy and drop go in one transaction, so a failure midway leaves the old table in
  // place and the next open can try again.
  if (!*has_view) {
    daxo::Status st = exec(raw, "BEGIN DEFERRED", "begin");
    if (st) st = exec(raw, kMigration, "migration");
    if (st) st = exec(raw, "COMMIT", "commit");
    if (!st) {
      roll_back_if_open(raw);
      return st.error();
    }
  }
  return db;
}

// Moves the main file and its side files together, for example "x.sqlite3-wal" to
// "x.sqlite3-wal.unreadable". A log left behind would lie beside a new database it does not belong
// to. The connection has to be closed first.
void wellbeing_db_set_aside(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::path from = path + suffix;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a missing target is moved as well.
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    // An earlier file with the ".unreadable" name is replaced, so one generation of set-aside
    // files is kept. A failure is logged and the remaining files are still tried.
    fs::rename(from, from.string() + ".unreadable", ec);
    if (ec) DAXO_LOG(Warn, kLogTarget, "could not set aside an unreadable wellbeing store file: " + ec.message());
  }
  DAXO_LOG(Warn, kLogTarget, "unreadable wellbeing store set aside");
}

namespace {

// The file at `path` as the file system names it (device and inode), none
// when there is none.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

// Opens the store and runs the work, at most twice. The work may therefore be called again on a
// fresh connection and must bear repeating. The flag becomes true only when this call itself set
// the file aside.
daxo::Status wellbeing_db_run(const std::string& path, const std::function<daxo::Status(WellbeingDb&)>& work,
                              bool* set_aside) {
  if (set_aside) *set_aside = false;
  for (int attempt = 0;; ++attempt) {
    // The file this run reads: another connection of the process (a load
    // beside a detail write) may have found it unreadable first and put a
    // new store in its place, which is not set aside again.
    const std::optional<std::pair<dev_t, ino_t>> opened = file_identity(path);
    daxo::Status st = daxo::ok_status();
    {
      auto db = wellbeing_db_open(path);
      st = db ? work(*db) : daxo::Status(std::move(db).error());
      // The connection closes here, before its file is moved.
    }
    // Success, a second failure or any error of another kind ends the loop; only a first
    // unreadable result goes on.
    if (st || attempt > 0 || !wellbeing_store_unreadable(st.error())) return st;
    // If the path named inode 10 before the open and names inode 12 now, someone else has already
    // replaced the file, so this run just tries again. The same happens when there was no file at
    // the start.
    if (opened && file_identity(path) == opened) {
      wellbeing_db_set_aside(path);
      if (set_aside) *set_aside = true;
    }
  }
}

// The full document serves both as the key list and as the changed rows. With no held rows the
// check passes at once, so the null callback is never called.
daxo::Status wellbeing_snapshot_upsert_rows(WellbeingDb& db, std::string_view view, std::string_view generation,
                                            std::string_view document) {
  return wellbeing_snapshot_upsert_changed_rows(db, view, generation, document, document, {}, nullptr);
}

// std::hash is only guaranteed to agree within one run of the program, so these digests may be
// compared in memory but not stored.
std::uint64_t wellbeing_payload_digest(std::string_view payload) { return std::hash<std::string_view>{}(payload); }

namespace {

// Whether every held row is stored under `generation` as held. Read after
// the delete, so inside the write transaction: no other writer comes between
// the check and the upsert.
daxo::Result<bool> held_rows_stored(sqlite3* raw, const std::string& prefix, std::string_view generation,
                                    const std::vector<HeldSnapshotRow>& held) {
  if (held.empty()) return true;
  Statement read(raw, kPrefixRead);
  if (auto ok = read.prepared(); !ok) return ok.error();
  read.text(1, prefix);
  // Walks stored and held rows side by side, so held must be sorted by key in byte order, as the
  // query's rows are. Stored a, b, c against held a, c: a matches, b is skipped, c matches. Stored
  // a, c against held b: a is skipped, then c shows that b is missing.
  std::size_t next = 0;
  while (next < held.size()) {
    auto row = read.step();
    DAXO_TRY_STATUS(row);
    // The stored rows ran out while held rows were still waiting.
    if (!*row) return false;
    const std::string_view key = read.column_view(0);
    if (key < held[next].key) continue;  // a changed row
    if (key != held[next].key) return false;  // a held row is missing
    // Held rows must already carry the generation being written, so a new generation makes this
    // check fail and leads to a full write.
    if (!read.column_is_blob(2) || read.column_view(1) != generation) return false;
    const std::string_view payload = read.column_view(2);
    // The size is compared first, which saves hashing a payload that cannot match.
    if (payload.size() != held[next].size || wellbeing_payload_digest(payload) != held[next].digest) return false;
    next += 1;
  }
  return true;
}

}  // namespace

// Makes the rows of a view equal to a document without sending all of it. `keys` names every row
// to keep, `changed` holds the rows to write, and `held` lists rows believed stored already. With
// keys a and b, changed b and held a, only b is written, provided a is found as described;
// otherwise `whole` supplies everything.
daxo::Status wellbeing_snapshot_upsert_changed_rows(WellbeingDb& db, std::string_view view, std::string_view generation,
                                                    std::string_view keys, std::string_view changed,
                                                    const std::vector<HeldSnapshotRow>& held,
                                                    const std::function<daxo::Result<std::string>()>& whole) {
  // Refuses empty strings, not an empty JSON object: "{}" as keys is accepted and clears the view.
  if (view.empty() || generation.empty() || keys.empty() || changed.empty()) {
    return daxo::make_error_static("wellbeing store: an empty view, generation or document");
  }
  sqlite3* raw = db.get();
  // The closing slash keeps views apart: "collection:day/" does not match "collection:days/x".
  const std::string prefix = "collection:" + std::string(view) + "/";
  // A deferred transaction takes no lock yet; the delete that follows is what takes the write
  // lock.
  daxo::Status st = exec(raw, "BEGIN DEFERRED", "begin");
  DAXO_TRY_STATUS(st);
  {
    Statement del(raw, kDelete);
    st = del.prepared();
    if (st) {
      del.text(1, prefix);
      del.text(2, keys);
      st = del.run();
    }
  }
  // The hook runs inside the open transaction, here and after the insert, so other connections do
  // not see these changes yet.
  if (st) call_upsert_hook("delete");
  // The full document when a held row is not stored as held (another
  // writer, a file made anew).
  std::string document;
  // A view into `changed` or into `document`. The statement binds it without a copy, which is why
  // `document` is declared outside the block that fills it.
  std::string_view rows = changed;
  if (st) {
    auto stored = held_rows_stored(raw, prefix, generation, held);
    if (!stored) {
      st = stored.error();
    } else if (!*stored) {
      // Called only when needed, since building the full document costs more. Without a callback
      // this is an error, and the delete is rolled back with the rest.
      auto made = whole ? whole() : daxo::Result<std::string>(daxo::make_error_static("wellbeing store: no full document"));
      if (!made) {
        st = made.error();
      } else {
        document = std::move(*made);
        rows = document;
      }
    }
  }
  if (st) {
    Statement upsert(raw, kUpsert);
    st = upsert.prepared();
    if (st) {
      upsert.text(1, prefix);
      upsert.text(2, generation);
      upsert.text(3, rows);
      st = upsert.run();
    }
  }
  if (st) call_upsert_hook("insert");
  if (st) st = exec(raw, "COMMIT", "commit");
  // Also covers a refused COMMIT, which can leave the transaction open.
  if (!st) roll_back_if_open(raw);
  return st;
}

// Takes the complete prefix, "collection:day/" for example, not the bare view name, and returns
// keys with it cut off. One row with a wrong column type fails the whole read.
daxo::Result<std::vector<SnapshotRow>> wellbeing_snapshot_prefix_rows(WellbeingDb& db, std::string_view prefix) {
  Statement st(db.get(), kPrefixRead);
  if (auto ok = st.prepared(); !ok) return ok.error();
  st.text(1, prefix);
  std::vector<SnapshotRow> rows;
  while (true) {
    auto row = st.step();
    DAXO_TRY_STATUS(row);
    if (!*row) return rows;
    SnapshotRow r;
    if (auto ok = st.column_text(0, r.key); !ok) return ok.error();
    if (auto ok = st.column_text(1, r.generation); !ok) return ok.error();
    if (auto ok = st.column_blob(2, r.payload); !ok) return ok.error();
    rows.push_back(std::move(r));
  }
}

// No row is a success with an empty optional. The key stays empty in the result, so it does not
// tell whether the exact view or the 'legacy' row was served.
daxo::Result<std::optional<SnapshotRow>> wellbeing_snapshot_single_row(WellbeingDb& db, std::string_view view) {
  Statement st(db.get(), kSingleRead);
  if (auto ok = st.prepared(); !ok) return ok.error();
  st.text(1, view);
  auto row = st.step();
  DAXO_TRY_STATUS(row);
  if (!*row) return std::optional<SnapshotRow>();
  SnapshotRow r;
  if (auto ok = st.column_text(0, r.generation); !ok) return ok.error();
  if (auto ok = st.column_blob(1, r.payload); !ok) return ok.error();
  return std::optional<SnapshotRow>(std::move(r));
}

// An unknown key and a known key under another generation give the same empty optional.
daxo::Result<std::optional<std::string>> wellbeing_detail_read(WellbeingDb& db, std::string_view key,
                                                              std::string_view generation) {
  Statement st(db.get(), kDetailRead);
  if (auto ok = st.prepared(); !ok) return ok.error();
  st.text(1, key);
  st.text(2, generation);
  auto row = st.step();
  DAXO_TRY_STATUS(row);
  if (!*row) return std::optional<std::string>();
  std::string payload;
  if (auto ok = st.column_blob(0, payload); !ok) return ok.error();
  return std::optional<std::string>(std::move(payload));
}

// Stores one detail, replacing any earlier generation of the same key, then trims the table.
// Outside a transaction the two statements commit separately, so an error from the trim can be
// returned with the detail already stored.
daxo::Status wellbeing_detail_write(WellbeingDb& db, std::string_view key, std::string_view generation,
                                    std::string_view payload) {
  if (key.empty() || generation.empty() || payload.empty()) {
    return daxo::make_error_static("wellbeing store: an empty detail key, generation or payload");
  }
  {
    Statement st(db.get(), kDetailWrite);
    if (auto ok = st.prepared(); !ok) return ok;
    st.text(1, key);
    st.text(2, generation);
    st.blob(3, payload);
    if (auto ok = st.run(); !ok) return ok;
  }
  Statement prune(db.get(), kDetailPrune);
  if (auto ok = prune.prepared(); !ok) return ok;
  return prune.run();
}

// An empty function turns the hook off. A call that has already copied the former hook still runs
// it.
void set_wellbeing_upsert_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard guard(upsert_hook().lock);
  upsert_hook().hook = std::move(hook);
}

}  // namespace daxo_app_shared::wellbeing::store
