/*
 * Serves the count job by handing it to vessa_notification_counts; the credentials are ignored.
 */
#include "pages/notifications/notification_count.hpp"

namespace daxo_app_shared::pages {

daxo::async::Task<daxo::Result<host::NotificationCounts>> notification_count_job(zrcore::SessionCredentials) {
  return vessa::vessa_notification_counts();
}

}  // namespace daxo_app_shared::pages
