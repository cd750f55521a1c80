// The connected-calendar cache of one owner: where its SQLite file lies, its
// schema and its one migration, and how the process shares open connections.
//
// Lock order (ranked, checked in debug builds):
//   slot lock (80) -> registry lock (81) -> connection lock (82).
// The slot and the registry are held together across a first open and its
// migration; neither is ever taken while a connection lock is held, and a
// connection lock is never held across an await.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "external_calendars/sqlite_db.hpp"
#include "quorrel_texts/text_id.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_base/lock_order.hpp"

namespace daxo_app_shared::external_calendars {

extern const daxo::LockRank kStoreSlotLockRank;
extern const daxo::LockRank kStoreRegistryLockRank;
extern const daxo::LockRank kStoreConnectionLockRank;

inline constexpr std::string_view kSignInFirst = "Sign in before using connected calendars";
inline constexpr std::string_view kDataHomeUnavailable = "Local data directory is unavailable";
inline constexpr std::string_view kOwnerRequired = "External calendars require an account";
inline constexpr std::string_view kDirectoryUnavailable = "External calendar directory is unavailable";
inline constexpr std::string_view kCouldNotOpen = "Could not open external calendars";
inline constexpr std::string_view kInvalidAllDayDate = "Invalid external all day date";
// "The connected calendar cache could not be read and was set aside. It will
// be filled again from Google."
inline constexpr TextId kCacheSetAsideText{13, 200};
// The type of the open's error that says so: the file was moved away and the
// next open starts a new cache (a caller tells it from other failures by it).
extern const daxo::ErrorKind kCacheSetAside;

// The SQLite connection behind its lock.
struct StoreConnection {
  daxo::RankedMutex lock{kStoreConnectionLockRank};
  SqlDatabase db;
  std::filesystem::path path;
};

// One open database: the connection and the change counter, shared together.
// Every commit adds one to the counter after COMMIT, still under the
// connection lock; readers and the sync's guard compare counts.
struct ExternalCalendarStore {
  std::shared_ptr<StoreConnection> connection;
  std::shared_ptr<std::atomic<std::uint64_t>> change_counter;

  std::uint64_t changes() const { return change_counter->load(std::memory_order_acquire); }
  // Called under the connection lock right after a COMMIT.
  void count_commit() const { change_counter->fetch_add(1, std::memory_order_acq_rel); }
};

// The host's memory of the last successful open: the owner text and its store.
struct ExternalCalendarStoreSlotState {
  daxo::RankedMutex lock{kStoreSlotLockRank};
  std::optional<std::pair<std::string, ExternalCalendarStore>> held;
};
using ExternalCalendarStoreSlot = std::shared_ptr<ExternalCalendarStoreSlotState>;
ExternalCalendarStoreSlot external_calendar_store_slot_new();

// The environment the data home is read from; tests pass their own.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader process_environment();

// `XDG_DATA_HOME` when it is an absolute path, else `HOME` (absolute, not
// empty) joined with ".local/share"; none when neither gives a value.
std::optional<std::filesystem::path> data_home(const EnvironmentReader& env);
// <data home>/tovracal-rust/external_calendars/<sha256 hex of the trimmed owner>.sqlite3
daxo::Result<std::filesystem::path> external_calendar_database_path(std::string_view owner,
                                                                    const EnvironmentReader& env);

// The signed-in user's UUID (untrimmed), owner of every connected calendar.
daxo::Result<std::string> connected_calendars_owner();

// Opens the signed-in owner's store: a slot hit touches no file; otherwise
// the folder is made (mode 0700), the process registry reused or a new
// connection opened (file mode 0600), given its schema and migrated.
daxo::Result<ExternalCalendarStore> external_calendar_store_open(const ExternalCalendarStoreSlot& slot);
// The same for a given owner (its error is returned unchanged) and environment.
daxo::Result<ExternalCalendarStore> external_calendar_store_open_with(const ExternalCalendarStoreSlot& slot,
                                                                      daxo::Result<std::string> owner,
                                                                      const EnvironmentReader& env);

// Test seams: called by the migration between its statements with the step's
// name ("alter", "plan", "update"); none by default.
void set_migration_step_hook(std::function<void(std::string_view)> hook);

}  // namespace daxo_app_shared::external_calendars
