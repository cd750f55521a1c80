// The reminders section's rules: what the list shows, which of its buttons
// are enabled, which reminder Edit and Remove may take, and the changes Set
// and Remove make. Nothing here talks to the service: a save writes the list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_base/error.hpp"
#include "shell/dialogs/events/reminder_records.hpp"

namespace daxo_app_shared::shell::events {

// The list shows the event's own reminders, or the inherited ones while it
// has none.
const std::vector<EventReminder>& reminders_shown(const ReminderEditorState& state);
// The list's empty text: the load failed, no reminders, or still loading.
std::string reminders_empty_text(const ReminderEditorState& state);

struct ReminderButtons {
  bool add = false;
  bool edit = false;
  bool remove = false;
  bool save = false;
  friend bool operator==(const ReminderButtons&, const ReminderButtons&) = default;
};
ReminderButtons reminder_buttons(const ReminderEditorState& state, bool save_in_progress, bool may_manage_group);

// Edit's and Remove's check of the selected row: the index it allows, or
// the message to show (none: refused without one, while busy or loading).
struct SelectionCheck {
  std::optional<std::size_t> index;
  std::optional<std::string> message;
};
SelectionCheck reminder_selection_check(const ReminderEditorState& state, bool save_in_progress,
                                        std::optional<std::size_t> selected, bool may_manage_group);

// The row editor's Set: the list with the draft put in (at `index` when
// editing, else appended) must pass the list check; only then does it
// become the list. The error is the message to show; an index no longer
// in the list is refused.
daxo::Status apply_reminder_draft(ReminderEditorState& state, std::optional<std::size_t> index,
                                  const EventReminder& draft, bool special_day);
// Remove (the section's, and the row editor's): takes the reminder out.
void remove_reminder_at(ReminderEditorState& state, std::size_t index);

}  // namespace daxo_app_shared::shell::events
