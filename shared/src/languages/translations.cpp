/*
 * Finds interface texts by section and id, first in the requested language and then, for sections
 * 0 to 20, in English. translate applies this to the built-in catalogue, and ui_text adds the
 * language of the local settings.
 */
#include "languages/translations.hpp"

namespace daxo_app_shared {

namespace {

using languages::data::CatalogueSection;

// Returns a pointer so that a missing row differs from an empty text.
const std::string_view* find_text(std::span<const CatalogueSection> sections, std::int32_t section,
                                  std::uint32_t id) noexcept {
  for (const auto& candidate : sections) {
    if (candidate.section != section) continue;
    for (const auto& entry : candidate.entries) {
      if (entry.id == id) return &entry.text;
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace

std::string_view translate_in(
    const std::array<std::span<const CatalogueSection>, languages::data::kLanguageCount>& catalogue,
    AppLanguage language, std::int32_t section, std::uint32_t id) noexcept {
  auto index = static_cast<std::size_t>(language);
  // A language value outside the catalogue goes straight to the English fallback.
  if (index < catalogue.size()) {
    if (const auto* text = find_text(catalogue[index], section, id)) return *text;
  }
  if (section >= 0 && section <= 20) {
    if (const auto* text = find_text(catalogue[static_cast<std::size_t>(AppLanguage::En)], section, id)) {
      return *text;
    }
  }
  return kMissingTranslation;
}

std::string_view translate(AppLanguage language, std::int32_t section, std::uint32_t id) noexcept {
  return translate_in(languages::data::kUiCatalogue, language, section, id);
}

// local_settings() can read storage and takes the settings lock, so never call this while holding
// that lock.
std::string_view ui_text(std::int32_t section, std::uint32_t id) {
  return translate(local_settings().language, section, id);
}

}  // namespace daxo_app_shared
