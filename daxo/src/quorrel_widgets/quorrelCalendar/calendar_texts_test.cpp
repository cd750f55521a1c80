#include <gtest/gtest.h>

#include "languages/translations.hpp"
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
  EXPECT_EQ(de.month_names[2], daxo_app_shared::translate(AppLanguage::De, 11, 3));
  EXPECT_NE(de.month_names[2], en.month_names[2]);
  EXPECT_NE(de.weekday_names[0], en.weekday_names[0]);
  InputButtonTexts input;
  EXPECT_EQ(input.set_button, "Set");
  EXPECT_EQ(input.date_time_label, "Date/Time");
}

TEST(CalendarTexts, LongDates) {
  struct Case {
    std::int64_t y, m, d;
    const char* expected;
  } cases[] = {{2026, 1, 5, "Mon, 5 Jan 2026"}, {2024, 2, 29, "Thu, 29 Feb 2024"}, {2023, 2, 29, "2023-02-29"},
               {2026, 13, 5, "2026-13-05"},     {2026, 0, 5, "2026-00-05"}};
  for (const auto& c : cases)
    EXPECT_EQ(format_date_long_localized(c.y, c.m, c.d, AppLanguage::En), c.expected) << c.expected;
  const std::string german = format_date_long_localized(2026, 1, 5, AppLanguage::De);
  EXPECT_EQ(german, std::string(daxo_app_shared::translate(AppLanguage::De, 11, 32)) + ", 5 " +
                        std::string(daxo_app_shared::translate(AppLanguage::De, 11, 13)) + " 2026");
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
