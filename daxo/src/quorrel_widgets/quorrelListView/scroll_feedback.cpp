// Scrolling of the list view: the offset within its bounds, rubber-band
// overscroll with its spring-back, pull to refresh by dragging or with the
// wheel, and the frames the list asks for while something animates. Every
// move republishes the visible range; nothing here lays out.
#include <algorithm>
#include <cmath>

#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo::quorrel_widgets::quorrel_list_view {

namespace qc = quorrel_controller;

namespace {

constexpr float kTiny = qc::kTinyDelta;
constexpr std::uint64_t kFrameNanos = 8'333'333;      // one frame at 120 per second
constexpr std::uint64_t kWheelWindowNanos = 350'000'000;
constexpr double kPullSeconds = 0.24;
constexpr double kSpringSeconds = 0.28;
// The pull held open while refreshing. It lies below the default threshold of 64, so a triggering
// pull settles back a little.
constexpr float kRestingPull = 52.0f;
constexpr float kOverscrollSoftness = 48.0f;
constexpr float kOverscrollKick = 96.0f;

// Keeps the sign and approaches 48 without reaching it, so the stretch gets stiffer: raw 48 shows
// 24, raw 96 shows 32.
float soften_overscroll(float raw) { return raw * kOverscrollSoftness / (std::fabs(raw) + kOverscrollSoftness); }

// Seconds from `from` to `now`, never negative.
double elapsed(Instant now, Instant from) { return std::max(seconds_between(now, from), 0.0); }

// The share of the way still to go, not the share done: 1 at the start, 0.125 at half time, 0 at
// the end.
double cubic_out(double p) { return (1.0 - p) * (1.0 - p) * (1.0 - p); }

}  // namespace

// With resistance 112 a raw pull of 112 shows 56, and reaching a threshold of 64 takes about 149.
// The check avoids dividing by zero when both values cancel out.
float refresh_soften(float raw, float resistance) {
  const float d = raw + resistance;
  return d != 0.0f ? raw * resistance / d : 0.0f;
}

// A running spring-back is dropped, since the next animate would otherwise overwrite the stretch
// set here. The raw sum is kept because the softened value cannot be added to.
void QuorrelListView::set_overscroll_raw(float raw) {
  overscroll_raw = raw;
  overscroll = soften_overscroll(raw);
  overscroll_fade.reset();
}

// Starts from the pull now on screen, so a run that interrupts another does not jump. The caller
// must have checked that refresh is set.
void QuorrelListView::start_pull_animation(float to, Instant now) {
  refresh->anim_from = refresh->pull;
  refresh->anim_to = to;
  refresh->animation_start = now;
}

bool QuorrelListView::refresh_release(bool cancelled, Instant now) {
  if (!refresh) return false;
  RefreshController& r = *refresh;
  const bool was_armed = std::exchange(r.armed, false);
  // Only the raw sum is cleared; pull stays as shown, for the check below and as the start of the
  // animation.
  r.raw_pull = 0.0f;
  if (was_armed && !cancelled && r.pull >= r.threshold) {
    // A fresh flag per trigger: a late flag of an earlier refresh cannot end this one.
    r.done = std::make_shared<std::atomic<bool>>(false);
    r.refreshing = true;
    r.spinner_visible = true;
    // State and animation are in place before the callback runs, so a callback that sets the flag
    // at once is still noticed by the next animate.
    start_pull_animation(kRestingPull, now);
    if (r.callback) r.callback(r.done);
    return true;
  }
  // An unfinished pull closes, but one held open by a running refresh stays until its done flag is
  // seen.
  if (!r.refreshing && r.pull > 0.0f) start_pull_animation(0.0f, now);
  return false;
}

