// Server response messages: the sentence a user sees for a six-digit response
// code, in the user's language. 363 codes map to 107 English messages; codes
// 200016 and 200018 take their texts from the interface catalogue (8, 135) and
// (8, 134). A language without a text for a message shows the English one.
#pragma once

#include <optional>
#include <string_view>

#include "local_settings/local_settings.hpp"
#include "quorrel_texts/catalogue_data.hpp"

namespace daxo_app_shared {

using languages::data::ResponseKind;

// The message for `code` (exactly six bytes, compared as they are: no
// trimming), or nullopt for an unknown code. Allocates nothing.
std::optional<std::string_view> response_text_for_code(std::string_view code, AppLanguage language) noexcept;
// Whether the code's message is a failure, a notice or an operator message;
// nullopt for an unknown code.
std::optional<ResponseKind> response_kind_for_code(std::string_view code) noexcept;
// "The request could not be completed. Retry or contact support." in `language`.
std::string_view generic_failure_text(AppLanguage language) noexcept;

}  // namespace daxo_app_shared
