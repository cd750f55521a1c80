// The touch pass with its long tap and the input-method update of the
// handler.
#include <algorithm>
#include <cmath>

#include "quorrel_app/runtime/window_runtime/handler.hpp"
#include "quorrel_controller/input.hpp"

namespace daxo::quorrel_app::runtime {
namespace {

// How long a finger must rest before check_long_tap fires, 420 ms.
constexpr std::uint64_t kLongTapHoldNs = 420'000'000;
// Compared with dx * dx + dy * dy, so no square root is needed: 18 * 18 = 324.
constexpr double kLongTapSlopSquared = 324.0;  // 18 physical pixels
constexpr double kScrollStartTravel = 10.0;    // vertical pixels before the drag may scroll
constexpr double kTapMaxTravel = 18.0;
// A finger that rests longer than 100 ms before lifting does not fling.
constexpr std::uint64_t kFlingReleaseWindowNs = 100'000'000;
// Floor for the time between two moves, about 4.2 ms, so that moves arriving together cannot
// divide by zero or blow up the velocity.
constexpr double kMinSampleSeconds = 1.0 / 240.0;

// Zero-guarded window size: both 1 when either is 0, else each at least 1.
std::pair<double, double> guarded_size(const RuntimeWindow* w) {
  if (w == nullptr) return {1.0, 1.0};
  auto [pw, ph] = w->inner_size_physical();
  if (pw == 0 || ph == 0) return {1.0, 1.0};
  return {std::max<double>(pw, 1), std::max<double>(ph, 1)};
}

// Seconds from `from` to `to`; nothing when `to` is earlier.
std::optional<double> seconds_since(Instant from, Instant to) {
  // Callers choose their own fallback: a move then uses kMinSampleSeconds, a release counts as
  // recent.
  if (to < from) return std::nullopt;
  // The nanosecond part may be negative and borrows from the seconds: 4.9 s to 5.1 s gives 1 +
  // (-0.8) = 0.2.
  return static_cast<double>(to.secs - from.secs) +
         (static_cast<double>(to.nanos) - static_cast<double>(from.nanos)) / 1e9;
}

}  // namespace

std::array<std::int32_t, 4> ime_area_pixels(const qc::LayoutRect& area, double width, double height) {
  // The upper bound is the largest float below 2^31; the next float up would not fit the cast to a
  // 32-bit integer.
  auto to_i32 = [](float v) { return static_cast<std::int32_t>(std::clamp(v, -2147483648.0f, 2147483520.0f)); };
  // In the controller's single precision, so an NDC size of 0.1 on 800
  // pixels is 40 pixels, not 41.
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float cx = area.center.x, cy = area.center.y, w = area.size.x, h = area.size.y;
  // std::round rounds halves away from zero.
  const float x = std::round((cx - w / 2 + 1) / 2 * W);
  // NDC runs upwards and pixels downwards, so the top edge is cy + h / 2. An area centred at 0, 0
  // with size 0.1 by 0.1 on 800 by 600 pixels gives x 380, y 285, width 40, height 30.
  const float y = std::round((1 - (cy + h / 2)) / 2 * H);
  const float pw = std::max(std::ceil(w / 2 * W), 1.0f);
  const float ph = std::max(std::ceil(h / 2 * H), 1.0f);
  return {to_i32(x), to_i32(y), std::max(to_i32(pw), 1), std::max(to_i32(ph), 1)};
}

void HostDrivenApplication::set_ime_allowed_cached(bool allowed, bool secret) {
  if (!allowed) secret = false;
  // The window is told only of a change, so this can be called after every dispatch.
  if (allowed == ime_enabled && secret == ime_secret) return;
  if (window) window->set_ime_allowed(allowed, secret);
  ime_enabled = allowed;
  ime_secret = secret;
}

void HostDrivenApplication::update_input_method() {
  if (!window_live || !window) return;
  const bool accepts = qc::controller_focused_accepts_text(*controller);
  // A masked field, revealed or not, gets no input method: no composition,
  // no candidate window, no cursor area. Its text still arrives as typed.
  const bool secret = accepts && deps.focused_holds_secret(*controller);
  set_ime_allowed_cached(accepts, secret);
  if (accepts && !secret) {
    if (auto area = qc::controller_focused_ime_area(*controller)) {
      auto [w, h] = guarded_size(window.get());
      const std::array<std::int32_t, 4> px = ime_area_pixels(*area, w, h);
      // Compared in whole pixels, so a shift that rounds to the same rectangle causes no window
      // call.
      if (!ime_area || *ime_area != px) {
        window->set_ime_cursor_area(px);
        ime_area = px;
      }
      return;
    }
  }
  // Reached without text focus, with a secret field or with no area. Forgetting the last rectangle
  // makes the next field send its own even if the pixels are equal.
  ime_area.reset();
}

void HostDrivenApplication::touch_pass(TouchPhase phase, double x, double y) {
  switch (phase) {
    case TouchPhase::Started: {
      touch_active = true;
      // Read before the velocity is zeroed below, since the controller is told whether this touch
      // lands on a running fling.
      const bool fling_running = std::fabs(fling_velocity) >= tuning.fling_min_velocity;
      if (window) {
        const qc::Vec2 p = ndc(x, y);
        const bool changed = qc::controller_dispatch_pointer_down(*controller, p, 0);
        qc::controller_begin_touch_scroll(*controller, p, fling_running);
        if (changed) {
          host_update = true;
          host_sync_main_window();
          update_input_method();
        }
      }
      const Instant t = now();
      touch = {true, x, y};
      last_move_at = t;
      long_tap_start = t;
      touch_start = {true, x, y};
      press = {true, x, y};
      drag_scroll = false;
      glide = false;
      fling_velocity = 0.0f;
      fling_step_at = t;
      request_main_window_frame();
      return;
    }
    case TouchPhase::Moved: {
      // Whether the drag leaves the pressed widget: the travel goes to the
      // widget in logical pixels, y up.
      bool scrolls = false;
      // A drag is offered to the pressed widget once it has travelled 10 pixels vertically, and on
      // each move after scrolling began. Sideways travel alone does not start it.
      bool offered = false;
      double dx = 0.0, dy = 0.0;
      if (drag_scroll) {
        offered = true;
        if (touch_start.known) {
          dx = x - touch_start.x;
          dy = y - touch_start.y;
        }
      } else if (touch_start.known && std::fabs(y - touch_start.y) >= kScrollStartTravel) {
        offered = true;
        dx = x - touch_start.x;
        dy = y - touch_start.y;
      }
      if (offered) {
        // The floor keeps a zero scale from dividing. At scale 2, a drag 30 pixels down is offered
        // as 0, -15.
        const double scale = std::max(static_cast<double>(controller->metrics.scale), 0.1);
        scrolls = qc::controller_offer_drag_to_press(
            *controller, {static_cast<float>(dx / scale), static_cast<float>(-dy / scale)});
      }
      bool moved_widget = false;
      // The widget gets the move only if the drag does not scroll. When it takes the move, the
      // velocity drops to zero so that the release does not fling.
      if (!scrolls && pointer_move_pass(x, y)) {
        fling_velocity = 0.0f;
        glide = false;
        last_move_at = fling_step_at = now();
        moved_widget = true;
      }
      if (!moved_widget) {
        const Instant t = now();
        if (!last_move_at || !touch.known) {
          last_move_at = fling_step_at = t;
        } else {
          const std::optional<double> dt = seconds_since(*last_move_at, t);
          bool sampled = false;
          if (drag_scroll || (touch_start.known && std::fabs(y - touch_start.y) >= kScrollStartTravel)) {
            // Stays set until the touch is reset, so a finger that returns to its start still
            // scrolls and can no longer tap.
            drag_scroll = true;
            float dy_ndc = 0.0f;
            // Measured from the previous position, which is why touch is updated only after this.
            // The window is 2 NDC units high: 30 pixels down on 600 gives -0.1.
            if (window) dy_ndc = static_cast<float>(-2.0 * (y - touch.y) / guarded_size(window.get()).second);
            const ScrollOutcome o = offer_scroll_to_host(false, dy_ndc);
            if (o.continues()) {
              glide = o.glide();
              const double seconds = std::max(dt.value_or(kMinSampleSeconds), kMinSampleSeconds);
              float sample = static_cast<float>(dy_ndc / seconds) * tuning.touch_velocity_gain;
              float w = tuning.touch_velocity_smoothing;
              if (glide) {
                sample *= 1.16f;
                w = std::clamp(0.78f * w, 0.0f, 1.0f);
              }
              // Exponential smoothing, where w is the weight of the new sample: with w 0.25, a
              // sample of 4 and an old velocity of 2 give 2.5. A glide raises the sample by 16%
              // and lowers its weight.
              fling_velocity = sample * w + fling_velocity * (1.0f - w);
              fling_step_at = last_move_at = t;
              sampled = true;
            }
          }
          // No scroll was due or the host did not continue it, so the velocity built up so far is
          // dropped.
          if (!sampled) {
            fling_velocity = 0.0f;
            glide = false;
            fling_step_at.reset();
            last_move_at = t;
          }
        }
      }
      touch = {true, x, y};
      // Runs after touch and drag_scroll are updated, because it reads both; it may end the touch.
      check_long_tap();
      request_main_window_frame();
      return;
    }
    case TouchPhase::Ended:
    case TouchPhase::Cancelled: {
      const bool cancelled = phase == TouchPhase::Cancelled;
      // False after a long tap, whose reset_touch cleared touch_start, so lifting that finger
      // neither taps nor flings.
      if (touch_start.known && touch.known) {
        const bool gesture_took = qc::controller_end_touch_scroll(*controller, cancelled);
        bool release_flings = false;
        if (!cancelled && last_move_at) {
          const std::optional<double> since = seconds_since(*last_move_at, now());
          const bool recent = !since || *since <= kFlingReleaseWindowNs / 1e9;
          release_flings = recent && std::fabs(y - touch_start.y) >= tuning.fling_min_travel &&
                           std::fabs(fling_velocity) >= tuning.fling_release_min_velocity;
        }
        if (gesture_took || !release_flings) {
          fling_velocity = 0.0f;
          glide = false;
          fling_step_at.reset();
        } else {
          // The fling is timed from the release, not from the last move.
          fling_step_at = now();
        }
        const qc::Vec2 p = window ? ndc(x, y) : qc::Vec2{0, 0};
        const bool consumed = qc::controller_dispatch_touch_up(*controller, p);
        const double travel = std::hypot(x - touch_start.x, y - touch_start.y);
        // A tap needs short travel and no scroll: 12 across and 9 down is 15 pixels and taps,
        // while 10 down has already become a scroll.
        if (!cancelled && !drag_scroll && travel < kTapMaxTravel && !consumed && window) {
          qc::controller_dispatch_release_tap(*controller, p);
          host_update = true;
          host_sync_main_window();
          update_input_method();
        }
      }
      // A touch that did not tap leaves no tap for a later release.
      controller->tap_press.reset();
      if (qc::controller_clear_hover(*controller)) request_main_window_frame();
      // Leaves fling_velocity, glide and fling_step_at alone, so a fling outlives its touch.
      reset_touch();
      if (std::fabs(fling_velocity) < tuning.fling_min_velocity) {
        glide = false;
        fling_step_at.reset();
      } else {
        // The fling runs in the frames that follow.
        request_main_window_frame();
      }
      return;
    }
  }
}

void HostDrivenApplication::check_long_tap() {
  if (!touch_start.known || !touch.known || !touch_active || drag_scroll) {
    long_tap_start.reset();
    return;
  }
  const double dx = touch.x - touch_start.x, dy = touch.y - touch_start.y;
  // Leaving the radius disarms the long tap for the rest of the touch, even if the finger comes
  // back. Exactly 18 pixels still counts as inside.
  if (dx * dx + dy * dy > kLongTapSlopSquared) {
    long_tap_start.reset();
    return;
  }
  if (!long_tap_start) return;
  if (now() < qc::instant_add_nanos(*long_tap_start, kLongTapHoldNs)) return;
  long_tap_start.reset();
  if (press.known) {
    if (window) {
      // The selection target search: the long-press dispatch, with each
      // node's hit mode as its selection mode.
      if (qc::controller_dispatch_long_press(*controller, ndc(press.x, press.y))) {
        handles.overlay->open_selection_menu(*controller);
        host_update = true;
        host_sync_main_window();
        update_input_method();
        request_main_window_frame();
      } else {
        focus_at_point_pass(press.x, press.y);
      }
    }
    // The touch ends here: its press is released without a click, so the
    // pressed widget does not stay pressed.
    if (qc::controller_cancel_press(*controller)) request_main_window_frame();
  }
  // With touch_start unknown, later moves of the same finger neither scroll nor rearm the long
  // tap.
  reset_touch();
}

void HostDrivenApplication::reset_touch() {
  touch_active = false;
  touch.known = false;
  last_move_at.reset();
  long_tap_start.reset();
  touch_start.known = false;
  press.known = false;
  drag_scroll = false;
}

}  // namespace daxo::quorrel_app::runtime
