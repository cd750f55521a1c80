// The theme choice menu: its five entries in menu order with the current
// theme marked, and its size. Picking an entry posts SetTheme; the host's
// next update applies it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/shell/shell_state.hpp"
#include "local_settings/local_settings.hpp"

namespace daxo_app_shared::host {

struct ThemeMenuEntry {
  std::uint8_t theme = 0;
  std::string text;           // "( ) " + name
  std::string selected_text;  // "(o) " + name
  bool selected = false;
};

// The menu order of the theme indices.
inline constexpr std::uint8_t kThemeMenuOrder[5] = {4, 0, 1, 2, 3};

std::vector<ThemeMenuEntry> theme_menu_entries(std::uint8_t current_theme, AppLanguage language);
// Width from the longest translated name (in characters): n x 8.5 + 52,
// kept within 172..260; height: control size (at least 1) x 5 + 48.
std::pair<float, float> theme_menu_size(AppLanguage language, float control_size);
// An entry's action: posts SetTheme with its index.
void theme_menu_pick(const shell::ShellHandle& shell, std::uint8_t theme);

}  // namespace daxo_app_shared::host
