// The four milestones of an account's sign-in life, each recorded at most once
// per account into the analytics ledger and stored at once, so the event
// survives a crash and goes out with the next upload.
#pragma once

#include <cstdint>
#include <string_view>

namespace daxo_app_shared::zrcore {

enum class SignInMilestone : std::uint8_t {
  AccountCreated = 0,
  IdentitySubmitted = 1,
  VerificationEmailRequested = 2,
  AccountVerified = 3,
};

// "account_created", "identity_submitted", "verification_email_requested" or
// "account_verified".
std::string_view sign_in_milestone_event_name(SignInMilestone milestone) noexcept;

// Records `milestone` for `account_uuid` under the key "<account>:<event>"
// through the analytics recording sequence (lock, load, enqueue, save, start
// the upload). An empty account (no trimming) records nothing and touches no
// storage. The ledger refuses a key it already holds, pending or sent, so a
// milestone is counted once per account. Nothing is reported: a ledger that
// cannot be loaded or stored drops the milestone and the sign-in goes on.
// Any thread.
void analytics_ledger_flush(std::string_view account_uuid, SignInMilestone milestone);

}  // namespace daxo_app_shared::zrcore
