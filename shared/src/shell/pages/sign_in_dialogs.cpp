#include "shell/pages/sign_in_dialogs.hpp"

#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "client_task/client_task.hpp"
#include "core/zrCore/sign_in/google_sign_in.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo_app_shared::shell {

namespace {

namespace qw = daxo::quorrel_widgets;

constexpr TextId kSigningIn{2, 9};           // "Signing in…"
constexpr TextId kLoginFailed{2, 11};        // "Login Failed"
constexpr TextId kGoogleTitle{2, 21};        // "Sign in with Google"
constexpr TextId kGoogleFailed{20, 124};     // "Google sign-in failed"
constexpr TextId kGoogleInBrowser{20, 125};  // "Complete sign-in in your browser. ..."
constexpr TextId kCancel{1, 2};
constexpr TextId kForgotTitle{2, 5};         // "Forgot Password?"
constexpr TextId kEmailAddress{2, 7};        // "Email address"
constexpr TextId kSendResetLink{2, 8};       // "Send Reset Link"

daxo::async::Task<daxo::Result<host::SignInSuccess>> login_task(std::string email, std::string password) {
  daxo::Result<zrcore::SignInSnapshot> signed_in =
      co_await zrcore::sign_in_or_create_account(std::move(email), std::move(password), false);
  if (!signed_in.ok()) co_return signed_in.error();
  co_return host::sign_in_success_of(*signed_in);
}

GoogleSignInFlow& google_flow_for_tests() {
  static GoogleSignInFlow flow;
  return flow;
}

daxo::async::Task<daxo::Result<zrcore::SignInSnapshot>> google_flow(zrcore::GoogleCancelReceiver cancel,
                                                                    std::shared_ptr<std::atomic<bool>> returned) {
  if (const GoogleSignInFlow& flow = google_flow_for_tests()) return flow(std::move(cancel), std::move(returned));
  return zrcore::google_desktop_sign_in(std::move(cancel), std::move(returned));
}

daxo::async::Task<daxo::Result<host::SignInSuccess>> google_sign_in_task(
    zrcore::GoogleCancelReceiver cancel, std::shared_ptr<std::atomic<bool>> browser_returned) {
  daxo::Result<zrcore::SignInSnapshot> signed_in = co_await google_flow(std::move(cancel), std::move(browser_returned));
  if (!signed_in.ok()) co_return signed_in.error();
  co_return host::sign_in_success_of(*signed_in);
}

// Sends on `sender` when the cell still holds it (this attempt's, not a
// later one's).
void cancel_attempt(const host::GoogleCancelCell& cell, const std::weak_ptr<zrcore::GoogleCancelSender>& attempt) {
  std::shared_ptr<zrcore::GoogleCancelSender> sender;
  {
    std::lock_guard guard(cell->lock);
    const std::shared_ptr<zrcore::GoogleCancelSender> current = attempt.lock();
    if (!current || cell->value != current) return;
    sender = std::exchange(cell->value, nullptr);
  }
  sender->send(daxo::async::Unit{});
}

}  // namespace

void set_google_sign_in_flow_for_tests(GoogleSignInFlow flow) { google_flow_for_tests() = std::move(flow); }

void submit_login(LoginFormState& fields, const host::LoginPageHandles& login, const ov::OverlayHandles& overlays) {
  std::string email, password;
  {
    std::lock_guard guard(fields.lock);
    email = fields.email;
    password = fields.password;
  }
  const std::string status(ui_text(kSigningIn));
  const daxo::Status started =
      spawn_client_task<host::SignInSuccess>(login.sign_in, status, login_task(std::move(email), std::move(password)));
  if (!started.ok()) {
    (void)host::open_message_dialog(overlays, std::string(ui_text(kLoginFailed)), std::string(started.error().message()));
    return;
  }
  host::open_busy_overlay(overlays, *login.sign_in_overlay, status);
}

void google_sign_in_cancel(const host::GoogleCancelCell& cancel) {
  std::shared_ptr<zrcore::GoogleCancelSender> sender = cancel->exchange(nullptr);
  if (sender) sender->send(daxo::async::Unit{});
}

void open_google_sign_in_dialog(const host::LoginPageHandles& login, const ov::OverlayHandles& overlays) {
  auto [sender, receiver] = daxo::async::oneshot<daxo::async::Unit>();
  const std::string title(ui_text(kGoogleTitle));
  // The flag goes down before the flow can raise it. Only this thread starts
  // sign-ins, so an idle slot stays idle until the spawn below; a running
  // sign-in keeps its flag (the start is refused).
  if (login.sign_in->is_idle()) login.google_sign_in_started->store(false);
  const daxo::Status started = spawn_client_task<host::SignInSuccess>(
      login.sign_in, title, google_sign_in_task(std::move(receiver), login.google_sign_in_started));
  if (!started.ok()) {
    // The new channel goes with this scope; the running sign-in is left alone.
    (void)host::open_message_dialog(overlays, std::string(ui_text(kGoogleFailed)),
                                    std::string(started.error().message()));
    return;
  }
  auto kept = std::make_shared<zrcore::GoogleCancelSender>(std::move(sender));
  const std::weak_ptr<zrcore::GoogleCancelSender> attempt = kept;
  // An earlier attempt's sender, if any, is dropped here.
  (void)login.google_cancel->exchange(std::move(kept));
  (void)open_google_browser_dialog(login, attempt, overlays);
}

