/*
 * Works out what the reminders section shows and allows from the editor's state, and makes the two
 * changes to its list. The list on screen may be the inherited one, so a selected index has to
 * pass reminder_selection_check before it is used on the event's own reminders. Changes go through
 * apply_reminder_draft or remove_reminder_at, which mark the list dirty and thereby enable saving.
 */
#include "shell/dialogs/events/reminders_section.hpp"

#include "quorrel_texts/translations.hpp"
#include "shell/dialogs/events/reminder_rules.hpp"

namespace daxo_app_shared::shell::events {

namespace {

// Both are needed: a refused or failed load can leave an error beside `loaded`.
bool ready(const ReminderEditorState& state) { return state.loaded && !state.load_error; }

}  // namespace

// Returns a reference into the state, so it must not be kept across a change of the lists.
const std::vector<EventReminder>& reminders_shown(const ReminderEditorState& state) {
  return state.reminders.empty() ? state.inherited_reminders : state.reminders;
}

std::string reminders_empty_text(const ReminderEditorState& state) {
  if (state.load_error) return std::string(ui_text(TextId{8, 98}));
  if (state.loaded) return std::string(ui_text(TextId{8, 40}));
  return std::string(ui_text(TextId{8, 97}));
}

ReminderButtons reminder_buttons(const ReminderEditorState& state, bool save_in_progress, bool may_manage_group) {
  const bool idle = ready(state) && !save_in_progress;
  ReminderButtons b;
  // Only own reminders count towards the limit: with four Add is enabled, with five it is not.
  b.add = idle && state.reminders.size() < kMaxEventReminders && (state.can_edit_personal || may_manage_group);
  b.edit = idle;
  b.remove = idle;
  b.save = idle && state.reminders_dirty;
  return b;
}

SelectionCheck reminder_selection_check(const ReminderEditorState& state, bool save_in_progress,
                                        std::optional<std::size_t> selected, bool may_manage_group) {
  if (save_in_progress || !ready(state)) return {};
  const auto message = [](TextId id) { return SelectionCheck{std::nullopt, std::string(ui_text(id))}; };
  if (!selected) return message(TextId{8, 118});
  // Comes before the range check, which would otherwise answer with the general selection message,
  // as any index is out of range for an empty own list.
  if (state.reminders.empty() && !state.inherited_reminders.empty()) return message(TextId{8, 116});
  if (*selected >= state.reminders.size()) return message(TextId{8, 118});
  const EventReminder& r = state.reminders[*selected];
  // An audience other than these two is refused, whatever the permissions.
  if ((r.audience == "group" && may_manage_group) || (r.audience == "personal" && state.can_edit_personal)) {
    return SelectionCheck{selected, std::nullopt};
  }
  return message(TextId{8, 117});
}

daxo::Status apply_reminder_draft(ReminderEditorState& state, std::optional<std::size_t> index,
                                  const EventReminder& draft, bool special_day) {
  std::vector<EventReminder> changed = state.reminders;
  if (index) {
    // The edited reminder is gone (never appended in its place).
    if (*index >= changed.size()) return daxo::make_error_owned(std::string(ui_text(TextId{8, 118})));
    // Replaced before the check, so an unchanged draft does not count as a duplicate of its former
    // self.
    changed[*index] = draft;
  } else {
    changed.push_back(draft);
  }
  if (auto st = check_reminder_duplicates(changed, special_day); !st) return st;
  // Once the own list has an entry, reminders_shown no longer shows the inherited ones; removing
  // the last entry brings them back.
  state.reminders = std::move(changed);
  state.reminders_dirty = true;
  return daxo::ok_status();
}

void remove_reminder_at(ReminderEditorState& state, std::size_t index) {
  // A stale index changes nothing and does not mark the list dirty.
  if (index >= state.reminders.size()) return;
  state.reminders.erase(state.reminders.begin() + static_cast<std::ptrdiff_t>(index));
  state.reminders_dirty = true;
}

}  // namespace daxo_app_shared::shell::events
