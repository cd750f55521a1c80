/*
 * Maps points between picture pixels and widget pixels, and keeps the zoom, pan, pivot, rotation
 * and crop frame in one CropperState consistent with each other. The state's pan is the picture
 * point, after rotation about the pivot, that sits at the viewport's centre; cropper_forward and
 * cropper_inverse are built on that, and the quads and guides on those two. A layout has to go
 * through cropper_store_layout first, since it sets the fit zoom, the zoom limits and the first
 * frame that the later calls rely on. Zoom and rotation changes read an anchor under the frame's
 * centre, alter the state, then rewrite pivot and pan so that the anchor stays put.
 */
#include "quorrel_widgets/quorrelImageCropper/geometry.hpp"

#include <cmath>

#include "quorrel_image_colour/numbers.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {

using quorrel_image_colour::clamp_f;
using quorrel_image_colour::max_f;
using quorrel_image_colour::min_f;

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kMinZoom = 0.0001f;

// Until a pivot has been captured, the picture turns about its own centre.
Point pivot_point(const CropperState& s) { return s.pivot_valid ? s.pivot : cropper_preview_centre(s); }

// With y pointing down, positive degrees turn clockwise on screen: (1, 0) turned by 90 becomes (0,
// 1).
Point rotate(Point v, float degrees) {
  const float a = degrees * kDegToRad;
  const float c = std::cos(a), sn = std::sin(a);
  return {c * v[0] - sn * v[1], sn * v[0] + c * v[1]};
}

Point centre_of(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
// Written as a negated comparison so that a NaN side counts as empty too.
bool empty(const Rect& r) { return !(r.w > 0) || !(r.h > 0); }

// The frame centre's offset from the viewport centre, and the picture point
// under it; none without a layout, a frame or a viewport.
struct Anchor {
  Point f;
  Point a;
};
std::optional<Anchor> frame_anchor(const CropperState& s) {
  if (!s.layout || !s.frame_valid || empty(s.layout->viewport)) return std::nullopt;
  const Point fc = centre_of(s.crop_frame), vc = centre_of(s.layout->viewport);
  const Point f{fc[0] - vc[0], fc[1] - vc[1]};
  const float z = max_f(s.zoom, kMinZoom);
  const Point p = pivot_point(s);
  // This is cropper_inverse applied to the frame's centre, with f standing for the widget point
  // minus the viewport centre. It reads the current zoom, pan and rotation, so callers take the
  // anchor before they change any of them.
  const Point d = rotate({f[0] / z + s.pan[0] - p[0], f[1] / z + s.pan[1] - p[1]}, -s.rotation);
  return Anchor{f, {p[0] + d[0], p[1] + d[1]}};
}

// Makes the anchor's picture point the pivot and solves the pan so that this point lands at offset
// f again. A pivot does not move under rotation, so this holds for any angle. With f = (40, 0), a
// = (70, 50) and a new zoom of 4, pan becomes (60, 50), and 4 * (70 - 60) gives the offset 40
// back.
void turn_about(CropperState& s, const Anchor& an, float zoom) {
  s.pivot = an.a;
  s.pivot_valid = 1;
  const float z = max_f(zoom, kMinZoom);
  s.pan = {an.a[0] - an.f[0] / z, an.a[1] - an.f[1] / z};
}

// The tolerance of 0.01 keeps rounding noise in the layout from counting as a moved viewport.
bool differs(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) > 0.01f || std::fabs(a.y - b.y) > 0.01f || std::fabs(a.w - b.w) > 0.01f ||
         std::fabs(a.h - b.h) > 0.01f;
}

float middle(const std::pair<float, float>& r) { return (r.first + r.second) / 2; }

// The locked ratio: the fixed aspect, else the middle of the range, else 1.
float locked_ratio(const CropperOptions& o) {
  if (o.fixed_aspect) return max_f(std::fabs(*o.fixed_aspect), 0.0001f);
  if (o.aspect_range) return max_f(std::fabs(middle(*o.aspect_range)), 0.0001f);
  return 1.0f;
}

// Drops a guide closer than 0.25 to one already listed, so the picture's edge and the area's edge
// do not both appear when they coincide. The earlier one wins.
void add_guide(std::vector<float>& list, float v) {
  for (float g : list) {
    if (std::fabs(g - v) < 0.25f) return;
  }
  list.push_back(v);
}

