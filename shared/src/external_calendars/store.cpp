/*
 * Finds, opens and shares the SQLite cache that belongs to one owner. An open first looks in the
 * caller's slot, then in a registry shared by the process, and only then creates a connection,
 * gives it the schema and runs the migration. The slot lock is taken before the registry lock, and
 * both stay held until the new store is recorded, so two callers cannot open the same path twice.
 * A file that SQLite reports as unreadable is moved aside and answered with its own error kind,
 * which lets a later open start afresh.
 */
#include "external_calendars/store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "core/ids/digest.hpp"
#include "core/json/strict_json.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/external_time.hpp"
#include "external_calendars/refresh_windows.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::external_calendars {

const daxo::LockRank kStoreSlotLockRank{80, "external calendar slot"};
const daxo::LockRank kStoreRegistryLockRank{81, "external calendar registry"};
const daxo::LockRank kStoreConnectionLockRank{82, "external calendar connection"};
const daxo::ErrorKind kCacheSetAside{"ConnectedCalendarCacheSetAside"};

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::external_calendars";

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

daxo::Error fs_error(const std::error_code& ec, const fs::path& path) {
  return daxo::make_error_owned(ec.message() + " (" + path.string() + ")");
}

// Run on each new connection: foreign key enforcement is a per-connection setting that SQLite
// ignores inside a transaction, so it comes before the migration's BEGIN. The IF NOT EXISTS
// clauses make a repeat harmless. The pending_refresh_json column is absent here, so a brand-new
// file also receives it from the migration. The two partial indexes split timed rows from all-day
// rows, which are searched by different columns.
constexpr const char* kSchema =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS calendars ("
    "id TEXT PRIMARY KEY,"
    "kind TEXT NOT NULL CHECK (kind IN ('google', 'device')),"
    "account TEXT NOT NULL,"
    "remote_id TEXT NOT NULL,"
    "name TEXT NOT NULL,"
    "color_hex TEXT NOT NULL,"
    "writable INTEGER NOT NULL,"
    "UNIQUE (kind, account, remote_id));"
    "CREATE TABLE IF NOT EXISTS events ("
    "id TEXT PRIMARY KEY,"
    "calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,"
    "remote_id TEXT NOT NULL,"
    "title TEXT NOT NULL,"
    "description TEXT NOT NULL,"
    "location TEXT NOT NULL,"
    "all_day INTEGER NOT NULL,"
    "start_date TEXT,"
    "end_date_exclusive TEXT,"
    "start_utc TEXT,"
    "end_utc TEXT,"
    "source_time_zone TEXT NOT NULL,"
    "source_json TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_timed_range ON events(start_utc, end_utc, calendar_id) WHERE all_day = 0;"
    "CREATE INDEX IF NOT EXISTS events_all_day_range ON events(start_date, end_date_exclusive, calendar_id) "
    "WHERE all_day = 1;";

// Maps a database path to its open store. Each entry shares ownership of its connection, so the
// connection stays open even when no slot holds it any more.
struct Registry {
  daxo::RankedMutex lock{kStoreRegistryLockRank};
  std::map<std::string, ExternalCalendarStore> stores;
};
Registry& registry() {
  static Registry* r = new Registry();  // lives until the process ends
  return *r;
}

StepHook migration_step;

// A failure of the open while a new connection is being prepared: either a
// plain error, or SQLite's verdict that the file is unreadable.
struct OpenFailure {
  // The text for the caller; unreadable decides whether the file is moved away first.
  daxo::Error error;
  bool unreadable = false;
};

OpenFailure sql_failure(const SqlFailure& f) { return OpenFailure{f.error(), f.unreadable_file()}; }

// Adds `pending_refresh_json` when missing and seeds it with the month
// windows of each calendar's stored events. One transaction, committed only
// when every step succeeded; a row whose start date does not read is logged
// by id and left without a window.
std::optional<OpenFailure> migrate_pending_refresh_column(SqlDatabase& db) {
  {
    // The inner scope finalizes this statement before the table is altered. Finding the column
    // ends the migration at once, so it runs a single time per file.
    SqlStatement info;
    if (auto f = db.prepare("PRAGMA table_info(calendars)", info)) return sql_failure(*f);
    while (true) {
      auto row = info.step();
      if (auto* f = std::get_if<SqlFailure>(&row)) return sql_failure(*f);
      if (!std::get<bool>(row)) break;
      auto name = info.column_text(1);
      if (name.ok() && *name == "pending_refresh_json") return std::nullopt;
    }
  }
  // IMMEDIATE takes the write lock up front, so waiting for another writer happens here and not
  // halfway through. The later error returns do not roll back; the caller has to close the
  // connection, which discards the open transaction.
  if (auto f = db.exec("BEGIN IMMEDIATE")) return sql_failure(*f);
  if (auto f = db.exec("ALTER TABLE calendars ADD COLUMN pending_refresh_json TEXT NOT NULL DEFAULT '[]'"))
    return sql_failure(*f);
  migration_step("alter");
  std::map<std::string, std::vector<RefreshWindow>> windows;
  {
    SqlStatement rows;
    // Both kinds of event are reduced to a plain day: an all-day row gives its start_date, a timed
    // row the first ten characters, so 2024-05-17T09:30:00Z becomes 2024-05-17.
    if (auto f = db.prepare(
            "SELECT id,calendar_id,CASE WHEN all_day=1 THEN start_date ELSE substr(start_utc,1,10) END FROM events",
            rows)) {
      return sql_failure(*f);
    }
    while (true) {
      auto row = rows.step();
      if (auto* f = std::get_if<SqlFailure>(&row)) return sql_failure(*f);
      if (!std::get<bool>(row)) break;
      auto calendar = rows.column_text(1);
      if (!calendar) return OpenFailure{calendar.error()};
      std::optional<RefreshWindow> window;
      // A NULL column, a text that is no date and a day without a window all end the same way:
      // window stays empty and the row is skipped, so one bad event cannot block the open.
      if (auto text = rows.column_text(2); text.ok()) {
        const auto parsed = parse_date(*text);
        if (const auto* day = std::get_if<std::int64_t>(&parsed)) {
          if (auto w = refresh_window_for_date(*day); w.ok()) window = *w;
        }
      }
      if (!window) {
        const std::string id = rows.column_text(0).ok() ? *rows.column_text(0) : std::string("?");
        DAXO_LOG(Warn, kLogTarget, "cached event without a readable start date left without a refresh window id=" + id);
        continue;
      }
      windows[*calendar].push_back(*window);
    }
  }
  std::string plan = "[";
  for (auto& [calendar, list] : windows) {
    // Windows were added once per event, so a calendar with many events in one month arrives here
    // with repeated entries.
    auto normal = normalize_refresh_windows(std::move(list));
    if (!normal) return OpenFailure{normal.error()};
    if (plan.size() > 1) plan.push_back(',');
    plan += "{\"id\":";
    json::write_json_string(plan, calendar);
    plan += ",\"windows\":";
    // The windows go in as a JSON string inside the JSON object, so json_extract hands back
    // exactly the text to store in the column.
    json::write_json_string(plan, refresh_windows_to_json(*normal));
    plan.push_back('}');
  }
  plan.push_back(']');
  migration_step("plan");
  {
    SqlStatement update;
    // The whole plan is a single bound parameter. A calendar without a usable event has no entry
    // in it and keeps the column default of [].
    if (auto f = db.prepare("UPDATE calendars SET pending_refresh_json=json_extract(plan.value,'$.windows') "
                            "FROM json_each(?1) AS plan WHERE calendars.id=json_extract(plan.value,'$.id')",
                            update)) {
      return sql_failure(*f);
    }
    update.bind_text(1, plan);
    if (auto f = update.run()) return sql_failure(*f);
  }
  migration_step("update");
  if (auto f = db.exec("COMMIT")) return sql_failure(*f);
  return std::nullopt;
}

// Moves an unreadable database file and its journals to "<name>.unreadable".
void set_aside_unreadable_file(const fs::path& path) {
  // The journals have to move along with the main file: SQLite finds them by name and could
  // otherwise apply old content to the new database. The empty suffix stands for the main file. A
  // failed rename is logged and the loop goes on with the next name.
  for (const char* suffix : {"", "-wal", "-journal"}) {
    const fs::path from = path.string() + suffix;
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, from.string() + ".unreadable", ec);
    if (ec) {
      DAXO_LOG(Warn, kLogTarget, "could not set aside an unreadable connected calendar file: " + ec.message());
    }
  }
  DAXO_LOG(Warn, kLogTarget, "unreadable connected calendar cache set aside");
}

