/*
 * Builds the language rows, opens them as an overlay menu and turns a chosen row into a shell
 * command. open_language_menu makes the rows from the language in the local settings, so the mark
 * is worked out afresh at each opening. Each row's action posts through set_language_action;
 * nothing here writes the settings itself.
 */
#include "shell/drawers/language_menu.hpp"

#include <algorithm>

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "host/app/theme_menu.hpp"
#include "shell/drawers/app_menu.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;

std::vector<LanguageMenuEntry> language_menu_entries(AppLanguage current) {
  std::vector<LanguageMenuEntry> out;
  for (std::uint8_t language : kLanguagePickerOrder) {
    LanguageMenuEntry e;
    e.language = language;
    e.selected = language == static_cast<std::uint8_t>(current);
    // The language is passed both as the one to translate into and as the one to name, so the name
    // does not depend on the interface language.
    const std::string name(translate(static_cast<AppLanguage>(language), 0, language_name_id(language)));
    e.text = (e.selected ? "(o) " : "( ) ") + name;
    out.push_back(std::move(e));
  }
  return out;
}

// Without a shell the choice is dropped.
void set_language_action(const ShellHandle& shell, std::uint8_t language) {
  if (shell) post_shell_command(shell, ShellCommand::with_byte(ShellCommandKind::SetLanguage, language));
}

void open_language_menu(const ov::OverlayHandles& overlays, const ShellHandle& shell) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  const float row_height = std::max(theme.control_height, 1.0f);
  ov::MenuSpec menu;
  for (LanguageMenuEntry& entry : language_menu_entries(local_settings().language)) {
    ov::MenuActionRow row;
    row.label = std::move(entry.text);
    row.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    row.row_height = row_height;
    row.selected = entry.selected;
    // The action can run after this function has returned, so it holds its own copies of the shell
    // handle and the language byte.
    row.action = [shell, language = entry.language](const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId) {
      set_language_action(shell, language);
    };
    menu.items.emplace_back(std::move(row));
  }
  constexpr float kWidth = 248.0f;
  // Taken while the rows are still in `menu`, which is moved away below; 24 rows of 32 give 768.
  const float height = row_height * static_cast<float>(menu.items.size());
  ov::Anchor at;
  at.kind = ov::kAnchorRect;
  at.rect = ov::LogicalRect{16.0f, 16.0f, kWidth, row_height};
  (void)ov::overlay_open_menu(overlays, host::anchored_menu_spec(theme, at, ov::Size2{kWidth, height}), std::move(menu));
}

}  // namespace daxo_app_shared::shell
