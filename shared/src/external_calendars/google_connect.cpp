/*
 * Connects a Google account through the browser, using an OAuth authorization code with PKCE and a
 * return address on the local machine. google_calendar_connect drives it: it collects the
 * settings, lets authorization_code_flow open the browser, wait for the redirect and exchange the
 * code, then asks for the account's email and makes sure a refresh token is in secure storage. The
 * email comes before storage because it is part of the storage key. The only shared state is the
 * optional waiting time, which is guarded by a mutex.
 */
#include "external_calendars/google_connect.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/store.hpp"
#include "loopback_oauth/loopback_listener.hpp"
#include "loopback_oauth/pkce.hpp"
#include "loopback_oauth/web_url.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_desktop_open/desktop_open.hpp"

namespace daxo_app_shared::external_calendars {

namespace lo = loopback_oauth;

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::external_calendars::google";
constexpr std::string_view kCodePage = "Authorization returned to tovra.cal. You may close this tab.";
constexpr std::string_view kCancelledPage = "Google Calendar authorization was cancelled. You may close this tab.";
constexpr std::string_view kNoMatchPage = "No matching Google Calendar request is waiting.";

// Guards g_wait, which the test setter may change on another thread while a connect reads it.
std::mutex g_wait_lock;
std::optional<std::chrono::milliseconds> g_wait;

// An unset override falls back to kConnectWait. The value is read once per connect, when the
// deadline is fixed, so a later change does not move a wait already under way.
std::chrono::milliseconds connect_wait() {
  std::lock_guard guard(g_wait_lock);
  return g_wait.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kConnectWait));
}

