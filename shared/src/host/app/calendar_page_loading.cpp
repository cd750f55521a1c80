/*
 * Decides which calendar loaders a host update runs, and carries the stored calendar selection
 * into the store. Both loader functions only forward to CalendarPort, and their result says
 * whether they did. The restore fills the visibility cell first and then sets the store's
 * calendars one by one.
 */
#include "host/app/calendar_page_loading.hpp"

#include "host/app/app_host.hpp"
#include "quorrel_base/log.hpp"

namespace daxo_app_shared::host {

bool month_window_loader_step(const MonthPageState& month, CalendarPort& calendar) {
  const bool refresh = calendar.month_refresh_wanted();
  const ClientTaskStatusSnapshot status = shared_status_snapshot(*month.window_load);
  if (!status.in_flight && !refresh && !month.window_load->has_outcome()) return false;
  calendar.calendar_window_loader_run(shell::ShellPage::CalendarMonth);
  return true;
}

bool restore_calendar_selection(const HostHandles& handles, const zrcore::SessionCredentials& session,
                                const CalendarSelectionRestore& restore) {
  if (!restore) return false;
  daxo::Result<std::optional<std::map<std::string, bool>>> restored = std::optional<std::map<std::string, bool>>{};
  {
    // The lock covers only the restore callback; the store is updated after its release, from the
    // returned map.
    std::lock_guard guard(handles.calendar_visibility->lock);
    restored = restore(handles.calendar_visibility->value, session);
  }
  if (!restored.ok()) {
    DAXO_LOG(Warn, "daxo_app_shared::shell::calendar_drawer",
             "Could not restore calendar selection: " + restored.error().to_string());
    return false;
  }
  if (!*restored) return false;
  for (const auto& [id, shown] : **restored) {
    // Calendars the store does not know (yet) keep no entry of their own.
    if (!qcal::calendar_store_find_calendar(handles.store, id)) continue;
    qcal::calendar_store_set_calendar_visible(handles.store, id, shown);
  }
  return true;
}

bool calendar_page_loaders(shell::ShellPage page, CalendarPort& calendar) {
  const auto index = static_cast<std::uint8_t>(page);
  // Compares by number, so it relies on CalendarYear being the last of the calendar pages and on
  // other pages being numbered after it.
  if (index > static_cast<std::uint8_t>(shell::ShellPage::CalendarYear)) return false;
  if (page != shell::ShellPage::CalendarYear) calendar.calendar_window_loader_run(page);
  calendar.connected_calendar_windows_run(page);
  return true;
}

}  // namespace daxo_app_shared::host
