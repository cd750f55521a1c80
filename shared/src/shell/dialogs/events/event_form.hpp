// The event editor's form: the three pages (Details, Time, Reminders) built
// from a fresh copy of the draft and the reminder state, the row builders the
// pages and the reminder row editor share, the presses that open the date
// sheets, the reminder row editor dialog, and the form's help entry.
//
// The form keeps no state of its own: every build removes the pages'
// children and mounts new widgets; the widgets' changes go to the field and
// reminder handlers, and those that change what the form shows mark it for
// rebuilding.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "local_settings/local_settings.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

namespace qc = daxo::quorrel_controller;
namespace ovr = daxo::quorrel_overlay::runtime;

// The widget ids of the three pages, in tab order, and of the tab view.
struct EventFormPages {
  qc::WidgetId details = 0;
  qc::WidgetId time = 0;
  qc::WidgetId reminders = 0;
  qc::WidgetId tabs = 0;
  // The scroll views the tab view shows as its pages, one around each page
  // column (in the same order), so a page taller than the dialog scrolls.
  qc::WidgetId scrolls[3] = {0, 0, 0};
};

// Removes every child of the three pages and mounts them again from a copy
// of the draft and the reminder state. Stops the program when a calendar
// should show the "group" icon and the icon catalogue has none.
void build_event_form(qc::Controller& c, const EventFormPages& pages, const EventEditorContext& editor);

// A wrapped note of size 13 and line height 18 as a row of `parent`.
qc::WidgetId note_row_mount(qc::Controller& c, qc::WidgetId parent, std::string text);
// A prepared input button as a row of `parent`, as high as its control.
qc::WidgetId input_button_row_mount(qc::Controller& c, qc::WidgetId parent,
                                    daxo::quorrel_widgets::quorrel_input_button::QuorrelInputButton button);

// The Starts or Ends press: opens the date sheet (special days) or the
// date-and-time sheet on the value, with the range of the start and the
// chosen end, in the calendar's colour; Set applies the start and end rules
// and marks the form for rebuilding.
std::optional<ovr::OverlayId> open_start_end_picker(const EventEditorContext& editor, bool is_start);
// The Repeat Until press: the date-and-time sheet on the end of repetition
// (else the event's end) with the switch "Forever".
std::optional<ovr::OverlayId> open_repeat_until_picker(const EventEditorContext& editor);

// The reminder row editor: "Add" (or "Edit" for the reminder at `index`),
// with Cancel, Remove (editing only) and Set. None while a save runs or the
// reminders are not ready.
std::optional<ovr::OverlayId> build_reminder_row_editor(const EventEditorContext& editor, bool editing,
                                                        std::optional<std::size_t> index);

// The editor's save (the event with its reminders; `close_after_save` for
// the dialog's main button), installed by the save chain: a message to show,
// or none once the save started. Without one installed, Save does nothing.
using EventEditorSave = std::function<std::optional<std::string>(const EventEditorContext&, bool close_after_save)>;
void set_event_editor_save(EventEditorSave save);
std::optional<std::string> run_event_editor_save(const EventEditorContext& editor, bool close_after_save);

// The form's help topic key.
inline constexpr const char* kEventTypeHelpKey = "event-dialog.details.chips";
// Registers the event dialogs' help texts (once, at start-up).
void register_event_dialog_help();
// An editor's help registry: the registered topics, the language and a
// presenter that opens the help dialog on `handles`.
daxo::quorrel_widgets::quorrel_helper::HelpRegistryState event_dialog_help_state(
    AppLanguage language, const ovr::OverlayHandles& handles);
// The help dialog: the entry's title (else "Help"), its text and "Close".
ovr::OverlayId open_event_help(const ovr::OverlayHandles& handles,
                               const daxo::quorrel_widgets::quorrel_helper::HelpContent& entry);

}  // namespace daxo_app_shared::shell::events
