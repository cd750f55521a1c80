// The event dialogs' message dialog (a title, a text and one "Close"), and
// the dialog surface every event dialog is drawn on.
#pragma once

#include <functional>
#include <string>

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::shell::events {

namespace ovr = daxo::quorrel_overlay::runtime;

// The dialog surface of the event dialogs. Until the drawers' dialog style
// is connected it is the host's standard dialog surface; the program sets
// its own with `set_editor_dialog_style` at start-up.
using EditorDialogStyle = std::function<ovr::OverlaySpec()>;
void set_editor_dialog_style(EditorDialogStyle style);
ovr::OverlaySpec editor_dialog_spec();

// The message dialog's options: minimum body heights 14 and 72, margins 12
// on every side, no size limits, title size 15, sized by its content.
ovr::DialogOptions editor_message_options(std::string title, std::string text);
ovr::OverlayId show_editor_message(const ovr::OverlayHandles& handles, std::string title, std::string text);

}  // namespace daxo_app_shared::shell::events
