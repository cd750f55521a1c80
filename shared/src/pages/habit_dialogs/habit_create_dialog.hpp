// The "New Habit" dialog: a form over a fresh habit draft dated today in the
// user's wellbeing zone (the device zone while the settings were never
// saved), saved through the mutation kit. Typing stores into the draft
// without a rebuild, so the caret and selection survive; options rebuild the
// body on the next frame. The frame hook follows the save to its end: it
// closes the dialog once the outbox has recorded the change, shows the
// error with the draft kept otherwise, and closes it without a word when
// the account or its wellbeing cache changed. While "Saving on this
// device…" shows, the actions and the close gate are shut (Escape and an
// outside tap do nothing).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pages/habit_dialogs/habit_create_state.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "pages/habit_dialogs/habit_colour_field.hpp"

namespace daxo_app_shared::habit_dialogs {

// One open dialog: its context, the kit's handles, the state cell and the
// flags the overlay runtime reads.
struct HabitCreateDialog {
  wellbeing::MutationContext context;
  wellbeing::WellbeingPageHandles handles;
  HabitCreateCell cell{HabitCreateDialogState{}};
  ov::SharedFlagHandle actions_enabled = ov::shared_flag_new(true);
  ov::SharedFlagHandle close_gate = ov::shared_flag_new(true);
  HabitColourPickerOpen open_picker;
  qc::WidgetId column{};
  ov::DialogContentFit fit;
  std::uint64_t builds = 0;  // body rebuilds, for the dialog's own checks
};

// Where the opener comes from: the preset dialog's outstanding creation and
// its overlay (both optional).
struct HabitCreateOpener {
  std::shared_ptr<std::optional<std::string>> preset_pending_operation;
  std::shared_ptr<std::optional<ov::OverlayId>> preset_overlay;
};

// "Add a custom habit": nothing while a preset's creation is outstanding;
// else closes the preset dialog and opens "New Habit" (without a context:
// the "Could not load. Refresh to retry." message; without readable
// settings or a zone that reads: nothing). The dialog, or none.
std::optional<std::pair<ov::OverlayId, std::shared_ptr<HabitCreateDialog>>> open_habit_create_dialog(
    const ov::OverlayHandles& overlays, const wellbeing::WellbeingPageHandles& handles,
    std::optional<std::string> local_zone, const HabitCreateOpener& opener, HabitColourPickerOpen open_picker);

// The Save button: `habit_create_submit`, then the actions and the close
// gate shut at once when the change was accepted.
void habit_create_dialog_save(HabitCreateDialog& dialog);

}  // namespace daxo_app_shared::habit_dialogs
