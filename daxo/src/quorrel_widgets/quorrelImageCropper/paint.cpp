// The cropper's painting: the palette, the four screens, the crop overlay,
// the preview inset and the controls. Positions are widget-local logical
// pixels (y down); `Canvas` turns them into the paint list's window units and
// snaps them to the window's physical pixels.
#include <cmath>
#include <cstdio>

#include "quorrel_image_colour/numbers.hpp"
#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/quorrelImageCropper/cropper.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_widgets::quorrel_image_cropper {

namespace qc = quorrel_controller;
namespace qr = quorrel_renderer;
using quorrel_image_colour::clamp_f;
using quorrel_image_colour::max_f;
using quorrel_image_colour::min_f;
using quorrel_button::QuorrelButton;

namespace {

constexpr const char* kStateName = "image cropper state";

std::string tr(std::int32_t section, std::uint32_t id) { return std::string(daxo_app_shared::ui_text(section, id)); }

// The filter labels, through the interface texts.
std::string filter_label(std::uint64_t k) {
  // Index 1 is a filler, as that label comes from another section. There are nine entries, so k
  // has to be below 9, and their order is the filter order used by the strip.
  static constexpr std::uint32_t ids[9] = {74, 0, 75, 76, 77, 78, 79, 80, 81};
  if (k == 1) return tr(17, 12);
  return tr(13, ids[k]);
}

// Widget-local logical pixels to the window units of one paint list.
struct Canvas {
  float left = 0, top = 0;  // the frame's top-left in the list's units
  ViewportMetrics m;
  Point origin_px{0, 0};  // the frame's top-left in window physical pixels
  // The floor keeps the divisions by the scale finite.
  float scale() const { return max_f(m.scale, 0.1f); }

  // Paint lists take a centre and a size and count y upward, hence the half sides and the
  // subtraction from top. A rect at (10, 20) of 100 x 40 has its centre at (60, 40) before
  // conversion.
  LayoutRect rect(const Rect& r) const {
    return {{left + units_x(r.x + r.w / 2, m), top - units_y(r.y + r.h / 2, m)}, {units_x(r.w, m), units_y(r.h, m)}};
  }
  std::array<float, 2> point(Point p) const { return {left + units_x(p[0], m), top - units_y(p[1], m)}; }
  // A coordinate on the window's physical pixel grid (halves away from zero).
  float snap_x(float x) const { return (std::round(origin_px[0] + x * scale()) - origin_px[0]) / scale(); }
  // The origin is added before rounding so that the grid is the window's, not the widget's. With
  // an origin of 10.3, scale 1.5 and y = 5, 17.8 rounds to 18, which is 7.7 / 1.5 = 5.13 in widget
  // pixels.
  float snap_y(float y) const { return (std::round(origin_px[1] + y * scale()) - origin_px[1]) / scale(); }
  // Rounds the size before the position, so equal rects keep equal sizes wherever they lie. A side
  // above 0 is at least one physical pixel, which stops thin ticks from vanishing at small scales.
  Rect snapped(const Rect& r) const {
    const float s = scale();
    float w = std::round(r.w * s), h = std::round(r.h * s);
    if (r.w > 0) w = max_f(w, 1);
    if (r.h > 0) h = max_f(h, 1);
    w /= s;
    h /= s;
    const float cx = snap_x(r.x + r.w / 2), cy = snap_y(r.y + r.h / 2);
    return {snap_x(cx - w / 2), snap_y(cy - h / 2), w, h};
  }
  // A canvas for a child list placed at `frame` (widget-local).
  Canvas child(const Rect& frame, qc::PaintChild& pc) const {
    // A child list counts from the centre of its placement. Shifting left and top by that centre
    // lets callers go on using widget-local positions inside the child, and the pixel origin stays
    // the window's, so snapping agrees between parent and child.
    const LayoutRect lr = rect(frame);
    pc.placement = {lr.center.x, lr.center.y, lr.size.x, lr.size.y};
    Canvas c = *this;
    c.left = left - lr.center.x;
    c.top = top - lr.center.y;
    return c;
  }
};

// A width of 0 leaves the sides at their defaults but still sets the radii, so a box without a
// border keeps its rounded corners.
qr::BoxStyle border_style(const Rgba& colour, float width, float radius) {
  qr::BoxStyle b;
  for (auto* side : {&b.top, &b.right, &b.bottom, &b.left}) {
    if (width > 0) {
      side->style = qc::BorderStyle::Solid;
      side->colour = colour;
      side->line_width = width;
    }
  }
  b.radii = {radius, radius, radius, radius};
  return b;
}

void box(PaintList& l, const Canvas& c, const Rect& r, const Rgba& fill, const Rgba& border = {}, float bw = 0,
         float radius = 0) {
  qr::paint_box(l, c.rect(r), c.m, fill, border_style(border, bw, radius));
}

void snapped_box(PaintList& l, const Canvas& c, const Rect& r, const Rgba& fill, const Rgba& border = {},
                 float bw = 0, float radius = 0) {
  box(l, c, c.snapped(r), fill, border, bw, radius);
}

void text(PaintList& l, const Canvas& c, const Rect& r, std::string s, float size, std::uint32_t colour,
          bool snap = false) {
  TextPaintItem t;
  t.text = std::move(s);
  t.rect = c.rect(snap ? c.snapped(r) : r);
  t.font_size = size;
  // The line height is the font size plus 5. filter_label_size measures with 12 and 17 to match
  // this, so the two need to change together.
  t.line_height = max_f(size + 5, size);
  t.colour = colour;
  t.align = 2;
  t.vertical_align = 2;
  t.wrap = 3;
  paint_text_layout(std::move(t), l, c.m);
}

// Callers pass 0 as the thin side and give its coordinate already snapped to the pixel grid.
void hairline(PaintList& l, const Canvas& c, float x, float y, float w, float h, const Rgba& colour) {
  qc::PaintRect r;
  const LayoutRect lr = c.rect({x, y, w, h});
  r.rect = {lr.center.x, lr.center.y, lr.size.x, lr.size.y};
  r.fill = colour;
  r.layer = 1;
  qc::paint_push_rect(r, l);
}

// The right and bottom lines are pulled in by one physical pixel to lie inside the frame. The
// vertical lines start one pixel below the top and end one short of the bottom, since the colours
// are translucent and a corner drawn twice would look brighter.
void hairline_frame(PaintList& l, const Canvas& c, const Rect& r, const Rgba& colour) {
  const float px = 1 / c.scale();
  const float x0 = c.snap_x(r.x), x1 = c.snap_x(r.x + r.w), y0 = c.snap_y(r.y), y1 = c.snap_y(r.y + r.h);
  hairline(l, c, x0, y0, x1 - x0, 0, colour);
  hairline(l, c, x0, y1 - px, x1 - x0, 0, colour);
  hairline(l, c, x0, y0 + px, 0, max_f(y1 - y0 - 2 * px, 0), colour);
  hairline(l, c, x1 - px, y0 + px, 0, max_f(y1 - y0 - 2 * px, 0), colour);
}

Rgba rgb1(const daxo_app_shared::appthemes::Rgba& c, float a) { return linear_rgba({c.r, c.g, c.b, a}); }

// Takes the picture's four corners, which may be turned, and derives the upright bounding box from
// them for the item's centre and size. Corners are in the list's units while the radii are in
// physical pixels, so the radius is multiplied by the scale. Without a matrix the item keeps its
// default colour fields.
qc::PaintImage filtered_image(const quorrel_image::SharedImage& img, const Canvas& c, const Quad& quad,
                              const std::optional<ColourMatrix>& matrix, float radius_logical) {
  qc::PaintImage item;
  item.image = img;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    item.corners[i] = c.point(quad[i]);
    x0 = min_f(x0, item.corners[i][0]), x1 = max_f(x1, item.corners[i][0]);
    y0 = min_f(y0, item.corners[i][1]), y1 = max_f(y1, item.corners[i][1]);
  }
  item.mode = 1;
  item.center = {(x0 + x1) / 2, (y0 + y1) / 2};
  item.size = {x1 - x0, y1 - y0};
  const float r = max_f(radius_logical, 0) * c.scale();
  item.radii = {r, r, r, r};
  if (matrix) {
    const auto f = quorrel_image_processing::paint_filter_from_matrix(*matrix);
    item.colour_matrix = f.matrix;
    item.colour_offset = f.offset;
  }
  return item;
}

// The image quad mapped so that the crop frame fills `target`.
Quad quad_into(const Quad& quad, const Rect& frame, const Rect& target) {
  Quad out;
  // Divides by the frame's sides, so callers check first that both are above 0. Picture parts
  // outside the frame land outside the target and have to be clipped by the caller. A frame of 300
  // x 100 at (50, 20) shown at 118 x 39.3 maps x = 350 to the target's right edge.
  const float kx = target.w / frame.w, ky = target.h / frame.h;
  for (int i = 0; i < 4; ++i) {
    out[i] = {target.x + (quad[i][0] - frame.x) * kx, target.y + (quad[i][1] - frame.y) * ky};
  }
  return out;
}

// A child list. The frame plan draws a span's meshes and boxes before its
// images, so a list that must cover the picture (overlay, inset, buttons)
// reports a shadow layer, which starts a span of its own drawn after it.
qc::PaintChild& push_child(PaintList& l, bool clip, bool isolated, bool over_picture = false) {
  qc::PaintChild pc;
  pc.list = std::make_unique<PaintList>();
  pc.list->has_shadow = over_picture ? 1 : 0;
  pc.clip = clip;
  pc.isolated = isolated;
  l.children.push_back(std::move(pc));
  // The reference points into the parent's children, so finish with it before pushing another
  // child to the same parent. Children of this child go into its own heap-allocated list and do
  // not disturb it.
  return l.children.back();
}

// Builds one frame's paint list. It holds references to the state, layout, palette and canvas of
// cropper_paint, so it must not outlive that call. Its methods append to out, and the order in
// which they run matters for what covers what.
struct Painter {
  CropperState& s;
  const CropperLayout& l;
  const CropperPalette& pal;
  const Canvas& c;
  PaintList& out;
  Rgba background;
  float w;
  qr::RingClock* ring_clock;

  void busy_screen(const std::string& label, float fw, float fh) {
    box(out, c, {0, 0, fw, fh}, {pal.busy_fill[0], pal.busy_fill[1], pal.busy_fill[2], 1}, pal.busy_outline, 1, 0);
    const float h = max_f(min_f(min_f(fw, 54), fh), 1);
    // Centres the ring, a gap of 14 and the 24 high label as one block. In a height of 300 the
    // ring is 54, so the block starts at (300 - 92) / 2 = 104 and the label at 172.
    const float f = max_f((fh - (h + 14 + 24)) / 2, 0);
    auto& pc = push_child(out, true, true);
    const Canvas cc = c.child({0, f, fw, h}, pc);
    qr::RingStyle ring;
    ring.period_nanos = 72'000'000;
    ring.head_colour = {pal.highlight[0], pal.highlight[1], pal.highlight[2], max_f(pal.highlight[3], 0.95f)};
    ring.base_colour = {pal.highlight[0], pal.highlight[1], pal.highlight[2], 0.2f};
    ring.segments = 12;
    ring.box_size = h;
    ring.thickness = 4.5f;
    ring.radius_fraction = 0.44f;
    qr::paint_push_ring(ring, *pc.list, cc.rect({0, f, fw, h}), c.m, *ring_clock);
    // Gives the ring a span of its own, for the reason told at push_child, so that it comes after
    // the busy fill.
    pc.list->has_shadow = 1;
    const float margin = min_f(0.15f * fw, 16);
    text(out, c, {margin, f + h + 14, max_f(fw - 2 * margin, 1), 24}, label, 13, pal.text);
  }

  void placeholder() {
    box(out, c, l.image_area, background);
    const float cx = l.image_area.x + l.image_area.w / 2, cy = l.image_area.y + l.image_area.h / 2;
    qr::paint_box_border(out, c.rect({cx - 28, cy - 56, 56, 40}), c.m, border_style(pal.placeholder_outline, 2, 6));
    // A stored error text takes the place of the usual hint. The outline above ends 16 over the
    // centre and this line starts 8 below it, so the two do not touch.
    text(out, c, {24, cy + 8, w - 48, 24}, s.error_text ? *s.error_text : tr(13, 70), 15, pal.text);
    toolbar();
  }

  void image_screen() {
    box(out, c, l.image_area, background);
    const auto quad = cropper_image_quad(s, l.viewport);
    const auto matrix = cropper_filter_matrix(s.filter);
    if (quad) {
      // The child clips the picture to the viewport; the background box above covers the whole
      // image area, so the strip between the two stays in the background colour.
      auto& pc = push_child(out, true, false);
      const Canvas cc = c.child(l.viewport, pc);
      auto item = filtered_image(s.image->display, cc, *quad, matrix, 0);
      pc.list->images.push_back(std::move(item));
    }
    if (s.frame_valid) {
      // The inset can be limited to wide widgets. The width compared here is the one cropper_paint
      // passes in, which is at least 100.
      const bool inset = s.options.show_preview_inset &&
                         (!s.options.preview_inset_min_width || w >= *s.options.preview_inset_min_width);
      if (inset && quad) preview_inset(*quad, matrix);
      crop_overlay();
    }
    controls();
  }

