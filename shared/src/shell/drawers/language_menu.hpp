// The language menu of the app menu's language entry: the 24 languages in
// the picker's order, each by its own name, the interface language marked;
// choosing one posts SetLanguage (also for the current one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/shell/shell_state.hpp"
#include "local_settings/local_settings.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::shell {

struct LanguageMenuEntry {
  std::uint8_t language = 0;
  // "( ) " or "(o) " and the language's name in itself.
  std::string text;
  bool selected = false;
};

std::vector<LanguageMenuEntry> language_menu_entries(AppLanguage current);

// Posts SetLanguage with the entry's language.
void set_language_action(const ShellHandle& shell, std::uint8_t language);

// Opens the menu, 248 wide, in the current theme.
void open_language_menu(const daxo::quorrel_overlay::runtime::OverlayHandles& overlays, const ShellHandle& shell);

}  // namespace daxo_app_shared::shell