ov::OverlayId open_google_browser_dialog(const host::LoginPageHandles& login,
                                         std::weak_ptr<zrcore::GoogleCancelSender> attempt,
                                         const ov::OverlayHandles& overlays) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = host::message_dialog_options(theme);
  options.title = std::string(ui_text(kGoogleTitle));
  options.content = std::string(ui_text(kGoogleInBrowser));
  ov::DialogButtonSpec cancel;
  cancel.label = std::string(ui_text(kCancel));
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = false;
  cancel.is_default = true;
  cancel.action = [cell = login.google_cancel](const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId) {
    google_sign_in_cancel(cell);
  };
  options.buttons.push_back(std::move(cancel));
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  ov::OverlaySpec spec = host::standard_dialog_spec(theme);
  spec.dismiss_on_outside_tap = true;
  const ov::OverlayId id = ov::overlay_open(overlays, std::move(spec), std::move(options));
  // Escape or a tap outside cancels too. After the browser's return, or once
  // the result closed the dialog, the cell holds no sender of this attempt.
  ov::overlay_on_dismiss(overlays, id, [cell = login.google_cancel, attempt] { cancel_attempt(cell, attempt); });
  {
    std::lock_guard guard(login.sign_in_overlay->lock);
    login.sign_in_overlay->id = id;
  }
  wake_ui_thread();
  return id;
}

ov::DialogRefresher forgot_password_email_content(const std::shared_ptr<host::ForgotPasswordState>& email,
                                                  ov::DialogContext& ctx) {
  qc::Controller& c = ctx.controller;
  const qc::WidgetId body = ov::dialog_clear_content(ctx, c, 0);
  // Colours and the caret's blink come from the current theme and clock as
  // the input is made. The sign-in page's e-mail rule: an address may hold
  // any printable character ("'", "%", "!", letters beyond ASCII); only
  // white space stays out, and the action trims what is left.
  qw::quorrel_text_input::QuorrelTextInput input = qw::quorrel_text_input::QuorrelTextInput()
                                                       .with_placeholder(std::string(ui_text(kEmailAddress)))
                                                       .with_allowed_chars(login_email_chars())
                                                       .with_no_white_space(true)
                                                       .with_on_change([email](std::string text) {
                                                         std::lock_guard guard(email->lock);
                                                         email->email = std::move(text);
                                                       });
  input.font_size_override = 18.0f;
  const qc::WidgetId id = ov::dialog_add_child(
      ctx, c, body, std::make_unique<qw::quorrel_text_input::QuorrelTextInput>(std::move(input)), kFormControlHeight);
  ov::dialog_push_focus(ctx, id);
  // Wide enough for both buttons side by side.
  ctx.cells.borrow_mut()->preferred_width = 320.0f;
  return {};
}

ov::OverlayId open_forgot_password_dialog(const host::LoginPageHandles& login, const ov::OverlayHandles& overlays) {
  auto email = std::make_shared<host::ForgotPasswordState>();
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogButtonSpec cancel;
  cancel.label = std::string(ui_text(kCancel));
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  ov::DialogButtonSpec send;
  send.label = std::string(ui_text(kSendResetLink));
  send.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  send.closes_dialog = false;
  send.is_default = true;
  send.action = [email, login](const ov::OverlayHandles& handles, ov::OverlayId dialog, qc::WidgetId) {
    host::submit_password_reset(*email, login, handles, dialog);
  };
  std::vector<ov::DialogButtonSpec> buttons;
  buttons.push_back(std::move(cancel));
  buttons.push_back(std::move(send));
  ov::DialogOptions options = host::standard_dialog_frame(std::string(ui_text(kForgotTitle)), std::move(buttons));
  options.margins = ov::Edges{12, 12, 12, 12};
  options.min_size = ov::Size2{220, 0};
  options.max_size = ov::Size2{520, 0};
  options.content = ov::DialogBodyBuilder(
      [email](ov::DialogContext& ctx) -> ov::DialogRefresher { return forgot_password_email_content(email, ctx); });
  const ov::OverlayId id = ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
  wake_ui_thread();
  return id;
}

}  // namespace daxo_app_shared::shell
