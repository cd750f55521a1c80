/*
 * Lays out an image cropper, finds what lies under a point, and turns presses, drags, wheel steps
 * and hovers into edits of one shared CropperState. A layout is computed in logical pixels and
 * stored in that state; hit tests, presses and drags read it from there and find nothing until it
 * exists. A press records either a target or a drag with its start values, moves apply the drag,
 * and a release runs the target's action if the pointer is still on it. Presses and drags are
 * refused while the state is busy.
 */
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"

#include <cmath>

#include "quorrel_image_colour/numbers.hpp"
#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_widgets/core/geometry.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {

namespace qc = quorrel_controller;
using quorrel_image_colour::clamp_f;
using quorrel_image_colour::max_f;
using quorrel_image_colour::min_f;

namespace {

constexpr const char* kStateName = "image cropper state";
// One frame at 120 per second, the repaint interval while the cropper is busy.
constexpr std::uint64_t kFrameNanos = 8'333'333;

bool contains(const Rect& r, Point p) {
  return p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h;
}
Rect grown(const Rect& r, float d) { return {r.x - d, r.y - d, r.w + 2 * d, r.h + 2 * d}; }

// Both flags must be set. With either one off, the layout gives the strip's 92 pixels and its gap
// of 8 to the parts above.
bool strip_shown(const CropperState& s) {
  return s.options.show_filters[0] && s.options.show_filters[1];
}

bool tool_enabled(const CropperState& s, std::uint64_t kind) {
  const auto& o = s.options;
  switch (kind) {
    case kSelect: return o.show_select;
    case kReset: case kSnap: case kFill: return o.show_edit_tools;
    case kCancel: return o.show_cancel;
    case kConfirm: return o.show_confirm;
    default: return false;
  }
}

// The closest guide within 10 of `v`, as the offset to it.
std::optional<float> snap_offset(const std::vector<float>& guides, float v) {
  std::optional<float> best;
  for (float g : guides) {
    const float d = g - v;
    // The strict comparison keeps the earlier guide when two are equally near. For v = 100, guides
    // 94 and 103 give +3.
    if (std::fabs(d) <= 10.0f && (!best || std::fabs(d) < std::fabs(*best))) best = d;
  }
  return best;
}

// Corners are numbered 0 top left, 1 top right, 2 bottom left, 3 bottom right, so 3 - corner is
// the opposite one. The resize code depends on this.
Point frame_corner(const Rect& f, int corner) {
  return {corner == 1 || corner == 3 ? f.x + f.w : f.x, corner >= 2 ? f.y + f.h : f.y};
}

// Limits the pan so that the view stays within the bounding box of the turned picture. The box
// comes from rotating the four preview corners about the pivot, or about the preview centre while
// no pivot is captured.
void keep_pan_inside(CropperState& s) {
  if (!s.image || !s.layout) return;
  const float w = static_cast<float>(s.image->preview_width), h = static_cast<float>(s.image->preview_height);
  const Point pv = s.pivot_valid ? s.pivot : cropper_preview_centre(s);
  const float a = s.rotation * 0.017453292f, c = std::cos(a), sn = std::sin(a);
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Point q : {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}}) {
    const float dx = q[0] - pv[0], dy = q[1] - pv[1];
    const float x = pv[0] + c * dx - sn * dy, y = pv[1] + sn * dx + c * dy;
    x0 = min_f(x0, x), x1 = max_f(x1, x), y0 = min_f(y0, y), y1 = max_f(y1, y);
  }
  const float z = max_f(s.zoom, 0.0001f);
  // Half the viewport measured in preview pixels, the unit of the pan: a 400 wide viewport at zoom
  // 2 gives 100.
  const float hw = s.layout->viewport.w / z / 2, hh = s.layout->viewport.h / z / 2;
  // With bounds 0 to 600 and a half width of 100, the pan stays in 100 to 500. An axis on which
  // the picture is narrower than the view is left alone, which also keeps the lower clamp bound
  // from passing the upper one.
  if (x1 - x0 >= 2 * hw) s.pan[0] = clamp_f(s.pan[0], x0 + hw, x1 - hw);
  if (y1 - y0 >= 2 * hh) s.pan[1] = clamp_f(s.pan[1], y0 + hh, y1 - hh);
}

}  // namespace

