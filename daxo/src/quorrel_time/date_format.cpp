/*
 * Turns a strftime-style pattern into a list of literal and field items, then writes that list
 * against a date-time. Parsing and writing are separate steps, so one parsed list can serve many
 * dates. The parser settles each field's padding from the conversion's natural padding and the
 * flag, and the writer supplies the width and the value. Text that is no known conversion becomes
 * literal text, so a pattern cannot fail; writing can, when the day or the second of the day is
 * out of range. The name tables are constants indexed from Monday and from January.
 */
#include "quorrel_time/date_format.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

namespace daxo::quorrel_time {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                        "Friday", "Saturday", "Sunday"};

// Extends a literal at the end of the list instead of adding a second one, which is how "a%%b%Qc"
// ends up as the single item "a%b%Qc".
void push_text(std::vector<DateFormatItem>& items, std::string_view text) {
  if (!items.empty() && items.back().literal)
    items.back().text += text;
  else
    items.push_back(DateFormatItem::of_text(std::string(text)));
}

// A flag replaces the natural padding. With no flag the character is NUL, not '0', so none of the
// tests match and `natural` stays.
void push_field(std::vector<DateFormatItem>& items, DateField field, DatePad natural, char flag) {
  DatePad pad = natural;
  if (flag == '-') pad = DatePad::None;
  if (flag == '_') pad = DatePad::Space;
  if (flag == '0') pad = DatePad::Zero;
  items.push_back(DateFormatItem::of_field(field, pad));
}

// Appends the items of one conversion; false for an unknown one.
bool push_conversion(std::vector<DateFormatItem>& items, char conversion, char flag) {
  using F = DateField;
  // Both helpers pass the flag on, so in a composite it reaches every field: "%-F" writes 3
  // January 2024 as "2024-1-3".
  const auto zero = [&](F f) { push_field(items, f, DatePad::Zero, flag); };
  const auto blank = [&](F f) { push_field(items, f, DatePad::Space, flag); };
  switch (conversion) {
    case 'Y': zero(F::Year); return true;
    case 'C': zero(F::Century); return true;
    case 'y': zero(F::YearOfCentury); return true;
    case 'm': zero(F::Month); return true;
    case 'd': zero(F::Day); return true;
    case 'e': blank(F::Day); return true;
    case 'j': zero(F::DayOfYear); return true;
    case 'H': zero(F::Hour24); return true;
    case 'k': blank(F::Hour24); return true;
    case 'I': zero(F::Hour12); return true;
    case 'l': blank(F::Hour12); return true;
    case 'M': zero(F::Minute); return true;
    case 'S': zero(F::Second); return true;
    case 'u': zero(F::WeekdayFromMonday); return true;
    case 'w': zero(F::WeekdayFromSunday); return true;
    // Text fields get a padding too, which the writer does not read. It still counts when items
    // are compared, so "%-p" and "%p" give unequal items.
    case 'p': zero(F::AmPm); return true;
    case 'P': zero(F::AmPmLower); return true;
    case 'a': zero(F::WeekdayShortName); return true;
    case 'A': zero(F::WeekdayName); return true;
    case 'b':
    case 'h': zero(F::MonthShortName); return true;
    case 'B': zero(F::MonthName); return true;
    case 'F':
      zero(F::Year), push_text(items, "-"), zero(F::Month), push_text(items, "-"), zero(F::Day);
      return true;
    case 'T':
      zero(F::Hour24), push_text(items, ":"), zero(F::Minute), push_text(items, ":"), zero(F::Second);
      return true;
    case 'R': zero(F::Hour24), push_text(items, ":"), zero(F::Minute); return true;
    case 'D':
      zero(F::Month), push_text(items, "/"), zero(F::Day), push_text(items, "/"), zero(F::YearOfCentury);
      return true;
    case 'n': push_text(items, "\n"); return true;
    case 't': push_text(items, "\t"); return true;
    case '%': push_text(items, "%"); return true;
    default: return false;
  }
}

// Division rounding down, where C++ rounds toward zero: -44 / 100 is 0 with a remainder and unlike
// signs, so 1 is taken off and the result is -1. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void write_number(std::string& out, std::int64_t value, int width, DatePad pad) {
  // Negating after the cast to unsigned keeps the lowest 64-bit value well defined; negating it as
  // a signed number would overflow.
  const std::uint64_t magnitude = value < 0 ? -static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The largest 64-bit unsigned value has 20 digits, so to_chars cannot run out of room and `ec`
  // needs no check.
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
  const auto count = static_cast<std::size_t>(end - digits);
  // The sign goes before the padding and does not count toward the width: -44 at width 4 with
  // zeros is "-0044".
  if (value < 0) out += '-';
  if (pad != DatePad::None && count < static_cast<std::size_t>(width))
    out.append(static_cast<std::size_t>(width) - count, pad == DatePad::Zero ? '0' : ' ');
  out.append(digits, count);
}

