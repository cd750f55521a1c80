/*
 * Sends notification operations to the Vessa service as POSTed envelopes and turns the replies
 * into the results that the page's task slots hold. An operation copies the session key, writes
 * its arguments as text and awaits `vessa_api_call`, which resolves the address, posts and reduces
 * each kind of failure to an error text. Where the reply carries data, `reply_record` then reads
 * it. The key is copied before the wait, so a request keeps its account even if another signs in
 * meanwhile. The address source and the client state are each read under their own lock, released
 * before the request is awaited.
 */
#include "core/vessa/vessa_client.hpp"

#include <mutex>

#include "core/zrSockets/service_settings.hpp"
#include "core/zrSockets/transport.hpp"
#include "core/zrSockets/url.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::vessa {

namespace {

using daxo::async::Task;

// Allocated once and never deleted, so a task still running at process exit never meets a
// destroyed mutex.
std::mutex& source_lock() {
  static auto* m = new std::mutex();
  return *m;
}
// Hold `source_lock()` while using the returned reference. An empty source stands for the address
// in the service settings.
VessaAddressSource& source_hook() {
  static auto* s = new VessaAddressSource();
  return *s;
}

std::string vessa_address() {
  VessaAddressSource source;
  {
    // Copied under the lock but called after it is released: a source that itself calls
    // `set_vessa_address_source` would otherwise deadlock on this non-recursive mutex.
    std::lock_guard guard(source_lock());
    source = source_hook();
  }
  return source ? source() : service_address_value(service_settings(), ServiceAddress::NotificationApi);
}

// The address to post to: absolute, with a host, and https (http only on a
// loopback host), so the key never travels in clear.
daxo::Result<std::string> checked_vessa_address(std::string_view text) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(text);
  daxo::Result<ParsedUrl> parsed = parse_absolute_url(trimmed);
  // `parsed.ok()` has to come first, since the later terms read the parsed value. An http address
  // with a remote host fails both scheme alternatives and is refused before anything is sent.
  const bool usable = parsed.ok() && parsed->hierarchical && !parsed->host.empty() &&
                      (parsed->scheme == "https" || (parsed->scheme == "http" && is_loopback_host(parsed->host)));
  if (!usable) return daxo::Error("Vessa API URL is invalid");
  return std::string(trimmed);
}

// The first text of a reply's `p3` read by `read`; `empty` when there is
// none, `invalid` (over the reader's error) when it does not read.
template <class Record, class Read>
daxo::Result<Record> reply_record(const RObj& reply, Read read, const char* empty, const char* invalid) {
  // Must precede `front()`, which is undefined on an empty list. Texts after the first are
  // ignored.
  if (reply.p3.empty()) return daxo::Error(empty);
  daxo::Result<Record> record = read(reply.p3.front());
  if (!record.ok()) return daxo::Error(invalid, std::make_shared<daxo::Error>(record.error()));
  return record;
}

}  // namespace

// Applies from the next address lookup; a request already posted keeps its address. Null goes back
// to the service settings.
void set_vessa_address_source(VessaAddressSource source) {
  std::lock_guard guard(source_lock());
  source_hook() = std::move(source);
}

daxo::Result<std::string> vessa_session_key() {
  // Held until return, so the sign-in fields and the key come from the same moment, and `key`, a
  // view into the client's string, is copied before another thread can change it.
  ClientStateLock client = lock_client_state();
  const bool signed_in =
      !client->primary_login_identifier.empty() && !client->session_token.empty() && !client->user_uuid.empty();
  if (signed_in) {
    // A key of whitespace alone counts as signed out.
    const std::string_view key = daxo::trim_unicode_whitespace(client->vessa_session_key);
    if (!key.empty()) return std::string(key);
  }
  return daxo::Error("Vessa notifications require a signed-in Vessa session");
}

