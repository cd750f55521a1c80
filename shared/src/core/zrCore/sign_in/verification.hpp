// E-mail verification of a new account: requesting another mailed code
// (at most one per five minutes, counted from the last request the server
// accepted, kept in the checkpoint across restarts), checking the entered
// code, and continuing a saved sign-in where the verify page shows
// "Continue" instead of the code form.
//
// Each operation runs as one identity operation (it holds
// `auth_operation_lock` from its start to its end, also when dropped
// midway); the client-state lock is taken only for single reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr TextId kDetailsBeforeCode{13, 180};  // "Complete your account details before requesting a verification code"
inline constexpr TextId kCodeRequestTooSoon{13, 181};  // "Another code can be requested five minutes after …"
inline constexpr TextId kCodeRequestFallback{13, 182};  // "Could not request another code"
inline constexpr TextId kCodeRequestedNotice{13, 183};  // "Code requested. Check your inbox and spam folder. …"
inline constexpr TextId kEnterSixDigitCode{13, 184};  // "Enter the six-digit code from your email"
inline constexpr TextId kSignInToResumeVerification{13, 185};  // "Sign in to resume verification"
inline constexpr TextId kInvalidVerificationReply{13, 186};  // "Identity returned an invalid verification response"
inline constexpr TextId kVerifyFallback{13, 187};  // "Could not verify this code"
// {error}: the failure's display text.
inline constexpr TextId kContinueFailedNotice{13, 188};  // "Your progress is saved. Could not continue: {error}"

inline constexpr std::int64_t kCodeRequestGapMs = 300'000;
inline constexpr std::string_view kRequestCodeOperation = "EAAPI_RequestEmailVerification";
inline constexpr std::string_view kVerifyOperation = "EAAPI_VerifyAccount";

// The clock of the code-request gap: UTC milliseconds, none when the clock
// cannot be read. Tests install their own; empty returns to the system clock.
void set_code_request_clock(std::function<std::optional<std::int64_t>()> clock);

// The entered code trimmed, when that is exactly six ASCII digits.
std::optional<std::string> six_digit_code(std::string_view typed);

// Whether a code check proper runs for this sign-in status: a checkpoint
// awaiting verification and not restricted (or no checkpoint at all), with
// neither the resuming mark nor an unsaved checkpoint. Otherwise the verify
// page continues the saved sign-in instead.
bool verification_runs_for(const SessionSnapshot& snapshot);

// Connects the services of the saved sign-in under an identity operation of
// its own; a failure sets the notice "Your progress is saved. Could not
// continue: …" unless a notice is already shown.
daxo::async::Task<daxo::Result<SignInSnapshot>> continue_saved_sign_in();

// Asks for another mailed code for the sign-in `snapshot` was taken from.
// An account already active gets its calendar session exchanged instead and
// nothing is requested.
daxo::async::Task<daxo::Status> request_email_verification(SessionCredentials snapshot);

// Checks the entered code (untrimmed) and sends it; on success saves the
// verified progress and connects the services (or, awaiting the public
// identity, stops there). A lost reply to an accepted code is recovered by a
// refresh of the identity session.
daxo::async::Task<daxo::Result<SignInSnapshot>> verify_account_code(SessionCredentials snapshot, std::string code);

}  // namespace daxo_app_shared::zrcore
