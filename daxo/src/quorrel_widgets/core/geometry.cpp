/*
 * Converts between logical pixels, physical pixels and window units, and builds the rectangle
 * tests and frame-relative layout on those conversions. The viewport sides are raised to at least
 * one pixel, so a collapsed window never divides by zero.
 */
#include "quorrel_widgets/core/geometry.hpp"

#include <algorithm>
#include <cmath>

#include "quorrel_renderer/text/text_measure.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::max1;

float units_x(float logical, const ViewportMetrics& m) { return logical * m.scale * 2.0f / max1(m.width_px); }
float units_y(float logical, const ViewportMetrics& m) { return logical * m.scale * 2.0f / max1(m.height_px); }

// A scale of zero or less gives 0 instead of a division by zero.
float logical_from_units_x(float units, const ViewportMetrics& m) {
  return m.scale > 0.0f ? units * max1(m.width_px) / 2.0f / m.scale : 0.0f;
}
float logical_from_units_y(float units, const ViewportMetrics& m) {
  return m.scale > 0.0f ? units * max1(m.height_px) / 2.0f / m.scale : 0.0f;
}

// No scale here: two units span the viewport's physical width, so 0.1 of 800 is 40 pixels.
float pixels_x(float units, const ViewportMetrics& m) { return units * max1(m.width_px) / 2.0f; }
float pixels_y(float units, const ViewportMetrics& m) { return units * max1(m.height_px) / 2.0f; }

// A negative size contains no point.
bool rect_contains(const LayoutRect& r, Vec2 p) {
  return std::fabs(p.x - r.center.x) <= r.size.x / 2.0f && std::fabs(p.y - r.center.y) <= r.size.y / 2.0f;
}

// The centre stays put, so each inset counts twice against the size.
LayoutRect inset_rect(const LayoutRect& r, float dx, float dy, const ViewportMetrics& m) {
  LayoutRect out = r;
  out.size.x = std::max(0.0f, r.size.x - 2.0f * units_x(dx, m));
  out.size.y = std::max(0.0f, r.size.y - 2.0f * units_y(dy, m));
  return out;
}

float text_px(float logical, const ViewportMetrics& m) { return quorrel_renderer::text::quarter_px(logical * m.scale); }

std::array<float, 2> frame_logical_size(const LayoutRect& frame, const ViewportMetrics& m) {
  return {logical_from_units_x(std::fabs(frame.size.x), m), logical_from_units_y(std::fabs(frame.size.y), m)};
}

std::array<float, 2> frame_logical_point(Vec2 p, const LayoutRect& frame, const ViewportMetrics& m) {
  const float left = frame.center.x - frame.size.x / 2.0f;
  // Window y grows upwards, so the top edge is centre plus half, and y below it is measured as top
  // minus point.
  const float top = frame.center.y + frame.size.y / 2.0f;
  return {logical_from_units_x(p.x - left, m), logical_from_units_y(top - p.y, m)};
}

// For a 0.1 × 0.2 frame at the origin, 800 × 400 pixels and scale 2, the rectangle (5, 5, 10, 10)
// lands centred at (0, 0) with size 0.05 × 0.1.
LayoutRect frame_logical_rect_units(float x, float y, float w, float h, const LayoutRect& frame,
                                    const ViewportMetrics& m) {
  const float left = frame.center.x - frame.size.x / 2.0f;
  const float top = frame.center.y + frame.size.y / 2.0f;
  return {{left + units_x(x + w / 2.0f, m), top - units_y(y + h / 2.0f, m)}, {units_x(w, m), units_y(h, m)}};
}

}  // namespace daxo::quorrel_widgets
