// The settings and linked devices pages' loads as the host update starts
// them: while one of the two pages is shown, the signed-in session is handed
// to the session calendars load, the calendar settings load and the account
// settings load, and each starts when it is due. A change of account resets
// the pages' states so both load for the new account.
//
// The loads' bodies, the result handling and the widgets are the settings
// pages' (shared/src/pages) and reach the host through `SettingsPagesPort`;
// the states here hold what both sides decide with.
//
// Slots: `account_load` is the settings task slot, the one slot of the
// account load, the device actions, the sign-out and the account deletion
// (one task at a time); `calendar_load` is the one user-settings slot, for
// the list and the save alike, so a save's reply and a load's reply can never
// meet a request they do not belong to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/usersettings/user_settings_rows.hpp"
#include "core/zrCore/account/account_devices.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::host {

// The account record's lines the Account Details show, read from the
// identity service's account JSON.
struct AccountDetails {
  std::string user_uuid;
  std::string primary_email;
  std::string first_name;
  std::string last_name;
  std::string telephone;
  std::string date_of_birth;
  friend bool operator==(const AccountDetails&, const AccountDetails&) = default;
};

// The loaded account: its record, the account state and the further text of
// the identity reply, and its devices in reply order.
struct AccountSnapshot {
  AccountDetails identity;
  std::string account_state;
  std::string further_text;
  std::vector<zrcore::AccountDevice> devices;
  friend bool operator==(const AccountSnapshot&, const AccountSnapshot&) = default;
};

// The kind of a successful settings task.
enum class SettingsTaskOutcome : std::uint8_t {
  AccountLoaded = 0,
  DeviceActionDone = 1,
  SignedOut = 2,
  DeletionScheduled = 3,
};

// What a settings task hands the page when it succeeded (a failure is the
// slot's error text, shown as a message; its outcome is ignored).
struct SettingsTaskResult {
  SettingsTaskOutcome outcome = SettingsTaskOutcome::AccountLoaded;
  // Kind 0: the loaded account.
  std::optional<AccountSnapshot> account;
  // Kind 1: the acted-on device's id and its updated record.
  std::string device_id;
  std::optional<zrcore::AccountDevice> current_device;
  // Kind 3: the purge deadline, UTC milliseconds.
  std::int64_t purge_deadline_ms = 0;
  // The sign-in the task ran for: the page forgets a session only while it
  // is still this one, so a late result never signs out a newer sign-in.
  std::uint64_t sign_in_generation = 0;
};

using SettingsTaskSlot = ClientTaskSlot<SettingsTaskResult>;
using SettingsTaskSlotHandle = ClientTaskSlotHandle<SettingsTaskResult>;
// A user-settings load or save: the settings as the service has them, or
// none for a save that sent nothing (no settings loaded: only the local
// preferences were written).
using UserSettingsSlotHandle = ClientTaskSlotHandle<std::optional<UserSettingsSnapshot>>;

// A recorded load or save of the calendar settings: each field's edit
// generation when it started and whether its reply may overwrite it; the
// marker 0 for a load, 1 for a save. Fields: time zone, sharing, group
// reminders.
struct CalendarLoadRequest {
  std::array<std::uint64_t, 3> generations{};
  std::array<bool, 3> overwrite{};
  std::uint8_t marker = 0;
  friend bool operator==(const CalendarLoadRequest&, const CalendarLoadRequest&) = default;
};

// The Calendar tab's state (one mutex). `user_uuid` is the bound owner;
// `loaded` says a load was started for it; `refresh_pending` that the page
// has something to show (update pending).
struct CalendarSettingsState {
  std::string user_uuid;
  std::optional<UserSettingsSnapshot> snapshot;
  std::optional<CalendarLoadRequest> load_request;
  // The three fields' generations the page's last pass saw.
  std::array<std::uint64_t, 3> seen_generations{};
  bool loaded = false;
  bool reload_requested = false;
  // A load or save failed while nothing was loaded: the status line says so
  // and offers Refresh.
  bool reload_hint = false;
  bool settings_page_current = false;
  bool refresh_pending = false;
  // 1 while a save runs, 2 after a save whose reply equals the form, else 0.
  std::uint8_t compare_result = 0;
  // The local preference cells were filled from the stored settings.
  bool local_preferences_copied = false;
  bool save_pending = false;
};

// The account section (one mutex): the login text it belongs to, the loaded
// account, whether a load was started for that user, whether the settings
// page is current, and a requested reload.
struct AccountSettingsState {
  std::string identity_key;
  std::optional<AccountSnapshot> snapshot;
  bool loaded = false;
  bool settings_page_current = false;
  bool reload_requested = false;
};

// The linked devices list's row count.
struct DevicesListCell {
  std::size_t row_count = 0;
};

struct SettingsPages {
  CellHandle<CalendarSettingsState> calendar = make_cell<CalendarSettingsState>();
  UserSettingsSlotHandle calendar_load = make_client_task_slot<std::optional<UserSettingsSnapshot>>();
  CellHandle<AccountSettingsState> account = make_cell<AccountSettingsState>();
  SettingsTaskSlotHandle account_load = make_client_task_slot<SettingsTaskResult>();
  CellHandle<DevicesListCell> devices = make_cell<DevicesListCell>();
  // Whether the settings page was shown at the last update (an entry arms
  // the reloads once).
  CellHandle<bool> visiting = make_cell<bool>(false);
};

struct SettingsPagesPort {
  // The load request of the current form, taken under the calendar state's
  // lock (it reads the form's cells, never a lock).
  std::function<CalendarLoadRequest(const CalendarSettingsState&)> calendar_settings_load_request;
  // The user-settings list for the session.
  std::function<daxo::async::Task<daxo::Result<std::optional<UserSettingsSnapshot>>>(zrcore::SessionCredentials)>
      calendar_settings_job;
  // The account identity and devices load, on the settings task slot.
  std::function<daxo::async::Task<daxo::Result<SettingsTaskResult>>(zrcore::SessionCredentials)>
      account_settings_job;
  // The pages' step of every update: applies the tasks' results (the overlay
  // runtime shows their dialogs; none while no window is open).
  std::function<void(const daxo::quorrel_overlay::runtime::OverlayHandles*)> settings_page_update;
  // Returns the calendar form to its first values (zone empty, sharing off,
  // group reminders on) when the section changes owner.
  std::function<void()> reset_calendar_form;
};

// Arms both reloads when the settings page is entered (shown now, not at the
// last call), and keeps both sections' settings-page-current flags.
void settings_pages_visit(const SettingsPages& pages, bool on_settings);

// An account change: both loads are abandoned (a late result is dropped).
void settings_pages_abandon_tasks(const SettingsPages& pages);

// Stores the owner; a different one resets the state first (the form's
// reset is the pages', run by `reset_form`, outside the state's lock).
void calendar_settings_set_owner(const SettingsPages& pages, const std::string& user_uuid,
                                 const std::function<void()>& reset_form = {});
// Empties the calendar section: the user-settings slot abandoned, the state
// as new but for the settings-page-current flag, update pending.
void calendar_settings_reset(const SettingsPages& pages);

// The user-settings slot has a task in flight or an untaken result.
bool user_settings_slot_busy(const SettingsPages& pages);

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
