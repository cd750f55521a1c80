/*
 * Builds, sends and interprets one identity operation over an injected transport and clock. A
 * request is first stamped with its operation name and, for sign-ins, a device row; it is then
 * encoded, labelled with a redacted copy for diagnostics and posted. The response passes through
 * status checks, decoding and a check that it answers the same operation. Login throttling is
 * shared state: a 429 reply to a login updates an atomic instant, either the caller's or the
 * process-wide one.
 */
#include "core/zrCore/eauth/identity_request.hpp"

#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"

#include <array>

#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {
namespace {

// Matched by exact, case-sensitive comparison. The array size must equal the number of names,
// since a surplus slot would hold an empty name that an empty operation matches.
constexpr std::array<std::string_view, 9> kSignInOperations = {
    "EAAPI_Login",
    "EAAPI_CreateAccount",
    "EAAPI_VerifyAccount",
    "EAAPI_RefreshSession",
    "EAAPI_LoginWithGoogle",
    "EAAPI_LoginWithGoogleMobile",
    "EAAPI_BeginDevicePairing",
    "EAAPI_CompleteDevicePairing",
    "EAAPI_LoginWithGoogleDesktop",
};

// Column of the application version in the device row.
constexpr std::size_t kVersionColumn = 5;

std::int64_t wall_clock_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(daxo::wall_clock_now().time_since_epoch())
      .count();
}

bool is_identity_operation(std::string_view operation) {
  return operation.starts_with("EAAPI_") || operation.starts_with("VHAPI_Auth_");
}