void add_guides(SnapGuides& g, const Rect& r) {
  add_guide(g.left, r.x);
  add_guide(g.right, r.x + r.w);
  add_guide(g.top, r.y);
  add_guide(g.bottom, r.y + r.h);
}

}  // namespace

Point cropper_preview_centre(const CropperState& s) {
  if (!s.image) return {0, 0};
  return {static_cast<float>(s.image->preview_width) / 2, static_cast<float>(s.image->preview_height) / 2};
}

// Turns about the pivot, subtracts the pan, scales, then moves to the viewport's centre. For a
// viewport of 800 x 600 at the origin, zoom 0.5, pan (800, 450) and no rotation, picture point (0,
// 0) lands at (0, 75).
Point cropper_forward(const CropperState& s, const Rect& vp, Point q) {
  const Point c = centre_of(vp), p = pivot_point(s);
  const float z = max_f(s.zoom, kMinZoom);
  const Point r = rotate({q[0] - p[0], q[1] - p[1]}, s.rotation);
  return {c[0] + z * (p[0] + r[0] - s.pan[0]), c[1] + z * (p[1] + r[1] - s.pan[1])};
}

// Undoes cropper_forward in reverse order with the same zoom floor. A change to one must be
// mirrored in the other, and in frame_anchor, which repeats this formula.
Point cropper_inverse(const CropperState& s, const Rect& vp, Point w) {
  const Point c = centre_of(vp), p = pivot_point(s);
  const float z = max_f(s.zoom, kMinZoom);
  const Point d = rotate({(w[0] - c[0]) / z + s.pan[0] - p[0], (w[1] - c[1]) / z + s.pan[1] - p[1]}, -s.rotation);
  return {p[0] + d[0], p[1] + d[1]};
}

std::optional<Quad> cropper_image_quad(const CropperState& s, const Rect& viewport) {
  if (!s.image) return std::nullopt;
  const float w = static_cast<float>(s.image->preview_width), h = static_cast<float>(s.image->preview_height);
  return Quad{cropper_forward(s, viewport, {0, h}), cropper_forward(s, viewport, {w, h}),
              cropper_forward(s, viewport, {w, 0}), cropper_forward(s, viewport, {0, 0})};
}

// Uses the stored layout's viewport rather than one passed in, so the result belongs to the layout
// that is in the state at the time of the call.
std::optional<Quad> cropper_frame_quad(const CropperState& s, const Rect& f) {
  if (!s.layout || empty(s.layout->viewport)) return std::nullopt;
  const Rect& vp = s.layout->viewport;
  return Quad{cropper_inverse(s, vp, {f.x, f.y}), cropper_inverse(s, vp, {f.x + f.w, f.y}),
              cropper_inverse(s, vp, {f.x + f.w, f.y + f.h}), cropper_inverse(s, vp, {f.x, f.y + f.h})};
}

