/*
 * Turns boxes, borders, surface shadows and the activity ring into primitives appended to the
 * caller's paint list. Quads arrive in window units, where a surface spans 2 units each way with y
 * up, while style lengths are logical pixels that are scaled and converted here. Box and border
 * painting both ask `border_sides_uniform` whether one rounded outline will do, and otherwise draw
 * side by side. The order of appending matters, since borders and the label gap must follow the
 * fill they cover. The ring writes mesh vertices and indices instead of rectangles and takes its
 * phase from a `RingClock`, whose reference instant is the one state kept between calls.
 */
#include "quorrel_renderer/paint/box_paint.hpp"

#include "quorrel_base/abort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace daxo::quorrel_renderer {

using quorrel_controller::max1;
using quorrel_controller::paint_push_border_side;
using quorrel_controller::paint_push_rect;
using quorrel_controller::paint_push_rounded_rect;
using quorrel_controller::paint_push_vertical_border_side;
using quorrel_controller::PaintRect;

namespace {

// Same style, the same four colour values and the same width, compared
// exactly; a NaN never matches.
bool sides_match(const BorderSide& a, const BorderSide& b) {
  // Dash and gap are left out because only solid borders are merged. Two absent styles compare
  // equal here, so the caller has to test for presence first.
  return a.style == b.style && a.colour[0] == b.colour[0] && a.colour[1] == b.colour[1] &&
         a.colour[2] == b.colour[2] && a.colour[3] == b.colour[3] && a.line_width == b.line_width;
}

constexpr std::array<float, 4> kAllSides{1, 1, 1, 1};
constexpr Rgba kTransparent{0, 0, 0, 0};

}  // namespace

std::optional<BorderSide> border_sides_uniform(const BoxStyle& style) {
  // Without this check four absent sides would match each other, and the style would be
  // dereferenced below while empty.
  if (!style.top.style || !style.right.style || !style.bottom.style || !style.left.style) return std::nullopt;
  // Three neighbouring pairs cover all four sides, because exact equality carries over from one
  // pair to the next.
  if (!sides_match(style.top, style.right) || !sides_match(style.right, style.bottom) ||
      !sides_match(style.bottom, style.left)) {
    return std::nullopt;
  }
  // Dashes are drawn per side; only a solid border becomes one outline.
  if (*style.top.style != BorderStyle::Solid) return std::nullopt;
  return style.top;
}

void paint_box(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics, const Rgba& fill,
               const BoxStyle& style) {
  // The radii reach the fill only on this path. A box whose sides are absent, dashed or unequal
  // gets square corners, while four equal solid sides of width 0 still keep the rounding.
  if (const auto u = border_sides_uniform(style)) {
    paint_push_rounded_rect(list, quad, metrics, style.radii, fill, u->colour, u->line_width, kAllSides, 0);
    return;
  }
  // The fill goes first so that the border lies over it. `paint_box_border` repeats the uniformity
  // test, finds none again and draws the separate sides.
  paint_push_rect(
      quorrel_controller::plain_fill(quad.center.x, quad.center.y, quad.size.x, quad.size.y, fill), list);
  paint_box_border(list, quad, metrics, style);
}

void paint_box_border(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                      const BoxStyle& style) {
  const auto u = border_sides_uniform(style);
  if (u) {
    // Each radius is converted to window units and capped at half the box width before the test. A
    // radius of 0.5 at scale 1 on 1200 pixels gives about 0.0008, which counts as rounded, while a
    // box without width never does.
    const float half_w = std::fmax(quad.size.x / 2, 0.0f);
    bool rounded = false;
    for (float r : style.radii) {
      if (std::fmin(2 * r * metrics.scale / max1(metrics.width_px), half_w) > 0.0f) rounded = true;
    }
    if (rounded) {
      paint_push_rounded_rect(list, quad, metrics, style.radii, kTransparent, u->colour, u->line_width,
                              kAllSides, 0);
      return;
    }
  }
  // Also reached by a uniform border with square corners. The vertical sides come last and lie
  // over the ends of the horizontal ones.
  paint_push_border_side(list, quad, metrics, style.top, true);
  paint_push_border_side(list, quad, metrics, style.bottom, false);
  paint_push_vertical_border_side(list, quad, metrics, style.left, true);
  paint_push_vertical_border_side(list, quad, metrics, style.right, false);
}

