// The settings and linked devices pages' loads as the host update starts
// them: while one of the two pages is shown, the signed-in session is handed
// to the session calendars load, the calendar settings load and the account
// settings load, and each starts when it is due. A change of account resets
// the pages' states so both load for the new account.
//
// The loads' requests and bodies are the settings pages' and reach the host
// through `SettingsPagesPort`; the states hold what the host decides with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::host {

// A calendar settings load: its key (which settings of which owner) and the
// request the settings pages built.
struct CalendarSettingsRequest {
  std::string key;
  RObj request;
};

struct CalendarSettingsState {
  std::string user_uuid;
  bool loaded = false;
  bool reload_requested = false;
  bool refresh_pending = false;
  // Set by the page while it waits for a save to settle.
  bool save_pending = false;
  std::string last_load_key;
};

struct AccountSettingsState {
  std::string identity_key;
  std::optional<RObj> identity;
  std::optional<std::vector<RObj>> devices;
  bool loaded = false;
  bool reload_requested = false;
  bool save_pending = false;
};

// The linked devices list's row count (the list widget reads it).
struct DevicesListCell {
  std::size_t row_count = 0;
};

struct SettingsPages {
  CellHandle<CalendarSettingsState> calendar = make_cell<CalendarSettingsState>();
  ClientTaskSlotHandle<RObj> calendar_load = make_client_task_slot<RObj>();
  CellHandle<AccountSettingsState> account = make_cell<AccountSettingsState>();
  ClientTaskSlotHandle<RObj> account_load = make_client_task_slot<RObj>();
  CellHandle<DevicesListCell> devices = make_cell<DevicesListCell>();
  // Whether the settings page was shown at the last update (an entry arms
  // the reloads once).
  CellHandle<bool> visiting = make_cell<bool>(false);
};

struct SettingsPagesPort {
  // The calendar settings request from the page state, and its load.
  std::function<CalendarSettingsRequest(const CalendarSettingsState&)> calendar_settings_load_request;
  std::function<daxo::async::Task<daxo::Result<RObj>>(CalendarSettingsRequest, zrcore::SessionCredentials)>
      calendar_settings_job;
  // The account settings load (identity and devices) on its slot.
  std::function<daxo::async::Task<daxo::Result<RObj>>(zrcore::SessionCredentials)> account_settings_job;
};

// Arms both reloads when the settings page is entered (shown now, not at the
// last call).
void settings_pages_visit(const SettingsPages& pages, bool on_settings);

// An account change: both loads are abandoned (a late result is dropped).
void settings_pages_abandon_tasks(const SettingsPages& pages);

// Stores the owner; a different one resets the state first.
void calendar_settings_set_owner(const SettingsPages& pages, const std::string& user_uuid);

// The step, for a shown settings (14) or linked devices (15) page with a
// complete session copy. `start_session_calendars` runs the session
// calendars load. Answers which loads started.
struct SettingsLoadsStarted {
  bool calendar_settings = false;
  bool account_settings = false;
};
SettingsLoadsStarted settings_pages_loads(const SettingsPages& pages, const zrcore::SessionCredentials& session,
                                          const SettingsPagesPort& port,
                                          const std::function<void(const zrcore::SessionCredentials&)>&
                                              start_session_calendars);

}  // namespace daxo_app_shared::host
