/*
 * Pins down the geometry that the paint helpers append to a PaintList, and how whole lists are
 * cloned and joined. Rectangles are stored as centre and size in layout units with y pointing up,
 * and a viewport is 2 units across, so the tests recover an edge as centre plus or minus half the
 * size. The helpers append to the list they are given, so a test that counts or indexes pieces
 * starts with a fresh one. Text size rounding and image id allocation are checked on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_controller {
namespace {

// An opaque black fill with a black shadow; sigma and alpha are the two values that decide whether
// the shadow counts.
PaintRect shadow(float cx, float cy, float w, float h, float sigma, float alpha) {
  PaintRect r = plain_fill(cx, cy, w, h, {0, 0, 0, 1});
  r.shadow_sigma = sigma;
  r.shadow_colour = {0, 0, 0, alpha};
  return r;
}

TEST(PaintList, ShadowBoundsCoverOnlyRealShadows) {
  PaintList l;
  paint_push_rect(shadow(0, 0, 1, 1, 0, 1), l);  // blur 0: not a shadow
  paint_push_rect(shadow(0, 0, 1, 1, 2, 0), l);  // alpha 0: not a shadow
  EXPECT_FALSE(l.shadow_bounds);
  EXPECT_EQ(l.has_shadow, 0);
  EXPECT_EQ(l.rects.size(), 2u);

  // The boxes span -0.25..0.25 and 0.25..0.75 on both axes. Their union, -0.25..0.75, is stored as
  // centre 0.25 and size 1; the blur does not widen it here.
  paint_push_rect(shadow(0, 0, 0.5f, 0.5f, 2, 1), l);
  paint_push_rect(shadow(0.5f, 0.5f, 0.5f, 0.5f, 2, 1), l);
  ASSERT_TRUE(l.shadow_bounds);
  EXPECT_EQ(l.has_shadow, 1);
  const auto& b = *l.shadow_bounds;
  EXPECT_FLOAT_EQ(b[0], 0.25f);
  EXPECT_FLOAT_EQ(b[1], 0.25f);
  EXPECT_FLOAT_EQ(b[2], 1.0f);
  EXPECT_FLOAT_EQ(b[3], 1.0f);
}

TEST(PaintList, RoundedRectSplitsLargeShapes) {
  const ViewportMetrics m{1200, 1200, 1};
  struct Case {
    float w, h, fill_alpha;
    std::size_t expected;
  } cases[] = {
      {0.5f, 0.5f, 1.0f, 5},         // 300x300 px: inner 282x282, split with centre
      {0.5f, 0.5f, 0.0f, 4},         // transparent fill: the four bands only
      {1.0f / 3.0f, 0.5f, 1.0f, 1},  // 200x300 px: inner area below 65,536
  };
  // Splitting depends on the inner area left after taking 9 px off each side: 282 * 282 = 79,524
  // px is split, while 182 * 282 = 51,324 px stays one piece.
  for (const Case& c : cases) {
    PaintList l;
    paint_push_rounded_rect(l, {{0, 0}, {c.w, c.h}}, m, {8, 8, 8, 8}, {1, 1, 1, c.fill_alpha}, {0, 0, 0, 1},
                            0, {1, 1, 1, 1}, 0);
    EXPECT_EQ(l.rects.size(), c.expected) << c.w << "x" << c.h << " alpha " << c.fill_alpha;
  }
  PaintList l;
  paint_push_rounded_rect(l, {{0, 0}, {0.5f, 0.5f}}, m, {8, 8, 8, 8}, {1, 1, 1, 1}, {0, 0, 0, 1}, 0,
                          {1, 1, 1, 1}, 0);
  // The centre comes first and the bands follow. It lies clear of the corners, so its radii are 0,
  // and it is 18 px narrower than the box: 0.5 - 0.03 = 0.47 units.
  const PaintRect& centre = l.rects[0];
  EXPECT_EQ(centre.radii[0], 0.0f);
  EXPECT_NEAR(centre.rect[2], 0.5f - 2 * 18.0f / 1200.0f, 1e-6);
  // Every piece keeps the full pixel shape.
  for (const PaintRect& r : l.rects) {
    // Half of the whole box's 300 px to each side, not the extent of the piece, so that bands
    // agree on where the rounded corners lie.
    EXPECT_FLOAT_EQ(r.shape[0], -150.0f);
    EXPECT_FLOAT_EQ(r.shape[2], 150.0f);
  }
  EXPECT_EQ(l.rects[1].radii[0], 8.0f);
}

TEST(PaintList, RoundedRectClampsRadiiAndBorder) {
  const ViewportMetrics m{100, 100, 2};
  PaintList l;
  // The box is 10 x 20 px. A radius of 50 becomes 100 px at scale 2 and is cut to 5, and the
  // negative border width becomes 0. The final argument arrives unchanged as the route.
  paint_push_rounded_rect(l, {{0, 0}, {0.2f, 0.4f}}, m, {50, 1, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 1}, -3,
                          {1, 1, 1, 1}, 1);
  ASSERT_EQ(l.rects.size(), 1u);
  EXPECT_FLOAT_EQ(l.rects[0].radii[0], 5.0f);  // half of the 10 px short side
  EXPECT_FLOAT_EQ(l.rects[0].radii[1], 2.0f);  // 1 logical px at scale 2
  EXPECT_EQ(l.rects[0].border_width, 0.0f);
  EXPECT_EQ(l.rects[0].route, 1);
}

TEST(PaintList, DashedTopSide) {
  // 100 logical pixels wide at scale 1 on a 256 px wide surface (exact in binary).
  const ViewportMetrics m{256, 256, 1};
  const LayoutRect quad{{0, 0}, {0.78125f, 0.78125f}};
  BorderSide side{BorderStyle::Dashed, 4, 4, {1, 0, 0, 1}, 1};
  PaintList l;
  paint_push_border_side(l, quad, m, side, true);
  // A dash starts every 8 px, at 0, 8, ... 96, which makes 13. The last one covers 96 to 100 px,
  // so it ends on the box edge at full length.
  ASSERT_EQ(l.rects.size(), 13u);
  const PaintRect& first = l.rects.front();
  EXPECT_FLOAT_EQ(first.rect[0] - first.rect[2] / 2, -0.390625f);
  const PaintRect& last = l.rects.back();
  EXPECT_FLOAT_EQ(last.rect[0] + last.rect[2] / 2, 0.390625f);
  EXPECT_FLOAT_EQ(last.rect[2], 0.03125f);                        // 4 px
  EXPECT_FLOAT_EQ(first.rect[1] + first.rect[3] / 2, 0.390625f);  // on the top edge

  // With no gap the step is the dash length alone: 100 / 4 = 25 dashes, each starting where the
  // one before ends.
  side.gap = 0;
  PaintList touching;
  paint_push_border_side(touching, quad, m, side, true);
  EXPECT_EQ(touching.rects.size(), 25u);
  EXPECT_FLOAT_EQ(touching.rects[0].rect[0] + touching.rects[0].rect[2] / 2,
                  touching.rects[1].rect[0] - touching.rects[1].rect[2] / 2);
}

TEST(PaintList, BorderSidesThatDrawNothing) {
  const ViewportMetrics m{200, 200, 1};
  const LayoutRect quad{{0, 0}, {1, 1}};
  // One list collects all four calls, so a single stray rectangle fails the test. The cases are a
  // missing style, zero width on a horizontal and on a vertical side, and a box without height.
  PaintList l;
  paint_push_border_side(l, quad, m, BorderSide{std::nullopt, 0, 0, {1, 1, 1, 1}, 2}, true);
  paint_push_border_side(l, quad, m, BorderSide{BorderStyle::Solid, 0, 0, {1, 1, 1, 1}, 0}, false);
  paint_push_vertical_border_side(l, quad, m, BorderSide{BorderStyle::Solid, 0, 0, {1, 1, 1, 1}, 0}, true);
  paint_push_vertical_border_side(l, {{0, 0}, {1, 0}}, m,
                                  BorderSide{BorderStyle::Solid, 0, 0, {1, 1, 1, 1}, 2}, true);
  EXPECT_TRUE(l.rects.empty());
}

TEST(PaintList, VerticalSidesRunFromTheTopDown) {
  const ViewportMetrics m{200, 200, 1};
  const LayoutRect quad{{0, 0}, {1, 1}};
  PaintList solid;
  paint_push_vertical_border_side(solid, quad, m, BorderSide{BorderStyle::Solid, 0, 0, {1, 1, 1, 1}, 2},
                                  false);
  ASSERT_EQ(solid.rects.size(), 1u);
  EXPECT_NEAR(solid.rects[0].rect[0] + solid.rects[0].rect[2] / 2, 0.5f, 1e-6);  // right edge
  // 2 px on a 200 px viewport: 2 * 2 / 200 = 0.02 units.
  EXPECT_NEAR(solid.rects[0].rect[2], 0.02f, 1e-6);
  // A straight side carries no pixel shape, unlike the rounded pieces. NaN never compares equal,
  // even to itself, hence isnan.
  EXPECT_TRUE(std::isnan(solid.rects[0].shape[0]));

  const ViewportMetrics m2{256, 256, 1};
  const LayoutRect tall{{0, 0}, {0.78125f, 0.78125f}};
  PaintList dashed;
  paint_push_vertical_border_side(dashed, tall, m2, BorderSide{BorderStyle::DashedAlt, 4, 4, {1, 1, 1, 1}, 1},
                                  true);
  // Same numbers as the dashed top side, turned downwards: dash 13 starts 96 px below the top and
  // fills the last 4 px.
  ASSERT_EQ(dashed.rects.size(), 13u);
  EXPECT_FLOAT_EQ(dashed.rects[0].rect[1] + dashed.rects[0].rect[3] / 2, 0.390625f);  // starts at the top
  EXPECT_FLOAT_EQ(dashed.rects.back().rect[1] - dashed.rects.back().rect[3] / 2,
                  -0.390625f);  // cut at the bottom
  EXPECT_FLOAT_EQ(dashed.rects.back().rect[3], 0.03125f);
  EXPECT_FLOAT_EQ(dashed.rects[0].rect[0] - dashed.rects[0].rect[2] / 2, -0.390625f);  // left band
}

// Two reference geometries of a box's left and right sides.
TEST(PaintList, VerticalSideReferenceGeometry) {
  // Width 1 at scale 2 in a viewport 1000 wide: 0.004 wide, ending at the
  // box's right edge.
  const LayoutRect box{{0.1f, 0}, {0.5f, 0.5f}};
  PaintList right;
  paint_push_vertical_border_side(right, box, ViewportMetrics{1000, 1000, 2},
                                  BorderSide{BorderStyle::Solid, 0, 0, {1, 1, 1, 1}, 1}, false);
  ASSERT_EQ(right.rects.size(), 1u);
  EXPECT_NEAR(right.rects[0].rect[2], 0.004f, 1e-7);
  // The box's right edge is 0.1 + 0.5 / 2 = 0.35; the band lies inside it.
  EXPECT_NEAR(right.rects[0].rect[0] + right.rects[0].rect[2] / 2, 0.35f, 1e-6);
  EXPECT_NEAR(right.rects[0].rect[3], 0.5f, 1e-6);

  // Dash 4 and gap 4 on a box 10 logical pixels (0.02 units) high at scale 1
  // in a viewport 1000 high: a dash of 0.008 from the top, then 0.016 lower a
  // second one cut at the bottom to 0.004.
  const LayoutRect short_box{{0, 0}, {0.5f, 0.02f}};
  PaintList dashed;
  paint_push_vertical_border_side(dashed, short_box, ViewportMetrics{1000, 1000, 1},
                                  BorderSide{BorderStyle::DashedAlt, 4, 4, {1, 1, 1, 1}, 1}, true);
  ASSERT_EQ(dashed.rects.size(), 2u);
  // With y pointing up, the top edge is the centre plus half the height, and lower dashes have
  // smaller values.
  const auto top = [](const auto& r) { return r.rect[1] + r.rect[3] / 2; };
  EXPECT_NEAR(top(dashed.rects[0]), 0.01f, 1e-6);
  EXPECT_NEAR(dashed.rects[0].rect[3], 0.008f, 1e-6);
  EXPECT_NEAR(top(dashed.rects[1]), 0.01f - 0.016f, 1e-6);
  // The second dash starts 8 px down a 10 px side, so only 2 px of its 4 remain: 2 * 2 / 1000 =
  // 0.004.
  EXPECT_NEAR(dashed.rects[1].rect[3], 0.004f, 1e-6);
}

TEST(PaintList, CloneIsDeepExceptCachedLayers) {
  PaintList l;
  l.rects.push_back(plain_fill(0, 0, 1, 1, {1, 1, 1, 1}));
  PaintChild child;
  child.list = std::make_unique<PaintList>();
  child.list->rects.push_back(plain_fill(0, 0, 1, 1, {0, 0, 0, 1}));
  child.cached_layer = std::make_shared<PaintList>();
  // The child owns its list through a unique_ptr, so it can only be moved in, and a clone has to
  // build a new list of its own.
  l.children.push_back(std::move(child));
  PaintList copy = paint_list_clone(l);
  ASSERT_EQ(copy.children.size(), 1u);
  EXPECT_NE(copy.children[0].list.get(), l.children[0].list.get());
  EXPECT_EQ(copy.children[0].list->rects.size(), 1u);
  // Both shared pointers refer to the same layer, so a change made to it through one list shows in
  // the other.
  EXPECT_EQ(copy.children[0].cached_layer, l.children[0].cached_layer);
}

TEST(PaintList, TextSizesRoundToQuarterPixels) {
  // Rounding goes to the nearest quarter: 13.1 * 4 = 52.4 gives 52 quarters, 13.13 * 4 = 52.52
  // gives 53. Results below 1 are raised to 1.
  EXPECT_EQ(round_text_size(13.1f), 13.0f);
  EXPECT_EQ(round_text_size(13.13f), 13.25f);
  EXPECT_EQ(round_text_size(0.2f), 1.0f);
  // Floats of this size are 0.125 apart, so the literal is stored as 2000000.25, already a whole
  // number of quarters, and must come back unchanged.
  EXPECT_EQ(round_text_size(2000000.3f), 2000000.3f);
  EXPECT_TRUE(std::isinf(round_text_size(INFINITY)));
}

TEST(PaintList, ImageIdsAreUniqueAndNeverZeroAcrossThreads) {
  constexpr int kThreads = 4, kEach = 500;
  // Sized before the threads start, so the outer vector never reallocates under them. Each thread
  // appends to its own inner vector, which leaves next_image_id as the only thing they contend
  // for.
  std::vector<std::vector<std::uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(next_image_id());
    });
  // Joining first makes the ids written by the threads visible to the merge below.
  for (auto& th : threads) th.join();
  std::vector<std::uint64_t> all;
  for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  // Sorting puts equal ids side by side for adjacent_find and would bring a zero to the front.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_NE(all.front(), 0u);
}

}  // namespace
}  // namespace daxo::quorrel_controller

namespace daxo::quorrel_controller {
namespace {

TEST(PaintListAppend, OffsetsIndicesMergesBoundsAndRefusesOverflow) {
  PaintList a, b;
  a.vertices.resize(3);
  a.indices = {0, 1, 2};
  a.shadow_bounds = std::array<float, 4>{0.0f, 0.0f, 2.0f, 2.0f};
  b.vertices.resize(4);
  b.indices = {0, 2, 3};
  b.rects.resize(2);
  b.shadow_bounds = std::array<float, 4>{2.0f, 0.0f, 2.0f, 4.0f};
  b.has_shadow = 1;
  ASSERT_TRUE(paint_list_append(a, std::move(b)).ok());
  EXPECT_EQ(a.vertices.size(), 7u);
  // The indices of b move up by the 3 vertices already in a: 0, 2, 3 become 3, 5, 6.
  EXPECT_EQ(a.indices, (std::vector<std::uint16_t>{0, 1, 2, 3, 5, 6}));
  EXPECT_EQ(a.rects.size(), 2u);
  // In x, -1..1 and 1..3 join to -1..3, centre 1 and size 4; in y, -2..2 already contains -1..1.
  EXPECT_EQ(*a.shadow_bounds, (std::array<float, 4>{1.0f, 0.0f, 4.0f, 4.0f}));
  EXPECT_EQ(a.has_shadow, 1);

  PaintList nan_bounds;
  // A NaN centre makes both x edges NaN, so the merged width of 2 can only come from the other
  // list.
  nan_bounds.shadow_bounds = std::array<float, 4>{std::nanf(""), 0.0f, 2.0f, 2.0f};
  PaintList other;
  other.shadow_bounds = std::array<float, 4>{0.0f, 0.0f, 2.0f, 2.0f};
  ASSERT_TRUE(paint_list_append(nan_bounds, std::move(other)).ok());
  EXPECT_EQ((*nan_bounds.shadow_bounds)[2], 2.0f) << "a NaN edge takes the other operand";

  PaintList big, more;
  big.vertices.resize(65000);
  big.indices = {64999};
  more.vertices.resize(536);
  more.indices = {535};
  const auto status = paint_list_append(big, std::move(more));
  EXPECT_FALSE(status.ok()) << "65,536 vertices would wrap the 16-bit indices";
  // A refused append must leave the target as it was, since the caller keeps using it, as the next
  // append does.
  EXPECT_EQ(big.vertices.size(), 65000u);
  EXPECT_EQ(big.indices, (std::vector<std::uint16_t>{64999}));
  PaintList fits;
  // One vertex fewer is accepted: 65,000 + 535 = 65,535 vertices, and the last index becomes
  // 65,000 + 534 = 65,534.
  fits.vertices.resize(535);
  fits.indices = {534};
  ASSERT_TRUE(paint_list_append(big, std::move(fits)).ok());
  EXPECT_EQ(big.indices.back(), 65534);
}

}  // namespace
}  // namespace daxo::quorrel_controller
