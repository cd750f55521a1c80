#include "quorrel_overlay/runtime/placement.hpp"

#include <cmath>

#include "quorrel_controller/input.hpp"

namespace daxo::quorrel_overlay::runtime {

AnchoredResult overlay_place_anchored(const LogicalRect& a, Size2 box, const Placement& p, Size2 v,
                                      std::uint8_t side) {
  const float w = box.w, h = box.h;
  float x = a.cx, y = a.cy;
  const bool horizontal = side == kSideLeft || side == kSideRight;
  switch (side) {
    case kSideLeft: x = a.cx - a.w / 2 - p.gap - w / 2; break;
    case kSideRight: x = a.cx + a.w / 2 + p.gap + w / 2; break;
    case kSideAbove: y = a.cy - a.h / 2 - p.gap - h / 2; break;
    default: y = a.cy + a.h / 2 + p.gap + h / 2; break;
  }
  if (horizontal) {
    if (p.cross == kAlignStart) y = a.cy - a.h / 2 + h / 2;
    else if (p.cross == kAlignEnd) y = a.cy + a.h / 2 - h / 2;
    else y = a.cy;
  } else {
    if (p.cross == kAlignStart) x = a.cx - a.w / 2 + w / 2;
    else if (p.cross == kAlignEnd) x = a.cx + a.w / 2 - w / 2;
    else x = a.cx;
  }
  const Edges& m = p.margins;
  const float W = v.w, H = v.h;
  const float overflow = std::max(0.0f, x + w / 2 - (W / 2 - m.right)) +
                         std::max(0.0f, (m.left - W / 2) - (x - w / 2)) +
                         std::max(0.0f, y + h / 2 - (H / 2 - m.bottom)) +
                         std::max(0.0f, (m.top - H / 2) - (y - h / 2));
  x = clamp_swapped(x, m.left - W / 2 + w / 2, W / 2 - m.right - w / 2);
  y = clamp_swapped(y, m.top - H / 2 + h / 2, H / 2 - m.bottom - h / 2);
  return {{x, y}, overflow};
}

namespace {

LogicalRect anchor_rect(const Anchor& a, const ViewportMetrics& vm, qc::Controller& c) {
  switch (a.kind) {
    case kAnchorWidget: {
      if (c.needs_layout) qc::controller_flush_layout(c);
      const std::optional<LayoutRect> f = qc::controller_widget_frame(c, a.widget);
      if (!f) return {};
      return frame_to_logical(*f, vm);
    }
    case kAnchorCell: return a.cell ? a.cell->get() : LogicalRect{};
    default: return a.rect;
  }
}

std::uint8_t opposite(std::uint8_t side) {
  switch (side) {
    case kSideLeft: return kSideRight;
    case kSideRight: return kSideLeft;
    case kSideAbove: return kSideBelow;
    default: return kSideAbove;
  }
}

}  // namespace

LayoutRect overlay_place_surface(const Placement& p, const ViewportMetrics& vm, qc::Controller& c) {
  const Size2 v = logical_viewport(vm);
  switch (p.mode) {
    case kPlaceAnchored:
    case kPlaceAnchoredInBound: {
      const LogicalRect a = anchor_rect(p.anchor, vm, c);
      const Size2 bound = p.mode == kPlaceAnchored ? v : p.bound;
      const Size2 wanted{p.size.w > 0 ? p.size.w : fmax_keep(a.w, 1.0f),
                         p.size.h > 0 ? p.size.h : fmax_keep(a.h, 1.0f)};
      const Size2 space{fmax_keep(v.w - p.margins.left - p.margins.right, p.min_size.w),
                        fmax_keep(v.h - p.margins.top - p.margins.bottom, p.min_size.h)};
      const Size2 box{fmin_keep(fmin_keep(fmax_keep(wanted.w, p.min_size.w), bound.w), space.w),
                      fmin_keep(fmin_keep(fmax_keep(wanted.h, p.min_size.h), bound.h), space.h)};
      AnchoredResult r = overlay_place_anchored(a, box, p, v, p.side);
      const AnchoredResult flipped = overlay_place_anchored(a, box, p, v, opposite(p.side));
      if (flipped.overflow < r.overflow) r = flipped;
      return logical_to_frame({r.centre.x, r.centre.y, box.w, box.h}, vm);
    }
    case kPlaceAtPoint:
      return logical_to_frame({p.point.x, p.point.y, fmax_keep(p.size.w, 1.0f), fmax_keep(p.size.h, 1.0f)}, vm);
    case kPlaceInset: {
      const Edges& i = p.insets;
      return logical_to_frame({(i.left - i.right) / 2, (i.top - i.bottom) / 2,
                               std::max(v.w - i.left - i.right, 0.0f), std::max(v.h - i.top - i.bottom, 0.0f)},
                              vm);
    }
    case kPlaceDocked: {
      const float maximum = p.max_extent ? *p.max_extent : p.extent;
      const float e = fmin_keep(fmax_keep(p.extent, p.min_extent), maximum);
      const bool vertical_edge = p.edge == kEdgeLeft || p.edge == kEdgeRight;
      const float along = fmax_keep((vertical_edge ? v.h : v.w) - p.start_inset - p.end_inset, 1.0f);
      switch (p.edge) {
        case kEdgeLeft: return logical_to_frame({-v.w / 2 + p.offset + e / 2, 0, e, along}, vm);
        case kEdgeRight: return logical_to_frame({v.w / 2 - p.offset - e / 2, 0, e, along}, vm);
        case kEdgeTop: return logical_to_frame({0, -v.h / 2 + p.offset + e / 2, along, e}, vm);
        default: return logical_to_frame({0, v.h / 2 - p.offset - e / 2, along, e}, vm);
      }
    }
    default: return logical_to_frame({p.rect_center.x, p.rect_center.y, p.size.w, p.size.h}, vm);
  }
}

Size2 overlay_fit_size(Size2 min_size, Size2 preferred, bool aspect_lock, float aspect_ratio, Size2 v) {
  const Size2 space{fmax_keep(v.w - 48, 1.0f), fmax_keep(v.h - 48, 1.0f)};
  const Size2 m{fmax_keep(min_size.w, 1.0f), fmax_keep(min_size.h, 1.0f)};
  auto axis = [](float pref, float mn, float sp) { return sp < mn ? mn : fmin_keep(fmax_keep(pref, mn), sp); };
  Size2 s{axis(preferred.w, m.w, space.w), axis(preferred.h, m.h, space.h)};
  if (!aspect_lock) return s;
  const float r = fmax_keep(aspect_ratio, 0.01f);
  const float from_width = fmax_keep(s.w / r, 1.0f);
  if (s.h < from_width) {
    s = {fmax_keep(r * s.h, 1.0f), s.h};
  } else {
    s = {s.w, s.w / r};
  }
  if (min_size.w > s.w) s = {m.w, fmax_keep(m.w / r, 1.0f)};
  if (min_size.h > s.h) s = {fmax_keep(r * m.h, 1.0f), m.h};
  return s;
}

LogicalRect dialog_place_surface(Vec2 anchor, Size2 size, Edges margins, Size2 v) {
  const float x = clamp_swapped(anchor.x, margins.left - v.w / 2 + size.w / 2, v.w / 2 - margins.right - size.w / 2);
  const float y = clamp_swapped(anchor.y, margins.top - v.h / 2 + size.h / 2, v.h / 2 - margins.bottom - size.h / 2);
  return {x, y, size.w, size.h};
}

void overlay_fit_dialog(qc::Controller& c, WidgetId surface, WidgetId content, Size2 min_size, Size2 preferred,
                        bool aspect_lock, float aspect_ratio, const ViewportMetrics& vm, bool lift) {
  const Size2 v = logical_viewport(vm);
  const Size2 s = overlay_fit_size(min_size, preferred, aspect_lock, aspect_ratio, v);
  const LogicalRect r = dialog_place_surface({0, 0}, s, {24, 24, 24, 24}, v);
  LayoutRect frame = logical_to_frame(r, vm);
  frame.center.y += overlay_inset_lift(c, surface, lift, frame);
  qc::controller_set_widget_frame(c, surface, frame);
  qc::controller_set_widget_frame(c, content, LayoutRect{{0, 0}, frame.size});
}

float overlay_inset_lift(qc::Controller& c, WidgetId surface, bool enabled, const LayoutRect& placed) {
  if (!enabled || !c.focused || !(c.viewport_inset > 0.0f)) return 0.0f;
  bool inside = false;
  for (std::optional<WidgetId> at = c.focused; at;) {
    if (*at == surface) {
      inside = true;
      break;
    }
    const qc::WidgetNode* n = c.node(*at);
    at = n ? n->parent : std::nullopt;
  }
  if (!inside) return 0.0f;
  const std::optional<LayoutRect> caret = qc::controller_focused_ime_area(c);
  const qc::WidgetNode* s = c.node(surface);
  if (!caret || !s) return 0.0f;
  const float uy = qc::logical_to_ndc_y(1.0f, c.metrics);
  // Surfaces are roots: the caret moves with the surface from its current
  // frame to `placed`.
  const float carried = placed.center.y - s->assigned_frame.center.y;
  const float above_bottom = (caret->center.y + carried - caret->size.y / 2 + 1.0f) / uy;  // logical px
  const float lift = std::fmax(0.0f, (c.viewport_inset + 12.0f) - above_bottom);
  return lift > 0.0f ? lift * uy : 0.0f;
}

}  // namespace daxo::quorrel_overlay::runtime
