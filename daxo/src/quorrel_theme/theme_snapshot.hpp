// ThemeSnapshot: the visual theme every widget paints with. A plain value that
// owns no heap memory, so a copy is a byte copy; its graphics live in static
// data and the record only refers to them.
//
// Colour kinds: Rgba (four floats 0 to 1, straight alpha, sRGB), Rgb (three
// floats, the user adds the alpha), PackedColour (one 32-bit word whose bytes in
// memory are red, green, blue, alpha) and metrics (floats in logical pixels).
// The default member values are the built-in default theme; the program's
// colour themes fill every field.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace daxo_app_shared::appthemes {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Four bytes red, green, blue, alpha in memory order.
struct PackedColour {
  std::uint32_t word = 0;
  static constexpr PackedColour from_rgba_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                                std::uint8_t a) {
    // Assemble so that the bytes in memory read r, g, b, a on either byte order.
    std::array<std::uint8_t, 4> bytes{r, g, b, a};
    return PackedColour{std::bit_cast<std::uint32_t>(bytes)};
  }
  // An opaque colour from 0xRRGGBB.
  static constexpr PackedColour from_hex(std::uint32_t rgb) {
    return from_rgba_bytes(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                           static_cast<std::uint8_t>(rgb), 0xFF);
  }
  constexpr std::array<std::uint8_t, 4> bytes() const {
    return std::bit_cast<std::array<std::uint8_t, 4>>(word);
  }
  friend bool operator==(const PackedColour&, const PackedColour&) = default;
};

// A theme graphic: a named SVG document with its natural (view box) size.
struct ThemeGraphic {
  std::string_view name;
  std::string_view svg;
  float width = 0;
  float height = 0;
  friend bool operator==(const ThemeGraphic&, const ThemeGraphic&) = default;
};

// A graphic as a theme places it: the size to draw it at, its anchor (fraction
// of the area, x then y), a tint (RGBA) and a flag (set in every ornament).
// This is the theme graphic entry that the shell frame and the drawers
// container prepare and draw.
struct ThemeOrnament {
  const ThemeGraphic* graphic = nullptr;
  float width = 0;
  float height = 0;
  float anchor_x = 0;
  float anchor_y = 0;
  std::array<float, 4> tint{};
  std::uint8_t flag = 0;

  friend bool operator==(const ThemeOrnament& a, const ThemeOrnament& b) {
    bool same_graphic =
        a.graphic == b.graphic || (a.graphic != nullptr && b.graphic != nullptr && *a.graphic == *b.graphic);
    return same_graphic && a.width == b.width && a.height == b.height && a.anchor_x == b.anchor_x &&
           a.anchor_y == b.anchor_y && a.tint == b.tint && a.flag == b.flag;
  }
};

// A borrowed list in static data, compared element by element.
template <class T>
struct StaticList {
  std::span<const T> items;
  friend bool operator==(const StaticList& a, const StaticList& b) {
    return std::ranges::equal(a.items, b.items);
  }
};

using OrnamentList = StaticList<ThemeOrnament>;

struct PageOrnaments {
  std::string_view page;
  OrnamentList ornaments;
  friend bool operator==(const PageOrnaments&, const PageOrnaments&) = default;
};

struct RangeMarker {
  const ThemeGraphic* graphic = nullptr;
  // In linear light.
  Rgba colour;
  // Drawn size (logical px), anchor (fraction of the area, x then y) and
  // flag, as for every placed graphic.
  float width = 6;
  float height = 6;
  float anchor_x = 0.5f;
  float anchor_y = 0.5f;
  bool flag = true;
  friend bool operator==(const RangeMarker& a, const RangeMarker& b) {
    bool same_graphic =
        a.graphic == b.graphic || (a.graphic != nullptr && b.graphic != nullptr && *a.graphic == *b.graphic);
    return same_graphic && a.colour == b.colour && a.width == b.width && a.height == b.height &&
           a.anchor_x == b.anchor_x && a.anchor_y == b.anchor_y && a.flag == b.flag;
  }
};

// The super-pink theme's range markers; created once per process and shared.
struct RangeMarkerSet {
  std::array<std::uint32_t, 3> index_list{};
  std::array<RangeMarker, 6> markers{};
  const ThemeGraphic* star = nullptr;
  float width = 0;
  float height = 0;
  float anchor_x = 0;
  float anchor_y = 0;
  Rgba tint;
  bool flag = false;
  // Spin of the range marker, radians per second.
  float marker_spin = 0;

  friend bool operator==(const RangeMarkerSet& a, const RangeMarkerSet& b) {
    bool same_star = a.star == b.star || (a.star != nullptr && b.star != nullptr && *a.star == *b.star);
    return same_star && a.index_list == b.index_list && a.markers == b.markers && a.width == b.width &&
           a.height == b.height && a.anchor_x == b.anchor_x && a.anchor_y == b.anchor_y && a.tint == b.tint &&
           a.flag == b.flag && a.marker_spin == b.marker_spin;
  }
};

