// The application menu's account entries while the menu has none of its
// own: "Settings" (opens the settings page), "Contacts" (opens the contacts
// page) and "Sign Out" (closes the drawer, then asks for the sign-out). The other builders' parts pass
// through; once the menu builds entries itself, this adds nothing.
#pragma once

#include <memory>

#include "pages/settings_page.hpp"
#include "shell/drawers/drawer_container.hpp"

namespace daxo_app_shared::pages {

std::shared_ptr<shell::DrawerBuilders> with_account_menu_entries(std::shared_ptr<shell::DrawerBuilders> inner,
                                                                 SettingsPageContext ctx);

}  // namespace daxo_app_shared::pages
