/*
 * Computes where the month grid's week rows and day columns lie while it scrolls, while a focused
 * day expands and while the day focused before it collapses. month_frame_geometry and
 * month_focus_inputs turn the frame and the state at one instant into plain values, from which the
 * row and column functions derive rectangles for both hit testing and cells. Week rows are
 * numbered from anchor_week and can be negative, and y grows upward. Some functions that read an
 * animation also settle it once its time is up, so they take the state by mutable reference.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/month_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrel_base/abort.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

// std::clamp hands a NaN back unchanged, so it is turned into 0 first.
float clamp01(float v) { return v != v ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
float ease_out_cubic(float t) {
  const float u = 1.0f - t;
  return 1.0f - u * u * u;
}
float smoothstep01(float s) { return s * s * (3.0f - 2.0f * s); }

Day checked_day(Day day) {
  if (!quorrel_time::day_in_range(day)) abort_with("overflow in date arithmetic");
  return day;
}

// Collapse progress d while a collapse runs; settles the collapse after
// 0.22 s (then `ended` is set and d is 1).
std::optional<float> collapse_progress(MonthGeometryState& s, Instant now, bool* ended) {
  // Read before the settling below, which sets collapse_level to 0.
  const float a = clamp01(s.collapse_level);
  if (a <= kMonthLevelThreshold || !s.collapse_anim_start) return std::nullopt;
  const double elapsed = month_seconds_since(now, *s.collapse_anim_start);
  // Settling happens once: this call reports 1, and the next finds a level of 0 and reports
  // nothing. prev_focused_day goes at the same time, so the day left behind stops counting.
  if (elapsed >= kMonthTransitionSecs) {
    s.collapse_anim_start.reset();
    s.prev_focused_day.reset();
    s.collapse_progress_at_switch = 0.0f;
    s.collapse_level = 0.0f;
    if (ended) *ended = true;
    return 1.0f;
  }
  if (!s.expansion_enabled) return 0.0f;
  return ease_out_cubic(static_cast<float>(std::min(1.0, elapsed / kMonthTransitionSecs)));
}

float combined_level(const MonthGeometryState& s, float eased, bool collapse_runs) {
  const float a = clamp01(s.collapse_level);
  if (a <= kMonthLevelThreshold || !collapse_runs) return eased;
  return clamp01(a + (1.0f - a) * eased);
}

std::optional<Instant> stepped_tick(Instant start, Instant now, double duration, double rate) {
  const double elapsed = month_seconds_since(now, start);
  if (elapsed >= duration) return std::nullopt;
  // Ticks lie on a grid counted from the start, and the result is the first one after `now`. At
  // 120 per second, 0.010 s elapsed gives 2/120 s.
  return month_instant_plus(start, (std::floor(elapsed * rate) + 1.0) / rate);
}

// Expansion level of row n for its rectangle (plain rows 0).
float row_level(const MonthFocusInputs& f, std::int64_t n) {
  // When both days share a week, the row takes the larger level instead of adding the two.
  if (f.q_counts && f.p_counts && f.q_week == f.p_week) {
    return n == f.q_week ? std::max(f.collapse_remaining, f.eased_plain) : 0.0f;
  }
  float level = 0.0f;
  // The two rows share the combined level. With 0.8 combined and 0.3 still to collapse, the old
  // row has 0.3 and the new one 0.5, so their total growth follows `combined` without a jump.
  if (f.p_counts && n == f.p_week) level = std::min(f.collapse_remaining, f.combined);
  if (f.q_counts && n == f.q_week) level = clamp01(f.combined - f.collapse_remaining);
  return level;
}

}  // namespace

// Casting a double outside the int64 range is undefined, so huge values are replaced before the
// cast, and NaN or infinity gives 0.
std::int64_t month_round(double v) {
  if (!std::isfinite(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.0e18) return std::numeric_limits<std::int64_t>::max() / 2;
  if (r <= -9.0e18) return std::numeric_limits<std::int64_t>::min() / 2;
  return static_cast<std::int64_t>(r);
}

Day month_week_start_of(Day day, std::uint8_t week_start) {
  // Adding 7 keeps the remainder from going negative: weekday 2 with week start 6 gives (2 - 6 +
  // 7) % 7 = 3 days back.
  const int back = (static_cast<int>(quorrel_time::weekday_of(day)) - static_cast<int>(week_start % 7) + 7) % 7;
  return checked_day(day - back);
}

Day month_first_of_month(Day day) {
  const auto civil = quorrel_time::civil_from_days(day);
  if (!civil) abort_with("overflow in date arithmetic");
  return day - static_cast<Day>(civil->day) + 1;
}

Day month_first_day_shifted(Day day, std::int64_t months) {
  const auto civil = quorrel_time::civil_from_days(day);
  if (!civil) abort_with("overflow in date arithmetic");
  const auto shifted = quorrel_time::add_months({civil->year, civil->month}, months);
  // A shift that leaves the supported months falls back to the first of the given day's own month.
  if (!shifted) return month_first_of_month(day);
  return *quorrel_time::days_from_civil(shifted->year, shifted->month, 1);
}

// Rounds down for days before the anchor too: 1 to 7 days before are week -1, and 8 days before is
// week -2. Plain division would put the days just before the anchor in week 0.
std::int64_t month_week_index(Day anchor, Day day) {
  const std::int64_t diff = day - anchor;
  return diff >= 0 ? diff / 7 : -((-diff + 6) / 7);
}

double month_seconds_since(Instant now, Instant start) {
  const auto nanos = month_elapsed_nanos(now, start);
  return nanos ? static_cast<double>(*nanos) / 1e9 : 0.0;
}

Instant month_instant_plus(Instant start, double seconds) {
  // The negated test also catches NaN, so neither it nor a negative number reaches the unsigned
  // cast.
  if (!(seconds > 0.0)) return start;
  return instant_add_nanos(start, static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
}

bool month_frame_drawable(const LayoutRect& frame, const ViewportMetrics& v) {
  return std::isfinite(frame.center.x) && std::isfinite(frame.center.y) && std::isfinite(frame.size.x) &&
         std::isfinite(frame.size.y) && std::isfinite(v.width_px) && std::isfinite(v.height_px) &&
         std::isfinite(v.scale);
}

MonthFrame month_frame_geometry(const LayoutRect& frame, const ViewportMetrics& viewport, float offset) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  MonthFrame g;
  g.width = frame.size.x;
  g.center_x = frame.center.x;
  g.left = frame.center.x - frame.size.x * 0.5f;
  g.top = frame.center.y + frame.size.y * 0.5f;
  g.bottom = frame.center.y - frame.size.y * 0.5f;
  g.header_height = kMonthHeaderPx * v.scale * 2.0f / v.height_px;
  g.grid_top = g.top - g.header_height;
  g.grid_height = std::max(0.0f, g.grid_top - g.bottom);
  const float grid_px = g.grid_height * 0.5f * v.height_px / v.scale;
  // A row is a sixth of the grid height but at least kMonthMinRowPx, so a short grid shows fewer
  // rows instead of squeezing them.
  const float row_px = std::max(std::max(grid_px, 1.0f) / 6.0f, kMonthMinRowPx);
  g.row_height = row_px * v.scale * 2.0f / v.height_px;
  // Keeps the two divisions below finite when a row is almost flat.
  const float divisor = std::max(g.row_height, 0.01f);
  g.visible_rows = static_cast<int>(std::ceil(g.grid_height / divisor));
  g.first_row = month_round(-static_cast<double>(offset) / divisor);
  return g;
}

// While the animation runs, scroll_offset still holds an older value, so callers must use the
// returned one. The end position is written back only when the animation finishes.
float month_scroll_offset(MonthGeometryState& s, Instant now) {
  if (!s.scroll_anim_start) return s.scroll_offset;
  const double t = std::min(1.0, month_seconds_since(now, *s.scroll_anim_start) / kMonthTransitionSecs);
  if (t >= 1.0) {
    s.scroll_offset = s.scroll_from = s.scroll_to;
    s.scroll_anim_start.reset();
    return s.scroll_offset;
  }
  return s.scroll_from + (s.scroll_to - s.scroll_from) * ease_out_cubic(static_cast<float>(t));
}

float month_focus_level(MonthGeometryState& s, Instant now) {
  // Outside zoom mode, a focus that neither starts nor ends above the threshold counts as none,
  // even with an animation start set.
  if (!s.expansion_enabled ||
      (s.focus_from <= kMonthLevelThreshold && s.focus_to <= kMonthLevelThreshold && !s.zoom_mode)) {
    return 0.0f;
  }
  const float from = clamp01(s.focus_from);
  const float to = clamp01(s.focus_to);
  if (!s.focus_anim_start) return to;
  const double elapsed = month_seconds_since(now, *s.focus_anim_start);
  if (elapsed >= kMonthTransitionSecs) {
    // Moving the start to the target marks the change as settled, which month_transition_next_tick
    // relies on when it compares the two.
    s.focus_from = to;
    s.focus_anim_start.reset();
    return to;
  }
  return from + (to - from) * ease_out_cubic(static_cast<float>(elapsed / kMonthTransitionSecs));
}

float month_eased_focus(float p, const MonthGeometryState& s, bool with_prev_rule) {
  const float q = clamp01(p);
  // Keeps 0 and 1 fixed and lags a little between them: 0.5 gives about 0.45.
  float a = clamp01(0.55f * q + 0.45f * (1.0f - std::pow(1.0f - q, 0.72f)));
  // A move inside an expanded week stores the level reached in prev_focus_level, and this floor
  // keeps the row from shrinking while the new day's focus rises.
  if (with_prev_rule && s.focus_to >= kMonthFullyFocused) a = std::max(a, clamp01(s.prev_focus_level));
  return a;
}

// Gives the share of the old level still to collapse: a level of 0.8 at progress 0.75 leaves 0.2.
float month_collapse_level(MonthGeometryState& s, Instant now) {
  const float a = clamp01(s.collapse_level);
  const auto d = collapse_progress(s, now, nullptr);
  if (!d) return 0.0f;
  return clamp01(a * (1.0f - *d));
}

MonthFocusInputs month_focus_inputs(MonthGeometryState& s, Instant now) {
  MonthFocusInputs f;
  f.focus_level = month_focus_level(s, now);
  // Must come before collapse_progress, which can clear the level. The tests of prev_focused_day
  // further down rely on the opposite order, so that a collapse settled here no longer counts in
  // the same result.
  const float a = clamp01(s.collapse_level);
  const auto d = collapse_progress(s, now, nullptr);
  // The settling call still returns a progress of 1 but has cleared the start time, so both are
  // needed to tell that a collapse is running.
  f.collapse_running = d.has_value() && s.collapse_anim_start.has_value();
  f.collapse_remaining = d ? clamp01(a * (1.0f - *d)) : 0.0f;
  f.eased = month_eased_focus(f.focus_level, s, true);
  f.eased_plain = month_eased_focus(f.focus_level, s, false);
  f.combined = combined_level(s, f.eased, f.collapse_running);
  f.collapse_progress = f.collapse_running ? *d : f.focus_level;
  f.switch_progress = s.collapse_progress_at_switch;
  if (s.focused_day && s.expansion_enabled && (f.focus_level > 0.0f || s.zoom_mode)) {
    f.q_counts = true;
    f.q_week = month_week_index(s.anchor_week, *s.focused_day);
    // The week index rounds down, so the column is in 0..6 before the anchor as well: one day
    // before is week -1, and -1 + 7 = 6.
    f.q_column = static_cast<int>((*s.focused_day - s.anchor_week) - f.q_week * 7);
  }
  if (s.prev_focused_day && s.expansion_enabled && (s.collapse_progress_at_switch > 0.0f || s.zoom_mode)) {
    f.p_counts = true;
    f.p_week = month_week_index(s.anchor_week, *s.prev_focused_day);
    f.p_column = static_cast<int>((*s.prev_focused_day - s.anchor_week) - f.p_week * 7);
  }
  f.expanding = s.expansion_enabled && f.focus_level > 0.0f;
  return f;
}

MonthRowRect month_week_row_rect(const MonthFocusInputs& f, const MonthFrame& g, float offset, std::int64_t n) {
  const float h = g.row_height;
  float top = g.grid_top + offset - static_cast<float>(n) * h;
  float level = 0.0f;
  if (f.expanding) {
    level = row_level(f, n);
    std::array<std::int64_t, 2> weeks{};
    int count = 0;
    if (f.q_counts) weeks[count++] = f.q_week;
    // A week that holds both days is listed once, or its growth would shift the other rows twice.
    if (f.p_counts && !(count == 1 && weeks[0] == f.p_week)) weeks[count++] = f.p_week;
    for (int i = 0; i < count; ++i) {
      const std::int64_t k = weeks[i];
      const float extra = kMonthRowGrowth * row_level(f, k) * h;
      // An expanded row at or after the anchor grows downward and pushes down the rows below it.
      // One before the anchor grows upward, so it rises together with the rows above it. Row 0
      // thus keeps its top whichever row expands.
      if (k >= 0 && k < n) top -= extra;
      if (k < 0 && k >= n) top += extra;
    }
  }
  const float height = h * (1.0f + kMonthRowGrowth * level);
  return {g.center_x, top - height * 0.5f, g.width, height};
}

float month_week_row_height(const MonthGeometryState& s, const MonthFocusInputs& f, const MonthFrame& g,
                            std::int64_t n) {
  const float gl = clamp01(s.collapse_level);
  const bool p = f.p_counts;
  const bool q = f.q_counts;
  float b = 0.0f;
  if ((!p && !q) || (p && q && f.p_week == f.q_week)) {
    const float from_p = (p && n == f.p_week) ? gl : 0.0f;
    const float from_q = (q && n == f.q_week) ? std::min(1.0f, f.eased) : 0.0f;
    b = std::max(from_p, from_q);
  } else {
    if (p && n == f.p_week) b = std::min(gl, f.combined);
    if (q && n == f.q_week) b = std::max(0.0f, std::min(1.0f, f.combined - gl));
  }
  return g.row_height * (1.0f + kMonthRowGrowth * b);
}

void month_normalise_offset(MonthGeometryState& s, const MonthFocusInputs& f, const MonthFrame& g) {
  float offset = s.scroll_offset;
  if (!std::isfinite(offset)) return;
  std::int64_t n = 0;
  // A height of zero or NaN would never use up the offset, so it ends the loops.
  auto usable = [](float h) { return std::isfinite(h) && h > kMonthLevelThreshold; };
  for (float h = month_week_row_height(s, f, g, n); usable(h) && h <= offset; h = month_week_row_height(s, f, g, n)) {
    offset -= h;
    ++n;
  }
  for (float h = month_week_row_height(s, f, g, n - 1); usable(h) && offset <= -h;
       h = month_week_row_height(s, f, g, n - 1)) {
    offset += h;
    --n;
  }
  s.anchor_week = checked_day(s.anchor_week + 7 * n);
  s.scroll_offset = offset;
}

ColumnEdges month_column_edges_for(float center_x, float width, std::optional<ColumnFocus> focus) {
  const float base = width / 7.0f;
  const float left = center_x - width * 0.5f;
  ColumnEdges edges{};
  for (int k = 0; k < 8; ++k) edges[k] = left + static_cast<float>(k) * base;
  if (!focus || focus->column < 0 || focus->column > 6) return edges;
  // The first 0.08 of the progress leaves the columns even, and the rest is stretched to 0..1:
  // 0.54 becomes 0.5.
  const float q = std::clamp((clamp01(focus->progress) - 0.08f) / 0.92f, 0.0f, 1.0f);
  const float s = 1.0f - std::pow(1.0f - q, 1.2f);
  if (s <= kMonthLevelThreshold) return edges;
  const int j = focus->column;
  // The cap leaves each of the other six columns its minimum share.
  const float target = std::min(base * (1.0f + kMonthColumnGrowth * s), width - 6.0f * kMonthMinColumnShare * base);
  const float extra = kMonthColumnGrowth * s * base;
  std::array<float, 7> weights{};
  float sum = 0.0f;
  for (int k = 0; k < 7; ++k) {
    if (k == j) continue;
    const float d = static_cast<float>(std::abs(k - j));
    // Near columns give up more: a neighbour weighs about 0.70, and one six columns away about
    // 0.01.
    weights[k] = std::min(1.0f, 0.35f / (0.8f * d * d + 1.0f) + 0.65f * std::max(0.0f, 1.0f - 0.22f * d));
    sum += weights[k];
  }
  std::array<float, 7> widths;
  widths.fill(base);
  float given = 0.0f;
  for (int k = 0; k < 7; ++k) {
    if (k == j) continue;
    const float give = std::max(0.0f, std::min(weights[k] / sum * extra, widths[k] - kMonthMinColumnShare * base));
    widths[k] -= give;
    given += give;
  }
  // What the minimum widths held back is taken off the target. Both cases below come to base +
  // given, so the seven widths still add up to `width`.
  const float remainder = std::max(0.0f, target - base) - given;
  widths[j] = remainder > kMonthLevelThreshold ? std::max(target - remainder, base) : base + given;
  float x = left;
  edges[0] = left;
  for (int k = 0; k < 7; ++k) {
    x += widths[k];
    edges[k + 1] = x;
  }
  return edges;
}

ColumnEdges month_column_edges(const MonthFocusInputs& f, std::int64_t week, float center_x, float width) {
  const bool q_here = f.q_counts && f.q_week == week;
  const bool p_here = f.p_counts && f.p_week == week;
  const float progress = f.collapse_progress;
  const bool same_day = f.p_counts && f.q_counts && f.p_week == f.q_week && f.p_column == f.q_column;
  // With no other day to move away from, only the focused week widens, straight from even columns.
  if (!f.p_counts || same_day) {
    return month_column_edges_for(center_x, width,
                                  q_here ? std::optional<ColumnFocus>{{f.q_column, progress}} : std::nullopt);
  }
  if (!q_here && !p_here) return month_column_edges_for(center_x, width, std::nullopt);
  // Blends from the old day's columns, as wide as they were at the switch, to the new day's at
  // full width. A week holding just one of the two days blends from or to even columns.
  const ColumnEdges from = month_column_edges_for(
      center_x, width, p_here ? std::optional<ColumnFocus>{{f.p_column, f.switch_progress}} : std::nullopt);
  const ColumnEdges to =
      month_column_edges_for(center_x, width, q_here ? std::optional<ColumnFocus>{{f.q_column, 1.0f}} : std::nullopt);
  ColumnEdges out{};
  for (int k = 0; k < 8; ++k) out[k] = from[k] + (to[k] - from[k]) * progress;
  return out;
}

ColumnEdges month_snap_column_edges(ColumnEdges e, float center_x, float width, const ViewportMetrics& viewport) {
  const float vw = std::max(viewport.width_px, 1.0f);
  e[0] = center_x - width * 0.5f;
  e[7] = center_x + width * 0.5f;
  // Inner edges move to pixel centres: on a 100 px wide viewport, 0.013 lands on pixel 50, which
  // is 0.01. Going left to right compares each edge with one already snapped, so widths never turn
  // negative; the outer edges stay exact.
  for (int k = 1; k <= 6; ++k) {
    const float px = std::round((e[k] + 1.0f) * 0.5f * vw - 0.5f);
    const float snapped = (px + 0.5f) / vw * 2.0f - 1.0f;
    // A NaN loses both comparisons, so the edge takes the previous one.
    const float lower = snapped > e[k - 1] ? snapped : e[k - 1];
    e[k] = lower < e[7] ? lower : e[7];
  }
  return e;
}

OptDay month_view_day_at(const MonthGeometryState& s, const MonthFocusInputs& f, const MonthFrame& g, float offset,
                         Vec2 point, const ViewportMetrics& viewport) {
  // Written as a negated test so that a point with a NaN coordinate is outside.
  if (!(point.x >= g.left && point.x <= g.left + g.width && point.y <= g.grid_top &&
        point.y >= g.grid_top - g.grid_height)) {
    return std::nullopt;
  }
  const std::int64_t span = g.visible_rows + kMonthExtraRows;
  for (std::int64_t n = g.first_row - span; n <= g.first_row + span; ++n) {
    const MonthRowRect row = month_week_row_rect(f, g, offset, n);
    if (point.y > row.top() || point.y < row.bottom()) continue;
    // Uses the same snapped edges as month_range_day_cells, so a tap finds the day whose cell is
    // there.
    const ColumnEdges e =
        month_snap_column_edges(month_column_edges(f, n, row.center_x, row.width), row.center_x, row.width, viewport);
    for (int k = 0; k < 7; ++k) {
      // Both ends are inclusive, so a point on a shared edge belongs to the column on the left,
      // and likewise to the upper of two rows.
      if (e[k] <= point.x && point.x <= e[k + 1]) return checked_day(s.anchor_week + 7 * n + k);
    }
  }
  return std::nullopt;
}

// Cells come week by week, seven in a row, with kMonthExtraRows of margin on both sides in the
// span. Widths and heights differ while a day is expanded.
std::vector<MonthDayCell> month_range_day_cells(const MonthGeometryState& s, const MonthFocusInputs& f,
                                                const MonthFrame& g, float offset, const ViewportMetrics& viewport) {
  std::vector<MonthDayCell> cells;
  const std::int64_t span = g.visible_rows + kMonthExtraRows;
  cells.reserve(static_cast<std::size_t>(7 * (2 * span + 1)));
  for (std::int64_t n = g.first_row - span; n <= g.first_row + span; ++n) {
    const MonthRowRect row = month_week_row_rect(f, g, offset, n);
    const ColumnEdges e =
        month_snap_column_edges(month_column_edges(f, n, row.center_x, row.width), row.center_x, row.width, viewport);
    for (int k = 0; k < 7; ++k) {
      cells.push_back({checked_day(s.anchor_week + 7 * n + k), (e[k] + e[k + 1]) * 0.5f, row.center_y,
                       e[k + 1] - e[k], row.height});
    }
  }
  return cells;
}

float month_fill_progress(const MonthGeometryState& s, Instant now) {
  if (!s.fill_anim_start) return 1.0f;
  return smoothstep01(static_cast<float>(std::min(1.0, month_seconds_since(now, *s.fill_anim_start) / kMonthFillSecs)));
}

VisibleMonths month_view_update_visible_months(MonthGeometryState& s, const MonthFrame& g, float offset, Instant now,
                                               MonthViewState* state) {
  const float h = std::max(g.row_height, 0.01f);
  const std::int64_t first_row = month_round(-static_cast<double>(offset) / h);
  const std::int64_t span = g.visible_rows + kMonthExtraRows;
  const Day first = month_first_of_month(checked_day(s.anchor_week + 7 * (first_row - span)));
  const Day last = month_first_of_month(checked_day(s.anchor_week + 7 * (first_row + span) + 6));
  // Finds the row under the middle of the grid: five rows at offset 0 give 2.5 - 0.5 = 2.
  const std::int64_t centre_row =
      month_round((std::max(g.grid_height, h) * 0.5f + offset - 0.5f * h) / static_cast<double>(h));
  // The fourth day of the centre week decides, so the month that owns most of that week is the
  // focused one.
  const Day focused = month_first_of_month(checked_day(s.anchor_week + 7 * centre_row + 3));

  if (s.fill_anim_start && month_seconds_since(now, *s.fill_anim_start) > kMonthFillSecs) {
    s.fill_anim_start.reset();
    s.month_fills.clear();
  }
  if (s.fill_month != focused) {
    // On the first call there is no month to fade from, so the focused month is stored without an
    // animation.
    if (s.fill_month) {
      const float m = month_fill_progress(s, now);
      bool present = false;
      for (MonthFill& fill : s.month_fills) {
        const float target = fill.month == *s.fill_month ? 1.0f : 0.0f;
        // A month change in mid-fade freezes what is on screen as the new starting point. At
        // progress 0.4, a fill of 1 drops to 0.6, and the month that was fading in is kept at 0.4.
        fill.alpha += (target - fill.alpha) * m;
        present = present || fill.month == *s.fill_month;
      }
      if (!present) s.month_fills.push_back({*s.fill_month, m});
      std::erase_if(s.month_fills, [&](const MonthFill& fill) {
        return fill.month < first || fill.month > last || fill.alpha <= kMonthLevelThreshold;
      });
      s.fill_anim_start = now;
    }
    s.fill_month = focused;
  }
  s.focused_month = focused;
  const VisibleMonths months{focused, first, last};
  if (state) month_view_publish_visible_months(*state, months);
  return months;
}

void month_focus_change(MonthGeometryState& s, Day day, Instant now) {
  const OptDay previous = s.focused_day;
  // The current levels are taken before any field is overwritten, since both branches continue
  // from them.
  const float p = month_focus_level(s, now);
  const float f = month_eased_focus(p, s, true);
  bool ended = false;
  const auto d = collapse_progress(s, now, &ended);
  const float m = ended ? 1.0f : (d ? *d : p);
  // Within a week that is already open, the row keeps its height: f becomes the floor in
  // prev_focus_level and the focus resumes from p. Only the column widths have to travel from the
  // old day to the new one.
  if (previous && month_week_start_of(*previous, s.week_start) == month_week_start_of(day, s.week_start) &&
      f > kMonthLevelThreshold) {
    s.focused_day = day;
    s.prev_focus_level = f;
    s.focus_from = p;
    s.focus_to = 1.0f;
    s.prev_focused_day = previous;
    s.collapse_progress_at_switch = m;
    s.collapse_level = f;
    // A focus already at full needs no animation of its own; the collapse clock drives the column
    // change.
    if (p >= kMonthFullyFocused) {
      s.focus_anim_start.reset();
    } else {
      s.focus_anim_start = now;
    }
    s.collapse_anim_start = now;
    return;
  }
  // For a different week the new row opens from 0 while the old one closes from the level it had
  // reached.
  s.focused_day = day;
  s.prev_focus_level = 0.0f;
  s.focus_from = 0.0f;
  s.focus_to = 1.0f;
  s.prev_focused_day = previous;
  s.collapse_progress_at_switch = m;
  s.collapse_level = f;
  // Without an earlier day that was visibly expanded there is nothing to close.
  if (previous && (m > kMonthLevelThreshold || f > kMonthLevelThreshold)) {
    s.collapse_anim_start = now;
  } else {
    s.collapse_anim_start.reset();
  }
  s.focus_anim_start = now;
}

std::optional<Instant> month_fill_next_tick(const MonthGeometryState& s, Instant now) {
  if (!s.fill_anim_start) return std::nullopt;
  const double elapsed = month_seconds_since(now, *s.fill_anim_start);
  // An overdue fade asks for a tick at once, because month_view_update_visible_months still has to
  // clear it.
  if (elapsed >= kMonthFillSecs) return now;
  const double step = (std::floor(elapsed * 60.0) + 1.0) / 60.0;
  return month_instant_plus(*s.fill_anim_start, std::min(kMonthFillSecs, step));
}

std::optional<Instant> month_transition_next_tick(const MonthGeometryState& s, Instant now) {
  if (!s.expansion_enabled || (!s.focus_anim_start && !s.collapse_anim_start)) return std::nullopt;
  if (!s.zoom_mode && s.focus_from <= kMonthLevelThreshold && s.focus_to <= kMonthLevelThreshold) return std::nullopt;
  std::optional<Instant> next;
  for (const auto& start : {s.focus_anim_start, s.collapse_anim_start}) {
    if (!start) continue;
    auto tick = stepped_tick(*start, now, kMonthTransitionSecs, 120.0);
    // The time is up but the focus start has not been moved to its target, so one more pass is due
    // now to settle it.
    if (!tick && std::fabs(s.focus_to - s.focus_from) > kMonthLevelThreshold) tick = now;
    next = quorrel_controller::earlier_deadline(next, tick);
  }
  return next;
}

std::optional<Instant> month_scroll_next_tick(const MonthGeometryState& s, Instant now) {
  if (!s.scroll_anim_start) return std::nullopt;
  return stepped_tick(*s.scroll_anim_start, now, kMonthTransitionSecs, 120.0);
}

void month_view_jump_to_date(MonthGeometryState& s, OptDay& selected_day, Day date, float frame_center_y,
                             float frame_height, float vh, float scale, Instant now) {
  (void)frame_center_y;
  // Only the height and scale matter here, so the width is a dummy 1. The row height repeats the
  // formula of month_frame_geometry and has to stay equal to it, or the count of rows that fit
  // would be wrong.
  const ViewportMetrics v = month_sane_viewport({1.0f, vh, scale});
  const Day week = month_week_start_of(date, s.week_start);
  const float header = kMonthHeaderPx * v.scale * 2.0f / v.height_px;
  const float grid = std::isfinite(frame_height) ? std::max(0.0f, frame_height - header) : 0.0f;
  const float grid_px = grid * 0.5f * v.height_px / v.scale;
  const float row_px = std::max(std::max(grid_px, 1.0f) / 6.0f, kMonthMinRowPx);
  const float row = row_px * v.scale * 2.0f / v.height_px;
  // The date's whole month is shown when its weeks fit the grid (a grid of
  // six rows holds every month); that keeps the date's month the focused
  // one, as the page's title names it. A shorter grid shows the date's week
  // in the second row, or in the only one.
  const float rows = grid / std::max(row, 0.01f);
  const Day first = month_first_of_month(date);
  const Day last = month_first_day_shifted(date, 1) - 1;
  const Day first_week = month_week_start_of(first, s.week_start);
  // Counts the week rows the month touches. February 2024 with Monday weeks runs from January 29
  // to the week of February 26, which is 28 / 7 + 1 = 5.
  const std::int64_t month_weeks = (month_week_start_of(last, s.week_start) - first_week) / 7 + 1;
  // The small addition keeps a grid of 5.9999 rows, a rounding effect, from counting as five.
  if (std::floor(rows + 1e-3f) >= static_cast<float>(month_weeks)) {
    s.anchor_week = first_week;
  } else {
    s.anchor_week = rows > 1.0f ? checked_day(week - 7) : week;
  }
  s.scroll_offset = s.scroll_from = s.scroll_to = 0.0f;
  s.scroll_anim_start.reset();
  selected_day = date;
  s.focused_month = month_first_of_month(date);
  // In zoom mode the date opens from 0 with no previous day, so no collapse from the old position
  // is carried over.
  if (s.expansion_enabled && s.zoom_mode) {
    s.focused_day = date;
    s.focus_from = 0.0f;
    s.focus_to = 1.0f;
    s.prev_focus_level = 0.0f;
    s.collapse_progress_at_switch = 0.0f;
    s.collapse_level = 0.0f;
    s.prev_focused_day.reset();
    s.collapse_anim_start.reset();
    s.focus_anim_start = now;
  }
}

}  // namespace daxo::quorrel_widgets::calendar
