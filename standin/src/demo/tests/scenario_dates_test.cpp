// The days the window scenarios act on (scenario_dates.hpp), for every date
// they may run on: each scenario finds its days in view on the month page's
// opening grid, with the room it needs, whatever the date.
#include "demo/tests/scenario_dates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace daxo::standin::demo::testing {
namespace {

namespace qt = daxo::quorrel_time;

std::int64_t day_of(int y, unsigned m, unsigned d) { return qt::days_from_civil(y, m, d).value(); }
std::string text_of(std::int64_t day) { return qt::format_date_text(day); }

TEST(ScenarioDates, TheOpeningGridIsTheWholeMonthFromTheWeekOfItsFirst) {
  struct Case {
    std::int64_t today, first_cell;
  };
  const Case cases[] = {
      {day_of(2026, 12, 31), day_of(2026, 11, 30)}, {day_of(2027, 1, 1), day_of(2026, 12, 28)},
      {day_of(2027, 3, 1), day_of(2027, 3, 1)},     {day_of(2026, 11, 1), day_of(2026, 10, 26)},
      {day_of(2028, 2, 29), day_of(2028, 1, 31)},   {day_of(2026, 11, 30), day_of(2026, 10, 26)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text_of(c.today));
    const GridDays grid = opening_grid(c.today);
    EXPECT_EQ(grid.first, c.first_cell);
    EXPECT_EQ(weekday(grid.first), 0);
    EXPECT_TRUE(grid.shows(first_of_month(c.today)));
    EXPECT_TRUE(grid.shows(first_of_next_month(c.today) - 1));
    // The month case selects the 1st of next month: six rows always reach it.
    EXPECT_TRUE(grid.shows(first_of_next_month(c.today)));
  }
}

TEST(ScenarioDates, TheSeededDaysFollowTheSeed) {
  // Friday 1 January 2027: the seed's "Weekly planning" (weekly from last
  // week's Monday, six times), the Tokyo call two days back counted on the
  // days either side, and the "Family visit" from Saturday, four days.
  const std::int64_t today = day_of(2027, 1, 1);
  const auto days = seeded_days(today);
  for (const auto& [y, m, d] :
       {std::tuple{2026, 12u, 21u}, {2026, 12u, 28u}, {2027, 1u, 4u}, {2027, 1u, 25u}})
    EXPECT_TRUE(days.at(day_of(y, m, d)).titles.contains("Weekly planning")) << y << "-" << m << "-" << d;
  EXPECT_FALSE(days.contains(day_of(2027, 2, 1)) &&
               days.at(day_of(2027, 2, 1)).titles.contains("Weekly planning"));
  for (unsigned d : {29u, 30u, 31u})
    EXPECT_TRUE(days.at(day_of(2026, 12, d)).titles.contains("Call with the Tokyo office (10:00 Tokyo time)"))
        << d;
  for (unsigned d : {2u, 3u, 4u, 5u})
    EXPECT_TRUE(days.at(day_of(2027, 1, d)).titles.contains("Family visit")) << d;
  EXPECT_FALSE(days.at(day_of(2027, 1, 6)).titles.contains("Family visit"));
  // Nine events the day after tomorrow: no room for one more.
  EXPECT_EQ(days.at(today + 2).calendars.at("work"), 5);
  EXPECT_GT(days.at(today + 2).events, kRoomyDay);
}

// Every day of four years, with the clock changes of Berlin and New York,
// leap days and every shape of month among them.
TEST(ScenarioDates, EveryDateGivesEachScenarioItsDays) {
  int without_other = 0;
  for (std::int64_t today = day_of(2026, 1, 1); today <= day_of(2029, 12, 31); ++today) {
    SCOPED_TRACE(text_of(today));
    const GridDays grid = opening_grid(today);
    const auto seeded = seeded_days(today);
    const auto events_on = [&](std::int64_t day) {
      const auto found = seeded.find(day);
      return found == seeded.end() ? SeededDay{} : found->second;
    };

    const std::optional<std::int64_t> console = console_event_day(today);
    ASSERT_TRUE(console);
    EXPECT_TRUE(grid.shows(*console));
    EXPECT_FALSE(events_on(*console).calendars.contains("work"));
    EXPECT_LE(events_on(*console).events, kRoomyDay);

    const std::optional<SeriesDays> series = series_days(today);
    ASSERT_TRUE(series);
    EXPECT_NE(series->deleted, series->other);
    EXPECT_TRUE(grid.shows(series->deleted) && grid.shows(series->other.value_or(series->deleted)));
    EXPECT_EQ(events_on(series->deleted).first_bar_of("work")->title, "Weekly planning");
    EXPECT_EQ(series->alone, events_on(series->deleted).calendars.at("work") == 1);
    EXPECT_LE(events_on(series->deleted).events, kBarsDrawn);
    if (series->other) {
      EXPECT_TRUE(events_on(*series->other).titles.contains("Weekly planning"));
      EXPECT_LE(events_on(*series->other).events, kBarsDrawn);
    } else {
      ++without_other;
    }

    const std::optional<EditorDays> editor = editor_days(today);
    ASSERT_TRUE(editor);
    EXPECT_NE(weekday(editor->tapped), 0);
    EXPECT_NE(day_of_month(editor->tapped), 1);
    EXPECT_LE(events_on(editor->tapped).events, 1);
    for (std::int64_t day : {editor->tapped, editor->start, editor->next_week}) EXPECT_TRUE(grid.shows(day));
    EXPECT_EQ(editor->start, editor->tapped - 1);
    EXPECT_EQ(editor->next_week, editor->start + 7);

    const std::optional<std::int64_t> google = google_added_day(today);
    ASSERT_TRUE(google);
    EXPECT_TRUE(grid.shows(*google));
    EXPECT_LE(events_on(*google).events + google_events_on(*google - today), kRoomyDay);
  }
  // A second Monday of the series to check is missing only on the few days
  // a month's last row begins with today.
  EXPECT_LT(without_other, 40);
}

TEST(ScenarioDates, TheDaysChosenOnTheFixedDates) {
  // 1 January 2027 (a Friday): the console's event on the 20th (the 18th
  // holds the series, the 19th the car service); the series checked on its
  // last Monday, the 25th; the editor's series from the 26th, tapped on the
  // 27th; Google's event on the 1st of February.
  const std::int64_t jan1 = day_of(2027, 1, 1);
  EXPECT_EQ(console_event_day(jan1), day_of(2027, 1, 20));
  EXPECT_EQ(series_days(jan1)->deleted, day_of(2027, 1, 25));
  EXPECT_EQ(editor_days(jan1)->tapped, day_of(2027, 1, 27));
  EXPECT_EQ(google_added_day(jan1), day_of(2027, 2, 1));
  // 30 November 2026, a Monday in the grid's last row: nothing of the grid
  // lies more than six days on, so the days come from the past.
  const std::int64_t nov30 = day_of(2026, 11, 30);
  EXPECT_LT(*console_event_day(nov30), nov30);
  EXPECT_LT(editor_days(nov30)->next_week, nov30 + 7);
  // Its next-month days in view (1 to 6 December) are all full: Google's
  // event goes on a day of this month with room.
  EXPECT_LT(*google_added_day(nov30), day_of(2026, 12, 1));
}

}  // namespace
}  // namespace daxo::standin::demo::testing
