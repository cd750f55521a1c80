// The progress grid on the real controller: press, swipe and tap through the
// controller's pointer and touch paths, the hand-off of vertical drags to a
// real list view, the history fit, the bars, and paint against hit test.
#include "quorrel_widgets/wellbeing/wellbeing_progress_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/wellbeing/wellbeing_test_frames.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace daxo::quorrel_widgets::wellbeing::progress_grid {
namespace {

namespace qc = quorrel_controller;
namespace qct = quorrel_controller::testing;
using qc::WidgetId;

using namespace wellbeing::testing;

std::vector<WellbeingDayCell> cells(std::size_t n, WellbeingCellState s = WellbeingCellState::Success) {
  return std::vector<WellbeingDayCell>(n, WellbeingDayCell{std::nullopt, cell_state_byte(s)});
}

std::unique_ptr<QuorrelWellbeingProgressGrid> grid_with(std::size_t recent, std::size_t history) {
  auto g = std::make_unique<QuorrelWellbeingProgressGrid>();
  g->data.recent_cells = cells(recent);
  g->data.history_cells = cells(history, WellbeingCellState::Failed);
  return g;
}

// Reports of one grid.
struct Reports {
  std::vector<std::size_t> taps;
  std::vector<bool> pages;
  void wire(QuorrelWellbeingProgressGrid& g) {
    g.on_cell_tap = [this](std::size_t i) { taps.push_back(i); };
    g.on_page_change = [this](bool h) { pages.push_back(h); };
  }
};

TEST(ProgressGridGeometry, HistoryFitAndPreferredHeight) {
  const HistoryFit year = wellbeing_history_fit(365, 360, 150);
  EXPECT_EQ(year.cols, 31u);  // 32 and 33 columns give the same size
  EXPECT_EQ(year.rows, 12u);
  EXPECT_NEAR(year.size, 124.0f / 12, 1e-4);
  EXPECT_NEAR(year.left, (360 - 31 * year.size) / 2, 1e-4);
  const HistoryFit one = wellbeing_history_fit(1, 1000, 100);
  EXPECT_EQ(one.cols, 1u);
  EXPECT_FLOAT_EQ(one.size, 74);
  EXPECT_FLOAT_EQ(one.top, 4);
  EXPECT_FALSE(wellbeing_history_fit(10, 10, 20).size > 0);  // no room at all

  struct Case {
    std::size_t recent, offset, history;
    float height;
  };
  for (const Case& k : std::vector<Case>{{29, 6, 0, 121}, {29, 6, 365, 139}, {28, 0, 0, 102}, {28, 13, 0, 121},
                                          {0, 0, 0, 26}, {1, 0, 1, 63}}) {
    auto g = grid_with(k.recent, k.history);
    g->data.first_weekday_offset = k.offset;
    EXPECT_FLOAT_EQ(g->preferred_height(), k.height) << k.recent << "+" << k.offset;
    EXPECT_EQ(g->content_height_for_width(kVm, 300), k.height);
  }
}

// Centres of the rectangles of one page layer, in frame pixels.
std::vector<std::array<float, 2>> rect_centres(const PaintList& page, const LayoutRect& local) {
  std::vector<std::array<float, 2>> out;
  for (const auto& r : page.rects)
    out.push_back({px_w(r.rect[0] - (local.center.x - local.size.x / 2)), px_h(local.center.y + local.size.y / 2 - r.rect[1])});
  return out;
}

TEST(ProgressGridGeometry, EveryPaintedCellIsTheCellItsCentreHits) {
  std::mt19937 rng(88);
  std::uniform_real_distribution<float> width(40, 700), height(40, 500);
  std::uniform_int_distribution<std::size_t> count(1, 400), offset(0, 13);
  for (int round = 0; round < 60; ++round) {
    const float w = width(rng), h = height(rng);
    auto g = grid_with(count(rng) % 40 + 1, count(rng));
    g->data.first_weekday_offset = offset(rng);
    const LayoutRect local{{0, 0}, {w * 2 / kVm.width_px, h * 2 / kVm.height_px}};
    for (bool history : {false, true}) {
      g->data.showing_history = history;
      const PaintList out = g->paint(local, kVm);
      ASSERT_GE(out.children.size(), 1u);
      const auto centres = rect_centres(*out.children[0].list, local);
      const std::size_t n = history ? g->data.history_cells.size() : g->data.recent_cells.size();
      const HistoryFit fit = wellbeing_history_fit(n, w, h);
      if (history && !(fit.size > 0)) {
        EXPECT_TRUE(centres.empty());
        continue;
      }
      ASSERT_EQ(centres.size(), n) << w << "x" << h;
      for (std::size_t k = 0; k < n; ++k) {
        const Vec2 p = at(local, centres[k][0], centres[k][1]);
        if (!rect_contains(local, p)) continue;  // a recent row below the frame
        EXPECT_EQ(wellbeing_grid_cell_at(*g, p, local, kVm), std::optional<std::size_t>(k))
            << (history ? "history " : "recent ") << k << " of " << n << " in " << w << "x" << h;
      }
      // Outside the drawn grid nothing is hit.
      if (history) {
        EXPECT_EQ(wellbeing_grid_cell_at(*g, at(local, fit.left - 0.5f, fit.top + 1), local, kVm), std::nullopt);
        EXPECT_EQ(wellbeing_grid_cell_at(*g, at(local, fit.left + 1, fit.top - 0.5f), local, kVm), std::nullopt);
      }
    }
  }
}

TEST(ProgressGridPaint, BarsTicksHeaderAndStrip) {
  // One recent cell with a bar; the grid is wide enough for the bar width b.
  const auto bar_page = [](float b, WellbeingDayProgress bar, std::size_t labels) {
    const float w = 16 + 7 * (b + 8);
    auto g = grid_with(1, 0);
    g->data.day_progress = {bar};
    g->data.weekday_labels = std::vector<std::string>(labels, "M");
    PaintList out = g->paint(LayoutRect{{0, 0}, {w * 2 / kVm.width_px, 0.2f}}, kVm);
    EXPECT_EQ(out.children.size(), 1u);
    EXPECT_TRUE(out.rects.empty());  // no strip without history
    return std::move(*out.children[0].list);
  };
  struct Case {
    const char* name;
    float b;
    WellbeingDayProgress bar;
    std::size_t rects;       // track, fill, ticks, dash
    float fill_width;        // of the second rectangle, 0: none
  };
  const std::vector<Case> cases = {
      {"fraction 0: the track only", 40, {kBarWithFraction, 0.0, 0}, 1, 0},
      {"fraction 1.7 fills the bar", 40, {kBarWithFraction, 1.7, 0}, 2, 40},
      {"a quarter", 40, {kBarWithFraction, 0.25, 0}, 2, 10},
      {"nan: the track only", 40, {kBarWithFraction, std::nan(""), 0}, 1, 0},
      {"8 segments on 20 px: 5 parts", 20, {kBarWithFraction, 0.0, 8}, 1 + 4, 0},
      {"1 segment: no ticks", 40, {kBarWithFraction, 0.0, 1}, 1, 0},
      {"50 segments on a wide bar: 20 parts", 200, {kBarWithFraction, 0.0, 50}, 1 + 19, 0},
      {"no value: track and dash", 40, {kBarWithoutValue, 0.5, 0}, 2, 0},
      {"no bar: a square", 40, {kNoBar, 0.5, 9}, 1, 0},
  };
  for (const Case& k : cases) {
    const PaintList page = bar_page(k.b, k.bar, 7);
    ASSERT_EQ(page.rects.size(), k.rects) << k.name;
    EXPECT_EQ(page.texts.size(), 7u) << k.name;
    const float track = px_w(page.rects[0].rect[2]);
    EXPECT_NEAR(track, k.bar.tag == kNoBar ? 14 : k.b, 1e-3) << k.name;
    if (k.fill_width > 0) {
      EXPECT_NEAR(px_w(page.rects[1].rect[2]), k.fill_width, 1e-3) << k.name;
      // The fill starts at the bar's left edge.
      EXPECT_NEAR(page.rects[1].rect[0] - page.rects[1].rect[2] / 2, page.rects[0].rect[0] - page.rects[0].rect[2] / 2,
                  1e-5)
          << k.name;
    }
  }
  EXPECT_TRUE(bar_page(40, {kNoBar, 0, 0}, 6).texts.empty());  // six labels: no header

  // With history cells: the strip's two pills, the shown page's the wider.
  auto g = grid_with(7, 30);
  const LayoutRect local{{0, 0}, {0.5f, 0.5f}};
  for (bool history : {false, true}) {
    g->data.showing_history = history;
    const PaintList out = g->paint(local, kVm);
    ASSERT_EQ(out.rects.size(), 2u);
    EXPECT_FLOAT_EQ(px_w(out.rects[0].rect[2]), history ? 5 : 12);
    EXPECT_FLOAT_EQ(px_w(out.rects[1].rect[2]), history ? 12 : 5);
    EXPECT_NEAR(px_h(local.size.y / 2 - out.rects[0].rect[1]), px_h(local.size.y) - 8, 1e-3);
    EXPECT_EQ(out.children[0].clip, 1);
  }
}

// The grid mounted alone at the window's top-left corner.
struct GridFixture : ::testing::Test {
  std::unique_ptr<qc::Controller> owned = std::make_unique<qc::Controller>(kVm);
  qc::Controller& c() { return *owned; }
  QuorrelWellbeingProgressGrid* grid = nullptr;
  WidgetId id = 0;
  LayoutRect frame;
  Reports reports;

