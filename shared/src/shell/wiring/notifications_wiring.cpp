#include "host/app/user_metadata.hpp"
#include "pages/notifications/notification_count.hpp"
#include "pages/notifications/notifications_page.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The notification count: the host refreshes it through the service's
// counts; the calendar bar's mark and the app menu's badge read it. The
// page's service and its account-change reset.
void wire_notifications(HostWiring& w) {
  host::HostConfig& config = w.config;
  config.services.notification_count_job = daxo_app_shared::pages::notification_count_job;
  w.ports.notifications = daxo_app_shared::pages::make_notifications_service(
      config.notifications, w.pages.month.store, [] { return host::current_session_user_key(); });
  config.page_resets.notifications = [page = config.notifications] {
    vessa::notifications_page_reset(page, host::current_session_user_key());
  };
  w.ports.notifications_have_unread = [state = config.notifications.state] {
    std::lock_guard guard(state->lock);
    return state->value.overall_unread > 0;
  };
}

}  // namespace daxo_app_shared::shell::wiring
