/*
 * Converts colour texts to linear light, compares held display values with new ones, and derives a
 * day key and caption sizes. The setters compare first, copy only on a difference and return
 * whether they did. The style and progress comparisons are built from small helpers, some of which
 * skip fields that the current style or tag makes irrelevant. Floating-point numbers compare with
 * `==`, so a NaN in a compared field counts as a change on every call.
 */
#include "quorrel_widgets/util/derived_values.hpp"

#include <algorithm>

#include "quorrel_theme/theme_colour.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/util/colour.hpp"

namespace daxo::quorrel_widgets {

namespace at = daxo_app_shared::appthemes;
namespace qc = quorrel_controller;

std::optional<LinearRgb> hex_colour_to_linear(std::string_view text) {
  const std::optional<std::array<std::uint8_t, 3>> bytes = parse_hex_colour(text);
  if (!bytes) return std::nullopt;
  LinearRgb out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = at::srgb_to_linear(static_cast<float>((*bytes)[i]) / 255.0f);
  return out;
}

std::optional<LinearRgba> hex_colour_to_linear_rgba(std::string_view text) {
  const std::optional<LinearRgb> rgb = hex_colour_to_linear(text);
  if (!rgb) return std::nullopt;
  return LinearRgba{(*rgb)[0], (*rgb)[1], (*rgb)[2], 1.0f};
}

// An empty `held` counts as changed, so the first call stores the colour and returns true.
bool card_set_colour_if_changed(std::optional<LinearRgba>& held, const LinearRgba& colour) {
  // Element-wise `==`: numeric equality, so a NaN component always differs.
  if (held && std::equal(held->begin(), held->end(), colour.begin())) return false;
  held = colour;
  return true;
}

// Only growth past the held range counts. With 10 to 30 held, 12 to 28 needs no update, while 12
// to 31 does because the end moves out. If just one window is present the answer is true; if both
// are missing, false.
bool list_window_needs_update(const std::optional<ListItemWindow>& held, const std::optional<ListItemWindow>& wanted) {
  if (!held || !wanted) return held.has_value() != wanted.has_value();
  return wanted->first < held->first || wanted->end > held->end;
}

namespace {

namespace qr = quorrel_renderer;

// Numbers by numeric equality (NaN never equal, 0 equal to -0).
template <std::size_t N>
bool numbers_eq(const std::array<float, N>& a, const std::array<float, N>& b) {
  return std::equal(a.begin(), a.end(), b.begin());
}
bool optional_number_eq(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}
// Sides without a style are equal whatever their other fields hold, and dash and gap count only
// for a style other than Solid. A change in a skipped field alone therefore does not make
// button_style_set_if_changed replace its held style.
bool side_eq(const qc::BorderSide& a, const qc::BorderSide& b) {
  if (a.style != b.style) return false;
  if (!a.style) return true;
  if (!(a.line_width == b.line_width) || !numbers_eq(a.colour, b.colour)) return false;
  return *a.style == qc::BorderStyle::Solid || (a.dash == b.dash && a.gap == b.gap);
}
bool outline_eq(const qr::IconOutline& a, const qr::IconOutline& b) {
  return a.kind == b.kind && a.dark_content.word == b.dark_content.word &&
         a.light_content.word == b.light_content.word && a.width == b.width;
}
bool shadow_eq(const std::optional<qr::BoxShadow>& a, const std::optional<qr::BoxShadow>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->corner_mode == b->corner_mode && a->radius == b->radius && numbers_eq(a->colour, b->colour) &&
         a->blur == b->blur && a->spread == b->spread && numbers_eq(a->offset, b->offset) &&
         numbers_eq(a->sides, b->sides);
}

}  // namespace

bool optional_style_eq(const qr::BoxStyle& a, const qr::BoxStyle& b) {
  return side_eq(a.top, b.top) && side_eq(a.right, b.right) && side_eq(a.bottom, b.bottom) &&
         side_eq(a.left, b.left) && numbers_eq(a.radii, b.radii);
}

// The dereferenced values pick the overload above, so this does not call itself. Two missing
// styles are equal; one missing is a difference.
bool optional_style_eq(const std::optional<qr::BoxStyle>& a, const std::optional<qr::BoxStyle>& b) {
  return a.has_value() == b.has_value() && (!a || optional_style_eq(*a, *b));
}

// Replacement values are compared even when their replace flag is off, so a changed `fill_alpha`
// counts as a difference with `replace_fill_alpha` false on both sides.
bool button_state_style_eq(const qr::ButtonStateStyle& a, const qr::ButtonStateStyle& b) {
  const bool outlines = a.icon_outline.has_value() == b.icon_outline.has_value() &&
                        (!a.icon_outline || outline_eq(*a.icon_outline, *b.icon_outline));
  return a.fill_flags == b.fill_flags && numbers_eq(a.fill, b.fill) && a.replace_fill_alpha == b.replace_fill_alpha &&
         a.fill_alpha == b.fill_alpha && outlines && optional_style_eq(a.border, b.border) &&
         a.replace_label_colour == b.replace_label_colour && a.label_colour.word == b.label_colour.word &&
         a.replace_icon_colour == b.replace_icon_colour && a.icon_colour.word == b.icon_colour.word;
}

// A field added to ButtonStyle must be added here too, or a change in it alone would leave the
// held style stale.
bool button_style_eq(const qr::ButtonStyle& a, const qr::ButtonStyle& b) {
  return button_state_style_eq(a.hover_style, b.hover_style) &&
         button_state_style_eq(a.pressed_style, b.pressed_style) && outline_eq(a.icon_outline, b.icon_outline) &&
         optional_number_eq(a.font_size, b.font_size) && optional_number_eq(a.line_height, b.line_height) &&
         optional_style_eq(a.border, b.border) && optional_style_eq(a.border_selected, b.border_selected) &&
         optional_style_eq(a.focus_ring, b.focus_ring) && shadow_eq(a.shadow, b.shadow) &&
         numbers_eq(a.fill, b.fill) && numbers_eq(a.fill_selected, b.fill_selected) && a.fill_alpha == b.fill_alpha &&
         numbers_eq(a.hover_overlay, b.hover_overlay) && numbers_eq(a.pressed_overlay, b.pressed_overlay) &&
         a.label_colour.word == b.label_colour.word && a.label_colour_strong.word == b.label_colour_strong.word &&
         a.icon_colour.word == b.icon_colour.word && a.icon_colour_strong.word == b.icon_colour_strong.word;
}

bool button_style_set_if_changed(qr::ButtonStyle& held, const qr::ButtonStyle& style) {
  if (button_style_eq(held, style)) return false;
  held = style;
  return true;
}

// The zone is chosen once: a policy name that is not empty wins, and if no zone is found for it
// the result is empty text, with no second try with the settings zone. Empty text also comes back
// when there is no name at all or no local date for the time.
std::string habit_day_key_at(std::int64_t server_now_ms, const HabitDayZones& zones) {
  // A policy without a zone name leaves the choice to the settings.
  const bool policy_names_zone = zones.policy_zone && !zones.policy_zone->empty();
  const std::optional<std::string>& name = policy_names_zone ? zones.policy_zone : zones.settings_zone;
  if (!name) return {};
  const quorrel_time::TimeZone* zone = quorrel_time::find_time_zone(*name);
  if (!zone) return {};
  const std::optional<std::int64_t> day = quorrel_time::local_date_of_utc_ms(zone, server_now_ms);
  return day ? quorrel_time::format_date_text(*day) : std::string();
}

bool text_list_eq(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

bool colour_rect_eq(const WellbeingPalette& a, const WellbeingPalette& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!numbers_eq(a[i], b[i])) return false;
  return true;
}

namespace {

bool optional_fraction_eq(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Entries are compared by index, so order matters. Tag 2 entries match on the tag alone, and the
// fraction counts only for tag 1: two tag 0 entries with equal segments match even with fractions
// 0.2 and 0.5.
bool progress_list_eq(const std::vector<WellbeingDayProgress>& a, const std::vector<WellbeingDayProgress>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag) return false;
    if (a[i].tag == 2) continue;  // no bar: nothing else shows
    if (a[i].segments != b[i].segments) return false;
    if (a[i].tag == 1 && !(a[i].fraction == b[i].fraction)) return false;
  }
  return true;
}

bool optional_palette_eq(const std::optional<WellbeingPalette>& a, const std::optional<WellbeingPalette>& b) {
  return a.has_value() == b.has_value() && (!a || colour_rect_eq(*a, *b));
}

bool progress_grid_eq(const ProgressGridData& a, const ProgressGridData& b) {
  return optional_palette_eq(a.palette, b.palette) && cell_list_eq(a.recent_cells, b.recent_cells) &&
         progress_list_eq(a.day_progress, b.day_progress) && a.weekday_labels.size() == b.weekday_labels.size() &&
         text_list_eq(a.weekday_labels, b.weekday_labels) && a.first_weekday_offset == b.first_weekday_offset &&
         a.recent_today == b.recent_today && cell_list_eq(a.history_cells, b.history_cells) &&
         a.history_today == b.history_today;
}

}  // namespace

