// The sign-in page's actions: Sign In, "Sign in with Google" with its
// dialog, and "Forgot Password?" with its dialog. Each starts its work in a
// slot of `host::LoginPageHandles` and shows a busy overlay or dialog in the
// matching overlay slot; the host's update applies the results
// (`host::apply_login_page_results`). All run on the UI thread and take the
// window's overlay handles from their caller: no dialog closure keeps them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/zrCore/sign_in/google_sign_in.hpp"
#include "host/app/password_reset.hpp"
#include "host/app/sign_in_results.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "shell/pages/login_section.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;

// Sign In: copies the fields as typed and starts the e-mail sign-in in the
// sign-in slot under "Signing in…"; a sign-in already running (e-mail or
// Google) opens "Login Failed" with "task already in progress" and leaves it
// alone.
void submit_login(LoginFormState& fields, const host::LoginPageHandles& login, const ov::OverlayHandles& overlays);

// "Sign in with Google": starts the browser flow in the sign-in slot and
// opens the dialog telling the user to finish in the browser, with Cancel.
// Cancel sends the attempt's cancel and leaves the dialog open until the
// result closes it; dismissing the dialog (Escape, a tap outside) cancels as
// well, so no attempt runs on unseen. Once the browser has returned nothing
// cancels any more. A sign-in already running opens "Google sign-in
// failed" with "task already in progress".
void open_google_sign_in_dialog(const host::LoginPageHandles& login, const ov::OverlayHandles& overlays);
// The dialog alone: "Sign in with Google", the browser notice and Cancel
// on `cancel`; its dismissal sends `attempt`'s cancel while the cell still
// holds it. Its id goes into the sign-in overlay slot.
ov::OverlayId open_google_browser_dialog(const host::LoginPageHandles& login,
                                         std::weak_ptr<zrcore::GoogleCancelSender> attempt,
                                         const ov::OverlayHandles& overlays);
// Cancel: takes the sender out of the cell and sends on it; a second press
// finds none.
void google_sign_in_cancel(const host::GoogleCancelCell& cancel);

// The browser flow the Google dialog starts (`zrcore::google_desktop_sign_in`
// unless a test sets another; none returns to it).
using GoogleSignInFlow = std::function<daxo::async::Task<daxo::Result<zrcore::SignInSnapshot>>(
    zrcore::GoogleCancelReceiver, std::shared_ptr<std::atomic<bool>>)>;
void set_google_sign_in_flow_for_tests(GoogleSignInFlow flow);

// "Forgot Password?": a dialog with one e-mail field (empty each time; any
// printable character but white space, as on the sign-in page), Cancel and
// "Send Reset Link" (`host::submit_password_reset`). Its id is not kept.
ov::OverlayId open_forgot_password_dialog(const host::LoginPageHandles& login, const ov::OverlayHandles& overlays);
// Its content builder (run once under the overlay runtime's lock; calls no
// overlay operation).
ov::DialogRefresher forgot_password_email_content(const std::shared_ptr<host::ForgotPasswordState>& email,
                                                  ov::DialogContext& ctx);

}  // namespace daxo_app_shared::shell
