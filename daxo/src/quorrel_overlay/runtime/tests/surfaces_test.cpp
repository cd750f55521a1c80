#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_overlay/runtime/hint_bubble.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_widgets/layout/stack.hpp"

namespace daxo::quorrel_overlay::runtime {
namespace {

constexpr qc::Instant kT0{100, 0};
qc::Instant at_ms(std::uint64_t ms) { return qc::instant_add_nanos(kT0, ms * 1'000'000); }

TEST(OverlaySurfaces, DropdownRevealTimeline) {
  const ViewportMetrics vm{400, 400, 1};
  DropdownMenuSurface down(SurfaceStyle{}, true);
  EXPECT_TRUE(down.is_animating());
  EXPECT_TRUE(down.paint({{0, 0}, {1, 1}}, vm).rects.empty());  // progress 0 paints nothing
  down.advance_animation(kT0, vm);
  down.advance_animation(at_ms(50), vm);
  EXPECT_NEAR(down.progress(), 0.875f, 1e-6);
  // A 200 px high frame reveals 175 px at its top edge while opening downward.
  const LayoutRect frame{{0, 0}, {1, 1}};  // 200 px in a 400 px window
  const LayoutRect r = down.revealed(frame);
  EXPECT_NEAR(r.size.y * 200, 175, 1e-3);
  EXPECT_NEAR(r.center.y + r.size.y / 2, 0.5f, 1e-6);
  EXPECT_EQ(down.content_rect(frame, vm), r);
  // While opening the paint is one clipped group.
  qc::PaintList l = down.paint(frame, vm);
  ASSERT_EQ(l.children.size(), 1u);
  EXPECT_EQ(l.children[0].clip, 1);
  DropdownMenuSurface up(SurfaceStyle{}, false);
  up.advance_animation(kT0, vm);
  up.advance_animation(at_ms(50), vm);
  EXPECT_NEAR(up.revealed(frame).center.y - up.revealed(frame).size.y / 2, -0.5f, 1e-6);
  // The deadline is the earlier of the next frame and the end; none after it.
  ASSERT_TRUE(down.next_repaint_deadline().has_value());
  EXPECT_EQ(*down.next_repaint_deadline(), qc::instant_add_nanos(at_ms(50), kOverlayFrameNanos));
  down.advance_animation(at_ms(95), vm);
  EXPECT_EQ(*down.next_repaint_deadline(), at_ms(100));
  down.advance_animation(at_ms(250), vm);
  EXPECT_EQ(down.progress(), 1.0f);
  EXPECT_FALSE(down.next_repaint_deadline().has_value());
  EXPECT_FALSE(down.is_animating());
  // An instant before the start gives progress 0.
  DropdownMenuSurface early(SurfaceStyle{}, true);
  early.advance_animation(at_ms(10), vm);
  early.advance_animation(kT0, vm);
  EXPECT_EQ(early.progress(), 0.0f);
}

TEST(OverlaySurfaces, BarrierFadeAndActivation) {
  const ViewportMetrics vm{400, 400, 1};
  int dismissed = 0;
  QuorrelOverlayBarrier b({0, 0, 0, 0.4f}, [&] { ++dismissed; });
  EXPECT_EQ(b.fade(), 0.0f);
  b.advance_animation(kT0, vm);
  b.advance_animation(at_ms(50), vm);
  EXPECT_NEAR(b.fade(), 0.5f, 1e-6);
  const qc::PaintList l = b.paint({{0, 0}, {2, 2}}, vm);
  ASSERT_EQ(l.rects.size(), 1u);
  EXPECT_NEAR(l.rects[0].fill[3], 0.2f, 1e-6);
  const LayoutRect local{{0, 0}, {2, 2}};
  EXPECT_TRUE(b.on_activate({1, 1}, local, vm));  // the edge counts as inside
  EXPECT_FALSE(b.on_activate({1.5f, 0}, local, vm));
  EXPECT_EQ(dismissed, 1);
  // A barrier without a dismiss callback still takes the tap; without dim it
  // paints nothing and does not animate.
  QuorrelOverlayBarrier guard({0, 0, 0, 0}, nullptr);
  EXPECT_TRUE(guard.on_activate({0, 0}, local, vm));
  EXPECT_FALSE(guard.is_animating());
  EXPECT_TRUE(guard.paint(local, vm).rects.empty());
}

TEST(OverlaySurfaces, CornerRadiiClampToHalfTheSmallerSide) {
  // Radius 24 at scale 2 on a frame 40 physical pixels high: 48 -> 20.
  const ViewportMetrics vm{400, 400, 2};
  const LayoutRect frame{{0, 0}, {1, 0.2f}};  // 200 x 40 physical
  SurfaceStyle s;
  s.border.radii = {24, 24, 4, -3};
  QuorrelDialog d(s);
  const auto r = d.corner_radii(frame, vm);
  EXPECT_NEAR(r[0], 20, 1e-4);
  EXPECT_NEAR(r[2], 8, 1e-4);
  EXPECT_EQ(r[3], 0);
}

TEST(OverlaySurfaces, SurfacePaintsShadowThenFillWithBorder) {
  const ViewportMetrics vm{400, 400, 1};
  SurfaceStyle s;
  s.fill = {1, 1, 1, 1};
  s.border = quorrel_renderer::solid_box_border({0, 0, 0, 1}, 1, 8);
  s.shadow.corner_mode = quorrel_renderer::ShadowCorners::FollowBox;
  s.shadow.colour = {0, 0, 0, 0.3f};
  s.shadow.blur = 12;
  QuorrelSurface surface(s);
  const qc::PaintList l = surface.paint({{0, 0}, {1, 1}}, vm);
  ASSERT_GE(l.rects.size(), 2u);
  EXPECT_GT(l.rects.front().shadow_sigma, 0.0f);  // shadow first
  // The fill and its border come after, so the border is never covered.
  EXPECT_EQ(l.rects.back().fill[0], 1.0f);
  EXPECT_GT(l.rects.back().border_width, 0.0f);
}

TEST(OverlayStack, ChildPlacementRules) {
  struct Case {
    const char* name;
    StackChildSpec spec;
    Size2 box;
    std::optional<float> min_w, max_w;
    StackSlot expect;
  };
  auto spec = [](StackSizeRule rule, float a, float b = 0, Edges m = {}, std::uint8_t align = 4) {
    StackChildSpec s;
    s.rule = rule;
    s.a = a;
    s.b = b;
    s.margins = m;
    s.alignment = align;
    return s;
  };
  const std::vector<Case> cases = {
      {"fill centred", StackChildSpec{}, {100, 80}, {}, {}, {0, 0, 100, 80}},
      {"aspect cover 2", spec(StackSizeRule::AspectCover, 2), {100, 100}, {}, {}, {0, 0, 200, 100}},
      {"aspect contain 2", spec(StackSizeRule::AspectContain, 2), {100, 100}, {}, {}, {0, 0, 100, 50}},
      {"minimum above maximum", spec(StackSizeRule::Fixed, 30, 30), {100, 100}, 60.0f, 40.0f, {0, 0, 60, 30}},
      {"margins larger than the box", spec(StackSizeRule::Fill, 0, 0, {80, 80, 0, 0}), {100, 100}, {}, {},
       {0, 0, 0, 100}},
      {"ratio 0 counts as 0.01", spec(StackSizeRule::WidthFromHeight, 0), {100, 100}, {}, {}, {0, 0, 1, 100}},
      {"NaN ratio counts as 1", spec(StackSizeRule::HeightFromWidth, NAN), {100, 200}, {}, {}, {0, 0, 100, 100}},
      {"fixed at the bottom right", spec(StackSizeRule::Fixed, 20, 10, {0, 5, 0, 5}, 8), {100, 100}, {}, {},
       {35, 40, 20, 10}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const StackSlot s = stack_place_child(cs.spec, cs.box, {10, 10}, cs.min_w, {}, cs.max_w, {});
    EXPECT_NEAR(s.cx, cs.expect.cx, 1e-3);
    EXPECT_NEAR(s.cy, cs.expect.cy, 1e-3);
    EXPECT_NEAR(s.w, cs.expect.w, 1e-3);
    EXPECT_NEAR(s.h, cs.expect.h, 1e-3);
  }
}

TEST(OverlayStack, KeysSelectSpecsAndEqualityIsExact) {
  StackChildSpec a;
  a.key = "a";
  a.rule = StackSizeRule::Fixed;
  a.a = 10;
  a.b = 10;
  StackChildSpec b = a;
  EXPECT_TRUE(stack_child_spec_equal(a, b));
  b.a = NAN;
  EXPECT_FALSE(stack_child_spec_equal(b, b));
  // A key no OverlaySpec carries falls back to the OverlaySpec at the child's position.
  StackChildSpec second;
  second.rule = StackSizeRule::Fixed;
  second.a = 30;
  second.b = 30;
  QuorrelStack stack({a, second}, {std::string("zzz"), std::string("a")});
  const ViewportMetrics vm{200, 200, 1};
  std::vector<qc::LayoutItem> items(2);
  const auto out = stack.layout_children({{0, 0}, {1, 1}}, items, vm);
  ASSERT_TRUE(out.has_value());
  EXPECT_NEAR((*out)[0].width * 100, 10, 1e-3);  // "zzz": position 0, spec a
  EXPECT_NEAR((*out)[1].width * 100, 10, 1e-3);  // key "a"
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime

namespace daxo::quorrel_overlay::runtime {
namespace {

TEST(HintBubble, GeometryAboveBelowAndClamps) {
  const auto lines = [](float) { return 44.0f; };  // two lines of 22
  const Edges m{12, 12, 12, 12};
  // Anchor in the lower half: the bubble sits above it, pointing down.
  auto g = hint_bubble_geometry({600, 400}, {300, 300}, 20, m, lines);
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->above);
  EXPECT_EQ(g->w, 320);
  EXPECT_EQ(g->h, 72);
  EXPECT_EQ(g->tip_y, 300 - 10 - 4);
  EXPECT_EQ(g->y, 286 - 12 - 72);
  EXPECT_EQ(g->base_y, g->y + g->h);
  // Upper half: below, pointing up.
  g = hint_bubble_geometry({600, 400}, {300, 100}, 20, m, lines);
  EXPECT_FALSE(g->above);
  EXPECT_EQ(g->tip_y, 114);
  EXPECT_EQ(g->y, 126);
  EXPECT_EQ(g->base_y, g->y);
  // Near the left edge: the bubble stays at the margin, the arrow base at
  // least 22 from its left edge, the tip on the anchor.
  g = hint_bubble_geometry({600, 400}, {5, 100}, 20, m, lines);
  EXPECT_EQ(g->x, 12);
  EXPECT_EQ(g->base_left + 9, 12 + 22);
  EXPECT_EQ(g->tip_x, 5);
  // A long hint in a wide frame taking more than half the height widens.
  g = hint_bubble_geometry({800, 300}, {400, 50}, 20, m, [](float w) { return w < 700 ? 200.0f : 100.0f; });
  EXPECT_EQ(g->w, 776);
  EXPECT_EQ(g->h, 128);
  // Narrower than 44: the arrow base is centred on the bubble.
  g = hint_bubble_geometry({66, 400}, {0, 100}, 20, m, lines);
  EXPECT_EQ(g->w, 42);
  EXPECT_EQ((g->base_left + g->base_right) / 2, 12 + 21);
  // Too small a frame paints nothing.
  EXPECT_FALSE(hint_bubble_geometry({60, 400}, {0, 0}, 0, m, lines).has_value());
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime
