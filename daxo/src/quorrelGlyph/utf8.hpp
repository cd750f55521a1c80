// Minimal UTF-8 decoding for text that is already valid UTF-8 (layout input);
// malformed bytes decode as U+FFFD one byte at a time, so offsets always advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace daxo::quorrel_glyph {

inline bool is_utf8_boundary(std::string_view s, std::size_t i) noexcept {
  return i <= s.size() && (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

// Decodes the character at `i` (i < size); `len` receives its byte length.
inline char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 < 0xE0) {
    const int c1 = cont(1);
    if (c1 >= 0) {
      len = 2;
      return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
    }
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      const char32_t c = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        len = 3;
        return c;
      }
    }
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      const char32_t c = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        len = 4;
        return c;
      }
    }
  }
  len = 1;
  return 0xFFFD;
}

// End of the character that starts at `o`: o itself when `o` is not a
// character boundary, the text length when `o` is at or beyond it.
inline std::size_t char_end_at(std::string_view s, std::size_t o) noexcept {
  if (o >= s.size()) return s.size();
  if (!is_utf8_boundary(s, o)) return o;
  std::size_t len = 1;
  decode_utf8_at(s, o, len);
  return o + len > s.size() ? s.size() : o + len;
}

}  // namespace daxo::quorrel_glyph
