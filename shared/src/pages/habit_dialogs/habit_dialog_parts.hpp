// The parts the habit dialogs share: an action button in the theme's look
// tied to an enabled flag, the dialog frame with its 12 px margins and width
// bounds, the body's stretched column (the content root the dialog measures)
// and the message shown instead of a dialog that cannot open without a
// wellbeing context.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_texts/text_id.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo_app_shared::habit_dialogs {

namespace ov = daxo::quorrel_overlay::runtime;
namespace qc = daxo::quorrel_controller;

using HabitDialogAction = std::function<void(const ov::OverlayHandles&, ov::OverlayId, qc::WidgetId)>;

// A dialog action labelled `label`, enabled while `enabled` holds true (no
// flag: always), closing the dialog when `closes` says so.
ov::DialogButtonSpec habit_dialog_button(const appthemes::ThemeSnapshot& theme, TextId label,
                                         ov::SharedFlagHandle enabled, bool closes, bool is_default,
                                         HabitDialogAction action = {});

// The standard frame with 12 px margins, at least 260 px and at most
// `max_width` wide.
ov::DialogOptions habit_dialog_options(std::string title, std::vector<ov::DialogButtonSpec> buttons,
                                       float max_width);

// Mounts the body's column (`spacing` px apart, children stretched across,
// filling the body) and makes it the dialog's content root.
qc::WidgetId habit_dialog_body_column(ov::DialogContext& ctx, float spacing = 6.0f);

// Instead of a dialog that needs a wellbeing context and has none: a
// message under `title` saying a change waits for review in "Pending
// changes" when one does, else "Could not load. Refresh to retry.", with a
// Close action.
void habit_dialog_unavailable_open(const ov::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles,
                                   std::string title);

}  // namespace daxo_app_shared::habit_dialogs
