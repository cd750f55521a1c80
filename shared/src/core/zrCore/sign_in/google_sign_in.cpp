/*
 * Runs one sign-in attempt in two halves. The first, browser_round, races against the cancel
 * channel: it asks the identity service for an authorization address, opens it and waits at the
 * loopback listener for a request that matches this attempt's host, port and state. The second,
 * google_login, starts once that race is won; it takes the auth operation, trades the code for an
 * identity session, saves the checkpoint and exchanges the session. The listener, the verifier and
 * the cancel slot live in the frame of google_desktop_sign_in, which joins the halves. The one
 * piece of global state is the wait override for tests.
 */
#include "core/zrCore/sign_in/google_sign_in.hpp"

#include <mutex>
#include <utility>

#include "client_task/client_task.hpp"
#include "core/ids/uuid.hpp"
#include "core/zrCore/device_identity/device_identity.hpp"
#include "core/zrCore/milestones/milestones.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "loopback_oauth/pkce.hpp"
#include "loopback_oauth/web_url.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_desktop_open/desktop_open.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::zrcore {

const daxo::ErrorKind kGoogleSignInCancelledKind{"GoogleSignInCancelled"};

namespace lo = loopback_oauth;

namespace {

// Guards g_wait, which a test may set from one thread while a flow reads it on another.
std::mutex g_wait_lock;
std::optional<std::chrono::milliseconds> g_wait;

std::chrono::milliseconds return_wait() {
  std::lock_guard guard(g_wait_lock);
  // Without an override this is the 180 s constant, converted to 180000 ms.
  return g_wait.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kGoogleReturnWait));
}

// For text shown in the user's language; plain_error below carries the fixed English causes. Both
// copy the text into the error.
daxo::Error text_error(TextId id) { return daxo::make_error_owned(std::string(ui_text(id))); }
daxo::Error plain_error(std::string_view text) { return daxo::make_error_owned(std::string(text)); }
// Every cancelled end goes through here, so that callers can recognise it by its kind and need not
// compare translated text.
daxo::Error cancelled() { return daxo::Error(kGoogleSignInCancelledKind, std::string(ui_text(kGoogleCancelled))); }

bool blank(std::string_view text) { return daxo::trim_unicode_whitespace(text).empty(); }

// ----- the request line ---------------------------------------------------

// Unicode white space (the White_Space property) at `pos`: its length in
// bytes, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  // `pos` must be less than the text's size. As an example, the bytes C2 A0 decode to (0x02 << 6)
  // | 0x20 = 0xA0, the no-break space, so the result is 2.
  const auto c = static_cast<unsigned char>(text[pos]);
  if ((c >= 0x09 && c <= 0x0d) || c == 0x20) return 1;
  const std::size_t length = daxo::utf8_sequence_length(text, pos);
  if (length < 2) return 0;
  char32_t cp = 0;
  if (length == 2) cp = ((c & 0x1f) << 6) | (text[pos + 1] & 0x3f);
  if (length == 3) cp = ((c & 0x0f) << 12) | ((text[pos + 1] & 0x3f) << 6) | (text[pos + 2] & 0x3f);
  // No White_Space character lies above U+FFFF, so a four-byte sequence needs no decoding.
  if (length == 4) return 0;
  const bool space = cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
                     cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
  return space ? length : 0;
}

// Splits on runs of white space, so double, leading or trailing spaces make no empty words. The
// words are views into `line` and are valid only as long as its text is.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    const std::size_t space = white_space_at(line, i);
    if (space > 0) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
      i += space;
      continue;
    }
    if (start == std::string_view::npos) start = i;
    ++i;
  }
  // The last word has no white space after it to close it, so it is added here.
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

// What every request of one attempt is matched against: the redirect
// address, its host line (none when the address has no explicit port, so
// nothing matches) and the state.
struct ReturnExpectation {
  std::string redirect_uri;
  std::optional<std::string> host_line;
  std::string state;
};

ReturnExpectation expect_return(std::string_view redirect_uri, std::string_view expected_state) {
  ReturnExpectation e{std::string(redirect_uri), std::nullopt, std::string(expected_state)};
  if (daxo::Result<lo::WebUrl> redirect = lo::parse_web_url(redirect_uri); redirect.ok() && redirect->port)
    e.host_line = "Host: 127.0.0.1:" + std::to_string(*redirect->port);
  return e;
}