// Compares characters directly, so the locale plays no part: "012345" passes, "12345" and "12345a"
// do not.
bool six_ascii_digits(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Returns a reference to one function-local atomic, so callers that supply no target of their own
// share the same instant.
std::atomic<std::uint64_t>& login_retry_not_before() {
  static std::atomic<std::uint64_t> instant{0};
  return instant;
}

IdentityPost identity_post_through_transport() {
  return [](std::string url, std::string body, std::uint64_t timeout_secs, std::string operation,
            std::string label) -> daxo::async::Task<daxo::Result<HttpJsonResponse>> {
    // Copies in locals: the transport call is built from them, not from the
    // parameters, so nothing points into a moved-from parameter.
    std::string url_text = std::move(url);
    std::string body_text = std::move(body);
    std::string op = std::move(operation);
    std::string description = std::move(label);
    ServiceClient client(std::string(), timeout_secs);
    co_return co_await zrsockets_post_robj(std::move(client), std::move(url_text), std::move(body_text),
                                           std::move(op), std::move(description));
  };
}

// Sets only the transport and the clock; the other members keep whatever defaults their type gives
// them.
IdentityRequestContext default_identity_request_context() {
  IdentityRequestContext context;
  context.post = identity_post_through_transport();
  context.now_secs = wall_clock_secs;
  return context;
}

bool is_sign_in_operation(std::string_view operation) noexcept {
  for (auto name : kSignInOperations) {
    if (name == operation) return true;
  }
  return false;
}

RObj prepare_identity_request(std::string_view operation, RObj request,
                              const std::function<DeviceDescription(std::string_view)>& device_description) {
  request.req = std::string(operation);
  if (!is_sign_in_operation(operation)) return request;
  // A row supplied by the caller is kept; only an empty p4 is filled, with blank identifiers when
  // no description callback is set.
  if (request.p4.empty()) {
    DeviceDescription row =
        device_description ? device_description("{}") : device_description_from("{}", "", "");
    request.p4 = clone_device_description(row);
  }
  RObj::Row& row = request.p4.front();
  // Only grows the row: one of 3 cells becomes 6 so that index 5 exists, while a full row of 8
  // keeps its length.
  if (row.size() <= kVersionColumn) row.resize(kVersionColumn + 1);
  // Overwrites the version even in a caller's row, so a sign-in reports the running application's
  // version.
  row[kVersionColumn] = std::string(kAppVersion);
  return request;
}

// Works on a copy, leaving the request to be sent intact. Empty p2 stays empty, so the label still
// shows whether it was filled. If encoding fails, the label ends after "send: ".
std::string redacted_request_label(std::string_view operation, const RObj& request) {
  RObj copy = request;
  const std::string redacted(kRedacted);
  if (!copy.p2.empty()) copy.p2 = redacted;
  if (copy.token) copy.token = redacted;
  if (is_identity_operation(operation)) {
    // Identity operations carry e-mail addresses, passwords, codes, tokens and
    // the device row in p3 and p4: none of it belongs in a diagnostic text.
    for (auto& item : copy.p3) item = redacted;
    for (auto& row : copy.p4) {
      for (auto& cell : row) cell = redacted;
    }
  }
  std::string json;
  if (auto encoded = robj_encode_to_string(copy)) json = std::move(encoded).value();
  return std::string(operation) + " send: " + json;
}

daxo::Result<RObj> identity_reply_from_response(std::string_view operation, const HttpJsonResponse& response,
                                                std::int64_t now_secs,
                                                std::atomic<std::uint64_t>& retry_not_before) {
  // Must come before the general status check, which would also catch 429 and skip recording the
  // wait. Another operation with 429 yields, for example, "EAAPI_RefreshSession HTTP 429".
  if (response.status == 429 && operation == "EAAPI_Login") {
    record_login_retry_after(response.retry_after, now_secs, retry_not_before);
    return daxo::make_error_owned(std::string(ui_text(kTooManySignIns)));
  }
  if (response.status >= 400) {
    return daxo::make_error_owned(std::string(operation) + " HTTP " + std::to_string(response.status));
  }
  auto reply = robj_decode(response.body);
  if (!reply) {
    return daxo::make_error_with_context("failed to decode " + std::string(operation) + " Identity response",
                                         reply.error());
  }
  // A reply naming a different operation is refused; one naming none is accepted and given the
  // requested name below.
  if (!reply->req.empty() && reply->req != operation) {
    return daxo::make_error_owned(std::string(kOtherOperationReply));
  }
  if (reply->req.empty()) reply->req = std::string(operation);
  return reply;
}

daxo::async::Task<daxo::Result<RObj>> identity_request(IdentityEndpoint endpoint, std::string operation,
                                                       RObj request, IdentityRequestContext context) {
  const std::string op = operation;
  RObj prepared = prepare_identity_request(op, std::move(request), context.device_description);
  auto url = zrsockets_api_url(endpoint.base_url);
  DAXO_CO_TRY_STATUS(url);
  auto body = robj_encode_to_string(prepared);
  DAXO_CO_TRY_STATUS(body);
  // Built from the prepared request, so the label reflects the added device row and version.
  std::string label = redacted_request_label(op, prepared) + " url=" + daxo::shown_address(*url);
  if (!context.post) co_return daxo::make_error_static("DAXO runtime network service is unavailable");
  std::string url_text = *url;
  std::string body_text = std::move(body).value();
  auto response = co_await context.post(std::move(url_text), std::move(body_text), endpoint.timeout_secs, op,
                                        std::move(label));
  DAXO_CO_TRY_STATUS(response);
  // Read after the await, so a retry delay counts from the reply's arrival rather than from the
  // sending.
  const std::int64_t now = context.now_secs ? context.now_secs() : wall_clock_secs();
  // The context holds a plain pointer, so a caller's atomic must outlive this coroutine.
  std::atomic<std::uint64_t>& target =
      context.login_retry_not_before != nullptr ? *context.login_retry_not_before : login_retry_not_before();
  co_return identity_reply_from_response(op, *response, now, target);
}

// An update notice takes precedence over anything in p2. Otherwise p2 decides after trimming: "
// 012345 " is looked up as a code, blank text gives the fallback, and other text is returned
// untrimmed as the message.
std::string native_auth_error(const RObj& reply, std::string_view fallback) {
  if (auto notice = update_required_notice(reply)) return *notice;
  std::string_view code = daxo::trim_unicode_whitespace(reply.p2);
  if (six_ascii_digits(code)) return response_message_for_code(reply, fallback);
  if (code.empty()) return std::string(fallback);
  return reply.p2;
}

}  // namespace daxo_app_shared::zrcore
