// The one road to the identity service: `identity_request` takes an identity
// operation and its request envelope, adds this device's description to the
// sign-in operations, posts the JSON to "<identity base>/api", checks that the
// reply answers the operation that was asked, turns HTTP failures into error
// texts and records the server's back-off after too many e-mail sign-ins.
//
// It neither checks the sign-in generation nor adds the identity credential;
// the native-auth operations do both around it. The HTTP POST itself is the
// transport's: it is handed in as `IdentityPost`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/robj/robj.hpp"
#include "core/zrCore/device_identity/device_identity.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::zrcore {

using daxo::quorrel_app::native_services::HttpJsonResponse;

inline constexpr std::uint64_t kIdentityTimeoutSecs = 30;
inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr TextId kTooManySignIns{13,
                                        62};  // "Too many sign-in attempts. Please wait before trying again."
inline constexpr std::string_view kOtherOperationReply = "Identity returned a response for another operation";

// The identity service's base address (a setting) and the request time-out.
struct IdentityEndpoint {
  std::string base_url;
  std::uint64_t timeout_secs = kIdentityTimeoutSecs;
  IdentityEndpoint() = default;
  explicit IdentityEndpoint(std::string base, std::uint64_t timeout = kIdentityTimeoutSecs)
      : base_url(std::move(base)), timeout_secs(timeout) {}
};

// The POST: url, JSON body, time-out, operation name and the redacted label
// (diagnostics only). Any HTTP status is a response; only a failure to send or
// read is an error, which the request returns unchanged.
using IdentityPost = std::function<daxo::async::Task<daxo::Result<HttpJsonResponse>>(
    std::string url, std::string body, std::uint64_t timeout_secs, std::string operation, std::string label)>;

// What a request uses besides its arguments; tests replace every part.
struct IdentityRequestContext {
  IdentityPost post;
  // This device's description row for `metadata` (process-wide by default).
  std::function<DeviceDescription(std::string_view metadata)> device_description = device_platform_info;
  // UTC seconds since 1970 (the wall clock by default).
  std::function<std::int64_t()> now_secs;
  // Where the sign-in back-off is recorded (the process-wide value by default).
  std::atomic<std::uint64_t>* login_retry_not_before = nullptr;
};

// The POST through the service transport (`zrsockets_post_robj` on the
// installed native services).
IdentityPost identity_post_through_transport();
// A context on the transport, the process's device description, wall clock
// and back-off value.
IdentityRequestContext default_identity_request_context();

// The process-wide instant, in UTC seconds, before which no new e-mail sign-in
// is sent; 0 means no back-off.
std::atomic<std::uint64_t>& login_retry_not_before();

// The nine sign-in operations that carry the device description (exact names).
bool is_sign_in_operation(std::string_view operation) noexcept;

// Steps 1 and 2 of a request: `req` set to the operation; for a sign-in
// operation an empty `p4` gets the device row (metadata "{}"), and row 0 is
// made at least six columns long with column 5 the application version.
RObj prepare_identity_request(std::string_view operation, RObj request,
                              const std::function<DeviceDescription(std::string_view)>& device_description);

// "<operation> send: <request JSON>" with its secrets replaced by "[redacted]":
// `p2` when non-empty and `Token` when present for every operation, and for
// identity operations ("EAAPI_" and "VHAPI_Auth_") every `p3` item and every
// `p4` cell (e-mail, device row, tokens, codes). For other operations the
// per-operation items of the table in the .cpp.
std::string redacted_request_label(std::string_view operation, const RObj& request);

// Reads the answer to `operation`: for a 429 to "EAAPI_Login" records the
// back-off and fails with the sign-in wait message; another status of 400 or
// more fails with "<operation> HTTP <status>"; a lower status decodes the body
// ("failed to decode <operation> Identity response" over the decoder's error),
// refuses a reply for another operation, and fills an empty `req`.
daxo::Result<RObj> identity_reply_from_response(std::string_view operation, const HttpJsonResponse& response,
                                                std::int64_t now_secs,
                                                std::atomic<std::uint64_t>& retry_not_before);

// Sends one operation. The caller fills every field but `req`; the reply is
// returned whatever its `p1`.
daxo::async::Task<daxo::Result<RObj>> identity_request(IdentityEndpoint endpoint, std::string operation,
                                                       RObj request, IdentityRequestContext context);

// The instant before which no e-mail sign-in goes out, from a Retry-After
// value: delta seconds ("+" allowed), else an RFC 2822 date (offset within
// +-86399 s; a past date means now), else 60 s; none also means 60 s. The sum
// saturates at the largest 64-bit value.
std::uint64_t login_retry_not_before_from(const std::optional<std::string>& retry_after,
                                          std::int64_t now_secs);
// Stores that instant in `target`.
void record_login_retry_after(const std::optional<std::string>& retry_after, std::int64_t now_secs,
                              std::atomic<std::uint64_t>& target);
// An RFC 2822 date-time as UTC seconds since 1970 (may be negative), or none.
std::optional<std::int64_t> parse_rfc2822_date(std::string_view text);

// The user text of a failed identity reply: the update-required notice of the
// transport's `update_required_notice`; else
// for a six-digit code (trimmed) the response-message text with `fallback`;
// else `fallback` for a blank `p2`; else `p2` as received.
std::string native_auth_error(const RObj& reply, std::string_view fallback);

}  // namespace daxo_app_shared::zrcore