  void preview_inset(const Quad& quad, const std::optional<ColourMatrix>& matrix) {
    auto& pc = push_child(out, true, true, true);
    const Canvas cc = c.child(l.image_area, pc);
    // The offset of 130 is the side of 118 plus a margin of 12, equal to the margin at the top.
    const Rect r{l.image_area.w - 130, 12, 118, 118};
    box(*pc.list, cc, r, background);
    const Rect& f = s.crop_frame;
    // Leaves the plain background box when the frame has no size, as quad_into would divide by
    // zero.
    if (!(f.w > 0 && f.h > 0)) return;
    auto& inner = push_child(*pc.list, true, false);
    const Canvas ic = cc.child(r, inner);
    const Rect shown = cropper_fit_crop(f, r);
    auto item = filtered_image(s.image->display, ic, quad_into(quad, f, shown), matrix, 0);
    const LayoutRect clip = ic.rect(shown);
    // Cuts the picture to the crop's own proportions. Without it, parts outside the crop frame
    // would fill the rest of the square.
    item.own_clip = std::array<float, 4>{clip.center.x, clip.center.y, clip.size.x, clip.size.y};
    inner.list->images.push_back(std::move(item));
  }

  void crop_overlay() {
    auto& pc = push_child(out, true, true, true);
    const Canvas cc = c.child(l.image_area, pc);
    PaintList& o = *pc.list;
    const Rect& a = l.image_area;
    // The edges are snapped the same way as in hairline_frame, so the dimmed area meets the
    // frame's line without a gap. The size stays 0 here because the far edges are snapped on their
    // own in the next line.
    const Rect f{cc.snap_x(s.crop_frame.x), cc.snap_y(s.crop_frame.y), 0, 0};
    const float fx1 = cc.snap_x(s.crop_frame.x + s.crop_frame.w), fy1 = cc.snap_y(s.crop_frame.y + s.crop_frame.h);
    const Point pts[8] = {{a.x, a.y}, {a.x + a.w, a.y}, {a.x + a.w, a.y + a.h}, {a.x, a.y + a.h},
                          {f.x, f.y}, {fx1, f.y},       {fx1, fy1},           {f.x, fy1}};
    // Indices count from the vertices already in the list, so the mesh stays right if something is
    // added before it.
    const std::uint16_t base = static_cast<std::uint16_t>(o.vertices.size());
    for (const Point& p : pts) {
      qc::MeshVertex v;
      v.position = cc.point(p);
      v.color = {0, 0, 0, 0.458f};
      v.clip_rect = qc::kNoClipRect;
      o.vertices.push_back(v);
    }
    // Points 0 to 3 are the area's corners and 4 to 7 the frame's, both clockwise from the top
    // left. Each six indices form one band of two triangles: top, right, bottom, left. The bands
    // share edges without overlapping, so the translucent black is even and the frame's inside
    // stays clear.
    for (std::uint16_t i : {0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7}) {
      o.indices.push_back(static_cast<std::uint16_t>(base + i));
    }
    const Rect& fr = s.crop_frame;
    hairline_frame(o, cc, fr, {1, 1, 1, 0.9f});
    const float px = 1 / cc.scale();
    if (s.options.show_grid) {
      for (float t : {1.0f / 3, 2.0f / 3}) {
        // Lines at one and two thirds, stopped one physical pixel inside the frame so that they do
        // not brighten its outline.
        const float x = cc.snap_x(fr.x + fr.w * t), y = cc.snap_y(fr.y + fr.h * t);
        hairline(o, cc, x, fr.y + px, 0, max_f(fr.h - 2 * px, 0), {1, 1, 1, 0.28f});
        hairline(o, cc, fr.x + px, y, max_f(fr.w - 2 * px, 0), 0, {1, 1, 1, 0.28f});
      }
    }
    for (const Point k : {Point{fr.x, fr.y}, Point{fr.x + fr.w, fr.y}, Point{fr.x + fr.w, fr.y + fr.h},
                          Point{fr.x, fr.y + fr.h}}) {
      // Handles are 10 x 10 and centred on the corners, so half of each reaches outside the frame.
      hairline_frame(o, cc, {k[0] - 5, k[1] - 5, 10, 10}, {1, 1, 1, 0.95f});
    }
    if (s.options.show_focus_point) {
      // The focal point is a fraction of the crop frame, not of the picture: (0.5, 0.5) is the
      // frame's centre and moves with it.
      const Point p{fr.x + fr.w * s.focal_point[0], fr.y + fr.h * s.focal_point[1]};
      box(o, cc, {p[0] - 10, p[1] - 10, 20, 20}, {1, 1, 1, 0.9f}, {0, 0, 0, 0.5f}, 1.5f, 10);
      const float d = 6.666667f;
      box(o, cc, {p[0] - d / 2, p[1] - d / 2, d, d}, {0, 0, 0, 0.6f}, {}, 0, 3.3333335f);
    }
  }

