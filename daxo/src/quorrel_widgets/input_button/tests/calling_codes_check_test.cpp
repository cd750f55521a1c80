// The calling-code table against libphonenumber's metadata: every row's
// calling digits start with the library's country code for that region
// (the table carries longer codes for some territories, e.g. 441481).
#include <gtest/gtest.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>

#include "quorrel_widgets/input_button/calling_codes.hpp"

namespace daxo::quorrel_widgets::quorrel_input_button {
namespace {

TEST(CallingCodesCheck, EveryRowStartsWithTheRegionsCountryCode) {
  const auto* util = i18n::phonenumbers::PhoneNumberUtil::GetInstance();
  std::string unknown;
  for (const CountryCallingCode& row : COUNTRY_CALLING_CODES) {
    const int code = util->GetCountryCodeForRegion(std::string(row.code));
    if (code == 0) {
      unknown += std::string(row.code) + " ";
      continue;
    }
    EXPECT_TRUE(row.digits.starts_with(std::to_string(code))) << row.code << " " << row.digits << " vs " << code;
  }
  // The library has no metadata for Pitcairn (its numbers use New Zealand's
  // +64, as the table says).
  EXPECT_EQ(unknown, "PN ");
  EXPECT_EQ(util->GetCountryCodeForRegion("XK"), 383);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_input_button
