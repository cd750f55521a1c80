#include "host/app/calendar_pages.hpp"
#include "shell/pages/calendar_section.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The calendar pages' loads on the calendar service, their dialogs on the
// view's overlays, and the views that mount them.
void wire_calendar_pages(HostWiring& w) {
  std::shared_ptr<host::CalendarPages> calendar_pages =
      host::program_calendar_pages(w.pages, w.config.shell, w.view_overlays);
  // An account change supersedes the load in flight, so no row of the
  // previous account reaches the next one's store.
  w.config.page_resets.month_sync = [weak = std::weak_ptr<host::CalendarPages>(calendar_pages)] {
    if (const auto p = weak.lock()) p->reset_for_account_change();
  };
  w.config.calendar = std::move(calendar_pages);
  w.ports.calendar_views = calendar_view_mounts();
}

}  // namespace daxo_app_shared::shell::wiring
