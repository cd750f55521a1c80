// The "New Habit" dialog's shared state and its Save action.
//
// One cell per open dialog, shared by the opener, the Save action, the body,
// the field handlers and the frame hook (UI thread only, borrow-checked: a
// second borrow while one is alive stops the program). Save converts the
// draft, builds the create request once and hands a copy to the outbox; the
// accepted request is retained, so a retry after a later failure sends the
// very same request with the same operation uuid. While a save is awaited or
// a request is retained the draft is frozen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/wellbeing/wellbeing_request.hpp"
#include "pages/habit_dialogs/habit_draft.hpp"
#include "pages/wellbeing/wellbeing_mutation_kit.hpp"
#include "quorrel_texts/text_id.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"

namespace daxo_app_shared::habit_dialogs {

// "Could not save. Your draft is retained; try again."
inline constexpr TextId kHabitSaveFailed{19, 44};
// "Check the title, values and selected days."
inline constexpr TextId kHabitCheckFields{19, 45};

struct HabitCreateDialogState {
  HabitDraft draft;
  std::string message;  // a validation or save failure, shown above the fields
  std::optional<wellbeing::WellbeingRequest> retained_request;
  bool saving = false;  // an accepted request's outcome is awaited
  bool rebuild = true;  // the body is built again on the next frame
};
using HabitCreateState = HabitCreateDialogState;
using HabitCreateCell = daxo::quorrel_widgets::SharedCell<HabitCreateDialogState>;

// Whether the fields may change the draft.
inline bool habit_create_draft_editable(const HabitCreateDialogState& state) {
  return !state.saving && !state.retained_request;
}

// Save: nothing while saving; else the retained request again, or a new one
// from the draft ("Check the title, values and selected days." when it
// breaks a rule), handed to the outbox under the dialog's context. Accepted:
// retained, saving, no message. Refused: "Could not save. Your draft is
// retained; try again. (E)", an older retained request kept. Sets `rebuild`
// and wakes the UI.
void habit_create_submit(const wellbeing::MutationContext& context, const wellbeing::WellbeingPageHandles& handles,
                         const HabitCreateCell& cell);

}  // namespace daxo_app_shared::habit_dialogs
