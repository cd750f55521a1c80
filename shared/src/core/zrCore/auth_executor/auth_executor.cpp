#include "core/zrCore/auth_executor/auth_executor.hpp"

#include "quorrel_texts/translations.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/zrCore/eauth/identity_request.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"
#include "session_cache/shared_service_client.hpp"

namespace daxo_app_shared::zrcore {

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool is_identity_operation(std::string_view operation) {
  return operation.starts_with("EAAPI_") || operation.starts_with("VHAPI_Auth_");
}

void set_reachability(ServiceReachability value) {
  ClientStateLock client = lock_client_state();
  client->service_reachability = value;
}

// What one execution produced, and whether the reply (of any status)
// rejected the session it was sent with.
// Not an aggregate: g++ 12 mishandles aggregate temporaries in coroutines.
struct Execution {
  Execution(daxo::Error error) : result(std::move(error)) {}
  Execution(daxo::Result<RObj> r, bool was_rejected) : result(std::move(r)), rejected(was_rejected) {}
  daxo::Result<RObj> result;
  bool rejected = false;
};

daxo::async::Task<Execution> execute(ServiceClient client, std::string operation, RObj request) {
  // 1. The identity that was sent.
  const std::string sent_user_uuid = request.p1;
  const std::string sent_token = request.p2;

  // 2. URL.
  daxo::Result<std::string> url = zrsockets_service_url(client.base_url, operation);
  if (!url.ok()) co_return Execution(std::move(url).error());

  // 3. Body, encoded once into one buffer.
  std::string body;
  body.reserve(kRObjBufferCapacity);
  if (daxo::Status encoded = robj_encode(request, body); !encoded.ok()) {
    co_return Execution(daxo::make_error_with_context("failed to encode RObj to JSON", encoded.error()));
  }

  // 4. Description; identity operations also carry the address as logs may
  // show it (the description goes to the transport's diagnostics).
  std::string description = zrcore_request_description(operation, request);
  if (is_identity_operation(operation)) description += " url=" + daxo::shown_address(*url);

  // 5. POST; no state lock is held across the wait.
  assert_no_state_lock_held("zrcore request");
  daxo::Result<HttpJsonResponse> response =
      co_await zrsockets_post_robj(client, *url, std::move(body), operation, std::move(description));

  // 6. Transport failure.
  if (!response.ok()) {
    ClassifiedNetworkError classified = classify_network_error(response.error());
    set_reachability(classified.kind == NetworkErrorKind::Network ? ServiceReachability::Offline
                                                                  : ServiceReachability::Degraded);
    co_return Execution(daxo::make_error_owned(operation + " " + classified.text));
  }

  // 7. Any response: online, except 500 to 599: degraded.
  const unsigned status = response->status;
  const bool server_error = status >= 500 && status <= 599;
  set_reachability(server_error ? ServiceReachability::Degraded : ServiceReachability::Online);

  daxo::Result<RObj> decoded = robj_decode(response->body);
  if (!decoded.ok()) {
    if (status < 400) {
      co_return Execution(daxo::make_error_with_context("failed to decode " + operation + " response JSON",
                                                        std::move(decoded).error()));
    }
    co_return Execution(daxo::make_error_owned(operation + " HTTP " + std::to_string(status)));
  }
  RObj reply = std::move(decoded).value();
  if (reply.req.empty()) reply.req = operation;
  note_app_update_required(reply);
  const bool rejected = reply_rejects_session(reply);
  if (rejected) zrcore_handle_rejected_session(sent_user_uuid, sent_token);

  if (status < 400) co_return Execution(std::move(reply), rejected);
  co_return Execution(
      daxo::make_error_owned(response_message_for_code(reply, operation + " HTTP " + std::to_string(status))),
      rejected);
}

}  // namespace