bool cropper_has_content(const CropperState& s) {
  return s.image || s.loading || s.preview_rx || s.output_active();
}

// Stacks the parts upwards from the bottom: the cancel and confirm bar, the filter strip, the zoom
// row, the angle controls, and the image area in what remains. For 720 by 640 with everything
// shown, the bar starts at 604, the strip at 496 and the zoom row at 460, and the image area is
// 392 high.
CropperLayout cropper_compute_layout(const CropperState& s, float width, float height) {
  const auto& o = s.options;
  CropperLayout l;
  const bool bar = o.show_cancel || o.show_confirm;
  const float hc = bar ? max_f(height - 36, 0) : height;
  const float b = bar ? hc - 16 : hc;
  const float w = max_f(width, 100);
  const bool content = cropper_has_content(s);
  const bool strip = content && strip_shown(s);
  const float top = b - 92;
  const float c = strip ? top - 8 : b;
  const float q = c - 28;
  // The entries must keep this order, because layout_children takes a tool's rectangle by its slot
  // index. They are filled in even for hidden tools; tool_enabled decides at hit time.
  l.tools = {ToolEntry{kSelect, {10, 10, 32, 32}}, ToolEntry{kReset, {10, 50, 32, 32}},
             ToolEntry{kSnap, {10, 90, 32, 32}},   ToolEntry{kFill, {10, 130, 32, 32}},
             ToolEntry{kCancel, {w - 188, hc, 90, 36}}, ToolEntry{kConfirm, {w - 90, hc, 90, 36}}};
  l.image_area = {0, 0, w, content ? max_f(q - 68, 96) : max_f(b, 96)};
  l.viewport = {6, 6, max_f(l.image_area.w - 12, 0), max_f(l.image_area.h - 12, 0)};
  // Without content these rectangles keep their defaults. The same goes for the strip below, which
  // is why callers check for a width above 0.
  if (content) {
    l.angle_readout = {w - 44, q - 54, 44, 12};
    l.lock_button = {w - 36, q - 40, 28, 28};
    l.controls = {0, q - 60, w, 52};
    l.ruler = {18, q - 55, max_f(w - 72, 180), 36};
    l.zoom_out = {0, q, 28, 28};
    l.zoom_in = {w - 28, q, 28, 28};
    l.zoom_slider = {41, q + 9, max_f(w - 82, 40), 14};
  }
  if (strip) {
    l.filter_strip = {0, top, w, 92};
    for (int i = 0; i < 9; ++i) {
      const float x = 78.0f * static_cast<float>(i);
      l.filter_tiles[i] = {x, top, 72, 92};
      l.filter_images[i] = {5 + x, top, 62, 62};
      l.filter_labels[i] = {x, top + 68, 72, 20};
    }
  }
  l.options = {o.show_select, o.show_edit_tools, o.show_cancel, o.show_confirm};
  return l;
}

// Finds clickable targets only. The zoom slider and the angle ruler are not among them, since
// press_at starts their drags itself.
CropperTarget cropper_hit_test(const CropperState& s, Point p) {
  if (!s.layout) return {};
  const auto& l = *s.layout;
  if (s.image) {
    if (contains(l.zoom_out, p)) return {kZoomOut, 0};
    if (contains(l.zoom_in, p)) return {kZoomIn, 0};
    if (contains(l.lock_button, p)) return {kAngleLock, 0};
    if (strip_shown(s) && l.filter_strip.w > 0 && contains(l.filter_strip, p)) {
      // Tile rectangles are stored unscrolled, so the scroll offset is added to the point instead.
      // With offset 100, a point at x = 60 becomes 160 and falls in tile 2, which spans 156 to
      // 228.
      const Point q{p[0] + s.filter_scroll.axis.offset, p[1]};
      for (std::uint64_t i = 0; i < 9; ++i) {
        if (contains(l.filter_tiles[i], q)) return {kFilterTile, i};
      }
    }
  }
  for (const auto& t : l.tools) {
    // Once layout_children has placed child widgets for these tools, the built-in ones must not
    // answer as well. Cancel and confirm stay active.
    if (t.kind <= kFill && s.external_tools) continue;
    if (!tool_enabled(s, t.kind)) continue;
    if (contains(t.rect, p)) return {t.kind, 0};
  }
  return {};
}