daxo::Error err(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
daxo::Error wrap(std::string_view context, daxo::Error source) {
  return daxo::make_error_with_context(std::string(context), std::move(source));
}

// The words of a line split at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
  // The words are views into line, so the text behind it must outlive them. A run of several
  // spaces makes one break, and leading or trailing white space makes no empty word.
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < line.size();) {
    // Steps over whole UTF-8 characters, since white space may take several bytes. The minimum of
    // 1 keeps the loop moving even if no sequence length is reported.
    const std::size_t length = std::max<std::size_t>(daxo::utf8_sequence_length(line, i), 1);
    const bool space = daxo::trim_unicode_whitespace(line.substr(i, length)).empty();
    if (space && start != std::string_view::npos) {
      words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

}  // namespace

// Decides whether a raw HTTP request is the browser's return for this very attempt. The checks run
// from cheap to specific: encoding, Host line, request line, path, state, and only then code or
// error. A request that fails one of them is treated as unrelated, not as a failed connect.
GoogleCallback google_callback_match(std::string_view request, std::uint16_t port, std::string_view state) {
  const GoogleCallback none;
  if (!daxo::is_valid_utf8(request)) return none;
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port);
  bool host_seen = false;
  for (std::size_t start = 0; start <= request.size() && !host_seen;) {
    std::size_t end = request.find("\r\n", start);
    if (end == std::string_view::npos) end = request.size();
    host_seen = daxo::ascii_eq_ignore_case(request.substr(start, end - start), host_line);
    // Skips the line break. After a last line without one, end is the size of the request, so
    // start moves past it and the loop stops.
    start = end + 2;
  }
  if (!host_seen) return none;
  // Without a line feed the whole request is taken as the first line. The carriage return is
  // removed separately because the cut is made at the line feed.
  std::string_view first = request.substr(0, request.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  const std::vector<std::string_view> words = words_of(first);
  if (words.size() != 3 || words[0] != "GET" || words[2] != "HTTP/1.1") return none;
  // The request target is put behind the listener's own address so that the ordinary URL parser
  // can split it. "/?state=s&code=c" has the path "/" and passes, while "/favicon.ico" is turned
  // away by its path.
  daxo::Result<lo::WebUrl> url = lo::parse_web_url("http://127.0.0.1:" + std::to_string(port) + std::string(words[1]));
  if (!url.ok() || url->path != "/") return none;
  const lo::FormPairs pairs = lo::decode_form(url->query.value_or(""));
  // With a repeated name the first value wins, and null means the name is absent, which differs
  // from an empty value.
  const auto first_named = [&](std::string_view name) -> const std::string* {
    for (const auto& [key, value] : pairs)
      if (key == name) return &value;
    return nullptr;
  };
  // The state is compared before code or error is read, so a request that lacks this attempt's
  // random value can neither deliver a code nor cancel the wait.
  const std::string* returned_state = first_named("state");
  if (!returned_state || *returned_state != state) return none;
  // A code takes precedence if both names are present. With neither, the request counts as
  // unrelated even though its state was right.
  if (const std::string* code = first_named("code")) return {GoogleCallback::Kind::Code, *code};
  if (const std::string* error = first_named("error")) return {GoogleCallback::Kind::Error, *error};
  return none;
}

// A refusal is answered with 200 as well, because the redirect itself arrived properly; 404 is
// kept for requests that do not belong to the attempt.
std::string google_callback_reply(const GoogleCallback& callback) {
  switch (callback.kind) {
    case GoogleCallback::Kind::Code: return lo::plain_text_response("200 OK", kCodePage);
    case GoogleCallback::Kind::Error: return lo::plain_text_response("200 OK", kCancelledPage);
    case GoogleCallback::Kind::NoMatch: break;
  }
  return lo::plain_text_response("404 Not Found", kNoMatchPage);
}

daxo::Result<std::string> new_connect_state() { return lo::random_uuid_digits(2); }

daxo::Result<std::string> google_authorization_address(std::string_view endpoint, std::string_view client_id,
                                                       std::string_view redirect_uri, std::string_view challenge,
                                                       std::string_view state) {
  daxo::Result<lo::WebUrl> url = lo::parse_web_url(endpoint);
  if (!url.ok()) return url.error();
  // "offline" asks Google for a refresh token, and "consent" shows the consent page again, since
  // Google may otherwise leave the refresh token out for an account that agreed before. Only the
  // challenge travels here; the verifier stays in the program until the exchange.
  const std::string pairs = form_encode_pairs({{"client_id", std::string(client_id)},
                                               {"redirect_uri", std::string(redirect_uri)},
                                               {"response_type", "code"},
                                               {"scope", std::string(kConnectScopes)},
                                               {"access_type", "offline"},
                                               {"prompt", "consent"},
                                               {"code_challenge", std::string(challenge)},
                                               {"code_challenge_method", std::string(lo::kChallengeMethod)},
                                               {"state", std::string(state)}});
  // A query already in the configured endpoint is kept: "a=1" becomes "a=1&client_id=..." and so
  // on. An empty query is replaced, so no stray "&" leads the pairs.
  if (url->query && !url->query->empty()) {
    *url->query += "&" + pairs;
  } else {
    url->query = pairs;
  }
  return url->href();
}

daxo::Status google_refresh_token_store(std::string_view owner, std::string_view account, std::string_view token) {
  auto endpoints = google_endpoints();
  if (!endpoints) return endpoints.error();
  auto services = native_services();
  if (!services || !services->secure_storage) return err(kSecureStorageUnavailable);
  // The key must come from the same function and client id that google_token_refresh uses, or the
  // token saved here would not be found there.
  auto written = services->secure_storage->write(google_refresh_token_key(owner, endpoints->client_id, account),
                                                 std::string(token));
  if (!written) return wrap(kCouldNotSaveAuthorization, written.error());
  return daxo::ok_status();
}

namespace {

// The settings of one connect, collected before anything visible happens. The coroutines below
// take it by reference, so it has to outlive them; google_calendar_connect keeps it in its own
// frame while it awaits them.
struct FlowValues {
  std::string client_id, client_secret, token_endpoint, authorization_endpoint, userinfo_endpoint;
};

daxo::Result<FlowValues> flow_values() {
  auto endpoints = google_endpoints();
  if (!endpoints) return endpoints.error();
  const ServiceSettings settings = service_settings();
  auto authorization = checked_service_address(settings, ServiceAddress::GoogleAuthorization);
  if (!authorization) return authorization.error();
  auto userinfo = checked_service_address(settings, ServiceAddress::GoogleUserinfo);
  if (!userinfo) return userinfo.error();
  return FlowValues{std::move(endpoints->client_id), std::move(endpoints->client_secret),
                    std::move(endpoints->token_endpoint), std::move(*authorization), std::move(*userinfo)};
}

// The browser's return on the listener, then the code exchange; the
// listener stays bound until the exchange has ended.
daxo::async::Task<daxo::Result<GoogleTokenResponse>> authorization_code_flow(const FlowValues& flow) {
  // The listener is bound first because its port becomes part of the redirect address, the Host
  // check and the request sent to Google.
  std::shared_ptr<daxo::async::Scheduler> scheduler = co_await daxo::async::current_scheduler();
  daxo::Result<lo::LoopbackListener> bound = lo::LoopbackListener::bind(scheduler->runtime());
  if (!bound.ok()) co_return wrap(kReturnPortUnavailable, bound.error());
  lo::LoopbackListener listener = std::move(bound).value();
  daxo::Result<std::uint16_t> port = listener.port();
  if (!port.ok()) co_return port.error();
  DAXO_LOG(Info, kLogTarget, "Google Calendar OAuth loopback listener ready on 127.0.0.1:" + std::to_string(*port));

  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port);
  // Verifier and state are made anew for each attempt. The verifier proves to the token endpoint
  // that the exchange comes from the program that began the attempt, and the state ties the
  // browser's return to it.
  daxo::Result<std::string> verifier = lo::new_code_verifier();
  if (!verifier.ok()) co_return verifier.error();
  const std::string challenge = lo::code_challenge_s256(*verifier);
  daxo::Result<std::string> state = new_connect_state();
  if (!state.ok()) co_return state.error();
  daxo::Result<std::string> address =
      google_authorization_address(flow.authorization_endpoint, flow.client_id, redirect_uri, challenge, *state);
  if (!address.ok()) co_return address.error();
  if (!daxo::quorrel_desktop_open::open_with_desktop(*address)) co_return err(kBrowserUnavailable);
  // The clock starts after the browser has been opened, so the time spent on setting up does not
  // shorten the user's wait.
  const lo::Clock::time_point deadline = lo::Clock::now() + connect_wait();

  // Named, not a temporary of the awaiting expression.
  lo::LoopbackMatcher match = [port = *port, expected = *state](std::string_view request) {
    // Port and state are captured by value, so the matcher does not depend on this frame's
    // variables after it has been moved into the server call.
    const GoogleCallback callback = google_callback_match(request, port, expected);
    lo::LoopbackAnswer answer;
    answer.response = google_callback_reply(callback);
    // One string carries both outcomes, told apart by its first letter: code "4/x" becomes "c4/x"
    // and error "access_denied" becomes "eaccess_denied". For an unrelated request result is left
    // unset.
    if (callback.kind == GoogleCallback::Kind::Code) answer.result = "c" + callback.value;
    if (callback.kind == GoogleCallback::Kind::Error) answer.result = "e" + callback.value;
    return answer;
  };
  std::string timeout_text(kAuthorizationTimedOut);
  daxo::Result<std::string> returned =
      co_await lo::serve_loopback_requests(listener, deadline, std::move(match), std::move(timeout_text));
  if (!returned.ok()) co_return returned.error();
  DAXO_LOG(Info, kLogTarget, "Google Calendar OAuth callback received");
  // Looking at the first character is valid because the matcher's results begin with "c" or "e",
  // even when the code or error itself is empty.
  if (returned->front() == 'e') co_return daxo::make_error_owned(std::string(kAuthorizationErrorPrefix) + returned->substr(1));
  const std::string code = returned->substr(1);

  // redirect_uri has to be the same text as in the authorization address, since OAuth compares the
  // two. The plain verifier is sent now, so that Google can hash it and compare it with the
  // challenge.
  std::string form = form_encode_pairs({{"client_id", flow.client_id},
                                        {"client_secret", flow.client_secret},
                                        {"code", code},
                                        {"code_verifier", *verifier},
                                        {"grant_type", "authorization_code"},
                                        {"redirect_uri", redirect_uri}});
  // The listener stays bound until the exchange has ended.
  daxo::Result<GoogleTokenResponse> token =
      co_await google_token_request(flow.token_endpoint, std::move(form), std::string(kCouldNotExchange), false);
  co_return token;
}

// Finds out which account the user picked in the browser; the flow does not know it before. The
// access token goes into the Authorization header, not into the address.
daxo::async::Task<daxo::Result<std::string>> read_account_email(const FlowValues& flow, std::string access_token) {
  auto client = google_http_client();
  if (!client) co_return client.error();
  ns::HttpExchangeRequest request = http_request_new("GET", flow.userinfo_endpoint);
  request.own_headers.emplace_back("Authorization", "Bearer " + access_token);
  ns::HttpExchangeResult result = co_await (*client)->exchange(std::move(request));
  if (auto* failure = std::get_if<ns::HttpExchangeFailure>(&result))
    co_return wrap(kCouldNotReadIdentity, error_from_http(*failure));
  const auto& response = std::get<ns::HttpExchangeResponse>(result);
  // Errors from here keep their own texts, such as kAccessExpired for a 401. Only a failed
  // exchange is wrapped in kCouldNotReadIdentity.
  auto value = google_read_json_response(response.status, response.body);
  if (!value) co_return value.error();
  if (!value->is_object()) co_return wrap(kInvalidData, err("invalid type: expected a JSON object"));
  auto email = value->find("email");
  if (email == value->end()) co_return wrap(kInvalidData, err("missing field `email`"));
  if (!email->is_string()) co_return wrap(kInvalidData, err("invalid type for `email`, expected a string"));
  co_return email->get<std::string>();
}

}  // namespace