// A shared reference to a marker set, compared by content.
struct RangeMarkerRef {
  const RangeMarkerSet* set = nullptr;
  friend bool operator==(const RangeMarkerRef& a, const RangeMarkerRef& b) {
    return a.set == b.set || (a.set != nullptr && b.set != nullptr && *a.set == *b.set);
  }
};

struct OptionalColour {
  bool present = false;
  Rgba colour;
  friend bool operator==(const OptionalColour&, const OptionalColour&) = default;
};

struct ThemeSnapshot {
  // Colours (four floats), in the order the colour themes fill them.
  Rgba attention{0.96f, 0.08f, 0.48f, 1.00f};
  Rgba surface{1.00f, 1.00f, 1.00f, 1.00f};
  Rgba outline{0.74f, 0.79f, 0.86f, 1.00f};
  Rgba outline_strong{0.36f, 0.52f, 0.78f, 1.00f};
  Rgba accent{0.11f, 0.42f, 0.84f, 1.00f};
  Rgba accent_hover{0.11f, 0.42f, 0.84f, 0.08f};
  Rgba accent_pressed{0.11f, 0.42f, 0.84f, 0.28f};
  Rgba field_fill{0.99f, 0.995f, 1.00f, 1.00f};
  Rgba field_border{0.72f, 0.78f, 0.86f, 1.00f};
  Rgba field_border_focused{0.11f, 0.42f, 0.84f, 1.00f};
  Rgba field_hover{0.11f, 0.42f, 0.84f, 0.06f};
  Rgba field_pressed{0.11f, 0.42f, 0.84f, 0.18f};
  Rgba field_fill_alt{0.992f, 0.996f, 1.00f, 1.00f};
  Rgba field_border_alt{0.74f, 0.80f, 0.88f, 1.00f};
  Rgba menu_fill{0, 0, 0, 0};
  Rgba menu_border{0.36f, 0.52f, 0.78f, 1.00f};
  Rgba menu_accent{0.11f, 0.42f, 0.84f, 1.00f};
  Rgba menu_hover{0.11f, 0.42f, 0.84f, 0.05f};
  Rgba menu_pressed{0.11f, 0.42f, 0.84f, 0.14f};
  Rgba rose_light{0.89f, 0.64f, 0.68f, 1.00f};
  Rgba rose{0.82f, 0.31f, 0.38f, 1.00f};
  Rgba rose_alt{0.82f, 0.31f, 0.38f, 1.00f};
  Rgba green{0.25f, 0.61f, 0.39f, 1.00f};
  Rgba grey_light{0.89f, 0.91f, 0.94f, 1.00f};
  Rgba divider{0.78f, 0.83f, 0.90f, 1.00f};
  Rgba drawer_border{0.74f, 0.79f, 0.86f, 1.00f};
  Rgba dialog_fill{0.987f, 0.991f, 0.998f, 1.00f};
  Rgba dialog_border{0.76f, 0.81f, 0.89f, 1.00f};
  Rgba panel_fill{0.965f, 0.973f, 0.986f, 1.00f};
  Rgba panel_border{0.76f, 0.81f, 0.89f, 1.00f};
  Rgba document_fill{0.985f, 0.99f, 0.998f, 1.00f};
  Rgba document_border{0.76f, 0.81f, 0.89f, 1.00f};

  // Theme graphics: the app menu drawer's ornaments and the calendar drawer's.
  OrnamentList graphics_primary;
  OrnamentList graphics_secondary;
  // Every page's ornaments, by page name, and the range markers (super pink).
  StaticList<PageOrnaments> page_ornaments;
  RangeMarkerRef range_markers;

