// The sync engine: the one background job that brings the month page's
// calendar data up to date. One run registers the sync client when its key
// changed, loads the event windows (naming the windows the store holds and
// their versions), writes the limits, calendars and display zone, asks for
// free/busy time, completes and projects each window, applies each window to
// the calendar store through its window operation, wakes the UI and
// acknowledges the applied windows.
//
// The run checks after every await whether the load it serves was
// superseded; it never holds the store lock across an await, nor while it
// parses or builds (the store builds outside its lock and swaps). A dropped
// run leaves only its completed steps in the store.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/veltan/request_core/request_core.hpp"
#include "core/veltan/sync/event_windows.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::veltan {

// A value shared between the launcher and runs, behind its own lock.
template <class T>
struct SharedCell {
  std::mutex lock;
  T value{};
  explicit SharedCell(T initial = T{}) : value(std::move(initial)) {}
  T get() {
    std::lock_guard guard(lock);
    return value;
  }
  void set(T v) {
    std::lock_guard guard(lock);
    value = std::move(v);
  }
};

// The registration key of the sync client registered last (process-wide).
using SyncClientRegistry = SharedCell<std::optional<std::string>>;
SyncClientRegistry& sync_client_registry();
// Whether a launcher must register: no key, or another key (bytes).
bool sync_registration_needed(SyncClientRegistry& registry, std::string_view registration_key);
// The two values each window load reply sets (clamped to 100..2000 and 1..6);
// the launcher reads them. Defaults 200 and 2.
SharedCell<std::uint64_t>& window_load_limit();
SharedCell<std::uint32_t>& window_radius_months();

inline constexpr std::string_view kSyncClientName = "TovRA Calendar";
inline constexpr std::string_view kSyncClientKind = "tovra-client-cal";
// A window write refused because another writer changed the store is tried
// again this many times; then the run ends as superseded with retry set.
inline constexpr int kWindowApplyRetries = 3;

struct SyncEngineJob {
  std::string key;
  zrcore::SessionCredentials session;
  std::string client_text;
  std::string second_text;
  std::string third_text;
  std::string registration_key;
  // One per calendar and month, in the launcher's order: key = calendar id,
  // version = the known window token (empty when none).
  std::vector<HeldWindow> held_windows;
  Rows owned_calendar_rows;
  Rows shared_calendar_rows;
  const daxo::quorrel_time::TimeZone* time_zone = nullptr;  // null: UTC
  std::vector<std::string> selected_ids;
  // Changed event ids: sent as the projection's subjects and dropped from the
  // store where a window is applied.
  std::vector<std::string> projection_subjects;
  daxo::quorrel_widgets::calendar::CalendarStore store;
  std::shared_ptr<SharedCell<std::uint64_t>> load_generation_cell;
  SyncClientRegistry* registry = &sync_client_registry();
  SharedCell<std::uint64_t>* load_limit_cell = &window_load_limit();
  SharedCell<std::uint32_t>* radius_cell = &window_radius_months();
  std::uint64_t window_count_at_launch = 0;
  std::uint64_t generation = 0;
  std::uint64_t second_generation = 0;
  std::int64_t default_start_day = 0;
  std::int64_t default_end_day = 0;
  bool needs_registration = false;
  // Pages asked for per window listing at most (tests lower it).
  std::uint64_t page_limit = kVeltanPageLimit;

  SyncEngineJob() = default;
};

struct SyncEngineResult {
  std::string key;
  std::string projection_version;
  std::string version = "current";
  std::vector<std::string> projection_subjects;
  // The load reply's sync token (empty for a superseded run).
  std::string next_token;
  std::uint64_t generation = 0;
  std::uint64_t second_generation = 0;
  bool retry = false;
  bool superseded = false;
  std::uint32_t windows_applied = 0;
  std::uint16_t calendars_removed = 0;
};

// `own_window_change`: what this run's own writes changed the store's window
// count by, so they do not count as another load.
// One window's write: the window's rows replace the stored rows of its
// calendars (and the changed events) overlapping its days; the loaded
// windows are recorded.
struct SyncWindowWrite {
  std::string zone_name;
  std::vector<daxo::quorrel_widgets::calendar::CalendarRow> calendars;
  // Built into the store's rows at each attempt, never kept built.
  UnifiedRows rows;
  std::int64_t first_day = 0;
  std::int64_t end_day = 0;  // exclusive
  std::vector<daxo::quorrel_widgets::calendar::LoadedWindow> loaded_windows;
  std::unordered_set<std::string> reloaded_calendars;
  std::unordered_set<std::string> excluded_ids;
};
// Writes through the store's window operation (built outside its lock),
// trying again at most kWindowApplyRetries times when another writer got in.
// The change in the store's window count, or none when a local change is
// held, the retries ran out or `superseded` says the load is over.
std::optional<std::int64_t> write_sync_window(const daxo::quorrel_widgets::calendar::CalendarStore& store,
                                              const SyncWindowWrite& write, const std::function<bool()>& superseded);

bool sync_job_is_stale(const SyncEngineJob& job, std::int64_t own_window_change = 0);
SyncEngineResult cancelled_sync_result(const SyncEngineJob& job);

// The run; a failure is the display text of the error that ended it.
daxo::async::Task<daxo::Result<SyncEngineResult>> run_sync_engine_job(SyncEngineJob job);
// Starts the run as a client task in `slot` ("Loading Veltan...").
daxo::Status spawn_sync_engine_job(const ClientTaskSlotHandle<SyncEngineResult>& slot, SyncEngineJob job);

}  // namespace daxo_app_shared::veltan
