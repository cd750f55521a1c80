#include "shell/dialogs/feedback/dialog_parts.hpp"

#include <algorithm>

#include "quorrel_events/runtime_event.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell::feedback {

void set_submit_enabled(const ov::SharedFlagHandle& flag, bool on) {
  if (!flag || flag->get() == on) return;
  flag->set(on);
  daxo::quorrel_app::runtime::request_ui_wake();
}

void refresh_status_and_size(qc::Controller& c, const ov::DialogFrameContext& f, qc::WidgetId status_line,
                             const std::string& status, qc::WidgetId column, std::optional<float>& reported,
                             std::optional<float> width) {
  namespace qtx = daxo::quorrel_widgets::quorrel_text;
  if (auto* text = dynamic_cast<qtx::QuorrelText*>(c.widget(status_line)); text && text->text != status) {
    text->text = status;
    qc::controller_invalidate_widget(c, status_line);
  }
  qc::controller_set_visible(c, status_line, !status.empty());
  if (const qc::WidgetNode* n = c.node(column)) {
    const qc::LayoutRect body{{0, 0},
                              {qc::logical_to_ndc_x(std::max(f.body_size.w, 0.0f), c.metrics),
                               qc::logical_to_ndc_y(std::max(f.body_size.h, 0.0f), c.metrics)}};
    if (!(n->assigned_frame == body)) qc::controller_set_widget_frame(c, column, body);
  }
  qc::VisitingSet visiting;
  const std::optional<float> height =
      qc::measure_widget_content_height(c, column, visiting, std::max(f.body_size.w, 0.0f));
  if (!height || *height <= 0.0f) return;
  const float h = std::max(*height, 1.0f);
  if (reported == h) return;
  reported = h;
  auto cells = f.cells.borrow_mut();
  if (width) cells->preferred_width = *width;
  cells->preferred_height = h;
  cells->fixed_height = false;
}

}  // namespace daxo_app_shared::shell::feedback
