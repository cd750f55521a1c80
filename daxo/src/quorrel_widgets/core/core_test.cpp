/*
 * Pins down the numeric and state rules of the widget core: unit conversion, borrow conflicts, the
 * manual clock, press tracking, surface and text painting, and nesting. Most expectations are
 * worked out by hand from one fixed viewport, so a changed formula shows up as a wrong number.
 * Paint tests inspect the recorded lists directly and need no renderer output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/core/container.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/core/press_region.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"

namespace daxo::quorrel_widgets {
namespace {

using quorrel_controller::BorderSide;
using quorrel_controller::BorderStyle;
using quorrel_controller::PaintList;

// 800 × 400 physical pixels at scale 2: one logical pixel is 0.005 units across and 0.01 up. The
// unequal sides expose any mix-up of the axes.
const ViewportMetrics kM{800, 400, 2};

TEST(WidgetGeometry, UnitsPerAxisAndEdges) {
  // 10 logical pixels at scale 2: 20 physical pixels of 800 across, of 400 up.
  EXPECT_FLOAT_EQ(units_x(10, kM), 0.05f);
  EXPECT_FLOAT_EQ(units_y(10, kM), 0.1f);
  EXPECT_FLOAT_EQ(logical_from_units_x(0.05f, kM), 10.0f);
  EXPECT_FLOAT_EQ(logical_from_units_y(0.1f, kM), 10.0f);
  // A zero-sized viewport counts as one pixel.
  EXPECT_FLOAT_EQ(units_x(1, ViewportMetrics{0, 0, 1}), 2.0f);

  // Spans x from 0.25 to 0.75 and y from -0.625 to -0.375. The cases probe points on the edges, a
  // corner, and points just past or just short of an edge.
  const LayoutRect r{{0.5f, -0.5f}, {0.5f, 0.25f}};
  struct Case {
    Vec2 p;
    bool inside;
  } cases[] = {{{0.5f, -0.5f}, true},    {{0.75f, -0.5f}, true},  {{0.25f, -0.375f}, true},
               {{0.7501f, -0.5f}, false}, {{0.5f, -0.3751f}, true}, {{0.5f, -0.37f}, false}};
  for (const auto& c : cases) EXPECT_EQ(rect_contains(r, c.p), c.inside) << c.p.x << "," << c.p.y;

  // Insets never make a size negative.
  const LayoutRect in = inset_rect(r, 25, 25, kM);
  // 25 logical pixels are 0.125 units across, so 0.5 loses 0.25. Upwards they are 0.25 per side,
  // which would leave -0.25 and is held at 0.
  EXPECT_FLOAT_EQ(in.size.x, 0.25f);
  EXPECT_FLOAT_EQ(in.size.y, 0.0f);

  // In turn: 19.95 rounds to 20, 0.2 is raised to 1, 17.5 already sits on a quarter, 13.13 goes to
  // 13.25, and a size beyond a million passes unrounded.
  struct Size {
    float logical, scale, px;
  } sizes[] = {{13.3f, 1.5f, 20.0f}, {0.2f, 1, 1}, {14, 1.25f, 17.5f}, {13.13f, 1, 13.25f}, {2e6f, 1, 2e6f}};
  for (const auto& s : sizes) EXPECT_EQ(text_px(s.logical, ViewportMetrics{100, 100, s.scale}), s.px);
}

// A copied cell is a second handle to the same value. The inner blocks end each borrow before the
// next access, which would otherwise conflict.
TEST(WidgetSharedCell, SharedAndExclusiveBorrows) {
  SharedCell<int> cell(4);
  SharedCell<int> other = cell;
  EXPECT_TRUE(cell.same_cell(other));
  {
    auto a = cell.borrow();
    auto b = other.borrow();
    EXPECT_EQ(*a + *b, 8);
  }
  other.set(7);
  EXPECT_EQ(cell.get(), 7);
  {
    auto m = cell.borrow_mut();
    *m = 9;
  }
  EXPECT_EQ(other.get(), 9);
  EXPECT_EQ(cell.use_count(), 2);
}

// Both orders of conflict are tried, since each has its own message. EXPECT_DEATH runs its
// statement in a child process, so the first abort leaves `cell` unborrowed for the second check.
TEST(WidgetSharedCellDeathTest, ConflictingBorrowStopsTheProgram) {
  SharedCell<int> cell(1);
  EXPECT_DEATH(
      {
        auto r = cell.borrow();
        auto m = cell.borrow_mut();
      },
      "shared cell already borrowed");
  EXPECT_DEATH(
      {
        auto m = cell.borrow_mut();
        auto r = cell.borrow();
      },
      "shared cell already mutably borrowed");
}

TEST(WidgetClock, ManualClockCarriesNanoseconds) {
  ManualClock clock(Instant{5, 999'000'000});
  // Taken before the clock moves, so the checks below also prove that the closure shares the time
  // and holds no snapshot.
  WidgetClock c = clock.clock();
  clock.advance_millis(1.5);
  EXPECT_EQ(c(), (Instant{6, 500'000}));
  // One whole second plus 600,000,000 ns on top of {6, 500,000}; no further carry arises.
  clock.advance_nanos(1'600'000'000);
  EXPECT_EQ(c(), (Instant{7, 600'500'000}));
  EXPECT_DOUBLE_EQ(seconds_between(Instant{7, 0}, Instant{6, 500'000'000}), 0.5);
  EXPECT_GT(system_clock()(), (Instant{0, 0}));
}

// The press sequence of one pressable area, including a press that moves
// out and back in and a release outside.
TEST(WidgetPressRegion, Sequence) {
  // Covers -0.5 to 0.5 on both axes, so x = 0.6 misses and (0.5, 0.5) is the corner.
  const LayoutRect r{{0, 0}, {1, 1}};
  PressRegion p;
  EXPECT_FALSE(p.press_down(true, r, {0.6f, 0}));
  EXPECT_TRUE(p.press_down(true, r, {0.5f, 0.5f}));  // the corner counts as inside
  EXPECT_TRUE(p.hovered && p.pressed);
  EXPECT_TRUE(p.press_track(true, r, {0.9f, 0}));  // out: both cleared
  EXPECT_FALSE(p.hovered || p.pressed);
  // The pointer moves but stays outside, so no flag changes and the result is false: true reports
  // a change.
  EXPECT_FALSE(p.press_track(true, r, {0.9f, 0.1f}));
  EXPECT_TRUE(p.press_track(true, r, {0.1f, 0}));  // back in
  // Releasing outside is no click, yet it still clears both flags, which leaves nothing for cancel
  // to report.
  EXPECT_FALSE(p.press_end(true, r, {0.8f, 0}));   // release outside
  EXPECT_FALSE(p.hovered || p.pressed);
  EXPECT_FALSE(p.cancel());

  // Not interactive: nothing changes, clearing still works.
  EXPECT_FALSE(p.press_down(false, r, {0, 0}));
  EXPECT_TRUE(p.hover_track(true, r, {0, 0}));
  // The point is outside, but a region that isn't interactive ignores it and keeps the hover set
  // just before. That is why the first clear_hover below still returns true.
  EXPECT_FALSE(p.hover_track(false, r, {0.9f, 0}));
  EXPECT_EQ(p.cursor(true, r, {0, 0}, 1), 1);
  EXPECT_EQ(p.cursor(false, r, {0, 0}, 1), 0);
  EXPECT_TRUE(p.clear_hover());
  EXPECT_FALSE(p.clear_hover());
}

// A filled box with four identical solid sides, one logical pixel wide, and equal radii. Each test
// starts from this uniform case and changes just the property it is about.
SurfaceStyle surface(float radius) {
  SurfaceStyle s;
  s.fill_tag = 1;
  s.fill = {0.2f, 0.4f, 0.6f, 1};
  BorderSide side{BorderStyle::Solid, 0, 0, {0, 0, 0, 1}, 1};
  s.border.top = s.border.right = s.border.bottom = s.border.left = side;
  s.border.radii = {radius, radius, radius, radius};
  return s;
}

TEST(WidgetPaintHelpers, SurfaceFillAndBorder) {
  const LayoutRect rect{{0, 0}, {0.1f, 0.2f}};  // 40 × 40 physical, 20 × 20 logical
  {
    SurfaceStyle s = surface(4);
    s.fill_tag = 0;
    PaintList list;
    paint_surface_fill(list, rect, kM, s);
    EXPECT_FALSE(list.draws_anything());
  }
  {
    PaintList list;
    paint_surface_fill(list, rect, kM, surface(0));
    ASSERT_EQ(list.rects.size(), 1u);
    EXPECT_TRUE(std::isnan(list.rects[0].shape[0]));  // a plain rectangle
  }
  {
    PaintList list;
    SurfaceStyle s = surface(0);
    // One rounded corner is enough to leave the plain rectangle path; 4 logical pixels at scale 2
    // are recorded as 8.
    s.border.radii[2] = 4;
    paint_surface_fill(list, rect, kM, s);
    ASSERT_EQ(list.rects.size(), 1u);
    EXPECT_EQ(list.rects[0].radii[2], 8.0f);  // physical pixels
    EXPECT_EQ(list.rects[0].fill, s.fill);
  }
  {
    // 50 logical radius on a 20 logical wide box: limited to 10.
    PaintList list;
    paint_surface_fill(list, rect, kM, surface(50));
    ASSERT_EQ(list.rects.size(), 1u);
    // The limited 10 logical pixels at scale 2.
    EXPECT_EQ(list.rects[0].radii[0], 20.0f);
  }
  {
    PaintList list;
    paint_surface_border(list, rect, kM, surface(4));
    ASSERT_EQ(list.rects.size(), 1u);
    // The outline carries a transparent fill so that it doesn't paint over the surface beneath;
    // its width of 1 logical pixel becomes 2 physical.
    EXPECT_EQ(list.rects[0].fill[3], 0.0f);
    EXPECT_EQ(list.rects[0].border_width, 2.0f);
  }
  {
    // A left side that differs: four sides drawn one by one.
    PaintList list;
    SurfaceStyle s = surface(4);
    s.border.left.colour = {1, 0, 0, 1};
    paint_surface_border(list, rect, kM, s);
    // Pieces may be rectangles or mesh quads of six indices, so both are added up and the test
    // doesn't depend on which form a side takes.
    EXPECT_GE(list.rects.size() + list.indices.size() / 6, 4u);
  }
  {
    // A uniform dashed border is never one outline: it is drawn as dashes.
    PaintList dashed;
    SurfaceStyle s = surface(4);
    for (BorderSide* side : {&s.border.top, &s.border.right, &s.border.bottom, &s.border.left}) {
      side->style = BorderStyle::Dashed;
      side->dash = 3;
      side->gap = 2;
    }
    paint_surface_border(dashed, rect, kM, s);
    // Four pieces would mean one solid stretch per side; dashes must give more.
    EXPECT_GT(dashed.rects.size() + dashed.indices.size() / 6, 4u);
  }
}

TEST(WidgetPaintHelpers, TextItem) {
  TextPaintItem item;
  item.text = "Hello";
  item.rect = {{0.25f, 0.5f}, {0.5f, 0.25f}};
  item.font_size = 13.3f;
  item.line_height = 10;
  item.colour = 0xFF362A22u;
  // The item has no runs of its own, so the override must create one that covers all five bytes of
  // "Hello".
  item.override_runs = 1;
  item.override_colour = 0xFF0000FFu;
  item.weight = 3;
  item.align = 2;
  PaintList list;
  paint_text_layout(item, list, ViewportMetrics{800, 400, 1.5f});
  ASSERT_EQ(list.texts.size(), 1u);
  const auto& t = list.texts[0];
  EXPECT_EQ(t.text, "Hello");
  EXPECT_EQ(t.font_size, 20.0f);    // 19.95 to the quarter pixel
  // A line height of 10 at scale 1.5 is 15, which is raised to the font's 20.
  EXPECT_EQ(t.line_height, 20.0f);  // never below the font size
  ASSERT_EQ(t.style_runs.size(), 1u);
  EXPECT_EQ(t.style_runs[0].end, 5u);
  EXPECT_EQ(t.style_runs[0].foreground, 0xFF0000FFu);
  // The box starts at the top-left corner: 0.25 - 0.25 = 0 across, and 0.5 + 0.125 = 0.625 up, as
  // y grows upwards.
  EXPECT_EQ(t.box, (std::array<float, 4>{0.0f, 0.625f, 0.5f, 0.25f}));
  EXPECT_EQ(t.flags[0], 1);  // linear colours
  EXPECT_EQ(t.flags[8], 3);
  EXPECT_EQ(t.flags[9], 2);

  // Without an override or runs flag the runs stay empty.
  item.override_runs = 0;
  // The first call worked on its own copy of the item, so the run it added is not left over here.
  paint_text_layout(item, list, kM);
  EXPECT_TRUE(list.texts[1].style_runs.empty());
}

// One element of several kinds goes into the list, because each kind stores its position
// differently and has to be shifted by its own code.
TEST(WidgetPaintHelpers, MovedPaintList) {
  PaintList list;
  quorrel_controller::paint_push_rect(quorrel_controller::plain_fill(0.1f, 0.2f, 0.3f, 0.4f, {1, 1, 1, 1}), list);
  quorrel_controller::PaintImage img;
  img.center = {0.5f, 0.5f};
  img.own_clip = std::array<float, 4>{0.5f, 0.5f, 1, 1};
  list.images.push_back(img);
  quorrel_controller::MeshVertex v;
  v.position = {0, 0};
  v.clip_rect = {0, 0, 10, 10};
  list.vertices.push_back(v);
  TextPaintItem item;
  item.text = "x";
  item.rect = {{0, 0}, {0.2f, 0.2f}};
  paint_text_layout(item, list, kM);

  // Positions move by the first shift, the vertices' clip rectangles by the second. The two differ
  // here so that swapping them would fail.
  PaintList moved = paint_glyph_runs_at(list, {0.25f, -0.5f}, {100, 200});
  EXPECT_FLOAT_EQ(moved.rects[0].rect[0], 0.35f);
  EXPECT_FLOAT_EQ(moved.rects[0].rect[1], -0.3f);
  EXPECT_FLOAT_EQ(moved.images[0].center[0], 0.75f);
  EXPECT_FLOAT_EQ((*moved.images[0].own_clip)[1], 0.0f);
  // Both corners of the clip move, so its size of 10 × 10 is kept.
  EXPECT_EQ(moved.vertices[0].clip_rect, (std::array<float, 4>{100, 200, 110, 210}));
  // The text box began at its top-left corner (-0.1, 0.1), hence 0.15 and -0.4 after the move.
  EXPECT_FLOAT_EQ(moved.texts[0].box[0], 0.15f);
  EXPECT_FLOAT_EQ(moved.texts[0].box[1], -0.4f);
  // The source is untouched.
  EXPECT_FLOAT_EQ(list.rects[0].rect[0], 0.1f);
}

// Fills exactly the rectangle it is given, so the recorded rectangle shows what the container
// passed down. Its interest sets a single flag, which makes forwarding visible.
struct Filler : quorrel_controller::QuorrelWidget {
  quorrel_controller::TypeId128 type_id() const override { return quorrel_controller::widget_type_id<Filler>(); }
  std::string_view type_name() const override { return "Filler"; }
  quorrel_controller::ViewportInterest scene_viewport_interest() const override { return {false, false, true}; }
  PaintList paint(const LayoutRect& local, const ViewportMetrics&) override {
    PaintList l;
    quorrel_controller::paint_push_rect(
        quorrel_controller::plain_fill(local.center.x, local.center.y, local.size.x, local.size.y, {1, 0, 0, 1}),
        l);
    return l;
  }
};

TEST(WidgetContainer, NestsItsInnerWidget) {
  quorrel_container::QuorrelContainer empty;
  EXPECT_EQ(empty.type_name(), "daxo::quorrel_widgets::quorrel_container::QuorrelContainer");
  EXPECT_EQ(empty.render_class(), 1);
  EXPECT_TRUE(empty.scene_viewport_interest().empty());
  EXPECT_FALSE(empty.paint({{0, 0}, {1, 1}}, kM).draws_anything());
  EXPECT_NE(empty.type_id(), quorrel_controller::widget_type_id<Filler>());

  quorrel_container::QuorrelContainer full(std::make_unique<Filler>());
  EXPECT_TRUE(full.scene_viewport_interest().scale);
  EXPECT_FALSE(full.scene_viewport_interest().size);
  // An off-centre frame separates the two halves of nesting: the centre must appear in the
  // placement and the inner rectangle must sit at the origin.
  PaintList list = full.paint({{0.2f, 0.1f}, {0.5f, 0.4f}}, kM);
  ASSERT_EQ(list.children.size(), 1u);
  EXPECT_EQ(list.children[0].placement, (std::array<float, 4>{0.2f, 0.1f, 0.5f, 0.4f}));
  ASSERT_EQ(list.children[0].list->rects.size(), 1u);
  EXPECT_EQ(list.children[0].list->rects[0].rect, (std::array<float, 4>{0, 0, 0.5f, 0.4f}));
}

}  // namespace
}  // namespace daxo::quorrel_widgets
