#include "host/app/notifications_steps.hpp"

#include <algorithm>
#include <utility>

#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {

bool notifications_owner_check(const NotificationsPage& page, const std::string& owner_key) {
  if (page.state->get().owner_key == owner_key) return false;
  vessa::notifications_page_reset(page, owner_key);
  return true;
}

std::int64_t notifications_count_retry_delay_ms(std::uint32_t failures) {
  const std::uint32_t doublings = failures == 0 ? 0 : std::min<std::uint32_t>(failures - 1, 5);
  return std::min<std::int64_t>(std::int64_t{2000} << doublings, 60'000);
}

bool notifications_take_count(const NotificationsPage& page, std::int64_t now_ms) {
  auto outcome = page.counts->take_outcome();
  if (!outcome) return false;
  std::lock_guard guard(page.state->lock);
  vessa::NotificationsPageState& s = page.state->value;
  if (auto* counts = std::get_if<NotificationCounts>(&*outcome)) {
    s.overall_unread = std::max<std::int64_t>(counts->unread, 0);
    s.counts_known = true;
    s.count_failures = 0;
    return true;
  }
  // A failed count keeps the previous number and shows nothing; it is asked
  // again after the back-off (a first count may run before the notification
  // session is ready).
  if (s.count_failures != UINT32_MAX) ++s.count_failures;
  s.count_retry_at_ms = now_ms + notifications_count_retry_delay_ms(s.count_failures);
  return true;
}

bool notifications_count_retry_due(const NotificationsPage& page, std::int64_t now_ms) {
  if (shared_status_snapshot(*page.counts).in_flight || page.counts->has_outcome()) return false;
  std::lock_guard guard(page.state->lock);
  const vessa::NotificationsPageState& s = page.state->value;
  return !s.owner_key.empty() && !s.counts_known && s.count_failures > 0 && now_ms >= s.count_retry_at_ms;
}

bool notifications_count_refresh(const NotificationsPage& page,
                                 const std::optional<zrcore::SessionCredentials>& session,
                                 const NotificationCountJob& job, std::int64_t now_ms) {
  if (shared_status_snapshot(*page.counts).in_flight) return false;
  const bool flagged = page.counts_refresh->exchange(false);
  bool due = false;
  {
    std::lock_guard guard(page.state->lock);
    const vessa::NotificationsPageState& s = page.state->value;
    const bool unknown_due = !s.counts_known && (s.count_failures == 0 || now_ms >= s.count_retry_at_ms);
    due = !s.owner_key.empty() && (flagged || unknown_due);
  }
  if (!due) return false;
  if (!session || !job) {
    if (flagged) page.counts_refresh->store(true);
    // A retry without a ready session waits its back-off once more (the
    // host would otherwise update for it every frame).
    std::lock_guard guard(page.state->lock);
    vessa::NotificationsPageState& s = page.state->value;
    if (s.count_failures > 0) s.count_retry_at_ms = now_ms + notifications_count_retry_delay_ms(s.count_failures);
    return false;
  }
  std::string status(ui_text(TextId{7, 31}));
  return spawn_client_task<NotificationCounts>(page.counts, std::move(status), job(*session)).ok();
}

}  // namespace daxo_app_shared::host
