/*
 * Fills the host's export command and builds the import row's action, each by handing a dialog a
 * set of callbacks. Session, account key and connected calendars are looked up when their callback
 * is called, not at wiring time, while the month's store is taken from the pages at once.
 */
#include "external_calendars/records.hpp"
#include "host/app/host_handles.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/export_dialog/export_dialog.hpp"
#include "shell/dialogs/import_dialog/import_dialog.hpp"
#include "shell/drawers/colour_picker_dialog.hpp"
#include "shell/hints.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The calendar bar's PDF action: the export dialog for the calendars the
// drawer has ticked.
void wire_import_export(HostWiring& w) {
  export_dialog::ExportDialogSources sources;
  sources.session = [] { return ready_session_credentials(); };
  sources.account_key = [] { return host::current_session_user_key(); };
  sources.store = w.pages.month.store;
  // A null slot, no owner, a store that fails to open and a failed listing all give an empty list,
  // so the caller can't tell a failure from having no connected calendars.
  sources.connected_calendars = [slot = w.pages.handles.external_calendars] {
    std::vector<external_calendars::ExternalCalendar> out;
    if (!slot || !external_calendars::connected_calendars_owner().ok()) return out;
    daxo::Result<external_calendars::ExternalCalendarStore> store = external_calendars::external_calendar_store_open(slot);
    if (!store.ok()) return out;
    daxo::Result<std::vector<external_calendars::ExternalCalendar>> listed = external_calendars::external_calendar_list(*store);
    if (listed.ok()) out = std::move(listed.value());
    return out;
  };
  // The command outlives this function, so it holds its own copy of the sources. Without an
  // overlay runtime it does nothing.
  w.config.commands.export_pdf = [sources](const ov::OverlayHandles& overlays) {
    if (overlays.runtime) (void)export_dialog::export_dialog_open(sources, overlays);
  };
}

// The import row: the import dialog, its colour button on the drawer's picker.
std::function<void(const host::HostHandles&, const ov::OverlayHandles&)> import_row_action() {
  return [](const host::HostHandles& handles, const ov::OverlayHandles& overlays) {
    // Built anew on each run, because the ports are moved into the dialog.
    import_dialog::ImportDialogPorts import_ports;
    import_ports.pick_colour = [](const ov::OverlayHandles& o, std::string current,
                                  std::function<void(const std::string&)> chosen) {
      (void)open_colour_picker_dialog(o, current, std::move(chosen), program_colour_picker_ports());
    };
    import_ports.first_event_done = [](std::string_view owner) { save_first_event_hint_progress(owner, true); };
    (void)import_dialog::import_dialog_open(handles, overlays, std::move(import_ports));
  };
}

}  // namespace daxo_app_shared::shell::wiring