  // The panel's fill goes first, as the ruler, slider and buttons lie on it. The filter strip
  // needs both show_filters flags.
  void controls() {
    snapped_box(out, c, l.controls, pal.controls_fill, {}, 0, 8);
    ruler();
    tool_button(l.lock_button, kAngleLock, s.angle_lock ? "lockclosed" : "lockopen", tr(13, 73), s.angle_lock, true);
    round_button(l.zoom_out, kZoomOut);
    round_button(l.zoom_in, kZoomIn);
    slider();
    if (s.options.show_filters[0] && s.options.show_filters[1]) filter_strip();
    toolbar();
  }

  void ruler() {
    const Rect& r = l.ruler;
    const float S = c.scale();
    const float lw = max_f(1 / S, 0.5f), th = max_f(0.52f * r.h, 15), cy = r.y + r.h / 2;
    // Maps -180..180 to the ruler's width and rounds to a physical pixel, so ticks, labels and
    // thumb line up. On a ruler at x = 20 and 360 wide, 45 degrees falls at 245 when the scale is
    // 1.
    auto x_of = [&](float a) { return std::round((r.x + clamp_f((a + 180) / 360, 0, 1) * r.w) * c.m.scale) / S; };
    // A tick each 5 degrees, 73 in all. The 45 test comes before the 15 test because multiples of
    // 45 pass both.
    for (int a = -180; a <= 180; a += 5) {
      const bool major = a % 45 == 0, medium = a % 15 == 0;
      const float h = major ? th : medium ? 0.68f * th : 0.42f * th;
      const Rgba& col = major ? pal.tick_major : medium ? pal.tick_medium : pal.tick_minor;
      snapped_box(out, c, {x_of(static_cast<float>(a)) - lw / 2, cy - h / 2, lw, h}, col, {}, 0, 0.6f);
    }
    for (int a : {-180, -90, 0, 90, 180}) {
      const std::string label = (a > 0 ? "+" : "") + std::to_string(a) + "\u00B0";
      text(out, c, {x_of(static_cast<float>(a)) - 20, cy + th / 2 + 5 / S, 40, 12}, label, 8, pal.ruler_text, true);
    }
    const float rot = clamp_f(s.rotation, -180, 180), top = cy - (th + 2 / S) / 2, x = x_of(rot);
    // The thumb's width and margins are divided by the scale and so stay fixed in physical pixels,
    // while its height also follows the ticks.
    snapped_box(out, c, {x - 11 / S, top - 10 / S, 22 / S, th + 42 / S}, pal.thumb_fill, pal.thumb_outline, 1, 4);
    Rgba ind = pal.highlight;
    // Fully opaque when the angle sits on a locked step, which tells the user that the snap has
    // taken hold.
    ind[3] = s.angle_on_step ? 1.0f : max_f(ind[3], 0.9f);
    snapped_box(out, c, {x - 1 / S, top + 3 / S, 2 / S, th - 4 / S}, ind, {}, 0, 0.6f);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f\u00B0", static_cast<double>(s.rotation));
    text(out, c, l.angle_readout, buf, 10, pal.ruler_text, true);
  }

  void round_button(const Rect& r, std::uint64_t kind) {
    // Pressed is tested before hover, since both can be true for the button under the pointer.
    const Rgba& fill = s.pressed.kind == kind ? pal.pressed_fill : s.hover.kind == kind ? pal.hover_fill
                                                                                           : pal.round_button_fill;
    // Half the width as radius makes a circle as long as the layout gives a square.
    box(out, c, r, fill, pal.control_border, 1, r.w / 2);
    const float cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    auto bar = [&](float bw, float bh) {
      const LayoutRect lr = c.rect({cx - bw / 2, cy - bh / 2, bw, bh});
      qc::PaintRect glyph = qc::plain_fill(lr.center.x, lr.center.y, lr.size.x, lr.size.y, pal.glyph);
      glyph.layer = 2;  // over the button's rounded box, which the span draws after layer-0 fills
      qc::paint_push_rect(glyph, out);
    };
    // Zoom out is the horizontal bar alone; zoom in adds the vertical one to make a plus.
    bar(12, 2);
    if (kind == kZoomIn) bar(2, 12);
  }

  void slider() {
    const Rect& r = l.zoom_slider;
    const float cy = r.y + r.h / 2, p = cropper_zoom_position(s.zoom, s.fit_zoom);
    // The split at a quarter marks the fit zoom and has to match the 0.25 in
    // cropper_zoom_position. On a slider 200 wide the knob's centre is 50 from the left when the
    // picture is fitted.
    box(out, c, {r.x, cy - 2, max_f(0.25f * r.w, 0), 4}, pal.slider_track_low, {}, 0, 2);
    box(out, c, {r.x + 0.25f * r.w, cy - 2, max_f(0.75f * r.w, 0), 4}, pal.slider_track, {}, 0, 2);
    box(out, c, {r.x + p * r.w - 8, cy - 8, 16, 16}, pal.slider_knob, pal.control_border, 1, 8);
  }

