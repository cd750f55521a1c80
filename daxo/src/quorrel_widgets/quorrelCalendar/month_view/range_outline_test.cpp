#include "quorrel_widgets/quorrelCalendar/month_view/range_outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "appthemes/app_themes.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;

constexpr float kCellW = 40.0f, kCellH = 30.0f;

// Cell (row, column) of a seven-column grid, rows going down (logical px).
std::array<float, 4> cell(int row, int column) {
  return {column * kCellW + kCellW / 2, -row * kCellH - kCellH / 2, kCellW, kCellH};
}

std::vector<std::array<float, 4>> run_of_days(int first, int last) {
  std::vector<std::array<float, 4>> cells;
  for (int d = first; d <= last; ++d) cells.push_back(cell(d / 7, d % 7));
  return cells;
}

// An independent trace: the union as unit squares, every square side facing
// an empty square as a directed edge (clockwise on screen), edges chained
// into loops and the corners counted. Returns per loop (corners, signed
// twice-area).
std::vector<std::pair<int, long>> trace(const std::set<std::pair<int, int>>& filled) {
  using P = std::pair<int, int>;  // x, y with y up
  std::multimap<P, P> edges;
  for (const auto& [row, col] : filled) {
    const int x0 = col, x1 = col + 1, y1 = -row, y0 = -row - 1;
    if (!filled.count({row - 1, col})) edges.insert({{x0, y1}, {x1, y1}});  // top, to the right
    if (!filled.count({row, col + 1})) edges.insert({{x1, y1}, {x1, y0}});  // right, down
    if (!filled.count({row + 1, col})) edges.insert({{x1, y0}, {x0, y0}});  // bottom, to the left
    if (!filled.count({row, col - 1})) edges.insert({{x0, y0}, {x0, y1}});  // left, up
  }
  std::vector<std::pair<int, long>> loops;
  while (!edges.empty()) {
    auto it = edges.begin();
    const P start = it->first;
    std::vector<P> points{start};
    P at = it->second;
    edges.erase(it);
    while (at != start) {
      points.push_back(at);
      auto next = edges.find(at);
      if (next == edges.end()) return {};
      at = next->second;
      edges.erase(next);
    }
    int corners = 0;
    long area = 0;
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; ++k) {
      const P a = points[(k + n - 1) % n], b = points[k], c = points[(k + 1) % n];
      const long cross = static_cast<long>(b.first - a.first) * (c.second - b.second) -
                         static_cast<long>(b.second - a.second) * (c.first - b.first);
      if (cross != 0) ++corners;
      area += static_cast<long>(b.first) * c.second - static_cast<long>(c.first) * b.second;
    }
    loops.emplace_back(corners, area);
  }
  std::sort(loops.begin(), loops.end());
  return loops;
}

TEST(RangeOutlineTest, LoopsAgreeWithAnIndependentTrace) {
  std::mt19937 random(20261218);
  int checked = 0;
  for (int attempt = 0; attempt < 400; ++attempt) {
    const int first = static_cast<int>(random() % 42);
    const int last = first + static_cast<int>(random() % (42 - first));
    // Two rows meeting only at a corner are one outline or two depending on
    // how a trace walks through the shared point; leave them out.
    if (last / 7 == first / 7 + 1 && last % 7 == first % 7 - 1) continue;
    std::set<std::pair<int, int>> filled;
    for (int d = first; d <= last; ++d) filled.insert({d / 7, d % 7});
    const auto expected = trace(filled);
    const auto loops = range_outline_loops(run_of_days(first, last));
    std::vector<std::pair<int, long>> got;
    for (const RangeOutlineLoop& loop : loops) {
      double area = 0;
      const std::size_t n = loop.points.size();
      for (std::size_t k = 0; k < n; ++k) {
        const Vec2 a = loop.points[k], b = loop.points[(k + 1) % n];
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
      }
      // Back to grid units (the inset shrinks the area a little).
      got.emplace_back(static_cast<int>(n), area < 0 ? -1 : 1);
    }
    std::vector<std::pair<int, long>> want;
    for (const auto& [corners, area] : expected) want.emplace_back(corners, area < 0 ? -1 : 1);
    std::sort(got.begin(), got.end());
    SCOPED_TRACE(testing::Message() << "days " << first << ".." << last);
    EXPECT_EQ(got, want);
    for (const RangeOutlineLoop& loop : loops) {
      EXPECT_EQ(loop.samples % 2, 0u);
      EXPECT_NEAR(loop.cumulative.back(), loop.perimeter, 1e-3f);
      // Each loop starts at its top-most, then left-most vertex.
      for (const Vec2& p : loop.points) {
        EXPECT_TRUE(p.y < loop.points[0].y || (p.y == loop.points[0].y && p.x >= loop.points[0].x));
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

TEST(RangeOutlineTest, ListedShapes) {
  // One day: the cell inset by 2.5 px, four corners from its top-left.
  auto loops = range_outline_loops(run_of_days(3, 3));
  ASSERT_EQ(loops.size(), 1u);
  ASSERT_EQ(loops[0].points.size(), 4u);
  EXPECT_NEAR(loops[0].points[0].x, 3 * kCellW + 2.5f, 1e-4f);
  EXPECT_NEAR(loops[0].points[0].y, -2.5f, 1e-4f);
  EXPECT_NEAR(loops[0].perimeter, 2 * (kCellW - 5) + 2 * (kCellH - 5), 1e-3f);
  // Wednesday to Friday of the next week: one staircase of eight corners
  // starting at Wednesday's top-left.
  loops = range_outline_loops(run_of_days(2, 11));
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].points.size(), 8u);
  EXPECT_NEAR(loops[0].points[0].x, 2 * kCellW + 2.5f, 1e-4f);
  // Saturday to Sunday across the row break: two loops.
  loops = range_outline_loops(run_of_days(5, 7));
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].points.size(), 4u);
  EXPECT_EQ(loops[1].points.size(), 4u);
  EXPECT_EQ(span_subtract({{0, 10}}, 3, 5), (std::vector<std::array<float, 2>>{{0, 3}, {5, 10}}));
  EXPECT_EQ(span_subtract({{0, 10}}, 10, 12), (std::vector<std::array<float, 2>>{{0, 10}}));
}

