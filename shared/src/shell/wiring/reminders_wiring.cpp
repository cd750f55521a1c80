#include "session_cache/client_state.hpp"
#include "shell/pages/reminders/reminders_service.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The reminders page: the listing on the calendar service, its rows on the
// month's store, a tap showing the event's view; its account-change reset
// and work probe on the view.
void wire_reminders(HostWiring& w) {
  w.ports.reminders = std::make_shared<reminders::ReminderListingService>(reminders::ReminderListingPorts{
      [] { return ready_session_credentials(); }, w.pages.month.store,
      [shell = w.config.shell](const std::string& id, const std::string& occurrence, const std::string& calendar,
                               std::int64_t start_ms) {
        post_shell_command(shell, ShellCommand::show_event_at(id, occurrence, calendar, start_ms));
      }});
  wire_account_pages(w.config, w.view_slot);
}

}  // namespace daxo_app_shared::shell::wiring