  void filter_strip() {
    const Rect& st = l.filter_strip;
    auto& pc = push_child(out, true, false);
    const Canvas sc = c.child(st, pc);
    PaintList& o = *pc.list;
    const float off = s.filter_scroll.axis.offset;
    // Without a valid frame there is no crop to show, so the tiles become plain boxes that still
    // carry their border and label.
    const auto quad = s.frame_valid ? cropper_image_quad(s, l.viewport) : std::nullopt;
    for (std::uint64_t k = 0; k < 9; ++k) {
      // Tiles are matched to filters by index, so the enum, filter_from_index, the label ids and
      // the layout's tiles need the same order.
      const bool selected = static_cast<std::uint64_t>(s.filter.kind) == k;
      const float bw = selected ? 2 : 1;
      const Rgba& border = selected ? pal.highlight : pal.control_border;
      Rect img = l.filter_images[k], label = l.filter_labels[k];
      // The layout's tile positions do not include scrolling. The offset is taken off here, and
      // the strip's child clips what slides past its ends.
      img.x -= off;
      label.x -= off;
      if (quad) {
        filter_tile(o, sc, img, *quad, quarter_matrix(k), border, bw);
      } else {
        box(o, sc, img, pal.canvas, border, bw, 8);
      }
      const std::string name = filter_label(k);
      text(o, sc, label, name, filter_label_size(name, label.w), selected ? pal.text_selected : pal.text);
    }
    const float m = s.filter_scroll.axis.maximum;
    if (m > 0) {
      // The thumb is to the strip as the strip is to its whole content: a strip of 300 that can
      // scroll 300 gets a thumb of 150, which starts at 75 when the offset is 150. The check above
      // also rules out dividing by a maximum of 0.
      const float sw = st.w, thumb = min_f(sw, max_f(sw * sw / (sw + m), 12)), start = (sw - thumb) * off / m;
      const LayoutRect lr = sc.rect({st.x + start, st.y + st.h - 3, thumb, 2});
      qc::paint_push_rect(qc::plain_fill(lr.center.x, lr.center.y, lr.size.x, lr.size.y, pal.control_border), o);
    }
  }

  // 12, or smaller (down to 9) for a label that would not fit its tile
  // whole ("High Contrast" in some fonts and languages).
  float filter_label_size(const std::string& name, float width) const {
    const float room = max_f(width - 2, 1);
    const float scale = max_f(c.m.scale, 0.1f);
    // The measure comes in physical pixels, so it is divided by the scale to compare with the
    // label's logical width.
    const float wide = measure_text_width_px(name, text_measure_style(12, 17, c.m)) / scale;
    if (!(wide > room)) return 12;
    // Shrinks in proportion and rounds down to a quarter, so rounding does not make the label too
    // wide again: room 50 and measured width 56 give 10.71, then 10.5. At the floor of 9 a very
    // long label can still be wider than its tile.
    return max_f(std::floor(12 * room / wide * 4) / 4, 9);
  }

  // Derives the matrix from the index alone, so each tile shows its own filter whatever is
  // currently chosen in the state.
  static std::optional<ColourMatrix> quarter_matrix(std::uint64_t k) {
    return quorrel_image_processing::image_filter_matrix(filter_from_index(k));
  }

  void filter_tile(PaintList& o, const Canvas& sc, const Rect& r, const Quad& quad,
                   const std::optional<ColourMatrix>& matrix, const Rgba& border, float bw) {
    auto& pc = push_child(o, true, false);
    const Canvas tc = sc.child(r, pc);
    box(*pc.list, tc, r, pal.canvas, {}, 0, 8);
    // The list's boxes are drawn before its images, so the picture must stay clear of the border
    // or it would cover it. A selected tile has a border of 2 and so an inset of 2.5.
    const float inset = 0.5f + bw;
    const Rect inner{r.x + inset, r.y + inset, max_f(r.w - 2 * inset, 0), max_f(r.h - 2 * inset, 0)};
    const Rect& f = s.crop_frame;
    if (inner.w > 0 && inner.h > 0 && f.w > 0 && f.h > 0) {
      const Rect shown = cropper_fit_crop(f, inner);
      // The radius shrinks with the inset to run parallel to the tile's corner, 5.5 for a border
      // of 2, and is limited to half the shorter side for very narrow crops.
      const float radius = min_f(max_f(8 - bw - 0.5f, 0), min_f(shown.w, shown.h) / 2);
      auto item = filtered_image(s.image->display, tc, quad_into(quad, f, shown), matrix, radius);
      const LayoutRect clip = tc.rect(shown);
      item.own_clip = std::array<float, 4>{clip.center.x, clip.center.y, clip.size.x, clip.size.y};
      pc.list->images.push_back(std::move(item));
    }
    qr::paint_box_border(*pc.list, tc.rect(r), c.m, border_style(border, bw, 8));
  }