// The return address when `request` is this attempt's return.
std::optional<std::string> matching_return(std::string_view request, const ReturnExpectation& expected) {
  // The UTF-8 check comes first because the word splitting below decodes multi-byte sequences from
  // these bytes.
  if (!daxo::is_valid_utf8(request) || !expected.host_line) return std::nullopt;
  const std::string_view redirect_uri = expected.redirect_uri, expected_state = expected.state;
  const std::string& host_line = *expected.host_line;
  bool host_seen = false;
  // `start` may equal the size when the request ends in CRLF; that last line is then empty and
  // matches nothing. Afterwards `end` is the size, so `end + 2` ends the loop.
  for (std::size_t start = 0; start <= request.size();) {
    std::size_t end = request.find("\r\n", start);
    if (end == std::string_view::npos) end = request.size();
    if (daxo::ascii_eq_ignore_case(request.substr(start, end - start), host_line)) host_seen = true;
    start = end + 2;
  }
  if (!host_seen) return std::nullopt;
  // The request line is cut at LF and a CR before it removed. Without any LF, find gives npos and
  // the whole request is taken as the line.
  std::string_view first = request.substr(0, request.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  const std::vector<std::string_view> words = words_of(first);
  if (words.size() != 3 || words[0] != "GET" || words[2] != "HTTP/1.1") return std::nullopt;
  const std::string_view target = words[1];
  // Only the root path with a query is a return; a browser's request for /favicon.ico fails here
  // and gets the 404 page.
  if (target.size() < 2 || !target.starts_with("/?")) return std::nullopt;
  std::string returned = std::string(redirect_uri) + std::string(target);
  daxo::Result<lo::WebUrl> parsed = lo::parse_web_url(returned);
  if (!parsed.ok() || !parsed->query) return std::nullopt;
  // The state ties the request to this attempt. A return with a missing or different one is
  // treated as no match, so it cannot end the wait with an error.
  const auto state = lo::state_query_pair(*parsed->query);
  if (!state || state->second != expected_state) return std::nullopt;
  return returned;
}

// ----- the begin and return checks ------------------------------------------

struct GoogleReturn {
  std::string code;
  std::string state;
  std::string login_attempt;
};

// Awaits the receiver where it lives: its registration is cancelled when
// the receiver itself is dropped, in the same step as the race ends.
struct ReceiverRef {
  GoogleCancelReceiver& receiver;
  bool await_ready() { return receiver.await_ready(); }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return receiver.await_suspend(h);
  }
  // The result is discarded because a sent value and a dropped sender both mean cancel.
  void await_resume() { (void)receiver.await_resume(); }
};

// Takes the shared pointer by value so that the slot outlives the suspended wait. The slot must
// hold a receiver when this starts, as it is dereferenced without a check.
daxo::async::Task<daxo::async::Unit> wait_for_cancel(std::shared_ptr<std::optional<GoogleCancelReceiver>> cancel) {
  co_await ReceiverRef{**cancel};
  co_return daxo::async::Unit{};
}

