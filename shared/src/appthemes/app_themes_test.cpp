/*
 * Checks the theme records made by theme_snapshot_for and build_app_theme against fixed values.
 * Colours are read by member name or by position through theme_colours, and the super_pink extras
 * are followed through their pointers to the graphics they name. The tests need no particular
 * order: the one object they share, the range-marker set, is created by whichever call comes first
 * and is then compared by address.
 */
#include "appthemes/app_themes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace daxo_app_shared::appthemes {
namespace {

// The hexadecimal form of a float colour: each component times 255, rounded.
std::uint32_t hex_of(const Rgba& c) {
  // Rounding to the nearest byte makes a short decimal hit its hexadecimal form: 0.11 * 255 =
  // 28.05 gives 0x1C, 0.42 gives 107 = 0x6B and 0.84 gives 214 = 0xD6, so the light accent reads
  // 0x1C6BD6. Alpha is left out.
  auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(v * 255.0f)); };
  return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// The per-theme loops below run over this list, so a new theme is covered by them only once it is
// added here.
constexpr AppTheme kAll[] = {AppTheme::ClassicDark, AppTheme::CoastalLight, AppTheme::GraphiteDark,
                             AppTheme::SuperPink, AppTheme::ClassicLight};

TEST(AppThemes, QuotedPaletteValues) {
  ThemeSnapshot light = theme_snapshot_for(AppTheme::ClassicLight);
  EXPECT_EQ(hex_of(light.surface), 0xFFFFFFu);
  EXPECT_EQ(hex_of(light.accent), 0x1C6BD6u);
  EXPECT_EQ(light.accent, (Rgba{0.11f, 0.42f, 0.84f, 1.0f}));
  ThemeSnapshot dark = theme_snapshot_for(AppTheme::ClassicDark);
  EXPECT_EQ(hex_of(dark.surface), 0x252D38u);
  EXPECT_EQ(hex_of(dark.accent), 0xADD1FFu);
  EXPECT_FLOAT_EQ(dark.surface.r, 0.145f);  // two digits cannot give 0x25; three do

  // One member from the start, one from the middle and one from a later part of each theme's
  // colours, so a table entered under the wrong theme shows up.
  struct Case {
    AppTheme theme;
    Rgb first_tint, selection, background;
  } tints[] = {
      {AppTheme::ClassicLight, {0.96f, 0.97f, 0.99f}, {0.82f, 0.89f, 0.99f}, {0.99f, 0.99f, 1.0f}},
      {AppTheme::ClassicDark, {0.17f, 0.20f, 0.25f}, {0.23f, 0.35f, 0.55f}, {0.08f, 0.10f, 0.13f}},
      {AppTheme::CoastalLight, {0.93f, 0.97f, 0.96f}, {0.72f, 0.89f, 0.87f}, {0.982f, 0.989f, 0.974f}},
      {AppTheme::GraphiteDark, {0.15f, 0.18f, 0.20f}, {0.23f, 0.45f, 0.43f}, {0.06f, 0.07f, 0.08f}},
      {AppTheme::SuperPink, {1.0f, 0.93f, 0.97f}, {0.96f, 0.75f, 0.86f}, {1.0f, 0.97f, 0.985f}},
  };
  for (const auto& c : tints) {
    ThemeSnapshot t = theme_snapshot_for(c.theme);
    EXPECT_EQ(t.button_fill, c.first_tint);
    EXPECT_EQ(t.button_fill_selected, c.selection);
    EXPECT_EQ(t.calendar_background, c.background);
  }
}

