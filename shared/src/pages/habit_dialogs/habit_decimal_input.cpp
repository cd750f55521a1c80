/*
 * Converts decimal text to a whole number of millionths and back without floating point.
 * parse_decimal_input decides what is well formed; the two duration functions add their own limits
 * and write through millionths_integer_text.
 */
#include "pages/habit_dialogs/habit_decimal_input.hpp"

#include <algorithm>

#include "quorrel_base/text.hpp"

namespace daxo_app_shared::habit_dialogs {

namespace {

// With 18 digits and 6 places the largest magnitude is 10^24 - 1 millionths, too big for 64 bits
// but well within 128.
constexpr std::size_t kMaxIntegerDigits = 18;
constexpr std::size_t kMaxFractionDigits = 6;

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// " -1.5 " gives 1 and 5; the fraction is padded to 500000 and the result is -1500000. "", "+4",
// ".5" and "5." are refused.
std::optional<Millionths> parse_decimal_input(std::string_view text) {
  text = daxo::trim_unicode_whitespace(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (integer.empty() || integer.size() > kMaxIntegerDigits || !all_ascii_digits(integer)) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (fraction.size() > kMaxFractionDigits || !all_ascii_digits(fraction)) return std::nullopt;
  Millionths value = 0;
  for (char c : integer) value = value * 10 + (c - '0');
  Millionths part = 0;
  for (char c : fraction) part = part * 10 + (c - '0');
  for (std::size_t i = fraction.size(); i < kMaxFractionDigits; ++i) part *= 10;
  value = value * kMillionthsPerUnit + part;
  return negative ? -value : value;
}

std::string millionths_integer_text(Millionths value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Digits of the magnitude taken one by one from a negative value, so the
  // smallest 128-bit value is written too.
  std::string digits;
  Millionths rest = negative ? value : -value;
  while (rest != 0) {
    // The remainder of a negative value is zero or negative, so subtracting it gives the digit:
    // -42 % 10 is -2, written '2'.
    digits += static_cast<char>('0' - static_cast<int>(rest % 10));
    rest /= 10;
  }
  if (negative) digits += '-';
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::optional<std::string> duration_ms_to_seconds_text(std::string_view stored_ms) {
  const auto parsed = parse_decimal_input(stored_ms);
  if (!parsed || *parsed < 0 || *parsed % kMillionthsPerUnit != 0) return std::nullopt;
  const Millionths ms = *parsed / kMillionthsPerUnit;
  std::string text = millionths_integer_text(ms / 1000);
  const int rest = static_cast<int>(ms % 1000);
  if (rest == 0) return text;
  // 1250 ms leaves 250, trimmed to "1.25". A nonzero rest guarantees that the trimming stops.
  std::string places = {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                        static_cast<char>('0' + rest % 10)};
  while (places.back() == '0') places.pop_back();
  return text + "." + places;
}

std::optional<std::string> duration_seconds_to_ms_text(std::string_view seconds) {
  const auto parsed = parse_decimal_input(seconds);
  // Parts of a millisecond are refused: "1.5" gives 1500000 / 1000 = 1500, but "0.0005" leaves
  // 500.
  if (!parsed || *parsed < 0 || *parsed % 1000 != 0) return std::nullopt;
  return millionths_integer_text(*parsed / 1000);
}

}  // namespace daxo_app_shared::habit_dialogs
