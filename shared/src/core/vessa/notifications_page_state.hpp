// The notifications page's shared data: the handles the host keeps for the
// life of the process (the state, the five task slots, the pending-action
// cells and the request flags) and the steps that apply finished results and
// start queued work. Widgets are not touched here: the page's frame builder
// runs `notifications_page_apply`, then pushes the state into its widgets.
//
// Locks: the state, each slot and each cell has its own mutex and no code
// here holds two at once. Handlers write one cell and wake the UI; tasks
// touch only their slot.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/vessa/vessa_client.hpp"
#include "core/vessa/vessa_records.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::vessa {

inline constexpr TextId kNotificationsLoadedText{13, 720};  // "{tab} notifications loaded."

// One value behind its own mutex.
template <class T>
struct LockedCell {
  mutable std::mutex lock;
  T value{};
  T get() const {
    std::lock_guard guard(lock);
    return value;
  }
  void set(T v) {
    std::lock_guard guard(lock);
    value = std::move(v);
  }
  // The value, leaving the default behind.
  T take() {
    std::lock_guard guard(lock);
    return std::exchange(value, T{});
  }
};
template <class T>
using LockedHandle = std::shared_ptr<LockedCell<T>>;
template <class T>
LockedHandle<T> make_locked(T value = T{}) {
  auto cell = std::make_shared<LockedCell<T>>();
  cell->value = std::move(value);
  return cell;
}

struct NotificationTabState {
  std::vector<VessaNotificationItem> items;
  std::string next_cursor;  // empty: no further page
  std::int64_t total = 0;
  std::int64_t read = 0;
  std::int64_t unread = 0;
  bool first_page_requested = false;
};

// The page's status line, kept as what it says rather than as words, so that
// it reads in the language shown when it is drawn (a switch of language
// changes it at the next frame): a text of the table, after the tab's title
// ("Calendar: All notifications deleted.") or with the title in its "{tab}"
// place ("Calendar notifications loaded."), and followed by a detail that is
// not translated (a failure's own text: "Could not load notifications: HTTP
// 503").
struct NotificationStatus {
  enum class Form : std::uint8_t { Empty, Text, AfterTabTitle, TabTitleFilled };
  Form form = Form::Empty;
  TextId text{7, 28};  // read only when `form` is not Empty
  NotificationTab tab = NotificationTab::Calendar;
  std::string detail;  // after ": " when not empty
  friend bool operator==(const NotificationStatus& a, const NotificationStatus& b) {
    return a.form == b.form && a.text.key() == b.text.key() && a.tab == b.tab && a.detail == b.detail;
  }

  static NotificationStatus of(TextId text, std::string detail = {}) {
    return {Form::Text, text, NotificationTab::Calendar, std::move(detail)};
  }
  static NotificationStatus after_tab_title(NotificationTab tab, TextId text) {
    return {Form::AfterTabTitle, text, tab, {}};
  }
  static NotificationStatus tab_title_filled(NotificationTab tab, TextId text) {
    return {Form::TabTitleFilled, text, tab, {}};
  }
};

struct NotificationsPageState {
  std::string owner_key;  // empty: signed out
  std::array<NotificationTabState, 2> tabs;
  NotificationStatus status;
  // From the counts task, adjusted locally; the calendar bar's mark and the
  // app menu's badge show when it is above 0.
  std::int64_t overall_unread = 0;
  bool counts_known = false;
  // Failed counts in a row (reset by a success or the page's reset), and
  // when the next one may be asked (UTC ms): a count that fails at start,
  // before the notification session is ready, is asked again after a
  // back-off instead of never.
  std::uint32_t count_failures = 0;
  std::int64_t count_retry_at_ms = 0;

  NotificationTabState& tab(NotificationTab t) { return tabs[static_cast<std::size_t>(t)]; }
  const NotificationTabState& tab(NotificationTab t) const { return tabs[static_cast<std::size_t>(t)]; }
};

// The completion flag of a list view's pull-to-refresh.
using RefreshToken = std::shared_ptr<std::atomic<bool>>;
using FlagCell = std::shared_ptr<std::atomic<bool>>;

