/*
 * Decodes UTF-8 by hand and classifies code points, mostly through ICU's property lookups. The
 * trimming and searching functions step through text with decode_utf8_at, whose length is at least
 * 1, so their loops end even on ill-formed bytes.
 */
#include "quorrel_widgets/quorrelEditor/editorhtml/unicode.hpp"

#include <unicode/uchar.h>

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

char32_t decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& len) noexcept {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = b(pos);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // Must come before the continuation bytes are read, or a sequence cut off by the end of the text
  // would be read past it.
  if (pos + n > s.size()) return 0xFFFD;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 gives 0, below 0x80. E2 80 A8 gives 0x2028, above
  // 0x800, and passes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = n;
  return cp;
}


bool is_unicode_white_space(char32_t cp) noexcept {
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool is_unicode_alphabetic(char32_t cp) noexcept {
  return u_isUAlphabetic(static_cast<UChar32>(cp)) != 0;
}

bool is_unicode_numeric(char32_t cp) noexcept {
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Narrower than the Unicode test: vertical tab, for one, is not included.
bool is_ascii_white_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view trim_start_unicode(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len;
    char32_t cp = decode_utf8_at(s, pos, len);
    if (!is_unicode_white_space(cp)) break;
    pos += len;
  }
  return s.substr(pos);
}

std::string_view trim_end_unicode(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    std::size_t len;
    char32_t cp = decode_utf8_at(s, begin, len);
    // The decoded character must end exactly at the current end. For a space followed by a stray
    // 80 byte, the walk back lands on the space with length 1, and without this check the stray
    // byte would be trimmed too.
    if (begin + len != end || !is_unicode_white_space(cp)) break;
    end = begin;
  }
  return s.substr(0, end);
}

std::size_t find_unicode_white_space(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len;
    char32_t cp = decode_utf8_at(s, pos, len);
    if (is_unicode_white_space(cp)) return pos;
    pos += len;
  }
  return s.size();
}

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
