/*
 * Decides by audience and permission which reminders may be changed and sent, and checks a whole
 * list before it is accepted. The group permission comes from the editor's state or, until a load
 * has answered, from the calendar's role; callers pass it on as a plain flag to the functions that
 * filter reminders.
 */
#include "shell/dialogs/events/reminder_rules.hpp"

#include <tuple>

#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::shell::events {

namespace qcal = daxo::quorrel_widgets::calendar;

namespace {

constexpr TextId kAtMostFiveReminders{8, 134};
constexpr std::size_t kRoleColumn = 15;

using ReminderKey = std::tuple<std::string, std::string, std::optional<std::int64_t>, std::optional<std::int32_t>,
                               std::optional<std::int32_t>>;

// Missing timing parts stay distinct from zero: an offset of 0 and no offset give different keys.
ReminderKey key_of(const EventReminder& r) {
  return {r.audience, r.delivery, r.offset_ms, r.day_offset, r.time_of_day};
}

}  // namespace

bool may_manage_group_reminders(const EventEditorContext& editor) {
  const GroupPermission known = editor.reminder_state.borrow()->can_manage_group;
  if (known != GroupPermission::Unknown) return known == GroupPermission::Yes;
  const std::string calendar_id = editor.draft.read([](const EventDraft& d) { return d.calendar_id; });
  auto row = qcal::calendar_store_find_calendar(editor.calendar_store, calendar_id);
  // An unknown calendar, or a row without the role cell, gives no permission.
  if (!row || row->size() <= kRoleColumn) return false;
  const std::string& role = (*row)[kRoleColumn];
  return role == "owner" || role == "admin";
}

bool keep_reminder_for_save(const EventReminder& reminder, bool personal_editable, bool may_manage_group) {
  return reminder.audience == "personal" ? personal_editable : may_manage_group;
}

std::vector<EventReminder> collect_reminders_to_save(const ReminderEditorState& state, bool may_manage_group) {
  std::vector<EventReminder> out;
  for (const EventReminder& r : state.reminders) {
    if (keep_reminder_for_save(r, state.can_edit_personal, may_manage_group)) out.push_back(r);
  }
  return out;
}

// The count is checked first, then each reminder is validated before it is compared with the
// earlier ones. Two personal notifications at 600000 ms are duplicates even if one is "normal" and
// the other "urgent".
daxo::Status check_reminder_duplicates(const std::vector<EventReminder>& reminders, bool special_day) {
  if (reminders.size() > kMaxEventReminders) {
    return daxo::make_error_owned(std::string(ui_text(kAtMostFiveReminders)));
  }
  // At most five keys get this far, so a plain scan of the earlier ones is enough.
  std::vector<ReminderKey> seen;
  seen.reserve(reminders.size());
  for (const EventReminder& r : reminders) {
    if (auto st = veltan::validate_event_reminder(r, special_day); !st) return st;
    ReminderKey key = key_of(r);
    for (const ReminderKey& earlier : seen) {
      if (earlier == key) {
        return daxo::make_error_static("Two reminders have the same audience, delivery method and time.");
      }
    }
    seen.push_back(std::move(key));
  }
  return daxo::ok_status();
}

}  // namespace daxo_app_shared::shell::events
