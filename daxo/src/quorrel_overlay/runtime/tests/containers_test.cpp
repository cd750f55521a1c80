/*
 * Checks the layout arithmetic of rows, columns, scroll views and the page, the scroll axis
 * beneath them, and the paint item for images. Layouts take and return window units, with centres
 * measured from the middle of the parent and y pointing up, so the tests build input in logical
 * pixels, scale it by kU and divide results by kU again. Scroll views need a layout, or bounds set
 * by the test, before their offset can move. The log test collects lines in a global list through
 * a temporary sink.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorrel_base/log.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/image_paint.hpp"
#include "quorrel_widgets/layout/containers.hpp"

namespace daxo::quorrel_overlay::runtime {
namespace {

// 1000 x 1000 physical pixels at scale 1: one logical pixel is 0.002 units.
constexpr ViewportMetrics kVm{1000, 1000, 1};
// The window spans 2 units, from -1 to 1, hence 2 / 1000.
constexpr float kU = 0.002f;

// Takes w and h in logical pixels and converts them to units; max_w stays in logical pixels, as
// max_width expects.
qc::LayoutItem child(float w, float h, float flex = 0, std::optional<float> max_w = std::nullopt) {
  qc::LayoutItem it;
  it.assigned_frame = {{0, 0}, {w * kU, h * kU}};
  it.flex = flex;
  it.max_width = max_w;
  return it;
}

// Left edges and widths (logical pixels) of a row's children.
std::vector<std::pair<float, float>> row_spans(const FlexRecord& f, float width, const std::vector<qc::LayoutItem>& items) {
  const LayoutRect r{{0, 0}, {width * kU, 100 * kU}};
  std::vector<std::pair<float, float>> out;
  for (const qc::ChildPlacement& p : flex_layout_children(f, r, items, kVm)) {
    // Turns a centre relative to the row's middle into a left edge counted from the row's left
    // side. In a 300 px row, a 50 px child centred at 0 gives 0 - 25 + 150 = 125.
    out.emplace_back((p.center_x - p.width / 2) / kU + width / 2, p.width / kU);
  }
  return out;
}

TEST(Flex, RowFlexAndMainAlignment) {
  struct Case {
    const char* name;
    std::uint8_t align;
    std::vector<qc::LayoutItem> items;
    std::vector<std::pair<float, float>> expect;
  };
  // Two gaps of 10 and the fixed 50 leave 230 of the 300 px, so each flex 1 child gets 115. For
  // the aligned rows 300 - 150 - 20 = 130 is free: split in two it widens each gap to 75, split in
  // four it gives 32.5 at the ends and 42.5 between. The capped child stops at 80 of its 115, and
  // the 35 px left over is not handed to its neighbour, which starts at 90 and still gets 115.
  const std::vector<Case> cases = {
      {"flex 1, 1, 0", kMainStart, {child(50, 10, 1), child(50, 10, 1), child(50, 10)},
       {{0, 115}, {125, 115}, {250, 50}}},
      {"space between", kMainSpaceBetween, {child(50, 10), child(50, 10), child(50, 10)},
       {{0, 50}, {125, 50}, {250, 50}}},
      {"space evenly", kMainSpaceEvenly, {child(50, 10), child(50, 10), child(50, 10)},
       {{32.5f, 50}, {125, 50}, {217.5f, 50}}},
      {"a capped child keeps its share", kMainStart, {child(50, 10, 1, 80.0f), child(50, 10, 1), child(50, 10)},
       {{0, 80}, {90, 115}, {215, 50}}},
  };
  FlexRecord f;
  f.spacing = 10;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    f.main_alignment = cs.align;
    const auto spans = row_spans(f, 300, cs.items);
    ASSERT_EQ(spans.size(), cs.expect.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_NEAR(spans[i].first, cs.expect[i].first, 1e-2) << i;
      EXPECT_NEAR(spans[i].second, cs.expect[i].second, 1e-2) << i;
    }
  }
}

TEST(Flex, ColumnMeasuresStretchesAndHints) {
  FlexRecord f;
  f.vertical = true;
  f.cross_alignment = kCrossStretch;
  f.padding = {12, 12, 12, 12};
  qc::LayoutItem tall = child(100, 40);
  // The measured height wins over the 40 px of the assigned frame.
  tall.measured_height = 120 * kU;  // measured at the column's width
  qc::LayoutItem capped = child(100, 20);
  capped.max_width = 150;
  const LayoutRect r{{0, 0}, {400 * kU, 400 * kU}};
  const auto p = flex_layout_children(f, r, {tall, capped}, kVm);
  EXPECT_NEAR(p[0].height / kU, 120, 1e-3);
  // Stretching fills the inner width, 400 - 12 - 12 = 376, but max_width still limits the second
  // child to 150.
  EXPECT_NEAR(p[0].width / kU, 376, 1e-3);
  EXPECT_NEAR(p[1].width / kU, 150, 1e-3);
  EXPECT_NEAR((p[0].center_y + p[0].height / 2) / kU, 200 - 12, 1e-3);  // from the inner top edge
  // Works in logical pixels on both sides, so no kU here. The widths must agree with those of the
  // layout above, since heights are measured at them. A row answers nothing.
  const auto widths = flex_measure_widths(f, 400, {tall, capped}, kVm);
  ASSERT_TRUE(widths.has_value());
  EXPECT_EQ((*widths)[0], 376.0f);
  EXPECT_EQ((*widths)[1], 150.0f);
  FlexRecord row;
  EXPECT_FALSE(flex_measure_widths(row, 400, {tall}, kVm).has_value());
  // Padding 12, spacing 8, children of 40 and 60 in 800 px at scale 2: 0.66.
  FlexRecord hint;
  hint.vertical = true;
  hint.padding = {12, 12, 12, 12};
  hint.spacing = 8;
  const ViewportMetrics vm{800, 800, 2};
  qc::LayoutItem a, b;
  // 40 logical pixels are 80 physical at scale 2, or 0.2 units of an 800 px window; the 60 px
  // child is 0.3. Padding and spacing add 24 + 8 = 32 logical pixels, or 0.16, which makes 0.66.
  a.assigned_frame.size.y = 2 * 40 * 2 / 800.0f;
  b.assigned_frame.size.y = 2 * 60 * 2 / 800.0f;
  EXPECT_NEAR(flex_main_axis_hint(hint, {a, b}, vm), 0.66f, 1e-5);
  // A row without participating children answers its padding only.
  qc::LayoutItem hidden = child(50, 50);
  hidden.visible = false;
  FlexRecord padded_row;
  padded_row.padding = {10, 20, 0, 0};
  EXPECT_NEAR(flex_main_axis_hint(padded_row, {hidden}, kVm), 30 * kU, 1e-6);
  // A hidden child keeps its entry, marked not visible, so placements and items still match by
  // index.
  EXPECT_EQ(flex_layout_children(padded_row, r, {hidden}, kVm)[0].visible, 0);
}

TEST(ScrollView, AlignmentInsetAndRestore) {
  // A 400 px high view with 100 px of content.
  const LayoutRect view{{0, 0}, {200 * kU, 400 * kU}};
  std::vector<qc::LayoutItem> items{child(200, 100)};
  for (std::uint8_t align : {0, 1, 2}) {
    QuorrelScrollView v(true, true, align);
    const auto p = *v.layout_children(view, items, kVm);
    const float top = (p[0].center_y + p[0].height / 2) / kU;
    // The view reaches from 200 down to -200. Content of 100 px has its top at 200 when aligned to
    // the start, at 50 when centred, and at -200 + 100 = -100 when aligned to the end.
    EXPECT_NEAR(top, align == 0 ? 200 : align == 1 ? 50 : -100, 1e-3);
    EXPECT_EQ(v.max_offset(), 0.0f);
  }
  QuorrelScrollView v(true, true, 0);
  v.layout_children(view, items, kVm);
  v.set_offset_for_testing(0, 0);
  EXPECT_TRUE(v.set_viewport_inset(300));
  v.layout_children(view, items, kVm);
  EXPECT_NEAR(v.max_offset() / kU, 0, 1e-3);  // 300 + 100 - 400: nothing hidden
  EXPECT_TRUE(v.set_viewport_inset(0));
  // Content taller than the view: the inset adds 300 to the scroll range.
  std::vector<qc::LayoutItem> tall{child(200, 600)};
  QuorrelScrollView s(true, true, 0);
  s.layout_children(view, tall, kVm);
  EXPECT_NEAR(s.max_offset() / kU, 200, 1e-3);
  EXPECT_TRUE(s.scroll_by(kVm, 50 * kU));
  EXPECT_TRUE(s.set_viewport_inset(300));
  // Setting the same inset again reports no change.
  EXPECT_FALSE(s.set_viewport_inset(300));
  // The larger range is read after a new layout: 600 + 300 - 400 = 500.
  s.layout_children(view, tall, kVm);
  EXPECT_NEAR(s.max_offset() / kU, 500, 1e-3);
  EXPECT_TRUE(s.scroll_by(kVm, 400 * kU));
  EXPECT_NEAR(s.offset() / kU, 450, 1e-3);
  // Clamping 450 to the old range would give 200; the view goes back to 50 instead, and does so
  // without another layout.
  EXPECT_TRUE(s.set_viewport_inset(0));  // the offset from before the inset returns
  EXPECT_NEAR(s.offset() / kU, 50, 1e-3);
}

TEST(ScrollView, ScrollByAndScrollIntoView) {
  QuorrelScrollView v(true, true, 0);
  // The first argument is the offset and the second the maximum: 10 px remain, so a scroll by 50
  // lands on 300 and requests a translation of 10, not 50.
  v.set_offset_for_testing(290 * kU, 300 * kU);
  EXPECT_TRUE(v.scroll_by(kVm, 50 * kU));
  const auto req = v.take_scroll_request();
  ASSERT_TRUE(req.has_value());
  EXPECT_NEAR(req->delta.y / kU, 10, 1e-3);
  // Taking the request clears it, so one scroll is never applied twice.
  EXPECT_FALSE(v.take_scroll_request().has_value());
  EXPECT_FALSE(v.scroll_by(kVm, 50 * kU));
  EXPECT_FALSE(v.scroll_by(kVm, -1e-8f));  // below the threshold: ignored
  EXPECT_FALSE(v.take_scroll_request().has_value());
  QuorrelScrollView fits;
  EXPECT_FALSE(fits.scroll_by(kVm, 10 * kU));
  QuorrelScrollView nan_max;
  // With a NaN maximum the scroll is refused and does not spread NaN into the offset.
  nan_max.set_offset_for_testing(0, NAN);
  EXPECT_FALSE(nan_max.scroll_by(kVm, 10 * kU));
  // A horizontal view requests the opposite x translation.
  QuorrelScrollView h(false);
  h.set_offset_for_testing(0, 100 * kU);
  EXPECT_TRUE(h.scroll_by(kVm, 20 * kU));
  EXPECT_NEAR(h.take_scroll_request()->delta.x / kU, -20, 1e-3);
  // A field behind a 300 px inset scrolls to sit 12 px above it.
  QuorrelScrollView s(true, true, 0);
  s.set_offset_for_testing(0, 500 * kU);
  s.set_viewport_inset(300);
  const LayoutRect own{{0, 0}, {2, 2}};
  const float inset_top = -1 + 300 * kU;
  const LayoutRect field{{0, inset_top - 30 * kU}, {0.2f, 20 * kU}};  // bottom 40 px below the inset's top
  EXPECT_TRUE(s.scroll_into_view(field, own, kVm));
  // The field's centre is 30 px below the inset's top and its half height is 10, so its bottom is
  // 40 px below. Raising it to 12 px above takes 40 + 12 = 52.
  EXPECT_NEAR(s.offset() / kU, 52, 1e-2);
  const LayoutRect shown{{0, inset_top + 22 * kU}, {0.2f, 20 * kU}};  // bottom exactly 12 px above
  EXPECT_FALSE(s.scroll_into_view(shown, own, kVm));
}

TEST(Page, FlexChildrenFillTheRest) {
  QuorrelPage page(0.9f, 0.9f, 0.9f);
  const LayoutRect local{{0, 0}, {2, 2}};
  const auto p = *page.layout_children(local, {child(10, 10, 0.5f), child(10, 10)}, kVm);
  // The flex child is widened from 10 px to the page's full 2 units, while the child with flex 0
  // keeps its own width.
  EXPECT_EQ(p[0].width, 2.0f);
  EXPECT_NEAR(p[1].width, 10 * kU, 1e-6);
  ASSERT_EQ(page.paint(local, kVm).rects.size(), 1u);
}

TEST(ScrollAxisTest, BoundsAndClamp) {
  ScrollAxis a;
  a.offset = 5;
  // A negative extent becomes the lower bound and 0 the upper one, so the offset 5 is pulled back
  // to 0. A positive extent is the upper bound, which cuts 250 to 100.
  scroll_axis_set_bounds(a, -20);
  EXPECT_EQ(a.minimum, -20);
  EXPECT_EQ(a.maximum, 0);
  EXPECT_EQ(a.offset, 0);
  a.offset = 250;
  scroll_axis_set_bounds(a, 100);
  EXPECT_EQ(a.offset, 100);
  EXPECT_EQ(a.range, 100);
  EXPECT_TRUE(scroll_axis_clamp(a, 100).at_edge);
  const ScrollAxisChange c = scroll_axis_clamp(a, 50);
  EXPECT_FALSE(c.at_edge);
  EXPECT_EQ(c.old_offset, 100);
  EXPECT_EQ(c.delta, -50);
  EXPECT_EQ(c.delta_again, -50);
}

// The sink is a free function with no state of its own, so the lines gather in a global that the
// test clears first.
std::vector<std::string> g_scroll_log;
void capture_scroll_log(std::string_view line) { g_scroll_log.emplace_back(line); }

// A NaN or infinite content extent must not end the program: it counts as 0,
// is logged once per owner, and later clamps still have ordered bounds.
TEST(ScrollAxisTest, NonFiniteExtentsCountAsZero) {
  log::set_filter("warn");
  log::set_sink(capture_scroll_log);
  g_scroll_log.clear();
  struct Case {
    float extent;
    float offset_before;
  };
  // All three extents use the same owner name and so produce one line together; the other owner
  // below adds the second.
  for (const Case& k : {Case{NAN, 30}, Case{-INFINITY, -4}, Case{INFINITY, 12}}) {
    ScrollAxis a;
    a.offset = k.offset_before;
    scroll_axis_set_bounds(a, k.extent, "test::NanOwner");
    EXPECT_EQ(a.minimum, 0);
    EXPECT_EQ(a.maximum, 0);
    EXPECT_EQ(a.range, 0);
    EXPECT_EQ(a.offset, 0);
  }
  ScrollAxis other;
  scroll_axis_set_bounds(other, NAN, "test::OtherOwner");
  // Filter and sink are reset before the ASSERT, which leaves the function on failure and would
  // otherwise keep the capture active for later tests.
  log::set_filter("off");
  log::set_sink(nullptr);
  ASSERT_EQ(g_scroll_log.size(), 2u);
  EXPECT_NE(g_scroll_log[0].find("test::NanOwner"), std::string::npos);
  EXPECT_NE(g_scroll_log[1].find("test::OtherOwner"), std::string::npos);

  // Bounds written by hand in the wrong order, or NaN, are ordered by the
  // clamp; a NaN offset becomes the minimum.
  ScrollAxis reversed;
  reversed.minimum = 50;
  reversed.maximum = 10;
  // The bounds 50 and 10 are read as 10 to 50, so 70 gives 50 and NaN gives 10. In nan_bounds the
  // NaN minimum counts as 0, so a NaN offset gives 0.
  EXPECT_EQ(scroll_axis_clamp(reversed, 70).new_offset, 50);
  EXPECT_EQ(scroll_axis_clamp(reversed, NAN).new_offset, 10);
  ScrollAxis nan_bounds;
  nan_bounds.minimum = NAN;
  nan_bounds.maximum = 40;
  EXPECT_EQ(scroll_axis_clamp(nan_bounds, 90).new_offset, 40);
  EXPECT_EQ(scroll_axis_clamp(nan_bounds, NAN).new_offset, 0);
}

TEST(ScrollAxisTest, ScrollByStepsWithinBounds) {
  struct Case {
    const char* name;
    float minimum, maximum, offset, delta, expected;
    bool moved;
  };
  // This is the spacing of floats just above 1. A step counts as a move only if the offset changes
  // by more than this, yet a smaller change is still stored.
  const float eps = std::ldexp(1.0f, -23);
  // Floats near 1e8 are 8 apart, so adding 1 rounds back to 1e8 and nothing moves. The last row
  // starts about 0.00005 below 100, which is small but well above the threshold, so landing on 100
  // is a move.
  const Case cases[] = {
      {"zero delta between the bounds", 0, 100, 50, 0, 50, false},
      {"overshoot lands on the upper bound", 0, 100, 90, 20, 100, true},
      {"overshoot lands on the lower bound", 0, 100, 10, -20, 0, true},
      {"already on the upper bound", 0, 100, 100, 5, 100, false},
      {"already on the lower bound", 0, 100, 0, -5, 0, false},
      {"equal bounds", 7, 7, 7, 3, 7, false},
      {"1e-8 is stored but is no move", 0, 100, 0, 1e-8f, 1e-8f, false},
      {"2^-23 is no move (strict)", 0, 100, 0, eps, eps, false},
      {"2^-22 is a move", 0, 100, 0, 2 * eps, 2 * eps, true},
      {"1 is lost in the sum at 1e8", 0, 2e8f, 1e8f, 1, 1e8f, false},
      {"just below the upper bound", 0, 100, 100 - 4 * eps * 100, 1, 100, true},
  };
  for (const auto& c : cases) {
    ScrollAxis a;
    a.minimum = c.minimum;
    a.maximum = c.maximum;
    a.offset = c.offset;
    a.viewport_extent = 33;
    a.range = 44;
    EXPECT_EQ(scroll_axis_scroll_by(a, c.delta), c.moved) << c.name;
    EXPECT_EQ(a.offset, c.expected) << c.name;
    EXPECT_EQ(a.viewport_extent, 33) << c.name;  // only the offset is touched
    EXPECT_EQ(a.range, 44) << c.name;
  }
}

// Unlike scroll_axis_clamp, which puts reversed or NaN bounds in order, scroll_axis_scroll_by ends
// the program on them, so callers must set valid bounds first.
TEST(ScrollAxisDeathTest, ScrollByStopsOnBoundsOutOfOrder) {
  ScrollAxis a;
  a.minimum = 5;
  a.maximum = 1;
  EXPECT_DEATH(scroll_axis_scroll_by(a, 1), "minimum=5.*maximum=1");
  a.minimum = NAN;
  EXPECT_DEATH(scroll_axis_scroll_by(a, 1), "out of order");
}

TEST(ImagePaint, OneSharedImageItem) {
  auto image = std::make_shared<qc::DecodedImage>();
  image->width = image->height = 2;
  image->rgba.assign(16, 7);
  // The counter is shared by the process, so only its growth can be checked.
  const auto before = qc::payload_lifetime_counters().image_created.load();
  const qc::PaintList l = image_paint_item({image, {0.25f, 0, 0.75f, 1}, {255, 255, 255, 255}}, {{0.1f, 0.2f}, {0.3f, 0.4f}});
  ASSERT_EQ(l.images.size(), 1u);
  EXPECT_TRUE(l.rects.empty() && l.texts.empty() && l.indices.empty());
  EXPECT_EQ(qc::payload_lifetime_counters().image_created.load(), before + 1);
  const qc::PaintImage& item = l.images[0];
  EXPECT_EQ(item.image.get(), image.get());  // shared, not copied
  // One owner is the local variable and the other the paint item; the temporary argument is gone
  // by the end of the call's statement.
  EXPECT_EQ(image.use_count(), 2);
  EXPECT_EQ(item.tint, (qc::Rgba{1, 1, 1, 1}));
  EXPECT_EQ(item.uv_min, (std::array<float, 2>{0.25f, 0}));
  EXPECT_EQ(item.radii, (std::array<float, 4>{}));
  EXPECT_EQ(item.colour_matrix[0], 1.0f);
  const qc::PaintList dark = image_paint_item({image, {0, 0, 1, 1}, {0, 0, 0, 0}}, {{0, 0}, {1, 1}});
  // A fully zero tint is passed on as it is and not taken to mean "no tint".
  EXPECT_EQ(dark.images[0].tint, (qc::Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime
