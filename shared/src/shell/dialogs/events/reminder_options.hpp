// The reminder row editor's pickers and the one-line summary of a reminder
// in the reminders list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorrel_widgets/input_button/input_button.hpp"
#include "shell/dialogs/events/reminder_records.hpp"

namespace daxo_app_shared::shell::events {

namespace qib = daxo::quorrel_widgets::quorrel_input_button;

// "10 minutes before · Notification · Personal · Normal": timing, delivery,
// audience and importance joined by " · "; unknown codes as they are.
std::string reminder_summary_text(const EventReminder& reminder);

// The pickers of the row editor, top to bottom (the timing pickers of a
// special day, else "Minutes before").
enum class ReminderPicker : std::uint8_t { Audience, Delivery, Importance, DaysBefore, Hour, Minute, MinutesBefore };

// A picker's range: 0..28 days, 0..23 hours, 0..59 minutes, 0..40320
// minutes before.
struct PickerRange {
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
};
PickerRange reminder_picker_range(ReminderPicker picker);

// The value a number picker shows for the reminder.
std::int32_t reminder_picker_number(const EventReminder& reminder, ReminderPicker picker);

// The audiences the user may choose: "Personal" when personal reminders may
// be changed, "Calendar group" when group reminders may, in that order.
std::vector<qib::PickerOption> reminder_audience_options(bool can_edit_personal, bool can_manage_group);

// A picker's change written into the reminder: an option picker's code, a
// number picker's number; a change of another kind is ignored. Only the
// picker's own member changes, so a reminder keeps its kind of timing.
void reminder_picker_changed(EventReminder& reminder, ReminderPicker picker, const qib::InputButtonEvent& change);

// The draft the row editor opens with: the edited reminder, its timing
// replaced when it does not fit the event's kind; else a new reminder 10
// minutes before (a special day: on the day at 09:00), personal when the
// user may change personal reminders, else for the group.
EventReminder reminder_draft_for(const std::vector<EventReminder>& reminders, std::optional<std::size_t> index,
                                 bool special_day, bool can_edit_personal);

}  // namespace daxo_app_shared::shell::events
