/*
 * Reduces the client's session fields to a small set of inputs, then picks the page to show from
 * those alone. The first rule that applies wins: a landing request, the page the checkpoint asks
 * for, the state of a complete session, a pending account, and last the sign-in pages.
 */
#include "host/app/account_gate.hpp"

namespace daxo_app_shared::host {

namespace {
using shell::ShellPage;
using zrcore::SignInProgress;

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

std::uint8_t state_kind(const std::string& account_state) {
  if (account_state == "pending_verification") return 2;
  if (account_state == "pending_account_identity" || account_state == "pending_public_identity") return 1;
  // Any other text, empty included, counts as 0, so it demands no page of its own.
  return 0;
}
}  // namespace

AccountInputs account_inputs_of(const zrcore::ClientSessionFields& c) {
  AccountInputs in;
  in.landing_request = c.startup_restore;
  in.signed_in = zrcore::session_is_complete(c);
  in.account_state_kind = state_kind(c.account_state);
  in.pending_account = !blank(c.user_uuid) && !blank(c.session_token);
  if (in.signed_in) in.session_user = c.user_uuid;
  if (c.checkpoint) {
    const zrcore::Checkpoint& cp = *c.checkpoint;
    in.reset_key = cp.user_uuid;
    // While an auth operation runs, a checkpoint without a user UUID sets no page; reset_key is
    // still set, to an empty string.
    if (!(c.auth_operation_busy && cp.user_uuid.empty())) {
      if (cp.progress == SignInProgress::SignInRequired) {
        in.route_page = ShellPage::Login;
      } else if (cp.progress == SignInProgress::Restricted || c.resuming || c.checkpoint_unsaved) {
        in.route_page = ShellPage::Verify;
      } else if (cp.account_state == "active") {
        // Only Ready with a complete session leaves route_page unset, letting the later rules keep
        // the current page.
        if (!(cp.progress == SignInProgress::Ready && in.signed_in)) in.route_page = ShellPage::Verify;
      } else if (cp.account_state == "pending_public_identity" || cp.account_state == "pending_account_identity") {
        in.route_page = ShellPage::Onboarding;
      } else {
        in.route_page = ShellPage::Verify;
      }
    }
  }
  return in;
}

ShellPage route_page_for_account(const AccountInputs& in, ShellPage cur, std::uint8_t startup_page) {
  static constexpr std::uint8_t kLanding[6] = {0, 1, 3, 4, 17, 2};
  // A startup_page of 4 gives page value 17; 6 or more gives 0 instead of reading past the table.
  const ShellPage landing = static_cast<ShellPage>(startup_page < 6 ? kLanding[startup_page] : 0);
  if (in.landing_request) return landing;
  if (in.route_page) return *in.route_page;
  if (in.signed_in) {
    switch (in.account_state_kind) {
      case 1: return ShellPage::Onboarding;
      case 2: return ShellPage::Verify;
      default: {
        bool auth_page = cur == ShellPage::Login || cur == ShellPage::CreateAccount || cur == ShellPage::Verify ||
                         cur == ShellPage::Onboarding;
        return auth_page ? landing : cur;
      }
    }
  }
  if (in.pending_account && in.account_state_kind != 0)
    return in.account_state_kind == 1 ? ShellPage::Onboarding : ShellPage::Verify;
  // Keeps a signed-out user on CreateAccount, which Login would otherwise replace.
  return cur == ShellPage::CreateAccount ? ShellPage::CreateAccount : ShellPage::Login;
}

}  // namespace daxo_app_shared::host