daxo::Result<ExternalCalendarStore> open_new_connection(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return daxo::make_error_with_context("Could not create " + path.parent_path().string(), fs_error(ec, path));
  const std::string text = path.string();
  // SQLite receives the path as a C string, which would end at the first zero byte and name a
  // different file.
  if (text.find('\0') != std::string::npos) {
    return daxo::make_error_with_context(std::string(kCouldNotOpen), err("path contains a zero byte"));
  }
  auto opened = SqlDatabase::open(text);
  if (auto* f = std::get_if<SqlFailure>(&opened)) {
    return daxo::make_error_with_context(std::string(kCouldNotOpen), f->error());
  }
  SqlDatabase db = std::move(std::get<SqlDatabase>(opened));
  // The open may just have created the file with wider rights, so they are narrowed before the
  // schema or any calendar data is written.
  if (::chmod(text.c_str(), 0600) != 0) {
    return fs_error(std::error_code(errno, std::generic_category()), path);
  }
  std::optional<OpenFailure> failure;
  // SQLite reads the file lazily, so a file that is no database usually passes the open and is
  // first noticed here.
  if (auto f = db.exec(kSchema)) {
    failure = sql_failure(*f);
  } else {
    failure = migrate_pending_refresh_column(db);
  }
  if (failure) {
    db.close();  // an open migration transaction is discarded with the connection
    // Other failures, such as a busy database, leave the file in place. Closing came first, so the
    // file is no longer in use by this connection when it is renamed.
    if (failure->unreadable) {
      set_aside_unreadable_file(path);
      return daxo::Error(kCacheSetAside, std::string(ui_text(kCacheSetAsideText)));
    }
    return failure->error;
  }
  auto connection = std::make_shared<StoreConnection>();
  connection->db = std::move(db);
  connection->path = path;
  // The counter starts at 0 with the connection, and copies of the store share both, so a commit
  // through one copy is seen by the others.
  return ExternalCalendarStore{std::move(connection), std::make_shared<std::atomic<std::uint64_t>>(0)};
}

}  // namespace

