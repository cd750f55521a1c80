/*
 * Builds the bundle of shared handles, tells whether it holds finished work, and clears it for an
 * account change. The clearing has two separate halves, one for the session loads and their cache
 * and one for the calendar state, and neither calls the other. Asking for work only looks at
 * outcomes and flags and consumes nothing.
 */
#include "host/app/host_handles.hpp"

#include "client_task/client_task.hpp"

namespace daxo_app_shared::host {

const daxo::LockRank kSessionCacheLockRank{70, "session cache"};

// The function-local static is built on the first call, so callers do not depend on start-up
// order.
std::atomic<bool>& account_has_no_calendars() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& account_has_no_calendars_changed() {
  static std::atomic<bool> flag{false};
  return flag;
}

void client_session_group_reset(const SessionGroup& group) {
  // The exchange tests and clears in one step, so of two concurrent resets only one reports the
  // change. The changed flag is stored before the wake, so the woken update finds it set.
  if (account_has_no_calendars().exchange(false)) {
    account_has_no_calendars_changed().store(true);
    detail::client_task_wake_ui();
  }
  client_task_slot_reset(*group.session_calendars);
  client_task_slot_reset(*group.header_profile);
  client_task_slot_reset(*group.calendar_list_load);
  client_task_slot_reset(*group.profile_image);
  // The old cache is freed after the lock goes; the list's revision keeps
  // rising across accounts, so nothing read of the old list stands for the
  // next one.
  SessionCache old;
  {
    std::lock_guard guard(group.cache->lock);
    old = std::exchange(group.cache->value, SessionCache{});
    // Done under the same lock as the swap, so no reader sees the revision fall back to 0: after 7
    // comes 8.
    group.cache->value.calendar_list_revision = old.calendar_list_revision + 1;
  }
  // Each cell has its own lock, so another thread may briefly see the empty cache beside an old
  // owner key.
  for (const auto* cell : {&group.session_calendars_pending_owner, &group.header_profile_pending_owner,
                           &group.calendar_list_load_pending_owner, &group.profile_image_download_key})
    (*cell)->set(std::nullopt);
}

bool session_group_has_result(const SessionGroup& group) {
  return group.session_calendars->has_outcome() || group.header_profile->has_outcome() ||
         group.calendar_list_load->has_outcome() || group.profile_image->has_outcome();
}

HostHandles host_handles_new(qcal::CalendarStore store) {
  // The session group needs no line below, as its member initialisers make its slots and cells.
  HostHandles h;
  h.calendar_visibility = make_cell<CalendarVisibility>();
  h.calendar_change_follow_up = std::make_shared<std::atomic<bool>>(false);
  h.external_calendar_reload = std::make_shared<std::atomic<bool>>(false);
  h.store = std::move(store);
  h.calendar_action = make_client_task_slot<veltan::CalendarTaskOutcome>();
  h.external_calendars = external_calendars::external_calendar_store_slot_new();
  h.external_calendar_owner = make_cell<ExternalCalendarOwner>();
  h.dialog_value = make_cell<RObj>();
  h.dialog_text = make_cell<std::optional<std::string>>();
  return h;
}

HostHandles host_handles_clone(const HostHandles& handles) {
  // Copying a shared_ptr adds one reference per handle; nothing is copied.
  return handles;
}

bool host_handles_have_work(const HostHandles& h) {
  return session_group_has_result(h.session) || h.calendar_action->has_outcome() ||
         h.calendar_change_follow_up->load() || h.external_calendar_reload->load();
}

void host_handles_reset_calendar_state(const HostHandles& h) {
  // The old record is freed after the lock goes.
  CalendarVisibility old = h.calendar_visibility->exchange(CalendarVisibility{});
  h.calendar_change_follow_up->store(false);
  h.external_calendar_reload->store(false);
  client_task_slot_reset(*h.calendar_action);
}

}  // namespace daxo_app_shared::host
