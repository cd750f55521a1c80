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
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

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

// Where the menu opens: at a widget, else at a laid-out rectangle, else (no
// rectangle) a control-high, 180-wide rectangle at the window centre.
struct ThemeMenuAnchor {
  std::optional<std::uint64_t> widget;
  std::optional<daxo::quorrel_overlay::runtime::LogicalRect> rect;
};

// The overlay record of a small menu below `at` (a surface-coloured context menu with
// the menu border, radius 12, 16 px from the window's edges, dismissed by a
// tap outside), `size` logical pixels; the theme and language menus use it.
daxo::quorrel_overlay::runtime::OverlaySpec anchored_menu_spec(const appthemes::ThemeSnapshot& theme,
                                                               const daxo::quorrel_overlay::runtime::Anchor& at,
                                                               daxo::quorrel_overlay::runtime::Size2 size);

// The overlay spec and rows of the menu for the current theme index, styled
// by `theme`; each row's action posts SetTheme to `shell`.
struct ThemeMenuRequest {
  daxo::quorrel_overlay::runtime::OverlaySpec spec;
  daxo::quorrel_overlay::runtime::MenuSpec menu;
};
ThemeMenuRequest theme_menu_request(const shell::ShellHandle& shell, const ThemeMenuAnchor& anchor,
                                    const appthemes::ThemeSnapshot& theme, AppLanguage language);
// Reads the current theme index and queues the menu in the window's overlay
// runtime (which wakes the UI).
void open_theme_menu(const daxo::quorrel_overlay::runtime::OverlayHandles& overlays, const shell::ShellHandle& shell,
                     const ThemeMenuAnchor& anchor, const appthemes::ThemeSnapshot& theme, AppLanguage language);

}  // namespace daxo_app_shared::host
