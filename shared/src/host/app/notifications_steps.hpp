// The notifications page's data as the host update keeps it: bound to the
// signed-in account (a new owner empties the page and abandons its tasks),
// with the unread count taken from the count task and refreshed when a push
// asked for it or no count has been taken yet.
//
// The page itself (its list, actions and builder) belongs to the
// notifications pages; the host writes only the fields below. The count
// request goes out through `NotificationCountJob`, the notification service
// client's call.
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
#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared::host {

// The three counts of a notification-count reply, signed as the service
// sends them.
struct NotificationCounts {
  std::int64_t total = 0;
  std::int64_t read = 0;
  std::int64_t unread = 0;
  friend bool operator==(const NotificationCounts&, const NotificationCounts&) = default;
};

// What the host writes of the notifications page. Everything here is emptied
// when the owner changes.
struct NotificationsPageState {
  // The session user key whose data the page holds; empty: nobody's.
  std::string owner_key;
  std::vector<RObj> items;
  std::vector<RObj> entries;
  std::string first_text;
  std::string second_text;
  // The line the page shows while it has nothing else to show.
  std::string status;
  // Never below 0, whatever the service reported.
  std::int64_t unread_count = 0;
  // True once a count result (success or failure) was taken.
  bool count_loaded = false;
  std::uint64_t list_offset = 0;
  bool list_complete = false;
};

// A page's loaded-data slot: the rows a load delivered and the load's own
// bookkeeping, under one mutex.
template <class Row>
struct PageLoadState {
  std::vector<Row> rows;
  std::optional<ClientTaskOutcome<std::vector<Row>>> result;
  bool in_flight = false;
  std::uint64_t generation = 0;
};
template <class Row>
using PageLoadHandle = CellHandle<PageLoadState<Row>>;

// Drops the held rows and result, clears the in-flight flag, advances the
// generation (saturating) and wakes the UI.
template <class Row>
void reset_page_load_state(const PageLoadHandle<Row>& slot) {
  {
    std::lock_guard guard(slot->lock);
    PageLoadState<Row>& s = slot->value;
    s.rows.clear();
    s.result.reset();
    s.in_flight = false;
    s.generation = detail::saturating_increment(s.generation);
  }
  detail::client_task_wake_ui();
}

// The page's shared cells: its state, its five task slots (list, count and
// three further page tasks), the count-refresh flag the realtime dispatch
// raises, the load-state byte and the reset counter.
struct NotificationsPage {
  CellHandle<NotificationsPageState> state = make_cell<NotificationsPageState>();
  PageLoadHandle<RObj> list = make_cell<PageLoadState<RObj>>();
  ClientTaskSlotHandle<NotificationCounts> count = make_client_task_slot<NotificationCounts>();
  std::array<ClientTaskSlotHandle<RObj>, 3> further{make_client_task_slot<RObj>(), make_client_task_slot<RObj>(),
                                                    make_client_task_slot<RObj>()};
  FlagHandle count_refresh = std::make_shared<std::atomic<bool>>(false);
  CellHandle<std::uint8_t> load_state = make_cell<std::uint8_t>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> reset_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The notification service's count request for a signed-in session.
using NotificationCountJob =
    std::function<daxo::async::Task<daxo::Result<NotificationCounts>>(zrcore::SessionCredentials)>;

// Step 1: when the page belongs to another key than `owner_key`, empties it
// for the new owner ("Waiting for notifications."), abandons its five tasks,
// sets the load state to 2, raises the count-refresh flag and counts the
// reset. True when it reset.
bool notifications_owner_check(const NotificationsPage& page, const std::string& owner_key);
// Step 2: takes the count result; a success sets the unread count, either
// kind marks the count as loaded (an error text is dropped). True when one
// was taken.
bool notifications_take_count(const NotificationsPage& page);
// Step 3: takes the refresh flag unless a count runs; starts the count job
// ("Refreshing notification count…") when the page has an owner and the flag
// was set or no count was taken yet. Without a ready session or a job
// nothing starts and a taken flag is raised again, so the refresh happens
// once the session is ready. True when started.
bool notifications_count_refresh(const NotificationsPage& page,
                                 const std::optional<zrcore::SessionCredentials>& session,
                                 const NotificationCountJob& job);

}  // namespace daxo_app_shared::host
