#include "pages/wellbeing/wellbeing_dialog_body.hpp"

#include <algorithm>
#include <memory>

#include "quorrel_overlay/runtime/dialog.hpp"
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
  std::optional<float> kept = reported;
  daxo::quorrel_overlay::runtime::dialog_fit_content_height(c, column, f, kept);
  if (kept) reported = *kept;
}

}  // namespace daxo_app_shared::wellbeing
