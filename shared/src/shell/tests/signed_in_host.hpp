// Test support: the host's outward services for a fixed signed-in account
// ("u-1") that touch nothing outside the process, and shell ports that read
// no session, storage or settings.
#pragma once

#include <string>
#include <vector>

#include "host/app/app_host.hpp"
#include "shell/shell.hpp"

namespace daxo_app_shared::shell::testing {

// Fills two structs of callbacks with lambdas that capture nothing and answer with constants, so
// host and shell can run under test. The first plays the host's services, the second the shell's
// ports, and both report a signed-in user. Each is returned by value, so a test can replace single
// members.
inline host::HostServices signed_in_services() {
  host::HostServices s;
  // The chain assigns from the right, so the five members end up with the same do-nothing
  // callable.
  s.install_analytics_upload = s.install_realtime_channel = s.install_realtime_hooks = s.install_restore_calls =
      s.restore_persisted_session_once = [] {};
  s.account_inputs = [] {
    host::AccountInputs in;
    in.signed_in = true;
    // Session user, reset key and analytics key share one id and so describe one account.
    in.session_user = "u-1";
    in.reset_key = "u-1";
    return in;
  };
  s.analytics_account_key = [] { return std::string("u-1"); };
  s.own_client_id = [] { return std::string("self"); };
  s.take_realtime_messages = [] { return std::vector<RObj>{}; };
  s.realtime_effects = [](const host::RealtimeDispatchResult&) {};
  s.startup_restore = [] { return false; };
  s.take_auth_state_changed = [] { return false; };
  s.set_inactive = [](bool) {};
  s.bind_analytics_account = [](const std::string&) {};
  s.screen_opened = [](std::string_view) {};
  s.update_local_settings = [](const LocalSettingsChange&) { return daxo::Status{}; };
  s.local_settings = [] { return LocalSettings{}; };
  s.update_request_flags = [] { return false; };
  s.realtime_inbox_pending = [] { return false; };
  return s;
}

inline ShellPorts quiet_ports() {
  ShellPorts p;
  p.language = [] { return AppLanguage::En; };
  p.signed_in = [] { return true; };
  p.account_has_no_calendars = [] { return false; };
  p.ready_user_key = [] { return std::optional<std::string>(); };
  p.secure_read = [] { return SecureRead(); };
  return p;
}

}  // namespace daxo_app_shared::shell::testing
