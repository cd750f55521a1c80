// The hex code entry: a small dialog over the colour picker dialog where the
// user types a colour as "#RRGGBB" (blanks around it and the "#" optional).
// "OK" is enabled only while the text reads as a colour; it hands the text,
// as typed, to the picker dialog's pending cell, which applies and
// normalises it at its next layout. Escape closes it handing nothing on.
// UI thread only, apart from the enabled flag the overlay runtime reads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::shell {

namespace ov = daxo::quorrel_overlay::runtime;

// The picker dialog's cell for a code confirmed here.
using PendingHexCell = std::shared_ptr<std::optional<std::string>>;

// One open entry dialog: the input's text, whether it reads as a colour
// (the "OK" button's enabled flag), the picker's cell, and the wake-up asked
// for when the flag changes (the UI's, unless a test sets another).
struct ColourHexEntryState {
  std::string text;
  ov::SharedFlagHandle valid;
  PendingHexCell pending;
  std::function<void()> wake;
};
std::shared_ptr<ColourHexEntryState> colour_hex_entry_state_new(std::string colour, PendingHexCell pending);

// Opens the dialog ("Enter Hex Code", the input starting at `colour`, one
// "OK" button; 220 to 420 wide, the prompt and the input across its body).
ov::OverlayId open_colour_hex_entry_dialog(const ov::OverlayHandles& overlays, std::string colour,
                                           PendingHexCell pending);
// The same with a state made by the caller (tests give it their wake-up).
ov::OverlayId open_colour_hex_entry_dialog(const ov::OverlayHandles& overlays,
                                           std::shared_ptr<ColourHexEntryState> state);

// The input's change: the flag follows the text, and a change of the flag
// wakes the UI once so "OK" is drawn enabled or disabled.
void colour_hex_entry_on_change(ColourHexEntryState& state, std::string text);
// "OK": a text that reads as a colour goes to the pending cell as typed.
void colour_hex_entry_confirm(const ColourHexEntryState& state);

}  // namespace daxo_app_shared::shell
