/*
 * Checks the frames and the parentage that mounting and relayout give each template form, by
 * reading them back from a controller with simple viewport sizes. Expected values follow from one
 * conversion: a length in pixels times 2 × scale ÷ viewport size gives window units. Several
 * skeletons share one controller within a test, each with its own mount record, so a check reads
 * only the ids of its own record.
 */
#include "quorrel_widgets/page_template/page_template.hpp"

#include <gtest/gtest.h>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/core/geometry.hpp"
#include "quorrel_widgets/layout/containers.hpp"

namespace daxo::quorrel_widgets::quorrel_templates {
namespace {

namespace qc = quorrel_controller;

TEST(PageTemplate, PlainWithAndWithoutColumn) {
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  TemplateMount m;
  PlainTemplate none;
  none.no_column = true;
  const LayoutRect area{{0, 0}, {2, 2}};
  // Without a column the page root itself is the place for content, so its id is the answer.
  EXPECT_EQ(template_mount(m, c, area, none), m.page);
  EXPECT_FALSE(m.has_card || m.column);
  EXPECT_TRUE(qc::controller_copy_child_ids(c, m.page).empty());
  // A root page has a fixed frame that does not depend on the area passed in.
  EXPECT_EQ(c.node(m.page)->assigned_frame, (LayoutRect{{0, -0.1f}, {2.0f, 1.78f}}));

  PlainTemplate padded;
  // 40 px of 800 and 30 px of 600 both convert to 0.1 units, so each axis loses 0.1 in size and
  // its centre moves by half of that.
  padded.column.padding = {40, 0, 30, 0};
  TemplateMount p;
  const WidgetId col = template_mount(p, c, area, padded);
  ASSERT_EQ(p.column, col);
  const LayoutRect f = c.node(col)->assigned_frame;
  EXPECT_NEAR(f.size.x, 2 - 0.1f, 1e-6);
  EXPECT_NEAR(f.center.x, 0.05f, 1e-6);
  EXPECT_NEAR(f.size.y, 2 - 0.1f, 1e-6);
  EXPECT_NEAR(f.center.y, -0.05f, 1e-6);
  EXPECT_NE(dynamic_cast<quorrel_overlay::runtime::QuorrelColumn*>(c.widget(col)), nullptr);
}

TEST(PageTemplate, ResponsiveCardByAspect) {
  qc::Controller c{qc::ViewportMetrics{1000, 500, 1}};
  ResponsiveCardTemplate t;
  t.responsive_width = true;
  // The area is 1000 / 500 = 2 on screen, above the second threshold of 1.8, so the third fraction
  // applies: 0.5 × 2 = 1.0.
  t.width = AspectFractions{{0.9f, 0.7f, 0.5f}, {1.0f, 1.8f}};
  t.margin = 10;
  const LayoutRect area{{0, 0}, {2, 2}};
  TemplateMount m;
  template_mount(m, c, area, t);
  ASSERT_TRUE(m.has_card && m.card);
  EXPECT_FLOAT_EQ(c.node(*m.card)->assigned_frame.size.x, 1.0f);  // half the width
  EXPECT_FLOAT_EQ(c.node(*m.card)->assigned_frame.size.y, 2 - 2 * 20.0f / 500);
  // Limited by the margins: a fraction of 0.9 cannot exceed the width less them.
  t.width.fractions = {0.995f, 0.995f, 0.995f};
  TemplateMount wide;
  template_mount(wide, c, area, t);
  EXPECT_FLOAT_EQ(c.node(*wide.card)->assigned_frame.size.x, 2 - 2 * 20.0f / 1000);
  // A maximum width caps it; relayout after a resize uses the same formulas.
  t.max_width = 300;
  TemplateMount capped;
  template_mount(capped, c, area, t);
  EXPECT_FLOAT_EQ(c.node(*capped.card)->assigned_frame.size.x, 0.6f);
  // Only the viewport changes here; the area is in window units and stays the same. The 300 px
  // maximum goes from 300 / 1000 × 2 = 0.6 to 300 / 600 × 2 = 1.0.
  c.metrics = qc::ViewportMetrics{600, 500, 1};
  template_relayout(capped, c, area);
  EXPECT_FLOAT_EQ(c.node(*capped.card)->assigned_frame.size.x, 1.0f);
  // Inner fractions by the card's aspect.
  t.inner = CardInnerFractions{{{0.5f, 0.25f, 0.25f}, {1, 1}}, 0.8f};  // a card 300 × 480 px
  // The viewport is still 600 × 500, so the card's aspect is 300 / 480 = 0.625. That is below 1
  // and selects the fraction 0.5 of a card 1.0 wide.
  TemplateMount inner;
  template_mount(inner, c, area, t);
  EXPECT_FLOAT_EQ(c.node(*inner.column)->assigned_frame.size.x, 0.5f);
}

TEST(PageTemplate, ScrollingCardAndInsetCard) {
  qc::Controller c{qc::ViewportMetrics{1000, 1000, 1}};
  ResponsiveCardTemplate t;
  t.scrolling = true;
  t.margin = 50;
  // In this viewport one pixel is 0.002 units, so the minimum becomes 4.0 and overrides the 1.8
  // that the margins leave.
  t.min_height = 2000;
  t.offset = {0, 100};
  TemplateMount m;
  template_mount(m, c, LayoutRect{{0, 0}, {2, 2}}, t);
  ASSERT_TRUE(m.scroll_view && m.card && m.column);
  EXPECT_EQ(qc::controller_copy_child_ids(c, *m.scroll_view), std::vector<WidgetId>{*m.card});
  EXPECT_FLOAT_EQ(c.node(*m.card)->assigned_frame.size.y, 4.0f);  // raised to the minimum height
  EXPECT_FLOAT_EQ(c.node(*m.card)->assigned_frame.center.y, 0.2f);

  InsetCardTemplate inset;
  inset.max_width = -10;  // treated as 0
  // 20 px is 0.04 units on each side, hence the 0.08 taken off the height below.
  inset.margin = 20;
  TemplateMount im;
  template_mount(im, c, LayoutRect{{0, 0}, {2, 2}}, inset);
  EXPECT_EQ(c.node(*im.card)->assigned_frame.size.x, 0.0f);
  EXPECT_FLOAT_EQ(c.node(*im.card)->assigned_frame.size.y, 2 - 0.08f);
}

// Under a parent the page takes the area and its parts are centred in the
// page, so an area off the window's centre moves them once, not twice.
TEST(PageTemplate, MountedInAParentOffCentre) {
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  const WidgetId parent = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                                       std::make_unique<quorrel_overlay::runtime::QuorrelColumn>(
                                                           quorrel_overlay::runtime::FlexRecord{}));
  InsetCardTemplate t;
  t.max_width = 200;
  t.padding = {10, 10, 10, 10};
  // Both centre coordinates differ from 0, so a card that wrongly added the area's centre to its
  // own would fail the checks on its centre.
  const LayoutRect area{{0.25f, -0.2f}, {1.5f, 1.6f}};
  TemplateMount m;
  const WidgetId column = template_mount_in(m, c, parent, area, t);
  EXPECT_TRUE(m.in_parent);
  EXPECT_EQ(c.node(m.page)->parent, parent);
  EXPECT_EQ(c.node(m.page)->assigned_frame, area);
  ASSERT_TRUE(m.card);
  EXPECT_EQ(c.node(*m.card)->assigned_frame.center, (qc::Vec2{0, 0}));
  EXPECT_FLOAT_EQ(c.node(*m.card)->assigned_frame.size.x, 0.5f);
  EXPECT_EQ(c.node(column)->parent, m.card);
  // A relayout moves the page and keeps the card around its centre.
  const LayoutRect moved{{-0.5f, 0.1f}, {1.0f, 1.0f}};
  template_relayout(m, c, moved);
  EXPECT_EQ(c.node(m.page)->assigned_frame, moved);
  EXPECT_EQ(c.node(*m.card)->assigned_frame.center, (qc::Vec2{0, 0}));
  // This template sets neither a margin nor a maximum height, so the card is as high as the moved
  // area.
  EXPECT_FLOAT_EQ(c.node(*m.card)->assigned_frame.size.y, 1.0f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_templates
