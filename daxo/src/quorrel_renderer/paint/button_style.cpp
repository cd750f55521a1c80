#include "quorrel_renderer/paint/button_style.hpp"

#include <cmath>

namespace daxo::quorrel_renderer {

namespace {

Rgba rgba_of(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }
Rgb rgb_of(const daxo_app_shared::appthemes::Rgb& c) { return {c.r, c.g, c.b}; }

}  // namespace

BoxStyle solid_box_border(const Rgba& colour, float width, float radius) {
  BorderSide side;
  side.style = BorderStyle::Solid;
  side.colour = colour;
  side.line_width = width;
  BoxStyle style;
  style.top = style.right = style.bottom = style.left = side;
  style.radii = {radius, radius, radius, radius};
  return style;
}

// Theme entries the button reads. The destructive-action group of the button
// look lives in the theme's rose and error fields:
//   danger border / selected border / focus border = rose_light / rose / rose_alt
//   danger fill / selected fill                   = error_fill / error_border
//   danger label / selected-or-focused label      = error_text / error_text_strong
//   control corner radius                         = corner_radius
ButtonStyle button_style_from_theme(const ThemeSnapshot& theme) {
  const float radius = std::fmax(theme.corner_radius, 0.0f);
  const float inner_radius = std::fmax(theme.corner_radius - 3.0f, 0.0f);
  ButtonStyle style;
  style.border = solid_box_border(rgba_of(theme.outline), 1.0f, radius);
  style.border_selected = solid_box_border(rgba_of(theme.outline_strong), 1.0f, radius);
  style.focus_ring = solid_box_border(rgba_of(theme.accent), 2.0f, inner_radius);
  style.fill = rgb_of(theme.button_fill);
  style.fill_selected = rgb_of(theme.button_fill_selected);
  style.fill_alpha = 1.0f;
  style.hover_overlay = rgba_of(theme.accent_hover);
  style.pressed_overlay = rgba_of(theme.accent_pressed);
  style.label_colour = theme.text;
  style.icon_colour = theme.text;
  style.label_colour_strong = theme.text_strong;
  style.icon_colour_strong = theme.text_strong;
  return style;
}

void danger_button_style(ButtonStyle& style, const ThemeSnapshot& theme) {
  const float radius = std::fmax(theme.corner_radius, 0.0f);
  const float inner_radius = std::fmax(theme.corner_radius - 3.0f, 0.0f);
  style = button_style_from_theme(theme);
  style.fill = rgb_of(theme.error_fill);
  style.fill_selected = rgb_of(theme.error_border);
  style.border = solid_box_border(rgba_of(theme.rose_light), 1.0f, radius);
  style.border_selected = solid_box_border(rgba_of(theme.rose), 1.0f, radius);
  style.focus_ring = solid_box_border(rgba_of(theme.rose_alt), 2.0f, inner_radius);
  // The label colour pair is kept for the label and again for the icons.
  style.label_colour = theme.error_text;
  style.label_colour_strong = theme.error_text_strong;
  style.icon_colour = theme.error_text;
  style.icon_colour_strong = theme.error_text_strong;
}

}  // namespace daxo::quorrel_renderer
