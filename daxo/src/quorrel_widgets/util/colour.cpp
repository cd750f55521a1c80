/*
 * Parses six hexadecimal digits pair by pair into bytes, and for a calendar feeds the row's colour
 * text through that same parser before converting it to linear light, with a failure at any step
 * giving none.
 */
#include "quorrel_widgets/util/colour.hpp"
#include "quorrel_base/text.hpp"

#include <algorithm>
#include <cmath>

namespace daxo::quorrel_widgets {

namespace {

// "#+F8000" gives 15, 128 and 0: after the "#", "+F" is the single digit F.
std::optional<std::uint8_t> pair(char a, char b) {
  if (a == '+') {
    const int d = daxo::ascii_hex_digit(b);
    if (d < 0) return std::nullopt;
    return static_cast<std::uint8_t>(d);
  }
  const int hi = daxo::ascii_hex_digit(a), lo = daxo::ascii_hex_digit(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text) {
  text = daxo::trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  std::array<std::uint8_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    auto v = pair(text[2 * i], text[2 * i + 1]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<std::array<float, 3>> calendar_colour_by_id(const CalendarLookup& store, std::string_view calendar_id) {
  if (!store) return std::nullopt;
  const std::optional<CalendarRow> row = store(calendar_id);
  if (!row) return std::nullopt;
  // The view points into `row`, which must outlive the parse; a short row gives empty text, which
  // the parser refuses.
  const std::string_view text = row->size() >= 8 ? std::string_view((*row)[7]) : std::string_view();
  const auto bytes = parse_hex_colour(text);
  if (!bytes) return std::nullopt;
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const float s = std::min((*bytes)[i] / 255.0f, 1.0f);
    // sRGB decoding: a straight line near black, a power curve above it.
    out[i] = s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
  }
  return out;
}

}  // namespace daxo::quorrel_widgets
