// The country calling codes of the telephone picker.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace daxo::quorrel_widgets::quorrel_input_button {

struct CountryCallingCode {
  std::string_view code;    // "GB"
  std::string_view name;    // "United Kingdom"
  std::string_view digits;  // "44", without "+"
};

inline constexpr std::size_t kCountryCallingCodeCount = 244;
extern const std::array<CountryCallingCode, kCountryCallingCodeCount> COUNTRY_CALLING_CODES;

}  // namespace daxo::quorrel_widgets::quorrel_input_button
