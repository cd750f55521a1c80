// The About, Privacy Policy and Terms and Conditions documents built into
// the program (HTML in the editor's subset, one per set and interface
// language), and the version placeholder of the About text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/zrCore/session_records/session_records.hpp"
#include "local_settings/local_settings.hpp"

namespace daxo_app_shared::shell::documents {

enum class DocumentSet : std::uint8_t { Terms = 0, Privacy = 1, About = 2 };

// One embedded file's bytes; both null where a language has no document.
struct DocumentRange {
  const char* begin = nullptr;
  const char* end = nullptr;
};
// One set's documents by language index.
using DocumentRow = std::array<DocumentRange, kAppLanguageCount>;

// The language of the document that `row` gives for `language`: the
// language itself when its cell holds a document, otherwise English.
AppLanguage document_language_in(const DocumentRow& row, AppLanguage language) noexcept;

// The language whose document `embedded_document` gives for `language`:
// the language itself when it has its own, otherwise English.
AppLanguage embedded_document_language(DocumentSet set, AppLanguage language) noexcept;

// The document of a set in a language (English when the language has none
// of its own); a view of constant data.
std::string_view embedded_document(DocumentSet set, AppLanguage language) noexcept;

// Every "${appversion}" replaced by the program's version.
std::string substitute_app_version(std::string_view text);

}  // namespace daxo_app_shared::shell::documents
