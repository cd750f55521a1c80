/*
 * Checks the debug overlay through whole composed scenes and through its outline and label helpers
 * called directly. The scene tests mount widgets into a controller with ui_debug on, compose, and
 * read the overlay as the last batch. The helper tests pass in their own OverlayBuild or list of
 * placed labels, which lets them start from a nearly full mesh or an occupied corner. Rectangles
 * are centre and size in layout units.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/debug_overlay.hpp"
#include "quorrel_base/siphash.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"

namespace daxo::quorrel_controller {
namespace {

using namespace testing;

// Turns logical pixels into layout units, 2 units to 1024 pixels: lpx(56) is 0.109375, exact in
// binary, so a size meant to sit on a limit does.
float lpx(float logical) { return 2.0f * logical / 1024; }

struct Overlay : ::testing::Test {
  Controller c{kMetrics};
  void SetUp() override { c.ui_debug = true; }
};

TEST_F(Overlay, NoRootsNoBatch) { EXPECT_TRUE(controller_scene_compose(c).batches.empty()); }

TEST_F(Overlay, BatchIsDrawnOnTopWithOutlinesAndLabel) {
  auto id = mount(c, std::nullopt, rect(0, 0, 1, 1), std::make_unique<TestWidget>()).first;
  const ComposedScene& s = controller_scene_compose(c);
  ASSERT_EQ(s.batches.size(), 2u);
  const SceneBatch& o = s.batches.back();
  EXPECT_EQ(o.layer, 2147483647);
  EXPECT_EQ(o.clip_mode, 3);
  EXPECT_EQ(o.has_shadow, 1);
  EXPECT_EQ(o.group_key, 1u);
  // SipHash depends on the order and width of its input, so these three writes must match the
  // overlay's own.
  SipHasher13 h;
  h.write_u64(c.controller_serial);
  h.write_u64(0);
  h.write_u32(0);
  EXPECT_EQ(o.id, h.finish());
  EXPECT_EQ(o.content_signature, c.scene_generation);
  EXPECT_EQ(o.rect_count(), 4u);
  EXPECT_EQ(o.vertex_count(), 16u);
  EXPECT_EQ(o.index_count(), 24u);
  ASSERT_EQ(o.text_count(), 1u);
  EXPECT_EQ((*o.text_items)[0].text, "TestWidget #" + std::to_string(id));
  EXPECT_EQ((*o.text_items)[0].flags[8], 3);
  EXPECT_EQ((*o.text_items)[0].font_size, 11.0f);
  EXPECT_EQ((*o.rect_prims)[0].layer, 5);
}

TEST_F(Overlay, LabelNeedsFiftySixByEighteen) {
  // The short name keeps text width from deciding the result, and its "t::" prefix must not reach
  // the label.
  auto short_named = [] {
    auto w = std::make_unique<TestWidget>();
    w->type_name_ = "t::A";
    return w;
  };
  mount(c, std::nullopt, rect(-0.5f, 0, lpx(56), lpx(18)), short_named());
  mount(c, std::nullopt, rect(0.5f, 0, lpx(55.9f), lpx(18)), short_named());
  const ComposedScene& s = controller_scene_compose(c);
  const SceneBatch& o = s.batches.back();
  EXPECT_EQ(o.rect_count(), 8u);  // both outlined
  ASSERT_EQ(o.text_count(), 1u);  // only the first labelled
  EXPECT_EQ((*o.text_items)[0].text, "A #1");
  // A label wider than the widget is not placed at all.
  EXPECT_FALSE(debug_overlay_place_label("TestWidget #1", rect(0, 0, lpx(56), lpx(18)), kMetrics, {}));
}

TEST_F(Overlay, OptedOutAreasAreExempt) {
  auto root = mount(c, std::nullopt, rect(0, 0, 2, 2), std::make_unique<TestWidget>()).first;
  auto w = std::make_unique<TestWidget>();
  w->debug_overlay = false;
  auto stats = mount(c, root, rect(0, 0, 1, 2), std::move(w)).first;
  mount(c, stats, rect(0, 0, 0.5f, 0.5f), std::make_unique<TestWidget>());  // below the opted-out widget
  const ComposedScene& s = controller_scene_compose(c);
  const SceneBatch& o = s.batches.back();
  // The panel spans x -0.5 to 0.5 over the root's full height, so the root's top and bottom edges
  // have to be drawn in pieces beside it.
  for (const PaintRect& r : *o.rect_prims) {
    const float l = r.rect[0] - r.rect[2] / 2, rr = r.rect[0] + r.rect[2] / 2;
    EXPECT_TRUE(rr <= -0.5f + 1e-6f || l >= 0.5f - 1e-6f) << l << ".." << rr;  // nothing inside the panel
  }
  for (const PaintText& t : *o.text_items) EXPECT_EQ(t.text.str().find("#3"), std::string::npos);
}

TEST_F(Overlay, ColoursRepeatEverySixIds) {
  Controller ctl(kMetrics);
  ctl.ui_debug = true;
  for (int i = 0; i < 12; ++i)
    mount(ctl, std::nullopt, rect(0, 0, 0.1f, 0.1f), std::make_unique<TestWidget>());
  auto colour_of = [&](WidgetId id) {
    OverlayBuild build;
    debug_overlay_paint(ctl, id, rect(0, 0, 2, 2), build);
    return build.rects.at(0).fill;
  };
  controller_flush_layout(ctl);
  EXPECT_EQ(colour_of(6), colour_of(12));
  EXPECT_NE(colour_of(6), colour_of(7));
}

TEST_F(Overlay, FullMeshFallsBackToRects) {
  OverlayBuild build;
  // 16-bit indices leave room for 4 more vertices here, but four edge quads need 16. The unchanged
  // count shows that no edge is written in part.
  build.vertices.resize(65532);
  debug_overlay_outline(build, rect(0, 0, 1, 1), {1, 0, 0, 1}, kMetrics);
  EXPECT_EQ(build.vertices.size(), 65532u);
  EXPECT_EQ(build.rects.size(), 4u);
}

TEST_F(Overlay, LabelsAvoidEachOther) {
  const LayoutRect v = rect(0, 0, lpx(200), lpx(100));
  std::vector<LayoutRect> placed;
  auto first = debug_overlay_place_label("A #1", v, kMetrics, placed);
  ASSERT_TRUE(first);
  // The second call learns of the first label only through this list, so the result must be added
  // before it.
  placed.push_back(*first);
  auto second = debug_overlay_place_label("B #2", v, kMetrics, placed);
  ASSERT_TRUE(second);
  EXPECT_GT(second->center.x, first->center.x);  // top-right after top-left
}

}  // namespace
}  // namespace daxo::quorrel_controller