bool cell_list_eq(const std::vector<WellbeingDayCell>& a, const std::vector<WellbeingDayCell>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].state != b[i].state || !optional_fraction_eq(a[i].fraction, b[i].fraction)) return false;
  return true;
}

// Members are copied one by one because `showing_history` must survive new data; assigning the
// whole struct would overwrite it with the value in `data`.
bool progress_grid_set_if_changed(ProgressGridData& held, const ProgressGridData& data) {
  if (progress_grid_eq(held, data)) return false;
  // Vector assignment keeps the held storage where it is large enough, and
  // the labels are assigned string over string.
  held.palette = data.palette;
  held.recent_cells = data.recent_cells;
  held.day_progress = data.day_progress;
  held.weekday_labels = data.weekday_labels;
  held.first_weekday_offset = data.first_weekday_offset;
  held.recent_today = data.recent_today;
  held.history_cells = data.history_cells;
  held.history_today = data.history_today;
  // With no history cells left there is no history to show, so the flag is dropped; otherwise it
  // keeps its value.
  if (held.history_cells.empty()) held.showing_history = false;
  return true;
}

CaptionMetrics caption_metrics_from_theme(const at::ThemeSnapshot& theme) {
  CaptionMetrics m;
  // This comes first because both other sizes use it. Font size 14 gives 12.04; font size 10 gives
  // 8.6, raised to 10.
  m.caption_size = std::max(10.0f, 0.86f * theme.font_size);
  // With control height 32 and caption size 12.04 this is max(24.96, 21.67) = 24.96; with control
  // height 0 and caption size 10 it is max(0.78, 18) = 18.
  m.line_height = std::max(0.78f * std::max(1.0f, theme.control_height), 1.8f * m.caption_size);
  m.second_size = std::max(0.86f * theme.line_height, m.caption_size);
  return m;
}

}  // namespace daxo::quorrel_widgets