// Maps the point back into the preview, blends the four pixels around it, applies the current
// filter and stores the result as the background. On false, neither the background nor the picker
// mode has changed.
bool cropper_pick_fill(CropperState& s, Point p) {
  if (!s.image || !s.layout || !(s.layout->viewport.w > 0) || !(s.layout->viewport.h > 0)) return false;
  const auto& img = *s.image;
  const Point q = cropper_inverse(s, s.layout->viewport, p);
  const float w = static_cast<float>(img.preview_width), h = static_cast<float>(img.preview_height);
  // Written as a negated range so that NaN is rejected too. An empty preview also fails here,
  // before the width - 1 and height - 1 below could wrap around.
  if (!(q[0] >= 0 && q[0] < w && q[1] >= 0 && q[1] < h)) return false;
  const float x = min_f(q[0], w - 1), y = min_f(q[1], h - 1);
  const std::uint32_t x0 = static_cast<std::uint32_t>(std::floor(x)), y0 = static_cast<std::uint32_t>(std::floor(y));
  // In the last column or row the neighbour is the pixel itself, so the blend never reads past the
  // edge.
  const std::uint32_t x1 = std::min(x0 + 1, img.preview_width - 1), y1 = std::min(y0 + 1, img.preview_height - 1);
  const float fx = clamp_f(x - static_cast<float>(x0), 0, 1), fy = clamp_f(y - static_cast<float>(y0), 0, 1);
  const auto& px = *img.preview_pixels;
  auto read = [&](std::uint32_t xx, std::uint32_t yy) {
    const std::size_t i = (static_cast<std::size_t>(yy) * img.preview_width + xx) * 4;
    std::array<float, 4> c{};
    // A buffer shorter than the stated size reads as all zeros instead of running past its end.
    if (i + 3 >= px.size()) return c;
    // Colour is decoded from sRGB so that the blend below works on linear light; alpha is only
    // scaled.
    for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(quorrel_image_colour::srgb_decode(px[i + k] / 255.0));
    c[3] = static_cast<float>(px[i + 3]) / 255.0f;
    return c;
  };
  const auto p00 = read(x0, y0), p10 = read(x1, y0), p01 = read(x0, y1), p11 = read(x1, y1);
  std::array<float, 4> c{};
  for (int k = 0; k < 4; ++k) {
    // At x = 2.25 the left pixel weighs 0.75 and the right one 0.25; the two row results are then
    // mixed by fy in the same way.
    const float top = (1 - fx) * p00[k] + fx * p10[k], bottom = (1 - fx) * p01[k] + fx * p11[k];
    c[k] = (1 - fy) * top + fy * bottom;
  }
  if (const auto m = cropper_filter_matrix(s.filter)) {
    std::array<float, 4> out{};
    for (int r = 0; r < 4; ++r) {
      const float* row = &(*m)[r * 5];
      // Each matrix row holds four weights and an offset. The offset is on a 0 to 255 scale, so it
      // is divided to match the 0 to 1 channels.
      out[r] = clamp_f(row[0] * c[0] + row[1] * c[1] + row[2] * c[2] + row[3] * c[3] + row[4] / 255.0f, 0, 1);
    }
    c = out;
  }
  std::array<std::uint8_t, 4> rgba{};
  for (int k = 0; k < 3; ++k) {
    const double l = clamp_f(c[k], 0, 1);
    rgba[k] = quorrel_image_colour::round_saturate<std::uint8_t>(quorrel_image_colour::srgb_encode(l) * 255.0, 0, 255);
  }
  // The fill is always opaque, whatever alpha the blend or the filter gave.
  rgba[3] = 255;
  s.options.background = rgba;
  // One successful pick ends the picker mode.
  s.fill_picker = 0;
  return true;
}

Point cropper_local_point(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  const float wl = m.width_px / max_f(m.scale, 0.1f), hl = m.height_px / max_f(m.scale, 0.1f);
  return {(p.x - (local.center.x - local.size.x / 2)) * wl / 2, ((local.center.y + local.size.y / 2) - p.y) * hl / 2};
}

