/*
 * Runs the Save action within one mutable borrow of the dialog's cell and wakes the UI thread
 * after that borrow has ended. Each outcome except a press during a running save sets `rebuild`,
 * so the message or the saving state shows on the next frame.
 */
#include "pages/habit_dialogs/habit_create_state.hpp"

#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "pages/habit_dialogs/habit_create_request.hpp"
#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::habit_dialogs {

void habit_create_submit(const wellbeing::MutationContext& context, const wellbeing::WellbeingPageHandles& handles,
                         const HabitCreateCell& cell) {
  {
    auto state = cell.borrow_mut_named("the New Habit dialog's state");
    if (state->saving) return;
    std::optional<wellbeing::WellbeingRequest> request;
    if (state->retained_request) {
      request = wellbeing::wellbeing_request_clone(*state->retained_request);
    } else if (const auto created = habit_draft_to_create(state->draft)) {
      // An invalid draft leaves `request` empty, and so does text that is not valid UTF-8; both
      // end in the same message below.
      request = create_wellbeing_habit_request(context.cache_generation, *created);
    }
    if (!request) {
      state->message = std::string(ui_text(kHabitCheckFields));
    } else if (auto error = wellbeing::wellbeing_submit_mutation(handles, context,
                                                                 wellbeing::wellbeing_request_clone(*request))) {
      state->message = std::string(ui_text(kHabitSaveFailed)) + " (" + *error + ")";
    } else {
      state->retained_request = std::move(request);
      state->saving = true;
      state->message.clear();
    }
    state->rebuild = true;
  }
  wake_ui_thread();
}

}  // namespace daxo_app_shared::habit_dialogs
