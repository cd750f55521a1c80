// Readers of the program's environment settings. None of them fails: a value
// that is missing or malformed yields the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace daxo {

// The variable's value when set and, after trimming white space, a decimal
// unsigned integer (one leading "+" allowed) that fits 64 bits and is not 0;
// otherwise `fallback`.
std::uint64_t env_u64_or(const char* name, std::uint64_t fallback);
std::size_t env_usize_or(const char* name, std::size_t fallback);

// Switches: "1", "on", "yes" or "true" in any case, after trimming white
// space, turn them on; anything else, unset or not UTF-8, is off.
bool env_switch_on(const char* name);
// Switches with a default: the on words above give true, "0", "no", "off"
// and "false" (any case, trimmed) give false; anything else the default.
bool env_flag_or(const char* name, bool fallback);
// After trimming: a plain decimal number (no "inf", "nan" or hexadecimal)
// that is finite and greater than 0; otherwise the default.
float env_float_or(const char* name, float fallback);

// Parsers behind the readers, for values that do not come from the environment.
std::optional<std::uint64_t> parse_positive_u64(const std::string& text);
bool parse_switch(const std::string& text);

// The variable's text, or nothing when unset.
std::optional<std::string> env_text(const char* name);

}  // namespace daxo
