// The host's standard dialogs: the theme's dialog look and a message dialog
// with a title, a text and one "Close" button.
#pragma once

#include <string>

#include "overlay_slot/overlay_slot.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_theme/theme_snapshot.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

// A modal, dismissible dialog surface in the theme's dialog colours and radius.
ov::OverlaySpec standard_dialog_spec(const appthemes::ThemeSnapshot& theme);
// The theme's button look for dialog buttons.
ov::DialogButtonSpec dialog_close_button(const appthemes::ThemeSnapshot& theme);

// Message options in the theme's text size: the overlay's own default size is
// a display size, far too large for a sentence in a dialog.
ov::DialogOptions message_dialog_options(const appthemes::ThemeSnapshot& theme);

// Queues a message dialog in the current theme: `title`, `message` and a
// "Close" button that closes it. Wakes the UI.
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

// Opens a modal, non-dismissible dialog showing `text` and keeps its id in
// `slot`, closing any overlay the slot held before.
void open_busy_overlay(const ov::OverlayHandles& overlays, OverlaySlot& slot, std::string text);

}  // namespace daxo_app_shared::host