const ViewportMetrics kView{700.0f, 410.0f, 1.0f};

// Month cells of a 7 × 6 grid filling the window below a 26 px band.
std::vector<MonthDayCell> month_cells(Day anchor, float shift_px = 0.0f, float row_px = 64.0f) {
  std::vector<MonthDayCell> cells;
  const float w = 2.0f / 7.0f, h = 2.0f * row_px / kView.height_px;
  const float top = 1.0f - 2.0f * 26.0f / kView.height_px + 2.0f * shift_px / kView.height_px;
  for (int row = 0; row < 6; ++row) {
    for (int col = 0; col < 7; ++col) {
      cells.push_back({anchor + row * 7 + col, -1.0f + (col + 0.5f) * w, top - (row + 0.5f) * h, w, h});
    }
  }
  return cells;
}

struct OutlineFixture {
  ManualClock clock;
  MonthViewStateHandle state = make_month_view_state(clock.clock());
  CalendarViewStyle style;
  LayoutRect frame{{0, 0}, {2, 2}};
  OutlineFixture(Day first, Day last) {
    style.accent = {0.2f, 0.3f, 0.8f, 1.0f};
    state->with([&](MonthViewStateData& d) {
      d.range_start = first;
      d.range_end = last;
    });
  }
  qc::PaintList paint(const std::vector<MonthDayCell>& cells) {
    qc::PaintList out;
    paint_range_outline(*state, out, cells, frame, kView, style, false, {"New", "Cancel"}, {0, 0});
    return out;
  }
  MonthViewStateData data() { return state->with([](MonthViewStateData& d) { return d; }); }
};

TEST(RangeOutlineTest, TargetsMarkersAndPillsOfAOneDayRange) {
  OutlineFixture f(1010, 1010);  // row 1, column 3 of a grid starting on day 1000
  const auto cells = month_cells(1000);
  const qc::PaintList out = f.paint(cells);
  ASSERT_EQ(out.children.size(), 2u);  // path layer, then marker layer
  const auto d = f.data();
  ASSERT_EQ(d.range_targets.size(), 4u);
  EXPECT_EQ(d.range_targets[0].kind, kRangeCancel);
  EXPECT_EQ(d.range_targets[1].kind, kRangeConfirm);
  EXPECT_EQ(d.range_targets[2].kind, kRangeStartHandle);
  EXPECT_EQ(d.range_targets[3].kind, kRangeEndHandle);
  const MonthDayCell& c = cells[10];
  const float px_x = 2.0f / kView.width_px, px_y = 2.0f / kView.height_px;
  // Markers: 14 px in from the left at the top, from the right at the bottom.
  EXPECT_NEAR(d.range_targets[2].rect.center.x, c.center_x - c.width / 2 + 14 * px_x, 1e-5f);
  EXPECT_NEAR(d.range_targets[2].rect.center.y, c.center_y + c.height / 2 - 2.5f * px_y, 1e-5f);
  EXPECT_NEAR(d.range_targets[3].rect.center.x, c.center_x + c.width / 2 - 14 * px_x, 1e-5f);
  // The pills sit 32 px below the cell's top.
  EXPECT_NEAR(d.range_targets[1].rect.center.y, c.center_y + c.height / 2 - 32 * px_y, 1e-5f);
  ASSERT_TRUE(d.start_handle_rect.has_value());
  EXPECT_NEAR(d.start_handle_rect->center.x, c.center_x, 1e-6f);
  // During the intro nothing is revealed at t = 0; dots travel afterwards.
  EXPECT_TRUE(out.children[0].list->rects.empty());
  f.clock.advance_millis(400.0);
  const qc::PaintList later = f.paint(cells);
  EXPECT_EQ(later.children[0].list->rects.size(), f.data().outline.outline_loops[0].samples);
}

