/*
 * Validates, repairs, trims and encodes text held as bytes. One strict UTF-8 decoder decides what
 * is well-formed for validation, sequence lengths and Unicode trimming. Repair copies what it
 * accepts and asks a second routine how many bytes to replace where it refuses. The ASCII helpers
 * do not depend on the locale, and both trimming functions return views into the caller's storage.
 */
#include "quorrel_base/text.hpp"

#include <cstdint>

namespace daxo {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when invalid.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // Here min is the smallest code point that needs this length, used below to refuse overlong
    // forms: C0 80 decodes to 0, which is under 0x80.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a truncated sequence never reads past the
  // end.
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // ED A0 80, for example, has the right bit pattern but decodes to 0xD800, a surrogate, and is
  // refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = decode_one(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
  char32_t ignored;
  return pos < text.size() ? decode_one(text, pos, ignored) : 0;
}

// Requires pos to lie inside the text. E2 82 41 gives 2, so the 41 survives as "A"; ED A0 80 gives
// 1 at each of its bytes, so repair writes three replacements.
std::size_t utf8_ill_formed_length(std::string_view s, std::size_t pos) noexcept {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(pos);
  std::size_t len;
  // The second byte has a narrower range after four lead bytes: E0 and F0 exclude overlong forms,
  // ED excludes surrogates and F4 excludes values beyond U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // Starting at 1 counts the lead byte, so the repair loop always advances.
  std::size_t i = 1;
  for (; i < len && pos + i < s.size(); ++i) {
    const unsigned char c = b(pos + i);
    if (i == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
  }
  return i;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  // Only a first estimate: one stray byte grows into the three bytes of U+FFFD.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = utf8_sequence_length(text, pos);
    if (len > 0) {
      out.append(text.substr(pos, len));
      pos += len;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += utf8_ill_formed_length(text, pos);
    }
  }
  return out;
}

int ascii_hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the shortest form for the value: 0x20AC falls in the three-byte range and becomes E2 82
// AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim_ascii_whitespace(std::string_view text) noexcept {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  // Leading side: decode forwards.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    std::size_t len = decode_one(text, start, cp);
    // Ill-formed bytes end the trimming and are kept.
    if (len == 0 || !is_white_space(cp)) break;
    start += len;
  }
  // Trailing side: step back to each sequence start.
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to a possible lead byte, but not past start. For "a"
    // followed by C2 A0, begin moves from A0 to C2 and the no-break space is removed whole.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80) --begin;
    char32_t cp;
    std::size_t len = decode_one(text, begin, cp);
    // The sequence must end exactly at end; a stray continuation byte after a complete space stops
    // the trimming.
    if (len == 0 || begin + len != end || !is_white_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // UTF-8 bytes of non-ASCII characters are all 0x80 or above, so they pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_eq_ignore_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each 3 bytes become 4 characters of 6 bits; a remainder of 1 or 2 bytes gives 2 or 3 characters.
// "Man" becomes "TWFu".
std::string base64url_encode_unpadded(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to whole groups, so it may reserve up to 2 characters more than are used.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bits are zero: a single byte FF gives the indices 63 and 48, hence "_w".
    std::uint32_t v = at(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

}  // namespace daxo
