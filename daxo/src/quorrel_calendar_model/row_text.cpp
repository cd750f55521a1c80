/*
 * Reads single columns of a row and parses their texts without throwing or allocating. Columns and
 * trimmed texts are views into the caller's strings, so they must not outlive the row or be kept
 * across a change to it. The number parsers do not trim, so a caller that accepts spaces has to
 * call trim_ascii first.
 */
#include "quorrel_calendar_model/row_text.hpp"

#include <charconv>

namespace daxo::quorrel_calendar_model {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view row_column(const Columns& row, std::size_t column) noexcept {
  return column < row.size() ? std::string_view(row[column]) : std::string_view();
}

std::string_view trim_ascii(std::string_view text) noexcept {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept {
  std::size_t digits_at = 0;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '-') {
    digits_at = 1;
  }
  // Demands a digit right after the sign. Without this, "+-5" would pass, since the plus is
  // already gone and the rest is a valid negative number.
  if (text.size() <= digits_at || text[digits_at] < '0' || text[digits_at] > '9') return std::nullopt;
  // Up to 18 digits cannot overflow: read them straight (every event row's
  // start and end are parsed this way for each query).
  if (text.size() - digits_at <= 18) {
    std::int64_t v = 0;
    for (std::size_t i = digits_at; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return digits_at == 1 ? -v : v;
  }
  // Nineteen or more characters of digits may or may not fit, so from_chars checks the range. It
  // reads the minus itself, which lets the smallest 64-bit value through although its positive
  // counterpart does not fit.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text: "12a" parses as 12 but stops before the "a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool server_true(std::string_view text) noexcept {
  text = trim_ascii(text);
  return equals_ignore_ascii_case(text, "true") || equals_ignore_ascii_case(text, "yes") || text == "1";
}

}  // namespace daxo::quorrel_calendar_model
