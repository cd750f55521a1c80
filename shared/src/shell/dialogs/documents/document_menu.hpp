// The app menu's documents: the About dialog and the Privacy Policy and
// Terms and Conditions dialogs in a document language (the terms report
// reading to the end; a document not in English offers "English version",
// which opens the English one over it).
#pragma once

#include "local_settings/local_settings.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "shell/dialogs/documents/embedded_documents.hpp"

namespace daxo_app_shared::shell::documents {

namespace ov = daxo::quorrel_overlay::runtime;

// The title of a legal document in the interface language; for the English
// document in another interface language, " · English version" follows.
std::string legal_document_title(DocumentSet set, AppLanguage document_language);

// Terms or Privacy in `document_language` (English when that language has
// no document of its own); the interface texts are the interface
// language's. Any document but the English one offers "English version".
void document_dialog_text(const ov::OverlayHandles& overlays, DocumentSet set, AppLanguage document_language);

// About: the version filled in; "Feedback" only while signed in.
void open_about_dialog(const ov::OverlayHandles& overlays);

}  // namespace daxo_app_shared::shell::documents
