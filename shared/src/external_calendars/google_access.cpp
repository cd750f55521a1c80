/*
 * Trades a stored Google refresh token for an access token, and turns the answers of the token
 * endpoint and the Calendar API into values or errors. google_token_refresh is the longest path:
 * it looks up the owner and the endpoints, derives the storage key from them, posts a form through
 * google_token_request and gets back what read_google_token_response accepted. The response
 * readers work on a status and a body alone, so they need no network. Nothing is remembered
 * between calls; settings, owner and secure storage are looked up afresh each time.
 */
#include "external_calendars/google_access.hpp"

#include <chrono>

#include "core/ids/digest.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/store.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::external_calendars {

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::external_calendars::google";

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
daxo::Error wrap(std::string_view context, daxo::Error source) {
  return daxo::make_error_with_context(std::string(context), std::move(source));
}

// Null means the code has no entry here. http_status_text tests for it before joining the text,
// because a null character pointer must not be turned into a string.
const char* reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// Gives null both for a missing name and for a value that is not an object, so callers can probe
// any parsed JSON, even an array sent as an error body, without checking its type first. The
// pointer leads into value and is good only while that value lives unchanged.
const json::JsonValue* member(const json::JsonValue& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

// The client identity is checked before the addresses, so an installation without one reports that
// it is not configured, whatever its addresses look like. An id or secret made only of white space
// counts as absent, because both are trimmed before the test.
daxo::Result<GoogleEndpoints> google_endpoints() {
  const ServiceSettings settings = service_settings();
  GoogleEndpoints out;
  out.client_id = std::string(daxo::trim_unicode_whitespace(settings.google_client_id));
  out.client_secret = std::string(daxo::trim_unicode_whitespace(settings.google_client_secret));
  if (out.client_id.empty() || out.client_secret.empty()) return err(kGoogleNotConfigured);
  auto token = checked_service_address(settings, ServiceAddress::GoogleToken);
  if (!token) return token.error();
  auto api = checked_service_address(settings, ServiceAddress::GoogleCalendarApi);
  if (!api) return api.error();
  out.token_endpoint = std::move(*token);
  // The loop below strips every trailing slash, not just one, so a base ending in "v3//" ends in
  // "v3". Code that builds an address from it has to add its own "/".
  out.calendar_api_base = std::move(*api);
  while (!out.calendar_api_base.empty() && out.calendar_api_base.back() == '/') out.calendar_api_base.pop_back();
  return out;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The cast matters for bytes above 0x7F: where char is signed they would be negative, and the
    // shift below would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first: the byte 0xC3 gives 12 and 3, so "%C3". A literal "+" in the text becomes
      // "%2B" and cannot be mistaken for an encoded space.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Empty output marks the first pair reliably, since even a pair with an empty key and value
    // leaves a "=" behind.
    if (!out.empty()) out.push_back('&');
    out += form_encode(key);
    out.push_back('=');
    out += form_encode(value);
  }
  return out;
}

