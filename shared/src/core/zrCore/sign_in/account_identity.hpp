// The identity service's record of an account as the account pages keep it
// (the answer to EAAPI_GetAccountIdentity): who the user is, the account
// state and the personal and billing details. The reader is lenient: every
// field has a default, some fields take the older plain key or the newer
// "act_" key, and only a text that is not blank counts. Text that is not
// JSON is the one failure; its message repeats the text given (shown to the
// user as such, never logged).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::zrcore {

struct AccountIdentity {
  std::string user_uuid;
  std::string account_state;
  std::int64_t updated_at_ms = 0;
  bool identity_complete = false;
  std::string primary_email;
  std::string first_name;
  std::string last_name;
  std::string telephone;
  std::string date_of_birth;  // as the service writes it
  std::string billing_address_line_1;
  std::string billing_address_line_2;
  std::string billing_locality;
  std::string billing_region;
  std::string billing_postal_code;
  std::string billing_country_code;
  friend bool operator==(const AccountIdentity&, const AccountIdentity&) = default;
};

inline constexpr std::string_view kAccountIdentityDecodePrefix = "failed to decode EAAPI account identity JSON: ";

daxo::Result<AccountIdentity> read_account_identity(std::string_view json_text);

}  // namespace daxo_app_shared::zrcore
