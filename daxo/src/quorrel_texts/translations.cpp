#include "quorrel_texts/translations.hpp"

#include <algorithm>

#include "quorrel_texts/ui_language.hpp"

namespace daxo_app_shared {

namespace {

using languages::data::CatalogueEntry;
using languages::data::CatalogueSection;

// Sections are in ascending section order and each section's entries in
// ascending id order (the generator writes them so; a test checks the built-in
// data), so both levels are binary searches.
// A stale row (made from an English text that has changed since) counts as
// missing, so the English text shows in its place.
const std::string_view* find_text(std::span<const CatalogueSection> sections, std::int32_t section,
                                  std::uint32_t id) noexcept {
  auto found =
      std::lower_bound(sections.begin(), sections.end(), section,
                       [](const CatalogueSection& s, std::int32_t wanted) { return s.section < wanted; });
  if (found == sections.end() || found->section != section) return nullptr;
  auto entry = std::lower_bound(found->entries.begin(), found->entries.end(), id,
                                [](const CatalogueEntry& e, std::uint32_t wanted) { return e.id < wanted; });
  if (entry == found->entries.end() || entry->id != id || entry->stale) return nullptr;
  return &entry->text;
}

}  // namespace

std::string_view translate_in(
    const std::array<std::span<const CatalogueSection>, languages::data::kLanguageCount>& catalogue,
    AppLanguage language, std::int32_t section, std::uint32_t id) noexcept {
  auto index = static_cast<std::size_t>(language);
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
  // The built-in catalogue is also laid out by id with the English fallback
  // resolved at build time, so the lookup is two bounds checks and two loads
  // (ui_text runs for nearly every text the user sees). It gives what
  // translate_in gives over the same data; a test compares them.
  const auto index = static_cast<std::size_t>(language);
  if (index >= languages::data::kLanguageCount) {
    return translate_in(languages::data::kUiCatalogue, language, section, id);
  }
  const auto& sections = languages::data::kUiTextsById[index];
  if (section >= 0 && static_cast<std::size_t>(section) < sections.size()) {
    const auto& texts = sections[static_cast<std::size_t>(section)];
    if (id < texts.size() && !texts[id].empty()) return texts[id];
  }
  return kMissingTranslation;
}

std::string_view translate(AppLanguage language, TextId text) noexcept {
  return translate(language, text.section, text.id);
}

std::string_view ui_text(TextId text) { return ui_text(text.section, text.id); }

std::string fill_placeholder(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  if (placeholder.empty()) return std::string(text);
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string fill_placeholders(std::string_view text, std::span<const PlaceholderValue> values) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    std::size_t best_at = std::string_view::npos;
    const PlaceholderValue* best = nullptr;
    for (const PlaceholderValue& v : values) {
      if (v.placeholder.empty()) continue;
      const std::size_t at = text.find(v.placeholder, from);
      if (at == std::string_view::npos) continue;
      if (at < best_at || (at == best_at && v.placeholder.size() > best->placeholder.size())) {
        best_at = at;
        best = &v;
      }
    }
    if (!best) break;
    out.append(text.substr(from, best_at - from));
    out.append(best->value);
    from = best_at + best->placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

std::array<std::string_view, 5> feature_survey_texts(AppLanguage language) noexcept {
  using namespace text_ids;
  return {translate(language, kSurveyQuestion), translate(language, kSurveyTasks),
          translate(language, kSurveyNotes), translate(language, kSurveyEncryption),
          translate(language, kSurveyOther)};
}

std::string_view ui_text(std::int32_t section, std::uint32_t id) {
  // Lock-free once the settings are cached; the first call loads them.
  if (auto language = cached_local_settings_language()) return translate(*language, section, id);
  return translate(local_settings_language(), section, id);
}

}  // namespace daxo_app_shared
