#include "host/app/sign_in_results.hpp"

#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "core/zrCore/sign_in/verification.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::host {


namespace {

constexpr std::string_view kUpdateRequiredPrefix = "APP_UPDATE_REQUIRED:";

void message(const ov::OverlayHandles& overlays, TextId title, std::string text) {
  (void)open_message_dialog(overlays, std::string(ui_text(title)), std::move(text));
}

// Installs the session and queues its landing page; false when stale.
bool land(const SignInSuccess& success, const SignInPorts& ports, const shell::ShellHandle& shell,
          bool verification) {
  if (!ports.apply_signed_in_session || !ports.apply_signed_in_session(success)) return false;
  const std::uint8_t last = ports.last_viewed_page ? ports.last_viewed_page() : 5;
  // Posted: this update already took the command queue, so they run next.
  shell::post_shell_command(
      shell, shell::ShellCommand::navigate_to(sign_in_landing_page(success, last, verification)));
  shell::post_shell_command(shell, shell::ShellCommand::plain(shell::ShellCommandKind::CloseDrawer));
  return true;
}

}  // namespace

SignInSuccess sign_in_success_of(const zrcore::SignInSnapshot& snapshot) {
  SignInSuccess success;
  success.kind = 1;
  success.sign_in_generation = snapshot.sign_in_generation;
  success.stage = static_cast<std::uint8_t>(snapshot.next_stage);
  if (snapshot.restoration) success.restored_notice = std::string(ui_text(TextId{2, 17}));
  return success;
}

TextId verification_failure_title(const zrcore::SessionSnapshot& snapshot) {
  return zrcore::verification_runs_for(snapshot) ? TextId{14, 13} : TextId{20, 31};
}

bool apply_sign_in_success(const SignInSuccess& success) {
  ClientStateLock client = lock_client_state();
  if (success.kind == 1) return success.sign_in_generation == client->sign_in_generation;
  zrcore::apply_signed_in_session(client, success.session);
  return true;
}

bool sign_in_results_waiting(const SignInCells& c, const SignInPorts& ports) {
  const LoginPageHandles& l = c.login;
  return l.google_sign_in_started->load() || l.sign_in->has_outcome() || l.password_reset->has_outcome() ||
         l.create_account->has_outcome() || c.verification->has_outcome() || c.resend->has_outcome() ||
         c.completion->has_outcome() || (ports.update_required_waiting && ports.update_required_waiting());
}

shell::ShellPage sign_in_landing_page(const SignInSuccess& success, std::uint8_t last_viewed_page,
                                      bool verification) {
  if (success.stage == 1) return shell::ShellPage::Onboarding;
  if (success.stage != 0) return shell::ShellPage::Verify;
  if (verification)
    for (const auto& text : success.session_texts)
      if (text.empty()) return shell::ShellPage::Login;
  return shell::shell_page_from_last_viewed(last_viewed_page);
}

