/*
 * Lays out, paints and hit-tests the activity card. Painting writes three text lines and then
 * takes one of two paths, the month section or the strip of day squares. The month grid is not
 * kept: painting and input each build it anew from the card's fields and place it in the same
 * rectangle, so a tap meets the cell that was drawn there. The band constants below are shared by
 * both for the same reason and must change together.
 */
#include "quorrel_widgets/wellbeing/wellbeing_activity_card.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_widgets::wellbeing::activity_card {

namespace {

constexpr float kInset = 12;  // the inner span's margin left and right
constexpr float kMonthTop = 96, kMonthBottom = 219;
constexpr float kActionTop = 247, kActionBottom = 283;
constexpr float kStripPitch = 17, kStripCell = 12, kStripTop = 90;

}  // namespace

StripLayout activity_strip_layout(std::size_t cells, float inner_w, float h) {
  StripLayout s;
  // Each column is counted with the gap after it, so a span of 80 gives 4 columns although 5
  // squares would just fit. The minimum of one also keeps the painter's division by `cols`
  // defined.
  s.cols = static_cast<std::size_t>(std::max(1.0f, std::floor(inner_w / kStripPitch)));
  // Whole rows above the bottom edge: row r ends at 90 + 17 r + 12.
  const float room = h - kStripTop - kStripCell;
  // With h = 200 the room is 98, and 98 / 17 gives 5 further rows after the first, 6 in all; the
  // last ends at 187. Negative room is sorted out first because converting a negative float to an
  // unsigned type is undefined. The small addend keeps a row that fits exactly from being lost to
  // rounding.
  const std::size_t rows = room < 0 ? 0 : static_cast<std::size_t>(std::floor(room / kStripPitch + 1e-4f)) + 1;
  s.drawn = std::min(cells, rows * s.cols);
  return s;
}

progress_grid::QuorrelWellbeingProgressGrid QuorrelWellbeingActivityCard::month_grid() const {
  progress_grid::QuorrelWellbeingProgressGrid g;
  const std::size_t n = cells.size();
  // Four weeks at most: of 30 cells the last two are dropped.
  g.data.recent_cells.assign(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 28)));
  g.data.weekday_labels = weekday_labels;
  g.data.first_weekday_offset = first_weekday_offset % 7;
  // Beyond 28 cells the last day is not in the grid, so nothing is highlighted. Requiring one cell
  // keeps n - 1 from wrapping around.
  if (highlight_last && n >= 1 && n <= 28) g.data.recent_today = n - 1;
  return g;
}

quorrel_controller::TypeId128 QuorrelWellbeingActivityCard::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelWellbeingActivityCard>();
}

PaintList QuorrelWellbeingActivityCard::paint(const LayoutRect& local, const ViewportMetrics& m) {
  PaintList list;
  const FramePx f(local, m);
  const float inner = f.w - 2 * kInset;
  // Written as a negation so that a NaN width also ends here with an empty list.
  if (!(inner > 0)) return list;
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const WellbeingThemeColours tc = wellbeing_theme_colours(theme);
  push_label(list, f, title, kInset, 8, inner, 24, 17, 22, tc.text_primary, 0);
  push_label(list, f, subtitle, kInset, 31, inner, 24, 13, 22, tc.text_secondary, 0);
  push_label(list, f, summary, kInset, 54, inner, 24, 13, 22, tc.text_primary, 0);
  if (has_month_section()) {
    push_label(list, f, caption, kInset, 76, inner, 17, 11, 16, tc.text_secondary, 0);
    const progress_grid::QuorrelWellbeingProgressGrid grid = month_grid();
    (void)quorrel_controller::paint_list_append(
        list, progress_grid::wellbeing_grid_paint(grid, f.rect(kInset, kMonthTop, inner, kMonthBottom - kMonthTop), m));
    push_label(list, f, footer, kInset, 223, inner, 17, 11, 16, tc.text_secondary, 0);
    const float centre = kInset + inner / 2;
    const float band = kActionBottom - kActionTop;
    const bool two = !secondary_label.empty();
    // Two buttons each give up 4 at the centre: an inner width of 300 makes them 146 wide with a
    // gap of 8.
    const float primary_w = two ? inner / 2 - 4 : inner;
    push_box(list, f, kInset, kActionTop, primary_w, band, 9, tc.selection_fill);
    push_label(list, f, primary_label, kInset, kActionTop, primary_w, band, 14, 20, tc.text_on_selection, 2);
    if (two) {
      const float x = centre + 4, w = kInset + inner - x;
      push_box(list, f, x, kActionTop, w, band, 9, tc.accent_pale);
      push_label(list, f, secondary_label, x, kActionTop, w, band, 14, 20, tc.text_primary, 2);
    }
    return list;
  }
  const WellbeingPalette palette = wellbeing_default_palette(theme);
  const StripLayout strip = activity_strip_layout(cells.size(), inner, f.h);
  for (std::size_t k = 0; k < strip.drawn; ++k) {
    // With 5 columns, cell 7 falls in column 2 of row 1, at x = 46 and y = 107.
    const float x = kInset + kStripPitch * static_cast<float>(k % strip.cols);
    const float y = kStripTop + kStripPitch * static_cast<float>(k / strip.cols);
    progress_grid::wellbeing_grid_cell_push_rect(list, f, x + kStripCell / 2, y + kStripCell / 2, kStripCell,
                                                 kStripCell, cells[k], palette, false);
  }
  return list;
}

bool QuorrelWellbeingActivityCard::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const FramePx f(local, m);
  if (!has_month_section() || !f.contains(p)) return false;
  const auto [x, y] = f.point(p);
  const float inner = f.w - 2 * kInset;
  if (y >= kActionTop && y <= kActionBottom) {
    // The split is the centre line itself, so the gap between the buttons belongs to them too, the
    // exact centre to the primary one.
    const bool secondary = !secondary_label.empty() && x > kInset + inner / 2;
    const std::function<void()>& action = secondary ? on_secondary : on_primary;
    // A button without a callback does not consume the input; it goes on to the cell test.
    if (action) {
      action();
      return true;
    }
  }
  if (!on_cell_tap) return false;
  const progress_grid::QuorrelWellbeingProgressGrid grid = month_grid();
  const std::optional<std::size_t> index = progress_grid::wellbeing_grid_cell_at(
      grid, p, f.rect(kInset, kMonthTop, inner, kMonthBottom - kMonthTop), m);
  if (!index) return false;
  // The grid holds the leading cells of `cells` in the same order, so a position in the grid is
  // also one in the card's list.
  on_cell_tap(*index);
  return true;
}

}  // namespace daxo::quorrel_widgets::wellbeing::activity_card
