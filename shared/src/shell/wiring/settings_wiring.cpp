#include "core/zrCore/sign_in/account_identity.hpp"
#include "pages/settings_page.hpp"
#include "pages/settings_tasks.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The settings and linked devices pages, on the host's settings cells; the
// account section's reader of the identity reply; the pages' port, reset,
// first tab and reload probe.
void wire_settings_and_account(HostWiring& w) {
  host::HostConfig& config = w.config;
  daxo_app_shared::pages::SettingsPageContext& settings = w.settings;
  settings.pages = config.settings_pages;
  settings.shell = config.shell;
  settings.ports.overlays = w.view_overlays;
  settings.ports.local_settings = [] { return daxo_app_shared::local_settings(); };
  settings.ports.session_cache = w.pages.handles.session.cache;
  // The account section reads the identity reply with the account identity
  // record's reader (the sign-in flows' one).
  daxo_app_shared::pages::set_account_details_reader(
      [](std::string_view json) -> daxo::Result<host::AccountDetails> {
        auto identity = zrcore::read_account_identity(json);
        if (!identity.ok()) return identity.error();
        const zrcore::AccountIdentity& a = identity.value();
        host::AccountDetails out;
        out.user_uuid = a.user_uuid;
        out.primary_email = a.primary_email;
        out.first_name = a.first_name;
        out.last_name = a.last_name;
        out.telephone = a.telephone;
        out.date_of_birth = a.date_of_birth;
        return out;
      });
  w.ports.settings = daxo_app_shared::pages::make_settings_service(settings);
  config.services.settings_pages = daxo_app_shared::pages::settings_pages_port(settings);
  config.page_resets.discard_settings_result = [settings] { daxo_app_shared::pages::reset_settings_page_state(settings); };
  config.commands.select_settings_first_tab = [tab = settings.selected_tab] { tab->set(0); };
  config.services.page_probes = [settings, earlier = config.services.page_probes] {
    return (earlier && earlier()) || daxo_app_shared::pages::calendar_settings_reload_needed(settings);
  };
}

}  // namespace daxo_app_shared::shell::wiring
