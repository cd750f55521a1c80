/*
 * Drives the month calendar: turns time, scrolling and input into a paint and answers which event
 * or day lies under a point. Scroll, focus and fill state live in geo_, press and range state in
 * *state_, and both are read by painting and hit testing alike. A paint applies waiting jumps,
 * settles the offset, lays out the frame, then emits the grid, the weekday header and a range
 * outline. Scrolling can skip that paint by reporting a translation of the grid's keyed child. Hit
 * tests rebuild the same row boxes and share the lane cache, so they follow what is drawn.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <utility>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_view_dates.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace qc = daxo::quorrel_controller;

namespace {

// Rounds to the nearest quarter pixel, with a floor of 1: 13.1 gives 13.0, 13.2 gives 13.25 and
// 0.3 gives 1. Values that are not finite or reach a million pass unrounded.
float quarter_px(float v) {
  const float at_least = std::max(v, 1.0f);
  return std::isfinite(at_least) && at_least < 1'000'000.0f ? std::round(at_least * 4.0f) / 4.0f : at_least;
}

// Reads the current theme at the call, so a theme change shows in the next paint without the view
// being told.
CalendarViewStyle style_now(const std::shared_ptr<const CalendarViewStyleSet>& set) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  return set ? calendar_view_style_choose(*set, theme) : calendar_view_style_from_theme(theme);
}

}  // namespace

// Members are initialised in the order of their declaration, so state_ has to come before clock_:
// it reads o.clock, which clock_ then moves away.
QuorrelCalendar::QuorrelCalendar(MonthViewOptions o)
    : state_(o.state ? std::move(o.state) : make_month_view_state(o.clock)),
      store_(std::move(o.store)),
      style_set_(std::move(o.style_set)),
      texts_(o.texts),
      star_frames_(o.star_frames ? std::move(o.star_frames) : embedded_star_frames()),
      event_callback_(std::move(o.event_callback)),
      clock_(std::move(o.clock)),
      wall_clock_ms_(o.wall_clock_ms ? std::move(o.wall_clock_ms) : std::function<std::int64_t()>(calendar_system_wall_ms)) {
  // Kept for the view's lifetime. Text limits and some grid colours come from here, while the rest
  // of the style is looked up again at paint time.
  construction_style_ = style_now(style_set_);
  grid_metrics_ = {construction_style_.text_sizes.min_font, construction_style_.text_sizes.max_font,
                   construction_style_.text_sizes.min_line, construction_style_.text_sizes.max_line,
                   construction_style_.text_scale};
  geo_.week_start = static_cast<std::uint8_t>(o.week_start % 7);
  // Day number 0 stands for "no date given" and opens the view on today.
  const Day date = o.selected_date != 0 ? o.selected_date : today();
  geo_.focused_month = month_first_of_month(date);
  // The anchor is the week that holds the first of the month, not the week of the chosen date, so
  // the view opens at the month's start.
  geo_.anchor_week = month_week_start_of(geo_.focused_month, geo_.week_start);
  geo_.zoom_mode = o.zoom_mode;
  geo_.expansion_enabled = true;
  // Both ends of the focus animation start equal, so the view opens in its final shape instead of
  // growing into it.
  geo_.focus_from = geo_.focus_to = o.zoom_mode ? 1.0f : 0.0f;
  selected_day_ = o.selected_day;
  geo_.focused_day = o.zoom_mode ? o.selected_day : std::nullopt;
  star_day_ = o.star_day;
  // A star without a given start begins now; without a star there is no start time either, and
  // next_repaint_deadline asks for no star frames.
  star_anim_start_ = o.star_day ? (o.star_anim_start ? o.star_anim_start : std::optional<Instant>(clock_()))
                                : std::nullopt;
}

qc::TypeId128 QuorrelCalendar::type_id() const { return qc::widget_type_id<QuorrelCalendar>(); }

// Without a store the zone is null, and that null is passed on. The result follows the wall clock,
// not the animation clock.
Day QuorrelCalendar::today() const {
  const quorrel_time::TimeZone* zone = store_ ? calendar_display_time_zone(*store_) : nullptr;
  return quorrel_time::today_in_zone(zone, wall_clock_ms_());
}

// Takes both clocks: midnight is found in wall time, but the caller waits on an instant of the
// animation clock.
std::optional<Instant> QuorrelCalendar::next_midnight() const {
  const quorrel_time::TimeZone* zone = store_ ? calendar_display_time_zone(*store_) : nullptr;
  return calendar_next_midnight(zone, wall_clock_ms_(), clock_());
}

// Local points are relative to this centre, so it has to be up to date before pointer input is
// converted.
void QuorrelCalendar::on_placed(const LayoutRect& placed, const ViewportMetrics& m) {
  origin_ = placed.center;
  last_frame_ = placed;
  last_viewport_ = m;
}

// Before the view has a drawable frame the date is only remembered, a later request replacing an
// earlier one, and the next drawable paint carries it out. Otherwise the jump starts at once and
// drops a date still waiting.
void QuorrelCalendar::request_jump_to_date(Day date) {
  if (!month_frame_drawable(last_frame_, last_viewport_)) {
    pending_jump_ = date;
    return;
  }
  pending_jump_.reset();
  const ViewportMetrics v = month_sane_viewport(last_viewport_);
  month_view_jump_to_date(geo_, selected_day_, date, last_frame_.center.y, last_frame_.size.y, v.height_px, v.scale,
                          clock_());
}

// The order of steps matters: jumps move the anchor, the visible months depend on the offset after
// them, and an edge scroll changes the offset once more before anything is laid out. An undrawable
// frame returns an empty list and leaves pending jumps waiting.
qc::PaintList QuorrelCalendar::paint(const LayoutRect& local, const ViewportMetrics& m) {
  const LayoutRect frame = window_frame(local);
  if (!month_frame_drawable(frame, m)) return {};
  last_frame_ = frame;
  last_viewport_ = m;
  const ViewportMetrics v = month_sane_viewport(m);
  const Instant now = clock_();
  CalendarViewStyle style = style_now(style_set_);
  month_scroll_offset(geo_, now);
  if (month_view_take_jump_to_today(*state_)) {
    month_view_jump_to_date(geo_, selected_day_, today(), frame.center.y, frame.size.y, v.height_px, v.scale, now);
  }
  // Runs after the jump to today, so when both are waiting the explicitly requested date decides.
  // The exchange clears it, so it is applied once.
  if (const OptDay jump = std::exchange(pending_jump_, std::nullopt)) {
    month_view_jump_to_date(geo_, selected_day_, *jump, frame.center.y, frame.size.y, v.height_px, v.scale, now);
  }
  float offset = month_scroll_offset(geo_, now);
  MonthFrame g = month_frame_geometry(frame, v, offset);
  geo_.grid_height = g.grid_height;
  month_view_update_visible_months(geo_, g, offset, now, state_.get());

  // While a range is dragged at the grid's edge, each paint moves the grid by one step;
  // is_animating keeps paints coming as long as the range is active. The running scroll animation
  // is ended first, otherwise its next value would overwrite the step.
  if (const auto step = month_view_edge_scroll_step(*state_, g.grid_rect(), v)) {
    geo_.scroll_anim_start.reset();
    geo_.scroll_offset = offset + step->first;
    month_normalise_offset(geo_, month_focus_inputs(geo_, now), g);
    geo_.scroll_from = geo_.scroll_to = geo_.scroll_offset;
    offset = geo_.scroll_offset;
    // The offset may have been normalised against another anchor week, so the geometry is taken
    // again before cells are looked up.
    g = month_frame_geometry(frame, v, offset);
    const MonthFocusInputs f = month_focus_inputs(geo_, now);
    // The grid has moved under a pointer that may be at rest, so the range's end is set from the
    // cell now beneath it. A point on a shared edge goes to the first cell in the list.
    for (const MonthDayCell& cell : month_range_day_cells(geo_, f, g, offset, v)) {
      if (std::fabs(step->second.x - cell.center_x) <= cell.width / 2 &&
          std::fabs(step->second.y - cell.center_y) <= cell.height / 2) {
        month_view_drag_range_to(*state_, cell.day);
        break;
      }
    }
  }

  const float fill_progress = month_fill_progress(geo_, now);
  // month_view_update_visible_months has to have run by now; the grid's background cannot be
  // chosen without a fill month.
  if (!geo_.fill_month) abort_with("viewport is published before painting month fills");
  MonthFocusInputs f = month_focus_inputs(geo_, now);
  // The row that lost focus is done once what is left of its height is negligible: with level 0.5
  // and eased at 0.9, (1 - 0.9) * 0.5 = 0.05 is still left. Capping eased at 1 keeps an overshoot
  // from making this negative.
  if (f.collapse_progress >= kMonthFullyFocused &&
      (1.0f - std::min(1.0f, f.eased)) * geo_.collapse_level <= kMonthLevelThreshold) {
    geo_.collapse_anim_start.reset();
    geo_.prev_focused_day.reset();
    geo_.collapse_progress_at_switch = 0.0f;
    geo_.collapse_level = 0.0f;
    // The inputs were read with the old collapse fields, so they are read again after clearing
    // them.
    f = month_focus_inputs(geo_, now);
  }

  qc::PaintList root;

  // The grid: the keyed child that a scroll report moves, under a fixed clip.
  CalendarViewStyle grid_style = style;
  // These six colours stay as they were at construction; the grid's other colours follow the
  // current theme.
  grid_style.weekday_fill = construction_style_.weekday_fill;
  grid_style.outside_month_fill = construction_style_.outside_month_fill;
  grid_style.weekend_fill = construction_style_.weekend_fill;
  grid_style.today_fill = construction_style_.today_fill;
  grid_style.grid_line = construction_style_.grid_line;
  grid_style.header_line = construction_style_.header_line;
  MonthGridParams params;
  params.texts = &texts_;
  params.style = grid_style;
  params.grid_metrics = grid_metrics_;
  params.store = store_ ? &*store_ : nullptr;
  // Both caches outlive the paint. The lane cache is also used by event_at, and the retained rows
  // let an unchanged week keep its drawing.
  params.week_bars = &week_bars_;
  params.grid_cache = &grid_cache_;
  params.star_frames = star_frames_.get();
  params.row_height = g.row_height;
  params.extra_rows = g.visible_rows + kMonthExtraRows;
  params.anchor_week = geo_.anchor_week;
  params.scroll_offset = offset;
  params.selected_day = selected_day_;
  params.focus = f;
  params.focus_to = geo_.focus_to;
  params.month_fills = geo_.month_fills;
  params.fill_month = geo_.fill_month;
  params.fill_progress = fill_progress;
  params.star_day = star_day_;
  params.star_anim_start = star_anim_start_;
  params.now = now;
  params.today = today();
  params.label_size = label_size_;
  const LayoutRect grid = g.grid_rect();
  // The window position of the anchor row's top, needed for snapping to pixels. The moving child's
  // placement below uses the same sum, and the two have to agree or edges land between pixels.
  params.grid_origin = {grid.center.x, g.grid_top + offset};
  // The keyed child moves with the scroll under the grid's fixed clip.
  qc::PaintChild moving;
  // apply_scroll reports its translations under this same key; with another key the report would
  // not find the grid.
  moving.key = kMonthScrollChildKey;
  moving.list = std::make_unique<qc::PaintList>(month_grid_paint(params, {{0, 0}, grid.size}, v));
  // Relative to the clip's centre, with y = 0 at the anchor row's top. With a grid top of 0.8, a
  // height of 1.8 (centre -0.1) and an offset of 0.05, y is 0.8 + 0.05 + 0.1 = 0.95.
  moving.placement = {0.0f, g.grid_top + offset - grid.center.y, grid.size.x, grid.size.y};
  qc::PaintChild grid_child;
  grid_child.list = std::make_unique<qc::PaintList>();
  grid_child.list->children.push_back(std::move(moving));
  grid_child.placement = {grid.center.x - origin_.x, grid.center.y - origin_.y, grid.size.x, grid.size.y};
  // The clip belongs to the outer child, so it stays in place while the inner one is moved.
  grid_child.clip = 1;
  root.children.push_back(std::move(grid_child));
  // Filled in by month_grid_paint, so it can be read only after that call; next_repaint_deadline
  // uses it to time the star.
  star_frame_rate_ = params.star_frame_rate_drawn;

  // The weekday header, laid out again only when its key changes.
  const LayoutRect header{{frame.center.x, frame.center.y + frame.size.y / 2 - g.header_height / 2},
                          {frame.size.x, std::min(g.header_height, frame.size.y)}};
  // Whatever changes the header's look or place has to go into this key, or an old header stays on
  // screen. Pixel sizes are rounded to quarters, so tiny changes in size do not force a new
  // layout, while origin and centre count bit for bit.
  SipHasher13 h;
  for (float value : {quarter_px(v.width_px), quarter_px(v.height_px), quarter_px(frame.size.x * 0.5f * v.width_px),
                      quarter_px(header.size.y * 0.5f * v.height_px), v.scale, origin_.x, origin_.y, header.center.y}) {
    h.write_u32(std::bit_cast<std::uint32_t>(value));
  }
  h.write_u8(geo_.week_start);
  for (float value : {grid_metrics_.min_font, grid_metrics_.max_font, grid_metrics_.min_line, grid_metrics_.max_line,
                      grid_metrics_.text_scale}) {
    h.write_u32(std::bit_cast<std::uint32_t>(value));
  }
  for (float value : construction_style_.header_line) h.write_u32(std::bit_cast<std::uint32_t>(value));
  for (float value : style.header_fill) h.write_u32(std::bit_cast<std::uint32_t>(value));
  h.write_u64(4);
  h.write_u32(style.title_text);
  const std::uint64_t header_key = h.finish();
  std::shared_ptr<const qc::PaintList> header_layout;
  {
    std::lock_guard<std::mutex> lock(header_mutex_);
    // The null test covers the first paint, when the stored hash says nothing yet.
    if (header_key != header_hash_ || !header_layout_) {
      header_layout_ = std::make_shared<const qc::PaintList>(
          month_header_layout(texts_, geo_.week_start, style.header_fill, style.title_text,
                              construction_style_.header_line, grid_metrics_, header, v, origin_));
      header_hash_ = header_key;
    }
    // Taking a shared pointer lets the copy below be made after the lock is released. The cached
    // list is const and stays in the cache, so the root receives a clone.
    header_layout = header_layout_;
  }
  (void)qc::paint_list_append(root, qc::paint_list_clone(*header_layout));

  if (month_view_range_active(*state_)) {
    // Uses the same focus, geometry and offset as the grid, so the outline meets the drawn cells.
    // It hangs on the root, outside the keyed child, which is why no translation is handed out
    // while a range is active.
    paint_range_outline(*state_, root, month_range_day_cells(geo_, f, g, offset, v), frame, v, style, false,
                        {texts_.new_label, texts_.cancel}, origin_);
  }
  return root;
}

bool QuorrelCalendar::scroll_by(const ViewportMetrics& m, float delta) {
  apply_scroll(m, delta);
  return true;
}

// Ends a press, then moves the grid by delta, and returns true even when the delta or frame is
// unusable. The outcome is either a translation for the grid's keyed child or, with no report, the
// need for a full paint.
bool QuorrelCalendar::apply_scroll(const ViewportMetrics& m, float delta) {
  month_view_clear_press(*state_);
  month_view_cancel_press(*state_);
  if (!std::isfinite(delta) || !month_frame_drawable(last_frame_, m)) return true;
  const Instant now = clock_();
  const Day focused_before = geo_.focused_month;
  const Day anchor_before = geo_.anchor_week;
  const float current = month_scroll_offset(geo_, now);
  // Stops a running scroll animation at the offset it has reached, so delta adds to the present
  // position and not to the animation's target.
  geo_.scroll_offset = geo_.scroll_from = geo_.scroll_to = current;
  geo_.scroll_anim_start.reset();
  const MonthFrame g = month_frame_geometry(last_frame_, m, current);
  const float p = month_focus_level(geo_, now);
  // With a focused day the rows differ in height, so whole weeks cannot be counted by dividing by
  // the row height; the normalising helper does it from the focus inputs.
  if (geo_.expansion_enabled && geo_.focused_day && (p > 0.0f || geo_.zoom_mode)) {
    geo_.scroll_offset = current + delta;
    month_normalise_offset(geo_, month_focus_inputs(geo_, now), g);
  } else if (std::isfinite(g.row_height) && g.row_height > 0.0f) {
    const float offset = current + delta;
    // Moves whole rows into the anchor and keeps the rest: with rows of 0.3, an offset of 0.7
    // gives n = 2, so the anchor goes 14 days on and 0.1 remains. Truncation treats the other
    // direction alike: -0.7 gives -2 and -0.1.
    const auto n = static_cast<std::int64_t>(std::trunc(offset / g.row_height));
    geo_.anchor_week = anchor_before + 7 * n;
    if (!quorrel_time::day_in_range(geo_.anchor_week)) abort_with("overflow in date arithmetic");
    geo_.scroll_offset = offset - static_cast<float>(n) * g.row_height;
  }
  geo_.scroll_from = geo_.scroll_to = geo_.scroll_offset;
  scroll_report_.reset();
  // With the same anchor the painted list is still right and only has to shift. After a change of
  // anchor, y = 0 means another week, so a new paint is needed.
  if (geo_.anchor_week == anchor_before) {
    scroll_report_ = qc::ScrollTranslation{kMonthScrollChildKey, {0.0f, geo_.scroll_offset - current}};
  }
  month_view_update_visible_months(geo_, month_frame_geometry(last_frame_, m, geo_.scroll_offset), geo_.scroll_offset,
                                   now, state_.get());
  // Another focused month alters what the grid shows, which a shift of the old drawing cannot
  // express.
  if (geo_.focused_month != focused_before) scroll_report_.reset();
  return true;
}

// The report is cleared even when it is withheld, so an old shift cannot be delivered after the
// range has ended.
std::optional<qc::ScrollTranslation> QuorrelCalendar::take_scroll_translation() {
  auto report = std::exchange(scroll_report_, std::nullopt);
  if (month_view_range_active(*state_)) return std::nullopt;
  return report;
}

// An active range counts as animation because edge scrolling advances in paint. The star is left
// out here; next_repaint_deadline schedules its frames.
bool QuorrelCalendar::is_animating() const {
  const Instant now = clock_();
  if (month_view_range_active(*state_)) return true;
  if (month_fill_next_tick(geo_, now) || month_transition_next_tick(geo_, now)) return true;
  return geo_.scroll_anim_start && month_seconds_since(now, *geo_.scroll_anim_start) < kMonthTransitionSecs;
}

// The results are dropped: the calls are made for what they update in geo_ at this time.
void QuorrelCalendar::advance_animation(Instant now, const ViewportMetrics& m) {
  (void)m;
  month_scroll_offset(geo_, now);
  month_focus_level(geo_, now);
  month_collapse_level(geo_, now);
}

std::optional<Instant> QuorrelCalendar::next_repaint_deadline() const {
  const Instant now = clock_();
  std::optional<Instant> next = month_fill_next_tick(geo_, now);
  next = qc::earlier_deadline(next, month_transition_next_tick(geo_, now));
  next = qc::earlier_deadline(next, month_scroll_next_tick(geo_, now));
  if (star_day_ && star_anim_start_ && star_frame_rate_ > 0.0f) {
    // The star steps at 85 % of its frame rate (at most 120 frames a second);
    // a star that could not be drawn asks for no frames.
    {
      // At 30 frames a second the rate is 25.5 and the interval about 39.2 ms; at 200 the limit of
      // 1/120 s applies. The inner floor of 1 keeps the interval from exceeding one second.
      const double interval = std::max(1.0 / std::max(star_frame_rate_ * 0.85, 1.0), 1.0 / 120.0);
      const double elapsed = month_seconds_since(now, *star_anim_start_);
      next = qc::earlier_deadline(
          next, month_instant_plus(*star_anim_start_, (std::floor(elapsed / interval) + 1.0) * interval));
    }
  }
  // Today's fill moves to the next day at local midnight of the store's zone.
  return qc::earlier_deadline(next, next_midnight());
}

bool QuorrelCalendar::take_scene_request() { return month_view_take_repaint(*state_); }

// Finds the bar under a point by laying out the one row that contains it. Hidden bars are not in
// that layout, so a point on a "+n more" cue yields nothing and callers fall back to the day.
std::optional<MonthGridBarKey> QuorrelCalendar::event_at(Vec2 local_point, const LayoutRect& local,
                                                         const ViewportMetrics& m) {
  const LayoutRect frame = window_frame(local);
  if (!store_ || !month_frame_drawable(frame, m) || !std::isfinite(local_point.x) || !std::isfinite(local_point.y)) {
    return std::nullopt;
  }
  const ViewportMetrics v = month_sane_viewport(m);
  const Instant now = clock_();
  const Vec2 point = to_window(local_point);
  const float offset = month_scroll_offset(geo_, now);
  const MonthFrame g = month_frame_geometry(frame, v, offset);
  const MonthFocusInputs f = month_focus_inputs(geo_, now);
  // Reaches as many rows to either side as the paint's extra_rows.
  const std::int64_t span = g.visible_rows + kMonthExtraRows;
  for (std::int64_t n = g.first_row - span; n <= g.first_row + span; ++n) {
    const MonthRowRect row = month_week_row_rect(f, g, offset, n);
    // y grows upwards, so a row's top is its larger value. Once a row contains the point the
    // search ends there, with or without a bar.
    if (point.y > row.top() || point.y < row.bottom()) continue;
    // The same row box, edges and lanes as the paint.
    const float box_w = std::round(row.width * 0.5f * v.width_px) * 2.0f / v.width_px;
    const float box_h = std::round(row.height * 0.5f * v.height_px) * 2.0f / v.height_px;
    const ColumnEdges e =
        month_snap_column_edges(month_column_edges(f, n, row.center_x, box_w), row.center_x, box_w, v);
    const Day first = geo_.anchor_week + 7 * n;
    // The shared pointer keeps these lanes alive until the key has been returned, even if the
    // cache is emptied meanwhile.
    const auto lanes = month_row_lanes(&week_bars_, *store_, first, construction_style_.default_event);
    const MonthRowBars bars = month_row_bar_layout(*lanes, e, row.center_y + box_h / 2, box_h, v);
    for (const MonthBarBox& box : bars.bars) {
      if (point.x >= box.left && point.x <= box.right && point.y <= box.top && point.y >= box.bottom) {
        return (*lanes)[box.lane][box.index].key;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

OptDay QuorrelCalendar::day_at(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) {
  const LayoutRect frame = window_frame(local);
  if (!month_frame_drawable(frame, m) || !std::isfinite(local_point.x) || !std::isfinite(local_point.y)) {
    return std::nullopt;
  }
  const ViewportMetrics v = month_sane_viewport(m);
  const Instant now = clock_();
  const float offset = month_scroll_offset(geo_, now);
  const MonthFrame g = month_frame_geometry(frame, v, offset);
  return month_view_day_at(geo_, month_focus_inputs(geo_, now), g, offset, to_window(local_point), v);
}

// Starts a scroll that brings the focused week inside the grid, or stops at the present offset
// when it already fits.
void QuorrelCalendar::scroll_focused_row_into_view(const MonthFrame& g, Instant now) {
  if (!geo_.focused_day) return;
  const float offset = month_scroll_offset(geo_, now);
  // Plans for the larger of the present and final focus level, so a row that is still growing is
  // not cut off once it has grown.
  const float level = std::max(geo_.focus_to, month_focus_level(geo_, now));
  const std::int64_t week = month_week_index(geo_.anchor_week, *geo_.focused_day);
  const float top = g.grid_top + offset - static_cast<float>(week) * g.row_height;
  const float bottom = top - g.row_height * (1.0f + kMonthRowGrowth * std::clamp(level, 0.0f, 1.0f));
  const float grid_bottom = g.grid_top - g.grid_height;
  float target = offset;
  if (top > g.grid_top) {
    target = offset - (top - g.grid_top);
  } else if (bottom < grid_bottom) {
    // For a grid from 0.8 down to -1.0 with rows of 0.3, week 6 at level 0 spans -1.0 to -1.3 and
    // the target is the offset plus 0.3, exactly one row.
    target = offset + (grid_bottom - bottom);
  }
  if (target == offset) {
    geo_.scroll_offset = geo_.scroll_from = geo_.scroll_to = offset;
    geo_.scroll_anim_start.reset();
    return;
  }
  geo_.scroll_from = geo_.scroll_offset = offset;
  geo_.scroll_to = target;
  geo_.scroll_anim_start = now;
}

// An event under the point wins over its day. Without zoom mode a tap merely selects the day; with
// it, the day also takes the focus and its row is scrolled into view.
bool QuorrelCalendar::on_activate(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) {
  if (auto key = event_at(local_point, local, m)) {
    month_view_clear_press(*state_);
    if (event_callback_) event_callback_(*key);
    return true;
  }
  const OptDay day = day_at(local_point, local, m);
  if (!day) {
    month_view_clear_press(*state_);
    return false;
  }
  const Vec2 point = to_window(local_point);
  month_view_set_pending_tap(*state_, *day, point);
  // When the state takes the tap for itself, the day is selected but the focus stays as it is.
  if (month_view_register_tap(*state_, *day, point, m)) {
    selected_day_ = day;
    return true;
  }
  if (!geo_.zoom_mode || !geo_.expansion_enabled) {
    selected_day_ = day;
    return true;
  }
  // The day already has the focus and its animation is over, so starting again would make the row
  // jump.
  if (selected_day_ == day && geo_.focused_day == day && geo_.focus_to >= kMonthFullyFocused &&
      !geo_.focus_anim_start) {
    return true;
  }
  const Instant now = clock_();
  selected_day_ = day;
  month_focus_change(geo_, *day, now);
  // While a row in another week is still shrinking, the position computed from equal rows above
  // the focused one would not hold, so the scroll into view is left out.
  const bool collapse_elsewhere = geo_.collapse_anim_start && geo_.prev_focused_day &&
                                  month_week_start_of(*geo_.prev_focused_day, geo_.week_start) !=
                                      month_week_start_of(*day, geo_.week_start);
  if (!collapse_elsewhere) {
    scroll_focused_row_into_view(month_frame_geometry(window_frame(local), m, month_scroll_offset(geo_, now)), now);
  }
  return true;
}

bool QuorrelCalendar::pointer_down(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) {
  // A press on an event passes no day, so the press state does not take it for a press on the day
  // beneath.
  const OptDay day = event_at(local_point, local, m) ? std::nullopt : day_at(local_point, local, m);
  return month_view_pointer_down(*state_, to_window(local_point), day, m);
}

bool QuorrelCalendar::pointer_move(Vec2 local_point, const LayoutRect& local, const ViewportMetrics& m) {
  // The state may shift the pointer to the point being dragged. The day is looked up there, in
  // local coordinates again, while the state itself receives the real pointer position.
  const Vec2 dragged = month_view_drag_point(*state_, to_window(local_point));
  const OptDay day = day_at({dragged.x - origin_.x, dragged.y - origin_.y}, local, m);
  return month_view_pointer_move(*state_, to_window(local_point), day, m);
}

bool QuorrelCalendar::pointer_release(Vec2 local_point) {
  return month_view_pointer_release(*state_, to_window(local_point));
}

// The press may be given up to dragging or scrolling only while the press state is idle; once it
// is in use, the view keeps the pointer.
bool QuorrelCalendar::yields_press_on_drag() const { return month_view_is_idle(*state_); }
bool QuorrelCalendar::yields_press_to_scroll(Vec2 travel) {
  (void)travel;
  return month_view_is_idle(*state_);
}
bool QuorrelCalendar::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return pointer_down(p, local, m);
}
bool QuorrelCalendar::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return pointer_move(p, local, m);
}
std::uint8_t QuorrelCalendar::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return event_at(p, local, m) ? 1 : 0;
}
bool QuorrelCalendar::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  (void)local, (void)m;
  return pointer_release(p);
}
bool QuorrelCalendar::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  if (button == 1) return false;  // the middle button does not press days
  return pointer_down(p, local, m);
}
bool QuorrelCalendar::on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return pointer_move(p, local, m);
}
bool QuorrelCalendar::on_press_move(Vec2 window_point, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                    std::uint8_t button) {
  (void)window_point, (void)button;
  return pointer_move(p, local, m);
}
bool QuorrelCalendar::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t button) {
  (void)local, (void)m, (void)button;
  return pointer_release(p);
}
bool QuorrelCalendar::cancel_press() { return month_view_cancel_press(*state_); }

// If either end is on an event, both have to be on the same one; otherwise the days are compared.
// Two points that hit neither an event nor a day count as the same part.
bool QuorrelCalendar::release_in_pressed_part(Vec2 press_local, Vec2 release_local, const LayoutRect& local,
                                              const ViewportMetrics& m) {
  const std::optional<MonthGridBarKey> pressed_bar = event_at(press_local, local, m);
  const std::optional<MonthGridBarKey> released_bar = event_at(release_local, local, m);
  if (pressed_bar || released_bar) return pressed_bar == released_bar;
  return day_at(press_local, local, m) == day_at(release_local, local, m);
}

}  // namespace daxo::quorrel_widgets::calendar
