/*
 * Draws a strip of seven weekday cells and turns clicks into a selection held as a bit mask, in
 * which bit 0 is Monday. Painting and hit testing divide the same frame into seven equal parts,
 * across or down, so the cell under the pointer is the cell on screen. A click goes through
 * day_index_at to on_activate, which changes the mask and reports the new day list.
 * day_of_week_set_days writes the mask directly and reports nothing. Styles keep the theme's
 * colours as they are until paint converts them.
 */
#include "quorrel_widgets/day_of_week/day_of_week.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "quorrelGlyph/services.hpp"
#include "quorrel_renderer/paint/box_paint.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_day_of_week_selector {

using quorrel_controller::PaintList;

// Colours are copied without conversion, as paint runs them through linear_rgba; converting here
// as well would apply it twice.
DayOfWeekSelectorStyle DayOfWeekSelectorStyle::from_theme(const daxo_app_shared::appthemes::ThemeSnapshot& theme) {
  DayOfWeekSelectorStyle s;
  const auto& pb = theme.panel_border;
  s.border_side = {quorrel_controller::BorderStyle::Solid, 0, 0, {pb.r, pb.g, pb.b, pb.a}, 1};
  s.fill_unselected = {theme.panel_fill.r, theme.panel_fill.g, theme.panel_fill.b, theme.panel_fill.a};
  s.fill_selected = {theme.button_fill_selected.r, theme.button_fill_selected.g, theme.button_fill_selected.b, 1};
  s.text_colour_unselected = theme.text.word;
  s.text_colour_selected = theme.text_strong.word;
  s.corner_radius = theme.corner_radius;
  s.cell_extent = std::max(theme.control_height, 40.0f);
  s.font_size = theme.font_size;
  return s;
}

// Assigns only the style part of the object, so labels, selection, flags and on_change survive a
// change of theme.
void QuorrelDayOfWeekSelector::set_style(const DayOfWeekSelectorStyle& s) {
  static_cast<DayOfWeekSelectorStyle&>(*this) = s;
}

std::unique_ptr<QuorrelDayOfWeekSelector> QuorrelDayOfWeekSelector::make() {
  auto s = std::make_unique<QuorrelDayOfWeekSelector>();
  s->long_labels = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  s->short_labels = {"M", "T", "W", "T", "F", "S", "S"};
  s->set_style(DayOfWeekSelectorStyle::from_theme(daxo_app_shared::appthemes::current_theme()));
  return s;
}

// English abbreviations give M, T, W, T, F, S, S, which is five different initials and enough to
// keep them. "Mo, Di, Mi, Do, Fr, Sa, So" gives only M, D, F and S, so the abbreviations come back
// whole.
std::array<std::string, 7> weekday_initial_labels(const std::array<std::string, 7>& abbreviations) {
  std::array<std::string, 7> initials;
  std::set<std::string_view> different;
  for (std::size_t i = 0; i < 7; ++i) {
    quorrel_glyph::GraphemeCursor cursor;
    const std::optional<std::size_t> end = quorrel_glyph::grapheme_cursor_step(abbreviations[i], cursor);
    // When the cursor finds no cluster the initial is empty, and the empty string counts as one of
    // the different values.
    initials[i] = abbreviations[i].substr(0, end.value_or(0));
  }
  // The set holds views into initials, so this loop waits until the strings are final; changing
  // one afterwards would leave its view stale.
  for (const std::string& initial : initials) different.insert(initial);
  if (different.size() < 5) return abbreviations;
  return initials;
}

std::unique_ptr<QuorrelDayOfWeekSelector> day_of_week_selector_for_schedule(
    const std::array<std::string, 7>& day_names, const std::array<std::string, 7>& abbreviations,
    std::span<const std::int64_t> days) {
  auto s = QuorrelDayOfWeekSelector::make();
  s->long_labels = day_names;
  s->short_labels = weekday_initial_labels(abbreviations);
  // Has to be on before day_of_week_set_days runs, because that stops after the first valid day
  // otherwise.
  s->multi_select = true;
  std::vector<std::uint8_t> numbers;
  // The range is checked on the 64-bit value, before narrowing: 257 cast to eight bits would pass
  // as day 1.
  for (std::int64_t d : days)
    if (d >= 1 && d <= 7) numbers.push_back(static_cast<std::uint8_t>(d));
  day_of_week_set_days(*s, numbers);
  return s;
}

// Going through the bits from low to high gives the ascending order: mask 5 (binary 101) yields
// days 1 and 3.
std::vector<std::uint8_t> QuorrelDayOfWeekSelector::days() const {
  std::vector<std::uint8_t> out;
  for (std::uint8_t d = 1; d <= 7; ++d)
    if (selected_days & (1u << (d - 1))) out.push_back(d);
  return out;
}

// With single selection, {9, 3, 5} skips 9, sets day 3 (mask 4) and stops. An empty list clears
// the selection.
void day_of_week_set_days(QuorrelDayOfWeekSelector& s, const std::vector<std::uint8_t>& days) {
  s.selected_days = 0;
  for (std::uint8_t d : days) {
    if (d < 1 || d > 7) continue;
    s.selected_days |= static_cast<std::uint8_t>(1u << (d - 1));
    if (!s.multi_select) break;
  }
}

quorrel_controller::TypeId128 QuorrelDayOfWeekSelector::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelDayOfWeekSelector>();
}