void QuorrelListView::animate(Instant now) {
  if (refresh) {
    RefreshController& r = *refresh;
    // The wheel has been still for the whole window: the wheel pull ends without triggering, and
    // the next turn may arm again. A done flag set meanwhile is left for the following call.
    if (r.wheel_deadline && !(now < *r.wheel_deadline)) {
      r.wheel_deadline.reset();
      r.wheel_fired = false;
      r.armed = false;
      r.raw_pull = 0.0f;
      if (r.pull > 0.0f && !r.refreshing) start_pull_animation(0.0f, now);
    } else if (r.refreshing && r.done && r.done->exchange(false)) {
      r.refreshing = false;
      start_pull_animation(0.0f, now);
    }
    if (r.animation_start) {
      const double p = std::min(elapsed(now, *r.animation_start) / kPullSeconds, 1.0);
      // Halfway through the run from a pull of 70 to 52, 0.125 of the distance remains, giving
      // 54.25.
      r.pull = static_cast<float>(cubic_out(p) * (r.anim_from - r.anim_to) + r.anim_to);
      if (p >= 1.0) {
        r.pull = r.anim_to;
        r.animation_start.reset();
        // Reaching the resting pull keeps the spinner because the refresh still runs; reaching
        // zero after it hides the spinner.
        if (!r.refreshing) r.spinner_visible = false;
      }
    }
  }
  if (overscroll_fade) {
    const double p = std::min(elapsed(now, overscroll_fade->start) / kSpringSeconds, 1.0);
    overscroll = static_cast<float>(overscroll_fade->value * cubic_out(p));
    if (p >= 1.0) {
      overscroll = 0.0f;
      overscroll_fade.reset();
    }
  }
  update_deadline(now);
}

void QuorrelListView::update_deadline(Instant now) {
  const Instant next = checked_add_nanos(now, kFrameNanos);
  // Frames keep coming during a refresh even when the pull is at rest. They turn the spinner, and
  // animate polls the done flag on them.
  const bool busy = overscroll_fade || (refresh && (refresh->refreshing || refresh->animation_start));
  next_frame_at = busy ? std::optional<Instant>(next) : std::nullopt;
  // An armed wheel pull may have nothing moving, so the list also asks to be woken when its window
  // ends; otherwise the pull would stay open.
  if (refresh && refresh->wheel_deadline) next_frame_at = qc::earlier_deadline(next_frame_at, refresh->wheel_deadline);
}

std::optional<VisibleRange> QuorrelListView::range_after_scroll() {
  const float o = scroll_axis.offset, ext = scroll_axis.viewport_extent;
  if (virtual_list) {
    auto v = virtual_list->borrow_mut_named(VirtualList::kName);
    v->scrolled = true;
    const VisibleRange r = list_view_visible_range(*v, o, ext);
    publish(r);
    if (list_view_check_load_more(*v)) scene_requested = true;
    // The virtualised branch has published already, so an empty result tells the caller not to
    // publish again.
    return std::nullopt;
  }
  if (static_stack_layout) return stack_layout_visible_range(*static_stack_layout, o, ext);
  if (!static_edges_.empty()) return edges_visible_range(static_edges_, static_edges_.size(), o, ext);
  if (!handle) return std::nullopt;
  const std::uint64_t n = list_view_read_mount_report(*handle).total;
  if (n == 0) return std::nullopt;
  // With no row edges known, rows are taken as equally long. One gap is added because n rows have
  // n - 1 gaps: ten rows of 40 with gap 8, maximum 272 and extent 200 give a pitch of 48. Offset
  // 100 then shows rows 2 to 6. The lower bound of 1 rules out a zero divisor.
  const double pitch = std::max((std::max(item_gap, 0.0f) + scroll_axis.maximum + ext) / static_cast<double>(n), 1.0);
  // Negative and NaN positions become 0, as converting them to an unsigned integer would be
  // undefined.
  const auto floor_pos = [](double x) -> std::uint64_t { return x > 0.0 ? static_cast<std::uint64_t>(std::floor(x)) : 0; };
  const std::uint64_t first = std::min(floor_pos(o / pitch), n - 1);
  const std::uint64_t last = std::min(std::max(floor_pos((o + ext) / pitch), first), n - 1);
  return VisibleRange{1, last, first, last - first + 1, n};
}