QuorrelImageCropper::QuorrelImageCropper(CropperOptions options, CropperHandle state, CropperToolSlots slots,
                                         WidgetClock clock)
    : options_(std::move(options)), state_(std::move(state)), slots_(std::move(slots)), clock_(std::move(clock)) {}

qc::TypeId128 QuorrelImageCropper::type_id() const { return qc::widget_type_id<QuorrelImageCropper>(); }

PaintList QuorrelImageCropper::paint(const LayoutRect& local, const ViewportMetrics& m) {
  return cropper_paint(*this, local, m, window_origin_px_);
}

void QuorrelImageCropper::on_placed(const LayoutRect& placed, const ViewportMetrics& m) {
  // Shifts the left edge from the -1 to 1 range to 0 to 1, then scales it: an edge at -0.5 in a
  // 1600 pixel window gives 400. The y axis is flipped.
  window_origin_px_ = {(placed.center.x - placed.size.x / 2 + 1) / 2 * m.width_px,
                       (1 - (placed.center.y + placed.size.y / 2)) / 2 * m.height_px};
}

std::optional<qc::Instant> QuorrelImageCropper::next_repaint_deadline() const {
  if (!state_.borrow_named(kStateName)->busy()) return std::nullopt;
  return checked_add_nanos(clock_(), kFrameNanos);
}

bool QuorrelImageCropper::take_layout_request() {
  auto s = state_.borrow_mut_named(kStateName);
  // Reads and clears in one step, so a request is reported once.
  return std::exchange(s->layout_request, 0) != 0;
}

bool QuorrelImageCropper::take_scene_request() {
  auto s = state_.borrow_mut_named(kStateName);
  return cropper_take_scene_request(*s);
}

bool QuorrelImageCropper::any_slot_set() const {
  const auto slots = slots_.borrow_named("image cropper tool slots");
  for (const auto& id : *slots) {
    if (id) return true;
  }
  return false;
}

bool QuorrelImageCropper::animation_needs_layout() const { return any_slot_set(); }

// Places the tool widgets over the cropper's own tool rectangles. Without a filled slot it returns
// nullopt and leaves the state untouched; otherwise it also stores the fresh layout that pointer
// handling reads.
std::optional<std::vector<qc::ChildPlacement>> QuorrelImageCropper::layout_children(
    const LayoutRect& local, const std::vector<qc::LayoutItem>& items, const ViewportMetrics& m) {
  if (!any_slot_set()) return std::nullopt;
  auto s = state_.borrow_mut_named(kStateName);
  // A copy, so the slots are not kept borrowed during the loop.
  const auto slots = *slots_.borrow_named("image cropper tool slots");
  const float wl = logical_from_units_x(local.size.x, m), hl = logical_from_units_y(local.size.y, m);
  s->external_tools = 1;
  const CropperLayout layout = cropper_compute_layout(*s, wl, hl);
  cropper_store_layout(*s, layout);
  const bool busy = s->busy();
  const float scale = max_f(m.scale, 0.1f);
  // Rounds to whole physical pixels: 10.3 at scale 2 becomes 21 / 2 = 10.5.
  auto snap = [&](float v) { return std::round(v * scale) / scale; };
  std::vector<qc::ChildPlacement> out;
  for (const auto& item : items) {
    const LayoutRect& f = item.assigned_frame;
    qc::ChildPlacement cp{f.center.x - local.center.x, f.center.y - local.center.y, f.size.x, f.size.y,
                          static_cast<std::uint8_t>(item.visible ? 1 : 0)};
    // While busy, each child keeps the frame and visibility it was assigned.
    if (!busy) {
      for (std::uint64_t k = 0; k < 4; ++k) {
        if (slots[k] != item.id) continue;
        // Select and reset can appear without a picture; snap and fill need one.
        const bool shown = k == kSelect ? s->options.show_select
                                        : (s->options.show_edit_tools && (k == kReset || s->image));
        if (!shown) break;
        const Rect& r = layout.tools[k].rect;
        // At most 28 wide and centred, so a 32 pixel tool rectangle leaves a margin of 2 on each
        // side before snapping.
        const float side = snap(max_f(min_f(min_f(28, r.w), r.h), 0));
        const float x = snap(r.x + (r.w - side) / 2), y = snap(r.y + (r.h - side) / 2);
        cp.width = units_x(side, m);
        cp.height = units_y(side, m);
        // Child centres are relative to the parent's centre, hence the half size; y changes sign
        // because units point up.
        cp.center_x = -local.size.x / 2 + units_x(x + side / 2, m);
        cp.center_y = local.size.y / 2 - units_y(y + side / 2, m);
        cp.visible = 1;
      }
    }
    out.push_back(cp);
  }
  return out;
}