struct NotificationsPageHandles {
  LockedHandle<NotificationsPageState> state = make_locked<NotificationsPageState>();
  ClientTaskSlotHandle<NotificationListLoad> list = make_client_task_slot<NotificationListLoad>();
  ClientTaskSlotHandle<VessaNotificationCounts> counts = make_client_task_slot<VessaNotificationCounts>();
  ClientTaskSlotHandle<NotificationReadChange> read_change = make_client_task_slot<NotificationReadChange>();
  ClientTaskSlotHandle<std::string> deletion = make_client_task_slot<std::string>();
  ClientTaskSlotHandle<PendingBulkAction> bulk = make_client_task_slot<PendingBulkAction>();
  // 0 Calendar, 1 System.
  LockedHandle<std::uint64_t> selected_tab = make_locked<std::uint64_t>(0);
  FlagCell reload_request = std::make_shared<std::atomic<bool>>(false);
  LockedHandle<std::optional<RefreshToken>> refresh_token = make_locked<std::optional<RefreshToken>>();
  LockedHandle<std::optional<PendingReadChange>> pending_read_change = make_locked<std::optional<PendingReadChange>>();
  LockedHandle<std::optional<PendingDeletion>> pending_deletion = make_locked<std::optional<PendingDeletion>>();
  LockedHandle<std::optional<PendingBulkAction>> pending_bulk = make_locked<std::optional<PendingBulkAction>>();
  FlagCell counts_refresh = std::make_shared<std::atomic<bool>>(false);
  // Moves after every list result, every successful read change, deletion
  // and bulk action, and every reset; the list views follow it.
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The jobs the page starts; the program's are the notification service's
// operations, tests may put others in.
struct NotificationJobs {
  std::function<daxo::async::Task<daxo::Result<NotificationListLoad>>(NotificationListRequest)> list =
      vessa_list_notifications;
  std::function<daxo::async::Task<daxo::Result<NotificationReadChange>>(PendingReadChange)> mark =
      vessa_mark_notifications;
  std::function<daxo::async::Task<daxo::Result<std::string>>(PendingDeletion)> remove = vessa_delete_notification;
  std::function<daxo::async::Task<daxo::Result<PendingBulkAction>>(PendingBulkAction)> bulk =
      vessa_bulk_notifications;
};

// The tab's title: (7,2) "Calendar" or (7,3) "System".
std::string notification_tab_title(NotificationTab tab, AppLanguage language);
// "Calendar — 12 total, 3 unread".
std::string notification_tab_summary_text(NotificationTab tab, std::int64_t total, std::int64_t unread,
                                          AppLanguage language);

// The status line in `language`.
std::string notification_status_text(const NotificationStatus& status, AppLanguage language);

// The account change: the state for `owner_key` ("Waiting for
// notifications."), all five slots reset (what they deliver later is
// dropped), all three pending cells emptied, the counts refresh requested
// and the generation moved. Both tabs load again on the next frames.
void notifications_page_reset(const NotificationsPageHandles& h, const std::string& owner_key);

// Whether the page needs a frame: the counts slot holds a result (the host
// takes it on every update), or, while the page is shown, a page slot holds
// a result, a reload waits for an idle list slot or a pending cell holds an
// action. A hidden page's work waits for its next frame, so it never keeps
// the host updating.
bool notifications_page_wants_update(const NotificationsPageHandles& h, bool page_shown);

// Starts a first page (`replace`) or the next page of `tab` on the list
// slot. Fails "task already in progress" while a list task runs; the next
// page of a tab without a cursor is nothing to do (ok).
daxo::Status start_notification_list_load(const NotificationsPageHandles& h, NotificationTab tab, bool replace,
                                          const NotificationJobs& jobs = {});

// The data part of a frame, in order: the list, read-change, deletion and
// bulk results applied to the state; queued actions started on idle slots;
// the reload request; the first loads (Calendar, then System).
//
// A read change of an item in the tab updates it in place and keeps the
// tab's pages (only a change of an item no longer loaded reloads the tab's
// first page); a deletion removes the item in place and lowers the counts by
// what it removed. Both ask for a counts refresh. Bulk actions reload both
// tabs. The status line is kept as a `NotificationStatus`.
void notifications_page_apply(const NotificationsPageHandles& h, const NotificationJobs& jobs = {});

// Pull-to-refresh: keeps `token` (releasing one kept earlier) for the next
// list result to complete and requests a reload of the selected tab.
void notification_list_refresh(const NotificationsPageHandles& h, RefreshToken token);

}  // namespace daxo_app_shared::vessa
