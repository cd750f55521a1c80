// The decimal numbers a user types into the wellbeing dialogs (goal targets,
// rating scales, check-in answers) and the seconds/milliseconds texts of
// duration answers.
//
// A value is a signed count of millionths in 128 bits: "2.5" is 2,500,000,
// "-0.000001" is -1. The grammar, after trimming Unicode white space at both
// ends: an optional "-", 1 to 18 ASCII digits, then optionally "." and 1 to
// 6 ASCII digits. Nothing else ("+", ",", exponents, inner blanks) is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daxo_app_shared::habit_dialogs {

using Millionths = __int128;

inline constexpr Millionths kMillionthsPerUnit = 1'000'000;

std::optional<Millionths> parse_decimal_input(std::string_view text);

// Stored whole milliseconds as typed seconds: "90000" → "90", "1500" →
// "1.5", "1005" → "1.005"; none for an invalid, negative or fractional
// number of milliseconds.
std::optional<std::string> duration_ms_to_seconds_text(std::string_view stored_ms);

// Typed seconds as stored whole milliseconds: "90" → "90000", "1.5" →
// "1500"; none for an invalid or negative number or more than three places.
std::optional<std::string> duration_seconds_to_ms_text(std::string_view seconds);

// The decimal text of a 128-bit integer.
std::string millionths_integer_text(Millionths value);

}  // namespace daxo_app_shared::habit_dialogs