void apply_login_page_results(const LoginPageHandles& login, const SignInPorts& ports,
                              const ov::OverlayHandles& overlays, const shell::ShellHandle& shell) {
  // 1. A service refused this version: closing the notice ends the program.
  if (ports.take_update_required) {
    if (auto notice = ports.take_update_required(); notice && notice->starts_with(kUpdateRequiredPrefix)) {
      std::string text = fill_placeholder(ui_text(TextId{2, 19}), "{current}", zrcore::kAppVersion);
      text = fill_placeholder(text, "{required}",
                              std::string_view(*notice).substr(kUpdateRequiredPrefix.size()));
      const ov::OverlayId id = open_message_dialog(overlays, std::string(ui_text(TextId{2, 18})), std::move(text));
      if (ports.exit_after_update_required) ov::overlay_on_dismiss(overlays, id, ports.exit_after_update_required);
    }
  }

  // 2. The browser came back to a Google sign-in still running: its dialog
  // (and Cancel) gives way to a plain busy overlay.
  if (login.google_sign_in_started->exchange(false) && shared_status_snapshot(*login.sign_in).in_flight) {
    close_overlay_in_slot(overlays, *login.sign_in_overlay);
    open_busy_overlay(overlays, *login.sign_in_overlay, std::string(ui_text(TextId{2, 21})));
  }

  // 3. E-mail or Google sign-in.
  if (auto outcome = login.sign_in->take_outcome()) {
    close_overlay_in_slot(overlays, *login.sign_in_overlay);
    // A sender left by a Google attempt is spent: dropped here.
    std::shared_ptr<zrcore::GoogleCancelSender> spent = login.google_cancel->exchange(nullptr);
    spent.reset();
    if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
      if (!failure->is(kGoogleSignInCancelled) && !failure->text.starts_with(kUpdateRequiredPrefix))
        message(overlays, TextId{2, 11}, failure->text);
    } else {
      const auto& success = std::get<SignInSuccess>(*outcome);
      // The notice opens over the page the navigation lands on.
      if (land(success, ports, shell, false) && success.restored_notice)
        message(overlays, TextId{2, 16}, std::string(ui_text(TextId{2, 17})));
    }
  }

  // 4. Password reset.
  if (auto reset = login.password_reset->take_outcome()) {
    close_overlay_in_slot(overlays, *login.password_reset_overlay);
    if (auto* failure = std::get_if<ClientTaskError>(&*reset)) {
      message(overlays, TextId{2, 14}, failure->text);
    } else {
      message(overlays, TextId{2, 12}, std::string(ui_text(TextId{2, 13})));
    }
  }

  // 5. Account creation: a new account has nothing to restore, so a
  // restoration notice is dropped.
  if (auto outcome = login.create_account->take_outcome()) {
    close_overlay_in_slot(overlays, *login.create_account_overlay);
    if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
      // A refused version has its own notice (step 1); its code is no
      // message for the account error dialog.
      if (!failure->text.starts_with(kUpdateRequiredPrefix)) {
        if (ports.show_account_error_dialog) {
          ports.show_account_error_dialog(failure->text);
        } else {
          show_account_error_dialog(overlays, failure->text);
        }
      }
    } else {
      (void)land(std::get<SignInSuccess>(*outcome), ports, shell, false);
    }
  }
}

void take_sign_in_results(const SignInCells& cells, const SignInPorts& ports,
                          const ov::OverlayHandles& overlays, const shell::ShellHandle& shell) {
  apply_login_page_results(cells.login, ports, overlays, shell);

  // 6. Verification and its resend. A resend that finds the account active
  // needs no dialog, but a verification outcome waiting beside it is still
  // handled: dropping it would never apply the new session.
  auto verification = cells.verification->take_outcome();
  if (auto resend = cells.resend->take_outcome()) {
    close_overlay_in_slot(overlays, *cells.verification_overlay);
    if (auto* failure = std::get_if<ClientTaskError>(&*resend)) {
      message(overlays, TextId{14, 12}, failure->text);
    } else {
      const zrcore::SessionSnapshot snapshot =
          ports.read_session_snapshot ? ports.read_session_snapshot() : zrcore::SessionSnapshot{};
      const bool active = snapshot.checkpoint && snapshot.checkpoint->account_state == "active";
      if (!active) message(overlays, TextId{20, 122}, snapshot.status_message);
    }
  }
  if (verification) {
    close_overlay_in_slot(overlays, *cells.verification_overlay);
    if (auto* failure = std::get_if<ClientTaskError>(&*verification)) {
      if (!failure->text.starts_with(kUpdateRequiredPrefix)) {
        const zrcore::SessionSnapshot snapshot =
            ports.read_session_snapshot ? ports.read_session_snapshot() : zrcore::SessionSnapshot{};
        message(overlays, verification_failure_title(snapshot), failure->text);
      }
    } else {
      (void)land(std::get<SignInSuccess>(*verification), ports, shell, true);
    }
  }
}

void take_account_completion(const SignInCells& cells, const SignInPorts& ports,
                             const ov::OverlayHandles& overlays, const shell::ShellHandle& shell) {
  auto outcome = cells.completion->take_outcome();
  if (!outcome) return;
  close_overlay_in_slot(overlays, *cells.completion_overlay);
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    message(overlays, TextId{14, 19}, failure->text);
  } else {
    (void)land(std::get<SignInSuccess>(*outcome), ports, shell, false);
  }
}

}  // namespace daxo_app_shared::host
