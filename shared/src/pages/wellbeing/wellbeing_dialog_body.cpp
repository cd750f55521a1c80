/*
 * Supplies the shared layout of the wellbeing dialogs: text lines, fixed-height rows and a
 * scrolling column. A dialog first creates the column, then adds its widgets to it, and the
 * fitting function later sizes the column to its content and reports the height through the
 * dialog's cells.
 */
#include "pages/wellbeing/wellbeing_dialog_body.hpp"

#include <algorithm>
#include <memory>

#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/containers.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::wellbeing {

namespace qc = daxo::quorrel_controller;

qc::WidgetId wellbeing_add_text_widget(qc::Controller& c, qc::WidgetId column, std::string line) {
  auto t = std::make_unique<daxo::quorrel_widgets::quorrel_text::QuorrelText>(std::move(line));
  t->font_size = 13;
  t->line_height = 19;
  t->colour = appthemes::current_theme().text.word;
  t->wrap = 3;
  return qc::controller_add_child_widget(c, column, {}, {}, std::move(t));
}

qc::LayoutParams wellbeing_control_row(float height) {
  qc::LayoutParams p;
  // Equal minimum and maximum pin the height. Zero or a negative height takes the theme's value,
  // raised to 1 if it is smaller.
  p.min_height = p.max_height = height > 0 ? height : std::max(appthemes::current_theme().control_height, 1.0f);
  return p;
}

WellbeingDialogColumn wellbeing_dialog_column(daxo::quorrel_overlay::runtime::DialogContext& ctx) {
  namespace ov = daxo::quorrel_overlay::runtime;
  WellbeingDialogColumn out;
  qc::LayoutParams clip;
  clip.clip = true;
  clip.flex = 1.0f;
  // The scroll view is mounted first because the column becomes its child.
  out.scroll = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, clip,
                                               std::make_unique<ov::QuorrelScrollView>(true));
  ov::FlexRecord record;
  record.spacing = 6.0f;
  record.cross_alignment = ov::kCrossStretch;
  record.vertical = true;
  out.column = qc::controller_add_child_widget(ctx.controller, out.scroll, qc::LayoutRect{}, {},
                                               std::make_unique<ov::QuorrelColumn>(record));
  auto cells = ctx.cells.borrow_mut();
  cells->content_root = out.scroll;
  cells->preferred_width = kWellbeingDialogWidth;
  // The width is a preference, so the dialog may still choose another.
  cells->fixed_width = false;
  return out;
}

void wellbeing_fit_body_height(qc::Controller& c, const WellbeingDialogColumn& body,
                               daxo::quorrel_overlay::runtime::DialogContentFit& fit,
                               const daxo::quorrel_overlay::runtime::DialogFrameContext& f) {
  namespace ov = daxo::quorrel_overlay::runtime;
  ov::dialog_fill_body(c, body.scroll, f);
  const std::optional<float> h = ov::dialog_measure_content_if_changed(c, body.column, f, fit);
  // No new measurement means that frame and reported height stay as they are.
  if (!h) return;
  const float width = std::max(f.body_size.w, 0.0f);
  const qc::LayoutRect frame{{0, 0}, {qc::logical_to_ndc_x(width, c.metrics), qc::logical_to_ndc_y(*h, c.metrics)}};
  // Sets the frame only when it differs, so an unchanged layout causes no further work.
  if (const qc::WidgetNode* n = c.node(body.column); n != nullptr && !(n->assigned_frame == frame)) {
    qc::controller_set_widget_frame(c, body.column, frame);
  }
  // Checked apart from the frame: if the width goes from 480 to 500 and the height stays 300, the
  // column gets a new frame but the dialog's cells are not written.
  if (fit.reported == *h) return;
  fit.reported = *h;
  auto cells = f.cells.borrow_mut();
  cells->preferred_height = *h;
  cells->fixed_height = false;
}

}  // namespace daxo_app_shared::wellbeing
