// The pieces every wellbeing dialog body is made of: a line of text, a row of
// the theme's control height, and the body's height reported to its dialog
// for the width it is given.
#pragma once

#include <string>

#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"

namespace daxo_app_shared::wellbeing {

// A plain line of the body (its id): 13 px on 19 px lines in the theme's text colour,
// wrapped.
daxo::quorrel_controller::WidgetId wellbeing_add_text_widget(daxo::quorrel_controller::Controller& c, daxo::quorrel_controller::WidgetId column,
                               std::string line);

// Layout of a row `height` high (0: the theme's control height, at least 1).
daxo::quorrel_controller::LayoutParams wellbeing_control_row(float height = 0);

// A dialog body's column inside a clipped vertical scroll view that fills
// the body: a form taller than the window keeps the title and buttons in
// view and scrolls.
// The width a wellbeing editor asks of its dialog (the frame keeps it between
// its lower and upper width and inside the window): room for a field's label
// and value side by side.
inline constexpr float kWellbeingDialogWidth = 480.0f;
struct WellbeingDialogColumn {
  daxo::quorrel_controller::WidgetId scroll = 0;
  daxo::quorrel_controller::WidgetId column = 0;
};
WellbeingDialogColumn wellbeing_dialog_column(daxo::quorrel_overlay::runtime::DialogContext& ctx);

// Gives the scroll view the body's frame and the column the body's width at
// its own height, and hands that height to the dialog when it changed (`fit`
// keeps the height last handed over and what it was measured at; the dialog
// keeps to the window, the rest scrolls).
void wellbeing_fit_body_height(daxo::quorrel_controller::Controller& c, const WellbeingDialogColumn& body,
                               daxo::quorrel_overlay::runtime::DialogContentFit& fit,
                               const daxo::quorrel_overlay::runtime::DialogFrameContext& f);

}  // namespace daxo_app_shared::wellbeing
