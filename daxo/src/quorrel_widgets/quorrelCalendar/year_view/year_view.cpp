/*
 * Draws a scrolling run of year blocks with twelve small month grids apiece, and turns taps and
 * scrolls back into dates and a base year. Layout goes from year_view_metrics through
 * year_view_month_rect to month_px, which painting and hit testing share, so a tap resolves to the
 * cell that was drawn. A paint collects day colours from the stores, reuses or rebuilds the
 * retained drawing of a visible year, and stacks fills, drawings and rings under one keyed child.
 * Scrolling changes base_year_ and scroll_offset_ together and either reports a pure move of that
 * child or leaves the result to a repaint.
 */
#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/grid_layout.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_grid_body.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

namespace {

// Used as the smallest block height worth dividing by, and taken off the frame's end when the last
// visible year is worked out.
constexpr float kTiny = 1.1920929e-7f;

// Float to integer with saturation (NaN gives 0).
std::int64_t sat_i64(double v) {
  // NaN has to be caught first: both comparisons below are false for it, and casting it to an
  // integer is undefined.
  if (std::isnan(v)) return 0;
  // 9.2e18 lies just under 2^63 (about 9.223e18), so whatever reaches the cast fits the integer
  // type.
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}
// Saturates to 64 bits first and then narrows, so 3e9 gives 2147483647 instead of wrapping.
std::int32_t sat_i32(double v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sat_i64(v), std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The negated comparison sends NaN to lo. Unlike std::clamp, this has a defined result even when
// lo is above hi: it then returns one of the two bounds.
float clamp0(float v, float lo, float hi) { return !(v >= lo) ? lo : std::min(v, hi); }

// The optional is dereferenced directly, so the day number must be one that civil_from_days can
// convert.
std::int32_t year_of(std::int64_t day) { return static_cast<std::int32_t>(qt::civil_from_days(day)->year); }

// One month's pixel layout in a block's virtual window.
struct MonthPx {
  // Pixels count downwards, so top is less than bottom. grid_top separates the title band from the
  // day cells.
  std::int64_t left = 0, top = 0, right = 0, bottom = 0, grid_top = 0;
  // Seven columns need eight edges and six rows need seven; cell (c, r) spans xs[c]..xs[c + 1] and
  // ys[r]..ys[r + 1].
  std::array<std::int64_t, 8> xs{};
  std::array<std::int64_t, 7> ys{};
  unsigned first_weekday = 0;
  unsigned days = 0;
};

// View coordinates run from -1 to 1 across the viewport, so with vw = 1000 an x of 0.25 becomes
// pixel 625. The results may lie outside the window, since blocks are laid out around the origin
// at their full height.
std::int64_t px_of_x(float x, float vw) { return sat_i64(std::round((x + 1.0f) * 0.5f * vw)); }
// The y axis flips here: view y points up and pixel y points down, so y = 1 is pixel row 0.
std::int64_t px_of_y(float y, float vh) { return sat_i64(std::round((1.0f - y) * 0.5f * vh)); }
// Inverse of px_of_x. The arithmetic stays in double until the end, and a viewport narrower than
// one pixel counts as one to avoid dividing by zero.
float x_of_px(double px, float vw) { return static_cast<float>(2.0 * px / std::max(vw, 1.0f) - 1.0); }
float y_of_px(double py, float vh) { return static_cast<float>(1.0 - 2.0 * py / std::max(vh, 1.0f)); }

// Converts the month's rectangle to whole pixels and splits it into cell edges. Callers that need
// matching cells must pass the same block and metrics, because edges depend on where the rounding
// falls.
MonthPx month_px(const LayoutRect& block, const YearViewMetrics& m, std::int32_t year, std::size_t i,
                 const ViewportMetrics& v) {
  const LayoutRect r = year_view_month_rect(block, m, i, v.width_px, v.height_px);
  MonthPx p;
  p.left = px_of_x(r.center.x - r.size.x / 2, v.width_px);
  p.top = px_of_y(r.center.y + r.size.y / 2, v.height_px);
  p.right = std::max(px_of_x(r.center.x + r.size.x / 2, v.width_px), p.left + 8);
  p.bottom = std::max(px_of_y(r.center.y - r.size.y / 2, v.height_px), p.top + 8);
  const std::int64_t tp = std::max<std::int64_t>(sat_i64(std::round(m.title_height * v.scale)), 1);
  // The title band takes at least one pixel but stops one short of the bottom, so the grid starts
  // inside the month.
  p.grid_top = std::min(p.bottom - 1, p.top + tp);
  const std::int64_t gw = p.right - p.left;
  // Adding 3 before dividing by 7 rounds to the nearest pixel, which spreads the remainder over
  // the columns. A width of 100 gives edges 0, 14, 29, 43, 57, 71, 86, 100, and the last edge is
  // exactly p.right.
  for (int k = 0; k <= 7; ++k) p.xs[k] = p.left + (gw * k + 3) / 7;
  // At least six pixels are shared out so that no row is empty. In a very short month the last row
  // edge can therefore pass p.bottom.
  const std::int64_t gh = std::max(p.bottom, p.grid_top + 6) - p.grid_top;
  for (int k = 0; k <= 6; ++k) p.ys[k] = p.grid_top + (gh * k + 3) / 6;
  const auto first = qt::days_from_civil(year, static_cast<unsigned>(i + 1), 1);
  // The weekday doubles as the column of day 1; columns 5 and 6 are later filled as the weekend.
  p.first_weekday = first ? qt::weekday_of(*first) : 0;
  p.days = qt::days_in_month(year, static_cast<unsigned>(i + 1));
  return p;
}

// Takes pixel edges and emits a view-space rectangle. It holds the viewport by reference, so it
// must not outlive it.
struct PxRectFiller {
  const ViewportMetrics& v;
  void fill(qc::PaintList& list, double l, double t, double r, double b, const qc::Rgba& colour) const {
    // Written as negations so that NaN edges are dropped along with empty and inverted rectangles.
    if (!(r > l) || !(b > t)) return;
    const float x0 = x_of_px(l, v.width_px), x1 = x_of_px(r, v.width_px);
    const float y0 = y_of_px(t, v.height_px), y1 = y_of_px(b, v.height_px);
    qc::paint_push_rect(qc::plain_fill((x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, y0 - y1, colour), list);
  }
};

qc::Rgba rgba(const Rgb3& c, float a = 1.0f) { return {c[0], c[1], c[2], a}; }

void paint_text(qc::PaintList& out, std::string text, const LayoutRect& box, std::uint32_t colour, float font,
                float line, std::uint8_t align, const ViewportMetrics& v) {
  // An empty box drops the text altogether, which is how day numbers disappear from cells too
  // narrow to hold them.
  if (!(box.size.x > 0.0f) || !(box.size.y > 0.0f)) return;
  quorrel_text::QuorrelText t(std::move(text));
  t.vertical_align = 2;
  t.font_size = font;
  t.line_height = line;
  t.colour = colour;
  t.align = align;
  (void)qc::paint_list_append(out, quorrel_text::text_widget_paint(t, box, v));
}

LayoutRect px_box(double l, double t, double r, double b, const ViewportMetrics& v) {
  const float x0 = x_of_px(l, v.width_px), x1 = x_of_px(r, v.width_px);
  const float y0 = y_of_px(t, v.height_px), y1 = y_of_px(b, v.height_px);
  return {{(x0 + x1) / 2, (y0 + y1) / 2}, {x1 - x0, y0 - y1}};
}

// Sorted and merged edge runs: (fixed, from, to).
std::vector<std::array<std::int64_t, 3>> merge_runs(std::vector<std::array<std::int64_t, 3>> runs) {
  // Sorting puts runs on the same line next to each other in order of their start, so one pass
  // comparing with the last output is enough.
  std::sort(runs.begin(), runs.end());
  std::vector<std::array<std::int64_t, 3>> out;
  for (const auto& r : runs) {
    // Runs that merely touch are joined too: {10, 0, 14} and {10, 14, 29} become {10, 0, 29}.
    if (!out.empty() && out.back()[0] == r[0] && r[1] <= out.back()[2]) {
      out.back()[2] = std::max(out.back()[2], r[2]);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// The static content of one year: the year title, month titles, day numbers
// (with their colour overrides) and the merged grid lines.
qc::PaintList build_year_drawing(std::int32_t year, float w, float block_h, const YearViewMetrics& m,
                                 const CalendarViewStyle& st, const CalendarTexts& texts,
                                 const CalendarTextSizes& sizes, float text_scale,
                                 const std::map<std::int64_t, std::uint32_t>& overrides, const ViewportMetrics& v) {
  // The block is centred on the origin and the scroll offset is not an input, so the finished list
  // can be kept while the year moves.
  qc::PaintList list;
  const float s = v.scale;
  // Scales text with the shorter viewport side in logical units: 800 at text scale 1 gives about
  // 1.05, while 1000 would give 1.32 and is held at 1.2.
  const float k = std::clamp(text_scale * std::max(std::min(v.width_px / s, v.height_px / s), 1.0f) / 760.0f, 0.9f,
                             1.2f);
  // Rounding after multiplying by s puts the size on a whole device pixel. The floor of 20 comes
  // after the configured range, so it wins over a smaller max_font.
  const float title_font = std::max({std::round(clamp0(24 * k, sizes.min_font, sizes.max_font) * s) / s, 1.0f, 20.0f});
  const float title_line = std::max({std::round(clamp0(28 * k, sizes.min_line, sizes.max_line) * s) / s, 1.0f, 20.0f});
  const float title_top = block_h / 2 - m.top_pad;
  paint_text(list, std::to_string(year),
             {{0, title_top - m.year_title_height / 2}, {std::max(w - 2 * m.margin, 0.0f), m.year_title_height}},
             st.year_title_text, title_font, title_line, 2, v);
  const float day_font = std::max(std::round(std::min(std::max(10 * k, 8.0f), 12.0f) * s) / s, 1.0f);
  const float day_line = std::max(std::round(std::min(std::max(8 * k, 5.0f), 10.0f) * s) / s, 1.0f);
  float x_size = std::max(s * day_font, 1.0f);
  // Device font size rounded to quarter pixels, for instance 13.3 to 13.25. It feeds the width
  // estimate of the day numbers and not the drawn font size.
  if (std::isfinite(x_size) && x_size < 1'000'000.0f) x_size = std::round(x_size * 4) / 4;
  const float t = m.title_height;
  // Keeping fmax at 8 or more also keeps the bounds of the std::clamp two lines down in order,
  // which that function requires.
  const float fmax = std::max(std::min(0.8f * t, 14.0f), 8.0f);
  const float d = std::min(fmax, std::max(8.0f, 0.38f * m.cell_width));
  const float fcap = std::min(d, std::clamp(std::max(t, 1.0f) / 1.25f, 8.0f, fmax));
  const LayoutRect block{{0, 0}, {w, block_h}};
  for (std::size_t i = 0; i < 12; ++i) {
    const MonthPx p = month_px(block, m, year, i, v);
    const std::string_view name = m.wide ? texts.month_names[i] : texts.month_short_names[i];
    // Width of the name at font size 1, so avail / em is the largest font that fits: 50 units for
    // a name of 5 gives 10. The lower limit of 8 can still let a long name exceed the band.
    const float em = std::max(estimate_text_width(name, 1.0f), 1.0f);
    const float avail = std::max(static_cast<float>(p.right - p.left) / s, 0.0f);
    const float font = std::min(fcap, std::min(fmax, std::max(8.0f, avail / em)));
    const float line = std::min(t, std::max(std::min(t, 8.0f), 1.25f * font));
    paint_text(list, std::string(name), px_box(p.left, p.top, p.right, p.grid_top, v), st.title_text, font, line, 2,
               v);
    // Entries are {0, x0, x1, y} for horizontal edges and {1, x, y0, y1} for vertical ones. The
    // set removes the edges that neighbouring cells have in common.
    std::set<std::array<std::int64_t, 4>> edges{{0, p.left, p.right, p.top},
                                                {0, p.left, p.right, p.bottom},
                                                {1, p.left, p.top, p.bottom},
                                                {1, p.right, p.top, p.bottom}};
    for (unsigned day = 1; day <= p.days; ++day) {
      // With first_weekday 5, day 31 has pos 35 and so lands in column 0 of row 5, the sixth row.
      const unsigned pos = p.first_weekday + day - 1, c = pos % 7, r = std::min(pos / 7, 5u);
      const std::int64_t x0 = p.xs[c], x1 = p.xs[c + 1], y0 = p.ys[r], y1 = p.ys[r + 1];
      edges.insert({0, x0, x1, y0});
      edges.insert({0, x0, x1, y1});
      edges.insert({1, x0, y0, y1});
      edges.insert({1, x1, y0, y1});
      const std::string text = std::to_string(day);
      const double right_edge = static_cast<double>(x1) - 4.0 * s;
      const double width = estimate_text_width(text, x_size) + 1.0;
      // The number ends 4 logical units before the right edge and starts no closer than that to
      // the left edge. When the cell is too narrow for both margins the box has zero width and
      // paint_text skips it.
      const double left = std::max(right_edge - width, static_cast<double>(x0) + 4.0 * s);
      const auto date = qt::days_from_civil(year, static_cast<unsigned>(i + 1), day);
      const auto found = date ? overrides.find(*date) : overrides.end();
      paint_text(list, text, px_box(left, y0 + 3.0 * s, std::max(right_edge, left), y1 - 3.0 * s, v),
                 found != overrides.end() ? found->second : st.day_number_text, day_font, day_line, 1, v);
    }
    std::vector<std::array<std::int64_t, 3>> verticals, horizontals;
    for (const auto& e : edges) {
      // Both kinds are reordered to the fixed coordinate followed by the span, the form merge_runs
      // sorts and joins by.
      if (e[0] == 1) verticals.push_back({e[1], e[2], e[3]});
      else horizontals.push_back({e[3], e[1], e[2]});  // sorted by y, then x0, x1
    }
    verticals = merge_runs(std::move(verticals));
    horizontals = merge_runs(std::move(horizontals));
    const PxRectFiller f{v};
    const qc::Rgba line_colour = rgba(st.grid_line);
    for (const auto& vl : verticals) f.fill(list, vl[0], vl[1], vl[0] + 1, vl[2], line_colour);
    for (const auto& hl : horizontals) {
      std::vector<std::int64_t> cuts;
      for (const auto& vl : verticals) {
        // Collects the x of verticals that meet this horizontal, so that a crossing pixel is not
        // filled by both lines.
        if (hl[1] <= vl[0] && vl[0] < hl[2] && vl[1] <= hl[0] && hl[0] <= vl[2]) cuts.push_back(vl[0]);
      }
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      std::int64_t start = hl[1];
      for (std::int64_t c : cuts) {
        // A run from 0 to 100 with a cut at 50 is drawn as 0..50 and 51..100. A cut right at the
        // start yields no piece and just moves start on by one.
        if (start < c) f.fill(list, start, hl[0], c, hl[0] + 1, line_colour);
        start = c + 1;
      }
      if (start < hl[2]) f.fill(list, start, hl[0], hl[2], hl[0] + 1, line_colour);
    }
  }
  return list;
}

}  // namespace

// Height in view units, where 2 is the whole viewport. The row count is 12 / columns rounded up,
// so 3 columns give 4 rows and 4 columns give 3; columns must not be zero.
float YearViewMetrics::year_height() const {
  const float rows = static_cast<float>((12 + columns - 1) / columns);
  return 2 * top_pad + year_title_height + row_gap + rows * month_height + (rows - 1) * row_gap;
}

// Results come in two units: title_height and cell_width stay in logical units, while margins,
// gaps, month sizes and the year title height are view units snapped to whole device pixels.
// Mixing them up gives wildly wrong sizes.
YearViewMetrics year_view_metrics(const ViewportMetrics& v, float frame_width, float text_scale) {
  const float s = v.scale;
  // A frame width of 2 spans the viewport, so half of it times the pixel width, divided by the
  // scale, is the width in logical units.
  const float w_lp = frame_width * 0.5f * v.width_px / s;
  YearViewMetrics m;
  m.columns = w_lp >= 1100.0f ? 4 : 3;
  m.wide = w_lp >= 700.0f;
  // Two ramps for spacing: k1 grows from 0 to 1 between widths 420 and 1400, k2 between 420 and
  // 1600. A NaN width gives 0.
  const float k1 = clamp0((w_lp - 420.0f) / 980.0f, 0.0f, 1.0f), k2 = clamp0((w_lp - 420.0f) / 1180.0f, 0.0f, 1.0f);
  const float h = std::min(std::max(16.0f, 20.0f * std::clamp(text_scale * std::max(v.width_px / s, 1.0f) / 760.0f,
                                                              0.9f, 1.2f)),
                           24.0f);
  // Rounds to whole device pixels, at least one, and converts to view units. With scale 2 and a
  // viewport 1000 pixels wide, 12 logical units become 24 pixels, or 0.048.
  const auto snap_h = [&](float l) { return 2.0f * std::max(std::round(l * s), 1.0f) / std::max(v.width_px, 1.0f); };
  const auto snap_v = [&](float l) { return 2.0f * std::max(std::round(l * s), 1.0f) / std::max(v.height_px, 1.0f); };
  const float margin_lp = 12 + 58 * k2, gap_lp = 10 + 60 * k1;
  m.margin = snap_h(margin_lp);
  m.top_pad = snap_v(12);
  m.year_title_height = snap_v(28);
  m.row_gap = snap_v(10 + 16 * k1);
  m.column_gap = snap_h(gap_lp);
  const float cols = static_cast<float>(m.columns);
  // At a width of 420 there are 3 columns, margins of 12 and gaps of 10, so a month gets (396 -
  // 20) / 3, about 125.3. A very narrow frame can make this negative, which snap_h turns into one
  // pixel.
  const float mw_lp = (std::max(w_lp - 2 * margin_lp, 1.0f) - (cols - 1) * gap_lp) / cols;
  m.month_width = snap_h(mw_lp);
  m.title_height = std::min(24.0f, h);
  m.cell_width = mw_lp / 7.0f;
  // Six rows as tall as a cell is wide, plus the title band, so day cells come out close to
  // square.
  m.month_height = snap_v(6 * m.cell_width + m.title_height);
  return m;
}

std::vector<std::int32_t> year_view_year_offsets(const ViewportMetrics& v, float text_scale, float frame_width,
                                                 float frame_height) {
  const float b = year_view_metrics(v, frame_width, text_scale).year_height();
  if (!(b > 0.0f)) return {0};
  // Reaches the same distance both ways because the offset can be negative as well. A frame height
  // of 2 with blocks of 1.5 gives ceil(1.33) + 4 = 6, so offsets -6 to 6; callers then filter by
  // position.
  const std::int32_t o = std::max(sat_i32(std::ceil(frame_height / b)) + 4, 5);
  std::vector<std::int32_t> out;
  for (std::int32_t k = -o; k <= o; ++k) out.push_back(k);
  return out;
}

// Works in whole pixels: sizes and gaps are rounded once and then multiplied, so months in a block
// have equal pixel sizes and rows and columns line up. The result goes back to view units, from
// which month_px recovers the edges by rounding.
LayoutRect year_view_month_rect(const LayoutRect& block, const YearViewMetrics& m, std::size_t i, float vw, float vh) {
  if (m.columns == 0) abort_with("year view metrics without columns");
  // Months fill row by row: index 7 with 3 columns is row 2, column 1.
  const std::int64_t row = static_cast<std::int64_t>(i / m.columns), col = static_cast<std::int64_t>(i % m.columns);
  const std::int64_t left0 = px_of_x(block.center.x - block.size.x / 2 + m.margin, vw);
  const std::int64_t top0 =
      px_of_y(block.center.y + block.size.y / 2 - m.top_pad - m.year_title_height - m.row_gap, vh);
  const std::int64_t mw = std::max<std::int64_t>(sat_i64(std::round(m.month_width * 0.5f * vw)), 8);
  const std::int64_t mh = std::max<std::int64_t>(sat_i64(std::round(m.month_height * 0.5f * vh)), 8);
  const std::int64_t cg = std::max<std::int64_t>(sat_i64(std::round(m.column_gap * 0.5f * vw)), 1);
  const std::int64_t rg = std::max<std::int64_t>(sat_i64(std::round(m.row_gap * 0.5f * vh)), 1);
  const std::int64_t left = left0 + col * (mw + cg), top = top0 + row * (mh + rg);
  return px_box(static_cast<double>(left), static_cast<double>(top), static_cast<double>(left + mw),
                static_cast<double>(top + mh), {vw, vh, 1.0f});
}

// Adds one mark per event and day covered, so a day with three events gets three marks to be
// blended in turn. A year whose first or last day cannot be converted gives an empty map.
YearDayColours year_event_colour_marks(const CalendarStore& store, std::int32_t year, const CalendarViewStyle& style,
                                       bool external_only) {
  YearDayColours out;
  const auto first = qt::days_from_civil(year, 1, 1), last = qt::days_from_civil(year, 12, 31);
  if (!first || !last) return out;
  const TimeZone* zone = calendar_display_time_zone(store);
  for (const DayItem& item : query_event_rows_by_day_key_range(store, *first, *last)) {
    // Keeps events whose id starts with the nine characters "external:" when external_only is set;
    // items without an event id are dropped too.
    if (external_only && (!item.event_id || item.event_id->size() < 9 || item.event_id->rfind("external:", 0) != 0)) {
      continue;
    }
    const auto a = day_item_start_date(item, zone), b = day_item_last_date(item, zone);
    if (!a || !b) continue;
    const auto colour = calendar_store_colour_by_id(store, item.calendar_id);
    // A calendar without a colour of its own falls back to the style's selection fill.
    const std::array<float, 3> c = colour ? *colour : style.selected_fill;
    // Both ends are inclusive and cut to this year: an event from 30 December to 2 January marks
    // the 30th and 31st here, and the rest when the next year is asked for.
    for (std::int64_t d = std::max(*a, *first); d <= std::min(*b, *last); ++d) {
      out[d].push_back({c[0], c[1], c[2], style.mark_weight});
    }
  }
  return out;
}

// Turns stored per-day event counts into one weighted mark per window and day, then adds the marks
// of external events from the main store.
YearDayColours year_density_colours(const CalendarStore& store, const CalendarStore& density_store,
                                    std::int32_t year, const CalendarViewStyle& style) {
  // The year's end is exclusive here, matching the exclusive end_date of a density window.
  const auto jan1 = qt::days_from_civil(year, 1, 1), next = qt::days_from_civil(year + 1, 1, 1);
  if (!jan1 || !next) return {};
  const auto colours = calendar_store_colour_map(store);
  const std::string zone_name(qt::time_zone_name(calendar_display_time_zone(store)));
  std::unordered_map<std::string, std::string> visible;
  for (const CalendarRow& row : calendar_store_calendar_rows(store)) {
    const std::string id(calendar_row_id(row));
    if (calendar_store_is_calendar_visible(store, id)) visible[id] = std::string(calendar_row_access_role(row));
  }
  // Plain copies of what is needed, so that colours can be looked up after the density store's
  // lock is released.
  struct Noted {
    std::string calendar;
    std::int64_t date;
    std::uint32_t count;
  };
  std::vector<Noted> noted;
  {
    // The calls that query the main store are made before or after this scope, so they do not run
    // under the density store's lock.
    std::lock_guard<std::mutex> lock(density_store.state().lock);
    for (const auto& [key, window] : density_store.state().db.density_windows) {
      (void)key;
      const auto found = visible.find(window.calendar_id);
      // A window counts when it was made for the current display zone, its calendar is visible,
      // and its access value equals the calendar row's role.
      if (window.time_zone_name != zone_name || found == visible.end() || found->second != window.access) continue;
      for (std::int64_t d = std::max(*jan1, window.first_date); d < std::min(*next, window.end_date); ++d) {
        const std::size_t index = static_cast<std::size_t>(d - window.first_date);
        // The days array may be shorter than the window's date range; the remaining dates then add
        // nothing.
        if (index >= window.days.size()) break;
        const DayDensity& day = window.days[index];
        if (day.event_count != 0 && !day.pending) noted.push_back({window.calendar_id, d, day.event_count});
      }
    }
  }
  YearDayColours out;
  const float w = std::clamp(style.mark_weight, 0.0f, 1.0f);
  for (const Noted& n : noted) {
    const auto found = colours.find(n.calendar);
    const std::array<float, 3> c = found != colours.end() ? found->second : style.selected_fill;
    // Equals blending n marks of weight w one after another: with w = 0.25 and two events the
    // weight is 1 - 0.75 * 0.75 = 0.4375. Clamping w above keeps the power's base between 0 and 1.
    const float weight = 1.0f - static_cast<float>(std::pow(1.0 - w, static_cast<double>(n.count)));
    out[n.date].push_back({c[0], c[1], c[2], weight});
  }
  for (auto& [date, marks] : year_event_colour_marks(store, year, style, true)) {
    auto& list = out[date];
    // Appended after the density marks, so external events are blended over them.
    list.insert(list.end(), marks.begin(), marks.end());
  }
  return out;
}

// Text sizes and text scale are taken from the style once, here. paint chooses the style again for
// colours but goes on using these stored sizes, so a later theme change does not resize text.
QuorrelCalendarYear::QuorrelCalendarYear(YearViewOptions o)
    : texts_(o.texts),
      style_set_(std::move(o.style_set)),
      month_state_(o.month_state ? std::move(o.month_state) : make_month_view_state(o.clock)),
      store_(std::move(o.store)),
      density_store_(std::move(o.density_store)),
      on_visible_years_(std::move(o.on_visible_years)),
      on_day_tapped_(std::move(o.on_day_tapped)),
      clock_(std::move(o.clock)),
      wall_clock_ms_(o.wall_clock_ms ? std::move(o.wall_clock_ms) : std::function<std::int64_t()>(calendar_system_wall_ms)) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const CalendarViewStyle st =
      style_set_ ? calendar_view_style_choose(*style_set_, theme) : calendar_view_style_from_theme(theme);
  text_sizes_ = st.text_sizes;
  text_scale_ = st.text_scale;
  if (text_sizes_.min_font > text_sizes_.max_font || text_sizes_.min_line > text_sizes_.max_line) {
    abort_with("calendar text size range with its minimum above its maximum");
  }
  // today() reads store_ and wall_clock_ms_, so it can be called once the members are initialised.
  // base_year_ is then held within the allowed range.
  selected_date_ = today();
  const auto [lo, hi] = allowed_years();
  base_year_ = std::clamp(year_of(selected_date_), lo, hi);
}

qc::TypeId128 QuorrelCalendarYear::type_id() const { return qc::widget_type_id<QuorrelCalendarYear>(); }

std::int64_t QuorrelCalendarYear::today() const {
  // The store's display zone, as the month and day views count today.
  return qt::today_in_zone(store_ ? calendar_display_time_zone(*store_) : nullptr, wall_clock_ms_());
}

// Both ends are inclusive. Scrolling, hit testing and visible-year reports are held to this range,
// which is narrower when a density store is present.
std::pair<std::int32_t, std::int32_t> QuorrelCalendarYear::allowed_years() const {
  return density_store_ ? std::pair{2000, 2099} : std::pair{-262000, 262000};
}

RetainedYearCounters QuorrelCalendarYear::counters() {
  std::lock_guard<std::mutex> lock(retained_mutex_);
  return counters_;
}
std::size_t QuorrelCalendarYear::colour_cache_size() {
  std::lock_guard<std::mutex> lock(colour_mutex_);
  return colour_cache_.size();
}
// Years come in the order of the last paint that reached the retained drawings, which is
// ascending.
std::vector<std::int64_t> QuorrelCalendarYear::retained_years() {
  std::lock_guard<std::mutex> lock(retained_mutex_);
  std::vector<std::int64_t> out;
  for (const auto& r : retained_) out.push_back(r.year);
  return out;
}

// apply_scroll and next_repaint_deadline later use this placement to tell whether there is a
// drawable frame.
void QuorrelCalendarYear::on_placed(const LayoutRect& placed, const ViewportMetrics& m) {
  last_frame_ = placed;
  last_viewport_ = m;
}

std::optional<qc::ScrollMetrics> QuorrelCalendarYear::scroll_metrics() const {
  // The extent is infinite because scrolling on moves base_year_ and brings the offset back within
  // a block, so there is no finite content height to report.
  return qc::ScrollMetrics{scroll_offset_, std::numeric_limits<float>::infinity(), view_height_};
}

// Runs on paints and on scrolls and does not compare with the previous range, so the callback can
// get the same years repeatedly. Before the first paint year_height_ gives it nothing to work
// with.
void QuorrelCalendarYear::report_visible_years() {
  if (!(year_height_ > kTiny) || !on_visible_years_) return;
  const auto [lo, hi] = allowed_years();
  // With blocks of 1.5, a view of 2 and an offset of 0.5, the first year is base + floor(0.33) =
  // base and the last is base + floor(1.67) = base + 1. The sums are done in 64 bits before
  // clamping.
  const std::int64_t first = base_year_ + static_cast<std::int64_t>(sat_i32(std::floor(scroll_offset_ / year_height_)));
  const std::int64_t last =
      base_year_ + static_cast<std::int64_t>(sat_i32(std::floor((scroll_offset_ + view_height_ - kTiny) / year_height_)));
  on_visible_years_(static_cast<std::int32_t>(std::clamp<std::int64_t>(first, lo, hi)),
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(last, lo, hi)));
}

std::vector<VisibleYear> QuorrelCalendarYear::visible_years(float w, float h, const ViewportMetrics& v) const {
  // Blocks overlapping the frame grown by a block at the top and the bottom.
  const auto [lo, hi] = allowed_years();
  const float block_h = year_view_metrics(v, w, text_scale_).year_height();
  std::vector<VisibleYear> out;
  const float frame_top = h / 2;
  for (const std::int32_t off : year_view_year_offsets(v, text_scale_, w, h)) {
    const std::int64_t y = static_cast<std::int64_t>(base_year_) + off;
    if (y < lo || y > hi) continue;
    const float top = frame_top + scroll_offset_ - static_cast<float>(off) * block_h;
    const float bottom = top - block_h;
    // The margin comes from the year_height_ member, so paint has to store the new height before
    // calling this. With a frame of 2, blocks of 1.5 and no scroll, offsets -2 to 2 qualify, which
    // is five years.
    const float ext_top = frame_top + std::fabs(year_height_), ext_bottom = -h / 2 - std::fabs(year_height_);
    if (top >= ext_bottom && bottom <= ext_top) {
      // The stored top leaves out scroll_offset_, because the keyed child in paint applies the
      // scroll to all blocks at once.
      out.push_back({static_cast<std::int32_t>(y), frame_top - static_cast<float>(off) * block_h});
    }
  }
  return out;
}

YearDayColours QuorrelCalendarYear::colours_for(std::int32_t year, const CalendarViewStyle& st) {
  if (!store_) return {};
  // Read before the marks are computed: if a store changes meanwhile, the entry is filed under the
  // older sum and dropped once a later call sees the new one.
  const std::uint64_t sum =
      calendar_store_generation(*store_) + (density_store_ ? calendar_store_generation(*density_store_) : 0);
  // Holds the style values the two mark functions read, as bit patterns for exact comparison. If
  // either function starts reading another style value, it has to join this key or old colours
  // will be returned.
  const auto key = std::tuple{year, std::bit_cast<std::uint32_t>(st.selected_fill[0]),
                              std::bit_cast<std::uint32_t>(st.selected_fill[1]),
                              std::bit_cast<std::uint32_t>(st.selected_fill[2]),
                              std::bit_cast<std::uint32_t>(st.mark_weight)};
  // Colour cache → store: the store is locked inside while computing.
  std::lock_guard<std::mutex> lock(colour_mutex_);
  if (sum != colour_valid_for_) {
    colour_valid_for_ = sum;
    colour_cache_.clear();
  }
  if (const auto found = colour_cache_.find(key); found != colour_cache_.end()) return found->second;
  YearDayColours colours = density_store_ ? year_density_colours(*store_, *density_store_, year, st)
                                          : year_event_colour_marks(*store_, year, st, false);
  // Emptying the cache once it holds twelve entries bounds its size; entries for earlier styles go
  // at that point as well.
  if (colour_cache_.size() > 11) colour_cache_.clear();
  colour_cache_[key] = colours;
  return colours;
}

// Order matters here: the pending jump and reveal settle base_year_ and scroll_offset_ first, then
// years are reported and listed, colours are fetched from the stores, and last the retained
// drawings are updated under their mutex.
qc::PaintList QuorrelCalendarYear::paint(const LayoutRect& local, const ViewportMetrics& v) {
  if (!month_frame_drawable(local, v)) return {};
  const float w = local.size.x, h = local.size.y;
  const std::int64_t today_date = today();
  // The jump also queues a reveal, which waits until the metrics for this frame are known.
  if (month_view_take_jump_to_today(*month_state_)) {
    const auto [lo, hi] = allowed_years();
    base_year_ = std::clamp(year_of(today_date), lo, hi);
    selected_date_ = today_date;
    reveal_date_ = today_date;
  }
  const YearViewMetrics m = year_view_metrics(v, w, text_scale_);
  const float block_h = m.year_height();
  // Stored before report_visible_years and visible_years run, since both read these members.
  year_height_ = block_h;
  view_height_ = h;
  // Taken once and reset, with 0 standing for nothing to reveal.
  if (const std::int64_t d = std::exchange(reveal_date_, 0); d != 0) {
    const auto civil = qt::civil_from_days(d);
    const LayoutRect ref{{0, 0}, {w, block_h}};
    const LayoutRect a = year_view_month_rect(ref, m, civil->month - 1, v.width_px, v.height_px);
    const LayoutRect b = year_view_month_rect(ref, m, m.columns, v.width_px, v.height_px);
    // Puts the date's month where the second row sits at offset zero. With 3 columns, July (row 2)
    // gives an offset of one row plus its gap, April gives 0, and January gives minus one row,
    // which leaves part of the previous year in view.
    scroll_offset_ = std::clamp((b.center.y + b.size.y / 2) - (a.center.y + a.size.y / 2), scroll_min_, scroll_max_);
  }
  report_visible_years();
  const auto theme = daxo_app_shared::appthemes::current_theme();
  const CalendarViewStyle st =
      style_set_ ? calendar_view_style_choose(*style_set_, theme) : calendar_view_style_from_theme(theme);

  const std::vector<VisibleYear> visible = visible_years(w, h, v);
  const float frame_top = h / 2;
  (void)frame_top;

  // Colours and the day numbers' colour overrides of each visible year.
  std::map<std::int32_t, YearDayColours> colours;
  std::map<std::int32_t, std::map<std::int64_t, std::uint32_t>> overrides;
  for (const VisibleYear& vis : visible) {
    YearDayColours& marks = colours[vis.year] = colours_for(vis.year, st);
    auto& over = overrides[vis.year];
    for (const auto& [date, list] : marks) {
      if (list.empty()) continue;
      // Repeats, in numbers, the layering done further down for the cell's fills, so that the
      // digit colour can be chosen against the resulting background.
      std::array<float, 3> c = qt::weekday_of(date) >= 5 ? st.weekend_fill : st.weekday_fill;
      for (const YearColourMark& mark : list) {
        const float t = std::clamp(mark.weight, 0.0f, 1.0f);
        c = {c[0] * (1 - t) + mark.r * t, c[1] * (1 - t) + mark.g * t, c[2] * (1 - t) + mark.b * t};
      }
      if (date == today_date) {
        c = st.today_fill;
      } else if (date == selected_date_) {
        // The 0.45 share has to match the alpha of the selection fill painted over the cell below.
        for (int k = 0; k < 3; ++k) c[k] = 0.55f * c[k] + 0.45f * st.selected_fill[k];
      }
      const std::uint32_t text = contrast_text_colour(c);
      // Storing just the colours that differ from the default keeps the content key stable: marks
      // can change without a rebuild as long as the digits keep their colour.
      if (text != st.day_number_text) over[date] = text;
    }
  }

  // The content key base: viewport, text colours, width, block height, grid
  // line, text sizes.
  SipHasher13 base;
  const std::uint64_t vw_bits = std::bit_cast<std::uint32_t>(v.width_px);
  const std::uint64_t vh_bits = std::bit_cast<std::uint32_t>(v.height_px);
  const std::uint64_t s_bits = std::bit_cast<std::uint32_t>(v.scale);
  // The shift and rotation keep equal width and height bits from cancelling each other out in the
  // exclusive or.
  base.write_u64(vw_bits ^ (vh_bits << 17) ^ std::rotl(s_bits, 33));
  for (std::uint32_t c : {st.year_title_text, st.title_text, st.day_number_text}) {
    base.write_u64(4);
    base.write_u32(c);
  }
  for (float f : {w, block_h, st.grid_line[0], st.grid_line[1], st.grid_line[2], text_sizes_.min_font,
                  text_sizes_.max_font, text_sizes_.min_line, text_sizes_.max_line, text_scale_}) {
    base.write_u32(std::bit_cast<std::uint32_t>(f));
  }
  const std::uint64_t base_value = base.finish();

  qc::PaintList moving;
  {
    // Held to the end of the paint; no store lock is taken under it.
    std::lock_guard<std::mutex> lock(retained_mutex_);
    // The old drawings are looked up by year while retained_ is refilled in the order of visible.
    // The later loop depends on that: retained_[n] must belong to visible[n].
    std::map<std::int64_t, RetainedYear> old;
    for (RetainedYear& r : retained_) old[r.year] = std::move(r);
    retained_.clear();
    // Adds without wrapping: a counter that would overflow stays at its maximum.
    const auto bump = [](std::uint64_t& c, std::uint64_t by = 1) {
      c = c > std::numeric_limits<std::uint64_t>::max() - by ? std::numeric_limits<std::uint64_t>::max() : c + by;
    };
    for (const VisibleYear& vis : visible) {
      SipHasher13 kh;
      kh.write_u64(base_value);
      const auto& over = overrides.at(vis.year);
      kh.write_u64(over.size());
      for (const auto& [date, colour] : over) {
        kh.write_u32(static_cast<std::uint32_t>(date));
        kh.write_u32(colour);
      }
      const std::uint64_t key = kh.finish();
      auto found = old.find(vis.year);
      if (found != old.end() && found->second.key == key) {
        retained_.push_back(std::move(found->second));
        old.erase(found);
        bump(counters_.reused);
        continue;
      }
      // The year is still shown but its content changed, so this counts as one discarded and one
      // rebuilt drawing.
      if (found != old.end()) {
        old.erase(found);
        bump(counters_.discarded);
      }
      RetainedYear r;
      r.drawing = std::make_shared<const qc::PaintList>(
          build_year_drawing(vis.year, w, block_h, m, st, texts_, text_sizes_, text_scale_, over, v));
      // A reused drawing keeps its id and a rebuilt one takes a new id, which is handed on below
      // as the layer key.
      r.drawing_id = next_calendar_drawing_id();
      r.year = vis.year;
      r.key = key;
      retained_.push_back(std::move(r));
      bump(counters_.rebuilt);
    }
    // Whatever is left in old belongs to years no longer in the visible list; their drawings are
    // released at the end of this scope.
    bump(counters_.discarded, old.size());

    // Day layers first, then the retained drawings, then the rings.
    const LayoutRect block{{0, 0}, {w, block_h}};
    const PxRectFiller f{v};
    qc::PaintList rings;
    std::vector<qc::PaintChild> layers;
    for (std::size_t n = 0; n < visible.size(); ++n) {
      const VisibleYear& vis = visible[n];
      // vis.top is the block's upper edge, so the centre lies half a block lower.
      const std::array<float, 4> placement{0.0f, vis.top - block_h / 2, w, block_h};
      qc::PaintList days;
      const YearDayColours& marks = colours.at(vis.year);
      for (std::size_t i = 0; i < 12; ++i) {
        const MonthPx p = month_px(block, m, vis.year, i, v);
        // One extra pixel to the right and below lies under the closing grid lines, which are one
        // pixel wide and start at p.right and p.bottom.
        f.fill(days, p.left, p.top, p.right + 1, p.bottom + 1, rgba(st.band_fill));
        f.fill(days, p.left, p.top, p.right + 1, p.grid_top + 1, rgba(st.header_fill));
        for (unsigned d = 1; d <= p.days; ++d) {
          const unsigned pos = p.first_weekday + d - 1, c = pos % 7, r = std::min(pos / 7, 5u);
          // Cells also extend one pixel under the next grid line; the opaque lines are painted
          // afterwards and cover the overlap.
          const double x0 = p.xs[c], x1 = p.xs[c + 1] + 1, y0 = p.ys[r], y1 = p.ys[r + 1] + 1;
          f.fill(days, x0, y0, x1, y1, rgba(c >= 5 ? st.weekend_fill : st.weekday_fill));
          const std::int64_t date = *qt::days_from_civil(vis.year, static_cast<unsigned>(i + 1), d);
          if (const auto found = marks.find(date); found != marks.end()) {
            for (const YearColourMark& mk : found->second) f.fill(days, x0, y0, x1, y1, {mk.r, mk.g, mk.b, mk.weight});
          }
          if (date == today_date) {
            // This fill is opaque and hides the event marks. A selected today is therefore shown
            // by a ring instead of the translucent fill.
            f.fill(days, x0, y0, x1, y1, rgba(st.today_fill));
            if (date == selected_date_) {
              // Four logical units in device pixels, at least one pixel and at most half the
              // shorter side: at scale 2 a 30-pixel cell gets 8, a 10-pixel cell 5.
              const double bw = std::min(std::max(4.0 * v.scale, 1.0),
                                         std::max(std::min(x1 - x0, y1 - y0) / 2.0, 1.0));
              const LayoutRect cell = px_box(x0, y0, x1, y1, v);
              qc::PaintList ring;
              qc::paint_push_rounded_rect(ring, cell, v, {0, 0, 0, 0}, {0, 0, 0, 0}, rgba(st.selected_fill),
                                          static_cast<float>(bw / v.scale), {1, 1, 1, 1}, 0);
              qc::PaintChild rc;
              rc.list = std::make_unique<qc::PaintList>(std::move(ring));
              rc.placement = placement;
              // Rings are gathered separately and added last, so the grid lines of the retained
              // drawings do not cut across them.
              rings.children.push_back(std::move(rc));
            }
          } else if (date == selected_date_) {
            f.fill(days, x0, y0, x1, y1, rgba(st.selected_fill, 0.45f));
          }
        }
      }
      qc::PaintChild layer;
      layer.list = std::make_unique<qc::PaintList>(std::move(days));
      layer.placement = placement;
      moving.children.push_back(std::move(layer));
    }
    for (std::size_t n = 0; n < visible.size(); ++n) {
      qc::PaintChild drawing;
      // Shares the retained list by pointer instead of copying it, so the drawing stays alive for
      // as long as the paint list holds it.
      drawing.cached_layer = retained_[n].drawing;
      drawing.layer_key = retained_[n].drawing_id;
      drawing.placement = {0.0f, visible[n].top - block_h / 2, w, block_h};
      moving.children.push_back(std::move(drawing));
    }
    for (auto& ring : rings.children) moving.children.push_back(std::move(ring));
  }

  // The keyed child moves with the scroll under the frame's fixed clip.
  qc::PaintList clip;
  qc::PaintChild keyed;
  keyed.key = kYearScrollChildKey;
  keyed.list = std::make_unique<qc::PaintList>(std::move(moving));
  // The whole scroll is applied here as an upward shift. The same key is used in the scroll
  // report, so a later scroll can move this child without a repaint.
  keyed.placement = {0.0f, scroll_offset_, w, h};
  clip.children.push_back(std::move(keyed));
  qc::PaintList root;
  qc::PaintChild frame_child;
  frame_child.list = std::make_unique<qc::PaintList>(std::move(clip));
  frame_child.placement = {0.0f, 0.0f, w, h};
  frame_child.clip = 1;
  root.children.push_back(std::move(frame_child));
  // Just the size is refreshed; the centre stays as on_placed left it.
  last_frame_.size = local.size;
  last_viewport_ = v;
  return root;
}

bool QuorrelCalendarYear::scroll_by(const ViewportMetrics& m, float delta) { return apply_scroll(m, delta); }

// Returns true once the input is usable, even if limits leave the offset unchanged. A false result
// means a non-finite delta, a viewport that cannot be drawn, or no usable block height.
bool QuorrelCalendarYear::apply_scroll(const ViewportMetrics& v, float delta) {
  scroll_report_.reset();
  if (!std::isfinite(delta) || !month_frame_drawable({{0, 0}, {2, 2}}, v)) return false;
  float height = year_height_;
  // Before the first paint no height is stored, so it is estimated for a frame as wide as the
  // viewport.
  if (std::fabs(height) <= kTiny) height = std::fabs(year_view_metrics(v, 2.0f, text_scale_).year_height());
  if (!(height > 0.0f)) return false;
  const float old = scroll_offset_;
  const std::int32_t old_base = base_year_;
  const bool painted = month_frame_drawable(last_frame_, last_viewport_) && metrics_equal(last_viewport_, v);
  std::vector<std::int32_t> shown_before;
  if (painted) {
    // Has to be taken before base_year_ and scroll_offset_ change, for the comparison at the end.
    for (const VisibleYear& y : visible_years(last_frame_.size.x, last_frame_.size.y, v)) shown_before.push_back(y.year);
  }
  const auto [lo, hi] = allowed_years();
  std::int64_t n = 0;
  if (std::isfinite(height) && height > kTiny) {
    float o = std::clamp(old + delta, scroll_min_, scroll_max_);
    // Whole blocks move into base_year_ and the remainder stays as offset. With blocks of 1.5, an
    // offset of 1.0 and a delta of 2.5 make 3.5, so the base moves 2 years and 0.5 remains; a sum
    // of -2.0 gives -1 year and -0.5.
    n = sat_i64(std::trunc(o / height));
    if (n != 0) {
      o = std::clamp(o - static_cast<float>(n) * height, scroll_min_, scroll_max_);
      base_year_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(base_year_ + n, lo, hi));
    }
    scroll_offset_ = o;
  }
  // At the first allowed year there is nothing above the block, so a negative offset, or arriving
  // there by scrolling back, ends at its top.
  if (base_year_ == lo && (n < 0 || scroll_offset_ < 0)) scroll_offset_ = std::min(scroll_max_, std::max(scroll_min_, 0.0f));
  if (base_year_ == hi) {
    // At the last year the block's bottom edge stops at the bottom of the frame: a block of 3 in a
    // view of 2 allows an offset of 1, and a block shorter than the view allows 0.
    scroll_offset_ = std::clamp(std::min(scroll_offset_, std::max(height - view_height_, 0.0f)), scroll_min_, scroll_max_);
  }
  report_visible_years();
  // A pure move of the painted blocks only while the same years stay shown;
  // otherwise the controller repaints.
  std::vector<std::int32_t> shown_after;
  if (painted) {
    for (const VisibleYear& y : visible_years(last_frame_.size.x, last_frame_.size.y, v)) shown_after.push_back(y.year);
  }
  // Painted block positions are relative to base_year_, so a changed base rules out a plain shift
  // even when the same years remain visible.
  if (base_year_ == old_base && painted && shown_before == shown_after) {
    // Reports the distance actually moved, which the limits above can make smaller than delta.
    scroll_report_ = qc::ScrollTranslation{kYearScrollChildKey, {0.0f, scroll_offset_ - old}};
  }
  return true;
}

std::optional<qc::ScrollTranslation> QuorrelCalendarYear::take_scroll_translation() {
  // Handing the report over clears it, so a second call without a new scroll returns nothing.
  return std::exchange(scroll_report_, std::nullopt);
}

// Repainting is enough at that moment because paint asks for today's date afresh.
std::optional<Instant> QuorrelCalendarYear::next_repaint_deadline() const {
  if (!month_frame_drawable(last_frame_, last_viewport_)) return std::nullopt;
  // Today's cell moves to the next date at local midnight of the store's zone.
  return calendar_next_midnight(store_ ? calendar_display_time_zone(*store_) : nullptr, wall_clock_ms_(), clock_());
}

// Hit test that rebuilds the painted layout for one point: it finds the year block, then the
// month, then the cell. Title bands, gaps and blank cells give no date.
std::optional<std::int64_t> QuorrelCalendarYear::day_at(Vec2 p, const LayoutRect& local,
                                                        const ViewportMetrics& v) const {
  if (!month_frame_drawable(local, v) || !std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  const float w = local.size.x, h = local.size.y;
  if (std::fabs(p.x) > w / 2 || std::fabs(p.y) > h / 2) return std::nullopt;
  const YearViewMetrics m = year_view_metrics(v, w, text_scale_);
  const float block_h = m.year_height();
  const auto [lo, hi] = allowed_years();
  const LayoutRect block{{0, 0}, {w, block_h}};
  for (const std::int32_t off : year_view_year_offsets(v, text_scale_, w, h)) {
    const std::int64_t y = static_cast<std::int64_t>(base_year_) + off;
    if (y < lo || y > hi) continue;
    // Same position as in visible_years, but with scroll_offset_ included, as the point is given
    // in frame coordinates.
    const float top = h / 2 + scroll_offset_ - static_cast<float>(off) * block_h;
    if (p.y > top || p.y < top - block_h) continue;
    // Shifts the point so that the block's centre is the origin, the space in which paint called
    // month_px; the rounded edges are then identical.
    const Vec2 rel{p.x, p.y - (top - block_h / 2)};
    const std::int64_t ppx = px_of_x(rel.x, v.width_px), ppy = px_of_y(rel.y, v.height_px);
    for (std::size_t i = 0; i < 12; ++i) {
      const MonthPx mp = month_px(block, m, static_cast<std::int32_t>(y), i, v);
      int col = -1, row = -1;
      for (int k = 0; k < 7; ++k) {
        // Half-open ranges give a shared edge pixel to the cell on its right, or to the one below
        // for rows.
        if (mp.xs[k] <= ppx && ppx < mp.xs[k + 1]) col = k;
      }
      for (int k = 0; k < 6; ++k) {
        if (mp.ys[k] <= ppy && ppy < mp.ys[k + 1]) row = k;
      }
      if (col < 0 || row < 0) continue;
      // Reverses the painting formula. With first_weekday 2, row 0 and column 2 give day 1, while
      // column 1 gives 0, a blank cell before the month starts.
      const std::int64_t d = 7 * row + col + 1 - static_cast<std::int64_t>(mp.first_weekday);
      if (d < 1 || d > mp.days) return std::nullopt;
      return *qt::days_from_civil(y, static_cast<unsigned>(i + 1), static_cast<unsigned>(d));
    }
  }
  return std::nullopt;
}

// A tap off the days leaves the selection alone and returns false. On a hit the new selection is
// stored before the callback runs.
bool QuorrelCalendarYear::on_activate(Vec2 p, const LayoutRect& local, const ViewportMetrics& v) {
  const std::optional<std::int64_t> day = day_at(p, local, v);
  if (!day) return false;
  selected_date_ = *day;
  if (on_day_tapped_) on_day_tapped_(selected_date_);
  return true;
}

bool QuorrelCalendarYear::release_in_pressed_part(Vec2 press, Vec2 release, const LayoutRect& local,
                                                  const ViewportMetrics& m) {
  // Two points that both miss the days compare equal as well, since two empty optionals are equal;
  // on_activate at either point then returns false.
  return day_at(press, local, m) == day_at(release, local, m);
}

}  // namespace daxo::quorrel_widgets::calendar
