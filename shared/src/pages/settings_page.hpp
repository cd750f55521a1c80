// The settings page (Account and Calendar tabs) and the linked devices page:
// the shared handles they work on (`SettingsPageContext`), the step the host
// update runs every frame (`settings_page_update`), the reset on an account
// change, the dialogs (sign-out, account deletion, messages, busy overlay)
// and the settings service the shell's pages call.
//
// Threads: everything here runs on the UI thread; the tasks of
// settings_tasks.hpp meet it only through the two slots of
// `host::SettingsPages`. Locks are taken one at a time (the slot's lock is
// always released before a state's lock is taken); content builders never
// call the overlay API.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/host_handles.hpp"
#include "host/app/settings_pages.hpp"
#include "host/shell/shell_state.hpp"
#include "local_settings/local_settings.hpp"
#include "overlay_slot/overlay_slot.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "shell/pages/settings_section.hpp"

namespace daxo_app_shared::pages {

namespace qc = daxo::quorrel_controller;
namespace qib = daxo::quorrel_widgets::quorrel_input_button;

// Texts of this module.
inline constexpr TextId kRefreshAccountText{13, 360};  // "Refresh Account"

// The Calendar tab's form: the three server settings and the six local
// preferences (auto-manage reminders, notification sound, vibration, alarm
// style reminders, double tap, long tap), each a cell with its change
// counter. UI thread only.
struct CalendarForm {
  qib::TextCell zone{std::string()};
  qib::CounterCell zone_version{std::uint64_t{0}};
  qib::BoolCell sharing{false};
  qib::CounterCell sharing_version{std::uint64_t{0}};
  qib::BoolCell group_reminders{true};
  qib::CounterCell group_reminders_version{std::uint64_t{0}};
  std::array<qib::BoolCell, 6> local{qib::BoolCell{true}, qib::BoolCell{true}, qib::BoolCell{true},
                                     qib::BoolCell{true}, qib::BoolCell{true}, qib::BoolCell{true}};
  std::array<qib::CounterCell, 6> local_versions{
      qib::CounterCell{std::uint64_t{0}}, qib::CounterCell{std::uint64_t{0}}, qib::CounterCell{std::uint64_t{0}},
      qib::CounterCell{std::uint64_t{0}}, qib::CounterCell{std::uint64_t{0}}, qib::CounterCell{std::uint64_t{0}}};
};

// The six local preferences of `settings` in the form's order, and back.
std::array<bool, 6> local_preferences_of(const LocalSettings& settings);
LocalSettings with_local_preferences(LocalSettings settings, const std::array<bool, 6>& values);

// One device card's inputs, compared between frames.
struct DeviceRowSignature {
  std::string device_id, device_state, device_label, device_type, device_os, app_version;
  std::int64_t active_session_count = 0;
  std::optional<std::int64_t> last_seen_at_ms;
  friend bool operator==(const DeviceRowSignature&, const DeviceRowSignature&) = default;
};

struct LinkedDevicesPageState {
  std::uint64_t controller_identity = 0;
  std::optional<qc::WidgetId> empty_card;
  std::vector<DeviceRowSignature> signatures;
  std::vector<std::pair<std::string, qc::WidgetId>> rows;
  std::optional<std::string> time_zone;
  float content_width = 0;
  // Counted for tests and benchmarks: rebuilds (widget work) and text
  // measurements.
  std::uint64_t rebuilds = 0;
  std::uint64_t measurements = 0;
};

// The widgets of the mounted settings page that later updates need, for
// the controller they were mounted in.
struct SettingsPageWidgetIds {
  std::uint64_t controller_serial = 0;
  qc::WidgetId tabs = 0, account_text = 0, status_column = 0, status_text = 0, refresh = 0, server_column = 0,
               save = 0;
};

struct SettingsPagePorts {
  // The window's overlay runtime (none while no window is open).
  std::function<std::optional<daxo::quorrel_overlay::runtime::OverlayHandles>()> overlays;
  std::function<LocalSettings()> local_settings;
  // The session cache whose calendar list carries the working time zone.
  host::SessionCacheHandle session_cache;
};

// Which slots run a task the user started (bit 1 the settings task slot, 2
// the user-settings slot): their results close the busy overlay. A press
// asks for the overlay, and the next update opens it outside the overlay
// pass.
struct BusyOverlayMarks {
  std::uint8_t owners = 0;
  std::optional<std::string> open_wanted;
};

struct SettingsPageContext {
  host::SettingsPages pages;
  shell::ShellHandle shell;
  SettingsPagePorts ports;
  std::shared_ptr<CalendarForm> form = std::make_shared<CalendarForm>();
  host::CellHandle<std::size_t> selected_tab = host::make_cell<std::size_t>(0);
  host::CellHandle<LinkedDevicesPageState> devices_page = host::make_cell<LinkedDevicesPageState>();
  host::CellHandle<SettingsPageWidgetIds> widgets = host::make_cell<SettingsPageWidgetIds>();
  OverlaySlotHandle busy_overlay = std::make_shared<OverlaySlot>();
  host::CellHandle<BusyOverlayMarks> busy_marks = host::make_cell<BusyOverlayMarks>();
};

// ---- the host's side ----

// The port the host update calls: the load jobs, the load request of the
// current form and `settings_page_update`.
host::SettingsPagesPort settings_pages_port(const SettingsPageContext& ctx);

using OverlayHandles = daxo::quorrel_overlay::runtime::OverlayHandles;

// Every update: binds or resets the calendar section for the session,
// applies the user-settings result and then the settings task result
// (dialogs on `overlays`; without them the results wait).
void settings_page_update(const SettingsPageContext& ctx, const OverlayHandles* overlays);

// Empties the page after an account change, a sign-out or a deletion: the
// settings task abandoned, the calendar section reset, the busy overlay
// closed, the account section emptied.
void reset_settings_page_state(const SettingsPageContext& ctx);

// Whether the host has work for the page: a result waits in a slot, or the
// settings page is current and its form moved or an update is pending.
// Allocates nothing.
bool calendar_settings_reload_needed(const SettingsPageContext& ctx);

// The load request of the current form (`marker` 0 load, 1 save): each
// field's generation and whether its reply may overwrite it.
host::CalendarLoadRequest calendar_settings_load_request(const SettingsPageContext& ctx,
                                                         const host::CalendarSettingsState& state,
                                                         std::uint8_t marker);
// Returns the form to its first values (each counter raised only when its
// value changes).
void calendar_form_reset(CalendarForm& form);

// Save settings may be pressed: signed in and no load or save runs.
bool calendar_settings_can_save(const SettingsPageContext& ctx);
// The Save settings action.
void save_calendar_settings(const SettingsPageContext& ctx);
// The Calendar tab's Refresh.
void request_calendar_settings_reload(const SettingsPageContext& ctx);

// ---- the account section ----

// The Account Details lines of a loaded account (the not-loaded form
// without one); `login` is the session's login text.
std::vector<std::string> account_details_lines(const std::optional<host::AccountSnapshot>& snapshot,
                                               const std::string& login);
// Refresh Account (and the devices page's refresh): the account load now,
// with the busy overlay.
void refresh_account(const SettingsPageContext& ctx);

// ---- dialogs and actions ----

// The sign-out confirmation (nothing while signed out); Sign Out starts the
// sign-out with the session shown when the dialog opened.
void open_sign_out_dialog(const SettingsPageContext& ctx, const OverlayHandles& overlays);
// The account deletion confirmation (nothing while signed out).
void open_delete_account_dialog(const SettingsPageContext& ctx, const OverlayHandles& overlays);
// Starts a device action (nothing while a settings task runs or signed out).
void start_device_action(const SettingsPageContext& ctx, const std::string& device_id, zrcore::DeviceAction action);
// A settings task with its busy text and the busy overlay; false when the
// slot is busy (the user's press then has no effect).
bool start_settings_task(const SettingsPageContext& ctx, std::string busy_text,
                         daxo::async::Task<daxo::Result<host::SettingsTaskResult>> job);

// The settings message dialog: "Settings", the message, "Close".
void show_settings_message(const OverlayHandles& overlays, std::string message);

// "%d %b %Y · %H:%M UTC" of the deadline in the current language, or "the
// server-provided deadline" when it is not a representable date.
std::string deletion_deadline_text(std::int64_t deadline_ms);

// ---- the linked devices page ----

std::string device_display_title(const zrcore::AccountDevice& device);
// The width of the device cards' Delink, Block and Unblock buttons: 84, or
// the widest of the three labels in `language` ("Blockierung aufheben").
float device_button_width(AppLanguage language);
// The five detail lines; `zone` the working time zone text (trimmed; an
// unknown name shows UTC).
std::string device_details_text(const zrcore::AccountDevice& device, const std::optional<std::string>& zone);
// The catalogue icon name for the device's kind.
std::string_view device_kind_icon(const zrcore::AccountDevice& device);
// The per-frame builder under `column` (logical content width).
void build_linked_devices_page(const SettingsPageContext& ctx, qc::Controller& c, qc::WidgetId column,
                               float content_width);

// The service the shell's settings and devices pages call.
std::shared_ptr<shell::SettingsService> make_settings_service(SettingsPageContext ctx);

}  // namespace daxo_app_shared::pages