// Steps 4 to 18: the begin request, the authorization address, the browser
// and the return. `cancel_requested` is looked at after every wait.
daxo::async::Task<daxo::Result<GoogleReturn>> browser_round(lo::LoopbackListener& listener, std::string redirect_uri,
                                                             std::string challenge,
                                                             std::function<bool()> cancel_requested) {
  // A cancel that came before the start ends the round without any request being sent.
  if (cancel_requested()) co_return cancelled();
  daxo::Result<std::string> request_id = new_request_id();
  DAXO_CO_TRY_STATUS(request_id);
  RObj begin = empty_robj();
  begin.p3 = {redirect_uri, challenge, std::string(lo::kChallengeMethod), std::move(request_id).value()};
  daxo::Result<RObj> reply = co_await identity_call(std::string(kBeginGoogleOperation), std::move(begin));
  // Checked before the reply's status, so a cancel that coincides with a failed request is
  // reported as a cancel and not as that failure.
  if (cancel_requested()) co_return cancelled();
  DAXO_CO_TRY_STATUS(reply);
  if (reply->p1 != "Success") co_return daxo::make_error_owned(native_auth_error(*reply, ui_text(kGoogleBeginFallback)));
  // Reads a missing item as empty, so a short reply and one with empty items end in the same
  // errors below.
  const auto item = [&](std::size_t i) { return i < reply->p3.size() ? reply->p3[i] : std::string(); };
  const std::string authorization_url = item(0), login_attempt = item(1), state = item(2);
  if (authorization_url.empty()) co_return plain_error(kNoAuthorizationUrl);
  if (login_attempt.empty()) co_return plain_error(kNoLoginAttempt);
  if (state.empty()) co_return plain_error(kNoGoogleState);

  daxo::Result<lo::WebUrl> url = lo::parse_web_url(authorization_url);
  if (!url.ok()) co_return daxo::make_error_with_context(std::string(kInvalidGoogleUrl), url.error());
  // The configured host as a browser reads it (case, IDNA).
  daxo::Result<lo::WebUrl> expected_host = lo::parse_web_url("https://" + google_auth_host(service_settings()));
  // Both hosts have been through the same parser, so they can be compared as plain strings. This
  // must stay ahead of opening the browser.
  if (url->scheme != "https" || !expected_host.ok() || url->host != expected_host->host)
    co_return plain_error(kUnexpectedGoogleUrl);
  // The address has to carry the same state and redirect that the return is matched against later;
  // otherwise the listener would wait for a request that never fits.
  if (lo::query_param(*url, "state") != state || lo::query_param(*url, "redirect_uri") != redirect_uri)
    co_return plain_error(kInconsistentGoogleUrl);

  // The browser goes to the address as parsed, so to the host checked.
  if (!daxo::quorrel_desktop_open::open_with_desktop(url->href())) co_return text_error(kBrowserNotOpened);
  // The time starts once the browser has been opened, so a slow begin request does not shorten the
  // user's time.
  const lo::Clock::time_point deadline = lo::Clock::now() + return_wait();

  daxo::Result<std::string> returned = co_await await_sign_in_return(listener, redirect_uri, state, deadline);
  if (cancel_requested()) co_return cancelled();
  DAXO_CO_TRY_STATUS(returned);

  daxo::Result<lo::WebUrl> back = lo::parse_web_url(*returned);
  if (!back.ok()) co_return daxo::make_error_with_context(std::string(kInvalidReturnUrl), back.error());
  daxo::Result<lo::WebUrl> local = lo::parse_web_url(redirect_uri);
  if (!local.ok()) co_return daxo::make_error_with_context(std::string(kInvalidLocalReturnUrl), local.error());
  // The address is parsed again and compared part by part with the redirect, and a fragment is
  // refused as well.
  if (back->scheme != "http" || back->host != "127.0.0.1" || back->port != local->port || back->path != "/" ||
      back->fragment)
    co_return plain_error(kUnexpectedReturnUrl);
  const std::string error = lo::query_param_or_empty(*back, "error");
  // Refusing at Google ends with the same error kind as cancelling in the program; any other error
  // value becomes a general failure. Both are handled before the code is looked for, as an error
  // return need not have one.
  if (error == "access_denied") co_return cancelled();
  if (!error.empty()) co_return text_error(kGoogleError);
  const std::string returned_state = lo::query_param_or_empty(*back, "state");
  if (returned_state.empty() || returned_state != state) co_return text_error(kGoogleStateMismatch);
  std::string code = lo::query_param_or_empty(*back, "code");
  if (code.empty()) co_return text_error(kGoogleNoCode);
  co_return GoogleReturn{std::move(code), returned_state, login_attempt};
}

// Step 25's checks of the login reply; the JWT's names when it has them.
struct GoogleLoginReply {
  bool new_account = false;
  std::optional<CredentialSelfProfile> claims;
};

