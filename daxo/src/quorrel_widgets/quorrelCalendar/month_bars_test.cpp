/*
 * Tests the bars and lanes built for one Monday-to-Sunday row, and the shared text helpers. Each
 * bar test builds event rows as string columns, loads them into a fresh CalendarStore through
 * store_with, and collects bars with month_grid_collect_event_bars, so results depend only on the
 * rows given. Columns count from kMonday, which makes Saturday 2024-01-06 column 5. The contrast
 * and width tests need no store.
 */
#include <gtest/gtest.h>

#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qt = daxo::quorrel_time;

// Monday 2024-01-01 starts the week row.
const std::int64_t kMonday = *qt::days_from_civil(2024, 1, 1);
const std::array<float, 3> kTheme{0.31f, 0.47f, 0.77f};

// Takes the wall time as UTC, so a time of day maps to the same millisecond offset on each date:
// at(kMonday, 10) is 36,000,000 ms after kMonday's midnight.
std::int64_t at(std::int64_t day, int hour, int minute = 0) {
  return (day - qt::kUnixEpochDay) * qt::kMsPerDay + (hour * 60 + minute) * 60000LL;
}

// Columns left out here stay empty strings. Tests that need another kind of item fill in columns
// 5, 11, 30 or 31 afterwards.
EventRow event(const std::string& id, std::int64_t start, std::int64_t end, const std::string& title = "T") {
  EventRow row(32);
  row[0] = id;
  row[1] = "c";
  row[6] = title;
  row[9] = std::to_string(start);
  row[10] = std::to_string(end);
  return row;
}

// The calendar goes in before the events, and its id "c" is the one event() writes in column 1,
// which ties each row to it.
CalendarStore store_with(const std::vector<EventRow>& rows) {
  CalendarStore store;
  CalendarRow cal(16);
  cal[0] = "c";
  cal[15] = "owner";
  calendar_store_set_calendars(store, {cal});
  for (const auto& row : rows) calendar_store_upsert_event_row(store, row);
  return store;
}

// EXPECT does not end the test, so at() is what stops an empty result by throwing. The reference
// points into `lanes`, which must outlive it.
const MonthGridBar& only_bar(const std::vector<MonthGridLane>& lanes) {
  EXPECT_EQ(lanes.size(), 1u);
  EXPECT_EQ(lanes.at(0).size(), 1u);
  return lanes.at(0).at(0);
}

// A bar runs from start_fraction of its first cell to end_fraction of its last, so equal fractions
// in neighbouring columns make it exactly one cell wide, as in the second and third cases.
TEST(MonthBars, FractionsOfTimedAndSpecialItems) {
  struct Case {
    std::int64_t start, end;
    std::uint64_t first, last;
    float s, e;
    const char* what;
  } cases[] = {
      {at(kMonday, 10), at(kMonday + 2, 9), 0, 2, 0.0f, 0.5f, "Monday 10:00 to Wednesday 09:00"},
      {at(kMonday, 20), at(kMonday + 1, 3), 0, 1, 1.0f / 6, 1.0f / 6, "20:00 to 03:00: one cell wide"},
      {at(kMonday, 18), at(kMonday + 1, 14), 0, 1, 4.0f / 6, 4.0f / 6, "18:00 to 14:00"},
      {at(kMonday, 9), at(kMonday, 10), 0, 0, 0.0f, 1.0f, "inside one day"},
  };
  for (const auto& c : cases) {
    const auto lanes = month_grid_collect_event_bars(store_with({event("e", c.start, c.end)}), kMonday, kMonday + 6,
                                                     {}, kTheme);
    const auto& bar = only_bar(lanes);
    EXPECT_EQ(bar.first_column, c.first) << c.what;
    EXPECT_EQ(bar.last_column, c.last) << c.what;
    EXPECT_NEAR(bar.start_fraction, c.s, 1e-6) << c.what;
    EXPECT_NEAR(bar.end_fraction, c.e, 1e-6) << c.what;
    EXPECT_EQ(bar.colour, kTheme) << "no calendar colour: the theme's";
  }
  // Its start and end are both 0, so only the dates in columns 30 and 31 can place it. The 9th
  // lies beyond Sunday the 7th, so the bar stops at column 6 with continues_after set.
  auto special = event("s", 0, 0);
  special[5] = "special_day";
  special[30] = "2024-01-06";
  special[31] = "2024-01-09";
  const auto lanes = month_grid_collect_event_bars(store_with({special}), kMonday, kMonday + 6, {}, kTheme);
  const auto& bar = only_bar(lanes);
  EXPECT_EQ(bar.first_column, 5u);
  EXPECT_EQ(bar.last_column, 6u);
  EXPECT_TRUE(bar.continues_after);
  EXPECT_EQ(bar.start_fraction, 0.0f);
  EXPECT_EQ(bar.end_fraction, 1.0f);
  EXPECT_TRUE(month_grid_collect_event_bars(store_with({}), kMonday, kMonday + 6, {}, kTheme).empty());
}