void paint_push_box_shadow(PaintList& list, const LayoutRect& quad, const ViewportMetrics& metrics,
                           const SurfaceStyle& style) {
  const BoxShadow& sh = style.shadow;
  if (!sh.corner_mode) return;
  // Written as a negated comparison so that a NaN alpha also ends here. A NaN blur is turned into
  // 0 by fmax below and ends at the blur test.
  if (!(sh.colour[3] > 0.0f)) return;
  const float s = metrics.scale, W = metrics.width_px, H = metrics.height_px;
  const float b = std::fmax(sh.blur, 0.0f) * s;
  // A shadow without blur is not drawn, whatever its spread.
  if (!(b > 0.0f)) return;
  const float p = sh.spread * s;
  const float ox = sh.offset[0] * s, oy = sh.offset[1] * s;
  const float cx = quad.center.x, cy = quad.center.y, w = quad.size.x, h = quad.size.y;

  // Caster shape in pixels from the surface centre, y down, moved by the offset.
  const float left = cx * W / 2 - w * W / 4 + ox;
  const float right = cx * W / 2 + w * W / 4 + ox;
  // Half the surface height is one window unit, and the sign flips because pixels count downwards.
  // With H = 1200, cy = 0.2 and h = 0.2 the top edge is -0.3 * 600 = -180.
  const float top = -(cy + h / 2) * H / 2 + oy;
  const float bottom = -(cy - h / 2) * H / 2 + oy;
  const float half =
      std::fmax(std::fmin(std::fmax(right - left, 0.0f), std::fmax(bottom - top, 0.0f)) / 2, 0.0f);

  std::array<float, 4> radii{};
  switch (*sh.corner_mode) {
    case ShadowCorners::FollowBox:
      // Negative radii become 0, and large ones stop at half the shorter side, where opposite
      // corners meet: 100 at scale 2 on a 120 x 60 pixel box gives 30.
      for (int i = 0; i < 4; ++i) radii[i] = std::fmin(std::fmax(style.border.radii[i], 0.0f) * s, half);
      break;
    case ShadowCorners::Uniform:
      radii.fill(std::fmin(std::fmax(sh.radius, 0.0f) * s, half));
      break;
    default:  // square corners
      break;
  }

  // The quad covers the shape grown by the spread plus a margin that holds
  // the blur's visible tail.
  const float m = std::fabs(p) + 3 * b + 1;
  // A negative spread cancels against its absolute value, so the quad still reaches 3 * b + 1
  // beyond the caster: spread -4 and blur 2 give m = 11 and grow = 7. A positive spread counts
  // twice: 2 and 6 give 2 + 21 = 23.
  const float grow = p + m;
  const float qx0 = 2 * (left - grow) / max1(W), qx1 = 2 * (right + grow) / max1(W);
  const float qy0 = -2 * (bottom + grow) / max1(H), qy1 = -2 * (top - grow) / max1(H);

  PaintRect prim;
  // The quad is stored as centre and size in window units, but the shape stays as four edges in
  // pixels with y down.
  prim.rect = {(qx0 + qx1) / 2, (qy0 + qy1) / 2, qx1 - qx0, qy1 - qy0};
  prim.shape = {left, top, right, bottom};
  prim.radii = radii;
  prim.shadow_colour = sh.colour;
  for (int i = 0; i < 4; ++i) prim.shadow_sides[i] = std::fmin(std::fmax(sh.sides[i], 0.0f), 1.0f);
  prim.shadow_sigma = b;
  prim.shadow_spread = p;
  paint_push_rect(prim, list);
}

RingClock::RingClock(Source now) : now_(std::move(now)) {}