// Checks the items by position and lets the first fault decide the message: a reply of two items
// reports the missing session, one of four the missing recovery credential. Past these checks the
// caller may index items 0 to 4 directly.
daxo::Result<GoogleLoginReply> check_login_reply(const std::vector<std::string>& p3) {
  if (p3.empty()) return plain_error(kNoUserId);
  if (p3.size() < 2) return plain_error(kNoGoogleJwt);
  if (p3.size() < 3) return plain_error(kNoGoogleSession);
  if (p3.size() < 5 || p3[4].empty()) return plain_error(kNoGoogleRecovery);
  GoogleLoginReply read;
  // Items 5 and 6 are optional. With exactly five items the account counts as not new, and
  // readable JWT claims are required.
  read.new_account = p3.size() > 5 && p3[5] == "true";
  read.claims = read_credential_self_profile(p3[1]);
  // A JWT without a readable profile is accepted only when the reply itself says that the public
  // identity is still pending.
  if (!read.claims && !(p3.size() > 6 && p3[6] == "pending_public_identity"))
    return plain_error(kNoAuthoritativeUsername);
  if (!ids::parse_uuid_text(p3[0]).ok()) return plain_error(kInvalidAccountId);
  if (!ids::parse_uuid_text(p3[2]).ok()) return plain_error(kInvalidSessionId);
  // The test above catches an empty credential; this one also refuses one made of white space
  // alone.
  if (blank(p3[4])) return plain_error(kNoRecoveryCredential);
  return read;
}

// Steps 20 to 33.
daxo::async::Task<daxo::Result<SignInSnapshot>> google_login(GoogleReturn back, std::string verifier,
                                                             std::string redirect_uri) {
  // Done before the operation is begun, so an incomplete return leaves the session phase and the
  // stored progress untouched.
  for (std::string_view value : {std::string_view(back.code), std::string_view(verifier), std::string_view(redirect_uri),
                                 std::string_view(back.login_attempt), std::string_view(back.state)})
    if (blank(value)) co_return plain_error(kIncompleteGoogleCredential);

  // `op` is kept in this frame to the end and handed to every later step, so the operation spans
  // the login, the saves and the exchange.
  daxo::Result<AuthOperation> begun = co_await native_auth_resume(true);
  DAXO_CO_TRY_STATUS(begun);
  AuthOperation op(std::move(begun).value());
  {
    // The client state is locked just for this change; the scope closes before the network call,
    // so the lock is not held across a wait.
    daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
    DAXO_CO_TRY_STATUS(locked);
    ClientStateLock client(std::move(locked).value());
    client->session_phase = kSessionPhaseValidating;
  }

  daxo::Result<std::string> request_id = new_request_id();
  DAXO_CO_TRY_STATUS(request_id);
  RObj request = empty_robj();
  // The service reads these by position: code, verifier, redirect address, login attempt, state,
  // request id. The redirect address is the one sent with the begin request.
  request.p3 = {std::move(back.code), std::move(verifier), std::move(redirect_uri), std::move(back.login_attempt),
                std::move(back.state), std::move(request_id).value()};
  const NativeAuthContext context = native_auth_context();
  const auto& describe = context.request.device_description;
  request.p4 = clone_device_description(describe ? describe(device_metadata_json())
                                                 : device_platform_info(device_metadata_json()));
  // Makes sure there is a first row, as the platform name is appended to it and an empty
  // description would make p4[0] invalid.
  if (request.p4.empty()) request.p4.emplace_back();
  request.p4[0].push_back("linux");
  daxo::Result<RObj> reply = co_await identity_call(std::string(kGoogleLoginOperation), std::move(request));
  DAXO_CO_TRY_STATUS(reply);
  if (reply->p1 != "Success") co_return daxo::make_error_owned(native_auth_error(*reply, ui_text(kGoogleLoginFallback)));
  const std::vector<std::string>& p3 = reply->p3;
  // Runs before anything is stored, so a faulty reply leaves no half-filled checkpoint.
  daxo::Result<GoogleLoginReply> read = check_login_reply(p3);
  DAXO_CO_TRY_STATUS(read);

  Checkpoint checkpoint;
  checkpoint.version = kCheckpointVersion;
  // With a pending public identity there may be no claims; the e-mail and login identifier then
  // keep their defaults.
  if (read->claims) {
    checkpoint.email = read->claims->email;
    checkpoint.login_identifier = read->claims->login_identifier;
  }
  checkpoint.user_uuid = p3[0];
  checkpoint.session_uuid = p3[2];
  checkpoint.refresh_token = p3[4];
  (void)native_auth_apply_account_state(checkpoint, "active", "active", "");
  // This first save has to come before the response check, which loads the stored checkpoint, sets
  // the reply's account state on it and saves it again, this time with the identity token.
  if (daxo::Status saved = native_auth_save_session(op, std::move(checkpoint), std::string()); !saved.ok())
    co_return saved.error();
  if (daxo::Status checked = check_google_sign_in_response(op, p3, p3[1]); !checked.ok()) co_return checked.error();
  if (read->new_account) analytics_ledger_flush(p3[0], SignInMilestone::AccountCreated);

  // The checkpoint is read afresh, since the check above may have changed its state. A pending
  // account stops here with its progress kept, before any refresh or exchange.
  if (is_pending_public_identity(read_session_snapshot().checkpoint)) co_return sign_in_outcome_snapshot(op);
  daxo::Result<RObj> refreshed = co_await native_auth_refresh_session(op, std::string(kBothAudiences));
  DAXO_CO_TRY_STATUS(refreshed);
  // The refresh can change the account state as well, so it is looked at again. Only an active
  // account, or one without a checkpoint, goes on to the exchange.
  if (const std::optional<Checkpoint> now = read_session_snapshot().checkpoint; now && now->account_state != "active")
    co_return sign_in_outcome_snapshot(op);
  auto exchanged = co_await exchange_identity_session(op, std::move(refreshed).value());
  DAXO_CO_TRY_STATUS(exchanged);
  // The checkpoint is removed only after the exchange has succeeded; a failure before this point
  // leaves it stored.
  daxo::Result<SignInSnapshot> finished = finish_google_sign_in(op);
  if (finished.ok()) finished->restoration = std::move(exchanged).value();
  // The operation ends (busy mark, lock) when `op` goes.
  co_return finished;
}

}  // namespace

