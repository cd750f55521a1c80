// The rules of the editor's reminder list: which reminders the user may
// change and a save sends, and the check a changed list passes before it is
// applied or saved.
#pragma once

#include <vector>

#include "quorrel_base/error.hpp"
#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// Whether the user may change calendar-group reminders of the draft's
// calendar: the stored answer when known, else whether the store's row of
// that calendar gives the role (column 15) exactly "owner" or "admin".
bool may_manage_group_reminders(const EventEditorContext& editor);

// Whether a save sends this reminder: a "personal" one when personal
// reminders are editable, any other when group reminders may be managed.
bool keep_reminder_for_save(const EventReminder& reminder, bool personal_editable, bool may_manage_group);

// The reminders a save sends, in list order; the others stay in the list.
std::vector<EventReminder> collect_reminders_to_save(const ReminderEditorState& state, bool may_manage_group);

// At most five reminders, each valid for the event's kind, no two with the
// same audience, delivery and time (importance does not count). The first
// failing reminder decides the message; the list is not changed.
daxo::Status check_reminder_duplicates(const std::vector<EventReminder>& reminders, bool special_day);

}  // namespace daxo_app_shared::shell::events