  // Packed colours, metrics and three-float tints, interleaved as the widgets
  // read them.
  PackedColour text = PackedColour::from_hex(0x222A36);
  PackedColour text_muted = PackedColour::from_hex(0x707A85);
  float control_height = 44;
  float font_size = 14;
  float line_height = 20;
  float corner_radius = 8;
  float field_height = 44;
  float field_font_size = 14;
  float field_line_height = 20;
  float field_corner_radius = 10;
  float dialog_button_height = 40;
  float input_font_size = 14;
  float dialog_font_size = 14;
  float dialog_gap = 8;
  float input_caret_font_size = 14;
  float dialog_padding = 8;
  Rgb button_fill{0.96f, 0.97f, 0.99f};
  Rgb button_fill_selected{0.82f, 0.89f, 0.99f};
  PackedColour text_strong = PackedColour::from_hex(0x193A6E);
  PackedColour field_text = PackedColour::from_hex(0x222A36);
  PackedColour field_text_muted = PackedColour::from_hex(0x707A85);
  PackedColour field_placeholder = PackedColour::from_hex(0x52637A);
  float menu_corner_radius = 10;
  Rgb menu_fill_alt{0.992f, 0.996f, 1.00f};
  Rgb menu_selected_fill{0.85f, 0.91f, 0.99f};
  PackedColour menu_text = PackedColour::from_hex(0x222A36);
  PackedColour menu_text_strong = PackedColour::from_hex(0x193A6E);
  Rgb error_fill{0.996f, 0.947f, 0.949f};
  Rgb error_border{0.985f, 0.865f, 0.878f};
  PackedColour error_text = PackedColour::from_hex(0x7C1C29);
  PackedColour error_text_strong = PackedColour::from_hex(0x7C1C29);
  Rgb calendar_background{0.99f, 0.99f, 1.00f};
  Rgb window_background{0.93f, 0.96f, 0.99f};
  Rgb window_background_alt{0.97f, 0.98f, 1.00f};
  float dialog_radius = 8;
  float panel_radius = 8;
  float overlay_radius = 8;
  Rgb clickbox_fill{0.92f, 0.96f, 1.00f};
  Rgb calendar_accent{0.31f, 0.47f, 0.77f};
  Rgb calendar_cell_fill{1.00f, 1.00f, 1.00f};
  Rgb calendar_cell_alt{0.97f, 0.97f, 0.98f};
  Rgb calendar_today_fill{0.79f, 0.86f, 0.96f};
  Rgb calendar_grid_line{0.83f, 0.85f, 0.88f};
  Rgb month_cell_fill{1.00f, 1.00f, 1.00f};
  Rgb month_cell_muted{0.955f, 0.957f, 0.962f};
  Rgb month_cell_hover{0.981f, 0.984f, 0.989f};
  Rgb month_highlight{0.96f, 0.84f, 0.75f};
  Rgb month_selected{0.82f, 0.89f, 0.99f};
  Rgb month_border{0.88f, 0.895f, 0.92f};
  Rgb month_border_strong{0.81f, 0.84f, 0.89f};

  // Accent override (super pink): a colour in linear light, kept twice.
  OptionalColour posts_accent;
  OptionalColour posts_accent_alt;

  friend bool operator==(const ThemeSnapshot&, const ThemeSnapshot&) = default;
};

static_assert(std::is_trivially_copyable_v<ThemeSnapshot>, "a theme snapshot is copied as bytes");

// The 32 four-float colours in record order, for code that fills or compares
// them by position.
inline std::array<Rgba*, 32> theme_colours(ThemeSnapshot& t) {
  return {
      &t.attention,     &t.surface,        &t.outline,        &t.outline_strong,   &t.accent,
      &t.accent_hover,  &t.accent_pressed, &t.field_fill,     &t.field_border,     &t.field_border_focused,
      &t.field_hover,   &t.field_pressed,  &t.field_fill_alt, &t.field_border_alt, &t.menu_fill,
      &t.menu_border,   &t.menu_accent,    &t.menu_hover,     &t.menu_pressed,     &t.rose_light,
      &t.rose,          &t.rose_alt,       &t.green,          &t.grey_light,       &t.divider,
      &t.drawer_border, &t.dialog_fill,    &t.dialog_border,  &t.panel_fill,       &t.panel_border,
      &t.document_fill, &t.document_border};
}

// The ten packed colours in record order.
inline std::array<PackedColour*, 10> theme_packed_colours(ThemeSnapshot& t) {
  return {&t.text,
          &t.text_muted,
          &t.text_strong,
          &t.field_text,
          &t.field_text_muted,
          &t.field_placeholder,
          &t.menu_text,
          &t.menu_text_strong,
          &t.error_text,
          &t.error_text_strong};
}

// The eighteen metrics in record order.
inline std::array<float*, 18> theme_metrics(ThemeSnapshot& t) {
  return {&t.control_height,        &t.font_size,       &t.line_height,        &t.corner_radius,
          &t.field_height,          &t.field_font_size, &t.field_line_height,  &t.field_corner_radius,
          &t.dialog_button_height,  &t.input_font_size, &t.dialog_font_size,   &t.dialog_gap,
          &t.input_caret_font_size, &t.dialog_padding,  &t.menu_corner_radius, &t.dialog_radius,
          &t.panel_radius,          &t.overlay_radius};
}

// The twenty-two three-float tints in record order.
inline std::array<Rgb*, 22> theme_tints(ThemeSnapshot& t) {
  return {&t.button_fill,         &t.button_fill_selected, &t.menu_fill_alt,
          &t.menu_selected_fill,  &t.error_fill,           &t.error_border,
          &t.calendar_background, &t.window_background,    &t.window_background_alt,
          &t.clickbox_fill,       &t.calendar_accent,      &t.calendar_cell_fill,
          &t.calendar_cell_alt,   &t.calendar_today_fill,  &t.calendar_grid_line,
          &t.month_cell_fill,     &t.month_cell_muted,     &t.month_cell_hover,
          &t.month_highlight,     &t.month_selected,       &t.month_border,
          &t.month_border_strong};
}

}  // namespace daxo_app_shared::appthemes