ExternalCalendarStoreSlot external_calendar_store_slot_new() {
  return std::make_shared<ExternalCalendarStoreSlotState>();
}

EnvironmentReader process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    // An unset variable gives no value, while a variable set to nothing gives an empty string; the
    // reader of the data home can tell them apart.
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<fs::path> data_home(const EnvironmentReader& env) {
  // The one data-home rule of every local store.
  if (auto home = service_data_home(env)) return fs::path(*home);
  return std::nullopt;
}

daxo::Result<fs::path> external_calendar_database_path(std::string_view owner, const EnvironmentReader& env) {
  const auto home = data_home(env);
  if (!home) return err(kDataHomeUnavailable);
  const std::string trimmed(daxo::trim_unicode_whitespace(owner));
  if (trimmed.empty()) return err(kOwnerRequired);
  const fs::path folder = (*home / "tovracal-rust/external_calendars.sqlite3").parent_path() / "external_calendars";
  if (folder.empty()) return err(kDirectoryUnavailable);
  // The digest gives a fixed-length file name without separators, whatever the owner text
  // contains. The normal form matters because the path is the registry key: /home/u/./data and
  // /home/u/data must not become two connections.
  return (folder / (ids::sha256_hex(trimmed) + ".sqlite3")).lexically_normal();
}

daxo::Result<std::string> connected_calendars_owner() {
  ClientStateLock client = lock_client_state();
  // The UUID is moved out as an owned string, so the client state lock is gone when this returns
  // and is not held while a store is opened.
  if (auto uuid = zrcore::session_user_uuid_of(*client)) return std::move(*uuid);
  return err(kSignInFirst);
}

daxo::Result<ExternalCalendarStore> external_calendar_store_open(const ExternalCalendarStoreSlot& slot) {
  return external_calendar_store_open_with(slot, connected_calendars_owner(), process_environment());
}

daxo::Result<ExternalCalendarStore> external_calendar_store_open_with(const ExternalCalendarStoreSlot& slot,
                                                                      daxo::Result<std::string> owner,
                                                                      const EnvironmentReader& env) {
  if (!owner) return std::move(owner).error();
  std::lock_guard slot_guard(slot->lock);
  // Compares the owner text untrimmed. The same owner with extra spaces misses here, but its
  // trimmed path then finds the same store in the registry.
  if (slot->held && slot->held->first == *owner) return slot->held->second;

  auto path = external_calendar_database_path(*owner, env);
  if (!path) return path.error();
  const fs::path folder = path->parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fs_error(ec, folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fs_error(ec, folder);

  ExternalCalendarStore store;
  {
    Registry& reg = registry();
    std::lock_guard registry_guard(reg.lock);
    const std::string key = path->string();
    if (auto it = reg.stores.find(key); it != reg.stores.end()) {
      store = it->second;
    } else {
      auto opened = open_new_connection(*path);
      if (!opened) return opened.error();
      store = *opened;
      // Recorded only after a successful open, so a failure is not remembered and the next call
      // tries again.
      reg.stores.emplace(key, store);
    }
  }
  // The slot keeps a single owner, and a new one replaces the old entry. The earlier error returns
  // leave the previous entry untouched.
  slot->held.emplace(std::move(*owner), store);
  return store;
}

void set_migration_step_hook(std::function<void(std::string_view)> hook) {
  migration_step.set(std::move(hook));
}

}  // namespace daxo_app_shared::external_calendars
