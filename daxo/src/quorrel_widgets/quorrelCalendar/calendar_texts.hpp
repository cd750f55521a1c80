// Month and weekday names and the calendar views' navigation words in the
// user's language, as views from the translation table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_texts/app_language.hpp"
#include "quorrel_time/date_format.hpp"

namespace daxo::quorrel_widgets::calendar {

using daxo_app_shared::AppLanguage;

struct CalendarTexts {
  std::array<std::string_view, 12> month_names;
  std::array<std::string_view, 12> month_short_names;
  std::array<std::string_view, 7> weekday_names;  // Monday first
  std::array<std::string_view, 7> weekday_short_names;
  std::string_view am;
  std::string_view pm;
  std::string_view previous_day;
  std::string_view next_day;
  std::string_view previous_week;
  std::string_view next_week;
  std::string_view now;
  std::string_view unknown_time;
  std::string_view no_events;
  std::string_view new_label;
  std::string_view cancel;
  std::string_view more_format;  // "+{} more"

  // The English texts.
  CalendarTexts();
};

struct InputButtonTexts {
  CalendarTexts calendar;
  std::string_view cancel_button;
  std::string_view set_button;
  std::string_view close_button;
  std::string_view search_label;
  std::string_view select_option_title;
  std::string_view value_label;
  std::string_view telephone_label;
  std::string_view phone_number_label;
  std::string_view country_code_label;
  std::string_view colour_label;
  std::string_view date_time_label;

  InputButtonTexts();
};

void calendar_texts_load(CalendarTexts& texts, AppLanguage language);
// In the language of the local settings.
void input_button_texts_load(InputButtonTexts& texts);
// The items of the strftime-style `format` (quorrel_time/date_format.hpp) for
// writing the date `day` (a day number), with %b/%h, %B, %a and %A replaced by
// literal items holding that date's names from `texts` (weekdays from
// Monday). Every other item, %p included, stays as parsed; write the result
// with `quorrel_time::format_date_items`. An empty format gives no items.
std::vector<quorrel_time::DateFormatItem> format_date_localized(const CalendarTexts& texts, std::string_view format,
                                                                std::int64_t day);
// "Mon, 5 Jan 2026" in the user's language for a real date; otherwise the
// numbers as "2026-13-05".
std::string format_date_long_localized(std::int64_t year, std::int64_t month, std::int64_t day);
std::string format_date_long_localized(std::int64_t year, std::int64_t month, std::int64_t day,
                                       AppLanguage language);
// "+{} more" with the count in place of "{}".
std::string more_label(const CalendarTexts& texts, std::uint64_t count);

}  // namespace daxo::quorrel_widgets::calendar