bool QuorrelListView::apply_scroll(const ViewportMetrics& m, float delta) {
  const Instant now = clock_();
  // Measured before animate, so that any animation progress made in this call is part of the shift
  // requested at the end.
  const float before = displacement();
  animate(now);
  edge_reached = false;
  const float scale = m.scale > 0.0f ? m.scale : 1.0f;
  // Window units span 2 across the window, hence the half: a delta of 0.1 in a 1000-pixel-high
  // window at scale 2 is 25 logical pixels. Positive values scroll towards the end.
  float t = delta * 0.5f * (vertical ? m.height_px : m.width_px) / scale;

  // Wheel pull: a wheel moving the content down at the top arms a pull that
  // lasts while the wheel keeps turning (350 ms windows).
  bool w = false;
  if (wheel_scroll && !pointer_held && refresh) {
    RefreshController& r = *refresh;
    const bool at_top = !(scroll_axis.offset > scroll_axis.minimum);
    const auto arm_at_top = [&] {
      r.wheel_deadline.reset();
      r.wheel_fired = false;
      if (t >= 0.0f || r.refreshing) {
        r.armed = false;
        return;
      }
      // A pull still visibly springing back cannot be armed again, so a new raw sum of zero does
      // not make it jump shut.
      r.armed = r.pull < 0.5f;
      if (r.armed) {
        r.raw_pull = 0.0f;
        r.animation_start.reset();
        r.spinner_visible = false;
        r.wheel_deadline = checked_add_nanos(now, kWheelWindowNanos);
        w = true;
      }
    };
    // A negligible turn neither arms a pull nor extends the window.
    if (std::fabs(t) <= kTiny) {
      w = false;
    } else if (!r.wheel_deadline) {
      if (!at_top) {
        r.armed = false;
        r.wheel_fired = false;
      } else {
        arm_at_top();
      }
    } else if (r.armed || r.wheel_fired) {
      // Further turns extend the window even after a trigger. The same spin therefore cannot pull
      // or trigger again until the wheel has rested for 350 ms.
      r.wheel_deadline = checked_add_nanos(now, kWheelWindowNanos);
      w = r.armed && !r.refreshing && !r.wheel_fired;
    } else if (!at_top || t >= 0.0f || r.refreshing) {
      w = false;
    } else {
      arm_at_top();
    }
  }

  const bool interactive = pointer_held || w;
  if (interactive) {
    // A move back first undoes the stretch, and only the rest scrolls: with raw overscroll 30 and
    // t = -50, the stretch goes to 0 and t becomes -20.
    if ((t > 0.0f && overscroll_raw < 0.0f) || (t < 0.0f && overscroll_raw > 0.0f)) {
      const float step = std::copysign(std::min(std::fabs(t), std::fabs(overscroll_raw)), t);
      set_overscroll_raw(overscroll_raw + step);
      t -= step;
    }
    // An open pull is given back in the same way before the rows move, so the content stays under
    // the pointer.
    if (refresh && t > 0.0f && refresh->armed && refresh->raw_pull > 0.0f) {
      const float step = std::min(t, refresh->raw_pull);
      refresh->raw_pull -= step;
      refresh->pull = refresh_soften(refresh->raw_pull, refresh->resistance);
      t -= step;
    }
  }

  const float old = scroll_axis.offset;
  const float proposed = old + t;
  const float now_offset = quorrel_overlay::runtime::scroll_axis_clamp(scroll_axis, proposed).new_offset;
  const float applied = now_offset - old;
  // The equality test matters because t - applied can leave a rounding remainder on a move that
  // was not clamped, which would look like hitting the edge.
  const float leftover = proposed == now_offset ? 0.0f : t - applied;
  if (leftover != 0.0f && std::isfinite(leftover)) {
    edge_reached = true;
    if (vertical) {
      bool taken = false;
      if (leftover < 0.0f && refresh) {
        RefreshController& r = *refresh;
        if (interactive && r.armed) {
          r.raw_pull += -leftover;
          r.pull = refresh_soften(r.raw_pull, r.resistance);
          taken = true;
        } else if (r.animation_start || r.pull > 0.0f || r.refreshing) {
          // While a pull is open or closing, the remainder at the start is swallowed, so the list
          // does not add overscroll on top of the pull.
          taken = true;
        }
      }
      if (!taken) {
        if (interactive) {
          set_overscroll_raw(overscroll_raw + leftover);
        } else if (!overscroll_fade) {
          // Without a held pointer there is no release to wait for, so the edge gives one kick
          // that springs back at once. A remainder of 200 is cut to 96 and shows 32. Further hits
          // during the spring-back are ignored and do not restart it.
          const float v = std::clamp(leftover, -kOverscrollKick, kOverscrollKick) + overscroll_raw;
          overscroll = soften_overscroll(v);
          if (overscroll != 0.0f) overscroll_fade = OverscrollFade{now, overscroll};
          overscroll_raw = 0.0f;
        }
      }
    }
  }

  const bool moved = std::fabs(applied) > kTiny;
  if (moved) {
    // Scrolling towards the end moves content up, which is positive with y up, or left, which is
    // negative in x.
    scroll_request = vertical ? qc::Vec2{0.0f, units_y(applied, m)} : qc::Vec2{-units_x(applied, m), 0.0f};
    if (auto range = range_after_scroll()) publish(*range);
  }
  // A wheel has no release, so passing the threshold triggers the refresh by itself.
  if (w && refresh && refresh->pull >= refresh->threshold) {
    if (refresh_release(false, now)) scene_requested = true;
    refresh->wheel_fired = true;
  }
  // Pull and overscroll move the rows without changing the offset, so their change is added to the
  // request separately.
  const float k = displacement() - before;
  const bool shifted = std::fabs(k) > kTiny;
  if (shifted) {
    qc::Vec2 req = scroll_request.value_or(qc::Vec2{0.0f, 0.0f});
    req.y -= units_y(k, m);
    scroll_request = req;
    scroll_changed = true;
  }
  update_deadline(now);
  return moved || shifted;
}