  // Makes a new button on each paint and copies hover and press from the cropper's state into it,
  // so the button itself keeps nothing between frames. A rect without size draws nothing, which
  // lets the layout hide a tool.
  void tool_button(const Rect& r, std::uint64_t kind, std::string_view icon, const std::string& label, bool toggled,
                   bool compact) {
    if (!(r.w > 0 && r.h > 0)) return;
    auto b = QuorrelButton::make_with_icon(label, icon);
    // When no icon was found the button has to show its label instead, centred rather than blank.
    if (!b->icon) {
      b->icon_only = 0;
      b->content_align = 2;
    }
    // About half the button's width within 14 to 19: a width of 32 gives 16.6. The compact lock
    // button has a fixed size.
    const float size = compact ? 16 : clamp_f(0.52f * r.w, 14, 19);
    b->icon_size = {size, size};
    b->selected = (toggled || s.pressed.kind == kind) ? 1 : 0;
    b->press.hovered = s.hover.kind == kind;
    b->press.pressed = s.pressed.kind == kind;
    auto& pc = push_child(out, true, false);
    const Canvas bc = c.child(r, pc);
    *pc.list = b->paint(bc.rect(r), c.m);
    // Set after the paint result is assigned, because that assignment replaces the whole list and
    // the flag push_child wrote in it.
    if (s.image) pc.list->has_shadow = 1;  // over the picture
  }

  // Tool slots from outside replace the first four buttons, while cancel and confirm are drawn
  // either way. Snap and fill also need a picture. The indices into the tools are fixed positions
  // that the layout has to fill in the same order.
  void toolbar() {
    if (!s.external_tools) {
      const auto& t = l.tools;
      if (s.options.show_select) tool_button(t[0].rect, kSelect, "imageadd", tr(1, 10), false, false);
      if (s.options.show_edit_tools) tool_button(t[1].rect, kReset, "refresh", tr(20, 1), false, false);
      if (s.options.show_edit_tools && s.image) {
        tool_button(t[2].rect, kSnap, "toline", tr(20, 2), s.snap_guides, false);
        tool_button(t[3].rect, kFill, "fill", tr(20, 3), s.fill_picker, false);
      }
    }
    auto bar_button = [&](const Rect& r, std::uint64_t kind, std::string label) {
      const Rgba& fill = s.pressed.kind == kind ? pal.pressed_fill : s.hover.kind == kind ? pal.hover_fill
                                                                                             : pal.button_fill;
      box(out, c, r, fill, pal.control_border, 1, 8);
      text(out, c, {r.x + 8, r.y + 8, max_f(r.w - 16, 0), max_f(r.h - 16, 0)}, std::move(label), 13, pal.text);
    };
    if (s.options.show_cancel) bar_button(l.tools[4].rect, kCancel, tr(1, 2));
    if (s.options.show_confirm) bar_button(l.tools[5].rect, kConfirm, tr(1, 22));
  }
};

// Red goes into the lowest byte and alpha into the highest: 0xE1, 0xE1, 0xE6, 0xDC packs to
// 0xDCE6E1E1.
std::uint32_t packed(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

}  // namespace

