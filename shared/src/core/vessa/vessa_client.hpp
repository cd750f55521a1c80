// The notification service client: one call primitive, `vessa_api_call`,
// which posts one envelope to the notification API address under the user's
// notification session key and checks the reply, and the operations built on
// it. Each operation is a job for a client task (`spawn_client_task`): it
// reads the session key itself, sends nothing without one, and returns its
// result or the message the page shows. Nothing here keeps state between
// calls; everything runs on the task runtime.
//
// The key travels only in the "Authorization" header, and only to an https
// address (plain http is refused unless the host is loopback); it never
// reaches an error text, a log line or the transport's trace label.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/vessa/vessa_records.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::vessa {

// The fixed page size the list operation sends as its first argument.
inline constexpr std::string_view kNotificationPageSize = "15";

// What the page hands to the list job, and what the job gives back.
struct NotificationListRequest {
  std::string cursor;  // empty for the first page
  NotificationTab tab = NotificationTab::Calendar;
  bool replace = false;  // a first-page load that replaces the tab's items
  friend bool operator==(const NotificationListRequest&, const NotificationListRequest&) = default;
};
struct NotificationListLoad {
  std::vector<VessaNotificationItem> items;
  std::string next_cursor;
  std::int64_t total = 0;
  std::int64_t read = 0;
  std::int64_t unread = 0;
  NotificationTab tab = NotificationTab::Calendar;
  bool replace = false;
  friend bool operator==(const NotificationListLoad&, const NotificationListLoad&) = default;
};

struct PendingReadChange {
  std::string notification_id;
  NotificationTab tab = NotificationTab::Calendar;
  bool read = true;  // true: mark read; false: mark unread
  friend bool operator==(const PendingReadChange&, const PendingReadChange&) = default;
};
struct NotificationReadChange {
  std::string notification_id;
  std::int64_t changed = 0;
  NotificationTab tab = NotificationTab::Calendar;
  bool read = true;
  friend bool operator==(const NotificationReadChange&, const NotificationReadChange&) = default;
};
struct PendingDeletion {
  std::string notification_id;
  friend bool operator==(const PendingDeletion&, const PendingDeletion&) = default;
};
enum class BulkNotificationAction : std::uint8_t { MarkAllRead = 0, DeleteAll = 1 };
struct PendingBulkAction {
  NotificationTab tab = NotificationTab::Calendar;
  BulkNotificationAction action = BulkNotificationAction::MarkAllRead;
  friend bool operator==(const PendingBulkAction&, const PendingBulkAction&) = default;
};

// The notification session key of the signed-in session, trimmed; "Vessa
// notifications require a signed-in Vessa session" when signed out or blank.
daxo::Result<std::string> vessa_session_key();

// Where the notification API address comes from: the process's service
// settings unless a source is set (tests point it at a stand-in; nullptr
// goes back to the settings).
using VessaAddressSource = std::function<std::string()>;
void set_vessa_address_source(VessaAddressSource source);

// One request: POST of {req: operation, p3: arguments} with the one header
// "Authorization: VessaSession <key>". Checks, in order: the address (it must
// parse, have a host and be https, or http on loopback: else "Vessa API URL
// is invalid", nothing sent); the transport; 401, 403 and 5xx fail "HTTP
// <status>" unread; any other body must decode ("Vessa response was
// invalid"); a `p1` other than "success" (any letter case) fails with `p2`;
// a success envelope outside 2xx fails "HTTP <status>". The reply is the
// result.
daxo::async::Task<daxo::Result<RObj>> vessa_api_call(std::string operation, std::vector<std::string> arguments,
                                                     std::string key);

// One page of a tab ("VESSAAPI_ListNotifications": "15", the trimmed
// cursor, the tab's filter), with the actors filled in; tab and replace
// echoed.
daxo::async::Task<daxo::Result<NotificationListLoad>> vessa_list_notifications(NotificationListRequest request);
// The overall counts under the counts filter.
daxo::async::Task<daxo::Result<VessaNotificationCounts>> vessa_notification_counts();
// Marks the one notification read or unread; the service must confirm the
// requested state. An empty identifier sends nothing and changes 0.
daxo::async::Task<daxo::Result<NotificationReadChange>> vessa_mark_notifications(PendingReadChange change);
// Soft delete ("deleted") or restore ("active") of `ids`; nothing is sent
// for an empty list; any other status fails before sending.
daxo::async::Task<daxo::Status> vessa_delete_restore_notifications(std::vector<std::string> ids, std::string status);
// The page's delete job: the soft delete of one notification; its
// identifier on success.
daxo::async::Task<daxo::Result<std::string>> vessa_delete_notification(PendingDeletion deletion);
// Mark all read or delete all of a tab's filter; the action on success.
daxo::async::Task<daxo::Result<PendingBulkAction>> vessa_bulk_notifications(PendingBulkAction action);
// The sign-out's push unregistration: sent only with a session key and an
// address; every failure is ignored.
daxo::async::Task<void> vessa_unregister_push();

}  // namespace daxo_app_shared::vessa
