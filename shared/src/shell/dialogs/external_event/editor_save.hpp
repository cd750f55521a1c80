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

// The editor's own refusals (shown whole in the "Event" dialog, in the
// user's language).
inline constexpr TextId kEnterTitle{13, 974};  // "Enter an event title"
inline constexpr TextId kStartDateForm{13, 975};  // "Start date must be YYYY-MM-DD"
inline constexpr TextId kEndDateForm{13, 976};  // "End date must be YYYY-MM-DD"
inline constexpr TextId kEndBeforeStart{13, 977};  // "End date precedes start date"
inline constexpr TextId kEndOutOfRange{13, 978};  // "End date is out of range"
inline constexpr TextId kTimeForm{13, 979};  // "Time must be YYYY-MM-DD HH:MM"
inline constexpr TextId kLocalTimeMissing{13, 980};  // "This local time does not exist in the calendar time zone"
inline constexpr TextId kEndNotAfterStart{13, 981};  // "End time must follow start time"
inline constexpr TextId kReminderTimes{13, 982};  // "Choose up to five distinct reminder times"
inline constexpr TextId kRecurrenceFixed{13, 983};  // "This recurrence cannot be changed here"
inline constexpr TextId kRepeatEndBeforeStart{13, 984};  // "Repeat end precedes event start"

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
