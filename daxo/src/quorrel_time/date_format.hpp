// strftime-style date formats parsed into items and written against a
// wall-clock date-time, with our own parser so that month and weekday names
// never come from the process locale.
//
// The pattern language is strftime's: "%Y-%m-%d", "%a %-d %b %Y", "%H:%M".
// A specifier may carry one flag: "-" (no padding), "_" (pad with blanks) or
// "0" (pad with zeros). Numeric fields pad to their natural width: %Y four
// digits, %j three, the others two; %e, %k and %l pad with blanks.
// Supported: %Y %C %y %m %d %e %j %H %k %I %l %M %S %p %P %a %A %b %h %B %u %w,
// the composites %F (%Y-%m-%d), %T (%H:%M:%S), %R (%H:%M) and %D (%m/%d/%y),
// and %n, %t, %%. Anything else, and a lone "%" at the end, is kept as literal
// text, as strftime writes it: parsing never fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_time/civil.hpp"

namespace daxo::quorrel_time {

enum class DateField : std::uint8_t {
  Year,
  Century,
  YearOfCentury,
  Month,
  Day,
  DayOfYear,
  Hour24,
  Hour12,
  Minute,
  Second,
  AmPm,       // "AM"/"PM"
  AmPmLower,  // "am"/"pm"
  WeekdayShortName,
  WeekdayName,
  MonthShortName,
  MonthName,
  WeekdayFromMonday,  // %u: 1..7
  WeekdayFromSunday,  // %w: 0..6
};

enum class DatePad : std::uint8_t { Zero, Space, None };

// One literal run or one field.
struct DateFormatItem {
  bool literal = true;
  std::string text;  // the literal text
  DateField field = DateField::Year;
  DatePad pad = DatePad::Zero;

  static DateFormatItem of_text(std::string text) { return {true, std::move(text), DateField::Year, DatePad::Zero}; }
  static DateFormatItem of_field(DateField field, DatePad pad) { return {false, {}, field, pad}; }
  friend bool operator==(const DateFormatItem&, const DateFormatItem&) = default;
};

// The items of `pattern` in pattern order; adjacent literal text is one item.
// An empty pattern gives no items.
std::vector<DateFormatItem> parse_date_format(std::string_view pattern);

// The items written against `when`. Name fields take the English names and
// %p "AM"/"PM". A date outside the supported range writes the empty text.
std::string format_date_items(std::span<const DateFormatItem> items, const LocalDateTime& when);

// The last `width` decimal digits of `value`, zero-padded, at `at` (no
// sign, no terminator): the fixed-width fields of machine date texts.
inline void put_fixed_digits(char* at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// The names the name fields write (weekdays Monday first); views into texts
// that outlive the call.
struct DateNames {
  std::array<std::string_view, 7> weekday_short_names;
  std::array<std::string_view, 7> weekday_names;
  std::array<std::string_view, 12> month_short_names;
  std::array<std::string_view, 12> month_names;
};
// The English names `format_date_items` writes.
const DateNames& english_date_names();

// The items written against `when` with `names` at the end of `out`, with
// no text of their own on the way; false, and `out` as it was, for a date
// outside the supported range.
bool append_date_items(std::string& out, std::span<const DateFormatItem> items, const LocalDateTime& when,
                       const DateNames& names);

}  // namespace daxo::quorrel_time
