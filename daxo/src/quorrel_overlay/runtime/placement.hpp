// Overlay placement and sizing: where a surface goes for each placement mode
// (next to an anchor with flipping, at a point, inset, docked, at a
// rectangle), and the fit of a sized preview into the window.
//
// Parameters are logical pixels from the window centre with y downward;
// results are frames in the controller's window units (y upward).
#pragma once

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo::quorrel_overlay::runtime {

struct AnchoredResult {
  Vec2 centre;  // logical pixels
  float overflow = 0.0f;
};
// The box next to the anchor on `side`, clamped into the area inside the
// margins, with how far it stuck out before the clamp.
AnchoredResult overlay_place_anchored(const LogicalRect& anchor, Size2 box, const Placement& placement,
                                      Size2 viewport, std::uint8_t side);

// The surface frame for a placement (reads the controller only for widget
// anchors, running its layout when dirty).
LayoutRect overlay_place_surface(const Placement& placement, const ViewportMetrics& viewport,
                                 qc::Controller& c);

// Steps 1-4 of fitting a preview: the size (logical pixels) of a box of the
// given minimum and preferred size, optionally keeping an aspect ratio.
Size2 overlay_fit_size(Size2 min_size, Size2 preferred, bool aspect_lock, float aspect_ratio,
                       Size2 viewport);
// Sets the surface frame (centred, 24 px margins, lifted above the bottom
// inset when `lift` is set, see overlay_inset_lift) and the content frame
// (same size, centred on the surface).
void overlay_fit_dialog(qc::Controller& c, WidgetId surface, WidgetId content, Size2 min_size,
                        Size2 preferred, bool aspect_lock, float aspect_ratio, const ViewportMetrics& viewport,
                        bool lift = false);

// How far (window units, upward) `surface` must move from the frame `placed`
// so the focused widget's input-method caret ends at least 12 px above the
// controller's bottom inset: 0 unless enabled, the focus lies inside the
// surface, the focused widget reports a caret and the inset is positive.
// The caret is measured where the surface is now and carried along to
// `placed`, so a placement that is set once with this lift added stays put
// from pass to pass instead of dropping back and jumping up again.
float overlay_inset_lift(qc::Controller& c, WidgetId surface, bool enabled, const LayoutRect& placed);

// A dialog surface of `size` centred at `anchor`, kept inside the window
// less the margins.
LogicalRect dialog_place_surface(Vec2 anchor, Size2 size, Edges margins, Size2 viewport);

}  // namespace daxo::quorrel_overlay::runtime
