// What each control of the connected-calendar editor does to the shared
// state, and the texts its rows show. The handlers below change one state
// (the caller holds its lock); those that return true change which controls
// exist or what they show, and the caller then asks for a rebuild.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs/events/event_draft.hpp"
#include "shell/dialogs/external_event/editor_state.hpp"

namespace daxo_app_shared::shell::external_event {

using DateTimeFields = events::DateTimeFields;

// The calendar dropdown: the choice with this id; a device calendar's repeat
// rule cannot be edited. False when no choice matched.
bool rows_calendar_chosen(ExternalEventEditorState& s, const std::vector<ec::ExternalCalendar>& choices,
                          std::string_view key);
// All-day switched: on keeps the dates, off adds 09:00 and 10:00. False
// when the value did not change.
bool rows_all_day(ExternalEventEditorState& s, bool on);
void rows_availability(ExternalEventEditorState& s, std::string_view key);
// Reminder mode keys "default", "none", "custom"; anything else keeps the
// event's reminders (and clears the changed flag).
void rows_reminder_mode(ExternalEventEditorState& s, std::string_view key);
// Entry i's offset from a decimal key; false when the key does not parse.
bool rows_reminder_offset(ExternalEventEditorState& s, std::size_t i, std::string_view key);
void rows_reminder_remove(ExternalEventEditorState& s, std::size_t i);
// Appends the first preset the list lacks (10, 5, 15, 30, 60, 120, 0, 1440,
// 10080, 20), up to five entries.
void rows_reminder_add(ExternalEventEditorState& s);
// "DAILY".."YEARLY" set the frequency; "CUSTOM" keeps the event's own rule;
// anything else ("NEVER") ends the repeat.
void rows_frequency(ExternalEventEditorState& s, std::string_view key);
void rows_interval(ExternalEventEditorState& s, std::int32_t n);
// "date": the end's date (else the anchor); anything else: forever.
void rows_until_kind(ExternalEventEditorState& s, std::string_view key, std::int64_t anchor_day);
// The until picker's Set; false when the text is not a date.
bool rows_until_picked(ExternalEventEditorState& s, std::string_view picked);
// The Starts picker's Set: the start, the end date moved along when the
// picker says so, and an end that sorts before the start moved to its day.
void rows_start_picked(ExternalEventEditorState& s, std::string picked, std::optional<std::string> new_end_date);
void rows_end_picked(ExternalEventEditorState& s, std::string picked);

// "At event start", "{count} minutes before", … for an offset.
std::string reminder_offset_label(std::int32_t minutes);
// The picker's fields for a row's text; the anchor day at 09:00 when it does
// not read.
DateTimeFields editor_picker_initial_value(std::string_view text, bool date_only, std::int64_t anchor_day);
// The picked value as the state's text: "%Y-%m-%d", with " %H:%M" unless
// date-only.
std::string picked_text(const DateTimeFields& f, bool date_only);

// The nine offsets every reminder row offers.
inline constexpr std::int32_t kReminderPresets[] = {0, 5, 10, 15, 30, 60, 120, 1440, 10080};

}  // namespace daxo_app_shared::shell::external_event