CropperPalette cropper_palette() {
  const auto t = daxo_app_shared::appthemes::current_theme();
  // The mean of the theme's calendar background decides between dark and light. The dark palette
  // is made of fixed colours; the light one takes its surface, border and accent colours from the
  // theme.
  const float mean = (t.calendar_background.r + t.calendar_background.g + t.calendar_background.b) / 3.0f;
  CropperPalette p;
  if (mean < 0.5f) {
    p = CropperPalette{{0.11f, 0.11f, 0.12f, 1}, {0.17f, 0.17f, 0.18f, 1}, {1, 1, 1, 0.16f},
                       {0.17f, 0.17f, 0.18f, 1}, {0.23f, 0.23f, 0.24f, 1}, {1, 1, 1, 0.08f},
                       {1, 1, 1, 0.12f},         {1, 1, 1, 0.2f},          {1, 1, 1, 0.24f},
                       {1, 1, 1, 0.28f},         {1, 1, 1, 0.95f},         {1, 1, 1, 0.24f},
                       {1, 1, 1, 0.34f},         {1, 1, 1, 0.64f},         {1, 1, 1, 0.98f},
                       {1, 1, 1, 0.78f},         {1, 1, 1, 0.58f},         {0.9f, 0.9f, 0.92f, 0.32f},
                       {0, 0, 0, 0.35f},         {1, 1, 1, 0.72f}};
    p.text = packed(0xE1, 0xE1, 0xE6, 0xDC);
    p.text_selected = packed(0xFF, 0xFF, 0xFF, 0xFF);
    p.ruler_text = packed(0xFF, 0xFF, 0xFF, 0x91);
    p.dark = true;
    return p;
  }
  // The values are matched to the palette's fields by position here and in the dark branch, so a
  // field added or moved there means changing both lists.
  p = CropperPalette{{1, 1, 1, 1},
                     rgb1(t.surface, t.surface.a),
                     rgb1(t.panel_border, t.panel_border.a),
                     {0.93f, 0.94f, 0.95f, 1},
                     {0.96f, 0.97f, 0.99f, 1},
                     {0, 0, 0, 0.05f},
                     rgb1(t.accent_hover, t.accent_hover.a),
                     rgb1(t.accent_pressed, t.accent_pressed.a),
                     {0, 0, 0, 0.24f},
                     {0, 0, 0, 0.2f},
                     rgb1(t.accent, t.accent.a),
                     {0, 0, 0, 0.16f},
                     {0, 0, 0, 0.24f},
                     {1, 1, 1, 0.78f},
                     {0.02f, 0.03f, 0.04f, 0.95f},
                     {0.02f, 0.03f, 0.04f, 0.72f},
                     {0.02f, 0.03f, 0.04f, 0.5f},
                     {1, 1, 1, 0.58f},
                     {0, 0, 0, 0.12f},
                     {0.1f, 0.14f, 0.2f, 0.72f}};
  p.text = t.text.word;
  p.text_selected = t.text_strong.word;
  p.ruler_text = packed(0, 0, 0, 0xB2);
  p.dark = false;
  return p;
}

PaintList cropper_paint(QuorrelImageCropper& widget, const LayoutRect& local, const ViewportMetrics& m,
                        Point origin_px) {
  // This mutable borrow lasts until the function returns, so nothing called from here may borrow
  // the widget's state again. The borrow of the tool slots ends with its own block.
  auto s = widget.state().borrow_mut_named(kStateName);
  {
    const auto slots = widget.tool_slots().borrow_named("image cropper tool slots");
    s->external_tools = 0;
    for (const auto& id : *slots) {
      if (id) s->external_tools = 1;
    }
  }
  // Comes before the layout and the choice of screen, as both work from this state.
  cropper_take_preview(*s);
  const float fw = logical_from_units_x(local.size.x, m), fh = logical_from_units_y(local.size.y, m);
  const CropperLayout layout = cropper_compute_layout(*s, fw, fh);
  // Painting also updates the state: the crop frame, zoom and fit zoom that the painter reads are
  // brought up to date with this layout here, so it has to precede the drawing.
  cropper_store_layout(*s, layout);
  const CropperPalette pal = cropper_palette();
  Rgba background = pal.canvas;
  if (const auto& bg = s->options.background) {
    // The three colour bytes are decoded from sRGB to linear values, while alpha is merely scaled
    // from 0..255 to 0..1.
    background = {static_cast<float>(quorrel_image_colour::srgb_decode((*bg)[0] / 255.0)),
                  static_cast<float>(quorrel_image_colour::srgb_decode((*bg)[1] / 255.0)),
                  static_cast<float>(quorrel_image_colour::srgb_decode((*bg)[2] / 255.0)), (*bg)[3] / 255.0f};
  }
  Canvas c;
  c.left = local.center.x - local.size.x / 2;
  // With y counted upward in the list's units, the top edge is the centre plus half the height.
  c.top = local.center.y + local.size.y / 2;
  c.m = m;
  c.origin_px = origin_px;
  PaintList out;
  Painter p{*s, layout, pal, c, out, background, max_f(fw, 100), widget.ring_clock};
  // The order sets the priority: a running output hides the picture, and a picture already present
  // stays on screen while another is loading.
  if (s->output_active()) p.busy_screen(tr(13, 72), fw, fh);
  else if (s->image) p.image_screen();
  else if (s->loading || s->preview_rx) p.busy_screen(tr(13, 71), fw, fh);
  else p.placeholder();
  // Runs after the list is built, so the screen painted above reflects the state as it was before
  // this call.
  cropper_output_gate(*s);
  return out;
}

}  // namespace daxo::quorrel_widgets::quorrel_image_cropper
