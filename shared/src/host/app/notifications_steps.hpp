// The notifications page's data as the host update keeps it: bound to the
// signed-in account (a new owner empties the page and abandons its tasks),
// with the unread count taken from the count task and refreshed when a push
// asked for it or no count has been taken yet.
//
// The page itself (its list, actions and builder) belongs to the
// notifications page; the host owns its handles for the process's life and
// runs the three steps below on them. The count request goes out through
// `NotificationCountJob`, the notification service client's call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/vessa/notifications_page_state.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::host {

// The counts of a notification-count reply, signed as the service sends
// them.
using NotificationCounts = vessa::VessaNotificationCounts;
// The page's handles: its state, task slots, pending cells and flags.
using NotificationsPage = vessa::NotificationsPageHandles;

// The notification service's count request for a signed-in session.
using NotificationCountJob =
    std::function<daxo::async::Task<daxo::Result<NotificationCounts>>(zrcore::SessionCredentials)>;

// Step 1: when the page belongs to another key than `owner_key`, the page's
// reset for the new owner (`notifications_page_reset`). True when it reset.
bool notifications_owner_check(const NotificationsPage& page, const std::string& owner_key);
// Step 2: takes the count result; a success sets the overall unread count
// (0 when the service reported less), either kind marks the counts as known
// (an error text is dropped). True when one was taken.
bool notifications_take_count(const NotificationsPage& page, std::int64_t now_ms = 0);
// The back-off of a failed count: 2 s doubling to 60 s.
std::int64_t notifications_count_retry_delay_ms(std::uint32_t failures);
// Whether a failed count's retry is due (the page has an owner, no count is
// known and the back-off has passed): the host updates for it.
bool notifications_count_retry_due(const NotificationsPage& page, std::int64_t now_ms);
// Step 3: takes the refresh flag unless a count runs; starts the count job
// ("Refreshing notification count…") when the page has an owner and the flag
// was set or no count was taken yet. Without a ready session or a job
// nothing starts and a taken flag is raised again, so the refresh happens
// once the session is ready. True when started.
bool notifications_count_refresh(const NotificationsPage& page,
                                 const std::optional<zrcore::SessionCredentials>& session,
                                 const NotificationCountJob& job, std::int64_t now_ms = 0);

}  // namespace daxo_app_shared::host