daxo::async::Task<daxo::Result<GoogleAccess>> google_calendar_connect() {
  auto owner = connected_calendars_owner();
  if (!owner) co_return owner.error();
  // Without a client identity nothing listens and no browser opens.
  daxo::Result<FlowValues> flow = flow_values();
  if (!flow.ok()) co_return flow.error();
  daxo::Result<GoogleTokenResponse> token = co_await authorization_code_flow(*flow);
  if (!token.ok()) co_return token.error();
  daxo::Result<std::string> email = co_await read_account_email(*flow, token->access_token);
  if (!email.ok()) co_return email.error();
  // A blank email is refused because it would become the account name and part of the storage key.
  if (daxo::trim_unicode_whitespace(*email).empty()) co_return err(kNoAccountEmail);

  // The user may spend minutes in the browser, long enough for the owner to change. The check
  // stands before the storage step, so a token is not saved under an owner who did not start the
  // connect.
  auto now_owner = connected_calendars_owner();
  if (!now_owner) co_return now_owner.error();
  if (*now_owner != *owner) co_return err(kAccountChangedDuringAuthorization);

  // Here a failed write ends the connect, unlike in google_token_refresh: without a stored token,
  // later refreshes would have nothing to work with.
  if (token->refresh_token) {
    if (daxo::Status stored = google_refresh_token_store(*owner, *email, *token->refresh_token); !stored.ok())
      co_return stored.error();
  } else {
    // Google may answer without a refresh token. That is acceptable if one is already stored for
    // the same owner, client and email. Only its presence is checked here, not whether Google
    // still accepts it.
    auto services = native_services();
    if (!services || !services->secure_storage) co_return err(kSecureStorageUnavailable);
    auto stored = services->secure_storage->read(google_refresh_token_key(*owner, flow->client_id, *email));
    if (!stored) co_return stored.error();
    if (!*stored) co_return err(kNoOfflineAccess);
  }
  co_return GoogleAccess{std::move(email).value(), std::move(token->access_token)};
}

// An empty value removes the override and brings kConnectWait back.
void set_google_connect_wait_for_tests(std::optional<std::chrono::milliseconds> wait) {
  std::lock_guard guard(g_wait_lock);
  g_wait = wait;
}

}  // namespace daxo_app_shared::external_calendars
