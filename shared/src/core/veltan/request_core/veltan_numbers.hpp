// The one family of strict decimal readers of the calendar client. Every
// column, paging number and request switch that holds a number is read here,
// with the rules of its place as parameters: whether a "+" (or "-") sign may
// lead, whether blanks around the text are trimmed first. No other character
// is ever skipped, and an out-of-range value is an error, never clamped.
//
// Failures carry the texts the rest of the program shows for integer faults:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in
// target type". Callers that want a default take `value_or` of the result.
#pragma once

#include <cstdint>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::veltan {

inline constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
inline constexpr std::string_view kIntInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kIntTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kIntTooSmall = "number too small to fit in target type";

struct NumberRules {
  // Blanks (ASCII white space) around the text are removed first.
  bool trim = false;
  // A single leading "+" is accepted.
  bool allow_plus = true;
};

daxo::Result<std::uint64_t> read_u64(std::string_view text, NumberRules rules = {});
// A leading "-" is always accepted by the signed readers.
daxo::Result<std::int64_t> read_i64(std::string_view text, NumberRules rules = {});
daxo::Result<std::int32_t> read_i32(std::string_view text, NumberRules rules = {});

template <class T>
T value_or(const daxo::Result<T>& result, T fallback) {
  return result.ok() ? *result : fallback;
}

}  // namespace daxo_app_shared::veltan
