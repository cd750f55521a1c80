// The verify page's actions: "Submit" (the code check), "Resend Code" (a
// new mailed code) and the busy check and message dialog they share; and
// the account details page's "Save & Continue". Each
// runs on the UI thread, takes the client state and a slot's lock one after
// the other and briefly, and starts its task in the page's slot; the host
// takes the task's outcome and closes the busy overlay.
#pragma once

#include <cstdint>
#include <string>

#include "host/app/sign_in_results.hpp"
#include "shell/pages/onboarding_section.hpp"
#include "shell/pages/verify_section.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;

// A task of the verify page in flight, or an outcome the host has not taken.
bool verify_page_busy(const host::SignInCells& cells);

// A message dialog titled with section 14's text `title_id` (12 "Resend
// Failed", 13 "Verification Failed"), the body and "Close".
ov::OverlayId show_verify_message_dialog(const ov::OverlayHandles& overlays, std::uint16_t title_id, std::string body);

// "Submit": the entered code is checked by `verify_account_code` in the
// verification slot under the busy overlay "Verifying Account". Nothing
// happens while the page is busy.
void submit_verification_code(VerifyCodeState& code, const host::SignInCells& cells,
                              const ov::OverlayHandles& overlays);

// "Resend Code": `request_email_verification` in the resend slot under the
// busy overlay "Resending code...". Nothing happens while the page is busy.
void resend_verification_code(const host::SignInCells& cells, const ov::OverlayHandles& overlays);

// "Save & Continue": the names are checked ("{label} contains invalid
// characters", the first name first) and `complete_account_identity` runs
// in the completion slot under the busy overlay "Setting up Account"; a
// failure opens "Account Setup Incomplete". Nothing happens while the slot
// has a task in flight or an outcome not taken.
void submit_account_details(AccountDetailsFormState& form, const host::SignInCells& cells,
                            const ov::OverlayHandles& overlays);

}  // namespace daxo_app_shared::shell