TEST(AppThemes, CopiedPositionsPackedColoursAndMetrics) {
  for (AppTheme theme : kAll) {
    ThemeSnapshot t = theme_snapshot_for(theme);
    auto c = theme_colours(t);
    // Pairs of {copy, source} positions in theme_colours. Changing a source colour in a theme
    // means changing its copies too; position 13, for example, is repeated at 29 and 31.
    const std::pair<int, int> copies[] = {{7, 1},  {8, 2},  {9, 4},  {10, 5},  {11, 6},  {14, 2}, {15, 3},
                                          {16, 4}, {17, 5}, {18, 6}, {28, 12}, {29, 13}, {31, 13}};
    for (auto [to, from] : copies)
      EXPECT_EQ(*c[static_cast<std::size_t>(to)], *c[static_cast<std::size_t>(from)]);
    // Every theme has the same attention colour: 0.96, 0.08 and 0.48 round to 245, 20 and 122.
    EXPECT_EQ(hex_of(t.attention), 0xF5147Au);
    // Every colour component is a decimal of at most three digits.
    for (Rgba* colour : c) {
      for (float v : {colour->r, colour->g, colour->b, colour->a}) {
        // The tolerance absorbs float rounding only. A component entered as a byte fraction fails:
        // 28 / 255 * 1000 is 109.804, well away from a whole number.
        EXPECT_NEAR(v * 1000.0f, std::round(v * 1000.0f), 2e-3f) << v;
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
      }
    }
    EXPECT_EQ(t.corner_radius, 8.0f);
    EXPECT_EQ(t.control_height, 35.0f);
    EXPECT_EQ(t.dialog_font_size, 12.0f);
    EXPECT_EQ(t.text, t.field_text);
    EXPECT_EQ(t.text, t.menu_text);
    EXPECT_EQ(t.text_strong, t.menu_text_strong);
    EXPECT_EQ(t.text.bytes()[3], 0xFF);
  }
  // Packed colours are red, green, blue, alpha in memory.
  ThemeSnapshot light = theme_snapshot_for(AppTheme::ClassicLight);
  // Reads the object's memory instead of calling bytes(), so the layout itself is fixed whatever
  // the byte order of the machine.
  unsigned char bytes[4];
  std::memcpy(bytes, &light.text, 4);
  EXPECT_EQ(bytes[0], 0x22);
  EXPECT_EQ(bytes[1], 0x2A);
  EXPECT_EQ(bytes[2], 0x36);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(theme_snapshot_for(AppTheme::SuperPink).text, PackedColour::from_hex(0x4C243A));
  EXPECT_EQ(theme_snapshot_for(AppTheme::ClassicDark).error_text_strong, PackedColour::from_hex(0xFFECF0));
}

TEST(AppThemes, SwitchingThemesKeepsTheStatusColours) {
  ThemeSnapshot light = theme_snapshot_for(AppTheme::ClassicLight);
  ThemeSnapshot coastal = theme_snapshot_for(AppTheme::CoastalLight);
  auto a = theme_colours(light);
  auto b = theme_colours(coastal);
  // The differing colours show that two distinct themes are being compared, which gives the
  // equality check on positions 19 to 22 its meaning.
  for (std::size_t i = 2; i <= 6; ++i) EXPECT_NE(*a[i], *b[i]) << i;
  for (std::size_t i = 19; i <= 22; ++i) EXPECT_EQ(*a[i], *b[i]) << i;
}

TEST(AppThemes, OnlySuperPinkIsDecorated) {
  for (AppTheme theme : kAll) {
    ThemeSnapshot t = theme_snapshot_for(theme);
    // Each check below works both ways: super_pink must have the decoration and the other four
    // must lack it.
    bool pink = theme == AppTheme::SuperPink;
    EXPECT_EQ(t.graphics_primary.items.empty(), !pink);
    EXPECT_EQ(t.graphics_secondary.items.empty(), !pink);
    EXPECT_EQ(t.page_ornaments.items.empty(), !pink);
    EXPECT_EQ(t.range_markers.set != nullptr, pink);
    EXPECT_EQ(t.posts_accent.present, pink);
    EXPECT_EQ(t.posts_accent, t.posts_accent_alt);
    if (!pink) {
      // An absent accent still holds a defined colour, opaque black, so that records without one
      // compare equal.
      EXPECT_EQ(t.posts_accent.colour, (Rgba{0, 0, 0, 1}));
    }
  }
  ThemeSnapshot pink = theme_snapshot_for(AppTheme::SuperPink);
  // ASSERT rather than EXPECT, because the lines after it index into the list.
  ASSERT_EQ(pink.graphics_primary.items.size(), 2u);
  const ThemeOrnament& scrollwork = pink.graphics_primary.items[0];
  EXPECT_EQ(scrollwork.graphic->name, "super-pink-menu-scrollwork");
  EXPECT_EQ(scrollwork.width, 320.0f);
  EXPECT_EQ(scrollwork.height, 210.0f);
  EXPECT_EQ(scrollwork.anchor_x, 0.5f);
  EXPECT_EQ(scrollwork.anchor_y, 0.0f);
  EXPECT_EQ(scrollwork.tint, (std::array<float, 4>{1, 1, 1, 0.64f}));
  EXPECT_EQ(scrollwork.flag, 1);
  EXPECT_EQ(pink.graphics_primary.items[1].graphic->name, "super-pink-menu-flourish");
  ASSERT_EQ(pink.page_ornaments.items.size(), 1u);
  EXPECT_EQ(pink.page_ornaments.items[0].page, "calendars");
  EXPECT_EQ(pink.page_ornaments.items[0].ornaments.items[1].graphic->name, "super-pink-calendar-flourish");
  EXPECT_EQ(pink.page_ornaments.items[0].ornaments.items[1].width, 240.0f);
  EXPECT_EQ(pink.page_ornaments.items[0].ornaments.items[1].height, 260.0f);

  // The accent override is #D63384 in linear light.
  EXPECT_NEAR(pink.posts_accent.colour.r, 0.6724f, 1e-4);
  // Worked for green: 0x33 / 255 = 0.2, and ((0.2 + 0.055) / 1.055) ^ 2.4 = 0.0331.
  EXPECT_NEAR(pink.posts_accent.colour.g, 0.0331f, 1e-4);
  EXPECT_NEAR(pink.posts_accent.colour.b, 0.2307f, 1e-4);
  EXPECT_EQ(pink.posts_accent.colour.a, 1.0f);
}

