#include "host/app/theme_menu.hpp"

#include <algorithm>

#include "languages/translations.hpp"

namespace daxo_app_shared::host {

namespace {
// Unicode scalar values of a UTF-8 text (continuation bytes are not counted).
std::size_t scalar_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
}  // namespace

std::vector<ThemeMenuEntry> theme_menu_entries(std::uint8_t current_theme, AppLanguage language) {
  std::vector<ThemeMenuEntry> out;
  out.reserve(5);
  for (std::uint8_t index : kThemeMenuOrder) {
    std::string_view name = translate(language, 0, app_theme_label_id(static_cast<AppTheme>(index)));
    ThemeMenuEntry e;
    e.theme = index;
    e.text = "( ) " + std::string(name);
    e.selected_text = "(o) " + std::string(name);
    e.selected = index == current_theme;
    out.push_back(std::move(e));
  }
  return out;
}

std::pair<float, float> theme_menu_size(AppLanguage language, float control_size) {
  std::size_t n = 0;
  for (std::uint8_t index : kThemeMenuOrder)
    n = std::max(n, scalar_count(translate(language, 0, app_theme_label_id(static_cast<AppTheme>(index)))));
  float width = std::clamp(static_cast<float>(n) * 8.5f + 52.0f, 172.0f, 260.0f);
  float row = control_size >= 1.0f ? control_size : 1.0f;  // also NaN
  return {width, row * 5.0f + 48.0f};
}

void theme_menu_pick(const shell::ShellHandle& shell, std::uint8_t theme) {
  shell::post_shell_command(shell, shell::ShellCommand::with_byte(shell::ShellCommandKind::SetTheme, theme));
}

}  // namespace daxo_app_shared::host
