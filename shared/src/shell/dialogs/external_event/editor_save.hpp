// The editor's Save/Update and Delete: the fields checked and turned into the
// edited event (with the override members through which the reminder,
// availability and repeat choices reach the Google payload), the save
// started on the shared connected-calendar task slot, and the delete's
// confirmation chosen by the scope the editor was opened for. The dialogs
// stay open while a job runs; the task result step closes them.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "shell/dialogs/external_event/editor_state.hpp"

namespace daxo_app_shared::shell::external_event {

// The editor's own refusals (shown whole in the "Event" dialog).
inline constexpr std::string_view kEnterTitle = "Enter an event title";
inline constexpr std::string_view kStartDateForm = "Start date must be YYYY-MM-DD";
inline constexpr std::string_view kEndDateForm = "End date must be YYYY-MM-DD";
inline constexpr std::string_view kEndBeforeStart = "End date precedes start date";
inline constexpr std::string_view kEndOutOfRange = "End date is out of range";
inline constexpr std::string_view kTimeForm = "Time must be YYYY-MM-DD HH:MM";
inline constexpr std::string_view kLocalTimeMissing = "This local time does not exist in the calendar time zone";
inline constexpr std::string_view kEndNotAfterStart = "End time must follow start time";
inline constexpr std::string_view kReminderTimes = "Choose up to five distinct reminder times";
inline constexpr std::string_view kRecurrenceFixed = "This recurrence cannot be changed here";
inline constexpr std::string_view kRepeatEndBeforeStart = "Repeat end precedes event start";

// A start or end field read back: the opened instant unchanged when the text
// is still its rendering; else "%Y-%m-%d %H:%M", or a date at the default
// hour, resolved in the zone (a fold takes the earlier instant).
std::variant<ec::UtcInstant, std::string> editor_datetime_parse(const qt::TimeZone* zone, std::string_view text,
                                                                std::optional<ec::UtcInstant> opened,
                                                                int default_hour);

// The edited event from the state, or the refusal. `source_json` stays the
// opened text byte for byte when no override member is written.
std::variant<ec::ExternalEvent, std::string> editor_edited_event(const ExternalEventEditorState& state,
                                                                 const ec::ExternalEvent& opened,
                                                                 const qt::TimeZone* zone);

// Claims the task slot and starts the Google save of the edited event (a new
// event with the planned id); the refusal text otherwise.
daxo::Status external_event_save_start(const EditorTaskHandles& handles, std::string calendar_id,
                                       ec::ExternalEvent edited, std::string planned_google_id);

// The Save/Update button: checks, starts, records the editor to close; a
// refusal in the "Event" dialog.
void external_event_save_plan(const EditorTaskHandles& handles, const EditorStateHandle& state,
                              const ec::ExternalEvent& opened, const qt::TimeZone* zone,
                              const ov::OverlayHandles& overlays, ov::OverlayId editor);

// The delete confirmation's text by scope.
TextId delete_confirmation_text(bool following, bool all);
// The Delete button: the confirmation above the editor.
struct DeleteCapture {
  EditorTaskHandles handles;
  ec::ExternalEvent event;
  std::string calendar_id;
  bool following = false;
  bool all = false;
};
ov::OverlayId external_event_delete_confirm(const DeleteCapture& capture, const ov::OverlayHandles& overlays,
                                            ov::OverlayId editor);
// The confirmation's Delete: the single or scoped delete started, both
// dialogs closed; a refusal in the "Event" dialog with both left open.
void external_event_delete_confirmed(const DeleteCapture& capture, const ov::OverlayHandles& overlays,
                                     ov::OverlayId confirmation, ov::OverlayId editor);

}  // namespace daxo_app_shared::shell::external_event
