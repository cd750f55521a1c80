#include "core/zrCore/sign_in/google_sign_in.hpp"
#include "core/zrCore/sign_in/session_tasks.hpp"
#include "pages/onboarding_public_identity.hpp"
#include "pages/settings_tasks.hpp"
#include "session_cache/client_state.hpp"
#include "shell/pages/sign_in_dialogs.hpp"
#include "shell/pages/verify_actions.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The sign-in screens' actions reach the view (its forms and overlay
// runtime) once the view exists; their results wait in the host's sign-in
// handles. Then the background session tasks, the public identity dialog
// and the "Update required" notice.
void wire_sign_in(HostWiring& w) {
  host::HostConfig& config = w.config;
  ShellPorts& ports = w.ports;
  auto on_view_overlays = [view_slot = w.view_slot](auto action) {
    return [view_slot, action] {
      const std::shared_ptr<ShellView> shell_view = view_slot->lock();
      if (shell_view && shell_view->view_state() && shell_view->view_state()->runtime_handles.overlay_handles.runtime)
        action(*shell_view, shell_view->view_state()->runtime_handles.overlay_handles);
    };
  };
  const host::LoginPageHandles login = config.sign_in.login;
  ports.sign_in.submit_login = on_view_overlays(
      [login](ShellView& v, const ov::OverlayHandles& o) { submit_login(*v.login_cells().form, login, o); });
  ports.sign_in.open_google_sign_in =
      on_view_overlays([login](ShellView&, const ov::OverlayHandles& o) { open_google_sign_in_dialog(login, o); });
  ports.sign_in.open_forgot_password = on_view_overlays(
      [login](ShellView&, const ov::OverlayHandles& o) { (void)open_forgot_password_dialog(login, o); });
  ports.submit_create_account = on_view_overlays([login](ShellView& v, const ov::OverlayHandles& o) {
    submit_create_account(*v.create_account_cells().form, login, o);
  });
  ports.verify.return_to_sign_in = [] { zrcore::sign_in_to_existing_account(); };
  // The background session tasks the host starts: the account status check
  // and the recovery of a sign-in saved half way.
  config.services.check_account_status_change = [](zrcore::SessionCredentials session) {
    return zrcore::check_account_status_change(std::move(session));
  };
  config.services.account_recovery_task = [] { return zrcore::saved_sign_in_recovery_task(); };
  // The verify page's code check and code request, on the view's overlays.
  ports.verify.submit_code = on_view_overlays([cells = config.sign_in](ShellView& v, const ov::OverlayHandles& o) {
    submit_verification_code(*v.verify_cells().code, cells, o);
  });
  ports.verify.resend_code = on_view_overlays(
      [cells = config.sign_in](ShellView&, const ov::OverlayHandles& o) { resend_verification_code(cells, o); });
  ports.submit_account_details = on_view_overlays([cells = config.sign_in](ShellView& v, const ov::OverlayHandles& o) {
    submit_account_details(*v.onboarding_cells().form, cells, o);
  });
  ports.account_names_changed = [](std::string_view first, std::string_view last) {
    zrcore::remember_typed_account_names(first, last);
  };
  // The onboarding dialog of an account still choosing its public identity,
  // driven by the host's gate; its task results ask for an update.
  {
    daxo_app_shared::pages::PublicIdentityDialog identity_dialog;
    config.services.public_identity =
        daxo_app_shared::pages::public_identity_dialog_port(identity_dialog, w.view_overlays);
    config.services.page_probes = [slot = identity_dialog.slot, earlier = config.services.page_probes] {
      return (earlier && earlier()) || slot->has_outcome();
    };
  }
  // Closing the "Update required" notice ends the program.
  config.services.sign_in.exit_after_update_required = [] { daxo_app_shared::pages::exit_after_update_required(); };
}

}  // namespace daxo_app_shared::shell::wiring