double RingClock::elapsed_nanos() {
  const Instant now = now_();
  // The instant is read before this, so the first caller measures exactly 0. Threads racing here
  // agree on one reference, and a thread that read its instant earlier but lost the race gets 0
  // from the next check.
  std::call_once(once_, [&] { reference_ = now; });
  if (now < reference_) return 0.0;
  // Whole seconds and nanoseconds apart, borrowing a second when needed.
  std::uint64_t secs = now.secs - reference_.secs;
  std::int64_t nanos = static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(reference_.nanos);
  // From 5.9 s to 6.1 s the parts are 1 and -800000000, which become 0 and 200000000. The borrow
  // cannot take `secs` below zero, because `now` is not before the reference.
  if (nanos < 0) {
    secs -= 1;
    nanos += 1000000000;
  }
  return static_cast<double>(secs) * 1e9 + static_cast<double>(nanos);
}

double RingClock::elapsed_seconds() { return elapsed_nanos() / 1e9; }

RingClock& process_ring_clock() {
  static RingClock clock(quorrel_controller::monotonic_now);
  return clock;
}

void paint_push_ring(const RingStyle& style, PaintList& list, const LayoutRect& quad,
                     const ViewportMetrics& metrics, RingClock& clock) {
  const float s = metrics.scale, W = metrics.width_px, H = metrics.height_px;
  const float cx = quad.center.x, cy = quad.center.y, w = quad.size.x, h = quad.size.y;

  // The ring's square box, at most `box_size` and never larger than the quad.
  const float d = std::fmax(std::fmin(std::fmin(style.box_size * s, w * W / 2), h * H / 2), 0.0f);
  // The side is converted separately for each axis, so the box stays square in pixels on a surface
  // that is not.
  const float dw = 2 * d / max1(W), dh = 2 * d / max1(H);
  float x = cx, y = cy;
  if (style.horizontal_align == 0) {
    x = cx - w / 2 + dw / 2;
  } else if (style.horizontal_align == 1 || style.horizontal_align == 4) {
    x = cx + w / 2 - dw / 2;
  }
  if (style.vertical_align == 0 || style.vertical_align == 1) {
    y = cy + h / 2 - dh / 2;
  } else if (style.vertical_align == 3) {
    y = cy - h / 2 + dh / 2;
  }

  const float ring = std::fmin(W * dw / 2, H * dh / 2);
  // These floors keep a small ring from closing up. In a 10-pixel box with fraction 0.44 and
  // thickness 4.5 the outer radius is 5.625 rather than 4.4, and the inner one is 0.3 * 5.625 =
  // 1.6875 rather than 1.125. The ring may then reach slightly outside its box.
  const float r_out = std::fmax(ring * style.radius_fraction, 1.25f * style.thickness * s);
  const float r_in = std::fmax(r_out - style.thickness * s, 0.3f * r_out);

  // The clock is read (and the reference instant fixed) even when nothing is
  // drawn, so every ring of the process shares one reference.
  const double elapsed_ns = clock.elapsed_nanos();
  if (style.segments == 0) return;
  // Phase as a ratio of nanoseconds: whole multiples of the period give
  // whole phases exactly.
  const double period_ns =
      std::fmax(static_cast<double>(style.period_secs) * 1e9 + static_cast<double>(style.period_nanos), 16e6);
  const double phase = elapsed_ns / period_ns;
  const double n = static_cast<double>(style.segments);
  // Twelve segments give a tail of 6.96. Each segment covers 72% of its share of the circle, here
  // 21.6 of 30 degrees, and the rest is the gap to the next one.
  const double tail = std::fmax(0.58 * n, 3.0);
  const double half_arc = 0.36 * 2 * std::numbers::pi / n;

  const float sx = 2.0f / max1(W), sy = 2.0f / max1(H);
  auto point = [&](double angle, float r) {
    return std::array<float, 2>{x + sx * r * static_cast<float>(std::cos(angle)),
                                y + sy * r * static_cast<float>(std::sin(angle))};
  };
  constexpr std::size_t kMaxVertices = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;
  for (std::uint64_t i = 0; i < style.segments; ++i) {
    // Mesh indices are 16 bits: segments that would not be addressable are
    // left out rather than drawn with wrapped indices.
    if (list.vertices.size() + 4 > kMaxVertices) break;
    const double theta = 2 * std::numbers::pi * static_cast<double>(i) / n - std::numbers::pi / 2;
    const double a0 = theta - half_arc, a1 = theta + half_arc;
    // `k` is how many segments this one lies behind the head. fmod keeps the sign of its first
    // argument, so at phase 5 segment 6 gives -1, which wraps to 11.
    double k = std::fmod(phase - static_cast<double>(i), n);
    if (k < 0) k += n;
    const double fade = std::clamp(1.0 - k / tail, 0.0, 1.0);
    const float intensity = static_cast<float>(std::fmin(fade * fade, 1.0));
    Rgba colour{};
    for (int c = 0; c < 4; ++c) {
      colour[c] = style.base_colour[c] + intensity * (style.head_colour[c] - style.base_colour[c]);
    }
    const auto base = static_cast<std::uint16_t>(list.vertices.size());
    // The corners run around the quad, outer edge first and then back along the inner one, so the
    // index pattern below makes two triangles sharing the diagonal from corner 0 to corner 2.
    for (const auto& pos : {point(a0, r_out), point(a1, r_out), point(a1, r_in), point(a0, r_in)}) {
      quorrel_controller::MeshVertex v;
      v.position = pos;
      v.color = colour;
      v.clip_rect = quorrel_controller::kNoClipRect;
      list.vertices.push_back(v);
    }
    for (std::uint16_t k6 : {0, 1, 2, 2, 3, 0}) list.indices.push_back(static_cast<std::uint16_t>(base + k6));
  }
}

