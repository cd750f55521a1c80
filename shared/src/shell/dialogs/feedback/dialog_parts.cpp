/*
 * Dialog code calls these helpers to flip a shared button flag and, on a frame pass, to bring the
 * status line and content height up to date.
 */
#include "shell/dialogs/feedback/dialog_parts.hpp"

#include <algorithm>

#include "quorrel_events/runtime_event.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell::feedback {

void set_submit_enabled(const ov::SharedFlagHandle& flag, bool on) {
  // A null flag or an unchanged value returns here, so repeated calls do not keep waking the UI.
  if (!flag || flag->get() == on) return;
  flag->set(on);
  daxo::quorrel_app::runtime::request_ui_wake();
}

void refresh_status_and_size(qc::Controller& c, const ov::DialogFrameContext& f, qc::WidgetId status_line,
                             const std::string& status, qc::WidgetId column, ov::DialogContentFit& fit,
                             std::optional<float> width) {
  namespace qtx = daxo::quorrel_widgets::quorrel_text;
  // The comparison keeps an unchanged status from invalidating the widget on each frame.
  if (auto* text = dynamic_cast<qtx::QuorrelText*>(c.widget(status_line)); text && text->text != status) {
    text->text = status;
    qc::controller_invalidate_widget(c, status_line);
  }
  qc::controller_set_visible(c, status_line, !status.empty());
  ov::dialog_fit_content_height(c, column, f, fit, width);
}

}  // namespace daxo_app_shared::shell::feedback
