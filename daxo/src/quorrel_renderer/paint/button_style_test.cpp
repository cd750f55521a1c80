/*
 * Builds the standard and the destructive button look from a theme and compares the resulting
 * fields with the theme entries they come from. Two tests share one theme of distinct values, one
 * runs a table of corner radii through both looks, and one pins fixed colours for a
 * default-constructed theme. Colours go through small converters first, because the theme and the
 * renderer use different colour types. Nothing is shared between tests, so they can run in any
 * order.
 */
#include "quorrel_renderer/paint/button_style.hpp"

#include <gtest/gtest.h>

namespace daxo::quorrel_renderer {
namespace {

using daxo_app_shared::appthemes::Rgb;

// ASSERT_TRUE guards the dereference of the optional style on the next line. A failed ASSERT
// leaves this helper only, so the calling test carries on with its other checks, and `what` tells
// which border failed.
void expect_solid_border(const BoxStyle& b, const Rgba& colour, float width, float radius, const char* what) {
  for (const BorderSide* side : {&b.top, &b.right, &b.bottom, &b.left}) {
    ASSERT_TRUE(side->style.has_value()) << what;
    EXPECT_EQ(*side->style, BorderStyle::Solid) << what;
    EXPECT_EQ(side->colour, colour) << what;
    EXPECT_EQ(side->line_width, width) << what;
  }
  EXPECT_EQ(b.radii, (std::array<float, 4>{radius, radius, radius, radius})) << what;
}

Rgba rgba(const daxo_app_shared::appthemes::Rgba& c) { return {c.r, c.g, c.b, c.a}; }
// Inside this unnamed namespace Rgb is the theme's struct and hides the renderer's alias of the
// same name, so the return type is spelled out as an array.
std::array<float, 3> rgb(const Rgb& c) { return {c.r, c.g, c.b}; }

// A theme whose every entry the button reads is distinct, so a swapped field shows.
ThemeSnapshot distinct_theme() {
  ThemeSnapshot t;
  t.outline = {0.01f, 0.02f, 0.03f, 1};
  t.outline_strong = {0.04f, 0.05f, 0.06f, 1};
  t.accent = {0.07f, 0.08f, 0.09f, 1};
  // The two overlays also differ in alpha, 0.13 against 0.17, so a conversion that dropped or
  // fixed the alpha would be noticed.
  t.accent_hover = {0.10f, 0.11f, 0.12f, 0.13f};
  t.accent_pressed = {0.14f, 0.15f, 0.16f, 0.17f};
  t.rose_light = {0.21f, 0.22f, 0.23f, 1};
  t.rose = {0.24f, 0.25f, 0.26f, 1};
  t.rose_alt = {0.27f, 0.28f, 0.29f, 1};
  t.button_fill = {0.31f, 0.32f, 0.33f};
  t.button_fill_selected = {0.34f, 0.35f, 0.36f};
  t.error_fill = {0.41f, 0.42f, 0.43f};
  t.error_border = {0.44f, 0.45f, 0.46f};
  t.text = PackedColour::from_hex(0x010203);
  t.text_strong = PackedColour::from_hex(0x040506);
  t.error_text = PackedColour::from_hex(0x070809);
  t.error_text_strong = PackedColour::from_hex(0x0A0B0C);
  // Large enough that no clamp acts: the outer radius stays 9 and the focus ring gets 9 - 3 = 6.
  t.corner_radius = 9;
  return t;
}

TEST(ButtonStyle, StandardLookFromTheme) {
  const ThemeSnapshot t = distinct_theme();
  const ButtonStyle s = button_style_from_theme(t);
  expect_solid_border(s.border, rgba(t.outline), 1, 9, "border");
  expect_solid_border(s.border_selected, rgba(t.outline_strong), 1, 9, "border_selected");
  expect_solid_border(s.focus_ring, rgba(t.accent), 2, 6, "focus_ring");
  EXPECT_EQ(s.fill, rgb(t.button_fill));
  EXPECT_EQ(s.fill_selected, rgb(t.button_fill_selected));
  EXPECT_EQ(s.fill_alpha, 1.0f);
  EXPECT_EQ(s.hover_overlay, rgba(t.accent_hover));
  EXPECT_EQ(s.pressed_overlay, rgba(t.accent_pressed));
  EXPECT_EQ(s.label_colour, t.text);
  EXPECT_EQ(s.icon_colour, t.text);
  EXPECT_EQ(s.label_colour_strong, t.text_strong);
  EXPECT_EQ(s.icon_colour_strong, t.text_strong);
  // The theme supplies none of the following, so they must keep the defaults of ButtonStyle.
  EXPECT_FALSE(s.shadow.has_value());
  EXPECT_FALSE(s.font_size.has_value());
  EXPECT_FALSE(s.line_height.has_value());
  EXPECT_EQ(s.icon_outline.kind, 0u);
  EXPECT_EQ(s.hover_style.fill_flags, 0);
  EXPECT_FALSE(s.pressed_style.border.has_value());
}

TEST(ButtonStyle, DangerLookReplacesOnlyTheDestructiveEntries) {
  const ThemeSnapshot t = distinct_theme();
  ButtonStyle s;
  s.fill_alpha = 0.25f;  // stale content of the record is overwritten
  s.shadow = BoxShadow{};
  // The call assigns the whole standard look before it sets the danger entries, which is what
  // removes the seeded shadow and brings the alpha back to 1.
  danger_button_style(s, t);
  expect_solid_border(s.border, rgba(t.rose_light), 1, 9, "border");
  expect_solid_border(s.border_selected, rgba(t.rose), 1, 9, "border_selected");
  expect_solid_border(s.focus_ring, rgba(t.rose_alt), 2, 6, "focus_ring");
  EXPECT_EQ(s.fill, rgb(t.error_fill));
  EXPECT_EQ(s.fill_selected, rgb(t.error_border));
  EXPECT_EQ(s.label_colour, t.error_text);
  EXPECT_EQ(s.label_colour_strong, t.error_text_strong);
  EXPECT_EQ(s.icon_colour, t.error_text);
  EXPECT_EQ(s.icon_colour_strong, t.error_text_strong);
  // Everything else is the standard look: the button tints, alpha, no shadow.
  EXPECT_EQ(s.hover_overlay, rgba(t.accent_hover));
  EXPECT_EQ(s.pressed_overlay, rgba(t.accent_pressed));
  EXPECT_EQ(s.fill_alpha, 1.0f);
  EXPECT_FALSE(s.shadow.has_value());
}

TEST(ButtonStyle, RadiiNeverGoBelowZero) {
  struct Case {
    float corner_radius;
    float outer;
    float focus;
  };
  // A radius of 2 would give the ring 2 - 3 = -1, so it is clamped to 0; 3 lands exactly on 0; -4
  // clamps both radii.
  for (const Case c : {Case{8, 8, 5}, Case{2, 2, 0}, Case{-4, 0, 0}, Case{3, 3, 0}}) {
    ThemeSnapshot t;
    t.corner_radius = c.corner_radius;
    ButtonStyle danger;
    danger_button_style(danger, t);
    const ButtonStyle standard = button_style_from_theme(t);
    // The cast gives both pointers the same type, without which the braced list could not be
    // deduced.
    for (const ButtonStyle* s : {static_cast<const ButtonStyle*>(&danger), &standard}) {
      EXPECT_EQ(s->border.radii[0], c.outer) << c.corner_radius;
      EXPECT_EQ(s->border_selected.radii[3], c.outer) << c.corner_radius;
      EXPECT_EQ(s->focus_ring.radii[1], c.focus) << c.corner_radius;
    }
  }
}

// These are exact comparisons with literals, so a change to the theme's default danger entries has
// to be made here too.
TEST(ButtonStyle, BuiltInDefaultDangerColours) {
  ButtonStyle s;
  danger_button_style(s, ThemeSnapshot{});
  EXPECT_EQ(s.border.top.colour, (Rgba{0.89f, 0.64f, 0.68f, 1.0f}));
  EXPECT_EQ(s.border_selected.top.colour, (Rgba{0.82f, 0.31f, 0.38f, 1.0f}));
  EXPECT_EQ(s.fill, (std::array<float, 3>{0.996f, 0.947f, 0.949f}));
  EXPECT_EQ(s.fill_selected, (std::array<float, 3>{0.985f, 0.865f, 0.878f}));
  EXPECT_EQ(s.label_colour.bytes(), (std::array<std::uint8_t, 4>{0x7C, 0x1C, 0x29, 0xFF}));
}

}  // namespace
}  // namespace daxo::quorrel_renderer
