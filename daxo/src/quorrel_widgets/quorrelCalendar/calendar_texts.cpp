/*
 * Fills two structs of string views with words looked up by section and id in the translation
 * table, and writes dates with them. The constructors load English, so a struct can be read before
 * a load function replaces its views with another language. The date writers rely on the order of
 * the name arrays, months from January and weekdays from Monday, so the table's ids and the date
 * library's numbering have to stay in step.
 */
#include "quorrel_widgets/quorrelCalendar/calendar_texts.hpp"

#include <cstdio>

#include "quorrel_texts/translations.hpp"
#include "quorrel_texts/ui_language.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_widgets::calendar {

namespace {

AppLanguage settings_language() { return daxo_app_shared::local_settings_language(); }

}  // namespace

// English goes through the same loader as the other languages, so the calendar ids are kept in one
// place.
CalendarTexts::CalendarTexts() { calendar_texts_load(*this, AppLanguage::En); }

InputButtonTexts::InputButtonTexts() {
  const auto en = [](std::int32_t section, std::uint32_t id) {
    return daxo_app_shared::translate(AppLanguage::En, section, id);
  };
  cancel_button = en(1, 2);
  set_button = en(1, 11);
  close_button = en(1, 1);
  search_label = en(1, 9);
  select_option_title = en(11, 53);
  value_label = en(11, 54);
  telephone_label = en(11, 49);
  // The built-in default differs from the English translation of its key
  // ("Phone number"), which replaces it once the texts are loaded.
  phone_number_label = "Telephone number";
  country_code_label = en(11, 55);
  colour_label = en(17, 10);
  date_time_label = en(11, 56);
}

void calendar_texts_load(CalendarTexts& texts, AppLanguage language) {
  const auto t = [language](std::int32_t section, std::uint32_t id) {
    return daxo_app_shared::translate(language, section, id);
  };
  // The four name groups are consecutive runs of ids in section 11: months from 1, short months
  // from 13, weekdays from 25 and short weekdays from 32. With i = 2 this loop reads id 3, March.
  for (std::uint32_t i = 0; i < 12; ++i) texts.month_names[i] = t(11, 1 + i);
  for (std::uint32_t i = 0; i < 12; ++i) texts.month_short_names[i] = t(11, 13 + i);
  for (std::uint32_t i = 0; i < 7; ++i) texts.weekday_names[i] = t(11, 25 + i);
  for (std::uint32_t i = 0; i < 7; ++i) texts.weekday_short_names[i] = t(11, 32 + i);
  texts.am = t(11, 39);
  texts.pm = t(11, 40);
  texts.previous_day = t(11, 57);
  texts.next_day = t(11, 58);
  texts.previous_week = t(11, 59);
  texts.next_week = t(11, 60);
  texts.now = t(11, 61);
  texts.unknown_time = t(11, 62);
  texts.no_events = t(11, 41);
  texts.new_label = t(1, 24);
  texts.cancel = t(1, 2);
  texts.more_format = t(11, 42);
}

void input_button_texts_load(InputButtonTexts& texts) {
  // One read of the language covers the whole calendar part, so its names can't mix two languages.
  calendar_texts_load(texts.calendar, settings_language());
  // The language is read again before each text, as a change may land meanwhile.
  const auto t = [](std::int32_t section, std::uint32_t id) {
    return daxo_app_shared::translate(settings_language(), section, id);
  };
  texts.cancel_button = t(1, 2);
  texts.set_button = t(1, 11);
  texts.close_button = t(1, 1);
  texts.search_label = t(1, 9);
  texts.select_option_title = t(11, 53);
  texts.value_label = t(11, 54);
  texts.telephone_label = t(11, 49);
  texts.phone_number_label = t(6, 49);
  texts.country_code_label = t(11, 55);
  texts.colour_label = t(17, 10);
  texts.date_time_label = t(11, 56);
}

std::vector<quorrel_time::DateFormatItem> format_date_localized(const CalendarTexts& texts, std::string_view format,
                                                                std::int64_t day) {
  using quorrel_time::DateField;
  auto items = quorrel_time::parse_date_format(format);
  // A day outside the supported dates has no names (and writes as nothing).
  const auto civil = quorrel_time::civil_from_days(day);
  if (!civil) return items;
  // The civil month counts from 1 and the arrays from 0, so January reads entry 0.
  const std::size_t month = civil->month - 1;
  const std::size_t weekday = quorrel_time::weekday_of(day);
  for (auto& item : items) {
    if (item.literal) continue;
    std::string_view name;
    switch (item.field) {
      case DateField::MonthShortName: name = texts.month_short_names[month]; break;
      case DateField::MonthName: name = texts.month_names[month]; break;
      case DateField::WeekdayShortName: name = texts.weekday_short_names[weekday]; break;
      case DateField::WeekdayName: name = texts.weekday_names[weekday]; break;
      // This continues the item loop, not just the switch, so numeric fields and %p skip the
      // replacement below.
      default: continue;
    }
    item = quorrel_time::DateFormatItem::of_text(std::string(name));
  }
  return items;
}

std::string format_date_long_localized(std::int64_t year, std::int64_t month, std::int64_t day,
                                       AppLanguage language) {
  std::optional<std::int64_t> day_number;
  // The range is checked before the casts, which would otherwise wrap: a month of 4294967297 would
  // become 1. A day that passes here but isn't in its month, such as 29 Feb 2023, yields no day
  // number and is written as numbers too.
  if (month >= 1 && month < 13 && day >= 1 && day < 32)
    day_number = quorrel_time::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (!day_number) {
    // The longest text is a sign, 19 year digits, two 20-character numbers, two dashes and the
    // terminator, 63 characters in all. The unsigned subtraction below also handles the lowest
    // year, which has no positive counterpart in 64 signed bits.
    char text[96];
    // At least four digits of the year after its sign ("-0005", not "-005").
    const unsigned long long magnitude =
        year < 0 ? 0ULL - static_cast<unsigned long long>(year) : static_cast<unsigned long long>(year);
    std::snprintf(text, sizeof text, "%s%04llu-%02lld-%02lld", year < 0 ? "-" : "", magnitude,
                  static_cast<long long>(month), static_cast<long long>(day));
    return text;
  }
  CalendarTexts texts;
  calendar_texts_load(texts, language);
  std::string out(texts.weekday_short_names[quorrel_time::weekday_of(*day_number)]);
  out += ", " + std::to_string(day) + " ";
  out += texts.month_short_names[static_cast<std::size_t>(month - 1)];
  out += " " + std::to_string(year);
  return out;
}

std::string format_date_long_localized(std::int64_t year, std::int64_t month, std::int64_t day) {
  return format_date_long_localized(year, month, day, settings_language());
}

std::string more_label(const CalendarTexts& texts, std::uint64_t count) {
  std::string out(texts.more_format);
  // Just the first "{}" is replaced; a format without one comes back unchanged, without the count.
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, std::to_string(count));
  return out;
}

}  // namespace daxo::quorrel_widgets::calendar
