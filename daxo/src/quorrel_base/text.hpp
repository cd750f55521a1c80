// Small text helpers shared across modules.
#pragma once

#include <string>
#include <string_view>

namespace daxo {

bool is_valid_utf8(std::string_view text) noexcept;

// Length of the well-formed UTF-8 sequence at `pos` (1 for an ASCII byte),
// or 0 when it is ill-formed (overlong, surrogate, beyond U+10FFFF,
// truncated, a stray continuation byte).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;

// Strict decoding with repair: every maximal ill-formed subpart (the longest
// prefix of a well-formed sequence that breaks off, or one stray byte)
// becomes one U+FFFD. Valid text comes back unchanged, so the result is
// always valid UTF-8.
std::string repair_utf8(std::string_view text);
// Bytes of the maximal ill-formed subpart at `pos` (at least 1), where
// `utf8_sequence_length` answered 0.
std::size_t utf8_ill_formed_length(std::string_view text, std::size_t pos) noexcept;

// Trims Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// Trims ASCII white space (space, tab, line feed, carriage return, form feed,
// vertical tab) from both ends.
std::string_view trim_ascii_whitespace(std::string_view text) noexcept;

std::string ascii_lowercase(std::string_view text);

// The value of an ASCII hexadecimal digit (either case), or -1.
int ascii_hex_digit(char c) noexcept;

// Appends the UTF-8 form of a code point; nothing for a value beyond
// U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

// True when `a` and `b` have the same length and equal bytes after mapping
// A to Z onto a to z; other bytes (including UTF-8) compare exactly.
bool ascii_eq_ignore_case(std::string_view a, std::string_view b) noexcept;

// RFC 4648 section 5 alphabet, without "=" padding.
std::string base64url_encode_unpadded(std::string_view bytes);

}  // namespace daxo