TEST(RangeOutlineTest, ScrollingReusesTheLoopsAndResizingRebuildsThem) {
  OutlineFixture f(1002, 1011);
  f.paint(month_cells(1000));
  EXPECT_EQ(f.data().outline.loop_builds, 1u);
  f.paint(month_cells(1000, 64.0f));  // every cell a whole row higher
  f.paint(month_cells(1000, 13.5f));
  EXPECT_EQ(f.data().outline.loop_builds, 1u);
  f.paint(month_cells(1000, 0.0f, 65.0f));  // one pixel taller
  EXPECT_EQ(f.data().outline.loop_builds, 2u);
}

TEST(RangeOutlineTest, StartScrolledAwayLeavesNoStartHandleOrPills) {
  OutlineFixture f(990, 1003);
  f.clock.advance_millis(500.0);
  f.paint(month_cells(1000));
  const auto d = f.data();
  ASSERT_EQ(d.range_targets.size(), 1u);
  EXPECT_EQ(d.range_targets[0].kind, kRangeEndHandle);
  EXPECT_FALSE(d.start_handle_rect.has_value());
  ASSERT_EQ(d.outline.outline_loops.size(), 1u);
}

TEST(RangeOutlineTest, WidePillsShrinkToTheFrame) {
  OutlineFixture f(1010, 1010);
  f.frame = {{0, 0}, {2.0f * 80.0f / kView.width_px, 2}};  // an 80 px wide frame
  f.paint(month_cells(1000));
  const auto d = f.data();
  const float left = d.range_targets[1].rect.center.x - d.range_targets[1].rect.size.x / 2;
  const float right = d.range_targets[0].rect.center.x + d.range_targets[0].rect.size.x / 2;
  EXPECT_NEAR(right - left, f.frame.size.x, 1e-5f);
  EXPECT_GE(left, f.frame.center.x - f.frame.size.x / 2 - 1e-6f);
}

TEST(RangeOutlineTest, AgendaMarkersCarryTheirIconsAndPillsSitOnTheCell) {
  ASSERT_TRUE(icons::icon_catalog_register(icons::builtin_icon_catalogue()).ok());
  OutlineFixture f(1010, 1012);
  qc::PaintList out;
  f.clock.advance_millis(100.0);
  paint_range_outline(*f.state, out, month_cells(1000), f.frame, kView, f.style, true, {"New", "Cancel"}, {0, 0});
  f.clock.advance_millis(100.0);
  out = qc::PaintList{};
  paint_range_outline(*f.state, out, month_cells(1000), f.frame, kView, f.style, true, {"New", "Cancel"}, {0, 0});
  // "calendar-range-up" and "calendar-range-down" over the two circles.
  EXPECT_EQ(out.children[1].list->images.size(), 2u);
  const auto d = f.data();
  const MonthDayCell c = month_cells(1000)[10];
  EXPECT_NEAR(d.range_targets[1].rect.center.y, c.center_y, 1e-5f);  // on the start cell's centre
  EXPECT_NEAR(d.range_targets[2].rect.center.x, c.center_x - c.width / 2 + std::min(44.0f, 0.4f * 100.0f) * 2.0f / kView.width_px,
              1e-5f);
}

TEST(RangeOutlineTest, ArtworkTurnsDotsIntoSprites) {
  OutlineFixture f(1010, 1012);
  f.style.range_artwork = std::shared_ptr<const RangeArtwork>(&daxo_app_shared::appthemes::super_pink_range_markers(),
                                                             [](const RangeArtwork*) {});
  f.paint(month_cells(1000));
  const auto first = f.data();
  ASSERT_EQ(first.outline.outline_sprites.size(), 6u);
  EXPECT_TRUE(first.outline.outline_marker_sprite.has_value());
  f.clock.advance_millis(300.0);  // past the intro
  const qc::PaintList out = f.paint(month_cells(1000));
  EXPECT_TRUE(out.children[0].list->rects.empty());
  EXPECT_FALSE(out.children[0].list->images.empty());
  EXPECT_EQ(out.children[1].list->images.size(), 2u);  // the two spinning markers
  // The same artwork by value keeps the sprites; none drops them.
  const auto image = first.outline.outline_sprites[0].image;
  f.paint(month_cells(1000));
  EXPECT_EQ(f.data().outline.outline_sprites[0].image, image);
  f.style.range_artwork.reset();
  f.paint(month_cells(1000));
  EXPECT_TRUE(f.data().outline.outline_sprites.empty());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
