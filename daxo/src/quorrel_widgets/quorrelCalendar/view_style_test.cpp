/*
 * Checks the choice between light and dark calendar styles and the style derived from a theme.
 * Styles are compared as whole values, so a supplied variant carries an unusual mark weight to
 * tell it from a derived one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "appthemes/app_themes.hpp"
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace at = daxo_app_shared::appthemes;
using at::srgb_to_linear;

// The limit itself counts as light, and so does NaN, for which the comparison is false.
TEST(CalendarViewStyle, VariantByBrightness) {
  EXPECT_FALSE(calendar_view_style_is_dark(0.5f));
  EXPECT_TRUE(calendar_view_style_is_dark(0.499f));
  EXPECT_FALSE(calendar_view_style_is_dark(std::nanf("")));

  // The default snapshot is bright enough to pick the light variant, so only the dark theme needs
  // a background of its own.
  daxo_app_shared::appthemes::ThemeSnapshot light_theme;
  daxo_app_shared::appthemes::ThemeSnapshot dark_theme;
  dark_theme.calendar_background = {0.05f, 0.05f, 0.06f};
  CalendarViewStyle marked;
  // A derived style has 0.3 here, so equality with this one proves that the supplied variant was
  // returned.
  marked.mark_weight = 0.9f;
  const CalendarViewStyleSet only_light{marked, std::nullopt};
  EXPECT_EQ(calendar_view_style_choose(only_light, light_theme), marked);
  EXPECT_EQ(calendar_view_style_choose(only_light, dark_theme), calendar_view_style_from_theme(dark_theme))
      << "the light variant is never the dark one's fallback";

  // The background is sRGB; its luminance is taken in linear light, so a
  // mid-grey background (sRGB 0.6, linear 0.32) is a dark one.
  daxo_app_shared::appthemes::ThemeSnapshot grey;
  grey.calendar_background = {0.6f, 0.6f, 0.6f};
  EXPECT_EQ(calendar_view_style_choose(only_light, grey), calendar_view_style_from_theme(grey));
  // The same rule applied to two built-in themes, to tie the threshold to real backgrounds as well
  // as made-up ones.
  EXPECT_EQ(calendar_view_style_choose(only_light, at::theme_snapshot_for(daxo_app_shared::AppTheme::ClassicLight)), marked);
  EXPECT_NE(calendar_view_style_choose(only_light, at::theme_snapshot_for(daxo_app_shared::AppTheme::ClassicDark)), marked);
}

TEST(CalendarViewStyle, DerivedFromTheTheme) {
  daxo_app_shared::appthemes::ThemeSnapshot theme;
  // Four different bytes, so a swapped channel or a lost alpha shows up in the accent and in the
  // packed text word.
  theme.text = daxo_app_shared::appthemes::PackedColour::from_rgba_bytes(0x22, 0x2A, 0x36, 0x80);
  const auto style = calendar_view_style_from_theme(theme);
  // Theme colours are sRGB and the style's are linear: the accent stands for
  // the text colour, alpha included, and the palette is converted.
  EXPECT_EQ(style.accent, (std::array<float, 4>{srgb_to_linear(0x22 / 255.0f), srgb_to_linear(0x2A / 255.0f),
                                                srgb_to_linear(0x36 / 255.0f), 0x80 / 255.0f}));
  EXPECT_EQ(style.title_text, 0x80222A36u);
  EXPECT_EQ(style.day_number_text, style.title_text);
  EXPECT_EQ(style.month_label_text, style.title_text);
  EXPECT_EQ(style.year_title_text, style.title_text);
  EXPECT_EQ(style.default_event, (Rgb3{srgb_to_linear(0.31f), srgb_to_linear(0.47f), srgb_to_linear(0.77f)}));
  // A fixed number beside the computed one: the line above uses the same conversion as the code
  // and would not notice a fault in the curve. For 0.31 it is ((0.31 + 0.055) / 1.055)^2.4, about
  // 0.0783.
  EXPECT_NEAR(style.default_event[0], 0.0782f, 1e-4);
  EXPECT_NEAR(style.surface[0], 1.0f, 1e-6);
  EXPECT_EQ(style.selected_fill, (Rgb3{srgb_to_linear(0.82f), srgb_to_linear(0.89f), srgb_to_linear(0.99f)}));
  EXPECT_EQ(style.text_sizes, (CalendarTextSizes{8, 14, 10, 18}));
  // The same theme with the override present must return these numbers unchanged; converting them
  // would darken 0.5 to about 0.21.
  theme.posts_accent = {true, {0.9f, 0.1f, 0.5f, 1.0f}};
  EXPECT_EQ(calendar_view_style_from_theme(theme).accent, (std::array<float, 4>{0.9f, 0.1f, 0.5f, 1.0f}))
      << "the calendar accent override is linear light already";
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
