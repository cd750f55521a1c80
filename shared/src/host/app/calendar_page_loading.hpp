// The calendar pages' loading as the host update runs it: the month page's
// window loader when it has something to do, the shown calendar page's window
// loaders, and the restore of the account's stored calendar selection into
// the calendar store.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::host {

class CalendarPort;
struct MonthPageState;

// The month page's window loader runs when its loading slot is busy or holds
// a result, or the month page asked for a refresh. True when it ran.
bool month_window_loader_step(const MonthPageState& month, CalendarPort& calendar);

// The stored calendar selection of the signed-in account, restored into the
// calendar-selection cell (the drawer's): calendar id to shown. None: nothing
// stored. Called with the cell's lock held.
using CalendarSelectionRestore = std::function<daxo::Result<std::optional<std::map<std::string, bool>>>(
    CalendarVisibility& cell, const zrcore::SessionCredentials& session)>;

// Restores the selection and shows or hides every listed calendar the store
// knows. A failure is logged and the selection stays as it is. True when a
// selection was applied.
bool restore_calendar_selection(const HostHandles& handles, const zrcore::SessionCredentials& session,
                                const CalendarSelectionRestore& restore);

// The page-loading position for a calendar page: the window loader and the
// connected-calendar windows for agenda, day, month and week; only the
// connected-calendar windows for the year page. False for other pages.
bool calendar_page_loaders(shell::ShellPage page, CalendarPort& calendar);

}  // namespace daxo_app_shared::host
