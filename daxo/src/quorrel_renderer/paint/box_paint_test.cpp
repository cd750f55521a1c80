/*
 * Checks box, border, shadow and ring painting by inspecting the rectangles, vertices and indices
 * that land in a `PaintList`, without a GPU. Small builders make sides, styles and quads, and many
 * expectations are multiplied back into pixels, by 600 on the usual 1200-pixel surface. Ring tests
 * own a hand-moved clock whose reference is fixed by the first paint, so that paint has to come
 * before time is advanced. The separate last block covers the label gap of an outlined field by
 * comparing primitive counts with those of the plain box.
 */
#include "quorrel_renderer/paint/box_paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace daxo::quorrel_renderer {
namespace {

using quorrel_controller::MeshVertex;
using quorrel_controller::PaintRect;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// 1200 x 1200 at scale 1: one window unit is 600 physical pixels.
constexpr ViewportMetrics kMetrics{1200.0f, 1200.0f, 1.0f};

// The default colour has a different value in each channel, so a mixed-up channel shows in the
// comparisons.
BorderSide solid(float width, Rgba colour = {0.2f, 0.3f, 0.4f, 1.0f}) {
  BorderSide s;
  s.style = BorderStyle::Solid;
  s.colour = colour;
  s.line_width = width;
  return s;
}

BorderSide dashed(float width, float dash, float gap) {
  BorderSide s = solid(width);
  s.style = BorderStyle::Dashed;
  s.dash = dash;
  s.gap = gap;
  return s;
}

BoxStyle box_of(const BorderSide& side, float radius) {
  BoxStyle b;
  b.top = b.right = b.bottom = b.left = side;
  b.radii = {radius, radius, radius, radius};
  return b;
}

LayoutRect quad(float cx, float cy, float w, float h) { return LayoutRect{{cx, cy}, {w, h}}; }

// A plain fill is recognised by NaN in its shape edges, which needs isnan because NaN never equals
// itself. The other fields must be zero, so a rounded, bordered or shadowed primitive is rejected.
bool is_plain_fill(const PaintRect& r) {
  return std::isnan(r.shape[0]) && std::isnan(r.shape[3]) && r.radii == std::array<float, 4>{} &&
         r.border_sides == std::array<float, 4>{} && r.border_width == 0.0f && r.shadow_sigma == 0.0f &&
         r.layer == 0 && r.route == 0;
}

TEST(BorderSidesUniform, OnlyFourEqualSolidSidesAreUniform) {
  struct Case {
    const char* name;
    BoxStyle style;
    bool uniform;
  };
  // Takes the style by value, so each case changes its own copy and `base` stays uniform for the
  // next one.
  auto with = [](BoxStyle b, auto change) {
    change(b);
    return b;
  };
  const BoxStyle base = box_of(solid(1.5f), 4.0f);
  const Case cases[] = {
      {"four equal solid sides", base, true},
      {"dash and gap are not compared",
       with(base,
            [](BoxStyle& b) {
              // Dash lengths mean nothing on a solid side, so these differences must not split the
              // border.
              b.left.dash = 9;
              b.bottom.gap = 3;
            }),
       true},
      {"one side absent", with(base, [](BoxStyle& b) { b.bottom.style.reset(); }), false},
      {"left width off by one ulp",
       with(base, [](BoxStyle& b) { b.left.line_width = std::nextafter(1.5f, 2.0f); }), false},
      {"right colour alpha differs", with(base, [](BoxStyle& b) { b.right.colour[3] = 0.5f; }), false},
      {"a NaN colour never matches", with(box_of(solid(1.0f, {kNaN, 0, 0, 1}), 0.0f), [](BoxStyle&) {}),
       false},
      {"a NaN width never matches", box_of(solid(kNaN), 0.0f), false},
      {"one side dashed", with(base, [](BoxStyle& b) { b.right.style = BorderStyle::Dashed; }), false},
      {"four equal dashed sides", box_of(dashed(1.0f, 4, 4), 0.0f), false},
      {"four equal second-dashed sides",
       with(box_of(dashed(1.0f, 4, 4), 0.0f),
            [](BoxStyle& b) {
              // Four equal sides of the second dashed style must fail for the same reason as the
              // first: only the solid style merges into one outline.
              b.top.style = b.right.style = b.bottom.style = b.left.style = BorderStyle::DashedAlt;
            }),
       false},
  };
  for (const Case& c : cases) {
    const auto u = border_sides_uniform(c.style);
    EXPECT_EQ(u.has_value(), c.uniform) << c.name;
    if (u) {
      EXPECT_EQ(u->line_width, c.style.top.line_width) << c.name;
      EXPECT_EQ(u->colour, c.style.top.colour) << c.name;
      // Dash is not part of the match, so this shows which side was returned: in the case with
      // left dash 9 the result must carry the top side's value.
      EXPECT_EQ(u->dash, c.style.top.dash) << c.name;
    }
  }
}

TEST(PaintBox, UniformBorderIsOneRoundedPrimitiveAndOneWidthChangeSplitsIt) {
  const Rgba fill{0.9f, 0.8f, 0.7f, 1.0f};
  const BoxStyle style = box_of(solid(2.0f), 8.0f);
  // 120 x 60 pixels: too small for the split form.
  const LayoutRect q = quad(0.1f, -0.2f, 0.2f, 0.1f);

  PaintList uniform;
  paint_box(uniform, q, kMetrics, fill, style);
  ASSERT_EQ(uniform.rects.size(), 1u);
  const PaintRect& r = uniform.rects[0];
  EXPECT_EQ(r.fill, fill);
  EXPECT_EQ(r.border_colour, style.top.colour);
  EXPECT_FLOAT_EQ(r.border_width, 2.0f);
  EXPECT_EQ(r.border_sides, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(r.radii, (std::array<float, 4>{8, 8, 8, 8}));
  EXPECT_EQ(r.route, 0);

  // A large box takes the split form: centre plus four bands.
  PaintList large;
  paint_box(large, quad(0, 0, 0.5f, 0.5f), kMetrics, fill, style);
  // The 300 x 300 pixel box passes the size at which `paint_push_rounded_rect` splits, so one
  // uniform border still yields several primitives. Counts of 1 elsewhere depend on small quads.
  EXPECT_EQ(large.rects.size(), 5u);

  // Any change of one side's width: square plain fill, then four sides.
  BoxStyle uneven = style;
  // The smallest possible change in one width is enough, because widths are compared exactly and
  // without a tolerance.
  uneven.right.line_width = std::nextafter(2.0f, 3.0f);
  PaintList split;
  paint_box(split, q, kMetrics, fill, uneven);
  ASSERT_EQ(split.rects.size(), 5u);
  EXPECT_TRUE(is_plain_fill(split.rects[0]));
  EXPECT_EQ(split.rects[0].fill, fill);
  // The fill keeps the quad's centre and size in window units, unchanged.
  EXPECT_EQ(split.rects[0].rect, (std::array<float, 4>{0.1f, -0.2f, 0.2f, 0.1f}));
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_TRUE(is_plain_fill(split.rects[i])) << i;
    EXPECT_EQ(split.rects[i].fill, style.top.colour) << i;
  }
  // Order top, bottom, left, right: top band sits above the bottom one, left
  // band left of the right one.
  EXPECT_GT(split.rects[1].rect[1], split.rects[2].rect[1]);
  // These compare centres: y grows upwards, so the top band has the larger y, and the left band
  // has the smaller x.
  EXPECT_LT(split.rects[3].rect[0], split.rects[4].rect[0]);
}

TEST(PaintBox, NoBorderIgnoresTheRadii) {
  // Default sides carry no style, so there is no uniform border to bring the radii along and the
  // fill stays square.
  BoxStyle style;
  style.radii = {12, 12, 12, 12};
  PaintList list;
  const Rgba fill{0.1f, 0.2f, 0.3f, 0.4f};
  paint_box(list, quad(0, 0, 0.5f, 0.5f), kMetrics, fill, style);
  ASSERT_EQ(list.rects.size(), 1u);
  EXPECT_TRUE(is_plain_fill(list.rects[0]));
  EXPECT_EQ(list.rects[0].fill, fill);
  EXPECT_EQ(list.has_shadow, 0);
}

TEST(PaintBoxBorder, UniformWithVisibleRadiusIsATransparentOutline) {
  PaintList list;
  const BoxStyle style = box_of(solid(1.0f), 0.0f);
  BoxStyle one_corner = style;
  // One corner is enough to choose the outline. Its radius of 0.5 pixels is 2 * 0.5 / 1200 in
  // window units, small but above zero.
  one_corner.radii[2] = 0.5f;
  paint_box_border(list, quad(0, 0, 0.2f, 0.1f), kMetrics, one_corner);
  ASSERT_EQ(list.rects.size(), 1u);
  EXPECT_EQ(list.rects[0].fill, (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(list.rects[0].border_colour, style.top.colour);
  EXPECT_EQ(list.rects[0].border_sides, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(list.rects[0].radii[2], 0.5f);
}

TEST(PaintBoxBorder, UniformWithZeroRadiiIsFourSideBands) {
  PaintList list;
  // 120 x 60 pixels, 3 pixels wide sides.
  paint_box_border(list, quad(0, 0, 0.2f, 0.1f), kMetrics, box_of(solid(3.0f), 0.0f));
  ASSERT_EQ(list.rects.size(), 4u);
  // Three pixels are 0.005 window units, so the top band's centre lies at 0.05 - 0.0025 = 0.0475.
  const float t = 2 * 3.0f / 1200.0f;
  // Top, bottom: full width, t high; left, right: full height, t wide.
  constexpr float kEps = 1e-6f;
  EXPECT_NEAR(list.rects[0].rect[2], 0.2f, kEps);
  EXPECT_NEAR(list.rects[0].rect[3], t, kEps);
  EXPECT_NEAR(list.rects[0].rect[1], 0.05f - t / 2, kEps);
  EXPECT_NEAR(list.rects[1].rect[1], -0.05f + t / 2, kEps);
  EXPECT_NEAR(list.rects[2].rect[2], t, kEps);
  EXPECT_NEAR(list.rects[2].rect[3], 0.1f, kEps);
  EXPECT_NEAR(list.rects[2].rect[0], -0.1f + t / 2, kEps);
  EXPECT_NEAR(list.rects[3].rect[0], 0.1f - t / 2, kEps);
  for (const PaintRect& r : list.rects) EXPECT_TRUE(is_plain_fill(r));
}

TEST(PaintBoxBorder, FourEqualDashedSidesAreDrawnAsDashes) {
  PaintList list;
  // 100 x 60 pixels, dash 4, gap 4: 13 dashes across, 8 down each side.
  const float w = 2 * 100.0f / 1200.0f, h = 2 * 60.0f / 1200.0f;
  paint_box_border(list, quad(0, 0, w, h), kMetrics, box_of(dashed(1.0f, 4, 4), 6.0f));
  // A dash and its gap take 8 pixels. Across 100 pixels twelve pairs use 96 and a thirteenth dash
  // fills the last 4; down 60 pixels seven pairs use 56 and an eighth dash fills the rest. The
  // radius of 6 has no effect on dashed sides.
  EXPECT_EQ(list.rects.size(), 13u + 13u + 8u + 8u);
  for (const PaintRect& r : list.rects) EXPECT_TRUE(is_plain_fill(r));
}

TEST(PaintBoxBorder, AbsentSidesDrawNothing) {
  PaintList list;
  BoxStyle style;
  // Only the left side gets a style, so the single rectangle has to lie in the left half, at a
  // negative x.
  style.left = solid(1.0f);
  paint_box_border(list, quad(0, 0, 0.2f, 0.1f), kMetrics, style);
  ASSERT_EQ(list.rects.size(), 1u);
  EXPECT_LT(list.rects[0].rect[0], 0.0f);
}

// Offset, radii and side weights keep their defaults, so the caster is the unmoved,
// square-cornered quad until a test changes them.
SurfaceStyle shadow_style(float blur, float spread) {
  SurfaceStyle s;
  s.shadow.corner_mode = ShadowCorners::FollowBox;
  s.shadow.colour = {0, 0, 0, 0.3f};
  s.shadow.blur = blur;
  s.shadow.spread = spread;
  return s;
}

TEST(BoxShadow, NothingWithoutModeAlphaOrBlur) {
  struct Case {
    const char* name;
    SurfaceStyle style;
  };
  // Each case starts from a shadow that would be drawn and spoils one property, so an empty list
  // can be put down to that property alone.
  SurfaceStyle no_mode = shadow_style(4, 2);
  no_mode.shadow.corner_mode.reset();
  SurfaceStyle no_alpha = shadow_style(4, 2);
  no_alpha.shadow.colour[3] = 0.0f;
  SurfaceStyle nan_alpha = shadow_style(4, 2);
  nan_alpha.shadow.colour[3] = kNaN;
  const Case cases[] = {
      {"no corner mode", no_mode},
      {"alpha 0", no_alpha},
      {"alpha NaN", nan_alpha},
      {"blur 0 with a large spread", shadow_style(0, 40)},
      {"negative blur", shadow_style(-3, 4)},
      {"NaN blur", shadow_style(kNaN, 4)},
  };
  for (const Case& c : cases) {
    PaintList list;
    paint_push_box_shadow(list, quad(0, 0, 0.4f, 0.2f), kMetrics, c.style);
    EXPECT_TRUE(list.rects.empty()) << c.name;
    // An unpainted shadow must not raise the list's shadow flag either.
    EXPECT_EQ(list.has_shadow, 0) << c.name;
  }
}

TEST(BoxShadow, NegativeSpreadQuadIsSevenPixelsLargerThanTheCaster) {
  // Caster 240 x 120 pixels centred at (60, -120) pixels from the surface centre.
  SurfaceStyle style = shadow_style(2, -4);
  PaintList list;
  paint_push_box_shadow(list, quad(0.1f, 0.2f, 0.4f, 0.2f), kMetrics, style);
  ASSERT_EQ(list.rects.size(), 1u);
  const PaintRect& r = list.rects[0];
  // The shape is stored as left, top, right, bottom in pixels with y down. The centre 0.1 becomes
  // 60 and the half width is 120, giving -60 and 180.
  const float left = r.shape[0], top = r.shape[1], right = r.shape[2], bottom = r.shape[3];
  EXPECT_NEAR(left, -60.0f, 1e-3);
  EXPECT_NEAR(right, 180.0f, 1e-3);
  EXPECT_NEAR(top, -180.0f, 1e-3);
  EXPECT_NEAR(bottom, -60.0f, 1e-3);
  // Quad edges in pixels (y down).
  const float qx0 = (r.rect[0] - r.rect[2] / 2) * 600, qx1 = (r.rect[0] + r.rect[2] / 2) * 600;
  const float qtop = -(r.rect[1] + r.rect[3] / 2) * 600, qbottom = -(r.rect[1] - r.rect[3] / 2) * 600;
  // The margin is 4 + 3 * 2 + 1 = 11, and adding the spread of -4 leaves 7 on every side. Without
  // the absolute value in the margin the quad would reach only 3 pixels out.
  EXPECT_NEAR(left - qx0, 7.0f, 1e-3);
  EXPECT_NEAR(qx1 - right, 7.0f, 1e-3);
  EXPECT_NEAR(top - qtop, 7.0f, 1e-3);
  EXPECT_NEAR(qbottom - bottom, 7.0f, 1e-3);
  EXPECT_FLOAT_EQ(r.shadow_sigma, 2.0f);
  EXPECT_FLOAT_EQ(r.shadow_spread, -4.0f);
  // The shadow primitive carries no fill or border of its own, so it adds nothing but the shadow.
  EXPECT_EQ(r.fill, (Rgba{}));
  EXPECT_EQ(r.border_sides, (std::array<float, 4>{}));
  EXPECT_EQ(r.border_width, 0.0f);
  EXPECT_EQ(r.shadow_colour, style.shadow.colour);
  EXPECT_EQ(list.has_shadow, 1);
  ASSERT_TRUE(list.shadow_bounds.has_value());
  // With a single shadow the recorded bounds are exactly its quad.
  EXPECT_EQ(*list.shadow_bounds, r.rect);
}

TEST(BoxShadow, ScaleOffsetCornerModesAndSideWeights) {
  // Scale 2 on 1200 x 600: the caster moves by the offset in physical pixels.
  const ViewportMetrics m{1200.0f, 600.0f, 2.0f};
  SurfaceStyle style = shadow_style(3, 1);
  style.shadow.offset = {1.5f, 4.0f};
  // The weights lie on both sides of the range 0 to 1, so clamping shows at each end while 0.5
  // passes unchanged.
  style.shadow.sides = {2.0f, -1.0f, 0.5f, kNaN};
  style.border.radii = {4, 100, -2, 0};
  style.shadow.radius = 6;

  PaintList follow;
  paint_push_box_shadow(follow, quad(0, 0, 0.2f, 0.2f), m, style);  // 120 x 60 pixels
  ASSERT_EQ(follow.rects.size(), 1u);
  const PaintRect& r = follow.rects[0];
  // Offsets are logical pixels: 1.5 and 4 at scale 2 move the caster 3 pixels right and 8 down.
  EXPECT_NEAR(r.shape[0], -60 + 3.0f, 1e-3);
  EXPECT_NEAR(r.shape[1], -30 + 8.0f, 1e-3);
  // Radii: 4·2; 100·2 capped at half the smaller side (30); negative → 0.
  EXPECT_EQ(r.radii, (std::array<float, 4>{8, 30, 0, 0}));
  EXPECT_FLOAT_EQ(r.shadow_sigma, 6.0f);
  EXPECT_FLOAT_EQ(r.shadow_spread, 2.0f);
  EXPECT_EQ(r.shadow_sides[0], 1.0f);
  EXPECT_EQ(r.shadow_sides[1], 0.0f);
  EXPECT_EQ(r.shadow_sides[2], 0.5f);
  // Margin 2 + 18 + 1 plus spread 2: 23 pixels around the caster.
  EXPECT_NEAR((r.rect[0] - r.rect[2] / 2) * 600, r.shape[0] - 23, 1e-2);
  // The surface is 600 pixels high, so one vertical window unit is 300 pixels here, not 600.
  EXPECT_NEAR(-(r.rect[1] + r.rect[3] / 2) * 300, r.shape[1] - 23, 1e-2);

  style.shadow.corner_mode = ShadowCorners::Uniform;
  PaintList uniform;
  paint_push_box_shadow(uniform, quad(0, 0, 0.2f, 0.2f), m, style);
  // The uniform radius of 6 doubles with the scale to 12, below the cap of 30, and the box's own
  // radii are ignored.
  EXPECT_EQ(uniform.rects[0].radii, (std::array<float, 4>{12, 12, 12, 12}));

  style.shadow.corner_mode = ShadowCorners::Square;
  PaintList square;
  paint_push_box_shadow(square, quad(0, 0, 0.2f, 0.2f), m, style);
  EXPECT_EQ(square.rects[0].radii, (std::array<float, 4>{}));

  // Two shadows: the bounds cover both quads.
  paint_push_box_shadow(square, quad(0.5f, 0.5f, 0.2f, 0.2f), m, style);
  ASSERT_TRUE(square.shadow_bounds.has_value());
  const auto& b = *square.shadow_bounds;
  const auto& q0 = square.rects[0].rect;
  const auto& q1 = square.rects[1].rect;
  // The left edge of the bounds comes from the first shadow at the centre and the right edge from
  // the second one at 0.5, so neither quad alone would pass.
  EXPECT_FLOAT_EQ(b[0] - b[2] / 2, q0[0] - q0[2] / 2);
  EXPECT_FLOAT_EQ(b[0] + b[2] / 2, q1[0] + q1[2] / 2);
}

// A clock the test moves by hand.
struct FakeTime {
  // Starting at 1000 seconds leaves room to set the clock back without an unsigned value running
  // below zero.
  Instant now{1000, 0};
  // The lambda reads `now` through `this` on each call, so changing the member moves the clock.
  // The object has to stay in place, because the stored pointer would not follow it.
  RingClock clock{[this] { return now; }};
  void advance_ms(std::uint64_t ms) { now = quorrel_controller::instant_add_nanos(now, ms * 1000000); }
};

// Head and base colours differ only in alpha, so a segment's brightness can be read from that one
// channel. Both alignments keep their centred default.
RingStyle busy_ring() {
  RingStyle r;
  r.period_nanos = 72000000;
  r.segments = 12;
  r.box_size = 22;
  r.thickness = 4.5f;
  r.radius_fraction = 0.44f;
  r.head_colour = {0.1f, 0.2f, 0.3f, 1.0f};
  r.base_colour = {0.1f, 0.2f, 0.3f, 0.18f};
  return r;
}

TEST(ActivityRing, PhaseFiveLightsSegmentFiveAndFadesSegmentFour) {
  FakeTime time;
  const RingStyle style = busy_ring();
  PaintList first;
  paint_push_ring(style, first, quad(0, 0, 0.2f, 0.2f), kMetrics, time.clock);  // fixes the reference
  // Twelve segments with four vertices each; segment i starts at vertex 4 * i, which the indexing
  // below relies on.
  ASSERT_EQ(first.vertices.size(), 48u);
  // At phase 0 segment 0 is the head.
  EXPECT_EQ(first.vertices[0].color, style.head_colour);

  // Five whole periods give a phase of exactly 5, so the head colour can be compared without a
  // tolerance.
  time.advance_ms(5 * 72);
  PaintList list;
  paint_push_ring(style, list, quad(0, 0, 0.2f, 0.2f), kMetrics, time.clock);
  ASSERT_EQ(list.vertices.size(), 48u);
  ASSERT_EQ(list.indices.size(), 72u);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(list.vertices[5 * 4 + v].color, style.head_colour);
  // Twelve segments have a tail of 0.58 * 12 = 6.96. One step behind the head the squared fade is
  // about 0.733, so the alpha is about 0.18 + 0.733 * 0.82 = 0.78.
  const float fade = (1.0f - 1.0f / 6.96f) * (1.0f - 1.0f / 6.96f);
  EXPECT_NEAR(list.vertices[4 * 4].color[3], 0.18f + fade * (1.0f - 0.18f), 1e-5);
  EXPECT_FLOAT_EQ(list.vertices[4 * 4].color[0], 0.1f);
  // Segment 6 lies eleven segments behind the head: beyond the tail, base colour.
  EXPECT_EQ(list.vertices[6 * 4].color, style.base_colour);
  // Segment 0 lies five behind: (1 - 5/6.96)².
  const float fade5 = (1.0f - 5.0f / 6.96f) * (1.0f - 5.0f / 6.96f);
  EXPECT_NEAR(list.vertices[0].color[3], 0.18f + fade5 * 0.82f, 1e-5);
}

TEST(ActivityRing, GeometryAlignmentAndIndices) {
  FakeTime time;
  RingStyle style = busy_ring();
  PaintList list;
  // Two vertices already in the list: the ring's indices follow them.
  list.vertices.resize(2);
  const LayoutRect q = quad(0.0f, 0.0f, 0.2f, 0.1f);  // 120 x 60 pixels, larger than the 22-pixel box
  paint_push_ring(style, list, q, kMetrics, time.clock);
  ASSERT_EQ(list.vertices.size(), 2u + 48u);
  EXPECT_EQ((std::vector<std::uint16_t>(list.indices.begin(), list.indices.begin() + 6)),
            (std::vector<std::uint16_t>{2, 3, 4, 4, 5, 2}));
  // The second segment starts four vertices after the first, at 2 + 4 = 6.
  EXPECT_EQ(list.indices[6], 6);
  // Outer radius 22·0.44 = 9.68 pixels, inner 9.68 - 4.5 = 5.18; segment 0 is
  // centred straight down in window units (angle -π/2).
  const float half_arc = 0.36f * 2 * std::numbers::pi_v<float> / 12;
  // Within a segment the vertices run outer start, outer end, inner end, inner start. Vertex 2 is
  // therefore the first outer corner and vertex 4 the inner corner at the far angle.
  const MeshVertex& outer0 = list.vertices[2];
  const MeshVertex& inner1 = list.vertices[4];
  EXPECT_NEAR(outer0.position[0] * 600, 9.68f * std::cos(-std::numbers::pi_v<float> / 2 - half_arc), 1e-3);
  EXPECT_NEAR(outer0.position[1] * 600, 9.68f * std::sin(-std::numbers::pi_v<float> / 2 - half_arc), 1e-3);
  EXPECT_NEAR(std::hypot(inner1.position[0], inner1.position[1]) * 600, 5.18f, 1e-3);
  EXPECT_EQ(outer0.clip_rect, quorrel_controller::kNoClipRect);
  EXPECT_EQ(outer0.clip_radius, (std::array<float, 4>{}));

  // The ring is symmetric, so its vertices average to the box centre. Left
  // and top alignment put the 22-pixel box into the quad's top-left corner,
  // right (code 1 or 4) and bottom alignment into the opposite one.
  auto centre_of = [&](std::uint8_t horizontal, std::uint8_t vertical) {
    style.horizontal_align = horizontal;
    style.vertical_align = vertical;
    PaintList ring;
    // A fresh list keeps the two filler vertices, which would pull the average off, out of the
    // sum.
    paint_push_ring(style, ring, q, kMetrics, time.clock);
    double sx = 0, sy = 0;
    for (const MeshVertex& v : ring.vertices) {
      sx += v.position[0];
      sy += v.position[1];
    }
    return std::array<double, 2>{sx / ring.vertices.size() * 600, sy / ring.vertices.size() * 600};
  };
  struct Align {
    std::uint8_t horizontal, vertical;
    double x, y;  // expected centre in pixels from the surface centre, y up
  };
  // In the 120 x 60 pixel quad the 22-pixel box keeps its centre 11 pixels from an edge: 60 - 11 =
  // 49 across and 30 - 11 = 19 up. The unknown codes 7 and 9 fall back to the centre.
  for (const Align a : {Align{0, 0, -49, 19}, Align{0, 1, -49, 19}, Align{1, 3, 49, -19}, Align{4, 2, 49, 0},
                        Align{2, 3, 0, -19}, Align{7, 9, 0, 0}}) {
    const auto c = centre_of(a.horizontal, a.vertical);
    EXPECT_NEAR(c[0], a.x, 1e-3) << int(a.horizontal) << "/" << int(a.vertical);
    EXPECT_NEAR(c[1], a.y, 1e-3) << int(a.horizontal) << "/" << int(a.vertical);
  }
}

TEST(ActivityRing, ShrinksToASmallQuad) {
  FakeTime time;
  PaintList list;
  // 10 x 16 pixels: the box is 10 pixels; outer radius max(4.4, 1.25·4.5) = 5.625.
  paint_push_ring(busy_ring(), list, quad(0, 0, 10.0f / 600, 16.0f / 600), kMetrics, time.clock);
  ASSERT_EQ(list.vertices.size(), 48u);
  // Each step of four lands on a segment's first outer corner, and three further on is its inner
  // one. The inner radius is 1.6875 here, because 5.625 - 4.5 = 1.125 lies below the floor of 0.3
  // times the outer radius.
  for (std::size_t i = 0; i < list.vertices.size(); i += 4) {
    const auto& p = list.vertices[i].position;
    EXPECT_NEAR(std::hypot(p[0], p[1]) * 600, 5.625f, 1e-3);
    const auto& in = list.vertices[i + 3].position;
    EXPECT_NEAR(std::hypot(in[0], in[1]) * 600, std::max(5.625f - 4.5f, 0.3f * 5.625f), 1e-3);
  }
}

TEST(ActivityRing, NoSegmentsDrawNothingAndAnEarlierClockReadsZero) {
  FakeTime time;
  RingStyle none = busy_ring();
  // The clock is read before the segment count is tested, so this empty ring still fixes the
  // reference at 1000 seconds for the checks that follow.
  none.segments = 0;
  PaintList list;
  paint_push_ring(none, list, quad(0, 0, 0.2f, 0.2f), kMetrics, time.clock);  // fixes the reference
  EXPECT_TRUE(list.vertices.empty());
  EXPECT_TRUE(list.indices.empty());

  // The clock going backwards counts as no time elapsed: segment 0 is the head.
  time.now = Instant{999, 500};
  EXPECT_EQ(time.clock.elapsed_seconds(), 0.0);
  paint_push_ring(busy_ring(), list, quad(0, 0, 0.2f, 0.2f), kMetrics, time.clock);
  EXPECT_EQ(list.vertices[0].color, busy_ring().head_colour);

  // Seconds and nanoseconds borrow correctly.
  time.now = Instant{1001, 250000000};
  // Measured from 1000 seconds: the earlier reading at 999 did not move the reference.
  EXPECT_DOUBLE_EQ(time.clock.elapsed_seconds(), 1.25);
  time.now = Instant{1002, 0};
  time.clock.elapsed_nanos();
  FakeTime later;
  later.now = Instant{5, 900000000};
  later.clock.elapsed_nanos();
  later.now = Instant{6, 100000000};
  // From 5.9 to 6.1 seconds the nanosecond part is negative, so one second is borrowed. Without
  // the borrow the parts would not form the difference of 200000000.
  EXPECT_DOUBLE_EQ(later.clock.elapsed_nanos(), 200000000.0);
}

TEST(ActivityRing, ShortPeriodsCountAsSixteenMilliseconds) {
  FakeTime time;
  RingStyle style = busy_ring();
  style.period_nanos = 1000;  // 1 µs
  PaintList list;
  paint_push_ring(style, list, quad(0, 0, 0.2f, 0.2f), kMetrics, time.clock);
  // Three floored periods put the head on segment 3. With the period of 1000 ns taken as given,
  // the phase would be 48000, a multiple of 12, and segment 0 would be the head instead.
  time.advance_ms(3 * 16);
  // Without a new list, vertex 12 would still belong to the ring painted before time moved.
  list = PaintList{};
  paint_push_ring(style, list, quad(0, 0, 0.2f, 0.2f), kMetrics, time.clock);
  EXPECT_EQ(list.vertices[3 * 4].color, style.head_colour);
}

TEST(ActivityRing, SegmentsBeyondSixteenBitIndicesAreLeftOut) {
  FakeTime time;
  RingStyle style = busy_ring();
  style.segments = 20000;  // would need 80,000 vertices
  PaintList list;
  list.vertices.resize(10);
  paint_push_ring(style, list, quad(0, 0, 0.2f, 0.2f), kMetrics, time.clock);
  // After the 10 existing vertices 65526 places remain, enough for 16381 whole segments. That
  // makes 65534 vertices, and another four would pass 65536.
  EXPECT_EQ(list.vertices.size(), 10u + 4u * 16381u);
  EXPECT_LE(list.vertices.size(), 65536u);
  EXPECT_EQ(list.indices.size(), 6u * 16381u);
  // A segment's last index returns to its first vertex, so this is the base of the last segment,
  // 65530, which still fits in 16 bits without wrapping.
  EXPECT_EQ(list.indices.back(), 10 + 4 * 16380);
}

TEST(ActivityRing, ProcessClockIsSharedAndMonotonic) {
  RingClock& a = process_ring_clock();
  EXPECT_EQ(&a, &process_ring_clock());
  const double t0 = a.elapsed_seconds();
  const double t1 = a.elapsed_seconds();
  // An earlier paint in the same process may have fixed the reference already, so the first
  // reading can be above 0 and only the order is checked.
  EXPECT_GE(t0, 0.0);
  EXPECT_GE(t1, t0);
}

}  // namespace
}  // namespace daxo::quorrel_renderer

namespace daxo::quorrel_renderer {
namespace {

TEST(OutlinedFieldBox, GapCoversTheTopBorderInsideTheBox) {
  // One pixel is 0.002 window units across and 0.004 up. The unequal sides would expose a
  // conversion done along the wrong axis.
  const ViewportMetrics metrics{1000.0f, 500.0f, 1.0f};
  BoxStyle style;
  for (BorderSide* side : {&style.top, &style.right, &style.bottom, &style.left})
    *side = BorderSide{BorderStyle::Solid, 0, 0, Rgba{0.2f, 0.3f, 0.4f, 1.0f}, 1.0f};
  const Rgba fill{1, 1, 1, 1}, gap{0.9f, 0.9f, 0.9f, 1.0f};
  const LayoutRect box{{0.0f, 0.0f}, {0.4f, 0.2f}};  // x -0.2..0.2, y -0.1..0.1
  // The count is measured rather than written down, because a uniform box may come out as one
  // primitive or in split form depending on its size.
  const std::size_t plain = [&] {
    PaintList list;
    paint_box(list, box, metrics, fill, style);
    return list.rects.size();
  }();

  PaintList inside;
  outlined_field_box(inside, box, metrics, style, fill, gap, -0.1f, 0.0f);
  ASSERT_EQ(inside.rects.size(), plain + 1);
  // The strip is the last rectangle, since it has to cover the border already drawn.
  const auto& strip = inside.rects.back();
  EXPECT_EQ(strip.fill, gap);
  EXPECT_NEAR(strip.rect[0] - strip.rect[2] / 2, -0.104f, 1e-5) << "widened by 2 px";
  EXPECT_NEAR(strip.rect[1] + strip.rect[3] / 2, 0.1f, 1e-6) << "from the top edge";
  // The border is 1 pixel wide, so the strip is 2.5 pixels high, 2.5 * 0.004 = 0.01, which is
  // above the 2-pixel minimum.
  EXPECT_NEAR(strip.rect[3], 2.5f * 2.0f / 500.0f, 1e-6) << "border width plus 1.5 px";

  PaintList at_edge;
  // The gap runs past the right edge at 0.2, so it is cut there, and widening cannot push it out
  // again.
  outlined_field_box(at_edge, box, metrics, style, fill, gap, 0.15f, 0.5f);
  ASSERT_EQ(at_edge.rects.size(), plain + 1);
  EXPECT_NEAR(at_edge.rects.back().rect[0] + at_edge.rects.back().rect[2] / 2, 0.2f, 1e-6) << "cut at the edge";

  PaintList outside;
  // Both ends clamp to 0.2, the gap has no length left and no strip is added.
  outlined_field_box(outside, box, metrics, style, fill, gap, 0.3f, 0.5f);
  EXPECT_EQ(outside.rects.size(), plain);
  BoxStyle no_top = style;
  // Removing the top side also ends the uniform border, so the box is drawn side by side. The
  // count is therefore compared with a box of this same style and not with `plain`.
  no_top.top.style.reset();
  PaintList without;
  outlined_field_box(without, box, metrics, no_top, fill, gap, -0.1f, 0.0f);
  PaintList reference;
  paint_box(reference, box, metrics, fill, no_top);
  EXPECT_EQ(without.rects.size(), reference.rects.size());
}

}  // namespace
}  // namespace daxo::quorrel_renderer