void cropper_store_layout(CropperState& s, const CropperLayout& layout) {
  // The filter strip's scroll bounds.
  const Rect& strip = layout.filter_strip;
  auto& axis = s.filter_scroll.axis;
  if (std::fabs(axis.viewport_extent - strip.w) > 1.1920929e-7f) axis.viewport_extent = strip.w;
  // The ninth tile is the last one. Its right edge less the strip's right edge is how far the
  // strip can scroll, or 0 when the tiles fit.
  const Rect& last = layout.filter_tiles[8];
  quorrel_overlay::runtime::scroll_axis_set_bounds(axis, max_f(last.x + last.w - strip.x - strip.w, 0.0f),
                                                   "daxo::quorrel_widgets::quorrel_image_cropper::filter_strip");
  if (!(strip.w > 0)) {
    s.pointer_in_strip = 0;
    s.filter_scroll.press = StripPress::Idle;
  }

  // The frame's corners in picture pixels, when the viewport moves under it.
  std::optional<Quad> old_corners;
  // Has to run before the new layout and zoom are stored, because the corners are computed from
  // the old ones.
  if (s.layout && s.frame_valid && !empty(s.layout->viewport) && differs(s.layout->viewport, layout.viewport)) {
    old_corners = cropper_frame_quad(s, s.crop_frame);
  }
  s.layout = layout;
  if (!s.image || empty(layout.viewport)) return;

  const Rect& vp = layout.viewport;
  const float pw = static_cast<float>(s.image->preview_width), ph = static_cast<float>(s.image->preview_height);
  // The largest zoom that shows the whole picture. A 1600 x 900 preview in an 800 x 600 viewport
  // gives min(0.5, 0.667) = 0.5, and so zoom limits of 0.1 and 3.
  const float fit = max_f(min_f(vp.w / max_f(pw, 1), vp.h / max_f(ph, 1)), kMinZoom);
  const float old_fit = s.fit_zoom;
  s.fit_zoom = fit;
  s.min_zoom = max_f(0.2f * fit, kMinZoom);
  s.max_zoom = max_f(6.0f * fit, s.min_zoom);

  // First layout, or the first after a reset: the picture is fitted and centred, and the frame is
  // the largest one of the wanted ratio inside it. A picture shown at 800 x 450 with ratio 1 gives
  // a 450 x 450 frame, moved in by 175 from the left.
  if (!s.frame_valid) {
    s.zoom = fit;
    s.pan = cropper_preview_centre(s);
    const float dw = max_f(pw * fit, 1), dh = max_f(ph * fit, 1);
    const Point vc = centre_of(vp);
    const float left = vc[0] - fit * s.pan[0], top = vc[1] - fit * s.pan[1];
    const auto& o = s.options;
    std::optional<float> r;
    if (o.lock_aspect) {
      if (o.fixed_aspect) r = *o.fixed_aspect;
      else if (o.aspect_range) r = middle(*o.aspect_range);
    } else if (o.fixed_aspect) {
      r = *o.fixed_aspect;
    } else if (o.aspect_range) {
      // A free range keeps the picture's own ratio where it lies inside the range. The upper bound
      // is raised to the lower one if need be, so the clamp gets ordered bounds.
      r = clamp_f(dw / dh, o.aspect_range->first, max_f(o.aspect_range->first, o.aspect_range->second));
    }
    Rect frame{left, top, dw, dh};
    if (r) {
      const float ratio = max_f(std::fabs(*r), 0.0001f);
      if (dw / dh > ratio) frame.w = ratio * dh;
      else frame.h = dw / ratio;
      frame.x = left + (dw - frame.w) / 2;
      frame.y = top + (dh - frame.h) / 2;
    }
    s.crop_frame = frame;
    s.frame_valid = 1;
    return;
  }

  // Keeps the zoom relative to the fit: zoom 1 at a fit of 0.5 becomes 0.5 when the fit drops to
  // 0.25. An old fit that is not above the floor gives no usable relation, so the picture is
  // fitted.
  s.zoom = old_fit > kMinZoom ? clamp_f(s.zoom / old_fit * fit, s.min_zoom, s.max_zoom) : fit;
  if (old_corners) {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool finite = true;
    for (const Point& q : *old_corners) {
      // Pan, pivot and rotation are unchanged since the corners were taken, so they map back to an
      // upright rectangle and the bounds below are that rectangle. If a coordinate is not finite,
      // the previous frame is kept.
      const Point p = cropper_forward(s, vp, q);
      finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]);
      x0 = min_f(x0, p[0]);
      y0 = min_f(y0, p[1]);
      x1 = max_f(x1, p[0]);
      y1 = max_f(y1, p[1]);
    }
    if (finite) s.crop_frame = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  // Applied on each layout with a valid frame, moved or not, because the image area can shrink
  // while the viewport stays the same.
  s.crop_frame = cropper_fit_frame(s, s.crop_frame, layout.image_area);
  s.frame_valid = 1;
}

bool cropper_set_zoom(CropperState& s, float zoom) {
  if (!s.image) return false;
  const float z = clamp_f(zoom, s.min_zoom, s.max_zoom);
  if (!(std::fabs(z - s.zoom) > 0.001f)) return false;
  // Taken before the zoom is assigned, since it reads the old zoom. Without an anchor the zoom
  // still changes, and pan and pivot stay as they are.
  const auto anchor = frame_anchor(s);
  s.zoom = z;
  if (anchor) turn_about(s, *anchor, z);
  return true;
}

// Two straight pieces: 0.2 to 1 times the fit covers the first quarter of the slider, 1 to 6 times
// the rest. A zoom of 3.5 times the fit gives 2.5 / 5 * 0.75 + 0.25 = 0.625, and
// cropper_set_zoom_position maps 0.625 back to 3.5.
float cropper_zoom_position(float zoom, float fit_zoom) {
  const float t = max_f(zoom / max_f(fit_zoom, kMinZoom), 0.0f);
  if (t <= 1.0f) return clamp_f((t - 0.2f) / 0.8f, 0, 1) * 0.25f;
  return clamp_f((t - 1.0f) / 5.0f, 0, 1) * 0.75f + 0.25f;
}

bool cropper_set_zoom_position(CropperState& s, float position) {
  // Positions within 0.015 of the quarter snap to the fit zoom.
  float p = std::fabs(position - 0.25f) <= 0.015f ? 0.25f : clamp_f(position, 0, 1);
  const float fit = s.fit_zoom;
  const float z = p <= 0.25f ? fit * (0.2f + 0.8f * 4.0f * p) : fit * (1.0f + 5.0f * (p - 0.25f) / 0.75f);
  return cropper_set_zoom(s, clamp_f(z, s.min_zoom, s.max_zoom));
}

bool cropper_zoom_step(CropperState& s, int direction) {
  // The step of 0.02 is larger than the snap distance of 0.015, so a single step can leave the fit
  // position; a step of 0.015 or less would be pulled back to it.
  const float p = cropper_zoom_position(s.zoom, s.fit_zoom) + 0.02f * static_cast<float>(direction);
  return cropper_set_zoom_position(s, clamp_f(p, 0, 1));
}

// Moves the pivot under the frame's centre and adjusts the pan to match, which leaves the picture
// where it was on screen.
void cropper_capture_pivot(CropperState& s) {
  if (const auto anchor = frame_anchor(s)) turn_about(s, *anchor, s.zoom);
}

bool cropper_set_rotation(CropperState& s, float degrees) {
  const auto anchor = frame_anchor(s);
  float a = clamp_f(degrees, -180, 180);
  if (s.angle_lock) {
    // With the lock on, angles go to the nearest multiple of 15: 22 becomes 15 and 23 becomes 30.
    // The on-step flag is written even when the angle turns out unchanged and the result is false.
    a = clamp_f(std::round(a / 15.0f) * 15.0f, -180, 180);
    s.angle_on_step = 1;
  } else {
    s.angle_on_step = 0;
  }
  if (!(std::fabs(a - s.rotation) > 0.001f)) return false;
  s.rotation = a;
  if (anchor) turn_about(s, *anchor, s.zoom);
  return true;
}

Rect cropper_fit_crop(const Rect& frame, const Rect& box) {
  if (!(frame.w > 0 && frame.h > 0 && box.w > 0 && box.h > 0)) return box;
  // One scale for both sides keeps the proportions: a 300 x 100 frame in a 118 x 118 box becomes
  // 118 x 39.3, placed 39.3 below the box's top.
  const float k = min_f(box.w / frame.w, box.h / frame.h);
  const float w = frame.w * k, h = frame.h * k;
  return Rect{box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, w, h};
}

// Usually 40, less when the area itself is smaller, and at least 1 so that it can serve as a lower
// bound: a 30 x 200 area gives 30.
float cropper_min_side(const Rect& area) { return max_f(min_f(min_f(40.0f, area.w), area.h), 1.0f); }

std::array<float, 2> cropper_constrain_aspect(const CropperState& s, float w, float h, float m, float aw,
                                              float ah) {
  const auto& range = s.options.aspect_range;
  if (!range || !(h > 0) || s.options.lock_aspect) return {w, h};
  w = clamp_f(w, m, aw);
  h = clamp_f(h, m, ah);
  // A side is adjusted to meet the nearer end of the range. With a range of 1 to 2, 300 x 100 is
  // too wide and becomes 300 x 150, while 100 x 200 becomes 200 x 200. The clamps win over the
  // ratio when both cannot hold.
  if (w / h < range->first) w = clamp_f(range->first * h, m, aw);
  else if (w / h > range->second) h = clamp_f(w / range->second, m, ah);
  return {w, h};
}

Rect cropper_fit_frame(const CropperState& s, Rect frame, const Rect& area) {
  const float m = cropper_min_side(area);
  float w = clamp_f(frame.w, m, area.w), h;
  if (s.options.lock_aspect) {
    const float g = locked_ratio(s.options);
    // The width leads. If the height it asks for does not fit, the height is cut to the area and
    // the width follows: ratio 1 and width 350 in a 400 x 300 area give 300 x 300.
    h = w / g;
    if (h > area.h) {
      h = area.h;
      w = g * h;
    }
  } else {
    h = clamp_f(frame.h, m, area.h);
    const auto wh = cropper_constrain_aspect(s, w, h, m, area.w, area.h);
    w = wh[0];
    h = wh[1];
  }
  // The position is clamped with the final size, so the frame is moved inside the area after it
  // has been shrunk.
  return Rect{clamp_f(frame.x, area.x, area.x + area.w - w), clamp_f(frame.y, area.y, area.y + area.h - h), w, h};
}

