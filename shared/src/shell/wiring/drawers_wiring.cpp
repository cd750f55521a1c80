#include "analytics/analytics_ledger.hpp"
#include "host/app/host_handles.hpp"
#include "pages/settings_tasks.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_time/time_zone.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/working_zone_picker_ui.hpp"
#include "shell/drawers/app_menu.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "shell/drawers/colour_picker_dialog.hpp"
#include "shell/hints.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

namespace {

// The calendar drawer: its rows, check boxes and the selection they save;
// its rows' menus open the other areas' dialogs.
void wire_calendar_drawer(HostWiring& w) {
  w.selection_memo = std::make_shared<host::CalendarSelectionRestoreMemo>();
  w.selection_storage = []() -> std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> {
    std::shared_ptr<const daxo::quorrel_app::native_services::NativeServices> services = native_services();
    return services ? services->secure_storage : nullptr;
  };
  const auto ready_user = []() -> std::string {
    ClientStateLock client = lock_client_state();
    std::optional<zrcore::SessionCredentials> ready = zrcore::ready_session_credentials(*client);
    return ready ? ready->user_uuid : std::string();
  };
  CalendarDrawerInputs drawer_inputs{[ready_user] { return !ready_user().empty(); }};
  drawer_inputs.import_row = true;
  w.ports.drawers = std::make_shared<CalendarDrawerBuilders>(CalendarDrawerContext{
      w.pages.handles, drawer_inputs, w.selection_storage, w.selection_memo, ready_user,
      []() -> std::optional<zrcore::SessionCredentials> {
        ClientStateLock client = lock_client_state();
        return zrcore::ready_session_credentials(*client);
      },
      w.view_overlays, program_colour_picker_ports(), google_connect_action(), calendar_share_action(),
      import_row_action(), google_add_event_action(w.editor_tasks)});
}

// The account's first calendar: the first-event hint moves on and the
// working time zone is asked for.
void wire_first_calendar(HostWiring& w) {
  w.config.services.first_calendar_created = [handles = w.pages.handles](const ov::OverlayHandles& overlays,
                                                                         const veltan::CalendarCreated& created) {
    save_first_event_hint_progress(created.owner_key, false);
    const auto ready = [] {
      ClientStateLock client = lock_client_state();
      return zrcore::ready_session_credentials(*client);
    };
    const std::optional<zrcore::SessionCredentials> session = ready();
    if (!session) return;
    std::optional<std::string> zone;
    if (auto list = host::calendar_list_snapshot_for_owner(handles.session.cache, created.owner_key);
        list && list->working_time_zone)
      zone = list->working_time_zone->second;
    veltan::open_working_time_zone_picker(
        veltan::WorkingTimeZonePickerState{*session, handles.calendar_action,
                                           std::make_shared<veltan::OverlayWorkingZonePickerUi>(overlays), ready},
        std::move(zone), [] { return daxo::quorrel_time::local_time_zone(); });
  };
}

// The app menu over the calendar drawer's builders, on the page context:
// the header profile and its media cache, the ready session, the shell.
void wire_app_menu(HostWiring& w) {
  AppMenuContext menu;
  menu.page = host::page_context_new(w.pages.handles, w.config.shell);
  menu.page.ready_session = [] { return ready_session_credentials(); };
  menu.page.unread_notifications = [state = w.config.notifications.state] {
    std::lock_guard guard(state->lock);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(state->value.overall_unread, 0));
  };
  menu.animate = w.ports.animate;
  menu.ports.overlays = w.settings.ports.overlays;
  menu.ports.record_screen = [](std::string_view screen) { analytics::analytics_record_screen_opened(screen); };
  menu.ports.open_document = app_menu_document_action();
  menu.ports.open_sign_out_dialog = [settings = w.settings](const ov::OverlayHandles& overlays) {
    daxo_app_shared::pages::open_sign_out_dialog(settings, overlays);
  };
  // The profile pages share this page context's media cache.
  w.app_menu_page = host::page_context_clone(menu.page);
  w.ports.drawers = std::make_shared<AppMenuDrawerBuilders>(std::move(menu), std::move(w.ports.drawers));
}

}  // namespace

void wire_drawers(HostWiring& w) {
  wire_calendar_drawer(w);
  wire_first_calendar(w);
  wire_app_menu(w);
  // The account's stored calendar selection, restored on every update (a
  // failing account is read again only after 30 s or a selection save).
  w.config.services.restore_calendar_selection =
      host::make_calendar_selection_restore(w.selection_memo, w.selection_storage, [] { return qc::monotonic_now(); });
}

}  // namespace daxo_app_shared::shell::wiring
