#include "quorrel_widgets/util/colour.hpp"

#include <algorithm>
#include <cmath>

namespace daxo::quorrel_widgets {

namespace {

// Length of the UTF-8 white-space character at the start (or end) of `s`, 0
// when there is none.
std::size_t white_prefix(std::string_view s) {
  static constexpr std::string_view kWhite[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : kWhite)
    if (s.starts_with(w)) return w.size();
  return 0;
}
std::size_t white_suffix(std::string_view s) {
  static constexpr std::string_view kWhite[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : kWhite)
    if (s.ends_with(w)) return w.size();
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint8_t> pair(char a, char b) {
  if (a == '+') {
    const int d = hex_digit(b);
    if (d < 0) return std::nullopt;
    return static_cast<std::uint8_t>(d);
  }
  const int hi = hex_digit(a), lo = hex_digit(b);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text) {
  while (std::size_t n = white_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_suffix(text)) text.remove_suffix(n);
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
  const std::string_view text = row->size() >= 8 ? std::string_view((*row)[7]) : std::string_view();
  const auto bytes = parse_hex_colour(text);
  if (!bytes) return std::nullopt;
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const float s = std::min((*bytes)[i] / 255.0f, 1.0f);
    out[i] = s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
  }
  return out;
}

}  // namespace daxo::quorrel_widgets
