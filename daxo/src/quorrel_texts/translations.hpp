// Interface texts by (section, id) in the 24 languages of AppLanguage.
//
// Lookup order: the language's own text; else, for sections 0 to 20, the
// English text; else "[Missing translation]". Texts may hold placeholders
// ("{error}", "{}", ...) that the caller fills in. Every returned view refers
// to built-in data that lives for the whole process.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorrel_texts/app_language.hpp"
#include "quorrel_texts/catalogue_data.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared {

inline constexpr std::string_view kMissingTranslation = "[Missing translation]";

// Never fails and allocates nothing.
std::string_view translate(AppLanguage language, std::int32_t section, std::uint32_t id) noexcept;
// `translate` in the language of the local settings.
std::string_view ui_text(std::int32_t section, std::uint32_t id);
// The same for an id written in code: the pair is checked against the English
// catalogue when the program is built. Integer ids remain for ids computed at
// run time (language names, theme labels, ...).
std::string_view translate(AppLanguage language, TextId text) noexcept;
std::string_view ui_text(TextId text);
// `ui_text` as an owned string, for texts kept past the next lookup.
inline std::string ui_string(TextId text) { return std::string(ui_text(text)); }

// `text` with every `placeholder` (for example "{error}") replaced by `value`,
// as plain text: a value holding braces is not read again.
std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value);
// Several placeholders in one pass: at each point the earliest placeholder
// (the longest of those starting there) is replaced; no filled value is read
// again, so a value holding another placeholder ("{calendar}" in a title)
// stays as it is. Empty placeholders are skipped.
struct PlaceholderValue {
  std::string_view placeholder;
  std::string_view value;
};
std::string fill_placeholders(std::string_view text, std::span<const PlaceholderValue> values);

// The feature survey's question and its four choices ("Tasks", "Notes",
// "End-to-end Encryption", "Other"; "Other" is also the placeholder of the
// free-text input), in `language`.
std::array<std::string_view, 5> feature_survey_texts(AppLanguage language) noexcept;

// The lookup over a given catalogue (a language-indexed table of sections in
// ascending section order, each with its entries in ascending id order), for
// tests with a small catalogue of their own.
std::string_view translate_in(const std::array<std::span<const languages::data::CatalogueSection>,
                                               languages::data::kLanguageCount>& catalogue,
                              AppLanguage language, std::int32_t section, std::uint32_t id) noexcept;

}  // namespace daxo_app_shared
