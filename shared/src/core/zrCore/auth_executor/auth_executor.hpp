// The authenticated request executor: every operation a signed-in user sends
// to the application server (profile and configuration reads, posts,
// directory, the calendar-session exchange, sign-out) goes through here.
//
// It stamps the request with the identity of the session it was built for,
// posts the JSON envelope to the operation's service path, records whether
// the service is reachable, decodes and normalises the reply, and reacts when
// the service says the session is no longer valid: a resumable sign-in goes
// back to awaiting services, any other session is forgotten.
//
// Nothing is retried here; callers decide. Locks: the session-state lock only
// to copy the service client, the client-state lock only for the reachability
// byte and the rejected-session step; none across the network wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::zrcore {

// Reply codes (in `p2` of a "Fail" reply, compared exactly) that reject the
// session.
inline constexpr std::string_view kSessionRejectedCodes[] = {"200003", "210232"};
inline constexpr TextId kReconnectCalendarNotice{13,
                                                 42};  // "Email verified. Reconnect Calendar to continue."
// The error a caller of `zrcore_request_with_session` gets when the reply
// rejected the session it was sent with.
inline constexpr TextId kSessionNoLongerValid{13, 40};  // "Session is no longer valid."

enum class NetworkErrorKind : std::uint8_t {
  Network = 0,
  Timeout = 1,
  Unauthorized = 2,  // HTTP 401 or 403
  ServerError = 3,   // HTTP 500 to 599
  Decode = 4,
  Other = 5,
};

struct ClassifiedNetworkError {
  std::string text;
  NetworkErrorKind kind = NetworkErrorKind::Other;
};

// The kind of one message by its lower-cased words: "timed out"/"timeout",
// then "dns", "connect", "connection refused", "network", then "decode",
// "json", "utf-8"; else Other.
NetworkErrorKind classify_network_message(std::string_view message);
// A transport failure's text (the whole message chain) and kind. The
// transport wraps the network's error ("HTTP POST failed for <url>" over it),
// so the chain is read from its innermost message outwards and the first
// message that names a kind decides; a URL in an outer message cannot
// outvote the network's own words.
ClassifiedNetworkError classify_network_error(const daxo::Error& error);

// Whether a reply rejects the session: `p1` exactly "Fail" and `p2` exactly
// one of the rejection codes (no trimming).
bool reply_rejects_session(const RObj& reply) noexcept;

// The one-line diagnostic description of a request; never shown to users.
// Tokens and, for identity operations, every argument are "[redacted]".
std::string zrcore_request_description(std::string_view operation, const RObj& request);

// The reaction to a reply that rejected the session sent as
// (`sent_user_uuid`, `sent_token`). Only when that is still the client's
// session: a sign-in with a checkpoint holding a refresh token goes back to
// awaiting services (checkpoint stored with progress VerifiedAwaitingServices,
// session token emptied, the reconnect notice, phase 3, stored session
// removed); any other complete session is forgotten with both stored records.
// Takes the client-state lock itself; call with no state lock held.
void zrcore_handle_rejected_session(std::string_view sent_user_uuid, std::string_view sent_token);

// Sends a complete request (identity already in `p1`/`p2`) to the
// operation's address behind the client's base address and returns the
// decoded reply (an empty `req` filled with the operation), also a "Fail"
// reply below HTTP 400. Errors: the URL error; "<operation> <error text>" for
// a transport failure; "failed to decode <operation> response JSON" over the
// decoder's error; for HTTP 400 and above the message for the reply's failure
// code, else "<operation> HTTP <status>".
daxo::async::Task<daxo::Result<RObj>> zrcore_request(ServiceClient client, std::string operation,
                                                     RObj request);

// Sends `request` as `operation` for the session of `credentials`: `req`,
// `p1` (user UUID) and `p2` (session token) are set here, the rest is the
// caller's. The shared service client of the session state is used. A reply
// that rejects the session fails with "Session is no longer valid." after the
// rejected-session step ran; other replies are returned as `zrcore_request`
// returns them.
daxo::async::Task<daxo::Result<RObj>> zrcore_request_with_session(SessionCredentials credentials,
                                                                  RObj request, std::string operation);

}  // namespace daxo_app_shared::zrcore
