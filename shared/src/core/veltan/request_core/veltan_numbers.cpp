/*
 * Turns decimal text into integers by stripping blanks and a sign as the rules allow, then reading
 * the remaining digits against a limit. The signed and unsigned readers share one digit loop,
 * which checks the limit before each step so that the running value cannot wrap.
 */
#include "core/veltan/request_core/veltan_numbers.hpp"
#include "quorrel_base/try.hpp"

#include <limits>
#include <string>

namespace daxo_app_shared::veltan {

namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) noexcept {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

daxo::Error fault(std::string_view text) { return daxo::make_error_owned(std::string(text)); }

// Reads the magnitude; `limit` is the largest magnitude allowed.
daxo::Result<std::uint64_t> read_magnitude(std::string_view digits, std::uint64_t limit, bool negative) {
  // Reached when a sign stood alone: "+" is an invalid digit, not an empty text.
  if (digits.empty()) return fault(kIntInvalidDigit);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fault(kIntInvalidDigit);
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + d against the limit without computing it. With limit 2147483647 and value
    // 214748364, digit 7 passes, but digit 8 gives 2147483639 / 10 = 214748363 and is refused.
    if (value > (limit - d) / 10) return fault(negative ? kIntTooSmall : kIntTooLarge);
    value = value * 10 + d;
  }
  return value;
}

template <class T>
daxo::Result<T> read_signed(std::string_view text, NumberRules rules) {
  if (rules.trim) text = trimmed(text);
  if (text.empty()) return fault(kIntEmpty);
  bool negative = false;
  if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  } else if (text.front() == '+' && rules.allow_plus) {
    text.remove_prefix(1);
  }
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  // The negative range reaches one further than the positive one.
  auto magnitude = read_magnitude(text, negative ? max + 1 : max, negative);
  DAXO_TRY_STATUS(magnitude);
  if (negative) {
    // This magnitude does not fit T as a positive number, so the minimum is returned without a
    // negation.
    if (*magnitude == max + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<T>(*magnitude));
  }
  return static_cast<T>(*magnitude);
}

}  // namespace

daxo::Result<std::uint64_t> read_u64(std::string_view text, NumberRules rules) {
  if (rules.trim) text = trimmed(text);
  if (text.empty()) return fault(kIntEmpty);
  if (text.front() == '+' && rules.allow_plus) text.remove_prefix(1);
  return read_magnitude(text, std::numeric_limits<std::uint64_t>::max(), false);
}

daxo::Result<std::int64_t> read_i64(std::string_view text, NumberRules rules) {
  return read_signed<std::int64_t>(text, rules);
}

daxo::Result<std::int32_t> read_i32(std::string_view text, NumberRules rules) {
  return read_signed<std::int32_t>(text, rules);
}

}  // namespace daxo_app_shared::veltan
