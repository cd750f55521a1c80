/*
 * Checks the text tables and date writers against fixed English strings, and for German against
 * the translation table itself, so a reworded German entry doesn't break the expectations. The
 * dates cover both outcomes of the long form, named and numeric. The pattern tests pass the
 * localised items on to the date library to check the finished text, or compare the items
 * directly.
 */
#include <gtest/gtest.h>

#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

TEST(CalendarTexts, EnglishAndGermanNames) {
  CalendarTexts en;
  EXPECT_EQ(en.month_names[0], "January");
  EXPECT_EQ(en.month_short_names[11], "Dec");
  EXPECT_EQ(en.weekday_names[0], "Monday");
  EXPECT_EQ(en.weekday_short_names[6], "Sun");
  EXPECT_EQ(en.new_label, "New");
  EXPECT_EQ(en.cancel, "Cancel");
  EXPECT_EQ(more_label(en, 3), "+3 more");
  CalendarTexts de;
  calendar_texts_load(de, AppLanguage::De);
  // Entry 2 corresponds to id 3, because the month ids start at 1.
  EXPECT_EQ(de.month_names[2], daxo_app_shared::translate(AppLanguage::De, 11, 3));
  EXPECT_NE(de.month_names[2], en.month_names[2]);
  EXPECT_NE(de.weekday_names[0], en.weekday_names[0]);
  InputButtonTexts input;
  EXPECT_EQ(input.set_button, "Set");
  EXPECT_EQ(input.date_time_label, "Date/Time");
}

TEST(CalendarTexts, LongDates) {
  // The first two rows are real dates. The others fail on the month range (13 and 0) or on the
  // month's length (29 Feb 2023, 30 Feb 33), and their numbers come back zero-padded.
  struct Case {
    std::int64_t y, m, d;
    const char* expected;
  } cases[] = {{2026, 1, 5, "Mon, 5 Jan 2026"}, {2024, 2, 29, "Thu, 29 Feb 2024"}, {2023, 2, 29, "2023-02-29"},
               {2026, 13, 5, "2026-13-05"},     {2026, 0, 5, "2026-00-05"},       {-5, 13, 1, "-0005-13-01"},
               {33, 2, 30, "0033-02-30"}};
  for (const auto& c : cases)
    EXPECT_EQ(format_date_long_localized(c.y, c.m, c.d, AppLanguage::En), c.expected) << c.expected;
  const std::string german = format_date_long_localized(2026, 1, 5, AppLanguage::De);
  // Ids 32 and 13 are the short names of Monday and January, the first entries of their groups.
  EXPECT_EQ(german, std::string(daxo_app_shared::translate(AppLanguage::De, 11, 32)) + ", 5 " +
                        std::string(daxo_app_shared::translate(AppLanguage::De, 11, 13)) + " 2026");
}

// The names of a pattern come from the language's table and keep their
// places; numbers, literals and %p stay as the date library writes them.
TEST(CalendarTexts, LocalisedFormatItems) {
  namespace qt = quorrel_time;
  const std::int64_t jan5 = *qt::days_from_civil(2026, 1, 5);  // a Monday
  // The time is 32820 seconds after midnight, written as 09:07 below. The day is the one also
  // passed for the names, so names and numbers describe the same date.
  const qt::LocalDateTime morning{jan5, 9 * 3600 + 7 * 60, 0};
  CalendarTexts en;
  CalendarTexts de;
  calendar_texts_load(de, AppLanguage::De);
  const auto write = [&](const CalendarTexts& texts, std::string_view pattern) {
    return qt::format_date_items(format_date_localized(texts, pattern, jan5), morning);
  };
  EXPECT_EQ(write(en, "%A, %d %B %Y"), "Monday, 05 January 2026");
  EXPECT_EQ(write(de, "%A, %d %B %Y"), std::string(de.weekday_names[0]) + ", 05 " + std::string(de.month_names[0]) +
                                           " 2026");
  EXPECT_EQ(write(de, "%a %-d %b|%h %H:%M %p"), std::string(de.weekday_short_names[0]) + " 5 " +
                                                    std::string(de.month_short_names[0]) + "|" +
                                                    std::string(de.month_short_names[0]) + " 09:07 AM")
      << "%p is the date library's AM/PM, not the texts' words";
  EXPECT_TRUE(format_date_localized(de, "", jan5).empty());

  // A Sunday takes the seventh entry; a table with a missing translation shows
  // the catalogue's marker in that place only.
  CalendarTexts marked = en;
  marked.weekday_short_names[6] = "[Missing translation]";
  const std::int64_t sunday = *qt::days_from_civil(2026, 1, 11);
  const auto items = format_date_localized(marked, "%a %b", sunday);
  // The blank between the two fields is an item of its own, hence three.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], qt::DateFormatItem::of_text("[Missing translation]"));
  EXPECT_EQ(items[1], qt::DateFormatItem::of_text(" "));
  EXPECT_EQ(items[2], qt::DateFormatItem::of_text("Jan"));
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
