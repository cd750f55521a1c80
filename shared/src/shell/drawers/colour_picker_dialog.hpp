// The colour picker dialog every colour field opens: the colour picker with
// the dialog's palette of 49 colours and the account's recent colours, the
// hex code entry over it, and "Select", which remembers the colour in the
// account's history and hands it to the field's choose action. "Cancel" and
// Escape change nothing. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app/user_metadata.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/quorrelColourPicker/quorrel_colour_picker.hpp"
#include "shell/drawers/colour_hex_entry.hpp"

namespace daxo_app_shared::shell {

namespace ns = daxo::quorrel_app::native_services;

// The dialog's palette: seven families of seven, row by row.
const std::array<std::string_view, 49>& colour_dialog_palette();

// Where the dialog reads and writes the history: the storage and the
// signed-in user's UUID (none when signed out), each asked when needed.
struct ColourPickerDialogPorts {
  std::function<std::shared_ptr<ns::SecureStorage>()> storage;
  std::function<std::optional<std::string>()> signed_in_user;
};
// The program's: the native services' storage and the client state's user.
ColourPickerDialogPorts program_colour_picker_ports();

using ColourChoose = std::function<void(const std::string& colour)>;

// One open dialog's cells: the colour "Select" hands on ("#RRGGBB", upper
// case, once built), the code confirmed in the hex entry and not applied
// yet, the account taken at opening and its recent colours.
struct ColourPickerDialogState {
  std::shared_ptr<std::string> chosen = std::make_shared<std::string>();
  PendingHexCell pending = std::make_shared<std::optional<std::string>>();
  std::optional<std::string> account;
  std::vector<std::string> recent;
  ColourChoose choose;
  ColourPickerDialogPorts ports;
};

// The picker for a chosen colour and recent colours: any-colour off, the
// colour set from `chosen` (when it reads), the dialog palette, the recent
// colours that read (order kept), changes written to `chosen`, which then
// holds the picker's colour as a colour text; it reports its height.
std::unique_ptr<daxo::quorrel_widgets::quorrel_colour_picker::QuorrelColourPicker> build_colour_picker(
    const std::shared_ptr<std::string>& chosen, const std::vector<std::string>& recent);

// Opens the dialog for a field showing `field_colour` (a text that does not
// read starts on "#1F7A8C"); returns the overlay and the dialog's cells.
std::pair<ov::OverlayId, std::shared_ptr<ColourPickerDialogState>> open_colour_picker_dialog(
    const ov::OverlayHandles& overlays, std::string_view field_colour, ColourChoose choose,
    ColourPickerDialogPorts ports);

// "Select": remembers the chosen colour for the account taken at opening
// (nothing when another user is signed in now) and calls the choose action
// once with it.
void colour_picker_confirm(const ColourPickerDialogState& state);

}  // namespace daxo_app_shared::shell
