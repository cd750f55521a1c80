// Connecting a Google account to the signed-in user's connected calendars:
// the authorisation-code flow with a proof key (S256) in the system browser,
// Google's redirect taken on a loopback listener at a port the system picks,
// the code exchanged for tokens, the account's e-mail read from the
// user-info endpoint, and the refresh token kept in secure storage under the
// owner, client and account.
//
// The code, the verifier, the state, the callback request, the tokens and
// the Authorization headers never reach logs or error texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "external_calendars/google_access.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

inline constexpr std::string_view kReturnPortUnavailable = "Could not reserve Google Calendar return port";
inline constexpr std::string_view kBrowserUnavailable = "Could not open a browser for Google Calendar";
inline constexpr std::string_view kAuthorizationTimedOut = "Google Calendar authorization timed out";
inline constexpr std::string_view kAuthorizationErrorPrefix = "Google Calendar authorization: ";
inline constexpr std::string_view kCouldNotExchange = "Could not exchange Google Calendar authorization";
inline constexpr std::string_view kCouldNotReadIdentity = "Could not read Google account identity";
inline constexpr std::string_view kNoAccountEmail = "Google did not return the account email";
inline constexpr std::string_view kNoOfflineAccess =
    "Google did not grant offline Calendar access; reconnect and allow access";
inline constexpr std::string_view kCouldNotSaveAuthorization = "Could not save Google Calendar authorization";

// The three scopes, in the order they are asked for.
inline constexpr std::string_view kConnectScopes =
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly "
    "https://www.googleapis.com/auth/calendar.events https://www.googleapis.com/auth/userinfo.email";

// How long the browser has to come back.
inline constexpr std::chrono::seconds kConnectWait{600};

// What one request on the loopback port brought.
struct GoogleCallback {
  enum class Kind : std::uint8_t { Code, Error, NoMatch };
  Kind kind = Kind::NoMatch;
  std::string value;  // the decoded code or error text
  friend bool operator==(const GoogleCallback&, const GoogleCallback&) = default;
};
// Matches the raw request bytes against the attempt's port and state.
GoogleCallback google_callback_match(std::string_view request, std::uint16_t port, std::string_view state);
// The whole HTTP reply for an outcome (plain text, "Connection: close").
std::string google_callback_reply(const GoogleCallback& callback);

// Two version-4 UUIDs as 64 lower-case hexadecimal digits.
daxo::Result<std::string> new_connect_state();

// The authorisation address: the endpoint with the flow's nine query pairs
// appended, form-encoded, in their fixed order.
daxo::Result<std::string> google_authorization_address(std::string_view endpoint, std::string_view client_id,
                                                       std::string_view redirect_uri, std::string_view challenge,
                                                       std::string_view state);

// Writes the refresh token under the owner's and account's key.
daxo::Status google_refresh_token_store(std::string_view owner, std::string_view account, std::string_view token);

// One connection attempt; its owner is the signed-in user.
daxo::async::Task<daxo::Result<GoogleAccess>> google_calendar_connect();

// Tests: the wait for the browser instead of 600 s (none: the real one).
void set_google_connect_wait_for_tests(std::optional<std::chrono::milliseconds> wait);

}  // namespace daxo_app_shared::external_calendars
