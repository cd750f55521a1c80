// The activity card: its two layouts, the month grid it borrows from the
// progress grid, and its taps through the real controller.
#include "quorrel_widgets/wellbeing/wellbeing_activity_card.hpp"

#include <gtest/gtest.h>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_test_frames.hpp"

namespace daxo::quorrel_widgets::wellbeing::activity_card {
namespace {

namespace qc = quorrel_controller;
namespace qct = quorrel_controller::testing;

using namespace wellbeing::testing;

std::unique_ptr<QuorrelWellbeingActivityCard> card(std::size_t cells, bool month) {
  auto c = std::make_unique<QuorrelWellbeingActivityCard>();
  c->title = "Journal";
  c->subtitle = "Last 30 days";
  c->summary = "12 entries";
  c->cells.assign(cells, WellbeingDayCell{std::nullopt, cell_state_byte(WellbeingCellState::Success)});
  if (month) c->weekday_labels = {"M", "T", "W", "T", "F", "S", "S"};
  c->caption = "December";
  c->footer = "Tap a day";
  c->primary_label = "Write";
  return c;
}

TEST(ActivityCard, WidthLimitAndTheStrip) {
  auto narrow = card(10, true);
  EXPECT_FALSE(narrow->paint(local_of(24, 300), kVm).draws_anything());
  EXPECT_EQ(narrow->paint(local_of(25, 300), kVm).texts.size(), 3u + 2 + 1);  // lines, caption, footer, button
  // Six labels: the strip. 170 px of inner span give 10 columns; rows end
  // 102, 119 and 136 px below the top, the fourth (153) would pass 140.
  auto strip = card(100, false);
  strip->weekday_labels = {"M", "T", "W", "T", "F", "S"};
  const LayoutRect local = local_of(194, 140);
  const PaintList out = strip->paint(local, kVm);
  ASSERT_EQ(out.rects.size(), 30u);
  EXPECT_EQ(out.texts.size(), 3u);
  for (std::size_t row = 0; row < 3; ++row) {
    const auto& r = out.rects[row * 10].rect;
    EXPECT_NEAR(px_h(local.size.y / 2 - (r[1] - r[3] / 2)), 102 + 17 * row, 1e-3) << row;
  }
  const StripLayout l = activity_strip_layout(100, 170, 140);
  EXPECT_EQ(l.cols, 10u);
  EXPECT_EQ(l.drawn, 30u);
  EXPECT_EQ(activity_strip_layout(5, 10, 101).drawn, 0u);   // no whole row
  EXPECT_EQ(activity_strip_layout(5, 10, 102).cols, 1u);    // one column at least
  EXPECT_EQ(activity_strip_layout(5, 10, 102).drawn, 1u);
  // The strip takes no taps.
  strip->on_cell_tap = [](std::size_t) { ADD_FAILURE() << "strip tapped"; };
  EXPECT_FALSE(strip->on_activate(at(local, 18, 96), local, kVm));
}

TEST(ActivityCard, MonthGridTakesTheFirst28AndHighlightsOnlyThe28th) {
  struct Case {
    std::size_t cells;
    std::optional<std::size_t> today;
  };
  for (const Case& k : std::vector<Case>{{30, std::nullopt}, {28, 27}, {1, 0}, {0, std::nullopt}}) {
    auto c = card(k.cells, true);
    c->highlight_last = true;
    c->first_weekday_offset = 9;
    const auto g = c->month_grid();
    EXPECT_EQ(g.data.recent_cells.size(), std::min<std::size_t>(k.cells, 28));
    EXPECT_EQ(g.data.recent_today, k.today) << k.cells;
    EXPECT_EQ(g.data.first_weekday_offset, 2u);
    EXPECT_FALSE(g.has_history());
    EXPECT_FALSE(g.data.palette.has_value());
    // Painted: the grid's one clipped layer with a square a day, the
    // highlighted one with the wider border.
    const PaintList out = c->paint(local_of(320, 300), kVm);
    ASSERT_EQ(out.children.size(), 1u);
    const auto& squares = out.children[0].list->rects;
    ASSERT_EQ(squares.size(), g.data.recent_cells.size());
    for (std::size_t i = 0; i < squares.size(); ++i)
      EXPECT_FLOAT_EQ(squares[i].border_width, k.today == i ? 2.0f : 1.0f) << k.cells << " " << i;
  }
}

TEST(ActivityCard, TapsOnButtonsAndDays) {
  qc::Controller c{kVm};
  int primary = 0, secondary = 0;
  std::vector<std::size_t> days;
  const LayoutRect frame{{0, 0}, {320 * 2 / kVm.width_px, 300 * 2 / kVm.height_px}};
  auto [id, w] = qct::mount(c, std::nullopt, frame, card(20, true));
  w->on_primary = [&] { ++primary; };
  w->on_cell_tap = [&](std::size_t i) { days.push_back(i); };
  qc::controller_flush_layout(c);
  const auto tap = [&](float x, float y) {
    qct::press_slide_release(c, qct::PressBy::Mouse, at(frame, x, y), {}, at(frame, x, y));
  };
  // One button: right of the centre is still the primary one; both band edges count.
  tap(250, 265);
  tap(20, 247);
  tap(20, 283);
  EXPECT_EQ(primary, 3);
  // A secondary label without its callback: the tap falls through to the
  // days and finds none there.
  w->secondary_label = "Later";
  EXPECT_FALSE(w->on_activate(at(LayoutRect{{0, 0}, frame.size}, 250, 265), {{0, 0}, frame.size}, kVm));
  w->on_secondary = [&] { ++secondary; };
  tap(250, 265);
  tap(100, 265);
  EXPECT_EQ(secondary, 1);
  EXPECT_EQ(primary, 4);
  // A day square: its index among the cells. Day 9 of a month starting on
  // Monday sits in the second row, third column.
  const float col = (320 - 24 - 16) / 7.0f;
  tap(12 + 8 + col * 2.5f, 96 + 35 + 19);
  EXPECT_EQ(days, (std::vector<std::size_t>{9}));
  (void)id;
}

}  // namespace
}  // namespace daxo::quorrel_widgets::wellbeing::activity_card
