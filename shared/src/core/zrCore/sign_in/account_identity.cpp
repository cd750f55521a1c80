/*
 * Parses the service's JSON answer once and copies the wanted fields out as trimmed strings, so
 * the returned record owns its text and keeps nothing of the parsed tree. Each field is read on
 * its own, so a missing or mistyped one leaves its default and does not stop the others.
 */
#include "core/zrCore/sign_in/account_identity.hpp"

#include <initializer_list>

#include "core/json/strict_json.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::zrcore {

namespace {

// The first of `keys` holding a string that is not blank, trimmed.
std::string text_by_keys(const json::JsonValue& object, std::initializer_list<std::string_view> keys) {
  // Key order is priority, and a blank value falls through to the next key: {"user_uuid": "  ",
  // "uuid": "u1"} gives "u1".
  for (std::string_view key : keys) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) continue;
    const std::string_view trimmed = daxo::trim_unicode_whitespace(found->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace

daxo::Result<AccountIdentity> read_account_identity(std::string_view json_text) {
  daxo::Result<json::JsonValue> parsed = json::parse_json_value(json_text);
  if (!parsed.ok())
    return daxo::make_error_with_context(std::string(kAccountIdentityDecodePrefix) + std::string(json_text),
                                         parsed.error());
  AccountIdentity identity;
  const json::JsonValue& o = *parsed;
  // Valid JSON that is not an object, such as [] or null, yields the all-default record and not an
  // error, the same result as {}.
  if (!o.is_object()) return identity;
  identity.user_uuid = text_by_keys(o, {"user_uuid", "uuid"});
  identity.account_state = text_by_keys(o, {"account_state"});
  identity.updated_at_ms = json_i64_by_keys(o, {"updated_at_ms"}).value_or(0);
  // Only the boolean true or the string "true" in any letter case sets the flag. The number 1 or
  // the string " true" leaves it false, as this text is not trimmed.
  if (auto complete = o.find("act_identity_complete"); complete != o.end()) {
    identity.identity_complete =
        (complete->is_boolean() && complete->get<bool>()) ||
        (complete->is_string() && daxo::ascii_eq_ignore_case(complete->get_ref<const std::string&>(), "true"));
  }
  identity.primary_email = text_by_keys(o, {"act_primary_email", "primary_email"});
  identity.first_name = text_by_keys(o, {"act_first_name", "first_name"});
  identity.last_name = text_by_keys(o, {"act_last_name", "last_name"});
  identity.telephone = text_by_keys(o, {"act_telephone", "telephone", "phone"});
  identity.date_of_birth = text_by_keys(o, {"act_date_of_birth", "date_of_birth"});
  // The billing fields have a single accepted key each, without a plain alternative.
  identity.billing_address_line_1 = text_by_keys(o, {"act_billing_address_line_1"});
  identity.billing_address_line_2 = text_by_keys(o, {"act_billing_address_line_2"});
  identity.billing_locality = text_by_keys(o, {"act_billing_locality"});
  identity.billing_region = text_by_keys(o, {"act_billing_region"});
  identity.billing_postal_code = text_by_keys(o, {"act_billing_postal_code"});
  identity.billing_country_code = text_by_keys(o, {"act_billing_country_code"});
  return identity;
}

}  // namespace daxo_app_shared::zrcore
