// The wellbeing pages' message dialog: a title, one text and the caller's
// buttons, belonging to the wellbeing account current when it opened (it
// closes itself at the first frame the controller is at another owner,
// sign-in or cache generation). Its height follows its text. UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "quorrel_overlay/runtime/api.hpp"

namespace daxo_app_shared::wellbeing {

namespace ov = daxo::quorrel_overlay::runtime;

// Opens the dialog; nothing without a wellbeing store owner. The id of the
// opened dialog, or none.
std::optional<ov::OverlayId> open_habit_view_dialog(const ov::OverlayHandles& overlays,
                                                    const WellbeingPageHandles& handles, std::string title,
                                                    std::string text, std::vector<ov::DialogButtonSpec> buttons);

// When no change may be prepared because one waits for review: the message
// dialog titled `title` saying so (13/823) with "Close"; none otherwise.
std::optional<ov::OverlayId> open_changes_await_review_dialog(const ov::OverlayHandles& overlays,
                                                              const WellbeingPageHandles& handles, std::string title);

// "Today", "Week" and "Month": each sets the controller's scope and closes
// the dialog.
std::vector<ov::DialogButtonSpec> wellbeing_range_scope_actions(const WellbeingPageHandles& handles);

// Opens the journal's search over the given overlays.
using JournalSearchOpener = std::function<void(const ov::OverlayHandles&)>;

// Command 17: the "History range" dialog with the three scope buttons,
// "Search" (closing it and opening `journal_search`) while the page shows
// the journal and an opener is given, and `habits_button` ("Manage habits")
// while it shows the habits.
void open_history_range_dialog(const ov::OverlayHandles& overlays, const WellbeingPageHandles& handles,
                               JournalSearchOpener journal_search = {},
                               std::optional<ov::DialogButtonSpec> habits_button = std::nullopt);

}  // namespace daxo_app_shared::wellbeing
