// Allowed-character sets of filtered text fields: class letters ("A" upper
// case, "a" lower case, "n" digits, "s" "- .", "t" "+ ", "e" "+~@_-.",
// "w" "!-._$:/?=") plus extra characters. The set holds Unicode scalar
// values, never bytes.
#pragma once

#include <string_view>
#include <unordered_set>

namespace daxo::quorrel_widgets {

using CharSet = std::unordered_set<char32_t>;

// The union of the groups of every class letter in `classes` (other
// characters add nothing) and every character of `extra`; malformed UTF-8
// bytes are skipped.
CharSet char_set_from_str(std::string_view classes, std::string_view extra);

}  // namespace daxo::quorrel_widgets
