/*
 * Turns a six-digit response code into a sentence or a kind. Both lookups search the sorted code
 * table first. The row found names either a (section, id) pair of the interface catalogue or a
 * message number that indexes the text table of a language. Results are views, so nothing is
 * allocated.
 */
#include "languages/response_messages.hpp"

#include <algorithm>

#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared {

namespace {

using languages::data::kResponseCodes;
using languages::data::kResponseTexts;
using languages::data::ResponseCodeRow;

// The message number of the generic failure text.
constexpr std::uint16_t kGenericFailureMessage = 5;

// Returns null for anything but six digits. The length check also keeps the value at 999999 or
// less, so it cannot overflow. lower_bound relies on ascending codes.
const ResponseCodeRow* find_code(std::string_view code) noexcept {
  if (code.size() != 6) return nullptr;
  std::uint32_t value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return nullptr;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  auto it = std::lower_bound(kResponseCodes.begin(), kResponseCodes.end(), value,
                             [](const ResponseCodeRow& row, std::uint32_t v) { return row.code < v; });
  if (it == kResponseCodes.end() || it->code != value) return nullptr;
  return &*it;
}

// An empty entry, or a table that ends before this message, counts as untranslated and gives the
// English text.
std::string_view message_text(std::uint16_t message, AppLanguage language) noexcept {
  auto pick = [&](std::size_t lang) -> std::string_view {
    auto texts = kResponseTexts[lang];
    return message < texts.size() ? texts[message] : std::string_view();
  };
  std::string_view text = pick(static_cast<std::size_t>(language) % kResponseTexts.size());
  if (text.empty()) text = pick(static_cast<std::size_t>(AppLanguage::En));
  return text;
}

}  // namespace

std::optional<std::string_view> response_text_for_code(std::string_view code, AppLanguage language) noexcept {
  const ResponseCodeRow* row = find_code(code);
  if (row == nullptr) return std::nullopt;
  // Message 0 marks a row whose text lives in the interface catalogue.
  if (row->message == 0) return translate(language, row->catalogue_section, row->catalogue_id);
  return message_text(row->message, language);
}

std::optional<ResponseKind> response_kind_for_code(std::string_view code) noexcept {
  const ResponseCodeRow* row = find_code(code);
  if (row == nullptr) return std::nullopt;
  return row->kind;
}

std::string_view generic_failure_text(AppLanguage language) noexcept {
  return message_text(kGenericFailureMessage, language);
}

}  // namespace daxo_app_shared
