#include "quorrel_widgets/layout/geometry.hpp"

#include <cmath>
#include <utility>

namespace daxo::quorrel_overlay::runtime {

float clamp_swapped(float v, float lo, float hi) {
  if (hi < lo) std::swap(lo, hi);
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

float fmin_keep(float a, float b) { return std::fmin(a, b); }
float fmax_keep(float a, float b) { return std::fmax(a, b); }

Size2 logical_viewport(const ViewportMetrics& m) {
  const float s = m.scale > 0.0f ? m.scale : 1.0f;
  return {fmax_keep(m.width_px / s, 1.0f), fmax_keep(m.height_px / s, 1.0f)};
}

LayoutRect logical_to_frame(const LogicalRect& r, const ViewportMetrics& m) {
  const Size2 v = logical_viewport(m);
  return {{2.0f * r.cx / v.w, -2.0f * r.cy / v.h}, {2.0f * r.w / v.w, 2.0f * r.h / v.h}};
}

LogicalRect frame_to_logical(const LayoutRect& f, const ViewportMetrics& m) {
  const Size2 v = logical_viewport(m);
  return {f.center.x * v.w / 2.0f, -f.center.y * v.h / 2.0f, f.size.x * v.w / 2.0f, f.size.y * v.h / 2.0f};
}

}  // namespace daxo::quorrel_overlay::runtime