Task<daxo::Result<RObj>> vessa_api_call(std::string operation, std::vector<std::string> arguments, std::string key) {
  ServiceClient client = shared_service_client();
  daxo::Result<std::string> address = checked_vessa_address(vessa_address());
  DAXO_CO_TRY_STATUS(address);
  RObj envelope;
  envelope.req = operation;
  envelope.p3 = std::move(arguments);
  daxo::Result<std::string> body = robj_encode_to_string(envelope);
  DAXO_CO_TRY_STATUS(body);
  std::vector<HttpHeader> headers;
  headers.emplace_back("Authorization", "VessaSession " + key);
  // The trace label holds the operation and the body, never the header.
  std::string label = operation + " send: " + *body;
  std::string url = *address;
  // `label` had to be built earlier because the body is moved away here.
  daxo::Result<HttpJsonResponse> response = co_await zrsockets_http_post(
      std::move(client), std::move(url), std::move(body).value(), std::move(headers), operation, std::move(label));
  DAXO_CO_TRY_STATUS(response);
  const std::uint16_t status = response->status;
  const auto http_failure = [status] { return daxo::Error("HTTP " + std::to_string(status)); };
  // Decided before the body is decoded, so a 503 with an HTML page reads "HTTP 503", not "Vessa
  // response was invalid". Other statuses go on: a 404 whose envelope reports a failure gives that
  // envelope's `p2` text, while a 404 claiming success ends as "HTTP 404".
  if (status == 401 || status == 403 || (status >= 500 && status <= 599)) co_return http_failure();
  daxo::Result<RObj> reply = robj_decode(response->body);
  if (!reply.ok()) co_return daxo::Error("Vessa response was invalid", std::make_shared<daxo::Error>(reply.error()));
  if (daxo::ascii_lowercase(reply->p1) != "success") co_return daxo::Error(reply->p2);
  // A success envelope counts only with a success status.
  if (status < 200 || status > 299) co_return http_failure();
  co_return std::move(reply).value();
}

Task<daxo::Result<NotificationListLoad>> vessa_list_notifications(NotificationListRequest request) {
  daxo::Result<std::string> key = vessa_session_key();
  DAXO_CO_TRY_STATUS(key);
  daxo::Result<std::string> filter = write_notification_filter(notification_filter_for_tab(request.tab));
  if (!filter.ok()) co_return daxo::Error("Vessa notification filters were invalid");
  // The order is positional: page size, cursor, filter. A blank cursor is still sent, which keeps
  // the filter in third place.
  std::vector<std::string> arguments{std::string(kNotificationPageSize),
                                     std::string(daxo::trim_unicode_whitespace(request.cursor)), std::move(*filter)};
  std::string operation = "VESSAAPI_ListNotifications";
  daxo::Result<RObj> reply = co_await vessa_api_call(std::move(operation), std::move(arguments), std::move(*key));
  DAXO_CO_TRY_STATUS(reply);
  daxo::Result<VessaNotificationPage> page = reply_record<VessaNotificationPage>(
      *reply, read_notification_page, "Vessa notification response was empty", "Vessa notification page was invalid");
  DAXO_CO_TRY_STATUS(page);
  // Works on the page in place, so it must run before the items are moved out below.
  fill_notification_actors(*page);
  NotificationListLoad load;
  load.items = std::move(page->items);
  load.next_cursor = std::move(page->next_cursor);
  load.total = page->total;
  load.read = page->read;
  load.unread = page->unread;
  // Both tabs share one list slot, so the result itself has to say which tab it belongs to and
  // whether it replaces or extends the items.
  load.tab = request.tab;
  load.replace = request.replace;
  co_return load;
}

Task<daxo::Result<VessaNotificationCounts>> vessa_notification_counts() {
  daxo::Result<std::string> key = vessa_session_key();
  DAXO_CO_TRY_STATUS(key);
  daxo::Result<std::string> filter = write_notification_filter(notification_counts_filter());
  if (!filter.ok()) co_return daxo::Error("Vessa notification filters were invalid");
  // Here the filter is the only argument, so it goes first, unlike in the list call.
  std::vector<std::string> arguments{std::move(*filter)};
  std::string operation = "VESSAAPI_GetNotificationCounts";
  daxo::Result<RObj> reply = co_await vessa_api_call(std::move(operation), std::move(arguments), std::move(*key));
  DAXO_CO_TRY_STATUS(reply);
  co_return reply_record<VessaNotificationCounts>(*reply, read_notification_counts,
                                                  "Vessa notification-count response was empty",
                                                  "Vessa notification counts were invalid");
}