NetworkErrorKind classify_network_message(std::string_view message) {
  const std::string lower = daxo::ascii_lowercase(message);
  if (contains(lower, "timed out") || contains(lower, "timeout")) return NetworkErrorKind::Timeout;
  if (contains(lower, "dns") || contains(lower, "connect") || contains(lower, "connection refused") ||
      contains(lower, "network")) {
    return NetworkErrorKind::Network;
  }
  if (contains(lower, "decode") || contains(lower, "json") || contains(lower, "utf-8")) {
    return NetworkErrorKind::Decode;
  }
  return NetworkErrorKind::Other;
}

ClassifiedNetworkError classify_network_error(const daxo::Error& error) {
  std::vector<const daxo::Error*> chain;
  for (const daxo::Error* e = &error; e != nullptr; e = e->source()) chain.push_back(e);
  ClassifiedNetworkError out;
  out.text = error.to_string();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    NetworkErrorKind kind = classify_network_message((*it)->message());
    if (kind != NetworkErrorKind::Other) {
      out.kind = kind;
      break;
    }
  }
  return out;
}

bool reply_rejects_session(const RObj& reply) noexcept {
  if (reply.p1 != "Fail") return false;
  for (std::string_view code : kSessionRejectedCodes) {
    if (reply.p2 == code) return true;
  }
  return false;
}

std::string zrcore_request_description(std::string_view operation, const RObj& request) {
  return redacted_request_label(operation, request);
}

void zrcore_handle_rejected_session(std::string_view sent_user_uuid, std::string_view sent_token) {
  bool notify = false;
  // The checkpoint is written after the client-state lock is released.
  std::optional<StagedRecordWrite> checkpoint_write;
  {
    ClientStateLock client = lock_client_state();
    ClientState& c = *client;
    // A reply for an older session changes nothing.
    if (sent_user_uuid != c.user_uuid || sent_token != c.session_token) return;
    if (c.checkpoint && !c.checkpoint->refresh_token.empty()) {
      // The sign-in can be resumed: back to awaiting services.
      c.checkpoint->progress = SignInProgress::VerifiedAwaitingServices;
      checkpoint_write = stage_checkpoint(*c.checkpoint);
      c.session_token.clear();
      c.status_message = std::string(ui_text(kReconnectCalendarNotice));
      c.status_message_id = kReconnectCalendarNotice.key();
      c.session_phase = kSessionPhaseAwaitingServices;
      client.commit_after_unlock(stage_session_removal());
      // The channel follows the session; the sync runs under the client-state
      // lock so syncs happen in the order of the state changes.
      run_realtime_sync(c);
      notify = true;
    } else if (!c.primary_login_identifier.empty() && !sent_user_uuid.empty() && !sent_token.empty()) {
      // Forgetting removes both stored records and stops the channel.
      zrcore_forget_session(client);
      notify = true;
    }
  }
  if (checkpoint_write) {
    if (daxo::Status written = commit_record_write(std::move(*checkpoint_write)); !written.ok()) {
      DAXO_LOG(Warn, "daxo_app_shared::zrcore::auth_executor",
               "rejected session: checkpoint not stored: " + written.error().to_string());
    }
  }
  if (notify) notify_client_state_changed();
}

daxo::async::Task<daxo::Result<RObj>> zrcore_request(ServiceClient client, std::string operation,
                                                     RObj request) {
  Execution done = co_await execute(std::move(client), std::move(operation), std::move(request));
  co_return std::move(done.result);
}

daxo::async::Task<daxo::Result<RObj>> zrcore_request_with_session(SessionCredentials credentials,
                                                                  RObj request, std::string operation) {
  // 1. The shared service client, copied under the session-state lock.
  ServiceClient client = shared_service_client();
  // 2. The outgoing identity; the caller's req, p1 and p2 are not sent.
  request.req = operation;
  request.p1 = credentials.user_uuid;
  request.p2 = credentials.session_token;
  Execution done = co_await execute(std::move(client), std::move(operation), std::move(request));
  if (done.rejected) co_return daxo::make_error_owned(std::string(ui_text(kSessionNoLongerValid)));
  co_return std::move(done.result);
}

}  // namespace daxo_app_shared::zrcore
