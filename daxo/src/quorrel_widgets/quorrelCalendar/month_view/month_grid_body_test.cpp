/*
 * Checks the month grid's body from outside: bar layout and "+n more" cues, size rules, reuse of
 * retained week rows, title cutting and the lane cache. The layout tests call free functions with
 * hand-made lanes and rectangles. The paint tests go through GridFixture, which owns a store, a
 * lane cache and retained rows, and paints a window-filling frame at a chosen scroll offset. Its
 * counters and rows persist between paints, so the order of paints and store changes within a test
 * is part of what is tested.
 */
#include "quorrel_widgets/quorrelCalendar/month_view/month_grid_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/test_events.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace qt = daxo::quorrel_time;

const Day kMonday = *qt::days_from_civil(2026, 3, 2);
const ViewportMetrics kView{700.0f, 410.0f, 1.0f};

// The key repeats the label, so bars made with the default label share one key. Columns count from
// 0 at the week's first day and both ends are included: bar(0, 2) covers three days.
MonthGridBar bar(std::uint64_t first, std::uint64_t last, std::string label = "E") {
  MonthGridBar b;
  b.label = std::move(label);
  b.key = b.label;
  b.first_column = first;
  b.last_column = last;
  return b;
}

// Window units run over 2 for the full height, so at 410 px a 41 px length is 0.2 units.
float row_units(float px) { return px * 2.0f / kView.height_px; }

