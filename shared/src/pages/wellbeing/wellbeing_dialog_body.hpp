// The pieces every wellbeing dialog body is made of: a line of text, a row of
// the theme's control height, and the body's height reported to its dialog
// for the width it is given.
#pragma once

#include <string>

#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::wellbeing {

// A plain line of the body: 13 px on 19 px lines in the theme's text colour,
// wrapped.
void wellbeing_add_text_widget(daxo::quorrel_controller::Controller& c, daxo::quorrel_controller::WidgetId column,
                               std::string line);

// Layout of a row `height` high (0: the theme's control height, at least 1).
daxo::quorrel_controller::LayoutParams wellbeing_control_row(float height = 0);

// Gives `column` the body's frame and hands its measured height to the
// dialog when it changed (`reported` keeps the height last handed over).
void wellbeing_fit_body_height(daxo::quorrel_controller::Controller& c, daxo::quorrel_controller::WidgetId column,
                               float& reported, const daxo::quorrel_overlay::runtime::DialogFrameContext& f);

}  // namespace daxo_app_shared::wellbeing
