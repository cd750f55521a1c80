// "Send Reset Link" of the forgot-password dialog: the address typed there is
// trimmed and checked, the reset task starts in its slot (one at a time)
// under the busy overlay, and the dialog closes; a blank address or a
// request already running opens "Password Reset Link Failed" and keeps the
// dialog open with its text. The host's update shows the result.
#pragma once

#include <mutex>
#include <string>

#include "host/app/sign_in_results.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::host {

inline constexpr TextId kResetBusyText{2, 10};      // "Requesting reset link…"
inline constexpr TextId kResetNeedsAddress{2, 15};  // "Enter your email address before requesting a password reset."
inline constexpr TextId kResetFailedTitle{2, 14};   // "Password Reset Link Failed"

// The forgot-password dialog's state, behind its own lock.
struct ForgotPasswordState {
  std::mutex lock;
  std::string email;
};

// UI thread. `dialog` is the forgot-password dialog on `overlays`.
void submit_password_reset(ForgotPasswordState& form, const LoginPageHandles& login, const ov::OverlayHandles& overlays,
                           ov::OverlayId dialog);

}  // namespace daxo_app_shared::host