// Scrolls the filter strip or zooms the picture, depending on pointer_in_strip as last left by
// wheel_at, a press or a cancel.
bool QuorrelImageCropper::scroll_by(const ViewportMetrics& m, float delta) {
  auto s = state_.borrow_mut_named(kStateName);
  if (s->loading || s->preview_rx || s->output_active()) return false;
  if (s->pointer_in_strip) {
    // Logical viewport width, which together with the half below turns a delta in controller units
    // into logical pixels.
    const float q = max_f(m.width_px, 1) / max_f(m.scale, 0.1f);
    float d = delta * q;
    d = d * 0.5f;
    return quorrel_overlay::runtime::scroll_axis_scroll_by(s->filter_scroll.axis, d);
  }
  if (!s->image) return false;
  // The two factors nearly cancel (1.08 * 0.925 = 0.999), so a step in and a step out almost
  // restore the zoom.
  return cropper_set_zoom(*s, delta < 0 ? s->zoom * 1.08f : s->zoom * 0.925f);
}

void QuorrelImageCropper::wheel_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  auto s = state_.borrow_mut_named(kStateName);
  const Point q = cropper_local_point(p, local, m);
  s->pointer_in_strip = s->layout && s->layout->filter_strip.w > 0 && contains(s->layout->filter_strip, q);
}

bool QuorrelImageCropper::on_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  return press_at(cropper_local_point(p, local, m));
}
bool QuorrelImageCropper::on_touch_press(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return press_at(cropper_local_point(p, local, m));
}
bool QuorrelImageCropper::on_press_move(Vec2, Vec2 p, const LayoutRect& local, const ViewportMetrics& m,
                                        std::uint8_t) {
  return drag_to(cropper_local_point(p, local, m));
}
bool QuorrelImageCropper::on_press_drag(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return drag_to(cropper_local_point(p, local, m));
}
bool QuorrelImageCropper::on_touch_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return drag_to(cropper_local_point(p, local, m));
}
bool QuorrelImageCropper::on_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m, std::uint8_t) {
  return release_at(cropper_local_point(p, local, m));
}
bool QuorrelImageCropper::on_touch_release(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  return release_at(cropper_local_point(p, local, m));
}

// Tries the candidates from the most specific to the least: strip, slider, lock, ruler, buttons,
// fill picker, then the crop frame and the picture. The first match takes the press, so the order
// decides wherever areas overlap.
bool QuorrelImageCropper::press_at(Point p) {
  auto s = state_.borrow_mut_named(kStateName);
  if (s->busy() || !s->layout) return false;
  const CropperLayout l = *s->layout;
  if (s->image) {
    if (l.filter_strip.w > 0 && contains(l.filter_strip, p)) {
      s->pointer_in_strip = 1;
      // Only a possible scroll so far. The tile is remembered as pressed too, and drag_to drops it
      // once the pointer has really moved.
      s->filter_scroll.press = StripPress::Pressed;
      s->filter_scroll.press_x = p[0];
      s->filter_scroll.offset_at_press = s->filter_scroll.axis.offset;
      s->pressed = cropper_hit_test(*s, p);
      return true;
    }
    s->pointer_in_strip = 0;
    // The slider is only 14 high, so 8 pixels around it count as well. The press jumps to that
    // position at once, and the drag goes on from there.
    if (contains(grown(l.zoom_slider, 8), p)) {
      if (l.zoom_slider.w > 0) cropper_set_zoom_position(*s, clamp_f((p[0] - l.zoom_slider.x) / l.zoom_slider.w, 0, 1));
      s->drag.kind = CropperDrag::ZoomSlider;
      return true;
    }
    // Must come before the ruler, which has a minimum width of 180: at width 200 it spans 18 to
    // 198 and covers the lock at 164 to 192.
    if (contains(l.lock_button, p)) {
      s->pressed = {kAngleLock, 0};
      return true;
    }
    if (contains(grown(l.ruler, 8), p)) {
      // Captured at the press and not on later moves, so one ruler drag does not capture a new
      // pivot halfway.
      cropper_capture_pivot(*s);
      // Maps the ruler's length to -180 to 180 degrees; a quarter of the way along gives -90.
      if (l.ruler.w > 0) cropper_set_rotation(*s, clamp_f((p[0] - l.ruler.x) / l.ruler.w, 0, 1) * 360 - 180);
      s->drag.kind = CropperDrag::RotationRuler;
      return true;
    }
  } else {
    s->pointer_in_strip = 0;
  }
  const CropperTarget hit = cropper_hit_test(*s, p);
  if (!hit.none()) {
    s->pressed = hit;
    return true;
  }
  if (s->fill_picker && contains(l.image_area, p)) {
    cropper_pick_fill(*s, p);
    // The press is used up even where no colour could be taken, so it cannot start moving the
    // frame.
    return true;
  }
  if (!s->frame_valid) return false;
  const Rect f = s->crop_frame;
  DragState d;
  d.press = p;
  const Point focus{f.x + f.w * s->focal_point[0], f.y + f.h * s->focal_point[1]};
  // Tested before the corners and the frame's inside, which would otherwise take the press when
  // the focus point lies there.
  if (s->options.show_focus_point && std::fabs(p[0] - focus[0]) <= 10 && std::fabs(p[1] - focus[1]) <= 10) {
    d.kind = CropperDrag::MoveFocus;
    d.start_point = s->focal_point;
  } else {
    // Start values are stored with the drag, so each move is worked out from the press point and
    // rounding or clamping does not add up.
    for (int corner = 0; corner < 4 && d.kind == CropperDrag::None; ++corner) {
      const Point c = frame_corner(f, corner);
      if (std::fabs(p[0] - c[0]) <= 12 && std::fabs(p[1] - c[1]) <= 12) {
        d.kind = CropperDrag::ResizeCorner;
        d.corner = static_cast<std::uint8_t>(corner);
        d.start_frame = f;
      }
    }
    if (d.kind == CropperDrag::None && contains(f, p)) {
      d.kind = CropperDrag::MoveFrame;
      d.start_frame = f;
    } else if (d.kind == CropperDrag::None && s->image && contains(l.image_area, p)) {
      d.kind = CropperDrag::PanImage;
      d.start_point = s->pan;
    }
  }
  if (d.kind == CropperDrag::None) return false;
  s->drag = d;
  return true;
}