template <std::size_t N>
constexpr std::array<std::string_view, N> short_names(const std::array<std::string_view, N>& names) {
  // The short names are views of the first three bytes of the same literals, so nothing is copied.
  // Cutting by bytes works because these names are ASCII.
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = names[i].substr(0, 3);
  return out;
}

// Filled by position: the short array comes before the full one, weekdays before months. Each pair
// has the same type, so a swap would still compile.
constexpr DateNames kEnglishNames{short_names(kWeekdayNames), kWeekdayNames, short_names(kMonthNames), kMonthNames};

}  // namespace

// Each turn takes the literal text up to the next percent sign, then one conversion, and moves `i`
// past both.
std::vector<DateFormatItem> parse_date_format(std::string_view pattern) {
  std::vector<DateFormatItem> items;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t percent = pattern.find('%', i);
    // With no percent sign left, `percent` is npos, which also differs from `i`; the rest is then
    // stored as text and the loop ends.
    if (percent != i) {
      push_text(items, pattern.substr(i, percent == std::string_view::npos ? std::string_view::npos : percent - i));
      if (percent == std::string_view::npos) break;
    }
    std::size_t at = percent + 1;
    char flag = 0;
    // At most one flag is taken. In "%-_d" the '_' is then read as an unknown conversion, so the
    // whole stays literal.
    if (at < pattern.size() && (pattern[at] == '-' || pattern[at] == '_' || pattern[at] == '0')) flag = pattern[at++];
    // push_conversion adds nothing when it returns false, so the literal branch starts from an
    // unchanged list.
    if (at < pattern.size() && push_conversion(items, pattern[at], flag)) {
      i = at + 1;
    } else {
      // Unknown or cut off: the specifier is written as it stands.
      const std::size_t end = std::min(at + 1, pattern.size());
      // `end` is capped at the pattern's size: for "%-" `at` is 2, `end` is 2 and both characters
      // are kept.
      push_text(items, pattern.substr(percent, end - percent));
      i = end;
    }
  }
  return items;
}

const DateNames& english_date_names() { return kEnglishNames; }

bool append_date_items(std::string& out, std::span<const DateFormatItem> items, const LocalDateTime& when,
                       const DateNames& names) {
  const auto civil = civil_from_days(when.day);
  // Both checks come before the first append, which is what leaves `out` untouched on failure.
  if (!civil || when.second_of_day < 0 || when.second_of_day >= kSecondsPerDay) return false;
  const unsigned weekday = weekday_of(when.day);  // 0 = Monday
  const std::int64_t hour = when.second_of_day / 3600;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const std::int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
  for (const auto& item : items) {
    if (item.literal) {
      out += item.text;
      continue;
    }
    using F = DateField;
    switch (item.field) {
      case F::Year: write_number(out, civil->year, 4, item.pad); break;
      case F::Century: write_number(out, floor_div(civil->year, 100), 2, item.pad); break;
      // Taking off the rounded-down century keeps this in 0..99 for negative years: -44 - (-1 *
      // 100) = 56, next to century -1.
      case F::YearOfCentury: write_number(out, civil->year - floor_div(civil->year, 100) * 100, 2, item.pad); break;
      case F::Month: write_number(out, civil->month, 2, item.pad); break;
      case F::Day: write_number(out, civil->day, 2, item.pad); break;
      case F::DayOfYear:
        write_number(out, when.day - *days_from_civil(civil->year, 1, 1) + 1, 3, item.pad);
        break;
      case F::Hour24: write_number(out, hour, 2, item.pad); break;
      case F::Hour12: write_number(out, hour12, 2, item.pad); break;
      case F::Minute: write_number(out, when.second_of_day / 60 % 60, 2, item.pad); break;
      case F::Second: write_number(out, when.second_of_day % 60, 2, item.pad); break;
      case F::WeekdayFromMonday: write_number(out, weekday + 1, 1, item.pad); break;
      // Moves the week's start from Monday to Sunday: Sunday 6 becomes 7 % 7 = 0 and Monday 0
      // becomes 1.
      case F::WeekdayFromSunday: write_number(out, (weekday + 1) % 7, 1, item.pad); break;
      case F::AmPm: out += hour < 12 ? "AM" : "PM"; break;
      case F::AmPmLower: out += hour < 12 ? "am" : "pm"; break;
      case F::WeekdayShortName: out += names.weekday_short_names[weekday]; break;
      case F::WeekdayName: out += names.weekday_names[weekday]; break;
      case F::MonthShortName: out += names.month_short_names[civil->month - 1]; break;
      case F::MonthName: out += names.month_names[civil->month - 1]; break;
    }
  }
  return true;
}

std::string format_date_items(std::span<const DateFormatItem> items, const LocalDateTime& when) {
  std::string out;
  // The result can be ignored, because a failed append leaves `out` empty and that is the text to
  // return.
  append_date_items(out, items, when, kEnglishNames);
  return out;
}

}  // namespace daxo::quorrel_time
