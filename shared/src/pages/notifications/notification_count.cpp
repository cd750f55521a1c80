#include "pages/notifications/notification_count.hpp"

#include "core/vessa/vessa_client.hpp"

namespace daxo_app_shared::pages {

daxo::async::Task<daxo::Result<host::NotificationCounts>> notification_count_job(zrcore::SessionCredentials) {
  daxo::Result<vessa::VessaNotificationCounts> counts = co_await vessa::vessa_notification_counts();
  if (!counts.ok()) co_return counts.error();
  co_return host::NotificationCounts{counts->total, counts->read, counts->unread};
}

}  // namespace daxo_app_shared::pages
