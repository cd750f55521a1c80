// Widget geometry in window units: rectangles are centre and size, x from -1
// (left) to 1 (right) across the viewport width, y from -1 (bottom) to 1 (top)
// across its height. Lengths in logical pixels become window units per axis:
// p × scale × 2 ÷ max(viewport width, 1) across, the same with the height up.
// Points on an edge count as inside.
#pragma once

#include <array>

#include "quorrel_controller/types.hpp"

namespace daxo::quorrel_widgets {

using quorrel_controller::LayoutRect;
using quorrel_controller::Vec2;
using quorrel_controller::ViewportMetrics;

// Logical pixels to window units along x and along y.
float units_x(float logical, const ViewportMetrics& m);
float units_y(float logical, const ViewportMetrics& m);
// Window units back to logical pixels along x and along y.
float logical_from_units_x(float units, const ViewportMetrics& m);
float logical_from_units_y(float units, const ViewportMetrics& m);
// Window units to physical pixels along x and along y.
float pixels_x(float units, const ViewportMetrics& m);
float pixels_y(float units, const ViewportMetrics& m);

// Whether `p` lies within half the size of the centre on both axes.
bool rect_contains(const LayoutRect& r, Vec2 p);

// The rectangle less `dx`, `dy` logical pixels on each side; sizes never
// become negative.
LayoutRect inset_rect(const LayoutRect& r, float dx, float dy, const ViewportMetrics& m);

// Frame-relative logical pixels (from the frame's top-left corner, y down),
// as widgets that lay themselves out from their frame size use them:
// the frame's size, a window point in those pixels, and such a rectangle
// (x, y, w, h) back in window units.
std::array<float, 2> frame_logical_size(const LayoutRect& frame, const ViewportMetrics& m);
std::array<float, 2> frame_logical_point(Vec2 p, const LayoutRect& frame, const ViewportMetrics& m);
LayoutRect frame_logical_rect_units(float x, float y, float w, float h, const LayoutRect& frame,
                                    const ViewportMetrics& m);

// Text size in physical pixels: `logical` × scale, at least 1, to the nearest
// quarter pixel when finite and below 1,000,000.
float text_px(float logical, const ViewportMetrics& m);

}  // namespace daxo::quorrel_widgets
