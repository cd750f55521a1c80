/*
 * Paints a two-page day grid and turns taps, swipes and scrolls into page changes or cell
 * callbacks. A press is recorded by press_start, followed by press_track and settled by
 * press_release, as a tap through wellbeing_grid_activate or as a page turn. While it drags,
 * painting reads swipe_offset to shift the shown page and bring in its neighbour. Painting and hit
 * testing share column_width and wellbeing_history_fit, so a layout change has to keep both in
 * step. The page shown is `data.showing_history`, which counts only while there are history cells.
 */
#include "quorrel_widgets/wellbeing/wellbeing_progress_grid.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quorrel_theme/theme_store.hpp"

namespace daxo::quorrel_widgets::wellbeing::progress_grid {

namespace {

constexpr float kSide = 8;         // the pages' margin left and right
constexpr float kRowPitch = 19;    // a week row of the recent page
// The first row's 14 px square covers y 28 to 42, inside the 23 to 42 band that
// wellbeing_grid_cell_at tests for that row.
constexpr float kFirstRowY = 35;   // centre of the first week row
constexpr float kCellSquare = 14;  // a recent day without a bar
constexpr float kStripBand = 18;   // the page strip above the bottom edge
// Bar widths come back from window units with float noise (20 px may read
// 19.99998 px): the tick count allows for that much.
constexpr float kPxSlack = 1e-3f;

// Holds references only, to objects that live for one wellbeing_grid_paint call.
struct PaintContext {
  const QuorrelWellbeingProgressGrid& grid;
  const WellbeingPalette& palette;
  const WellbeingThemeColours& theme;
};

// The flag alone is not enough: it may still be set when the data has no history cells, and then
// the recent page is shown.
bool history_shown(const QuorrelWellbeingProgressGrid& g) { return g.data.showing_history && g.has_history(); }

float column_width(float w) { return (w - 2 * kSide) / 7.0f; }

// Paints from back to front: empty bar, filled part, dividers, then the dash of a day without a
// value. `k` must index both recent_cells and day_progress, which paint_recent checks.
void paint_bar(PaintList& list, const FramePx& f, const PaintContext& ctx, std::size_t k, float cx, float cy,
               float c) {
  const WellbeingDayCell& cell = ctx.grid.data.recent_cells[k];
  const WellbeingDayProgress& bar = ctx.grid.data.day_progress[k];
  const WellbeingPalette& p = ctx.palette;
  const float b = std::max(c - 8.0f, 4.0f);
  constexpr float kBarH = 8;
  const bool today = ctx.grid.data.recent_today == k;
  const LinearRgba j = ctx.grid.data.palette || cell.state == cell_state_byte(WellbeingCellState::Partial)
                           ? p[kSlotProgressFull]
                           : wellbeing_cell_colours(cell, p, false).fill;
  const LinearRgba border = today ? p[kSlotHighlight] : bar.tag == kBarWithFraction ? j : p[kSlotEmptyBorder];
  const float left = cx - b / 2, top = cy - kBarH / 2;
  push_box(list, f, left, top, b, kBarH, 2, p[kSlotEmpty], border, today ? 1.5f : 0.75f);
  // Infinity would clamp to a full bar, so a fraction that is not finite leaves the bar empty.
  if (bar.tag == kBarWithFraction && std::isfinite(bar.fraction)) {
    const float t = static_cast<float>(std::clamp(bar.fraction, 0.0, 1.0));
    if (t > 0) push_box(list, f, left, top, t * b, kBarH, 2, j);
  }
  // Allows one part per 4 px of bar, so 30 segments on a 32 px bar give 8 parts and 7 evenly
  // spaced dividers. The slack keeps a 19.99998 px bar at 5 parts instead of 4.
  const std::uint64_t parts = std::min<std::uint64_t>(bar.segments, static_cast<std::uint64_t>(std::floor(b / 4 + kPxSlack)));
  if (parts >= 2) {
    const std::uint64_t s = std::min<std::uint64_t>(parts, 20);
    for (std::uint64_t i = 1; i < s; ++i)
      push_box_centred(list, f, left + static_cast<float>(i) * b / static_cast<float>(s), cy, 0.75f, kBarH, 0,
                       ctx.theme.control_fill);
  }
  if (bar.tag == kBarWithoutValue) push_box_centred(list, f, cx, cy, 3, 1, 0, p[kSlotEmptyBorder]);
}

void paint_recent(PaintList& list, const FramePx& f, const PaintContext& ctx) {
  const ProgressGridData& d = ctx.grid.data;
  const float c = column_width(f.w);
  // Any other number of labels draws none, and the rows below keep their place.
  if (d.weekday_labels.size() == 7) {
    for (std::size_t k = 0; k < 7; ++k)
      push_label(list, f, d.weekday_labels[k], kSide + c * static_cast<float>(k), 3, c, 19, 11, 16,
                 ctx.theme.text_secondary, 2);
  }
  for (std::size_t k = 0; k < d.recent_cells.size(); ++k) {
    // The slot in the calendar, counted from the first column. With an offset of 3, cell 5 takes
    // slot 8: second column, second row, centred at y 54.
    const std::uint64_t n = k + d.first_weekday_offset;
    const float cx = kSide + c * (static_cast<float>(n % 7) + 0.5f);
    const float cy = kFirstRowY + kRowPitch * static_cast<float>(n / 7);
    // day_progress may be shorter than recent_cells; days past its end are drawn as squares.
    const bool bar = k < d.day_progress.size() &&
                     (d.day_progress[k].tag == kBarWithoutValue || d.day_progress[k].tag == kBarWithFraction);
    if (bar) {
      paint_bar(list, f, ctx, k, cx, cy, c);
    } else {
      wellbeing_grid_cell_push_rect(list, f, cx, cy, kCellSquare, kCellSquare, d.recent_cells[k], ctx.palette,
                                    d.recent_today == k);
    }
  }
}

void paint_history(PaintList& list, const FramePx& f, const PaintContext& ctx) {
  const ProgressGridData& d = ctx.grid.data;
  const HistoryFit fit = wellbeing_history_fit(d.history_cells.size(), f.w, f.h);
  // The negated test also stops on a NaN size.
  if (d.history_cells.empty() || !(fit.size > 0)) return;
  // Leaves a gap between squares: a size of 10 gives a side of 8.2, and from about 11 px the gap
  // stays at 2 px.
  const float side = fit.size - std::min(0.18f * fit.size, 2.0f);
  const float radius = std::min(0.22f * side, 2.0f);
  for (std::size_t k = 0; k < d.history_cells.size(); ++k) {
    const float cx = fit.left + (static_cast<float>(k % fit.cols) + 0.5f) * fit.size;
    const float cy = fit.top + (static_cast<float>(k / fit.cols) + 0.5f) * fit.size;
    const bool today = d.history_today == k;
    const CellColours colours = wellbeing_cell_colours(d.history_cells[k], ctx.palette, today);
    push_box_centred(list, f, cx, cy, side, side, radius, colours.fill, colours.border, today ? 1.0f : 0.5f);
  }
}

// One page painted shifted by `shift` logical pixels, as a clipped layer.
void push_page(PaintList& out, const LayoutRect& local, const ViewportMetrics& m, const PaintContext& ctx,
               bool history, float shift) {
  // The layer's content is placed relative to its centre.
  const FramePx f(LayoutRect{{units_x(shift, m), 0}, local.size}, m);
  PaintList page;
  if (history) {
    paint_history(page, f, ctx);
  } else {
    paint_recent(page, f, ctx);
  }
  // The clip is the unshifted frame, so whatever part of the page has slid outside it is cut off.
  push_clipped_layer(out, local, std::move(page));
}

}  // namespace

// Tries each column count. For 30 cells in 116 × 126 px the band is 100 × 100: 5 columns × 6 rows
// and 6 × 5 both give 16.67 px, so 5 columns stay, with left at 16.33 and top at 4.
HistoryFit wellbeing_history_fit(std::size_t n, float w, float h) {
  HistoryFit best;
  const float aw = std::max(w - 2 * kSide, 0.0f);
  const float ah = std::max(h - 26.0f, 0.0f);
  // Counting at least one square keeps `cols` at 1 or more, so callers can divide by it even
  // without cells.
  const std::size_t count = std::max<std::size_t>(n, 1);
  for (std::size_t cols = 1; cols <= count; ++cols) {
    const std::size_t rows = (count + cols - 1) / cols;
    const float size = std::min(aw / static_cast<float>(cols), ah / static_cast<float>(rows));
    // A later count with the same size does not replace the earlier one.
    if (best.cols == 0 || size > best.size) {
      best.cols = cols;
      best.rows = rows;
      best.size = size;
    }
  }
  best.left = (w - static_cast<float>(best.cols) * best.size) / 2;
  best.top = 4 + (ah - static_cast<float>(best.rows) * best.size) / 2;
  return best;
}

void wellbeing_grid_cell_push_rect(PaintList& list, const FramePx& f, float cx, float cy, float w, float h,
                                   const WellbeingDayCell& cell, const WellbeingPalette& palette,
                                   bool highlighted) {
  const CellColours colours = wellbeing_cell_colours(cell, palette, highlighted);
  const float radius = cell.state == cell_state_byte(WellbeingCellState::Empty) ? 2.0f : 6.0f;
  push_box_centred(list, f, cx, cy, w, h, radius, colours.fill, colours.border, highlighted ? 2.0f : 1.0f);
}

PaintList wellbeing_grid_paint(const QuorrelWellbeingProgressGrid& grid, const LayoutRect& local,
                               const ViewportMetrics& m) {
  PaintList out;
  const FramePx f(local, m);
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const WellbeingThemeColours colours = wellbeing_theme_colours(theme);
  const WellbeingPalette palette = grid.data.palette ? *grid.data.palette : wellbeing_default_palette(theme);
  const PaintContext ctx{grid, palette, colours};
  const bool history = history_shown(grid);
  const float offset = grid.swipe_offset(f.w);
  push_page(out, local, m, ctx, history, offset);
  // The neighbour is painted only on the side being uncovered. At width 300 and offset −60 the
  // history page starts at 240, right where the recent page ends.
  if (!history && offset < 0 && grid.has_history()) push_page(out, local, m, ctx, true, offset + f.w);
  if (history && offset > 0) push_page(out, local, m, ctx, false, offset - f.w);
  // Drawn after the page layers and without the offset, so the strip stays still during a swipe.
  // The wide pill marks the page in the data, which changes only when a release turns it.
  if (grid.has_history()) {
    const float cy = f.h - 8;
    const float mid = f.w / 2;
    push_box_centred(out, f, mid - 8, cy, history ? 5.0f : 12.0f, 4, 2,
                     history ? colours.accent_pale : colours.accent_soft);
    push_box_centred(out, f, mid + 8, cy, history ? 12.0f : 5.0f, 4, 2,
                     history ? colours.accent_soft : colours.accent_pale);
  }
  return out;
}

// Tests against the pages at rest, without swipe_offset. On the history page the gaps belong to
// the squares around them.
std::optional<std::size_t> wellbeing_grid_cell_at(const QuorrelWellbeingProgressGrid& grid, Vec2 p,
                                                  const LayoutRect& local, const ViewportMetrics& m) {
  const FramePx f(local, m);
  if (!f.contains(p)) return std::nullopt;
  const auto [x, y] = f.point(p);
  const ProgressGridData& d = grid.data;
  if (history_shown(grid)) {
    const HistoryFit fit = wellbeing_history_fit(d.history_cells.size(), f.w, f.h);
    if (!(fit.size > 0)) return std::nullopt;
    const float col = std::floor((x - fit.left) / fit.size);
    const float row = std::floor((y - fit.top) / fit.size);
    // Must come before the casts, as converting a negative or NaN float to an unsigned integer is
    // undefined.
    if (!(col >= 0) || !(row >= 0) || col >= static_cast<float>(fit.cols) || row >= static_cast<float>(fit.rows))
      return std::nullopt;
    const std::size_t index = static_cast<std::size_t>(row) * fit.cols + static_cast<std::size_t>(col);
    // The last row may be only partly filled.
    if (index < d.history_cells.size()) return index;
    return std::nullopt;
  }
  const float c = column_width(f.w);
  for (std::size_t k = 0; k < d.recent_cells.size(); ++k) {
    const std::uint64_t n = k + d.first_weekday_offset;
    const float x0 = kSide + c * static_cast<float>(n % 7);
    const float y0 = 23 + kRowPitch * static_cast<float>(n / 7);
    // Half-open ranges give a shared edge to one cell only.
    if (x >= x0 && x < x0 + c && y >= y0 && y < y0 + kRowPitch) return k;
  }
  return std::nullopt;
}

// The strip is tried before the cells, so it wins where they overlap. Each half of its width is a
// target, not just the pill, and a tap on the shown page's half is consumed without a callback.
bool wellbeing_grid_activate(QuorrelWellbeingProgressGrid& grid, Vec2 p, const LayoutRect& local,
                             const ViewportMetrics& m) {
  const FramePx f(local, m);
  if (grid.has_history() && f.contains(p)) {
    const auto [x, y] = f.point(p);
    if (f.h - y < kStripBand) {
      const bool target = x >= f.w / 2;
      if (target != history_shown(grid)) {
        grid.data.showing_history = target;
        if (grid.on_page_change) grid.on_page_change(target);
      }
      return true;
    }
  }
  const std::optional<std::size_t> index = wellbeing_grid_cell_at(grid, p, local, m);
  // Without a cell or a tap callback the tap is reported as unhandled.
  if (!index || !grid.on_cell_tap) return false;
  grid.on_cell_tap(*index);
  return true;
}

quorrel_controller::TypeId128 QuorrelWellbeingProgressGrid::type_id() const {
  return quorrel_controller::widget_type_id<QuorrelWellbeingProgressGrid>();
}

PaintList QuorrelWellbeingProgressGrid::paint(const LayoutRect& local, const ViewportMetrics& m) {
  return wellbeing_grid_paint(*this, local, m);
}

// Ten cells after an offset of 3 fill 13 slots, hence 2 rows: 38 + 26 = 64 px, or 82 px with the
// strip.
float QuorrelWellbeingProgressGrid::preferred_height() const {
  const std::uint64_t cells = std::min<std::uint64_t>(data.recent_cells.size(), 28) + data.first_weekday_offset % 7;
  const float rows = static_cast<float>((cells + 6) / 7);
  return kRowPitch * rows + 26 + (has_history() ? kStripBand : 0.0f);
}

std::optional<float> QuorrelWellbeingProgressGrid::content_height_for_width(const ViewportMetrics&, float) {
  return preferred_height();
}

std::uint8_t QuorrelWellbeingProgressGrid::press_state() const {
  if (!press.active) return kIdle;
  return press.dragging ? kDragging : kPressed;
}

// On the recent page a drag of 100 px to the right moves it 20 px. At the limit of −w the history
// page exactly covers the frame. std::clamp needs its lower bound not above the upper one, hence
// the max with 0.
float QuorrelWellbeingProgressGrid::swipe_offset(float w) const {
  if (press_state() != kDragging) return 0;
  const bool history = history_shown(*this);
  const float drag = press.drag_offset;
  const bool towards_nothing = (!history && drag > 0) || (history && drag < 0);
  const float shifted = drag * (towards_nothing ? 0.2f : 1.0f);
  return std::clamp(shifted, -std::max(w, 0.0f), std::max(w, 0.0f));
}

// The page is stored before the callback runs, so the callback finds the new state.
void QuorrelWellbeingProgressGrid::show_page(bool history) {
  data.showing_history = history;
  if (on_page_change) on_page_change(history);
}

// One step turns the page whatever its size: negative to history, positive to recent. If that page
// is already shown, the scroll is reported as unhandled.
bool QuorrelWellbeingProgressGrid::apply_scroll(const ViewportMetrics&, float delta) {
  if (!has_history() || !std::isfinite(delta) || delta == 0) return false;
  const bool target = delta < 0;
  if (target == history_shown(*this)) return false;
  show_page(target);
  return true;
}

bool QuorrelWellbeingProgressGrid::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return wellbeing_grid_activate(*this, p, local, m);
}

