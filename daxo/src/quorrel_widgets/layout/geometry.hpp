// The geometry records and conversions the layout containers and the overlay
// placement share: logical rectangles (centre from the window centre, y
// downward), edges and sizes in logical pixels, and the conversion to and
// from the controller's window-unit frames (y upward).
#pragma once

#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_overlay::runtime {

namespace qc = daxo::quorrel_controller;
using qc::LayoutRect;
using qc::Vec2;
using qc::ViewportMetrics;
using qc::WidgetId;

// A rectangle in logical pixels: centre relative to the window centre, y
// downward, and size.
struct LogicalRect {
  float cx = 0.0f, cy = 0.0f, w = 0.0f, h = 0.0f;
  bool operator==(const LogicalRect&) const = default;
};

struct Edges {
  float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
};
struct Size2 {
  float w = 0.0f, h = 0.0f;
  bool operator==(const Size2&) const = default;
};

// Clamps `v` into [lo, hi]; a reversed range is swapped first. Never
// undefined, unlike std::clamp on a reversed range. A NaN `v` stays NaN.
float clamp_swapped(float v, float lo, float hi);
// min and max that keep the non-NaN operand when one side is NaN.
float fmin_keep(float a, float b);
float fmax_keep(float a, float b);

// The logical viewport: physical size over the scale, each at least 1.
Size2 logical_viewport(const ViewportMetrics& m);
// Logical rectangle (y down) <-> window-unit frame (y up).
LayoutRect logical_to_frame(const LogicalRect& r, const ViewportMetrics& m);
LogicalRect frame_to_logical(const LayoutRect& f, const ViewportMetrics& m);

}  // namespace daxo::quorrel_overlay::runtime
