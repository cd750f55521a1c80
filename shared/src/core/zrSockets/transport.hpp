// The service transport: carries an encoded RObj to the maker's services and
// brings the reply back.
//
// - zrsockets_service_url: the address of an operation (the base address's
//   scheme, user-info, host and port, and the service path chosen by the
//   operation's prefix followed by the operation name);
// - zrsockets_http_post / zrsockets_post_robj: the POST through the network
//   service of the installed NativeServices; any HTTP status comes back as a
//   response, only failures to send or read are errors;
// - note_app_update_required: keeps the update-required notice of a reply for
//   the host and wakes the UI;
// - response_message_for_code: the text a user sees for a failed reply.
//
// Addresses must be https, or http on a loopback host (the tests); the POST
// refuses anything else before sending. Addresses in error texts and logs
// never carry user-info.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared {

using daxo::quorrel_app::native_services::HttpHeader;
using daxo::quorrel_app::native_services::HttpJsonResponse;

// What a request takes from its service client: the base address (used by the
// caller to build the URL) and the request time-out. Not an aggregate on
// purpose: g++ 12 destroys an aggregate temporary built inside a co_await
// expression twice; a class with a constructor is handled correctly.
struct ServiceClient {
  std::string base_url;
  std::uint64_t timeout_secs = 30;

  ServiceClient() = default;
  explicit ServiceClient(std::string base_url_, std::uint64_t timeout_secs_ = 30)
      : base_url(std::move(base_url_)), timeout_secs(timeout_secs_) {}
};

// A client for the application server: its configured base address (see
// service_settings.hpp; empty when not configured) and 30 seconds.
ServiceClient make_app_service_client();

// The service path of an operation: "/api/auth/", "/api/pendrix/",
// "/api/usersettings/", "/api/veltan/" or "/api/", followed by the operation.
std::string zrsockets_service_path(std::string_view operation);

// The operation's address behind `base_url`. Errors: "zrSockets base_url is
// empty"; "invalid base URL" with the parser's reason when the base does not
// parse (the text is not echoed); "invalid base URL: <base as
// daxo::shown_address shows it>" for plain http on a host that is not
// loopback; "failed to build API URL for <operation>".
daxo::Result<std::string> zrsockets_service_url(std::string_view base_url, std::string_view operation);

// `base_url` with the path "/api" (the identity server's request address),
// with the same checks and errors as zrsockets_service_url ("failed to build
// API URL for /api" when the base cannot carry a path).
daxo::Result<std::string> zrsockets_api_url(std::string_view base_url);

// POSTs `body` to `url` as JSON with the client's time-out. `operation` and
// `description` (already free of secrets) serve only the diagnostics. Errors:
// "DAXO runtime network service is unavailable" (nothing sent); "HTTP POST
// failed for <url>" over the network error (also when the URL is refused as
// not https).
daxo::async::Task<daxo::Result<HttpJsonResponse>> zrsockets_http_post(ServiceClient client, std::string url,
                                                                      std::string body,
                                                                      std::vector<HttpHeader> headers,
                                                                      std::string operation,
                                                                      std::string description);
// The same with a cap on the reply body for this call (the smaller of it and
// the HTTP client's own cap holds); a larger reply fails the post with an
// error that `http_body_too_large` (network.hpp) tells.
daxo::async::Task<daxo::Result<HttpJsonResponse>> zrsockets_http_post(ServiceClient client, std::string url,
                                                                      std::string body,
                                                                      std::vector<HttpHeader> headers,
                                                                      std::string operation,
                                                                      std::string description,
                                                                      std::size_t max_body_bytes,
                                                                      bool fresh_connection = false);
// The same without extra headers.
daxo::async::Task<daxo::Result<HttpJsonResponse>> zrsockets_post_robj(ServiceClient client, std::string url,
                                                                      std::string body, std::string operation,
                                                                      std::string description);

// "APP_UPDATE_REQUIRED:<first text of p3>" for a reply whose p1 is exactly
// "Fail" and whose p2, untrimmed, is exactly "APP_UPDATE_REQUIRED", "200014"
// or "210001"; otherwise none.
std::optional<std::string> update_required_notice(const RObj& reply);

// Stores the reply's update-required notice (replacing an earlier one) and
// wakes the UI; does nothing for other replies. Any thread.
void note_app_update_required(const RObj& reply);
// The host's side: takes the notice out of its slot.
std::optional<std::string> take_app_update_required_notice();
// Whether a notice waits in the slot (the host's wants-update check).
bool app_update_required_notice_waiting();

// The text to show for a reply, in the language of the local settings. For a
// "Fail" reply with a six-digit code (after trimming): the catalogue's
// message when the code's message is a failure; otherwise (an unknown code, or
// one whose message is a notice or an operator message, which must never be
// shown as the outcome of a failed request) the generic failure text with the
// code: " (code <code>)" in English, " (<code>)" in other languages. Every
// other reply: `fallback`.
std::string response_message_for_code(const RObj& reply, std::string_view fallback);
std::string response_message_for_code_in(const RObj& reply, std::string_view fallback, AppLanguage language);

}  // namespace daxo_app_shared
