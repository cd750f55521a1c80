/*
 * Makes the pieces a habit dialog is put together from. The button and frame helpers fill in
 * option records before a dialog opens, while the column helper needs the context of an open
 * dialog and mounts a widget through its controller. The last function reuses the button helper
 * for a plain message when the real dialog cannot be shown.
 */
#include "pages/habit_dialogs/habit_dialog_parts.hpp"

#include <memory>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "pages/wellbeing/wellbeing_view_dialog.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/layout/containers.hpp"

namespace daxo_app_shared::habit_dialogs {

ov::DialogButtonSpec habit_dialog_button(const appthemes::ThemeSnapshot& theme, TextId label,
                                         ov::SharedFlagHandle enabled, bool closes, bool is_default,
                                         HabitDialogAction action) {
  ov::DialogButtonSpec b;
  b.label = std::string(ui_text(label));
  b.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  b.enabled = std::move(enabled);
  b.closes_dialog = closes;
  b.is_default = is_default;
  b.action = std::move(action);
  return b;
}

ov::DialogOptions habit_dialog_options(std::string title, std::vector<ov::DialogButtonSpec> buttons,
                                       float max_width) {
  ov::DialogOptions o = host::standard_dialog_frame(std::move(title), std::move(buttons));
  // Set after the standard frame is built, so that these margins and sizes replace whatever the
  // frame put there.
  o.margins = ov::Edges{12, 12, 12, 12};
  o.min_size = ov::Size2{260, 0};
  o.max_size = ov::Size2{max_width, 0};
  return o;
}

qc::WidgetId habit_dialog_body_column(ov::DialogContext& ctx, float spacing) {
  ov::FlexRecord record;
  record.spacing = spacing;
  record.cross_alignment = ov::kCrossStretch;
  record.vertical = true;
  qc::LayoutParams fill;
  fill.flex = 1.0f;
  const qc::WidgetId column = qc::controller_add_child_widget(ctx.controller, ctx.body, qc::LayoutRect{}, fill,
                                                              std::make_unique<ov::QuorrelColumn>(record));
  ctx.cells.borrow_mut()->content_root = column;
  return column;
}

void habit_dialog_unavailable_open(const ov::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles,
                                   std::string title) {
  // The title is not moved here because it is needed again below when this returns false; a
  // moved-from string would leave the fallback message with an unspecified title.
  if (wellbeing::open_changes_await_review_dialog(overlays, handles, title)) return;
  std::vector<ov::DialogButtonSpec> buttons;
  // The null flag keeps the button enabled, and with no action given, closing the dialog is all it
  // asks for.
  buttons.push_back(habit_dialog_button(appthemes::current_theme(), TextId{1, 1}, nullptr, true, false));
  (void)wellbeing::open_habit_view_dialog(overlays, handles, std::move(title), std::string(ui_text(TextId{19, 15})),
                                          std::move(buttons));
}

}  // namespace daxo_app_shared::habit_dialogs