// The row's top is put at y = 1 and its height given in pixels, so a case can be worked out by
// hand. In the 64 px cases two lanes fit, and once a third is needed the second one carries the
// cue.
TEST(MonthGridBodyTest, LanesThatDoNotFitBecomeAMoreCue) {
  const ColumnEdges edges = month_column_edges_for(0.0f, 2.0f, std::nullopt);
  struct Case {
    const char* name;
    float row_px;
    std::vector<MonthGridLane> lanes;
    std::size_t bars_drawn;
    std::vector<std::pair<int, std::uint64_t>> cues;  // column, count
  };
  // In the second case lane 2 is hidden with a bar on column 2, so column 2 needs a cue in lane 1.
  // The bar over columns 0 to 2 in lane 1 is in the way and is dropped whole, so columns 0 and 1
  // count 1 each and column 2 counts 2: the dropped bar and the hidden one.
  const Case cases[] = {
      {"three one-day bars at 64 px", 64.0f, {{bar(2, 2)}, {bar(2, 2)}, {bar(2, 2)}}, 1, {{2, 2}}},
      {"a Monday-Wednesday bar over a hidden Wednesday is dropped", 64.0f,
       {{bar(0, 0), bar(2, 2)}, {bar(0, 2)}, {bar(2, 2)}}, 2, {{0, 1}, {1, 1}, {2, 2}}},
      {"a cue-lane bar away from hidden days stays", 64.0f, {{bar(0, 6)}, {bar(0, 1), bar(4, 4)}, {bar(4, 4)}}, 2,
       {{4, 2}}},
      {"four lanes fit at 110 px", 110.0f, {{bar(0, 0)}, {bar(0, 0)}, {bar(0, 0)}, {bar(0, 0)}}, 4, {}},
      {"one lane at 42 px, a second one hidden", 42.0f, {{bar(1, 1)}, {bar(3, 3)}}, 1, {{3, 1}}},
      {"no lane fits at 30 px: nothing, no cue", 30.0f, {{bar(1, 1)}, {bar(1, 1)}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MonthRowBars out = month_row_bar_layout(c.lanes, edges, 1.0f, row_units(c.row_px), kView);
    EXPECT_EQ(out.bars.size(), c.bars_drawn);
    std::vector<std::pair<int, std::uint64_t>> cues;
    for (const MonthMoreCue& cue : out.cues) cues.emplace_back(cue.column, cue.count);
    EXPECT_EQ(cues, c.cues);
    if (!out.cues.empty()) {
      // The cue takes the band of the last lane that fits.
      const float pitch = row_units(out.bar_height_px + 2.0f);
      // The first lane starts 26 px under the row's top, and lanes follow at the bar height plus a
      // 2 px gap. With two lanes fitting, the cue therefore lies one pitch below the first lane.
      EXPECT_NEAR(out.cues[0].top, 1.0f - row_units(26.0f) - (out.lanes_fitting - 1) * pitch, 1e-5f);
    }
  }
  // A row without lanes still reports how many would fit and how high a bar would be, since both
  // follow from the row's height. At 42 px the bar height is 10 px.
  EXPECT_EQ(month_row_bar_layout({}, edges, 1.0f, row_units(110.0f), kView).lanes_fitting, 4);
  EXPECT_NEAR(month_row_bar_layout({}, edges, 1.0f, row_units(110.0f), kView).bar_height_px, 17.6f, 1e-4f);
  EXPECT_EQ(month_row_bar_layout({}, edges, 1.0f, row_units(42.0f), kView).lanes_fitting, 1);
  EXPECT_EQ(month_row_bar_layout({}, edges, 1.0f, row_units(42.0f), kView).bar_height_px, 10.0f);
}

// Covers the size rules apart from a paint: font and line height from cell and window, the day
// number's box and badge, a row's place, and the test for an empty paint list.
TEST(MonthGridBodyTest, LayoutRulesFollowCellAndWindow) {
  const TextLimits limits;
  // f = 1.2 on a 1520 px window (2.0 capped), 0.9 on a 600 px one (0.789 raised).
  const auto wide = responsive_size_pair({1520.0f, 800.0f, 1.0f}, {0, 100, 0, 100, 1}, 2.0f * 50 / 1520.0f,
                                         2.0f * 50 / 800.0f, 0.18f, 0.24f);
  // The cell is 50 px on both sides and the limits are opened to 0 and 100, so the factor shows
  // unclamped: 0.18 * 50 * 1.2 = 10.8 for the font and 0.24 * 50 * 1.2 = 14.4 for the line.
  EXPECT_NEAR(wide.first, 0.18f * 50 * 1.2f, 1e-4f);
  EXPECT_NEAR(wide.second, 0.24f * 50 * 1.2f, 1e-4f);
  const auto narrow = responsive_size_pair({600.0f, 800.0f, 1.0f}, {0, 100, 0, 100, 1}, 2.0f * 50 / 600.0f,
                                           2.0f * 50 / 800.0f, 0.18f, 0.24f);
  EXPECT_NEAR(narrow.first, 0.18f * 50 * 0.9f, 1e-4f);
  // A cell as large as the window asks for far more than the default limits allow, so both results
  // stop at the upper limits, 14 and 18.
  const auto clamped = responsive_size_pair(kView, limits, 2.0f, 2.0f, 0.18f, 0.24f);
  EXPECT_EQ(clamped.first, 14.0f);
  EXPECT_EQ(clamped.second, 18.0f);

  // A cell narrower than its number: the box starts at the left inset, the
  // badge keeps its side at the left inset.
  const float px = 2.0f / kView.width_px;
  // The cell is 16 px wide around x = 0, so its left edge is at -8 px and the 6 px inset puts
  // number and badge at -2 px. Its top is at 32 px, which leaves the number's top at 26 px.
  const LayoutRect cell{{0.0f, 0.0f}, {16.0f * px, row_units(64.0f)}};
  const auto [number, badge] = day_number_layout(cell, kView, "28", 14.0f, 14.0f);
  EXPECT_NEAR(number.center.x - number.size.x * 0.5f, -8.0f * px + 6.0f * px, 1e-6f);
  EXPECT_NEAR(badge.size.x, 14.0f * px, 1e-6f);
  EXPECT_NEAR(badge.center.x - badge.size.x * 0.5f, -8.0f * px + 6.0f * px, 1e-6f);
  EXPECT_NEAR(number.center.y + number.size.y * 0.5f, row_units(32.0f) - row_units(6.0f), 1e-6f);

  std::vector<MonthGridRow> rows;
  MonthFrame g;
  g.grid_top = 0.8f;
  g.width = 2.0f;
  g.row_height = 0.3f;
  // Row 0 begins on the anchor week itself, and its top is the grid's top plus the scroll offset:
  // 0.8 + 0.05 = 0.85.
  EXPECT_EQ(month_grid_row(rows, {}, g, 0.05f, kMonday, 0), kMonday);
  EXPECT_NEAR(rows[0].rect.top(), 0.85f, 1e-6f);

  // A child list does not count as content by being there; the search has to go down until it
  // meets something drawn.
  qc::PaintList empty_tree;
  empty_tree.children.emplace_back();
  empty_tree.children[0].list = std::make_unique<qc::PaintList>();
  EXPECT_FALSE(paint_list_has_content(empty_tree));
  qc::PaintList nested;
  nested.children.emplace_back();
  nested.children[0].list = std::make_unique<qc::PaintList>();
  qc::paint_push_rect(qc::plain_fill(0, 0, 1, 1, {1, 1, 1, 1}), *nested.children[0].list);
  EXPECT_TRUE(paint_list_has_content(nested));
}

using testing_rows::event;
std::int64_t at(Day day, int hour) { return testing_rows::utc_ms(day, hour); }

// The params point at the fixture's own members, so a fixture must stay where it was built and not
// be copied or moved. The row count is derived from the frame in the same way as in the view.
struct GridFixture {
  CalendarStore store;
  CalendarTexts texts;
  MonthLaneCache lanes;
  RetainedWeekRows rows;
  MonthGridParams params;
  MonthFrame frame = month_frame_geometry({{0, 0}, {2, 2}}, kView, 0.0f);
  GridFixture() {
    calendar_store_set_calendars(store, {testing_rows::calendar("c", "owner")});
    params.texts = &texts;
    params.style = calendar_view_style_from_theme(daxo_app_shared::appthemes::ThemeSnapshot{});
    params.store = &store;
    params.week_bars = &lanes;
    params.grid_cache = &rows;
    params.row_height = frame.row_height;
    params.extra_rows = frame.visible_rows + kMonthExtraRows;
    params.anchor_week = kMonday;
    params.today = kMonday + 2;
  }
  // Gives the offset to the paint as it stands, without moving the anchor week, so an offset may
  // exceed one row height.
  qc::PaintList paint(float offset) {
    params.scroll_offset = offset;
    return month_grid_paint(params, frame.grid_rect(), kView);
  }
};

TEST(MonthGridBodyTest, ScrollingReusesRowsAndAnEventRebuildsOnlyItsRow) {
  GridFixture f;
  f.paint(0.0f);
  const std::uint64_t first_build = f.rows.rebuilt;
  // One row for the anchor week and extra_rows on both sides of it.
  EXPECT_EQ(first_build, static_cast<std::uint64_t>(2 * f.params.extra_rows + 1));
  // A third of a row: the same weeks, nothing rebuilt.
  f.paint(f.frame.row_height / 3.0f);
  EXPECT_EQ(f.rows.rebuilt, first_build);
  EXPECT_EQ(f.rows.reused, first_build);
  // A whole row further one week enters and one leaves.
  f.paint(f.frame.row_height * 1.1f);
  EXPECT_EQ(f.rows.rebuilt, first_build + 1);
  EXPECT_EQ(f.rows.discarded, 1u);
  // One event on Wednesday of the anchor week rebuilds that row only.
  calendar_store_upsert_event_row(f.store, event("meeting", at(kMonday + 2, 9), at(kMonday + 2, 10)));
  const std::uint64_t before = f.rows.rebuilt;
  const qc::PaintList out = f.paint(f.frame.row_height * 1.1f);
  EXPECT_EQ(f.rows.rebuilt, before + 1);
  // The rebuilt row draws the bar: its layer holds a text with the title.
  bool found = false;
  for (const RetainedWeekRow& row : f.rows.entries) {
    // A row's week_id is its first day shifted up by 2^31, so the shift is taken off before
    // comparing with a day.
    if (row.week_id - (std::int64_t{1} << 31) != kMonday) continue;
    // The texts sit three levels down: the row's layers, the label boxes in a layer, and the texts
    // in a box.
    for (const auto& child : row.drawing->children) {
      for (const auto& label : child.list->children) {
        for (const auto& text : label.list->texts) found = found || text.text.str().find("meeting") != std::string::npos;
      }
    }
  }
  EXPECT_TRUE(found);
  // Every retained row goes out as a cached layer keyed by its drawing id.
  std::size_t layers = 0;
  for (const auto& child : out.children) layers += child.cached_layer ? 1 : 0;
  EXPECT_EQ(layers, f.rows.entries.size());
}

// A bar's title too wide for its bar at the smallest size ends in "..." in
// every script (a Japanese title too, whose width the size fit takes as
// narrower than it is), cut between whole characters, and what is drawn
// fits the bar's label box; a title that fits is drawn whole.
TEST(MonthGridBodyTest, BarTitlesCutForTheirBarEndInAnEllipsis) {
  GridFixture f;
  struct Case {
    const char* title;
    int day;
    bool cut;
  };
  const Case cases[] = {
      {"\xE5\xAE\xB6\xE6\x97\x8F\xE3\x81\xA7\xE8\x8A\xB1\xE8\xA6\x8B\xE3\x81\xA8\xE5\xA4\x9C\xE6\xA1\x9C "
       "\xF0\x9F\x8C\xB8",  // 家族で花見と夜桜 🌸
       0, true},
      {"Quarterly planning with everyone", 1, true},
      {"\xD0\x92\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0 \xD1\x81 \xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB0"
       "\xD0\xBD\xD0\xB4\xD0\xBE\xD0\xB9 \xD0\xBF\xD0\xBE\xD0\xB4\xD0\xB4\xD0\xB5\xD1\x80\xD0\xB6\xD0\xBA\xD0\xB8",
       2, true},  // a Cyrillic title
      {"Gym", 3, false},
  };
  for (const Case& k : cases) {
    calendar_store_upsert_event_row(f.store, event(std::string("e") + std::to_string(k.day), at(kMonday + k.day, 9),
                                                   at(kMonday + k.day, 10), "c", k.title));
  }
  (void)f.paint(0.0f);
  std::vector<std::pair<std::string, bool>> drawn;
  for (const RetainedWeekRow& row : f.rows.entries) {
    if (row.week_id - (std::int64_t{1} << 31) != kMonday) continue;
    for (const auto& layer : row.drawing->children) {
      for (const auto& label : layer.list->children) {
        for (const auto& text : label.list->texts) {
          // The third placement value is the box's width in window units, where 2 is the full 700
          // px. The text is measured in pixels with the size it was drawn at, and 0.01 px is
          // allowed for rounding.
          const float box_px = label.placement[2] * kView.width_px / 2.0f;
          const TextMeasureStyle style = text_measure_style(text.font_size, text.line_height, kView);
          const bool fits = measure_text_width_px(text.text.str(), style) <= box_px + 0.01f;
          drawn.emplace_back(text.text.str(), fits);
        }
      }
    }
  }
  // One text for each event; a missing or extra label would make the matching below meaningless.
  ASSERT_EQ(drawn.size(), std::size(cases));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.title);
    const std::string whole = std::string("09:00 ") + k.title;
    const auto shown = std::find_if(drawn.begin(), drawn.end(), [&](const auto& d) {
      // A cut title matches when what precedes its last three bytes begins the whole title. A text
      // of just three bytes is refused, because the empty rest would match whatever title is
      // looked for.
      return d.first == whole || (d.first.size() > 3 && whole.rfind(d.first.substr(0, d.first.size() - 3), 0) == 0);
    });
    ASSERT_NE(shown, drawn.end());
    EXPECT_TRUE(shown->second);
    const bool ends_cut = shown->first.size() >= 3 && shown->first.compare(shown->first.size() - 3, 3, "...") == 0;
    EXPECT_EQ(ends_cut, k.cut) << shown->first;
    if (!k.cut) EXPECT_EQ(shown->first, whole);
  }
}

