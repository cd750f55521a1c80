/*
 * Sends user-settings operations as RObj envelopes over HTTP and turns the replies into a
 * UserSettingsSnapshot. Listing and batch setting both pass through user_settings_request, which
 * checks the credentials, posts, decodes and sorts the reply into success or an error text. The
 * row reader then checks the layout before a snapshot is built. The push job saves the
 * device-local settings first and sends the account rows only if that save succeeded.
 */
#include "core/usersettings/user_settings.hpp"

#include <mutex>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "core/ids/uuid.hpp"
#include "core/zrCore/eauth/identity_request.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared {

namespace {

bool rejects_session(const RObj& reply) {
  return reply.p1 == "Fail" && (reply.p2 == "200003" || reply.p2 == "210232");
}

// The echoed operation counts as well, so a well-formed success that belongs to another operation
// is still a failure.
bool is_success(const RObj& reply, std::string_view operation) {
  return reply.req == operation && reply.p1 == "Success" && reply.p2 == "200000";
}

// A clock set before 1970 gives a negative count; it becomes 0, because casting -1 to the unsigned
// type would give 18446744073709551615.
std::uint64_t unix_millis_now() {
  auto since = daxo::wall_clock_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// The check and the forgetting share one lock, so the session cannot change between them. A second
// rejection finds no complete session and does nothing.
void forget_session_if_signed_in() {
  ClientStateLock client = lock_client_state();
  if (zrcore::session_is_complete(*client)) zrcore_forget_session(client);
}

// The parameters are taken by value because the coroutine frame must own them while the request is
// suspended; the credentials reference below points into that frame.
daxo::async::Task<daxo::Result<RObj>> user_settings_request(UserSettingsClient client, std::string operation,
                                                            std::vector<std::string> p3,
                                                            std::vector<RObj::Row> p4) {
  const zrcore::SessionCredentials& credentials = client.credentials;
  if (credentials.primary_login_identifier.empty() || credentials.session_token.empty() ||
      credentials.user_uuid.empty()) {
    co_return daxo::make_error_owned(std::string(kUserSettingsNotAuthenticated));
  }
  RObj request;
  request.req = operation;
  request.p1 = credentials.user_uuid;
  request.p2 = credentials.session_token;
  request.p3 = std::move(p3);
  request.p4 = std::move(p4);
  auto url = zrsockets_service_url(client.service.base_url, operation);
  DAXO_CO_TRY_STATUS(url);
  // Encoded once, before the first send, so a resend carries the same bytes and the same request
  // id.
  auto body = robj_encode_to_string(request);
  DAXO_CO_TRY_STATUS(body);
  // The label only travels to the transport's diagnostics; the session token
  // in p2 is replaced there.
  const std::string label = zrcore::redacted_request_label(operation, request);

  daxo::Result<HttpJsonResponse> response =
      co_await zrsockets_post_robj(client.service, *url, *body, operation, label);
  // Only a missing response leads here. An error status such as 500 is still a response and is not
  // sent again.
  if (!response.ok() && operation == kBatchSetMySettings) {
    co_await daxo::async::sleep_for(kBatchSetRetryDelay);
    response = co_await zrsockets_post_robj(client.service, *url, *body, operation, label);
  }
  DAXO_CO_TRY_STATUS(response);

  const std::uint16_t status = response->status;
  // Decoded before the status is looked at, since an error status may carry an envelope whose code
  // selects the message or ends the session.
  auto reply = robj_decode(response->body);
  if (status >= 400) {
    std::string fallback = operation + " HTTP " + std::to_string(status);
    // A 502 with an HTML body ends here as "<operation> HTTP 502".
    if (!reply.ok()) co_return daxo::make_error_owned(std::move(fallback));
    note_app_update_required(*reply);
    if (rejects_session(*reply)) forget_session_if_signed_in();
    co_return daxo::make_error_owned(response_message_for_code(*reply, fallback));
  }
  if (!reply.ok()) {
    co_return daxo::make_error_with_context("failed to decode " + operation + " response JSON",
                                            reply.error());
  }
  note_app_update_required(*reply);
  // A rejection can also arrive with a status below 400, so this path checks for it too.
  if (rejects_session(*reply)) forget_session_if_signed_in();
  if (is_success(*reply, operation)) co_return std::move(reply).value();
  co_return daxo::make_error_owned(response_message_for_code(*reply, operation + " failed"));
}

daxo::async::Task<daxo::Result<RObj>> user_settings_batch_set(UserSettingsClient client,
                                                              std::vector<UserSettingRow> rows) {
  if (rows.empty()) co_return daxo::make_error_owned(std::string(kNoUserSettingRows));
  auto request_id = ids::new_uuid_v7_text(unix_millis_now());
  DAXO_CO_TRY_STATUS(request_id);
  std::vector<RObj::Row> table;
  table.reserve(rows.size());
  for (UserSettingRow& row : rows) {
    table.push_back(RObj::Row{std::move(row.name_space), std::move(row.key), std::move(row.value)});
  }
  std::vector<std::string> p3{std::move(request_id).value()};
  std::string operation(kBatchSetMySettings);
  co_return co_await user_settings_request(std::move(client), std::move(operation), std::move(p3),
                                           std::move(table));
}

daxo::async::Task<daxo::Result<UserSettingsSnapshot>> list_my_user_settings(UserSettingsClient client) {
  // Copied before the client is moved away; the reply's rows are checked against this user
  // afterwards.
  const std::string user_uuid = client.credentials.user_uuid;
  std::string operation(kListMySettings);
  auto reply = co_await user_settings_request(std::move(client), std::move(operation), {}, {});
  DAXO_CO_TRY_STATUS(reply);
  auto rows = read_user_settings_rows(*reply, user_uuid);
  DAXO_CO_TRY_STATUS(rows);
  co_return user_settings_snapshot_from_rows(rows->rows);
}

daxo::async::Task<daxo::Result<UserSettingsSnapshot>> push_user_settings_task(UserSettingsPush push) {
  if (push.local_settings) {
    auto services = native_services();
    if (!services || !services->secure_storage) {
      co_return daxo::make_error_owned(std::string(kLocalSettingsUnavailable));
    }
    // Declared outside the block so that the lock is released before the wake-up and before the
    // job can suspend. A mutex held over a suspension could be unlocked on another thread.
    daxo::Status saved = daxo::ok_status();
    {
      std::lock_guard guard(local_settings_lock());
      saved = save_local_settings(*services->secure_storage, *push.local_settings);
    }
    DAXO_CO_TRY_STATUS(saved);
    // Wakes the UI before the network call, so the local change does not wait for the service.
    wake_ui_thread();
  }
  if (push.rows.empty()) co_return std::move(push.current);
  const std::string user_uuid = push.client.credentials.user_uuid;
  auto reply = co_await user_settings_batch_set(std::move(push.client), std::move(push.rows));
  DAXO_CO_TRY_STATUS(reply);
  auto rows = read_user_settings_rows(*reply, user_uuid);
  DAXO_CO_TRY_STATUS(rows);
  co_return user_settings_snapshot_from_rows(rows->rows);
}

daxo::Status start_push_user_settings(const ClientTaskSlotHandle<UserSettingsSnapshot>& slot,
                                      std::string status, UserSettingsPush push) {
  return spawn_client_task(slot, std::move(status), push_user_settings_task(std::move(push)));
}

}  // namespace daxo_app_shared
