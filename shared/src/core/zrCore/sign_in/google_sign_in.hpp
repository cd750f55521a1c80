// Google sign-in through the system browser. The identity service brokers
// the exchange with Google: it builds the authorization address and turns
// the returned code into an identity session; the program holds no Google
// client identity for it. The program sends a loopback redirect address (a
// listener on 127.0.0.1 at a port of this attempt) and a proof key
// challenge, checks the authorization address it gets back (https, on the
// configured Google authorization host, carrying this attempt's state and
// redirect), opens it with `xdg-open`, waits up to 180 s for the browser's
// return, checks it, and sends the code with the proof key's verifier back.
// Then it stores the sign-in progress, refreshes the identity session and
// exchanges it for the calendar session.
//
// Until the browser has returned with a code, a cancel (a value on the
// cancel channel, or its sender dropped) ends the flow at once; it is looked
// at first on every wake-up, so it wins over a reply or a return that
// arrives at the same moment. From the hand-over on the flow runs to its
// end. It takes `auth_operation_lock` only after the hand-over, so nothing
// before it changes the client state.
//
// Nothing here logs or puts into an error's text a token, the code, the
// verifier, the state, the return address or the authorization address's
// query.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zrCore/sign_in/sign_in.hpp"
#include "loopback_oauth/loopback_listener.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_async/sync.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr TextId kNoReturnPort{13, 340};      // "Could not reserve a local Google sign-in return port"
inline constexpr TextId kGoogleCancelled{13, 341};   // "Google sign-in cancelled"
inline constexpr TextId kGoogleBeginFallback{13, 342};  // "Google desktop sign-in could not start"
inline constexpr TextId kBrowserNotOpened{13, 343};  // "Could not open the browser for Google sign-in"
inline constexpr TextId kGoogleTimedOut{13, 344};    // "Google sign-in timed out. Please try again."
inline constexpr TextId kGoogleError{13, 345};       // "Google could not complete sign-in. Please try again."
inline constexpr TextId kGoogleStateMismatch{13, 346};  // "Google sign-in return state did not match this attempt"
inline constexpr TextId kGoogleNoCode{13, 347};      // "Google did not return an authorization code"
inline constexpr TextId kGoogleLoginFallback{13, 348};  // "Google desktop sign-in failed"

// Faults of the identity service's replies or of the browser's return
// address; causes, not actions of the user.
inline constexpr std::string_view kNoAuthorizationUrl = "Identity omitted the Google authorization URL";
inline constexpr std::string_view kNoLoginAttempt = "Identity omitted the login attempt";
inline constexpr std::string_view kNoGoogleState = "Identity omitted the Google sign-in state";
inline constexpr std::string_view kInvalidGoogleUrl = "Identity returned an invalid Google URL";
inline constexpr std::string_view kUnexpectedGoogleUrl = "Identity returned an unexpected Google sign-in URL";
inline constexpr std::string_view kInconsistentGoogleUrl = "Identity returned an inconsistent Google sign-in URL";
inline constexpr std::string_view kInvalidReturnUrl = "Invalid Google sign-in return URL";
inline constexpr std::string_view kInvalidLocalReturnUrl = "Invalid local Google return URL";
inline constexpr std::string_view kUnexpectedReturnUrl = "Unexpected Google sign-in return URL";
inline constexpr std::string_view kIncompleteGoogleCredential = "Google desktop sign-in returned an incomplete credential";
inline constexpr std::string_view kNoUserId = "Identity omitted the user ID";
inline constexpr std::string_view kNoGoogleJwt = "Identity omitted the Google JWT";
inline constexpr std::string_view kNoGoogleSession = "Identity omitted the Google session ID";
inline constexpr std::string_view kNoGoogleRecovery = "Identity omitted the recovery credential for Google sign-in";
inline constexpr std::string_view kNoAuthoritativeUsername =
    "Identity Google JWT did not include the authoritative username";
inline constexpr std::string_view kNoRecoveryCredential = "Identity omitted the recovery credential";

// The browser's answer pages of the loopback return.
inline constexpr std::string_view kReturnNotWaiting = "No matching tovra.cal sign-in is waiting.";
inline constexpr std::string_view kReturnCancelledPage = "Google sign-in was cancelled. You can close this tab.";
inline constexpr std::string_view kReturnErrorPage = "Google could not complete sign-in. Return to tovra.cal.";
inline constexpr std::string_view kReturnedPage = "Sign-in returned to tovra.cal. You can close this tab.";

inline constexpr std::string_view kBeginGoogleOperation = "EAAPI_BeginGoogleDesktopLogin";
inline constexpr std::string_view kGoogleLoginOperation = "EAAPI_LoginWithGoogleDesktop";
inline constexpr std::chrono::seconds kGoogleReturnWait{180};

// The type of the flow's failure when it was cancelled (at the page or at
// Google), whatever the language of its text.
extern const daxo::ErrorKind kGoogleSignInCancelledKind;

using GoogleCancelSender = daxo::async::OneshotSender<daxo::async::Unit>;
using GoogleCancelReceiver = daxo::async::OneshotReceiver<daxo::async::Unit>;

// ----- the loopback return ------------------------------------------------

// The answer to one request at the listener: the page (a 404 for anything
// but this attempt's return) and, for the return, the return address (the
// redirect address followed by the request target).
loopback_oauth::LoopbackAnswer answer_sign_in_return(std::string_view request, std::string_view redirect_uri,
                                                     std::string_view expected_state);

// Waits for this attempt's return at `listener` until `deadline`.
daxo::async::Task<daxo::Result<std::string>> await_sign_in_return(loopback_oauth::LoopbackListener& listener,
                                                                  std::string redirect_uri,
                                                                  std::string expected_state,
                                                                  loopback_oauth::Clock::time_point deadline);

// ----- the flow -----------------------------------------------------------

bool is_pending_public_identity(const std::optional<Checkpoint>& checkpoint);

// Applies the login reply's account state (`p3` items 6 to 8, when there
// are seven items or more) to the stored checkpoint and saves it with the
// identity session token.
daxo::Status check_google_sign_in_response(const AuthOperation& op, const std::vector<std::string>& p3,
                                           std::string identity_token);

// The successful end: the sign-in snapshot, the stored checkpoint removed
// from the client state and the secure store.
daxo::Result<SignInSnapshot> finish_google_sign_in(const AuthOperation& op);

// The whole flow. `browser_returned` is set (and the UI woken) once the
// browser came back with a usable code.
daxo::async::Task<daxo::Result<SignInSnapshot>> google_desktop_sign_in(
    GoogleCancelReceiver cancel, std::shared_ptr<std::atomic<bool>> browser_returned);

// Test seam: how long the flow waits for the browser (180 s unless set);
// nullopt returns to it.
void set_google_return_wait_for_tests(std::optional<std::chrono::milliseconds> wait);

}  // namespace daxo_app_shared::zrcore