void outlined_field_box(PaintList& list, const LayoutRect& box, const ViewportMetrics& metrics,
                        const BoxStyle& style, const Rgba& fill, const Rgba& gap_colour, float gap_start_x,
                        float gap_end_x) {
  paint_box(list, box, metrics, fill, style);
  if (!style.top.style || !(style.top.line_width > 0.0f)) return;
  const float width_px = std::max(metrics.width_px, 1.0f), height_px = std::max(metrics.height_px, 1.0f);
  const float px_x = 2.0f * metrics.scale / width_px;   // one logical pixel across
  const float px_y = 2.0f * metrics.scale / height_px;  // one logical pixel up
  const float w = style.top.line_width * px_y;
  const float left = box.center.x - box.size.x / 2, right = box.center.x + box.size.x / 2;
  // std::clamp is undefined when its lower bound exceeds the upper one, which a negative box width
  // would cause below.
  if (left > right) abort_with("outlined field box: left edge right of the right edge");
  float start = std::clamp(gap_start_x, left, right), end = std::clamp(gap_end_x, left, right);
  // Clamping before widening makes a gap beside the box collapse to nothing. Widened first, a gap
  // ending just outside could leave a stub at the edge.
  if (!(start < end)) return;
  start = std::clamp(start - 2.0f * px_x, left, right);
  end = std::clamp(end + 2.0f * px_x, left, right);
  if (!(start < end)) return;
  const float top = box.center.y + box.size.y / 2, bottom = box.center.y - box.size.y / 2;
  // The extra 1.5 pixels cover the border's lower edge, and the 2-pixel minimum takes over for
  // borders thinner than half a pixel. The strip stops at the bottom of the box.
  const float strip_bottom = std::max(top - std::max(w + 1.5f * px_y, 2.0f * px_y), bottom);
  if (!(strip_bottom < top)) return;
  const LayoutRect strip{{(start + end) / 2, (top + strip_bottom) / 2}, {end - start, top - strip_bottom}};
  paint_push_rounded_rect(list, strip, metrics, {0, 0, 0, 0}, gap_colour, kTransparent, 0.0f, kAllSides, 0);
}

}  // namespace daxo::quorrel_renderer