// Each ä takes two bytes in UTF-8, so a limit counted in bytes would cut the 28-character title.
// One character more keeps 25 characters, which are 50 bytes, plus three dots.
TEST(MonthBars, LabelsCutByCharacters) {
  const std::string kept = "ääääääääääääääääääääääääääää";  // 28 characters
  auto a = event("a", at(kMonday, 0), at(kMonday + 1, 0), kept);
  auto b = event("b", at(kMonday + 1, 0), at(kMonday + 2, 0), kept + "x");
  a[11] = b[11] = "1";  // all-day labels are the title alone
  const auto lanes = month_grid_collect_event_bars(store_with({a, b}), kMonday, kMonday + 6, {}, kTheme);
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_EQ(lanes[0][0].label, kept);
  EXPECT_EQ(lanes[0][1].label, kept.substr(0, 2 * 25) + "...");
  EXPECT_TRUE(lanes[0][0].all_day);
}

TEST(MonthBars, LanesFirstFitAndCarried) {
  // Free bars: one ending in column 3 and one starting there do not share a lane.
  auto lanes = month_grid_collect_event_bars(
      store_with({event("a", at(kMonday, 9), at(kMonday + 3, 10)), event("b", at(kMonday + 3, 12), at(kMonday + 3, 13)),
                  event("c", at(kMonday + 4, 9), at(kMonday + 4, 10))}),
      kMonday, kMonday + 6, {}, kTheme);
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_EQ(std::get<std::string>(lanes[0][0].key), "a");
  EXPECT_EQ(std::get<std::string>(lanes[0][1].key), "c");
  EXPECT_EQ(std::get<std::string>(lanes[1][0].key), "b");
  for (const auto& lane : lanes)
    for (std::size_t i = 1; i < lane.size(); ++i) EXPECT_GT(lane[i].first_column, lane[i - 1].last_column);

  // A bar carried from lane 2 of the week above stays in lane 2.
  auto store = store_with({event("long", at(kMonday - 2, 9), at(kMonday + 1, 10)),
                           event("x", at(kMonday, 9), at(kMonday, 10))});
  // The carried map alone asks for lane 2, so lane 1 has to exist as an empty lane to hold the
  // position, while "x" still takes the first free lane.
  lanes = month_grid_collect_event_bars(store, kMonday, kMonday + 6, {{"long", 2}}, kTheme);
  ASSERT_EQ(lanes.size(), 3u);
  EXPECT_EQ(std::get<std::string>(lanes[2][0].key), "long");
  EXPECT_EQ(std::get<std::string>(lanes[0][0].key), "x");
  EXPECT_TRUE(lanes[1].empty());
  // Carrying: only event bars that continue after the run.
  const auto week_before = month_grid_collect_event_bars(store, kMonday - 7, kMonday - 1, {}, kTheme);
  EXPECT_EQ(month_grid_carried_lanes(week_before), (MonthGridLaneMap{{"long", 0}}));
}

TEST(MonthBars, ContrastAndWidthEstimate) {
  EXPECT_EQ(contrast_text_colour({0.0f, 0.0f, 0.0f}), 0xFFFFFFFFu);
  EXPECT_EQ(contrast_text_colour({1.0f, 1.0f, 1.0f}), 0xFF000000u);
  EXPECT_EQ(contrast_text_colour({0.31f, 0.47f, 0.77f}), 0xFF000000u);
  // A tie between black and white gives black: find the grey where they swap.
  float lo = 0.0f, hi = 1.0f;
  // Each halving keeps `lo` on the white side and `hi` on the black side, so `hi` ends as the
  // lowest grey found that gives black.
  for (int i = 0; i < 60; ++i) {
    const float mid = (lo + hi) / 2;
    (contrast_text_colour({mid, mid, mid}) == 0xFF000000u ? hi : lo) = mid;
  }
  EXPECT_EQ(contrast_text_colour({hi, hi, hi}), 0xFF000000u);
  EXPECT_EQ(apca_contrast({0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}), 0.0);
  EXPECT_NEAR(apca_contrast({1, 1, 1}, {0, 0, 0}), 106.04, 0.01);
  // Even an empty text has 0.12 of the font size as padding: 16 gives 1.92, while 0.3 would give
  // 0.036 and is raised to 1.
  EXPECT_FLOAT_EQ(estimate_text_width("", 16.0f), 1.92f);
  EXPECT_FLOAT_EQ(estimate_text_width("", 0.3f), 1.0f);
  // Four characters give four shares, so the two-byte é counts once: 1.98 * 10 + 1.2 = 21.
  EXPECT_FLOAT_EQ(estimate_text_width("Wi é", 10.0f), (0.82f + 0.28f + 0.32f + 0.56f) * 10.0f + 1.2f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
