// The first step of adding a habit: three suggested yes/no habits as large
// picture buttons, and "Add a custom habit" for the full "New Habit" form.
// A tap on a suggestion creates that habit at once (a draft filled from the
// suggestion, dated by the service's clock of the last sync in the user's
// wellbeing zone, handed to the outbox); the dialog closes by itself once
// the outbox has recorded it, and shows the save error dialog when it
// fails. While a creation is outstanding, Cancel, the other suggestions and
// the custom form do nothing. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pages/habit_dialogs/habit_colour_field.hpp"
#include "pages/habit_dialogs/promo_art.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_texts/text_id.hpp"

namespace daxo_app_shared::habit_dialogs {

struct HabitPreset {
  TextId title;
  TextId question;
  PromoArt art;
  bool weekly_quota = false;                 // three successful days a week, else every day
  std::array<std::uint8_t, 2> label_layout;  // the picture button's two title style codes
};

// The three suggestions in the order shown: Quit Smoking, Exercise, Sleep.
std::span<const HabitPreset> habit_presets();

// The body's height: the buttons scroll inside it.
inline constexpr float kHabitPresetBodyHeight = 390.0f;

// One open preset dialog: what its actions and frame hook share.
struct HabitPresetDialog {
  wellbeing::MutationContext context;
  wellbeing::WellbeingPageHandles handles;
  std::shared_ptr<std::optional<std::string>> preset_pending_operation =
      std::make_shared<std::optional<std::string>>();
  std::shared_ptr<std::optional<ov::OverlayId>> overlay = std::make_shared<std::optional<ov::OverlayId>>();
  ov::SharedFlagHandle actions_enabled = ov::shared_flag_new(true);
  std::optional<std::string> local_zone;
  HabitColourPickerOpen open_picker;
  qc::WidgetId list{};  // the body's list of buttons, once built
};

// Opens the dialog titled "New Habit" with its Cancel action; without a
// wellbeing context, the message the "New Habit" form shows instead. The
// dialog, or none.
std::shared_ptr<HabitPresetDialog> open_habit_preset_dialog(const ov::OverlayHandles& overlays,
                                                            const wellbeing::WellbeingPageHandles& handles,
                                                            std::optional<std::string> local_zone,
                                                            HabitColourPickerOpen open_picker);

// A tap on suggestion `index`: nothing while a creation is outstanding;
// else the creation handed to the outbox (the operation kept, the actions
// shut) and none, or the failure's text ("unavailable", "settings",
// "timezone", "server clock", "invalid preset", "request" or the outbox's
// refusal) with nothing kept.
std::optional<std::string> habit_preset_apply(HabitPresetDialog& dialog, std::size_t index);

// One frame: closes the dialog once the creation is recorded or the context
// went stale; a later failure empties the kept operation, opens the actions
// again and opens the save error dialog with its text (both through the
// completion queue, so they take effect one pass later).
void habit_preset_dialog_frame(HabitPresetDialog& dialog, const ov::OverlayHandles& overlays, ov::OverlayId id);

// "Could not save. Your draft is retained; try again." over `message`, with
// a Close action.
void habit_save_error_dialog_open(const ov::OverlayHandles& overlays, std::string message);

}  // namespace daxo_app_shared::habit_dialogs
