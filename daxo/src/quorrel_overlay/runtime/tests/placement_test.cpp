#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/placement.hpp"

namespace daxo::quorrel_overlay::runtime {
namespace {

constexpr ViewportMetrics kVm{800.0f, 600.0f, 1.0f};

LogicalRect place(const Placement& p, const ViewportMetrics& vm = kVm) {
  qc::Controller c(vm);
  return frame_to_logical(overlay_place_surface(p, vm, c), vm);
}

void expect_rect(const LogicalRect& r, float cx, float cy, float w, float h) {
  EXPECT_NEAR(r.cx, cx, 1e-3);
  EXPECT_NEAR(r.cy, cy, 1e-3);
  EXPECT_NEAR(r.w, w, 1e-3);
  EXPECT_NEAR(r.h, h, 1e-3);
}

TEST(Placement, ClampSwapsReversedRangesAndKeepsNonNan) {
  EXPECT_EQ(clamp_swapped(5, 10, 0), 5);
  EXPECT_EQ(clamp_swapped(-5, 10, 0), 0);
  EXPECT_EQ(clamp_swapped(15, 10, 0), 10);
  EXPECT_EQ(fmin_keep(NAN, 3), 3);
  EXPECT_EQ(fmax_keep(3, NAN), 3);
}

TEST(Placement, AnchoredFlipsTiesAndSizes) {
  // Window 800 x 600 logical: y from -300 (top) to 300 (bottom).
  struct Case {
    const char* name;
    LogicalRect anchor;
    Size2 size;
    Edges margins;
    std::uint8_t cross;
    LogicalRect expect;
  };
  const std::vector<Case> cases = {
      // Below a button near the bottom: 200 high does not fit below (overflow
      // 130) but fits above: flipped.
      {"flips above", {0, 220, 100, 40}, {160, 200}, {}, kAlignStart, {30, 100, 160, 200}},
      // Both sides overflow by the same amount: the overlay's own side wins and the
      // box is clamped inside the window.
      {"tie stays below", {0, 0, 100, 200}, {100, 250}, {}, kAlignCentre, {0, 175, 100, 250}},
      // Width 0 takes the anchor's width; 200 high.
      {"as wide as the anchor", {0, -200, 120, 30}, {0, 200}, {}, kAlignCentre, {0, -85, 120, 200}},
      // An anchor wider than the space: limited to the window minus margins.
      {"limited to the space", {0, -200, 1000, 30}, {0, 50}, {10, 10, 10, 10}, kAlignCentre, {0, -160, 780, 50}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Anchor a;
    a.rect = cs.anchor;
    const Placement p = Placement::anchored(a, cs.size, kSideBelow, cs.cross, 0, cs.margins);
    const LogicalRect r = place(p);
    expect_rect(r, cs.expect.cx, cs.expect.cy, cs.expect.w, cs.expect.h);
  }
}

TEST(Placement, WidgetAnchorAndMissingWidget) {
  qc::Controller c(kVm);
  const WidgetId w = qc::controller_insert_widget(c, std::nullopt, logical_to_frame({100, 50, 80, 20}, kVm), {},
                                                  std::make_unique<qc::testing::TestWidget>());
  Anchor a;
  a.kind = kAnchorWidget;
  a.widget = w;
  const Placement p = Placement::anchored(a, {80, 40}, kSideBelow, kAlignStart, 4);
  expect_rect(frame_to_logical(overlay_place_surface(p, kVm, c), kVm), 100, 84, 80, 40);
  a.widget = 999;  // gone: an empty rectangle at the window centre
  const Placement gone = Placement::anchored(a, {80, 40}, kSideBelow, kAlignStart, 4);
  expect_rect(frame_to_logical(overlay_place_surface(gone, kVm, c), kVm), 40, 24, 80, 40);
}

TEST(Placement, OtherModes) {
  expect_rect(place(Placement::at_point({10, 20}, {0, 30})), 10, 20, 1, 30);
  expect_rect(place(Placement::inset({10, 30, 20, 40})), -10, -10, 760, 540);
  expect_rect(place(Placement::rect({5, 6}, {7, 8})), 5, 6, 7, 8);
  // Docked at the right edge, extent 320, minimum 400, no maximum: 320.
  Placement d = Placement::docked(kEdgeRight, 320, 10);
  d.min_extent = 400;
  expect_rect(place(d), 400 - 10 - 160, 0, 320, 600);
  d.max_extent = 500;
  expect_rect(place(d), 400 - 10 - 200, 0, 400, 600);
  Placement top = Placement::docked(kEdgeTop, 50);
  top.start_inset = 100;
  expect_rect(place(top), 0, -275, 700, 50);
  // Scale 2: logical sizes are half the physical ones.
  expect_rect(place(Placement::rect({0, 0}, {100, 100}), {800, 600, 2}), 0, 0, 100, 100);
}

TEST(Placement, FitDialogKeepsAspect) {
  struct Case {
    Size2 viewport, min, pref;
    bool lock;
    float ratio;
    Size2 expect;
  };
  const std::vector<Case> cases = {
      {{300, 200}, {0, 0}, {800, 600}, true, 4.0f / 3.0f, {202.6667f, 152}},
      {{300, 200}, {0, 0}, {800, 600}, false, 1, {252, 152}},
      {{1000, 1000}, {0, 0}, {400, 100}, true, 2, {200, 100}},
      {{100, 100}, {300, 10}, {50, 50}, true, 3, {300, 100}},  // a minimum wider than the window wins
      {{1000, 1000}, {0, 0}, {100, 100}, true, 0, {1, 100}},   // ratio 0 counts as 0.01
  };
  for (const Case& cs : cases) {
    const Size2 s = overlay_fit_size(cs.min, cs.pref, cs.lock, cs.ratio, cs.viewport);
    EXPECT_NEAR(s.w, cs.expect.w, 1e-3);
    EXPECT_NEAR(s.h, cs.expect.h, 1e-3);
  }
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime
