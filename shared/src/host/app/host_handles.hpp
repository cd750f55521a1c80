// The host's shared handles: the session group (the signed-in account's
// loads and their cache) and `HostHandles`, the bundle the calendar drawer
// and the calendar dialogs hold instead of the host. Every handle is a
// shared, separately locked cell, so a dialog that outlives a page change or
// an account change works on live state and sees the reset.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/robj/robj.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "core/user_profile/header_profile.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_controller/types.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;

// One mutex-guarded value behind a shared handle. Each access locks it for a
// copy in or out only.
template <class T, class Mutex = std::mutex>
struct LockedCell {
  mutable Mutex lock;
  T value{};

  T get() const {
    std::lock_guard guard(lock);
    return value;
  }
  void set(T next) {
    std::lock_guard guard(lock);
    value = std::move(next);
  }
  // Returns the old value.
  T exchange(T next) {
    std::lock_guard guard(lock);
    return std::exchange(value, std::move(next));
  }
};

template <class T>
using CellHandle = std::shared_ptr<LockedCell<T>>;

template <class T>
CellHandle<T> make_cell(T first = T{}) {
  auto cell = std::make_shared<LockedCell<T>>();
  cell->value = std::move(first);
  return cell;
}

using OptionalTextCell = CellHandle<std::optional<std::string>>;
using FlagHandle = std::shared_ptr<std::atomic<bool>>;

// The calendars of the signed-in account, loaded once per account.
struct SessionCalendarList {
  std::string owner_uuid{};
  std::vector<qcal::CalendarRow> own_calendars{};
  std::vector<qcal::CalendarRow> shared_calendars{};
  std::optional<std::pair<std::string, std::string>> working_time_zone{};
  friend bool operator==(const SessionCalendarList&, const SessionCalendarList&) = default;
};

// Where the small profile picture comes from: address, access token, and
// the name of the header that carries the token.
struct ProfileMedia {
  std::string address;
  std::string access_token;
  std::string token_header;
  friend bool operator==(const ProfileMedia&, const ProfileMedia&) = default;
};

// A downloaded profile picture and the key it was downloaded for.
struct ProfileImage {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// The signed-in account's session-derived data. Its first value is the
// empty cache; an account change returns it there. Waits are measured on the
// host's monotonic clock, so setting the wall clock back never delays a
// retry; the wall-clock time of a failure is kept for display only.
struct SessionCache {
  // The session as the cache last saw it.
  bool session_present = false;
  std::string session_user_uuid;
  bool session_ready = false;
  // The calendar list (the session calendars record) and its load
  // bookkeeping. `calendar_list_error` is the failure text of the last load.
  std::optional<SessionCalendarList> calendar_list;
  // Raised by every write of `calendar_list` (stored, emptied or edited in
  // place), so a reader can tell an unchanged list without comparing it.
  std::uint64_t calendar_list_revision = 0;
  std::optional<std::string> calendar_list_error;
  std::string calendar_list_pending_owner;
  std::optional<daxo::quorrel_controller::Instant> calendar_list_pending_since;
  // The owner key and time of the last failed session calendars load.
  std::string session_calendars_failed_owner;
  std::optional<daxo::quorrel_controller::Instant> session_calendars_failed_at;
  std::optional<std::int64_t> session_calendars_failed_utc_ms;
  // The header profile record last loaded, and the public identity pair of
  // the calendar list's owner it named.
  std::optional<HeaderProfileResult> header_profile;
  std::optional<std::pair<std::string, std::string>> public_identity;
  // The small profile picture.
  std::optional<ProfileMedia> profile_media;
  std::unordered_set<std::string> settled_image_keys;
  std::string profile_image_key;
  std::optional<daxo::quorrel_controller::Instant> profile_image_loaded_at;
  std::optional<ProfileImage> profile_image;
  // The app menu's header profile as last built from the client state
  // (none while signed out), and how often it was replaced.
  std::optional<HeaderProfile> account_header;
  std::uint64_t account_header_revision = 0;
};

// The session cache is taken after the client state, never before it.
extern const daxo::LockRank kSessionCacheLockRank;
struct SessionCacheMutex : daxo::RankedMutex {
  SessionCacheMutex() noexcept : daxo::RankedMutex(kSessionCacheLockRank) {}
};
using SessionCacheHandle = std::shared_ptr<LockedCell<SessionCache, SessionCacheMutex>>;

// Whether the signed-in account has no calendar at all, and whether that
// changed since the host's update last looked (process-wide).
std::atomic<bool>& account_has_no_calendars();
std::atomic<bool>& account_has_no_calendars_changed();

// The session group: the four loads of the signed-in account, their cache
// and the pending-owner cells (the owner key each load was last started for;
// the profile picture's cell holds the key of the latest download started).
struct SessionGroup {
  ClientTaskSlotHandle<SessionCalendarList> session_calendars = make_client_task_slot<SessionCalendarList>();
  ClientTaskSlotHandle<HeaderProfileResult> header_profile = make_client_task_slot<HeaderProfileResult>();
  ClientTaskSlotHandle<ProfileImage> profile_image = make_client_task_slot<ProfileImage>();
  SessionCacheHandle cache = std::make_shared<LockedCell<SessionCache, SessionCacheMutex>>();
  OptionalTextCell session_calendars_pending_owner = make_cell<std::optional<std::string>>();
  OptionalTextCell header_profile_pending_owner = make_cell<std::optional<std::string>>();
  OptionalTextCell profile_image_download_key = make_cell<std::optional<std::string>>();
  ClientTaskSlotHandle<SessionCalendarList> calendar_list_load = make_client_task_slot<SessionCalendarList>();
  OptionalTextCell calendar_list_load_pending_owner = make_cell<std::optional<std::string>>();
};

// Clears `account_has_no_calendars` (flagging the change and waking the UI
// when it was set), abandons the four loads, empties the cache (fresh maps,
// no lists) and the pending-owner cells. A repeated reset of an empty group
// wakes nothing.
void client_session_group_reset(const SessionGroup& group);
// Any of the four loads holds a result.
bool session_group_has_result(const SessionGroup& group);

// Which calendars the user shows, for one account.
struct CalendarVisibility {
  std::string owner;
  std::map<std::string, bool> shown;
};

struct ExternalCalendarOwner {
  std::string text;
  std::optional<std::string> second;
};

// The sixteen handles, in their fixed order.
struct HostHandles {
  CellHandle<CalendarVisibility> calendar_visibility;                       // 0
  FlagHandle calendar_change_follow_up;                                     // 1
  FlagHandle external_calendar_reload;                                      // 2
  SessionGroup session;                                                     // 3 to 9 (and the calendar-list load)
  qcal::CalendarStore store;                                                // 10
  ClientTaskSlotHandle<veltan::CalendarTaskOutcome> calendar_action;       // 11: the drawer task slot
  // The signed-in owner's connected-calendar store, as its last open left it
  // (the slot `external_calendar_store_open` reads and fills).
  external_calendars::ExternalCalendarStoreSlot external_calendars;         // 12
  CellHandle<ExternalCalendarOwner> external_calendar_owner;                // 13
  CellHandle<RObj> dialog_value;                                            // 14
  OptionalTextCell dialog_text;                                             // 15
};

// A fresh bundle around `store`.
HostHandles host_handles_new(qcal::CalendarStore store);
// A second holder of the same sixteen handles (no state copied).
HostHandles host_handles_clone(const HostHandles& handles);
// The bundle's pending work: a session group result, a calendar action
// result, or flag 1 or 2 set. Cells are asked one at a time, stopping at the
// first hit.
bool host_handles_have_work(const HostHandles& handles);
// The host's own part of an account change: handle 0 emptied, flags 1 and 2
// cleared, the calendar action abandoned.
void host_handles_reset_calendar_state(const HostHandles& handles);

}  // namespace daxo_app_shared::host
