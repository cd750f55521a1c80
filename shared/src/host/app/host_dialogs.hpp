// The host's standard dialogs: the theme's dialog look and a message dialog
// with a title, a text and one "Close" button.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "overlay_slot/overlay_slot.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"
#include "quorrel_overlay/runtime/progress.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

// A modal, dismissible dialog surface in the theme's dialog colours and radius.
ov::OverlaySpec standard_dialog_spec(const appthemes::ThemeSnapshot& theme);
// The default dialog surface of the application's dialogs (event editor,
// calendar dialogs, message dialogs of the pages): the current theme's
// dialog colours and border, corner radius 24, content insets 20, a shadow
// and barrier of red 0.05, green 0.08, blue 0.12 at alpha 0.42, modal and
// dismissible, above the page layers.
ov::OverlaySpec dialog_style_from_theme();

// The standard dialog frame: `title` (a title row also when empty), the
// actions in order with their natural widths, least body heights 72 and 72,
// window margins 24, width 240 to 480 (height unlimited), title size 15,
// sized to the measured body. Callers with a body of their own or other
// margins start from these values.
ov::DialogOptions standard_dialog_frame(std::string title, std::vector<ov::DialogButtonSpec> actions);

// What a progress dialog shows: a title, actions, the message cell (any
// thread may change it while the dialog is open) and an optional hook run
// every frame before the message is copied into the dialog.
struct DialogDescription {
  std::string title;
  std::vector<ov::DialogButtonSpec> actions;
  std::shared_ptr<ov::ProgressStatus> message = std::make_shared<ov::ProgressStatus>();
  ov::ProgressHook hook;
};

// Queues a modal dialog in the standard frame whose body is a spinner above
// the description's message, in `style` (passed through unchanged); returns
// its id for a later `overlay_close`. Callable from any thread.
ov::OverlayId overlay_open_standard_dialog(const ov::OverlayHandles& overlays, ov::OverlaySpec style,
                                           DialogDescription description);

// The theme's button look for dialog buttons.
ov::DialogButtonSpec dialog_close_button(const appthemes::ThemeSnapshot& theme);

// Message options in the theme's text size: the overlay's own default size is
// a display size, far too large for a sentence in a dialog.
ov::DialogOptions message_dialog_options(const appthemes::ThemeSnapshot& theme);

// Queues a message dialog in the current theme's default dialog surface
// (`dialog_style_from_theme`): `title`, `message` and a "Close" button that
// closes it. Wakes the UI.
ov::OverlayId open_message_dialog(const ov::OverlayHandles& overlays, std::string title, std::string message);

// The account error dialog's title and body for an account creation or
// e-mail sign-in failure: the server's "total system users exceeded" (any
// ASCII case, white space around it) reads as the heavy-demand notice under
// "tovra.cal"; anything else as "Account Creation Failed" with the text as
// given.
struct AccountErrorTexts {
  std::string title;
  std::string body;
};
AccountErrorTexts account_error_texts(std::string error);
// Opens the account error dialog (a message dialog); its id is not kept.
void show_account_error_dialog(const ov::OverlayHandles& overlays, std::string error);

// Opens a modal, non-dismissible dialog showing `text` (or the body a
// builder mounts) and keeps its id in `slot`, closing any overlay the slot
// held before.
void open_busy_overlay(const ov::OverlayHandles& overlays, OverlaySlot& slot,
                       std::variant<std::string, ov::DialogBodyBuilder> content);

}  // namespace daxo_app_shared::host
