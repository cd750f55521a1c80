/*
 * Builds a set of characters from class letters and literal extras, both read as UTF-8. Each class
 * letter is decoded and mapped to its group of characters, and that group is decoded in turn into
 * the same set, so overlapping groups merge. Progress through the text rests on decode, which
 * moves the index on success and failure alike.
 */
#include "quorrel_widgets/util/char_set.hpp"

#include <optional>

namespace daxo::quorrel_widgets {

namespace {

// Decodes the scalar at `i` and moves past it; none (moving one byte) for a
// malformed sequence.
std::optional<char32_t> decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  char32_t v = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    v = (v << 6) | (b & 0x3F);
  }
  // The shortest form is required: C0 80 has two bytes but gives v = 0, below 0x80, so it is
  // refused. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and passes.
  const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : len == 4 ? 0x10000 : 0;
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return v;
}

void add_all(CharSet& set, std::string_view chars) {
  std::size_t i = 0;
  while (i < chars.size())
    if (auto c = decode(chars, i)) set.insert(*c);
}

std::string_view group(char32_t letter) {
  switch (letter) {
    case U'A': return "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    case U'a': return "abcdefghijklmnopqrstuvwxyz";
    case U'n': return "1234567890";
    case U's': return "- .";
    case U't': return "+ ";
    case U'e': return "+~@_-.";
    case U'w': return "!-._$:/?=";
    default: return "";
  }
}

}  // namespace

CharSet char_set_from_str(std::string_view classes, std::string_view extra) {
  CharSet set;
  std::size_t i = 0;
  while (i < classes.size())
    if (auto c = decode(classes, i)) add_all(set, group(*c));
  add_all(set, extra);
  return set;
}

}  // namespace daxo::quorrel_widgets