// f is the share of the strip before the point, measured from the left or, as y grows upward here,
// from the top. The middle gives 3.5, so index 3. The far edge gives exactly 7, which the clamp
// brings back to 6.
std::optional<int> QuorrelDayOfWeekSelector::day_index_at(Vec2 p, const LayoutRect& r) const {
  if (!rect_contains(r, p)) return std::nullopt;
  const float f = vertical ? (r.center.y + r.size.y / 2 - p.y) / r.size.y : (p.x - (r.center.x - r.size.x / 2)) / r.size.x;
  return std::clamp(static_cast<int>(std::floor(7.0f * f)), 0, 6);
}

// Two points outside the frame also compare equal, as both are nullopt; on_activate then refuses
// such a point itself.
bool QuorrelDayOfWeekSelector::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                       const ViewportMetrics&) {
  return day_index_at(press, local) == day_index_at(release, local);
}

bool QuorrelDayOfWeekSelector::on_activate(Vec2 p, const LayoutRect& r, const ViewportMetrics&) {
  const std::optional<int> index = day_index_at(p, r);
  if (!index) return false;
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << *index);
  // Multi-select flips the bit, so the last day can be switched off too: mask 5 with index 2
  // becomes 1. Single selection replaces the mask, so a click on the selected day changes nothing
  // and on_change stays silent, though the click still counts as handled.
  const std::uint8_t next = multi_select ? static_cast<std::uint8_t>(selected_days ^ bit) : bit;
  if (next != selected_days) {
    // Stored before the callback, since days() reads the mask.
    selected_days = next;
    if (on_change) on_change(days());
  }
  return true;
}

std::optional<float> QuorrelDayOfWeekSelector::content_height_for_width(const ViewportMetrics&, float) {
  return vertical ? 7.0f * cell_extent : cell_extent;
}

// Every cell gets the width of the widest label plus 16, and at least 32. A widest label of 30
// makes cells of 46 and a row of 322; one of 10 makes cells of 32 and a row of 224.
std::optional<float> QuorrelDayOfWeekSelector::preferred_width(const ViewportMetrics& m) {
  const TextMeasureStyle style = text_measure_style(font_size, 1.2f * font_size, m);
  // Label widths are measured in physical pixels and divided back to logical units; a scale of
  // zero or less counts as 1.
  const float scale = m.scale > 0 ? m.scale : 1.0f;
  float widest = 0;
  for (const std::string& label : use_long_labels ? long_labels : short_labels)
    widest = std::max(widest, measure_text_width_px(label, style) / scale);
  const float cell = std::max(widest + 16.0f, 32.0f);
  return vertical ? cell : 7.0f * cell;
}

PaintList QuorrelDayOfWeekSelector::paint(const LayoutRect& r, const ViewportMetrics& m) {
  PaintList list;
  const auto& labels = use_long_labels ? long_labels : short_labels;
  // y grows upward, so top is the larger value and vertical cells step down from it.
  const float left = r.center.x - r.size.x / 2, top = r.center.y + r.size.y / 2;
  const float cw = vertical ? r.size.x : r.size.x / 7.0f;
  const float ch = vertical ? r.size.y / 7.0f : r.size.y;
  const float radius = corner_radius;
  for (int i = 0; i < 7; ++i) {
    const LayoutRect cell = vertical ? LayoutRect{{r.center.x, top - ch * (i + 0.5f)}, {cw, ch}}
                                     : LayoutRect{{left + cw * (i + 0.5f), r.center.y}, {cw, ch}};
    const bool on = (selected_days >> i) & 1u;
    SurfaceStyle s;
    s.fill_tag = 1;
    s.fill = linear_rgba(on ? fill_selected : fill_unselected);
    // Only the strip's outer corners are rounded (top-left, top-right,
    // bottom-right, bottom-left).
    if (i == 0) s.border.radii = vertical ? std::array<float, 4>{radius, radius, 0, 0} : std::array<float, 4>{radius, 0, 0, radius};
    if (i == 6) s.border.radii = vertical ? std::array<float, 4>{0, 0, radius, radius} : std::array<float, 4>{0, radius, radius, 0};
    paint_surface_fill(list, cell, m, s);
    TextPaintItem item;
    item.text = labels[static_cast<std::size_t>(i)];
    item.rect = cell;
    item.font_size = font_size;
    item.line_height = 1.2f * font_size;
    item.colour = on ? text_colour_selected : text_colour_unselected;
    item.vertical_align = 2;
    item.align = 2;
    item.layout_flags = 1;
    paint_text_layout(std::move(item), list, m);
  }
  quorrel_controller::BorderSide side = border_side;
  // Converts a local copy, because paint runs again and again and the member has to stay as the
  // theme gave it. The outer border and the separators share this copy.
  side.colour = linear_rgba(side.colour);
  quorrel_renderer::BoxStyle outer{side, side, side, side, {radius, radius, radius, radius}};
  quorrel_renderer::paint_box_border(list, r, m, outer);
  // Starts at 1 because seven cells need six separators; the strip's outer edges already have
  // their border.
  for (int i = 1; i < 7; ++i) {
    const LayoutRect cell = vertical ? LayoutRect{{r.center.x, top - ch * (i + 0.5f)}, {cw, ch}}
                                     : LayoutRect{{left + cw * (i + 0.5f), r.center.y}, {cw, ch}};
    if (vertical) {
      quorrel_controller::paint_push_border_side(list, cell, m, side, true);
    } else {
      quorrel_controller::paint_push_vertical_border_side(list, cell, m, side, true);
    }
  }
  return list;
}

}  // namespace daxo::quorrel_widgets::quorrel_day_of_week_selector