std::string http_status_text(std::uint16_t status) {
  const char* phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// The zero bytes keep the three parts apart: without them owner "ab" with client "c" and owner "a"
// with client "bc" would hash alike. Reading and writing must both build the key here. A change to
// the order, the separators or the prefix, or a new client id, leads to a different key, and
// tokens stored before are no longer found.
std::string google_refresh_token_key(std::string_view owner, std::string_view client_id, std::string_view account) {
  std::string bytes(owner);
  bytes.push_back('\0');
  bytes += client_id;
  bytes.push_back('\0');
  bytes += account;
  return std::string(kRefreshTokenKeyPrefix) + ids::sha256_hex(bytes);
}

// Expects the token endpoint's error shape, where "error" is a plain string. A body without such a
// string still gives a message, with "unknown_error" as the code.
std::string google_token_error_message(std::uint16_t status, const json::JsonValue& body, bool for_refresh) {
  std::string code = "unknown_error";
  if (const auto* e = member(body, "error"); e && e->is_string()) code = e->get<std::string>();
  // Only a refresh gets the advice to reconnect. The same code during the first code exchange
  // falls through to the general text below, because no stored authorization is involved there.
  if (for_refresh && code == "invalid_grant") {
    return "Google Calendar authorization expired or was revoked. Reconnect this Google account to continue "
           "syncing (Google: " +
           code + ")";
  }
  const std::string head = "Google Calendar authorization failed (HTTP " + http_status_text(status) + ", " + code + ")";
  // A description is added only if it has visible text, which avoids a message ending in a bare
  // colon. Status 401 with "invalid_client" and the description "Bad id" ends in "(HTTP 401
  // Unauthorized, invalid_client): Bad id".
  if (const auto* d = member(body, "error_description"); d && d->is_string()) {
    const std::string description = d->get<std::string>();
    if (!daxo::trim_unicode_whitespace(description).empty()) return head + ": " + description;
  }
  return head;
}

// The body is parsed before the status is looked at, because the error text for a failed status
// needs the JSON. A 502 with an HTML page is therefore reported as an unreadable response, not by
// its status.
daxo::Result<GoogleTokenResponse> read_google_token_response(std::uint16_t status, std::string_view body,
                                                             bool for_refresh) {
  auto value = json::parse_json_value(body);
  if (!value) return wrap(kUnreadableTokenResponse, value.error());
  if (status < 200 || status > 299) return daxo::make_error_owned(google_token_error_message(status, *value, for_refresh));
  if (!value->is_object()) return wrap(kInvalidTokenResponse, err("invalid type: expected a JSON object"));
  GoogleTokenResponse out;
  const auto* access = member(*value, "access_token");
  if (!access) return wrap(kInvalidTokenResponse, err("missing field `access_token`"));
  if (!access->is_string()) return wrap(kInvalidTokenResponse, err("invalid type for `access_token`, expected a string"));
  out.access_token = access->get<std::string>();
  // A missing field and an explicit null both leave refresh_token unset, which callers take to
  // mean that no new token was issued. Any other type than a string fails the whole answer, even
  // when the access token was fine.
  if (const auto* refresh = member(*value, "refresh_token"); refresh && !refresh->is_null()) {
    if (!refresh->is_string())
      return wrap(kInvalidTokenResponse, err("invalid type for `refresh_token`, expected a string"));
    out.refresh_token = refresh->get<std::string>();
  }
  return out;
}

// Reads the Calendar API's error shape, where "error" is an object holding a "message". The token
// endpoint's string form gives none here, so the two readers cannot stand in for each other.
std::optional<std::string> google_error_message(std::string_view body) {
  auto value = json::parse_json_value(body);
  if (!value) return std::nullopt;
  const auto* error = member(*value, "error");
  if (!error || !error->is_object()) return std::nullopt;
  const auto* message = member(*error, "message");
  if (!message || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

std::optional<daxo::Error> google_response_error(std::uint16_t status, std::string_view body) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // The body of a 401 is ignored, so callers see one fixed text that tells the user to reconnect.
  if (status == 401) return err(kAccessExpired);
  std::string text = "Google Calendar returned HTTP " + http_status_text(status);
  // A blank message is dropped and the status stands alone. A 403 with the message "Quota
  // exceeded" gives "Google Calendar returned HTTP 403 Forbidden: Quota exceeded".
  if (auto message = google_error_message(body); message && !daxo::trim_unicode_whitespace(*message).empty()) {
    text += ": " + *message;
  }
  return daxo::make_error_owned(std::move(text));
}

// The status is judged first, the opposite of the token reader, so a 503 with an HTML page is
// reported as that status. Only a 2xx answer that does not parse becomes kInvalidData.
daxo::Result<json::JsonValue> google_read_json_response(std::uint16_t status, std::string_view body) {
  if (auto e = google_response_error(status, body)) return std::move(*e);
  auto value = json::parse_json_value(body);
  if (!value) return wrap(kInvalidData, value.error());
  return std::move(*value);
}

ns::HttpExchangeRequest http_request_new(std::string method, std::string url) {
  ns::HttpExchangeRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

ns::HttpExchangeRequest http_request_new_str(std::string_view method, std::string_view url) {
  return http_request_new(std::string(method), std::string(url));
}

void http_request_with_json(ns::HttpExchangeRequest& request, const json::JsonValue& body) {
  std::string text;
  json::write_json_value(text, body);
  request.body = std::move(text);
  // The header is appended, not replaced, so a second call on the same request would leave two
  // Content-Type entries.
  request.own_headers.emplace_back("Content-Type", "application/json");
}

daxo::Error error_from_http(const ns::HttpExchangeFailure& failure) { return failure.error; }

daxo::Result<std::shared_ptr<ns::HttpClient>> google_http_client() {
  ns::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(30);
  return ns::HttpClient::create(std::move(options));
}

// The strings are taken by value because the coroutine suspends during the exchange, and views or
// references could outlive what they point to.
daxo::async::Task<daxo::Result<GoogleTokenResponse>> google_token_request(std::string endpoint, std::string form,
                                                                          std::string context, bool for_refresh) {
  auto client = google_http_client();
  if (!client) co_return client.error();
  ns::HttpExchangeRequest request = http_request_new("POST", std::move(endpoint));
  request.own_headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = std::move(form);
  ns::HttpExchangeResult result = co_await (*client)->exchange(std::move(request));
  // The result holds either a failure or a response. A failure means there was no usable HTTP
  // exchange; an answer with an error status arrives as a response and is judged by
  // read_google_token_response.
  if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result)) co_return wrap(context, error_from_http(*failure));
  const auto& response = std::get<ns::HttpExchangeResponse>(result);
  auto token = read_google_token_response(response.status, response.body, for_refresh);
  if (!token) co_return wrap(context, token.error());
  co_return std::move(token).value();
}

// Ends early on each missing precondition, before anything is sent: owner, endpoints, storage and
// the stored token, in that order. The key needs the owner and the client id, so those two have to
// come first.
daxo::async::Task<daxo::Result<GoogleAccess>> google_token_refresh(std::string account) {
  auto owner = connected_calendars_owner();
  if (!owner) co_return owner.error();
  auto endpoints = google_endpoints();
  if (!endpoints) co_return endpoints.error();
  auto services = native_services();
  if (!services || !services->secure_storage) co_return err(kSecureStorageUnavailable);
  const std::string key = google_refresh_token_key(*owner, endpoints->client_id, account);
  auto stored = services->secure_storage->read(key);
  if (!stored) co_return stored.error();
  // A read that worked but found nothing is a case of its own: the account was never authorized
  // under this owner and client id, or its token is gone.
  if (!*stored) co_return err(kAuthorizationMissing);
  const std::string refresh_token = std::move(**stored);
  // The stored bytes go into a form as text, so damaged ones are stopped here and not sent to the
  // endpoint.
  if (!daxo::is_valid_utf8(refresh_token)) co_return wrap(kAuthorizationInvalid, err("invalid UTF-8"));
  std::string form = form_encode_pairs({{"client_id", endpoints->client_id},
                                        {"client_secret", endpoints->client_secret},
                                        {"refresh_token", refresh_token},
                                        {"grant_type", "refresh_token"}});
  daxo::Result<GoogleTokenResponse> token = co_await google_token_request(
      endpoints->token_endpoint, std::move(form), std::string(kCouldNotRefresh), true);
  if (!token) co_return token.error();

  // The owner may have changed while the request was suspended. The comparison comes before the
  // write and the return, so a token obtained for one owner is neither stored nor handed out under
  // another.
  auto now_owner = connected_calendars_owner();
  if (!now_owner) co_return now_owner.error();
  if (*now_owner != *owner) co_return err(kAccountChangedDuringAuthorization);
  // A rotated refresh token replaces the old one; the old one may stop working.
  if (token->refresh_token && !token->refresh_token->empty() && *token->refresh_token != refresh_token) {
    // A failed write does not fail the call, because the access token just received still works
    // for this operation. The effect shows later, when the next refresh reads the old token again.
    if (auto written = services->secure_storage->write(key, *token->refresh_token); !written) {
      DAXO_LOG(Warn, kLogTarget, "could not store the rotated Google refresh token: " + written.error().to_string());
    }
  }
  co_return GoogleAccess{std::move(account), std::move(token->access_token)};
}

}  // namespace daxo_app_shared::external_calendars