namespace {

lo::LoopbackAnswer answer_return(std::string_view request, const ReturnExpectation& expected) {
  lo::LoopbackAnswer answer;
  answer.result = matching_return(request, expected);
  // Without a result the request is not this attempt's return, and only the 404 page is given
  // back.
  if (!answer.result) {
    answer.response = lo::plain_text_response("404 Not Found", kReturnNotWaiting);
    return answer;
  }
  std::string_view page = kReturnedPage;
  // An error return is still a match: its address is the result, and browser_round turns it into
  // the failure. Only the page shown differs here.
  if (daxo::Result<lo::WebUrl> parsed = lo::parse_web_url(*answer.result); parsed.ok() && parsed->query) {
    bool denied = false, other = false;
    for (const auto& [name, value] : lo::decode_form(*parsed->query)) {
      if (name != "error") continue;
      (value == "access_denied" ? denied : other) = true;
    }
    // With several error parameters, access_denied decides the page wherever it stands in the
    // query.
    if (denied) {
      page = kReturnCancelledPage;
    } else if (other) {
      page = kReturnErrorPage;
    }
  }
  answer.response = lo::plain_text_response("200 OK", page);
  return answer;
}

}  // namespace

lo::LoopbackAnswer answer_sign_in_return(std::string_view request, std::string_view redirect_uri,
                                         std::string_view expected_state) {
  return answer_return(request, expect_return(redirect_uri, expected_state));
}

daxo::async::Task<daxo::Result<std::string>> await_sign_in_return(lo::LoopbackListener& listener,
                                                                  std::string redirect_uri,
                                                                  std::string expected_state,
                                                                  lo::Clock::time_point deadline) {
  // Named, not a temporary of the awaiting expression.
  lo::LoopbackMatcher match = [expected = expect_return(redirect_uri, expected_state)](std::string_view request) {
    // The expectation is built once and owned by the matcher, so each request is compared without
    // parsing the redirect address again.
    return answer_return(request, expected);
  };
  std::string timeout_text(ui_text(kGoogleTimedOut));
  daxo::Result<std::string> returned =
      co_await lo::serve_loopback_requests(listener, deadline, std::move(match), std::move(timeout_text));
  co_return returned;
}

bool is_pending_public_identity(const std::optional<Checkpoint>& checkpoint) {
  return checkpoint && checkpoint->account_state == "pending_public_identity";
}

