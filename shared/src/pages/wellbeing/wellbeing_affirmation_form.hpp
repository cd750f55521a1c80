// The affirmation editor's body: the fields of the configuration, the text
// and delivery-time lists with their actions, and the status line. The form
// keeps nothing of its own: handlers write the dialog's state and rebuild the
// body only when the set of widgets changes (typing never rebuilds it).
// Every edit raises the preview generation, so a preview asked for the
// earlier configuration is dropped. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pages/wellbeing/wellbeing_affirmation_dialog.hpp"

namespace daxo_app_shared::wellbeing {

// Empties `column` and mounts the form for the state; keeps the status
// line's id in `status_label`.
void affirmation_dialog_build(daxo::quorrel_controller::Controller& c, const ov::OverlayHandles& overlays,
                              const std::shared_ptr<AffirmationDialogState>& state);

// After every edit: the preview and message go, a rebuild when asked, a
// redraw.
void affirmation_after_edit(AffirmationDialogState& state, bool rebuild);

// A list selector's key: an optional "+" then decimal digits only, within
// 64 bits.
std::optional<std::uint64_t> affirmation_selector_key(std::string_view key);

// The list actions (each does nothing where the lists' limits or the
// selection do not allow it; none checks the saving state: the form's
// handlers do).
void affirmation_toggle_weekday(AffirmationDialogState& state, std::size_t reminder, std::int64_t weekday,
                                bool checked);
void affirmation_shuffle_again(AffirmationDialogState& state);
void affirmation_add_text(AffirmationDialogState& state);
void affirmation_remove_text(AffirmationDialogState& state);
void affirmation_move_text_up(AffirmationDialogState& state);
void affirmation_move_text_down(AffirmationDialogState& state);
void affirmation_add_delivery_time(AffirmationDialogState& state);
void affirmation_remove_delivery_time(AffirmationDialogState& state);

}  // namespace daxo_app_shared::wellbeing
