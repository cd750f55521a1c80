/*
 * Turns presses, moves, releases and elapsed time into the month view's selection state: long
 * presses, dragged day ranges, double taps and edge scrolling. All of it works on one shared
 * MonthViewStateData, reached through state.with. A press either grabs a hit target of the current
 * range or starts waiting on a day; moves and the release decide what becomes of it, and the end
 * of a gesture wipes only the gesture's own fields. Results such as a confirmed range, a double
 * tap or a window request stay in the state until a take function fetches and clears them.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/month_view_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

constexpr std::uint64_t kLongPressNanos = 550'000'000;
constexpr std::uint64_t kDoubleTapNanos = 400'000'000;
// This and the other distances are in logical pixels, so points go through month_point_to_logical
// before they are compared.
constexpr float kPressSlop = 12.0f;
constexpr float kDragThreshold = 4.0f;
constexpr float kDoubleTapDistance = 24.0f;
constexpr float kEdgeZone = 32.0f;
constexpr float kEdgeSpeed = 320.0f;
constexpr double kEdgeDtCap = 0.05;

// Edges count as inside. Where two rectangles touch, both contain the shared edge and the one
// listed first wins.
bool contains(const LayoutRect& r, Vec2 p) {
  return p.x >= r.center.x - r.size.x * 0.5f && p.x <= r.center.x + r.size.x * 0.5f &&
         p.y >= r.center.y - r.size.y * 0.5f && p.y <= r.center.y + r.size.y * 0.5f;
}

float distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Ends the current gesture but leaves the range, its hit targets and the remembered tap alone.
// pressed_day and press_position keep old values, which mean something only while press_started is
// set.
void gesture_reset(MonthViewStateData& d) {
  d.press_started.reset();
  d.pressed_target = kNoTarget;
  d.long_pressed = false;
  d.dragged = false;
  d.last_pointer.reset();
  d.edge_scroll_tick.reset();
  d.drag_offset = {};
  d.target_press_point.reset();
}

// Goes further than gesture_reset: the range, its targets and outline go too, and so does a
// confirmed range that nobody has fetched yet.
void clear_range_and_targets(MonthViewStateData& d) {
  gesture_reset(d);
  d.range_start.reset();
  d.range_end.reset();
  d.confirmed_range = {std::nullopt, 0};
  d.range_targets.clear();
  d.targets_bounds.reset();
  d.start_handle_rect.reset();
  d.end_handle_rect.reset();
  d.outline = RangeOutlineCache{};
}

// Moves the dragged bound to `day`; a drag past the other bound swaps handles.
void drag_range(MonthViewStateData& d, Day day) {
  if (!d.range_start) return;
  const Day s = *d.range_start;
  const Day e = d.range_end.value_or(s);
  if (d.pressed_target == kRangeEndHandle) {
    // Example: with 6 to 10 selected, pulling the end handle to 3 gives 3 to 6 and the drag now
    // holds the start handle. Pulling on to 8 gives 6 to 8 and the end handle again, so the bound
    // at 6 stays fixed throughout.
    if (day < s) d.pressed_target = kRangeStartHandle;
    d.range_start = std::min(s, day);
    d.range_end = std::max(s, day);
  } else if (d.pressed_target == kRangeStartHandle) {
    if (day > e) d.pressed_target = kRangeEndHandle;
    d.range_start = std::min(e, day);
    d.range_end = std::max(e, day);
  }
}

// Day number of the first day of `day`'s month `months` later.
Day first_of_month_shifted(Day day, std::int64_t months) {
  // For 15 March 2026 and -2 the result is 1 January 2026. A day that has no civil date comes back
  // unchanged, and a shift that fails falls back to the first of the day's own month.
  const auto civil = quorrel_time::civil_from_days(day);
  if (!civil) return day;
  const auto shifted = quorrel_time::add_months({civil->year, civil->month}, months);
  const auto ym = shifted.value_or(quorrel_time::YearMonth{civil->year, civil->month});
  return quorrel_time::days_from_civil(ym.year, ym.month, 1).value_or(day);
}

}  // namespace

MonthViewStateHandle make_month_view_state(WidgetClock clock) {
  return std::make_shared<MonthViewState>(std::move(clock));
}

// Lower limits keep the conversions from dividing by a zero scale or collapsing on a window
// without size.
ViewportMetrics month_sane_viewport(const ViewportMetrics& v) {
  ViewportMetrics out = v;
  out.width_px = std::max(v.width_px, 1.0f);
  out.height_px = std::max(v.height_px, 1.0f);
  out.scale = std::max(v.scale, 0.1f);
  return out;
}

// Normalized coordinates span two units per window side, hence the half. At 700 px width and scale
// 2, x = 0.5 becomes 87.5. The origin stays at the window's centre, which is enough for measuring
// distances.
Vec2 month_point_to_logical(Vec2 point, const ViewportMetrics& viewport) {
  const ViewportMetrics v = month_sane_viewport(viewport);
  return {point.x * 0.5f * v.width_px / v.scale, point.y * 0.5f * v.height_px / v.scale};
}

std::optional<std::uint64_t> month_elapsed_nanos(Instant now, Instant start) {
  // A clock reading before the start gives no value rather than a huge unsigned one; callers treat
  // that as not elapsed.
  if (now < start) return std::nullopt;
  const std::uint64_t secs = now.secs - start.secs;
  // Saturates instead of overflowing; the extra second of margin leaves room for the nanoseconds
  // added below.
  if (secs > std::numeric_limits<std::uint64_t>::max() / 1'000'000'000ull - 1) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  // Adding before subtracting keeps the unsigned sum from wrapping: from 1.9 s to 2.1 s it is
  // 1,000,000,000 + 100,000,000 - 900,000,000 = 200,000,000.
  return secs * 1'000'000'000ull + now.nanos - start.nanos;
}

// Has no timer of its own: it takes effect when someone calls it at or after 550 ms, as the move
// and release handlers do. Clearing press_started makes it fire once per press.
void month_view_promote_long_press(MonthViewStateData& d, Instant now) {
  if (!d.press_started) return;
  const auto elapsed = month_elapsed_nanos(now, *d.press_started);
  if (!elapsed || *elapsed < kLongPressNanos) return;
  d.range_start = d.pressed_day;
  d.range_end = d.pressed_day;
  d.press_started.reset();
  d.long_pressed = true;
  // The new range must not inherit the start time and label anchor of an earlier outline.
  d.outline.outline_started_at.reset();
  d.outline.label_anchor_day.reset();
}

bool month_view_pointer_down(MonthViewState& state, Vec2 point, OptDay day, const ViewportMetrics& viewport) {
  const Instant now = state.now();
  return state.with([&](MonthViewStateData& d) {
    // Comes before the enabled check, so a new press discards leftovers of the last gesture even
    // when ranges are off.
    gesture_reset(d);
    if (!d.range_enabled) return false;
    // The common bounds are a quick way out; when they are not known, each target is tested by
    // itself. Targets come before days, so a handle lying over a cell takes the press.
    if ((!d.targets_bounds || contains(*d.targets_bounds, point)) && !d.range_targets.empty()) {
      for (const RangeHitTarget& target : d.range_targets) {
        if (!contains(target.rect, point)) continue;
        d.pressed_target = target.kind;
        d.last_pointer = point;
        d.target_press_point = point;
        // Remembers how far off centre the handle was caught. With the centre at 0.40 and the
        // press at 0.42 the offset is -0.02, so the handle does not jump to the pointer.
        if (target.kind == kRangeStartHandle && d.start_handle_rect) {
          d.drag_offset = {d.start_handle_rect->center.x - point.x, d.start_handle_rect->center.y - point.y};
        } else if (target.kind == kRangeEndHandle && d.end_handle_rect) {
          d.drag_offset = {d.end_handle_rect->center.x - point.x, d.end_handle_rect->center.y - point.y};
        }
        return true;
      }
    }
    if (day) {
      // Only starts the wait; an existing range stays until the press is promoted.
      d.press_started = now;
      d.press_position = month_point_to_logical(point, viewport);
      d.pressed_day = *day;
      return true;
    }
    return false;
  });
}

bool month_view_pointer_move(MonthViewState& state, Vec2 point, OptDay day, const ViewportMetrics& viewport) {
  const Instant now = state.now();
  return state.with([&](MonthViewStateData& d) {
    // Has to precede the promotion: otherwise a late move that has already travelled beyond 12 px
    // would still count as a long press.
    if (d.press_started && distance(month_point_to_logical(point, viewport), d.press_position) > kPressSlop) {
      d.press_started.reset();
    }
    month_view_promote_long_press(d, now);
    // Relies on the order of the target values: both handles are at or below kRangeEndHandle, the
    // pills and kNoTarget above it.
    if (d.pressed_target > kRangeEndHandle) return d.long_pressed;
    d.last_pointer = point;
    if (d.target_press_point) {
      const Vec2 a = month_point_to_logical(*d.target_press_point, viewport);
      const Vec2 b = month_point_to_logical(point, viewport);
      // Once set, the flag stays for the whole gesture, even if the pointer returns. Below 4 px
      // the range is left alone, so merely touching a handle does not move it to the day
      // underneath.
      if (distance(a, b) >= kDragThreshold) d.dragged = true;
    }
    if (day && d.dragged && d.range_start) drag_range(d, *day);
    return true;
  });
}

bool month_view_pointer_release(MonthViewState& state, Vec2 point) {
  const Instant now = state.now();
  return state.with([&](MonthViewStateData& d) {
    // A finger held still may produce no move at all, so the release has to check the time as
    // well.
    month_view_promote_long_press(d, now);
    // Must be worked out before gesture_reset clears both fields.
    const bool handled = d.pressed_target != kNoTarget || d.long_pressed;
    if (d.pressed_target != kNoTarget && (!d.targets_bounds || contains(*d.targets_bounds, point))) {
      const auto hit = std::find_if(d.range_targets.begin(), d.range_targets.end(),
                                    [&](const RangeHitTarget& t) { return contains(t.rect, point); });
      // A pill acts only if the release lands on the same target as the press; sliding off it
      // calls the action off.
      if (hit != d.range_targets.end() && hit->kind == d.pressed_target) {
        if (hit->kind == kRangeConfirm) {
          d.confirmed_range = {d.range_start, d.range_end.value_or(d.range_start.value_or(0))};
          // A missing range_start is what says there is no range; range_end may keep its old
          // value.
          d.range_start.reset();
          d.range_targets.clear();
        } else if (hit->kind == kRangeCancel) {
          d.range_start.reset();
          d.range_targets.clear();
        }
      }
    }
    gesture_reset(d);
    if (handled) {
      // A release that belonged to the range is no tap, so the next tap must not pair up with an
      // earlier one.
      d.last_tap_time.reset();
      d.double_tapped_day.reset();
      d.repaint_requested = true;
    }
    return handled;
  });
}

bool month_view_cancel_press(MonthViewState& state) {
  // Tells whether a press was waiting or a target was held. A range that has already begun
  // remains.
  return state.with([](MonthViewStateData& d) {
    const bool was = d.press_started.has_value() || d.pressed_target != kNoTarget;
    gesture_reset(d);
    return was;
  });
}

Vec2 month_view_drag_point(MonthViewState& state, Vec2 point) {
  return state.with([&](MonthViewStateData& d) { return Vec2{point.x + d.drag_offset.x, point.y + d.drag_offset.y}; });
}

bool month_view_is_idle(MonthViewState& state) {
  // A press still waiting for its 550 ms counts as idle here, unlike in month_view_range_active.
  return state.with([](MonthViewStateData& d) { return !d.long_pressed && d.pressed_target == kNoTarget; });
}

bool month_view_register_tap(MonthViewState& state, Day day, Vec2 point, const ViewportMetrics& viewport) {
  const Instant now = state.now();
  const Vec2 p = month_point_to_logical(point, viewport);
  return state.with([&](MonthViewStateData& d) {
    const auto remembered = d.last_tap_time;
    // Forgotten first, so a double tap uses up both taps: of three taps at 0, 300 and 600 ms the
    // second completes the pair and the third starts a new one.
    d.last_tap_time.reset();
    if (remembered && d.last_tap_day == day) {
      const auto elapsed = month_elapsed_nanos(now, *remembered);
      if (elapsed && *elapsed <= kDoubleTapNanos && distance(p, d.last_tap_position) <= kDoubleTapDistance) {
        d.double_tapped_day = day;
        d.repaint_requested = true;
        return true;
      }
    }
    d.last_tap_day = day;
    d.last_tap_position = p;
    d.last_tap_time = now;
    return false;
  });
}

bool month_view_range_active(MonthViewState& state) {
  return state.with([](MonthViewStateData& d) { return d.press_started.has_value() || d.range_start.has_value(); });
}

// Gives the scroll distance since the last call and the point where the dragged handle belongs, or
// nothing unless a handle is being dragged inside an edge zone.
std::optional<std::pair<float, Vec2>> month_view_edge_scroll_step(MonthViewState& state, const LayoutRect& grid,
                                                                  const ViewportMetrics& viewport) {
  const Instant now = state.now();
  const ViewportMetrics v = month_sane_viewport(viewport);
  return state.with([&](MonthViewStateData& d) -> std::optional<std::pair<float, Vec2>> {
    if (d.pressed_target >= kRangeConfirm || !d.dragged || !d.last_pointer) return std::nullopt;
    double dt = 0.0;
    if (d.edge_scroll_tick) {
      const auto elapsed = month_elapsed_nanos(now, *d.edge_scroll_tick);
      dt = elapsed ? static_cast<double>(*elapsed) / 1e9 : 0.0;
    }
    // The first call of a drag has no earlier tick and scrolls by zero. Later steps count at most
    // 50 ms, so a stalled frame moves the grid by no more than 16 logical pixels.
    dt = std::min(dt, kEdgeDtCap);
    // Updated outside the edge zones too, so entering one does not count the time spent in the
    // middle.
    d.edge_scroll_tick = now;
    const float z = quorrel_controller::logical_to_ndc_y(kEdgeZone, v);
    const float top = grid.center.y + grid.size.y * 0.5f;
    const float bottom = grid.center.y - grid.size.y * 0.5f;
    const float left = grid.center.x - grid.size.x * 0.5f;
    const float right = grid.center.x + grid.size.x * 0.5f;
    const Vec2 pointer = *d.last_pointer;
    float speed = 0.0f;
    // y points up, so this is the zone along the top edge. It is tested first and wins where a low
    // grid makes the zones overlap.
    if (pointer.y > top - z) {
      speed = -kEdgeSpeed;
    } else if (pointer.y < bottom + z) {
      speed = kEdgeSpeed;
    } else {
      return std::nullopt;
    }
    const float delta = quorrel_controller::logical_to_ndc_y(speed * static_cast<float>(dt), v);
    // The pointer may leave the grid, but the anchor stays inside it, 3.2 logical pixels away from
    // the top and bottom edges.
    const Vec2 anchor{std::min(right, std::max(left, pointer.x + d.drag_offset.x)),
                      std::min(top - 0.1f * z, std::max(bottom + 0.1f * z, pointer.y + d.drag_offset.y))};
    return std::pair{delta, anchor};
  });
}

void month_view_drag_range_to(MonthViewState& state, OptDay day) {
  // With no day under the anchor the range keeps its last bounds.
  if (!day) return;
  state.with([&](MonthViewStateData& d) { drag_range(d, *day); });
}

void month_view_publish_visible_months(MonthViewState& state, const VisibleMonths& months) {
  state.with([&](MonthViewStateData& d) {
    // Equal months are skipped only once a focused month has been published, so the first report
    // gets through even if it equals the initial value.
    if (d.published_months.focused && d.published_months == months) return;
    d.published_months = months;
    d.repaint_requested = true;
    if (d.revision < std::numeric_limits<std::uint64_t>::max()) ++d.revision;
    // With March to April 2026 visible the window runs from 1 January to 1 July. A request not yet
    // fetched is replaced, and the growing revision tells the two apart.
    d.window_request = MonthWindowRequest{d.revision, months.focused.value_or(months.first),
                                          first_of_month_shifted(months.first, -2),
                                          first_of_month_shifted(months.last, 3)};
  });
}

bool month_view_take_repaint(MonthViewState& state) {
  // Reads and clears in one step, so each request is reported once; the other take functions work
  // the same way.
  return state.with([](MonthViewStateData& d) { return std::exchange(d.repaint_requested, false); });
}

std::optional<MonthWindowRequest> month_view_take_window_request(MonthViewState& state) {
  return state.with([](MonthViewStateData& d) { return std::exchange(d.window_request, std::nullopt); });
}

OptDay month_view_take_double_tap(MonthViewState& state) {
  return state.with([](MonthViewStateData& d) { return std::exchange(d.double_tapped_day, std::nullopt); });
}

std::optional<std::pair<Day, Day>> month_view_take_confirmed_range(MonthViewState& state) {
  return state.with([](MonthViewStateData& d) -> std::optional<std::pair<Day, Day>> {
    if (!d.confirmed_range.first) return std::nullopt;
    const std::pair<Day, Day> range{*d.confirmed_range.first, d.confirmed_range.second};
    // The first day alone marks a waiting range, so clearing it is enough.
    d.confirmed_range.first.reset();
    return range;
  });
}

void month_view_clear_range(MonthViewState& state) {
  state.with([](MonthViewStateData& d) { clear_range_and_targets(d); });
}

void month_view_set_range_enabled(MonthViewState& state, bool enabled) {
  state.with([&](MonthViewStateData& d) {
    // Switching off also drops a gesture in progress; switching on leaves everything else as it
    // is.
    if (!enabled) clear_range_and_targets(d);
    d.range_enabled = enabled;
  });
}

void month_view_request_refresh(MonthViewState& state) {
  state.with([](MonthViewStateData& d) {
    // The view is about to jump, so a tap made before it must not pair with one after it.
    d.last_tap_time.reset();
    d.double_tapped_day.reset();
    d.jump_to_today = true;
    d.repaint_requested = true;
  });
}

void month_view_clear_press(MonthViewState& state) {
  state.with([](MonthViewStateData& d) {
    d.last_tap_time.reset();
    d.double_tapped_day.reset();
  });
}

void month_view_set_pending_tap(MonthViewState& state, Day day, Vec2 point) {
  // Holds one tap only; a newer one replaces a tap not yet taken.
  state.with([&](MonthViewStateData& d) { d.pending_tap = PendingDayTap{day, point}; });
}

std::optional<PendingDayTap> month_view_take_pending_tap(MonthViewState& state) {
  return state.with([](MonthViewStateData& d) { return std::exchange(d.pending_tap, std::nullopt); });
}

bool month_view_take_jump_to_today(MonthViewState& state) {
  return state.with([](MonthViewStateData& d) { return std::exchange(d.jump_to_today, false); });
}

}  // namespace daxo::quorrel_widgets::calendar
