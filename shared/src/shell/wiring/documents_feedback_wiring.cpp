#include "shell/dialogs/documents/document_menu.hpp"
#include "shell/dialogs/feedback/feature_survey.hpp"
#include "shell/dialogs/feedback/feedback_dialog.hpp"
#include "shell/wiring/host_wiring.hpp"

namespace daxo_app_shared::shell::wiring {

// The app menu's Feedback button; the feature survey once per account, and
// a survey answer left unconfirmed sent again once per run.
void wire_documents_and_feedback(HostWiring& w) {
  w.ports.open_feedback_dialog = [overlays = w.settings.ports.overlays] {
    if (std::optional<ov::OverlayHandles> o = overlays()) (void)feedback::open_feedback_dialog(*o);
  };
  w.config.services.feature_survey_was_opened = [](const std::string& user) {
    daxo::Result<bool> presented = feedback::feature_survey_was_presented(user);
    if (presented.ok() && *presented) (void)feedback::resend_saved_survey_once(user);
    return presented;
  };
  w.config.services.open_feature_survey = [](const ov::OverlayHandles& overlays,
                                             const zrcore::SessionCredentials& session) {
    return feedback::open_feature_survey(overlays, session) == feedback::SurveyOpening::Deferred;
  };
}

// The app menu's About, Terms and Privacy.
std::function<void(AppMenuEntryKind, AppLanguage, const ov::OverlayHandles&)> app_menu_document_action() {
  return [](AppMenuEntryKind kind, AppLanguage language, const ov::OverlayHandles& overlays) {
    if (kind == AppMenuEntryKind::About) return documents::open_about_dialog(overlays);
    documents::document_dialog_text(
        overlays, kind == AppMenuEntryKind::Terms ? documents::DocumentSet::Terms : documents::DocumentSet::Privacy,
        language);
  };
}

}  // namespace daxo_app_shared::shell::wiring
