// The host's notification-count job: the notification service's counts
// under the counts filter, for the calendar bar's unread mark and the app
// menu's badge.
#pragma once

#include "host/app/notifications_steps.hpp"

namespace daxo_app_shared::pages {

// The counts of the signed-in notification session (the session's own key,
// not `session`'s texts, authorises the request).
daxo::async::Task<daxo::Result<host::NotificationCounts>> notification_count_job(zrcore::SessionCredentials session);

}  // namespace daxo_app_shared::pages