  void mount(float w, std::size_t history = 365) {
    frame = window_rect(0, 0, w, 150);
    auto [i, g] = qct::mount(c(), std::nullopt, frame, grid_with(28, history));
    id = i;
    grid = g;
    reports.wire(*grid);
    qc::controller_flush_layout(c());
  }
  // Press at (x, y), move by each step, release at the last point; frame pixels.
  void gesture(qct::PressBy by, float x, float y, const std::vector<std::array<float, 2>>& moves) {
    std::vector<Vec2> path;
    for (const auto& d : moves) path.push_back(at(frame, x + d[0], y + d[1]));
    const Vec2 end = path.empty() ? at(frame, x, y) : path.back();
    qct::press_slide_release(c(), by, at(frame, x, y), path, end);
  }
};

TEST_F(GridFixture, SwipesTapsAndThresholds) {
  struct Case {
    const char* name;
    float width;
    bool start_on_history;
    std::vector<std::array<float, 2>> moves;
    std::vector<bool> pages;  // reported page changes
    bool tapped;              // the release tapped the cell under it
  };
  const std::vector<Case> cases = {
      {"7 px is a tap", 200, false, {{-7, 0}}, {}, true},
      {"diagonal, more down than across", 200, false, {{-20, 25}, {-40, 41}}, {}, true},
      {"30 px left on 200 px", 200, false, {{-8, 0}, {-30, 0}}, {true}, false},
      {"29 px left on 200 px", 200, false, {{-8, 0}, {-29, 0}}, {}, false},
      {"24 px left on 100 px", 100, false, {{-24, 0}}, {true}, false},
      {"23 px left on 100 px", 100, false, {{-23, 0}}, {}, false},
      {"48 px left on 500 px", 500, false, {{-48, 0}}, {true}, false},
      {"47 px left on 500 px", 500, false, {{-47, 0}}, {}, false},
      {"right on the recent page never turns", 200, false, {{60, 0}, {150, 0}}, {}, false},
      {"left on the history page never turns", 200, true, {{-60, 0}, {-150, 0}}, {}, false},
      {"30 px right on the history page", 200, true, {{30, 0}}, {false}, false},
      {"a swipe that comes back", 200, false, {{-60, 0}, {-10, 0}}, {}, false},
  };
  for (const qct::PressBy by : {qct::PressBy::Mouse, qct::PressBy::Touch}) {
    for (const Case& k : cases) {
      const std::string what = std::string(k.name) + (by == qct::PressBy::Touch ? " (touch)" : "");
      owned = std::make_unique<qc::Controller>(kVm);
      reports = {};
      mount(k.width);
      grid->data.showing_history = k.start_on_history;
      qc::controller_scene_compose(c());
      // Pressed on the second recent row (a cell on either page).
      gesture(by, k.width / 2, 50, k.moves);
      EXPECT_EQ(reports.pages, k.pages) << what;
      EXPECT_EQ(grid->data.showing_history, k.pages.empty() ? k.start_on_history : k.pages.back()) << what;
      EXPECT_EQ(reports.taps.size(), k.tapped ? 1u : 0u) << what;
      EXPECT_EQ(grid->press_state(), kIdle) << what;
    }
  }
}

TEST_F(GridFixture, RubberBandAndNeighbourWhileDragging) {
  mount(200);
  qc::controller_scene_compose(c());
  const Vec2 start = at(frame, 100, 60);
  ASSERT_TRUE(qc::controller_dispatch_pointer_down(c(), start, 0));
  EXPECT_EQ(grid->press_state(), kPressed);
  const LayoutRect local{{0, 0}, frame.size};
  const auto first_x = [&](const PaintList& out, std::size_t layer) {
    const auto& r = out.children.at(layer).list->rects.at(0);
    return px_w(r.rect[0] + out.children[layer].placement[0]);
  };
  const float rest = first_x(grid->paint(local, kVm), 0);
  struct Step {
    float dx;
    float shift;        // of the shown page
    std::size_t layers; // the neighbour follows a drag towards it
  };
  for (const Step& s : std::vector<Step>{{50, 10, 1}, {-50, -50, 2}, {-300, -200, 2}}) {
    qc::controller_dispatch_pointer_move(c(), at(frame, 100 + s.dx, 60));
    ASSERT_EQ(grid->press_state(), kDragging);
    const PaintList out = grid->paint(local, kVm);
    EXPECT_NEAR(first_x(out, 0) - rest, s.shift, 1e-3) << s.dx;
    ASSERT_EQ(out.children.size(), s.layers) << s.dx;
    if (s.layers == 2) {
      // The history page's first square sits one width right of where it rests.
      const HistoryFit fit = wellbeing_history_fit(365, 200, 150);
      EXPECT_NEAR(first_x(out, 1), -100 + fit.left + fit.size / 2 + s.shift + 200, 1e-2) << s.dx;
    }
  }
  // Cancelled (the window loses focus): idle, the page unchanged.
  qc::controller_set_window_active(c(), false);
  EXPECT_EQ(grid->press_state(), kIdle);
  EXPECT_FALSE(grid->cancel_press());
  EXPECT_TRUE(reports.pages.empty());
  EXPECT_EQ(grid->paint(local, kVm).children.size(), 1u);
}

TEST_F(GridFixture, StripTapsAndScrollDeltas) {
  mount(200);
  qc::controller_scene_compose(c());
  // 10 px above the bottom, right half: the history page, once.
  gesture(qct::PressBy::Mouse, 150, 140, {});
  gesture(qct::PressBy::Mouse, 150, 140, {});
  EXPECT_EQ(reports.pages, (std::vector<bool>{true}));
  EXPECT_TRUE(reports.taps.empty());
  gesture(qct::PressBy::Touch, 99, 140, {});  // left of the centre
  EXPECT_EQ(reports.pages, (std::vector<bool>{true, false}));
  // A history square below the strip band is a cell.
  gesture(qct::PressBy::Mouse, 150, 140, {});
  const HistoryFit fit = wellbeing_history_fit(365, 200, 150);
  gesture(qct::PressBy::Mouse, fit.left + 2.5f * fit.size, fit.top + 1.5f * fit.size, {});
  EXPECT_EQ(reports.taps, (std::vector<std::size_t>{fit.cols + 2}));
  // Scroll deltas turn pages by their sign; zero and NaN do nothing.
  reports = {};
  EXPECT_FALSE(grid->apply_scroll(kVm, -1));  // already on the history page
  EXPECT_FALSE(grid->apply_scroll(kVm, 0));
  EXPECT_FALSE(grid->apply_scroll(kVm, std::nanf("")));
  EXPECT_TRUE(grid->apply_scroll(kVm, 2));
  EXPECT_TRUE(grid->apply_scroll(kVm, -2));
  EXPECT_EQ(reports.pages, (std::vector<bool>{false, true}));
  EXPECT_FALSE(grid->scroll_by(kVm, 5));
}

TEST_F(GridFixture, WithoutHistoryEveryPressGoesToTheScroll) {
  mount(200, 0);
  qc::controller_scene_compose(c());
  EXPECT_FALSE(qc::controller_dispatch_pointer_down(c(), at(frame, 100, 50), 0));
  EXPECT_EQ(grid->press_state(), kIdle);
  EXPECT_FALSE(qc::controller_dispatch_mouse_up(c(), at(frame, 100, 50), 0));
  // The release still taps the cell under it.
  EXPECT_TRUE(qc::controller_dispatch_release_tap(c(), at(frame, 100, 50)));
  EXPECT_EQ(reports.taps.size(), 1u);
  EXPECT_TRUE(grid->yields_press_on_drag());
  EXPECT_TRUE(grid->yields_press_on_touch());
  for (Vec2 travel : {Vec2{0, 0}, Vec2{40, 1}, Vec2{1, 40}}) EXPECT_TRUE(grid->yields_press_to_scroll(travel));
  // A tap on the strip band is an ordinary cell test: there is no strip.
  EXPECT_FALSE(grid->on_activate(at(LayoutRect{{0, 0}, frame.size}, 150, 140), {{0, 0}, frame.size}, kVm));
  EXPECT_FALSE(grid->apply_scroll(kVm, -1));
  EXPECT_TRUE(reports.pages.empty());

  // With history: the vertical part decides until a swipe has begun.
  grid->data.history_cells = cells(10);
  EXPECT_FALSE(grid->yields_press_on_drag());
  EXPECT_TRUE(grid->yields_press_to_scroll({3, 9}));
  EXPECT_FALSE(grid->yields_press_to_scroll({9, 9}));
  grid->press.active = grid->press.dragging = true;
  EXPECT_FALSE(grid->yields_press_to_scroll({0, 50}));
}

// Grids as the rows of a real list view: a vertical drag over a grid
// scrolls the list, a sideways one swipes the grid.
TEST(ProgressGridInAList, VerticalDragsScrollTheListSidewaysOnesSwipe) {
  namespace lv = quorrel_list_view;
  qc::Controller c{kVm};
  ManualClock clock;
  std::map<std::uint64_t, QuorrelWellbeingProgressGrid*> grids;
  std::vector<bool> pages;
  auto model = lv::virtual_list_new(40, 150, [&](std::uint64_t index) {
    lv::VirtualListItem item;
    item.tile = quorrel_list_tile::QuorrelListTile::make("");
    item.tile->height = 150;
    item.tile->child_mode = true;
    item.key = index;
    item.on_mounted = [&, index](qc::Controller& cc, WidgetId tile) {
      auto g = grid_with(28, 365);
      g->on_page_change = [&](bool h) { pages.push_back(h); };
      grids[index] = g.get();
      qc::controller_add_child_widget(cc, tile, {}, qc::LayoutParams{}, std::move(g));
    };
    return item;
  });
  auto view = std::make_unique<lv::QuorrelListView>(clock.clock());
  view->virtual_list = model;
  const WidgetId list = qc::controller_insert_widget(c, std::nullopt, window_rect(0, 0, 400, 600), qc::LayoutParams{},
                                                     std::move(view));
  model.borrow_mut()->list_widget = list;
  const auto settle = [&] {
    qc::controller_take_layout_requests(c);
    for (int i = 0; i < 12 && (i == 0 || c.needs_layout); ++i) qc::controller_flush_layout(c);
    qc::controller_scene_compose(c);
  };
  settle();
  ASSERT_TRUE(grids.count(1));
  lv::QuorrelListView* l = lv::find_list_view(c, list);
  const Vec2 on_grid = at(window_rect(0, 0, 400, 600), 200, 150 + 8 + 60);  // inside the second row's grid

  {
    // The mouse: 7 px up leaves the list where it is; 8 px and more hand the
    // press over to the list's drag scrolling.
    const float before = l->scroll_axis.offset;
    ASSERT_TRUE(qc::controller_dispatch_pointer_down(c, on_grid, 0));
    EXPECT_EQ(grids[1]->press_state(), kPressed);
    qc::controller_dispatch_pointer_move(c, {on_grid.x, on_grid.y + 7 * 2 / kVm.height_px});
    EXPECT_EQ(l->scroll_axis.offset, before);
    EXPECT_EQ(grids[1]->press_state(), kPressed);
    for (int step = 1; step <= 6; ++step)
      qc::controller_dispatch_pointer_move(
          c, {on_grid.x + 2 * step * 2 / kVm.width_px, on_grid.y + (7 + 10.0f * step) * 2 / kVm.height_px});
    EXPECT_NEAR(l->scroll_axis.offset - before, 67, 1e-3);
    EXPECT_EQ(grids[1]->press_state(), kIdle);
    EXPECT_FALSE(c.pressed);
    qc::controller_dispatch_mouse_up(c, on_grid, 0);
    EXPECT_TRUE(pages.empty());
    qc::controller_scroll_by(c, list, -(l->scroll_axis.offset) * 2 / kVm.height_px);
    settle();
    ASSERT_EQ(l->scroll_axis.offset, 0);
  }
  {
    // A finger: the window runtime offers the travel once it is 8 px
    // vertical; the grid gives way unless a swipe has begun.
    qc::controller_dispatch_pointer_down(c, on_grid, 0);
    qc::controller_begin_touch_scroll(c, on_grid, false);
    EXPECT_EQ(grids[1]->press_state(), kPressed);  // it keeps its press for now
    EXPECT_TRUE(qc::controller_offer_drag_to_press(c, {2, 9}));
    EXPECT_EQ(grids[1]->press_state(), kIdle);
    qc::controller_end_touch_scroll(c, false);
    qc::controller_dispatch_touch_up(c, on_grid);
    qc::controller_dispatch_pointer_down(c, on_grid, 0);
    qc::controller_begin_touch_scroll(c, on_grid, false);
    qc::controller_dispatch_pointer_move(c, {on_grid.x - 20 * 2 / kVm.width_px, on_grid.y});
    EXPECT_EQ(grids[1]->press_state(), kDragging);
    EXPECT_FALSE(qc::controller_offer_drag_to_press(c, {-20, 9}));
    EXPECT_EQ(grids[1]->press_state(), kDragging);
    qc::controller_end_touch_scroll(c, false);
    qc::controller_dispatch_touch_up(c, on_grid);  // 20 px: short of the 48 px a 400 px grid needs
    EXPECT_TRUE(pages.empty());
  }
  // 60 px to the left with 6 px of wobble: the grid turns, the list stays.
  // (A 400 px grid turns at 0.15 × 400 px, clamped to 48.)
  const float before = l->scroll_axis.offset;
  std::vector<Vec2> path;
  for (int step = 1; step <= 6; ++step)
    path.push_back({on_grid.x - 10.0f * step * 2 / kVm.width_px, on_grid.y + (step % 2 ? 6.0f : 0.0f) * 2 / kVm.height_px});
  qct::press_slide_release(c, qct::PressBy::Mouse, on_grid, path, path.back());
  EXPECT_EQ(pages, (std::vector<bool>{true}));
  EXPECT_EQ(l->scroll_axis.offset, before);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::wellbeing::progress_grid