bool QuorrelImageCropper::drag_to(Point p) {
  auto s = state_.borrow_mut_named(kStateName);
  if (s->busy()) return false;
  auto& strip = s->filter_scroll;
  if (strip.press != StripPress::Idle) {
    const float dx = p[0] - strip.press_x;
    // Up to 4 pixels still count as a click. Once past that, the gesture stays a drag even if the
    // pointer returns.
    if (std::fabs(dx) > 4 || strip.press == StripPress::Dragging) {
      strip.press = StripPress::Dragging;
      // Content follows the pointer: pressed at x = 300 with offset 50, a move to 280 gives offset
      // 70, within the axis limits.
      strip.axis.offset = clamp_f(strip.offset_at_press - dx, strip.axis.minimum, strip.axis.maximum);
      s->pressed = {};
    }
    return true;
  }
  s->hover = cropper_hit_test(*s, p);
  if (!s->layout) return !s->hover.none();
  const CropperLayout l = *s->layout;
  const DragState d = s->drag;
  const Point mv{p[0] - d.press[0], p[1] - d.press[1]};
  switch (d.kind) {
    case CropperDrag::MoveFrame: {
      Rect f = cropper_fit_frame(*s, {d.start_frame.x + mv[0], d.start_frame.y + mv[1], d.start_frame.w,
                                      d.start_frame.h}, l.image_area);
      if (s->snap_guides) {
        const SnapGuides g = cropper_snap_guides(*s, l);
        auto shift = [](std::optional<float> a, std::optional<float> b) -> float {
          // The smaller of the two shifts wins and the first wins a tie: left +6 and right -3 move
          // the frame by -3.
          if (a && (!b || std::fabs(*a) <= std::fabs(*b))) return *a;
          return b ? *b : 0.0f;
        };
        f.x += shift(snap_offset(g.left, f.x), snap_offset(g.right, f.x + f.w));
        f.y += shift(snap_offset(g.top, f.y), snap_offset(g.bottom, f.y + f.h));
        // Fitted a second time, because the snap may have pushed the frame out of the image area.
        f = cropper_fit_frame(*s, f, l.image_area);
      }
      s->crop_frame = f;
      s->frame_valid = 1;
      return true;
    }
    case CropperDrag::ResizeCorner: {
      const int c = d.corner;
      const Point start = frame_corner(d.start_frame, c);
      // The opposite corner of the starting frame stays fixed during the resize.
      const Point anchor = frame_corner(d.start_frame, 3 - c);
      const Point target{start[0] + mv[0], start[1] + mv[1]};
      Rect f = cropper_resize_from_corner(*s, target, anchor, c, l.image_area, 2);
      if (s->snap_guides) {
        const SnapGuides g = cropper_snap_guides(*s, l);
        const auto sx = snap_offset(c == 1 || c == 3 ? g.right : g.left, target[0]);
        const auto sy = snap_offset(c <= 1 ? g.top : g.bottom, target[1]);
        if (sx && !sy) {
          f = cropper_resize_from_corner(*s, {target[0] + *sx, target[1]}, anchor, c, l.image_area, 0);
        } else if (sy && !sx) {
          f = cropper_resize_from_corner(*s, {target[0], target[1] + *sy}, anchor, c, l.image_area, 1);
        } else if (sx && sy) {
          const Point t{target[0] + *sx, target[1] + *sy};
          // With guides near on both axes, each axis is tried as the leading one, and the result
          // whose corner lies closer to the unsnapped pointer position is kept; a tie keeps the
          // first.
          const Rect a = cropper_resize_from_corner(*s, t, anchor, c, l.image_area, 0);
          const Rect b = cropper_resize_from_corner(*s, t, anchor, c, l.image_area, 1);
          auto dist = [&](const Rect& r) {
            const Point q = frame_corner(r, c);
            return std::hypot(q[0] - target[0], q[1] - target[1]);
          };
          f = dist(b) < dist(a) ? b : a;
        }
      }
      s->crop_frame = f;
      s->frame_valid = 1;
      return true;
    }
    case CropperDrag::MoveFocus:
      if (s->frame_valid) {
        // The focal point is a fraction of the frame, so a move of 50 in a frame 200 wide adds
        // 0.25. The divisor is at least 1.
        s->focal_point = {clamp_f(d.start_point[0] + mv[0] / max_f(s->crop_frame.w, 1), 0, 1),
                          clamp_f(d.start_point[1] + mv[1] / max_f(s->crop_frame.h, 1), 0, 1)};
      }
      return true;
    case CropperDrag::PanImage: {
      const float z = max_f(s->zoom, 0.0001f);
      // Subtracted because the pan moves against the picture: dragging 40 to the right at zoom 2
      // lowers it by 20.
      s->pan = {d.start_point[0] - mv[0] / z, d.start_point[1] - mv[1] / z};
      keep_pan_inside(*s);
      return true;
    }
    case CropperDrag::ZoomSlider:
      return l.zoom_slider.w > 0 &&
             cropper_set_zoom_position(*s, clamp_f((p[0] - l.zoom_slider.x) / l.zoom_slider.w, 0, 1));
    case CropperDrag::RotationRuler:
      return l.ruler.w > 0 && cropper_set_rotation(*s, clamp_f((p[0] - l.ruler.x) / l.ruler.w, 0, 1) * 360 - 180);
    case CropperDrag::None:
      break;
  }
  return !s->hover.none();
}

