/*
 * Carries finished background work into the notifications page's shared state and starts the next
 * work. notifications_page_apply is the central pass: it takes each slot's outcome, updates the
 * tabs under the state lock, then starts queued actions, a requested reload and missing first
 * pages. Tasks, queued actions and reload requests meet only through the handles, and the
 * generation counter is raised after successful changes. A slot holding an untaken outcome counts
 * as busy, so applying results must come before starting anything. Status lines are kept as text
 * ids and turned into words on request.
 */
#include "core/vessa/notifications_page_state.hpp"

#include <algorithm>
#include <utility>

namespace daxo_app_shared::vessa {

namespace {

std::int64_t at_least_zero(std::int64_t v) { return std::max<std::int64_t>(v, 0); }

std::string text(TextId id, AppLanguage language) { return std::string(translate(language, id)); }

// Called once the state lock is released, so whoever notices the new number can take the lock and
// find the finished change.
void bump(const NotificationsPageHandles& h) { h.generation->fetch_add(1); }

// Takes the state lock itself, so it must not be called from a block that already holds it; such
// blocks write the status field directly.
void set_status(const NotificationsPageHandles& h, NotificationStatus status) {
  std::lock_guard guard(h.state->lock);
  h.state->value.status = std::move(status);
}

NotificationStatus error_status(TextId prefix, const ClientTaskError& e) {
  return NotificationStatus::of(prefix, e.text);
}

// A2: the list result.
void apply_list_result(const NotificationsPageHandles& h) {
  auto outcome = h.list->take_outcome();
  if (!outcome) return;
  if (auto* load = std::get_if<NotificationListLoad>(&*outcome)) {
    const NotificationStatus loaded =
        NotificationStatus::tab_title_filled(load->tab, kNotificationsLoadedText);
    // The status line speaks of the tab on screen: the other tab's load (a
    // bulk action reloads both) leaves it as it is.
    const bool shown = static_cast<NotificationTab>(std::min<std::uint64_t>(h.selected_tab->get(), 1)) == load->tab;
    std::lock_guard guard(h.state->lock);
    NotificationTabState& t = h.state->value.tab(load->tab);
    // A replacing load starts the list over, while a further page is appended to what is already
    // there.
    if (load->replace) t.items.clear();
    t.items.reserve(t.items.size() + load->items.size());
    std::move(load->items.begin(), load->items.end(), std::back_inserter(t.items));
    t.next_cursor = std::move(load->next_cursor);
    // The counts come from the reply, not from the number of loaded items, which may cover only
    // some pages.
    t.total = load->total;
    t.read = load->read;
    t.unread = load->unread;
    // Keeps the first-load step in notifications_page_apply from fetching this tab again.
    t.first_page_requested = true;
    if (shown) h.state->value.status = loaded;
  } else {
    // A failed load changes only the status line; items, cursor and counts stay as they were.
    set_status(h, error_status(TextId{7, 43}, std::get<ClientTaskError>(*outcome)));
  }
  bump(h);
  // Runs after success and failure alike, so whoever waits on the refresh is released either way.
  // The token can be absent or null, hence both tests.
  if (std::optional<RefreshToken> token = h.refresh_token->take(); token && *token) (*token)->store(true);
}

// A3: one read change, in place when the item is loaded.
void apply_read_change(const NotificationsPageHandles& h) {
  auto outcome = h.read_change->take_outcome();
  if (!outcome) return;
  const auto* change = std::get_if<NotificationReadChange>(&*outcome);
  if (!change) {
    set_status(h, error_status(TextId{7, 41}, std::get<ClientTaskError>(*outcome)));
    return;
  }
  const NotificationStatus status =
      NotificationStatus::of(change->changed > 0 ? TextId{7, 33} : TextId{7, 34});
  {
    std::lock_guard guard(h.state->lock);
    NotificationsPageState& s = h.state->value;
    NotificationTabState& t = s.tab(change->tab);
    const auto it = std::find_if(t.items.begin(), t.items.end(), [&](const VessaNotificationItem& item) {
      return item.event.event_id == change->notification_id;
    });
    // The change in unread items; read moves the opposite way. With 3 unread and 7 read, marking
    // an unread item read gives -1, so 2 and 8. If the item already has the wanted state, the
    // delta stays 0 and no count moves.
    std::int64_t delta = 0;
    if (it != t.items.end()) {
      if (it->is_read != change->read) delta = change->read ? -1 : 1;
      // Every copy of it (one notification on two loaded pages) follows.
      for (VessaNotificationItem& item : t.items)
        if (item.event.event_id == change->notification_id) item.is_read = change->read;
    } else {
      // Not loaded any more: the tab's first page comes again.
      t.first_page_requested = false;
    }
    // Clamped because the counts are adjusted locally and could otherwise drop below zero.
    t.unread = at_least_zero(t.unread + delta);
    t.read = at_least_zero(t.read - delta);
    // An overall count that is not known yet is left alone; the counts refresh requested below
    // covers that case too.
    if (s.counts_known) s.overall_unread = at_least_zero(s.overall_unread + delta);
    s.status = status;
  }
  bump(h);
  h.counts_refresh->store(true);
}

// A4: one deletion, in place in both tabs.
void apply_deletion(const NotificationsPageHandles& h) {
  auto outcome = h.deletion->take_outcome();
  if (!outcome) return;
  const auto* id = std::get_if<std::string>(&*outcome);
  if (!id) {
    set_status(h, error_status(TextId{7, 44}, std::get<ClientTaskError>(*outcome)));
    return;
  }
  const NotificationStatus status = NotificationStatus::of(TextId{7, 36});
  {
    std::lock_guard guard(h.state->lock);
    // The deletion names only an id, not a tab, so both tabs are searched. A tab without the item
    // removes nothing and keeps its counts.
    for (NotificationTabState& t : h.state->value.tabs) {
      std::int64_t removed = 0, removed_unread = 0;
      // The predicate also counts what it removes, since is_read is gone once the item is erased.
      std::erase_if(t.items, [&](const VessaNotificationItem& item) {
        if (item.event.event_id != *id) return false;
        ++removed;
        if (!item.is_read) ++removed_unread;
        return true;
      });
      t.total = at_least_zero(t.total - removed);
      t.unread = at_least_zero(t.unread - removed_unread);
      // The read share is what was removed minus the unread part: deleting one read item from 10
      // total, 4 unread and 6 read leaves 9, 4 and 5.
      t.read = at_least_zero(t.read - (removed - removed_unread));
    }
    h.state->value.status = status;
  }
  bump(h);
  h.counts_refresh->store(true);
}

// A5: a bulk action: both tabs load again.
void apply_bulk(const NotificationsPageHandles& h) {
  auto outcome = h.bulk->take_outcome();
  if (!outcome) return;
  const auto* done = std::get_if<PendingBulkAction>(&*outcome);
  if (!done) {
    set_status(h, error_status(TextId{7, 42}, std::get<ClientTaskError>(*outcome)));
    return;
  }
  const TextId action = done->action == BulkNotificationAction::DeleteAll ? TextId{7, 40} : TextId{7, 39};
  const NotificationStatus status = NotificationStatus::after_tab_title(done->tab, action);
  {
    std::lock_guard guard(h.state->lock);
    h.state->value.status = status;
    // The old items stay listed until the new first pages arrive, because only the flag is cleared
    // here.
    for (NotificationTabState& t : h.state->value.tabs) t.first_page_requested = false;
  }
  bump(h);
  h.counts_refresh->store(true);
  // Makes the selected tab load first. That start sets the tab's flag again, so a later pass finds
  // only the other tab still waiting for its first page.
  h.reload_request->store(true);
}

// A6–A8: a queued action starts only on an idle slot; until then it stays.
template <class Pending, class Result, class Start>
void start_queued(const ClientTaskSlotHandle<Result>& slot, const LockedHandle<std::optional<Pending>>& cell,
                  Start start) {
  // Busy, not merely in flight: a start drops an outcome not yet taken (one
  // that arrived after this frame's apply step), so the action waits a frame.
  if (slot->busy()) return;
  // Taken only after the busy test, so an action that has to wait remains in its cell.
  std::optional<Pending> pending = cell->take();
  if (!pending) return;
  // A refused start loses the action, as a newer one would have.
  (void)start(std::move(*pending));
}

}  // namespace

std::string notification_tab_title(NotificationTab tab, AppLanguage language) {
  return text(tab == NotificationTab::Calendar ? TextId{7, 2} : TextId{7, 3}, language);
}

std::string notification_tab_summary_text(NotificationTab tab, std::int64_t total, std::int64_t unread,
                                          AppLanguage language) {
  // The escaped bytes are an em dash in UTF-8. The result reads: title, dash, total and its word,
  // comma, unread count and its word.
  return notification_tab_title(tab, language) + " \xE2\x80\x94 " + std::to_string(total) + " " +
         text(TextId{7, 10}, language) + ", " + std::to_string(unread) + " " + text(TextId{7, 11}, language);
}

// The language is applied here rather than when the status is set, so a kept status follows a
// language change.
std::string notification_status_text(const NotificationStatus& status, AppLanguage language) {
  std::string out;
  switch (status.form) {
    case NotificationStatus::Form::Empty:
      // Returns before the detail is appended, so an empty status never shows a lone ": ".
      return out;
    case NotificationStatus::Form::Text:
      out = text(status.text, language);
      break;
    case NotificationStatus::Form::AfterTabTitle:
      out = notification_tab_title(status.tab, language) + ": " + text(status.text, language);
      break;
    case NotificationStatus::Form::TabTitleFilled:
      out = fill_placeholder(translate(language, status.text), "{tab}",
                             notification_tab_title(status.tab, language));
      break;
  }
  // For failures the detail is the task's error text, giving "prefix: error".
  if (!status.detail.empty()) out += ": " + status.detail;
  return out;
}

void notifications_page_reset(const NotificationsPageHandles& h, const std::string& owner_key) {
  NotificationsPageState fresh;
  fresh.owner_key = owner_key;
  fresh.status = NotificationStatus::of(TextId{7, 28});
  // Declared outside the locked block so that the old items are destroyed after the lock is
  // released.
  NotificationsPageState old;
  {
    std::lock_guard guard(h.state->lock);
    old = std::exchange(h.state->value, std::move(fresh));
  }
  // The slots are cleared so that results of the earlier owner's tasks are not applied to the
  // fresh state.
  client_task_slot_reset(*h.list);
  client_task_slot_reset(*h.counts);
  client_task_slot_reset(*h.read_change);
  client_task_slot_reset(*h.deletion);
  client_task_slot_reset(*h.bulk);
  // Nothing queued for the earlier account runs under this one.
  h.pending_read_change->set(std::nullopt);
  h.pending_deletion->set(std::nullopt);
  h.pending_bulk->set(std::nullopt);
  h.counts_refresh->store(true);
  bump(h);
}

bool notifications_page_wants_update(const NotificationsPageHandles& h, bool page_shown) {
  // Counts matter even while the page is hidden, so this test comes before the page_shown one.
  if (h.counts->has_outcome()) return true;
  if (!page_shown) return false;
  if (h.list->has_outcome() || h.read_change->has_outcome() || h.deletion->has_outcome() || h.bulk->has_outcome())
    return true;
  // A reload request behind a busy slot is no reason to update yet, since the apply pass could not
  // start it.
  if (h.reload_request->load() && !h.list->busy()) return true;
  // Looks at the queued actions without taking them; start_queued does that.
  return h.pending_read_change->get().has_value() || h.pending_deletion->get().has_value() ||
         h.pending_bulk->get().has_value();
}

daxo::Status start_notification_list_load(const NotificationsPageHandles& h, NotificationTab tab, bool replace,
                                          const NotificationJobs& jobs) {
  // A result not yet taken counts as in progress: starting would drop it.
  if (h.list->busy()) return daxo::make_error_owned(std::string(ui_text(kTaskAlreadyInProgress)));
  NotificationListRequest request;
  request.tab = tab;
  request.replace = replace;
  {
    std::lock_guard guard(h.state->lock);
    NotificationTabState& t = h.state->value.tab(tab);
    if (replace) {
      // Set before the task runs, so a failed first load is not started again on every pass.
      t.first_page_requested = true;
    } else {
      // A further page continues from the cursor the last load left, read under the lock together
      // with the tab.
      request.cursor = t.next_cursor;
    }
  }
  // No cursor means there is no further page, so the call succeeds without starting a task.
  if (!replace && request.cursor.empty()) return daxo::ok_status();
  std::string label(ui_text(replace ? TextId{7, 29} : TextId{7, 30}));
  return spawn_client_task(h.list, std::move(label), jobs.list(std::move(request)));
}

void notifications_page_apply(const NotificationsPageHandles& h, const NotificationJobs& jobs) {
  apply_list_result(h);
  apply_read_change(h);
  apply_deletion(h);
  apply_bulk(h);
  // Comes after the apply steps because they empty the slots: an action queued behind a finished
  // one can start in this same pass.
  start_queued(h.read_change, h.pending_read_change, [&](PendingReadChange p) {
    return spawn_client_task(h.read_change, std::string(ui_text(TextId{7, 32})), jobs.mark(std::move(p)));
  });
  start_queued(h.deletion, h.pending_deletion, [&](PendingDeletion p) {
    return spawn_client_task(h.deletion, std::string(ui_text(TextId{7, 35})), jobs.remove(std::move(p)));
  });
  start_queued(h.bulk, h.pending_bulk, [&](PendingBulkAction p) {
    const TextId label = p.action == BulkNotificationAction::DeleteAll ? TextId{7, 38} : TextId{7, 37};
    return spawn_client_task(h.bulk, std::string(ui_text(label)), jobs.bulk(p));
  });
  // A9: the reload request waits for an idle list slot.
  if (!h.list->busy() && h.reload_request->exchange(false)) {
    // The exchange above runs only when the slot is idle, so a waiting request is not lost. The
    // selected index is clamped to 1, so a value of 5 still gives a valid tab.
    const auto tab = static_cast<NotificationTab>(std::min<std::uint64_t>(h.selected_tab->get(), 1));
    (void)start_notification_list_load(h, tab, true, jobs);
  }
  // A10: first loads, Calendar before System.
  if (!h.list->busy()) {
    // The flags are copied out first because start_notification_list_load takes the same lock. One
    // slot serves both tabs, so at most one first load starts per pass and the other follows once
    // this one's result is taken.
    bool calendar = false, system = false;
    {
      std::lock_guard guard(h.state->lock);
      calendar = h.state->value.tab(NotificationTab::Calendar).first_page_requested;
      system = h.state->value.tab(NotificationTab::System).first_page_requested;
    }
    if (!calendar) {
      (void)start_notification_list_load(h, NotificationTab::Calendar, true, jobs);
    } else if (!system) {
      (void)start_notification_list_load(h, NotificationTab::System, true, jobs);
    }
  }
}

void notification_list_refresh(const NotificationsPageHandles& h, RefreshToken token) {
  std::optional<RefreshToken> earlier;
  {
    std::lock_guard guard(h.refresh_token->lock);
    // Only the newest token is kept. The earlier one is swapped out under the lock but let go
    // after it, so its release does not run while others wait.
    earlier = std::exchange(h.refresh_token->value, std::move(token));
  }
  earlier.reset();
  // Raised after the token is in place, so the load it triggers finds the token when its result is
  // applied.
  h.reload_request->store(true);
  // Wakes the UI so the request is picked up without waiting for some other event.
  detail::client_task_wake_ui();
}

}  // namespace daxo_app_shared::vessa
