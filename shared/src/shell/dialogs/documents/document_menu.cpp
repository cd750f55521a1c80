/*
 * Puts together the titles, texts and buttons of the legal documents and the About dialog and
 * opens them through `open_document_dialog`. The interface language decides the labels and titles,
 * while the language of a legal document is settled separately and may fall back to English.
 * Buttons that lead to another dialog do not close their own, so the new one opens on top.
 */
#include "shell/dialogs/documents/document_menu.hpp"

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "shell/dialogs/documents/document_dialog.hpp"
#include "shell/dialogs/documents/licences_dialog.hpp"
#include "shell/dialogs/feedback/feedback_dialog.hpp"

namespace daxo_app_shared::shell::documents {

namespace {

AppLanguage interface_language() { return local_settings().language; }

ov::DialogButtonSpec button(std::string label, bool closes) {
  ov::DialogButtonSpec b;
  b.label = std::move(label);
  b.style = daxo::quorrel_renderer::button_style_from_theme(appthemes::current_theme());
  b.closes_dialog = closes;
  return b;
}

ov::DialogButtonSpec close_button() {
  ov::DialogButtonSpec b = button(ui_string(TextId{1, 1}), true);
  b.is_default = true;
  return b;
}

// The version is filled in before the text reaches the editor. The handle is dropped at once,
// since nothing here follows the reading progress or the mounted editor; the dialog stays open.
void open_html(const ov::OverlayHandles& overlays, std::string title, std::string_view text,
               std::vector<ov::DialogButtonSpec> buttons, bool read_progress) {
  DocumentDialogSpec spec{document_editor(true), std::move(title), substitute_app_version(text), std::move(buttons),
                          kDocumentContentHeight, read_progress};
  DocumentDialogHandle handle = open_document_dialog(overlays, std::move(spec));
  document_dialog_handle_drop(handle);
}

}  // namespace

// The title is in the interface language even when the document is not. With a French interface
// the English document gets the French title, a middle dot and the "English version" label; with
// an English interface nothing is added.
std::string legal_document_title(DocumentSet set, AppLanguage document_language) {
  const AppLanguage ui = interface_language();
  std::string title(translate(ui, 0, 20u + static_cast<std::uint32_t>(set)));
  if (document_language == AppLanguage::En && ui != AppLanguage::En)
    title += " \u00b7 " + std::string(translate(ui, TextId{20, 119}));
  return substitute_app_version(title);
}

void document_dialog_text(const ov::OverlayHandles& overlays, DocumentSet set, AppLanguage requested) {
  // A language without a document of its own shows the English one, as the
  // English document (nothing more to offer).
  const AppLanguage document_language = embedded_document_language(set, requested);
  std::vector<ov::DialogButtonSpec> buttons;
  if (document_language != AppLanguage::En) {
    ov::DialogButtonSpec english = button(ui_string(TextId{20, 119}), false);
    // Calls the same function again with English, which takes the path without this button, so the
    // chain ends after one step.
    english.action = [set](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
      document_dialog_text(h, set, AppLanguage::En);
    };
    buttons.push_back(std::move(english));
  }
  buttons.push_back(close_button());
  open_html(overlays, legal_document_title(set, document_language), embedded_document(set, document_language),
            std::move(buttons), set == DocumentSet::Terms);
}

void open_about_dialog(const ov::OverlayHandles& overlays) {
  std::vector<ov::DialogButtonSpec> buttons;
  // Opens over the About dialog, which stays.
  ov::DialogButtonSpec licences = button(ui_string(TextId{1, 18}), false);
  licences.action = [](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) { open_licences_dialog(h); };
  buttons.push_back(std::move(licences));
  // Checked once, while the dialog opens: a later change of the session does not add or remove the
  // button.
  if (feedback::signed_in_session_copy()) {
    ov::DialogButtonSpec send = button(ui_string(TextId{12, 1}), false);
    send.action = [](const ov::OverlayHandles& h, ov::OverlayId, qc::WidgetId) {
      (void)feedback::open_feedback_dialog(h);
    };
    buttons.push_back(std::move(send));
  }
  buttons.push_back(close_button());
  open_html(overlays, substitute_app_version(ui_text(TextId{0, 22})),
            embedded_document(DocumentSet::About, interface_language()), std::move(buttons), false);
}

}  // namespace daxo_app_shared::shell::documents