Rect cropper_resize_from_corner(const CropperState& s, Point target, Point anchor, int corner, const Rect& area,
                                int mode) {
  // The signs point from the fixed anchor corner towards the dragged one: right for corners 1 and
  // 3, down for 2 and 3.
  const float dx = (corner == 1 || corner == 3) ? 1.0f : -1.0f;
  const float dy = (corner >= 2) ? 1.0f : -1.0f;
  const float m = cropper_min_side(area);
  const float room_w = max_f(dx < 0 ? anchor[0] - area.x : area.x + area.w - anchor[0], 1);
  const float room_h = max_f(dy < 0 ? anchor[1] - area.y : area.y + area.h - anchor[1], 1);
  // Dragging past the anchor gives 0, which the minimum side then raises, so the frame does not
  // flip over.
  const float req_w = max_f((target[0] - anchor[0]) * dx, 0), req_h = max_f((target[1] - anchor[1]) * dy, 0);
  const auto& o = s.options;
  float width, height;
  if (o.lock_aspect || o.fixed_aspect) {
    const float g = o.lock_aspect ? locked_ratio(o) : max_f(std::fabs(*o.fixed_aspect), 0.0001f);
    // Makes both sides reach the minimum: with ratio 3 and a minimum of 40 the width has to be 120
    // for the height to be 40.
    const float min_w = max_f(m, m * g);
    const float max_w = max_f(min_f(room_w, room_h * g), min_w);
    const float wanted = mode == 0 ? req_w : mode == 1 ? req_h * g : (req_w + req_h * g) / 2;
    height = clamp_f(min_f(max_w, max_f(min_w, wanted)) / g, m, room_h);
    // The width is derived again from the clamped height, so that the ratio survives the height's
    // limits.
    width = min_f(max_w, max_f(min_w, g * height));
  } else {
    width = min_f(room_w, max_f(m, req_w));
    height = min_f(room_h, max_f(m, req_h));
    const auto wh = cropper_constrain_aspect(s, width, height, m, area.w, area.h);
    // The ratio step knows the area's size but not the room left beside the anchor, so both sides
    // are cut to that room once more.
    width = min_f(wh[0], room_w);
    height = min_f(wh[1], room_h);
  }
  return Rect{dx < 0 ? anchor[0] - width : anchor[0], dy < 0 ? anchor[1] - height : anchor[1], width, height};
}

SnapGuides cropper_snap_guides(const CropperState& s, const CropperLayout& layout) {
  SnapGuides g;
  add_guides(g, layout.image_area);
  if (const auto quad = cropper_image_quad(s, layout.viewport)) {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool finite = true;
    for (const Point& p : *quad) {
      finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]);
      x0 = min_f(x0, p[0]);
      y0 = min_f(y0, p[1]);
      x1 = max_f(x1, p[0]);
      y1 = max_f(y1, p[1]);
    }
    const Rect& vp = layout.viewport;
    // The guides follow the visible part of the picture's bounding box; for a turned picture these
    // are the box's sides, not the picture's own edges.
    x0 = max_f(x0, vp.x);
    y0 = max_f(y0, vp.y);
    x1 = min_f(x1, vp.x + vp.w);
    y1 = min_f(y1, vp.y + vp.h);
    if (finite && x1 > x0 && y1 > y0) add_guides(g, Rect{x0, y0, x1 - x0, y1 - y0});
  }
  return g;
}

void cropper_reset_frame(CropperState& s) {
  if (!s.layout) return;
  // Clearing this flag sends the cropper_store_layout call below through its first-frame branch,
  // which builds a new frame from the options.
  s.frame_valid = 0;
  s.pan = cropper_preview_centre(s);
  s.focal_point = {0.5f, 0.5f};
  s.zoom = s.fit_zoom;
  s.pivot_valid = 0;
  s.rotation = 0;
  // An angle of 0 is a multiple of 15, so it is on a step whenever the lock is on.
  s.angle_on_step = s.angle_lock;
  s.filter.kind = ImageFilter::Original;
  // A copy, because the call assigns to s.layout while reading its argument.
  const CropperLayout layout = *s.layout;
  cropper_store_layout(s, layout);
}

}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
