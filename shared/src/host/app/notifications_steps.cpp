#include "host/app/notifications_steps.hpp"

#include <algorithm>
#include <utility>

#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::host {

bool notifications_owner_check(const NotificationsPage& page, const std::string& owner_key) {
  NotificationsPageState old;
  {
    std::lock_guard guard(page.state->lock);
    NotificationsPageState& s = page.state->value;
    if (s.owner_key == owner_key) return false;
    old = std::exchange(s, NotificationsPageState{});
    s.owner_key = owner_key;
    s.status = std::string(ui_text(TextId{7, 28}));
  }
  // The old account's tasks: whatever they deliver now is dropped by the
  // slots' new generations.
  reset_page_load_state(page.list);
  client_task_slot_reset(*page.count);
  for (const auto& slot : page.further) client_task_slot_reset(*slot);
  page.load_state->set(2);
  page.count_refresh->store(true);
  page.reset_counter->fetch_add(1);
  return true;
}

bool notifications_take_count(const NotificationsPage& page) {
  auto outcome = page.count->take_outcome();
  if (!outcome) return false;
  std::lock_guard guard(page.state->lock);
  NotificationsPageState& s = page.state->value;
  s.count_loaded = true;
  // A failed count keeps the previous number and shows nothing.
  if (auto* counts = std::get_if<NotificationCounts>(&*outcome)) s.unread_count = std::max<std::int64_t>(counts->unread, 0);
  return true;
}

bool notifications_count_refresh(const NotificationsPage& page,
                                 const std::optional<zrcore::SessionCredentials>& session,
                                 const NotificationCountJob& job) {
  if (shared_status_snapshot(*page.count).in_flight) return false;
  const bool flagged = page.count_refresh->exchange(false);
  bool due = false;
  {
    std::lock_guard guard(page.state->lock);
    const NotificationsPageState& s = page.state->value;
    due = !s.owner_key.empty() && (flagged || !s.count_loaded);
  }
  if (!due) return false;
  if (!session || !job) {
    if (flagged) page.count_refresh->store(true);
    return false;
  }
  std::string status(ui_text(TextId{7, 31}));
  return spawn_client_task<NotificationCounts>(page.count, std::move(status), job(*session)).ok();
}

}  // namespace daxo_app_shared::host
