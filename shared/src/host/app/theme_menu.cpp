#include "host/app/theme_menu.hpp"

#include <algorithm>

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"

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

namespace ov = daxo::quorrel_overlay::runtime;

ThemeMenuRequest theme_menu_request(const shell::ShellHandle& shell, const ThemeMenuAnchor& anchor,
                                    const appthemes::ThemeSnapshot& theme, AppLanguage language) {
  std::uint8_t current = 0;
  {
    std::lock_guard guard(shell->lock);
    current = shell->state.theme;
  }
  const float row_height = theme.control_height >= 1.0f ? theme.control_height : 1.0f;  // also NaN
  const auto [width, height] = theme_menu_size(language, theme.control_height);

  // The entry look: the theme's button with its corner radius, the selected
  // entry's box 3 less (neither below 0).
  daxo::quorrel_renderer::ButtonStyle style = daxo::quorrel_renderer::button_style_from_theme(theme);
  const float corner = std::max(theme.corner_radius, 0.0f);
  const float inner = std::max(theme.corner_radius - 3.0f, 0.0f);
  style.border.radii = {corner, corner, corner, corner};
  style.border_selected.radii = {inner, inner, inner, inner};

  ThemeMenuRequest out;
  for (ThemeMenuEntry& entry : theme_menu_entries(current, language)) {
    ov::MenuActionRow row;
    row.label = entry.selected ? std::move(entry.selected_text) : std::move(entry.text);
    row.style = style;
    row.row_height = row_height;
    row.action = [shell, index = entry.theme](const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId) {
      theme_menu_pick(shell, index);
    };
    out.menu.items.emplace_back(std::move(row));
  }

  ov::Anchor at;
  if (anchor.widget) {
    at.kind = ov::kAnchorWidget;
    at.widget = *anchor.widget;
  } else {
    at.kind = ov::kAnchorRect;
    at.rect = anchor.rect.value_or(ov::LogicalRect{0.0f, 0.0f, 180.0f, row_height});
  }
  out.spec = anchored_menu_spec(theme, at, ov::Size2{width, height});
  return out;
}

ov::OverlaySpec anchored_menu_spec(const appthemes::ThemeSnapshot& theme, const ov::Anchor& at, ov::Size2 size) {
  ov::OverlaySpec spec;
  spec.placement = ov::Placement::anchored(at, size, ov::kSideBelow, ov::kAlignStart, 4.0f,
                                           ov::Edges{16.0f, 16.0f, 16.0f, 16.0f}, size);
  spec.surface_kind = ov::kSurfaceContextMenu;
  const appthemes::Rgba& fill = theme.surface;
  const appthemes::Rgba& edge = theme.menu_border;
  spec.surface_style.fill_tag = 1;
  spec.surface_style.fill = {fill.r, fill.g, fill.b, fill.a};
  spec.surface_style.border = daxo::quorrel_renderer::solid_box_border({edge.r, edge.g, edge.b, edge.a}, 1.0f, 12.0f);
  spec.z_base = 1000;
  spec.dismiss_on_outside_tap = true;
  spec.dismissible = true;
  return spec;
}

void open_theme_menu(const ov::OverlayHandles& overlays, const shell::ShellHandle& shell,
                     const ThemeMenuAnchor& anchor, const appthemes::ThemeSnapshot& theme, AppLanguage language) {
  ThemeMenuRequest request = theme_menu_request(shell, anchor, theme, language);
  (void)ov::overlay_open_menu(overlays, std::move(request.spec), std::move(request.menu));
}

}  // namespace daxo_app_shared::host