// The flag is up for this one call and lets apply_scroll tell a wheel turn from other scrolling.
bool QuorrelListView::scroll_by(const ViewportMetrics& m, float delta) {
  wheel_scroll = true;
  const bool changed = apply_scroll(m, delta);
  wheel_scroll = false;
  return changed;
}

// A press ends any wheel pull and decides whether the coming drag may pull: only from the start of
// the list, with no refresh running and the previous pull practically closed.
void QuorrelListView::stop_scroll_motion(Instant) {
  pointer_held = true;
  if (!refresh) return;
  RefreshController& r = *refresh;
  r.wheel_deadline.reset();
  r.wheel_fired = false;
  if (!(scroll_axis.offset > scroll_axis.minimum) && !r.refreshing) {
    r.armed = r.pull < 0.5f;
    if (r.armed) {
      r.raw_pull = 0.0f;
      // A leftover closing run would overwrite the pull that the drag is about to build.
      r.animation_start.reset();
      r.spinner_visible = false;
    }
  } else {
    r.armed = false;
  }
}

bool QuorrelListView::on_scroll_gesture_end(bool cancelled, Instant now) {
  pointer_held = false;
  bool answer = overscroll != 0.0f;
  if (refresh) {
    // Read before refresh_release, which clears armed.
    const bool pulling = refresh->armed && refresh->pull > 0.0f;
    if (refresh_release(cancelled, now)) scene_requested = true;
    answer = pulling || overscroll != 0.0f;
  }
  if (overscroll != 0.0f) {
    overscroll_fade = OverscrollFade{now, overscroll};
    // The spring-back runs from the shown value; clearing the raw sum lets the next gesture start
    // from no stretch.
    overscroll_raw = 0.0f;
  }
  update_deadline(now);
  return answer;
}

// The offset stays the same here, so just the change in displacement is requested and the visible
// range is not republished.
void QuorrelListView::advance_animation(Instant now, const ViewportMetrics& m) {
  const float before = displacement();
  animate(now);
  const float k = displacement() - before;
  if (std::fabs(k) > kTiny) {
    qc::Vec2 req = scroll_request.value_or(qc::Vec2{0.0f, 0.0f});
    req.y -= units_y(k, m);
    scroll_request = req;
    scroll_changed = true;
  }
}

// Each request is handed out once; taking it clears it, so the same shift is not applied twice.
std::optional<qc::ScrollRequest> QuorrelListView::take_scroll_request() {
  if (!scroll_request) return std::nullopt;
  const qc::Vec2 delta = *std::exchange(scroll_request, std::nullopt);
  return qc::ScrollRequest{scroll_content_child(), delta};
}

}  // namespace daxo::quorrel_widgets::quorrel_list_view
