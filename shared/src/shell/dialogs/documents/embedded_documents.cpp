/*
 * Finds the embedded document for a set and language, and fills the program's version into a text.
 * Both lookups by set go through document_language_in, so the language reported and the bytes
 * returned follow the same English fallback.
 */
#include "shell/dialogs/documents/embedded_documents.hpp"

// kDocuments: a DocumentRow a set (terms, privacy, about), generated from
// the files the build embeds.
#include "embedded_document_table.inc"

namespace daxo_app_shared::shell::documents {

namespace {

const DocumentRow& row_of(DocumentSet set) noexcept { return kDocuments[static_cast<std::size_t>(set) % kDocuments.size()]; }

}  // namespace

AppLanguage document_language_in(const DocumentRow& row, AppLanguage language) noexcept {
  const std::size_t at = static_cast<std::size_t>(language);
  return at < row.size() && row[at].begin ? language : AppLanguage::En;
}

AppLanguage embedded_document_language(DocumentSet set, AppLanguage language) noexcept {
  return document_language_in(row_of(set), language);
}

std::string_view embedded_document(DocumentSet set, AppLanguage language) noexcept {
  // The row is indexed with the resolved language, because the requested one may lie beyond it.
  const DocumentRange& d = row_of(set)[static_cast<std::size_t>(embedded_document_language(set, language))];
  return {d.begin, static_cast<std::size_t>(d.end - d.begin)};
}

std::string substitute_app_version(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  constexpr std::string_view kPlaceholder = "${appversion}";
  std::size_t from = 0;
  // The search resumes after the placeholder in the input, so the inserted version is never
  // scanned again.
  for (std::size_t at; (at = text.find(kPlaceholder, from)) != std::string_view::npos; from = at + kPlaceholder.size()) {
    out.append(text.substr(from, at - from));
    out.append(zrcore::kAppVersion);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace daxo_app_shared::shell::documents
