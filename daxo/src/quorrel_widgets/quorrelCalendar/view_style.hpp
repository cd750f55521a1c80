// The colours and text sizes every calendar view paints with: a light and a
// dark variant chosen by the brightness of the theme, or a style derived from
// the theme when that variant is absent.
//
// The theme's twelve-colour calendar palette is its run `calendar_accent` …
// `month_border_strong`, taken by position (event, surface, band, header,
// extra, weekday, outside month, weekend, today, selected, grid line, header
// line). Theme colours are sRGB (only the optional calendar accent,
// `posts_accent`, is linear light already); the style holds linear light, so
// the palette, the text colour standing in for the accent and the background
// whose luminance picks the variant are converted with the sRGB curve.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo::quorrel_widgets::calendar {

using Rgb3 = std::array<float, 3>;

// Decoration of the range outline: the theme's range marker set (sprites
// along the path, a spinning marker), compared by value.
using RangeArtwork = daxo_app_shared::appthemes::RangeMarkerSet;

struct CalendarTextSizes {
  float min_font = 8, max_font = 14, min_line = 10, max_line = 18;
  friend bool operator==(const CalendarTextSizes&, const CalendarTextSizes&) = default;
};

struct CalendarViewStyle {
  std::array<float, 4> accent{};
  Rgb3 weekday_fill{}, outside_month_fill{}, weekend_fill{}, today_fill{}, grid_line{}, header_line{};
  std::shared_ptr<const RangeArtwork> range_artwork;
  Rgb3 surface{}, band_fill{}, header_fill{}, aux_fill{}, selected_fill{};
  std::uint32_t day_number_text = 0, month_label_text = 0, year_title_text = 0, title_text = 0,
                secondary_text = 0, aux_text = 0;  // packed ARGB
  Rgb3 aux_selected{}, aux_header{}, default_event{};
  CalendarTextSizes text_sizes;
  float text_scale = 1.0f;
  float mark_weight = 0.3f;

  friend bool operator==(const CalendarViewStyle& a, const CalendarViewStyle& b);
};

struct CalendarViewStyleSet {
  std::optional<CalendarViewStyle> light;
  std::optional<CalendarViewStyle> dark;
};

// ARGB word of a theme colour (bytes R, G, B, A).
std::uint32_t packed_argb(daxo_app_shared::appthemes::PackedColour colour);
// True for the dark variant: luminance below 0.5 (NaN takes the light one).
bool calendar_view_style_is_dark(float luminance);
CalendarViewStyle calendar_view_style_from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme);
CalendarViewStyle calendar_view_style_choose(const CalendarViewStyleSet& set,
                                             const daxo_app_shared::appthemes::ThemeSnapshot& theme);

}  // namespace daxo::quorrel_widgets::calendar