// Ends the strip gesture, drag or press, and runs a button's action only when the release lands on
// the target that was pressed.
bool QuorrelImageCropper::release_at(Point p) {
  bool select = false;
  {
    auto s = state_.borrow_mut_named(kStateName);
    auto& strip = s->filter_scroll;
    const bool was_dragging = strip.press == StripPress::Dragging;
    strip.press = StripPress::Idle;
    // A finished scroll must not also choose a filter tile.
    if (was_dragging) {
      s->pressed = {};
      return true;
    }
    const bool had_drag = s->drag.kind != CropperDrag::None;
    const CropperTarget pressed = s->pressed;
    // Cleared before the busy test, so a job that began during the gesture leaves no drag behind.
    s->drag = DragState{};
    s->pressed = {};
    if (s->busy()) return false;
    if (pressed.none()) return had_drag;
    if (cropper_hit_test(*s, p) == pressed) {
      switch (pressed.kind) {
        // Only noted here; the chooser is started after this block has ended and given up its
        // borrow of the state.
        case kSelect: select = true; break;
        case kReset: cropper_reset_frame(*s); break;
        case kSnap: s->snap_guides = s->snap_guides ? 0 : 1; break;
        case kFill: s->fill_picker = s->fill_picker ? 0 : 1; break;
        case kCancel: s->cancel_requested = 1; break;
        case kConfirm: s->confirm_requested = 1; break;
        case kZoomOut: cropper_zoom_step(*s, -1); break;
        case kZoomIn: cropper_zoom_step(*s, 1); break;
        case kAngleLock:
          cropper_capture_pivot(*s);
          s->angle_lock = s->angle_lock ? 0 : 1;
          // Unlocking drops the step marker, while locking passes the current angle through
          // cropper_set_rotation again with the lock on.
          if (!s->angle_lock) s->angle_on_step = 0;
          else cropper_set_rotation(*s, s->rotation);
          break;
        case kFilterTile: s->filter.kind = filter_from_index(pressed.index); break;
        default: break;
      }
    }
  }
  // The chooser runs off the UI thread; its answer comes back through the UI jobs.
  if (select) cropper_select_image(state_);
  return true;
}

// Drops the gesture without running its action. Changes a drag has already made to the frame, pan,
// zoom or angle stay.
bool QuorrelImageCropper::cancel_press() {
  auto s = state_.borrow_mut_named(kStateName);
  const bool active = s->drag.kind != CropperDrag::None || !s->pressed.none() ||
                      s->filter_scroll.press != StripPress::Idle;
  s->drag = DragState{};
  s->pressed = {};
  s->filter_scroll.press = StripPress::Idle;
  s->pointer_in_strip = 0;
  return active;
}

bool QuorrelImageCropper::on_hover_move(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  auto s = state_.borrow_mut_named(kStateName);
  const CropperTarget before = s->hover;
  // A busy state clears the hover, so no control stays highlighted during a job.
  s->hover = s->busy() ? CropperTarget{} : cropper_hit_test(*s, cropper_local_point(p, local, m));
  return !(before == s->hover);
}

bool QuorrelImageCropper::clear_hover(const LayoutRect&, const ViewportMetrics&) {
  auto s = state_.borrow_mut_named(kStateName);
  const bool was = !s->hover.none();
  s->hover = {};
  return was;
}

// The fill picker's cursor wins everywhere. Otherwise the frame and a 12 pixel reach around its
// corners, the same reach as in press_at, share one cursor.
std::uint8_t QuorrelImageCropper::cursor_at(Vec2 p, const LayoutRect& local, const ViewportMetrics& m) {
  auto s = state_.borrow_named(kStateName);
  if (s->fill_picker) return 3;
  if (!s->frame_valid) return 0;
  const Point q = cropper_local_point(p, local, m);
  const Rect& f = s->crop_frame;
  for (int c = 0; c < 4; ++c) {
    const Point k = frame_corner(f, c);
    if (std::fabs(q[0] - k[0]) <= 12 && std::fabs(q[1] - k[1]) <= 12) return 1;
  }
  return contains(f, q) ? 1 : 0;
}

CropperMade cropper_state_new(CropperOptions options, CropperServices services, WidgetClock clock) {
  // The state takes the options before they are moved into the widget, so both start from the same
  // values. The widget and the caller then share this one state.
  CropperHandle state = cropper_state_make(options, std::move(services));
  CropperToolSlots slots;
  auto widget = std::make_unique<QuorrelImageCropper>(std::move(options), state, std::move(slots), std::move(clock));
  return CropperMade{std::move(widget), std::move(state)};
}

}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
