// The records of the event editor's reminders: the reminders being edited in
// one open editor with their load state and the user's permissions, the row
// editor's working copy of one reminder, and what a definitions load
// delivers. A reminder itself is the calendar client's `EventReminder`
// (`time_of_day` holds the minutes after local midnight).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/veltan/client/calendar_client.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"

namespace daxo_app_shared::shell::events {

using veltan::EventReminder;

// The most reminders one event takes.
inline constexpr std::size_t kMaxEventReminders = 5;
// The longest offset before an ordinary event's start: 28 days.
inline constexpr std::int64_t kMaxReminderOffsetMs = 2419200000LL;

// Whether the user may change calendar-group reminders, once known.
enum class GroupPermission : std::uint8_t { Unknown, No, Yes };

struct ReminderEditorState {
  // The event's own reminders as edited: what a save writes.
  std::vector<EventReminder> reminders;
  // The reminders the occurrence inherits; shown only while `reminders` is
  // empty.
  std::vector<EventReminder> inherited_reminders;
  // The signed-in user when the editor opened; the save refuses another.
  std::string opened_user_id;
  // The row the reminders are loaded for; none for a new event.
  std::optional<veltan::Row> load_row;
  std::optional<std::string> load_error;
  bool loaded = true;
  bool reminders_dirty = false;
  bool can_edit_personal = true;
  GroupPermission can_manage_group = GroupPermission::Unknown;
};

// The state an editor opens with: nothing loaded for an existing event
// (which has a row), loaded and editable for a new one.
ReminderEditorState reminder_editor_state_for(std::string opened_user_id, std::optional<veltan::Row> load_row);

// The row editor's working copy of one reminder, shared by its body, pickers
// and buttons.
using ReminderDraft = daxo::quorrel_widgets::SharedCell<EventReminder>;

// What a definitions load delivers: the row it was made for, the event's
// own and inherited reminders, and whether the user may manage the
// calendar's group reminders.
struct ReminderDefinitions {
  veltan::Row row;
  std::vector<EventReminder> own;
  std::vector<EventReminder> inherited;
  bool can_manage_calendar = false;
  // The signed-in user the load ran for.
  std::string user_id;
};

}  // namespace daxo_app_shared::shell::events