// A swipe that has begun keeps the press; before that, mainly vertical travel gives it up, and
// equal travel keeps it.
bool QuorrelWellbeingProgressGrid::yields_press_to_scroll(Vec2 travel) {
  if (!has_history()) return true;
  if (press_state() == kDragging) return false;
  return std::fabs(travel.y) > std::fabs(travel.x);
}

bool QuorrelWellbeingProgressGrid::press_start(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const FramePx f(local, m);
  if (!has_history() || !f.contains(p)) return false;
  press.start(f.point(p));
  return true;
}

bool QuorrelWellbeingProgressGrid::press_track(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return press.track(FramePx(local, m).point(p));
}

bool QuorrelWellbeingProgressGrid::press_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  // The press is cleared first, so callbacks run below already find the grid idle and swipe_offset
  // at 0.
  const SwipePress ended = std::exchange(press, SwipePress{});
  if (!ended.active) return false;
  if (!ended.dragging) return wellbeing_grid_activate(*this, p, local, m);
  // The travel is that of the last press_track call; `p` matters only for a tap. A 200 px wide
  // frame needs 30 px, a 400 px one 48.
  if (ended.turns(FramePx(local, m).w, 0.15f)) {
    const bool target = ended.drag_offset < 0;
    // A drag towards the missing side targets the page already shown and changes nothing. The
    // history check covers cells that went away during the press.
    if (target != history_shown(*this) && (!target || has_history())) show_page(target);
  }
  return true;
}

// Drops the press without a tap or page turn, and tells whether there was one.
bool QuorrelWellbeingProgressGrid::cancel_press() { return std::exchange(press, SwipePress{}).active; }

}  // namespace daxo::quorrel_widgets::wellbeing::progress_grid