Task<daxo::Result<NotificationReadChange>> vessa_mark_notifications(PendingReadChange change) {
  daxo::Result<std::string> key = vessa_session_key();
  DAXO_CO_TRY_STATUS(key);
  // Starts with 0 changed, which is also the successful answer for an empty identifier; no request
  // is made then, though a missing key still fails first.
  NotificationReadChange done{change.notification_id, 0, change.tab, change.read};
  if (change.notification_id.empty()) co_return done;
  daxo::Result<std::string> ids = write_notification_ids({change.notification_id});
  if (!ids.ok()) co_return daxo::Error("Vessa notification identifiers were invalid");
  std::string operation = change.read ? "VESSAAPI_MarkNotificationsRead" : "VESSAAPI_MarkNotificationsUnread";
  std::vector<std::string> arguments{std::move(*ids)};
  // A copy is given away because `operation` is needed again for the mismatch error.
  std::string name = operation;
  daxo::Result<RObj> reply = co_await vessa_api_call(std::move(name), std::move(arguments), std::move(*key));
  DAXO_CO_TRY_STATUS(reply);
  daxo::Result<VessaNotificationReadMutation> mutation = reply_record<VessaNotificationReadMutation>(
      *reply, read_notification_read_mutation, "Vessa read-state response was empty",
      "Vessa read-state response was invalid");
  DAXO_CO_TRY_STATUS(mutation);
  const auto word = [](bool b) { return std::string(b ? "true" : "false"); };
  // The service must confirm the state asked for. If marking read is answered with read=false, the
  // result is "VESSAAPI_MarkNotificationsRead confirmed read=false but read=true was requested",
  // and no change count is passed on.
  if (mutation->read != change.read)
    co_return daxo::Error(operation + " confirmed read=" + word(mutation->read) + " but read=" + word(change.read) +
                          " was requested");
  done.changed = mutation->changed;
  co_return done;
}

Task<daxo::Status> vessa_delete_restore_notifications(std::vector<std::string> ids, std::string status) {
  // Comes before the key lookup, so an empty list succeeds even when signed out.
  if (ids.empty()) co_return daxo::ok_status();
  std::string operation;
  // The match is exact; another word, or other casing such as "Deleted", is an error and sends
  // nothing.
  if (status == "deleted") {
    operation = "VESSAAPI_SoftDeleteNotifications";
  } else if (status == "active") {
    operation = "VESSAAPI_RestoreNotifications";
  } else {
    co_return daxo::Error("Vessa notification status is invalid");
  }
  daxo::Result<std::string> key = vessa_session_key();
  DAXO_CO_TRY_STATUS(key);
  daxo::Result<std::string> text = write_notification_ids(ids);
  if (!text.ok()) co_return daxo::Error("Vessa notification identifiers were invalid");
  std::vector<std::string> arguments{std::move(*text)};
  daxo::Result<RObj> reply = co_await vessa_api_call(std::move(operation), std::move(arguments), std::move(*key));
  // A success envelope is enough; its `p3` is not read.
  DAXO_CO_TRY_STATUS(reply);
  co_return daxo::ok_status();
}

Task<daxo::Result<std::string>> vessa_delete_notification(PendingDeletion deletion) {
  // Copied, not moved: the identifier is returned after the wait so that the page can remove that
  // item.
  std::vector<std::string> ids{deletion.notification_id};
  std::string status = "deleted";
  daxo::Status done = co_await vessa_delete_restore_notifications(std::move(ids), std::move(status));
  DAXO_CO_TRY_STATUS(done);
  co_return std::move(deletion.notification_id);
}

Task<daxo::Result<PendingBulkAction>> vessa_bulk_notifications(PendingBulkAction action) {
  daxo::Result<std::string> key = vessa_session_key();
  DAXO_CO_TRY_STATUS(key);
  daxo::Result<std::string> filter = write_notification_filter(notification_filter_for_tab(action.tab));
  if (!filter.ok()) co_return daxo::Error("Vessa notification filters were invalid");
  // Every action but `DeleteAll` becomes mark-all-read, so a new enumerator needs its own case
  // here. The tab's filter sets the reach of either operation.
  std::string operation = action.action == BulkNotificationAction::DeleteAll ? "VESSAAPI_SoftDeleteAllNotifications"
                                                                             : "VESSAAPI_MarkAllNotificationsRead";
  std::vector<std::string> arguments{std::move(*filter)};
  daxo::Result<RObj> reply = co_await vessa_api_call(std::move(operation), std::move(arguments), std::move(*key));
  DAXO_CO_TRY_STATUS(reply);
  co_return action;
}

Task<void> vessa_unregister_push() {
  // Read when the task runs, so the key must still be in the client state then; once it is
  // cleared, this ends without a request.
  daxo::Result<std::string> key = vessa_session_key();
  if (!key.ok()) co_return;
  // A blank address ends quietly here. A malformed one fails inside the call, and that result is
  // discarded like any other, so callers learn nothing of the outcome.
  if (daxo::trim_unicode_whitespace(vessa_address()).empty()) co_return;
  std::string operation = "VESSAAPI_UnregisterPush";
  std::vector<std::string> no_arguments;
  (void)co_await vessa_api_call(std::move(operation), std::move(no_arguments), std::move(*key));
}

}  // namespace daxo_app_shared::vessa