daxo::Status check_google_sign_in_response(const AuthOperation& op, const std::vector<std::string>& p3,
                                           std::string identity_token) {
  daxo::Result<Checkpoint> stored = native_auth_require_resumable(op);
  DAXO_TRY_STATUS(stored);
  Checkpoint checkpoint = std::move(stored).value();
  // Up to six items carry no account state, and the stored one is kept. From seven on all three
  // parts are needed: seven items give the incomplete reply error, eight the missing stage error,
  // and nine are applied.
  if (p3.size() >= 7) {
    // The size test stands before p3[7] so that a reply of exactly seven items is not read past
    // its end.
    if (blank(p3[6]) || p3.size() <= 7 || blank(p3[7])) return text_error(kIncompleteSignInReply);
    if (p3.size() < 9) return plain_error(kCompletionStageMissing);
    if (daxo::Status applied = native_auth_apply_account_state(checkpoint, p3[6], p3[7], p3[8]); !applied.ok())
      return applied;
  }
  return native_auth_save_session(op, std::move(checkpoint), std::move(identity_token));
}

daxo::Result<SignInSnapshot> finish_google_sign_in(const AuthOperation& op) {
  // Taken while the checkpoint is still in the client state, since the reset below removes it. A
  // failure here leaves the progress as it was.
  daxo::Result<SignInSnapshot> snapshot = sign_in_outcome_snapshot(op);
  DAXO_TRY_STATUS(snapshot);
  daxo::Result<ClientStateLock> locked = lock_client_state_for(op);
  DAXO_TRY_STATUS(locked);
  ClientStateLock client(std::move(locked).value());
  client->checkpoint.reset();
  // The session the exchange installed is the outcome; nothing further to
  // install. The stored progress goes once the lock is let go.
  client.commit_after_unlock(stage_checkpoint_removal());
  return snapshot;
}

daxo::async::Task<daxo::Result<SignInSnapshot>> google_desktop_sign_in(
    GoogleCancelReceiver cancel, std::shared_ptr<std::atomic<bool>> browser_returned) {
  std::shared_ptr<daxo::async::Scheduler> scheduler = co_await daxo::async::current_scheduler();
  // The port must be reserved first, because the redirect address in the begin request contains
  // it.
  daxo::Result<lo::LoopbackListener> bound = lo::LoopbackListener::bind(scheduler->runtime());
  if (!bound.ok()) co_return daxo::make_error_with_context(std::string(ui_text(kNoReturnPort)), bound.error());
  lo::LoopbackListener listener = std::move(bound).value();
  daxo::Result<std::uint16_t> port = listener.port();
  DAXO_CO_TRY_STATUS(port);
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(*port);
  // The verifier stays in this frame; browser_round receives only its SHA-256 challenge, and the
  // verifier itself goes out with the code in google_login.
  daxo::Result<std::string> verifier = lo::new_code_verifier();
  DAXO_CO_TRY_STATUS(verifier);

  // Until the hand-over the cancel is looked at first on every wake-up:
  // the round checks it after each of its waits, and the cancel's own wait
  // ends the round wherever it is.
  auto cancel_slot = std::make_shared<std::optional<GoogleCancelReceiver>>(std::move(cancel));
  // Usable only while the slot holds its receiver, so it must not be called after the reset below.
  std::function<bool()> cancel_requested = [cancel_slot] { return (*cancel_slot)->await_ready(); };
  daxo::async::Task<daxo::Result<GoogleReturn>> round =
      browser_round(listener, redirect_uri, lo::code_challenge_s256(*verifier), std::move(cancel_requested));
  daxo::async::Task<daxo::async::Unit> cancel_wait = wait_for_cancel(cancel_slot);
  // The round is given first and the cancel second, so index 0 is the round's result and index 1 a
  // cancel.
  auto raced = co_await daxo::async::select(std::move(round), std::move(cancel_wait));
  // The hand-over: the cancel channel is closed and dropped in the same
  // step as the race ends.
  cancel_slot->reset();
  if (raced.index() == 1) co_return cancelled();
  daxo::Result<GoogleReturn> back = std::move(std::get<0>(raced));
  DAXO_CO_TRY_STATUS(back);
  // The flag is optional. It is set before the UI is woken, so that the redraw already sees it.
  if (browser_returned) browser_returned->store(true);
  daxo_app_shared::detail::client_task_wake_ui();
  co_return co_await google_login(std::move(back).value(), std::move(verifier).value(), redirect_uri);
}

// The value is read when the browser has been opened, so it has to be set before then; a wait
// already running keeps its deadline.
void set_google_return_wait_for_tests(std::optional<std::chrono::milliseconds> wait) {
  std::lock_guard guard(g_wait_lock);
  g_wait = wait;
}

}  // namespace daxo_app_shared::zrcore
