#include "external_calendars/google_connect.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "shell/drawers/calendar_drawer.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// A connected Google account's calendars, offered through the drawer task.
void wire_google(HostWiring& w) {
  w.config.services.open_google_calendar_chooser = [handles = w.pages.handles](const ov::OverlayHandles& overlays,
                                                                               veltan::GoogleCalendarsOffered offered) {
    open_google_calendar_chooser(handles, overlays, std::move(offered));
  };
}

// "Google Calendar" connects an account in the browser.
host::GoogleConnect google_connect_action() {
  return [] { return external_calendars::google_calendar_connect(); };
}

// A writable Google calendar's add-event button: the editor on a new event,
// its times in the calendars' display zone.
std::function<void(const host::HostHandles&, const ov::OverlayHandles&, const std::string&)> google_add_event_action(
    const external_event::EditorTaskHandles& editor_tasks) {
  return [editor_tasks](const host::HostHandles& handles, const ov::OverlayHandles& overlays,
                        const std::string& calendar_id) {
    const daxo::quorrel_time::TimeZone* zone = qcal::calendar_display_time_zone(handles.store);
    if (zone == nullptr) zone = daxo::quorrel_time::local_time_zone();
    const std::int64_t today = daxo::quorrel_time::today_in_zone(zone);
    external_event::open_external_event_dialog({editor_tasks, overlays}, calendar_id, std::nullopt, today, zone, false,
                                               0);
  };
}

}  // namespace daxo_app_shared::shell::wiring