TEST(AppThemes, RecordsCompareByValueAndShareTheMarkerSet) {
  AppThemeBuild first = build_app_theme(AppTheme::SuperPink, 7);
  AppThemeBuild second = build_app_theme(AppTheme::SuperPink, 7);
  EXPECT_EQ(first.variant, 7);
  EXPECT_EQ(first.snapshot, second.snapshot);
  // Pointers are compared, not contents: both builds must refer to the same set.
  EXPECT_EQ(first.snapshot.range_markers.set, second.snapshot.range_markers.set);
  EXPECT_EQ(first.snapshot.range_markers.set, &super_pink_range_markers());
  EXPECT_NE(first.snapshot, theme_snapshot_for(AppTheme::ClassicLight));

  // Each copy differs from the first record in one member, so the comparison must look at that
  // member to tell them apart.
  ThemeSnapshot plain = first.snapshot;
  plain.graphics_primary = {};
  EXPECT_NE(plain, first.snapshot);
  ThemeSnapshot tinted = first.snapshot;
  tinted.corner_radius = 9;
  EXPECT_NE(tinted, first.snapshot);

  // A byte copy is a whole, equal record.
  ThemeSnapshot copy;
  // This is defined only while ThemeSnapshot is trivially copyable, so it must not gain a member
  // that owns memory, such as a std::string or std::vector.
  std::memcpy(static_cast<void*>(&copy), &first.snapshot, sizeof copy);
  EXPECT_EQ(copy, first.snapshot);
}

TEST(AppThemes, RangeMarkersInLinearLight) {
  const RangeMarkerSet& set = super_pink_range_markers();
  // The listed indices are those of the sparkle markers in the names below; the hearts sit at 0, 2
  // and 4.
  EXPECT_EQ(set.index_list, (std::array<std::uint32_t, 3>{1, 3, 5}));
  const char* names[] = {"super-pink-range-heart",   "super-pink-range-sparkle", "super-pink-range-heart",
                         "super-pink-range-sparkle", "super-pink-range-heart",   "super-pink-range-sparkle"};
  const std::uint32_t colours[] = {0xD82C70, 0xD05C05, 0xA07800, 0x16834A, 0x1976D2, 0x8747CC};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(set.markers[i].graphic->name, names[i]);
    // Exact equality works because the expected value comes from the same conversion; the curve
    // itself is checked against numbers further down.
    EXPECT_EQ(set.markers[i].colour, srgb_hex_to_linear(colours[i]));
  }
  EXPECT_EQ(set.star->name, "super-pink-range-star");
  // The star's colour is part of its SVG text, unlike the six markers, which carry theirs in a
  // separate field.
  EXPECT_NE(set.star->svg.find("#ffd23f"), std::string_view::npos);
  EXPECT_EQ(set.width, 24.0f);
  EXPECT_EQ(set.anchor_x, 0.5f);
  EXPECT_EQ(set.tint, (Rgba{1, 1, 1, 1}));
  EXPECT_TRUE(set.flag);
  EXPECT_FLOAT_EQ(set.marker_spin, 0.7f);
  EXPECT_EQ(set.markers[0].width, 6.0f);
  EXPECT_EQ(set.markers[0].anchor_x, 0.5f);
  EXPECT_TRUE(set.markers[0].flag);
  // The sRGB curve: linear segment, power segment, clamp above 1.
  EXPECT_FLOAT_EQ(srgb_to_linear(0.0f), 0.0f);
  // The end of the linear segment: 0.04045 / 12.92 = 0.0031308.
  EXPECT_NEAR(srgb_to_linear(0.04045f), 0.0031308f, 1e-6);
  // On the power segment: ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.21404.
  EXPECT_NEAR(srgb_to_linear(0.5f), 0.2140411f, 1e-5);
  EXPECT_FLOAT_EQ(srgb_to_linear(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(srgb_to_linear(1.5f), 1.0f);
  EXPECT_NEAR(srgb_hex_to_linear(0xD82C70).r, 0.6866853f, 1e-5);
  for (const char* name :
       {"super-pink-menu-scrollwork", "super-pink-calendar-scrollwork", "super-pink-range-star"}) {
    // The lookup gives a null pointer for a name it does not know, so the result is asserted
    // before it is used.
    const ThemeGraphic* graphic = find_theme_graphic(name);
    ASSERT_NE(graphic, nullptr) << name;
    EXPECT_EQ(graphic->svg.substr(0, 4), "<svg");
  }
  EXPECT_EQ(find_theme_graphic("nope"), nullptr);
}

}  // namespace
}  // namespace daxo_app_shared::appthemes
