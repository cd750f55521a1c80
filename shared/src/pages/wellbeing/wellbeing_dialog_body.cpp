#include "pages/wellbeing/wellbeing_dialog_body.hpp"

#include <algorithm>
#include <memory>

#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::wellbeing {

namespace qc = daxo::quorrel_controller;

void wellbeing_add_text_widget(qc::Controller& c, qc::WidgetId column, std::string line) {
  auto t = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(std::move(line));
  t->font_size = 13;
  t->line_height = 19;
  t->colour = appthemes::current_theme().text.word;
  t->wrap = 3;
  qc::controller_add_child_widget(c, column, {}, {}, std::move(t));
}

qc::LayoutParams wellbeing_control_row(float height) {
  qc::LayoutParams p;
  p.min_height = p.max_height = height > 0 ? height : std::max(appthemes::current_theme().control_height, 1.0f);
  return p;
}

void wellbeing_fit_body_height(qc::Controller& c, qc::WidgetId column, float& reported,
                               const daxo::quorrel_overlay::runtime::DialogFrameContext& f) {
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
  cells->preferred_height = h;
  cells->fixed_height = false;
}

}  // namespace daxo_app_shared::wellbeing
