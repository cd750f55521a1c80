// The texts of a positional row as the calendar service sends it: a column
// beyond the end reads as the empty text, numbers are signed decimal texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daxo::quorrel_calendar_model {

// A calendar or event row: texts by column.
using Columns = std::vector<std::string>;

// The column's text, or the empty text past the end of the row.
std::string_view row_column(const Columns& row, std::size_t column) noexcept;
// ASCII white space trimmed from both ends.
std::string_view trim_ascii(std::string_view text) noexcept;
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;
// A signed decimal integer: an optional "+" or "-" and one or more digits,
// nothing else, within the 64-bit range.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept;
// An unsigned decimal integer (an optional "+"), within the 64-bit range.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept;
// A server boolean: "true", "yes" or "1" once trimmed, any case.
bool server_true(std::string_view text) noexcept;

}  // namespace daxo::quorrel_calendar_model
