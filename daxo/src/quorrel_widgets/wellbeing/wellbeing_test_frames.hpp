// Frames and points in window pixels for the wellbeing widgets' tests: an
// 800 × 600 window at scale 1.
#pragma once

#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_widgets::wellbeing::testing {

using quorrel_controller::LayoutRect;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;

inline constexpr ViewportMetrics kVm{800.0f, 600.0f, 1.0f};

// A frame from pixels of the window (left, top, width, height).
inline LayoutRect window_rect(float x, float y, float w, float h) {
  return {{(x + w / 2) * 2 / kVm.width_px - 1, 1 - (y + h / 2) * 2 / kVm.height_px},
          {w * 2 / kVm.width_px, h * 2 / kVm.height_px}};
}
// A frame of w × h pixels centred on the origin, as widgets get their own.
inline LayoutRect local_of(float w, float h) { return {{0, 0}, {w * 2 / kVm.width_px, h * 2 / kVm.height_px}}; }
// A point of a frame, in pixels from its top-left corner.
inline Vec2 at(const LayoutRect& frame, float x, float y) {
  return {frame.center.x - frame.size.x / 2 + x * 2 / kVm.width_px,
          frame.center.y + frame.size.y / 2 - y * 2 / kVm.height_px};
}
// Window units to pixels across and up.
inline float px_w(float units) { return units * kVm.width_px / 2; }
inline float px_h(float units) { return units * kVm.height_px / 2; }

}  // namespace daxo::quorrel_widgets::wellbeing::testing
