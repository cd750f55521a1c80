// Google access: the form encoder, the token refresh that turns a stored
// refresh token into a short-lived access token, and the checks that turn
// token and Calendar API answers into values or errors with fixed texts.
//
// Tokens, the client secret, form bodies and Authorization headers never
// reach logs or error texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/strict_json.hpp"
#include "quorrel_app/native_services/http_client.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::external_calendars {

namespace ns = daxo::quorrel_app::native_services;

inline constexpr std::string_view kRefreshTokenKeyPrefix = "tovracal.external.google.refresh.account.";
inline constexpr std::string_view kGoogleNotConfigured = "Google Calendar is not configured on this installation";
inline constexpr std::string_view kSecureStorageUnavailable = "Secure storage is unavailable";
inline constexpr std::string_view kAuthorizationMissing =
    "Google Calendar authorization is missing; reconnect this account";
inline constexpr std::string_view kAuthorizationInvalid = "Google authorization is invalid";
inline constexpr std::string_view kCouldNotRefresh = "Could not refresh Google Calendar access";
inline constexpr std::string_view kUnreadableTokenResponse = "Google OAuth returned an unreadable token response";
inline constexpr std::string_view kInvalidTokenResponse = "Google OAuth returned an invalid token response";
inline constexpr std::string_view kAccountChangedDuringAuthorization = "Account changed during Google authorization";
inline constexpr std::string_view kAccessExpired = "Google Calendar access expired; reconnect this account";
inline constexpr std::string_view kInvalidData = "Google Calendar returned invalid data";

// A Google account and a fresh access token for one operation; never stored.
struct GoogleAccess {
  std::string account;
  std::string access_token;
};

struct GoogleTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// The Google endpoints and client identity in use, checked (https, or http
// on loopback).
struct GoogleEndpoints {
  std::string token_endpoint;
  std::string calendar_api_base;  // no trailing "/"
  std::string client_id;
  std::string client_secret;
};
// From the process's service settings. Without a client id and secret:
// "Google Calendar is not configured on this installation".
daxo::Result<GoogleEndpoints> google_endpoints();

// application/x-www-form-urlencoded: letters, digits, "*-._" stay, a space
// becomes "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);
// "k=v&k=v" of the pairs, in order.
std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// "404 Not Found"; "<code> <unknown status code>" without a standard phrase.
std::string http_status_text(std::uint16_t status);

// "tovracal.external.google.refresh.account." + hex SHA-256 of
// owner \0 client id \0 account.
std::string google_refresh_token_key(std::string_view owner, std::string_view client_id, std::string_view account);

// The token endpoint's error text for a status and body.
std::string google_token_error_message(std::uint16_t status, const json::JsonValue& body, bool for_refresh);
daxo::Result<GoogleTokenResponse> read_google_token_response(std::uint16_t status, std::string_view body,
                                                             bool for_refresh);
// The body's error.message when it is text (not checked for blankness).
std::optional<std::string> google_error_message(std::string_view body);
// The error of a Calendar API answer that is not 2xx, or none for 2xx.
std::optional<daxo::Error> google_response_error(std::uint16_t status, std::string_view body);
// The JSON of a 2xx answer, else the error above.
daxo::Result<json::JsonValue> google_read_json_response(std::uint16_t status, std::string_view body);

// A request of `method` to `url` (an address that does not parse fails when
// the request is sent); with a JSON body and Content-Type "application/json".
ns::HttpExchangeRequest http_request_new(std::string method, std::string url);
ns::HttpExchangeRequest http_request_new_str(std::string_view method, std::string_view url);
void http_request_with_json(ns::HttpExchangeRequest& request, const json::JsonValue& body);
// The program's error for a failure of the HTTP client.
daxo::Error error_from_http(const ns::HttpExchangeFailure& failure);

// A client with a 10 s connect and 30 s request time-out.
daxo::Result<std::shared_ptr<ns::HttpClient>> google_http_client();

// POSTs a form body to the token endpoint with its own client; a failed
// send or an unusable answer is `context` with the cause as its source (a
// client that cannot be made is its own error).
daxo::async::Task<daxo::Result<GoogleTokenResponse>> google_token_request(std::string endpoint, std::string form,
                                                                          std::string context, bool for_refresh);

// Exchanges the stored refresh token of `account` for an access token. A new
// refresh token in the answer replaces the stored one (its failed write is
// logged, never the token). The owner is read again after the answer.
daxo::async::Task<daxo::Result<GoogleAccess>> google_token_refresh(std::string account);

}  // namespace daxo_app_shared::external_calendars
