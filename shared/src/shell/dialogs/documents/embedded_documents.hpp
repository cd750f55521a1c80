// The About, Privacy Policy and Terms and Conditions documents built into
// the program (HTML in the editor's subset), and the version placeholder of
// the About text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/zrCore/session_records/session_records.hpp"
#include "local_settings/local_settings.hpp"

namespace daxo_app_shared::shell::documents {

enum class DocumentSet : std::uint8_t { Terms = 0, Privacy = 1, About = 2 };

// The document of a set in a language; a view of constant data.
std::string_view embedded_document(DocumentSet set, AppLanguage language) noexcept;

// Every "${appversion}" replaced by the program's version.
std::string substitute_app_version(std::string_view text);

}  // namespace daxo_app_shared::shell::documents