TEST(MonthGridBodyTest, LaneCacheEmptiesAt96WeeksAndFollowsFingerprints) {
  GridFixture f;
  // Steps of two weeks keep the week before out of the cache, so no lanes are carried and 96
  // separate weeks fill it. The next new week, 100 weeks before the first, finds the cache full;
  // it is emptied and holds that week alone.
  for (int w = 0; w < 96; ++w) month_row_lanes(&f.lanes, f.store, kMonday + 14 * w, {});
  EXPECT_EQ(f.lanes.lanes.size(), 96u);
  month_row_lanes(&f.lanes, f.store, kMonday - 700, {});
  EXPECT_EQ(f.lanes.lanes.size(), 1u);
  // A multi-week event keeps its lane in the next week's row.
  calendar_store_upsert_event_row(f.store, event("a", at(kMonday + 4, 6), at(kMonday + 5, 7)));
  calendar_store_upsert_event_row(f.store, event("long", at(kMonday + 5, 8), at(kMonday + 9, 8)));
  // The order matters: the second week can carry lanes over only when the first one's are already
  // cached.
  const auto week1 = month_row_lanes(&f.lanes, f.store, kMonday, {});
  const auto week2 = month_row_lanes(&f.lanes, f.store, kMonday + 7, {});
  std::optional<std::size_t> lane1, lane2;
  for (std::size_t i = 0; i < week1->size(); ++i) {
    for (const auto& b : (*week1)[i]) {
      if (b.label.find("long") != std::string::npos) lane1 = i;
    }
  }
  for (std::size_t i = 0; i < week2->size(); ++i) {
    for (const auto& b : (*week2)[i]) {
      if (b.label.find("long") != std::string::npos) lane2 = i;
    }
  }
  ASSERT_TRUE(lane1 && lane2);
  EXPECT_EQ(*lane1, 1u);  // under the Friday-Saturday event
  EXPECT_EQ(*lane2, 1u);  // carried, though lane 0 is free that week
  // Neither the week nor the store has changed since, so the fingerprint matches and no lanes are
  // collected again.
  const std::uint64_t computed = f.lanes.computed;
  month_row_lanes(&f.lanes, f.store, kMonday, {});  // cached, unchanged
  EXPECT_EQ(f.lanes.computed, computed);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
