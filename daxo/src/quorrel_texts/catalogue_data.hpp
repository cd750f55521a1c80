// The built-in text data: the interface texts by (section, id) and the server
// response messages, per language. The tables are generated at build time from
// the program's language files (languages/catalogue_gen.cpp) and linked in
// with the program; lookups live in translations.hpp and, for the response
// messages, in languages/response_messages.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace daxo_app_shared::languages::data {

inline constexpr std::size_t kLanguageCount = 24;

struct CatalogueEntry {
  std::uint32_t id;
  // The most UTF-8 bytes a translation may take (0: no limit). English rows only.
  std::uint16_t max_bytes;
  // A translated row made from an English text that has changed since.
  bool stale;
  std::string_view text;
};

struct CatalogueSection {
  std::int32_t section;
  // In ascending id order, each id once.
  std::span<const CatalogueEntry> entries;
};

enum class ResponseKind : std::uint8_t {
  // The request did not do what was asked.
  Failure,
  // Success or information.
  Notice,
  // An operator message, never the outcome shown for a user's request.
  Internal,
};

struct ResponseCodeRow {
  std::uint32_t code;
  // Index into a language's message texts; 0 when the text comes from the
  // interface catalogue at (catalogue_section, catalogue_id).
  std::uint16_t message;
  ResponseKind kind;
  std::int32_t catalogue_section;
  std::uint32_t catalogue_id;
};

// Per language (AppLanguage order): its sections, in ascending section order.
extern const std::array<std::span<const CatalogueSection>, kLanguageCount> kUiCatalogue;
// The same texts for the lookup: per language, by section number, the texts
// indexed by id (an empty view where there is none), with the English text
// already standing in for sections 0 to 20 where the language has none.
extern const std::array<std::span<const std::span<const std::string_view>>, kLanguageCount> kUiTextsById;
// Per language: message texts indexed by message number (index 0 unused); an
// empty text means the language has no text for that message.
extern const std::array<std::span<const std::string_view>, kLanguageCount> kResponseTexts;
// Every known response code, in ascending code order.
extern const std::span<const ResponseCodeRow> kResponseCodes;

}  // namespace daxo_app_shared::languages::data
