// Character classes the HTML and CSS readers need, over UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace daxo::quorrel_widgets::quorrel_editor::editorhtml {

// Decodes the character at `pos`; an ill-formed byte decodes as U+FFFD of
// length 1, so scanning always advances.
char32_t decode_utf8_at(std::string_view s, std::size_t pos, std::size_t& len) noexcept;

bool is_unicode_white_space(char32_t cp) noexcept;  // White_Space property
bool is_unicode_alphabetic(char32_t cp) noexcept;   // Alphabetic property
bool is_unicode_numeric(char32_t cp) noexcept;      // general categories Nd, Nl, No
bool is_ascii_white_space(char c) noexcept;          // tab, LF, FF, CR, space

std::string_view trim_start_unicode(std::string_view s) noexcept;
std::string_view trim_end_unicode(std::string_view s) noexcept;
inline std::string_view trim_unicode(std::string_view s) noexcept {
  return trim_end_unicode(trim_start_unicode(s));
}
// Byte offset of the first White_Space character (s.size() when none).
std::size_t find_unicode_white_space(std::string_view s) noexcept;

}  // namespace daxo::quorrel_widgets::quorrel_editor::editorhtml
