/*
 * Checks how a panel of chips places, paints and handles input for its chips. Rectangles and
 * points are in viewport units, two across each axis with y growing upwards, so helpers convert
 * them to and from pixels. Most tests lay out the panel first and aim their presses and clicks at
 * the frames that come back. Those frames are a snapshot: after a change to direction, column mode
 * or the chip list the tests call layout again before using positions.
 */
#include <gtest/gtest.h>

#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_widgets/chips/chips_panel.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets {
namespace {

using quorrel_chips_panel::Chip;
using quorrel_chips_panel::ChipId;
using quorrel_chips_panel::QuorrelChipsPanel;
using quorrel_controller::PaintList;

// At scale 1 a logical pixel is a physical one, so expected sizes below need no scale factor.
const ViewportMetrics kOne{1000, 500, 1};
LayoutRect px_rect(float w, float h) { return {{0, 0}, {w * 2 / kOne.width_px, h * 2 / kOne.height_px}}; }
float px_x(float units) { return units * kOne.width_px / 2; }
float px_y(float units) { return units * kOne.height_px / 2; }

// Ids count up from 1 in label order, so id 2 is the second label; later checks on selection,
// removal and hover rely on this.
std::unique_ptr<QuorrelChipsPanel> panel_of(std::vector<std::string> labels) {
  auto p = QuorrelChipsPanel::make();
  ChipId id = 1;
  for (auto& l : labels) {
    Chip c;
    c.id = id++;
    c.label = l;
    p->chips.push_back(std::move(c));
  }
  return p;
}

TEST(ChipsPanel, WrapColumnsRightToLeftAndOverflow) {
  auto p = panel_of({"Work", "Family", "A much longer chip label than the panel", "Gym"});
  const LayoutRect r = px_rect(200, 72);  // rows of 32 with 8 between: two fit
  auto placed = p->layout(r, kOne);
  ASSERT_EQ(placed.size(), 3u);  // "Gym" would be on a third row: hidden
  // The panel is centred, so its left edge is at -100 px and the first chip starts exactly there.
  EXPECT_NEAR(px_x(placed[0].frame.center.x - placed[0].frame.size.x / 2), -100.0f, 1e-3f);
  EXPECT_NEAR(px_y(placed[0].frame.center.y), 36.0f - 16.0f, 1e-3f);
  EXPECT_NEAR(px_y(placed[1].frame.center.y), 36.0f - 16.0f, 1e-3f);  // same row
  EXPECT_NEAR(px_x(placed[2].frame.size.x), 200.0f, 1e-3f);          // shrunk to the inner width
  // One row lower is 32 + 8 = 40 px, so this centre is at -20 px and the chip ends at the panel's
  // bottom edge, -36.
  EXPECT_NEAR(px_y(placed[2].frame.center.y), 36.0f - 16.0f - 40.0f, 1e-3f);
  EXPECT_EQ(p->paint(r, kOne).texts.size(), 3u);
  int clicks = 0;
  p->on_click = std::make_shared<std::function<void(ChipId)>>([&](ChipId) { ++clicks; });
  // The point is at -60 px, where the hidden third row's centre would be and below the panel's
  // bottom edge at -36, so a chip that was not placed cannot be clicked.
  EXPECT_FALSE(p->on_activate({-0.15f, (36.0f - 16.0f - 80.0f) * 2 / kOne.height_px}, r, kOne));
  EXPECT_EQ(clicks, 0);
  // The content height counts the hidden row too: 3 × 32 + 2 × 8 = 112 px, although the panel is
  // 72 px high.
  EXPECT_EQ(*p->content_height_for_width(kOne, 200), 32 * 3 + 8 * 2.0f);

  // Chip widths are the renderer's chip measure: label and padding, at least the height.
  quorrel_renderer::text::ChipStyle cs{32, p->font_size, p->line_height, 18, 16, 6, 12};
  quorrel_renderer::text::ChipContent work{std::string_view("Work"), false, false};
  // Both sides are compared without px_x: the measure, given the viewport width of 1000, answers
  // in the same units as the frame.
  EXPECT_FLOAT_EQ(placed[0].frame.size.x, quorrel_renderer::text::measure_label_text(cs, work, 1000, 1));

  p->right_to_left = true;
  placed = p->layout(r, kOne);
  // From the right, the first chip's right edge touches the panel's at +100 px and the next chip
  // goes to its left.
  EXPECT_NEAR(px_x(placed[0].frame.center.x + placed[0].frame.size.x / 2), 100.0f, 1e-3f);
  EXPECT_LT(placed[1].frame.center.x, placed[0].frame.center.x);

  p->right_to_left = false;
  p->single_column = true;
  placed = p->layout(px_rect(400, 72), kOne);  // two per column, an exact fit
  ASSERT_EQ(placed.size(), 4u);
  // Chips of one column share a left edge, not a centre, since their widths follow their labels.
  EXPECT_EQ(placed[0].frame.center.x - placed[0].frame.size.x / 2, placed[1].frame.center.x - placed[1].frame.size.x / 2);
  EXPECT_GT(placed[2].frame.center.x, placed[0].frame.center.x);
  EXPECT_EQ(placed[3].frame.center.x - placed[3].frame.size.x / 2, placed[2].frame.center.x - placed[2].frame.size.x / 2);
  EXPECT_LT(placed[3].frame.center.y, placed[2].frame.center.y);
  // In this mode the height is that of one unbroken column, 4 × 32 + 3 × 8 = 152 px, even though a
  // lower panel splits the chips over two.
  EXPECT_EQ(*p->content_height_for_width(kOne, 400), 32 * 4 + 8 * 3.0f);
}

TEST(ChipsPanel, SelectionRemovalAndInteractivity) {
  auto p = panel_of({"One", "Two"});
  p->chips[0].remove_icon = &icons::builtin_icon("menu");
  const LayoutRect r = px_rect(400, 40);
  std::vector<std::vector<ChipId>> changes;
  std::vector<ChipId> clicks, removed;
  p->on_selection_change = std::make_shared<std::function<void(const std::vector<ChipId>&)>>(
      [&](const std::vector<ChipId>& s) { changes.push_back(s); });
  p->on_click = std::make_shared<std::function<void(ChipId)>>([&](ChipId id) { clicks.push_back(id); });
  p->on_remove = std::make_shared<std::function<void(ChipId, Chip)>>([&](ChipId id, Chip) { removed.push_back(id); });
  auto placed = p->layout(r, kOne);
  ASSERT_EQ(placed.size(), 2u);
  // A quarter of the width left of the centre hits the chip's body and misses its remove icon.
  const Vec2 one = {placed[0].frame.center.x - placed[0].frame.size.x / 4, 0};
  const Vec2 two = placed[1].frame.center;

  p->selection_mode = 1;
  EXPECT_TRUE(p->on_activate(one, r, kOne));
  EXPECT_TRUE(p->on_activate(one, r, kOne));  // already selected: no change reported
  EXPECT_EQ(changes, (std::vector<std::vector<ChipId>>{{1}}));
  EXPECT_EQ(clicks, (std::vector<ChipId>{1, 1}));
  // In mode 2 a click toggles. The selection {1} carries over from mode 1, becomes {1, 2}, then
  // {1} again.
  p->selection_mode = 2;
  EXPECT_TRUE(p->on_activate(two, r, kOne));
  EXPECT_TRUE(p->on_activate(two, r, kOne));  // deselected
  EXPECT_EQ(changes.back(), (std::vector<ChipId>{1}));

  // The remove icon: out of the chips and the selection, no click.
  EXPECT_TRUE(p->on_activate(placed[0].remove_square.center, r, kOne));
  EXPECT_EQ(removed, (std::vector<ChipId>{1}));
  EXPECT_EQ(changes.back(), (std::vector<ChipId>{}));
  // Two clicks on each chip make four; the removal added none.
  EXPECT_EQ(clicks.size(), 4u);
  EXPECT_EQ(p->chips.size(), 1u);
  // Taking the request clears it, so one removal asks for one new layout.
  EXPECT_TRUE(p->take_layout_request());
  EXPECT_FALSE(p->take_layout_request());

  // Not interactive: presses and clicks ignored, hover still tracked.
  p->interactive = false;
  // With chip 1 gone, chip 2 moves to the front, so placed[0] now stands for id 2.
  placed = p->layout(r, kOne);
  EXPECT_FALSE(p->on_press(placed[0].frame.center, r, kOne, 0));
  EXPECT_FALSE(p->on_activate(placed[0].frame.center, r, kOne));
  EXPECT_EQ(p->cursor_at(placed[0].frame.center, r, kOne), 0);
  EXPECT_TRUE(p->on_hover_move(placed[0].frame.center, r, kOne));
  EXPECT_EQ(p->hovered_chip, 2u);
  p->interactive = true;
  EXPECT_TRUE(p->on_press(placed[0].frame.center, r, kOne, 0));
  EXPECT_EQ(p->cursor_at(placed[0].frame.center, r, kOne), 1);
  // The x is a full panel width from the centre, twice as far as the edge. The release is refused
  // but still clears the pressed chip.
  EXPECT_FALSE(p->on_release({r.size.x, 0}, r, kOne, 0));
  EXPECT_FALSE(p->pressed_chip);
  // The argument is an index into chips, not an id: index 0 holds id 2.
  quorrel_chips_panel::chips_panel_select_index(*p, 0);
  EXPECT_EQ(p->selection, (std::vector<ChipId>{2}));
}

// A release becomes a click only on the chip it pressed, and a press on a
// chip's remove icon removes only when released on that icon.
TEST(ChipsPanel, AReleaseActsOnlyOnThePressedChipOrIcon) {
  auto p = panel_of({"One", "Two"});
  p->chips[0].remove_icon = &icons::builtin_icon("menu");
  const LayoutRect r = px_rect(400, 40);
  const auto placed = p->layout(r, kOne);
  ASSERT_EQ(placed.size(), 2u);
  const Vec2 one = {placed[0].frame.center.x - placed[0].frame.size.x / 4, 0};
  const Vec2 one_edge = {placed[0].frame.center.x - placed[0].frame.size.x / 3, 0};
  const Vec2 two = placed[1].frame.center, remove = placed[0].remove_square.center;
  struct Case {
    Vec2 press, release;
    bool same;
  } cases[] = {{one, one_edge, true}, {one, two, false},    {two, one, false},
               {one, remove, false},  {remove, one, false}, {remove, remove, true}};
  for (const Case& k : cases) {
    // Both points are passed in, so the answer needs no earlier on_press and the cases do not
    // affect one another.
    EXPECT_EQ(p->release_in_pressed_part(k.press, k.release, r, kOne), k.same)
        << k.press.x << " to " << k.release.x;
  }
}

TEST(ChipsPanel, EmptyLabelAddsNothingAndRepaintsMeasureNothing) {
  auto p = panel_of({"", "x"});
  p->chips[0].leading_icon = &icons::builtin_icon("menu");
  p->chips[0].remove_icon = &icons::builtin_icon("menu");
  const LayoutRect r = px_rect(400, 40);
  auto placed = p->layout(r, kOne);
  // padding 2 × 12 + icon 18 + gap 6 + remove 16 (one gap: between the icons).
  EXPECT_NEAR(px_x(placed[0].frame.size.x), 24 + 18 + 6 + 16, 1e-3f);
  PaintList l = p->paint(r, kOne);
  EXPECT_EQ(l.images.size(), 2u);
  // The counter belongs to a shared engine and is read after the first paint, which may still have
  // to lay out the label. The five repaints must then leave it unchanged.
  const auto layouts = quorrel_renderer::text::shared_text_engine().layouts_made();
  for (int i = 0; i < 5; ++i) (void)p->paint(r, kOne);
  EXPECT_EQ(quorrel_renderer::text::shared_text_engine().layouts_made(), layouts);
}

}  // namespace
}  // namespace daxo::quorrel_widgets
