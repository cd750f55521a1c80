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

bool notifications_take_count(const NotificationsPage& page) {
  auto outcome = page.counts->take_outcome();
  if (!outcome) return false;
  std::lock_guard guard(page.state->lock);
  vessa::NotificationsPageState& s = page.state->value;
  s.counts_known = true;
  // A failed count keeps the previous number and shows nothing.
  if (auto* counts = std::get_if<NotificationCounts>(&*outcome))
    s.overall_unread = std::max<std::int64_t>(counts->unread, 0);
  return true;
}

bool notifications_count_refresh(const NotificationsPage& page,
                                 const std::optional<zrcore::SessionCredentials>& session,
                                 const NotificationCountJob& job) {
  if (shared_status_snapshot(*page.counts).in_flight) return false;
  const bool flagged = page.counts_refresh->exchange(false);
  bool due = false;
  {
    std::lock_guard guard(page.state->lock);
    const vessa::NotificationsPageState& s = page.state->value;
    due = !s.owner_key.empty() && (flagged || !s.counts_known);
  }
  if (!due) return false;
  if (!session || !job) {
    if (flagged) page.counts_refresh->store(true);
    return false;
  }
  std::string status(ui_text(TextId{7, 31}));
  return spawn_client_task<NotificationCounts>(page.counts, std::move(status), job(*session)).ok();
}

}  // namespace daxo_app_shared::host
