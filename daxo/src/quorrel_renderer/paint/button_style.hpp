// The look of a push button as the button painter reads it, the default look
// from a theme and the look of destructive-action buttons ("Delete").
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo::quorrel_renderer {

using daxo_app_shared::appthemes::PackedColour;
using daxo_app_shared::appthemes::ThemeSnapshot;

using Rgb = std::array<float, 3>;

struct IconOutline {
  std::uint32_t kind = 0;      // 1 = on
  PackedColour dark_content;   // outline colour behind dark content
  PackedColour light_content;  // outline colour behind light content
  float width = 0.0f;          // logical pixels
};

// What a hovered or pressed button replaces; each item only when flagged.
struct ButtonStateStyle {
  std::uint8_t fill_flags = 0;  // bit of value 1: replace the fill colour
  Rgb fill{};
  std::uint8_t replace_fill_alpha = 0;
  float fill_alpha = 0.0f;
  std::optional<IconOutline> icon_outline;
  std::optional<BoxStyle> border;
  std::uint8_t replace_label_colour = 0;
  PackedColour label_colour;
  std::uint8_t replace_icon_colour = 0;
  PackedColour icon_colour;
};

struct ButtonStyle {
  ButtonStateStyle hover_style;
  ButtonStateStyle pressed_style;  // wins over the hover style
  IconOutline icon_outline;
  std::optional<float> font_size;    // absent: the theme's body size, at least 1
  std::optional<float> line_height;  // absent: the larger of the theme's and the font size
  BoxStyle border;
  BoxStyle border_selected;
  BoxStyle focus_ring;
  std::optional<BoxShadow> shadow;  // drawn under the body when present
  Rgb fill{};
  Rgb fill_selected{};
  float fill_alpha = 1.0f;
  Rgba hover_overlay{};
  Rgba pressed_overlay{};
  PackedColour label_colour;
  PackedColour label_colour_strong;  // selected or focused
  PackedColour icon_colour;
  PackedColour icon_colour_strong;
};

// A solid border of the same colour and width on all four sides with the
// same radius on every corner.
BoxStyle solid_box_border(const Rgba& colour, float width, float radius);

// The standard button look from a theme.
ButtonStyle button_style_from_theme(const ThemeSnapshot& theme);

// Fills `style` with the look of destructive-action buttons: the standard
// look of `theme` with the theme's destructive-action entries in place of the
// fills, the three state borders and the label and icon colour pairs. The
// caller passes the theme it paints with (the current theme).
void danger_button_style(ButtonStyle& style, const ThemeSnapshot& theme);

}  // namespace daxo::quorrel_renderer
