/*
 * Turns a theme into the set of colours and sizes the calendar views paint with, and picks between
 * a supplied light or dark style and a derived one. The choice goes by the luminance of the
 * theme's background; a derived style is built from the theme's palette, text colours and optional
 * accent. Fills and the accent end up in linear light, while text colours stay packed sRGB words.
 */
#include "quorrel_widgets/quorrelCalendar/view_style.hpp"

#include "quorrel_theme/theme_colour.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace {

using daxo_app_shared::appthemes::srgb_to_linear;

// Theme colours are sRGB; the style's colours are linear light.
Rgb3 rgb(const daxo_app_shared::appthemes::Rgb& c) {
  return {srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b)};
}

}  // namespace

// Written out field by field, so a new field must be added here or styles that differ in it
// compare equal. Artwork counts by content: two separate but equal marker sets match, and they are
// dereferenced only when both exist.
bool operator==(const CalendarViewStyle& a, const CalendarViewStyle& b) {
  const bool artwork = (a.range_artwork == nullptr) == (b.range_artwork == nullptr) &&
                       (!a.range_artwork || *a.range_artwork == *b.range_artwork);
  return artwork && a.accent == b.accent && a.weekday_fill == b.weekday_fill &&
         a.outside_month_fill == b.outside_month_fill && a.weekend_fill == b.weekend_fill &&
         a.today_fill == b.today_fill && a.grid_line == b.grid_line && a.header_line == b.header_line &&
         a.surface == b.surface && a.band_fill == b.band_fill && a.header_fill == b.header_fill &&
         a.aux_fill == b.aux_fill && a.selected_fill == b.selected_fill && a.day_number_text == b.day_number_text &&
         a.month_label_text == b.month_label_text && a.year_title_text == b.year_title_text &&
         a.title_text == b.title_text && a.secondary_text == b.secondary_text && a.aux_text == b.aux_text &&
         a.aux_selected == b.aux_selected && a.aux_header == b.aux_header && a.default_event == b.default_event &&
         a.text_sizes == b.text_sizes && a.text_scale == b.text_scale && a.mark_weight == b.mark_weight;
}

// Bytes 22 2A 36 80 in the order R, G, B, A give 0x80222A36. Alpha and the others are widened
// before the shift, because a byte promoted to int and shifted by 24 could reach the sign bit.
std::uint32_t packed_argb(daxo_app_shared::appthemes::PackedColour colour) {
  const auto b = colour.bytes();
  return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
}

bool calendar_view_style_is_dark(float luminance) { return luminance < 0.5f; }

CalendarViewStyle calendar_view_style_from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& t) {
  CalendarViewStyle s;
  if (t.posts_accent.present) {
    s.accent = {t.posts_accent.colour.r, t.posts_accent.colour.g, t.posts_accent.colour.b, t.posts_accent.colour.a};
  } else {
    // The text colour itself, in linear light like the override.
    const auto b = t.text.bytes();
    // Alpha is a coverage, not a light level, so it is scaled to 0..1 without the sRGB curve.
    s.accent = {srgb_to_linear(b[0] / 255.0f), srgb_to_linear(b[1] / 255.0f), srgb_to_linear(b[2] / 255.0f),
                b[3] / 255.0f};
  }
  // Palette by position: event, surface, band, header, extra, weekday,
  // outside month, weekend, today, selected, grid line, header line.
  s.default_event = rgb(t.calendar_accent);
  // Source names do not match the roles: aux_fill reads calendar_grid_line while grid_line reads
  // month_border, and header_fill reads calendar_today_fill. Pairing them by name would mix up the
  // colours.
  s.surface = rgb(t.calendar_cell_fill);
  s.band_fill = rgb(t.calendar_cell_alt);
  s.header_fill = rgb(t.calendar_today_fill);
  s.aux_fill = rgb(t.calendar_grid_line);
  s.weekday_fill = rgb(t.month_cell_fill);
  s.outside_month_fill = rgb(t.month_cell_muted);
  s.weekend_fill = rgb(t.month_cell_hover);
  s.today_fill = rgb(t.month_highlight);
  s.selected_fill = rgb(t.month_selected);
  s.grid_line = rgb(t.month_border);
  s.header_line = rgb(t.month_border_strong);
  // These two are copies, so they must come after the fills they take their values from.
  s.aux_selected = s.selected_fill;
  s.aux_header = s.header_fill;
  const std::uint32_t text = packed_argb(t.text);
  s.day_number_text = s.month_label_text = s.year_title_text = s.title_text = s.aux_text = text;
  s.secondary_text = packed_argb(t.text_muted);
  s.text_sizes = {8, 14, 10, 18};
  s.text_scale = 1.0f;
  s.mark_weight = 0.3f;
  // The marker sets are built once per process and never freed.
  if (t.range_markers.set) s.range_artwork = std::shared_ptr<const RangeArtwork>(t.range_markers.set, [](const RangeArtwork*) {});
  return s;
}

// A missing variant is replaced by a style derived from the theme, not by the other variant. A
// grey of sRGB 0.8 is about 0.60 in linear light and asks for the light style; the weights add up
// to 1, so white gives 1.
CalendarViewStyle calendar_view_style_choose(const CalendarViewStyleSet& set,
                                             const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  const auto bg = rgb(theme.calendar_background);
  const float luminance = 0.2126f * bg[0] + 0.7152f * bg[1] + 0.0722f * bg[2];
  const auto& variant = calendar_view_style_is_dark(luminance) ? set.dark : set.light;
  return variant ? *variant : calendar_view_style_from_theme(theme);
}

}  // namespace daxo::quorrel_widgets::calendar
