// The connected-calendar event editor's working copy of one event: the
// record the rows change, the dialog shows and the save and delete read; how
// it is built from a stored (or new) event; the handles the editor carries;
// and the "Event" message dialog every editor step reports a failure in.
//
// Values the editor cannot represent are kept, never rewritten: a custom
// recurrence and unshowable reminders tell the rows and the save to leave the
// event's own lines alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client_task/client_task.hpp"
#include "external_calendars/dialog/scope/edit_scope_plan.hpp"
#include "external_calendars/google_event_write.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/store.hpp"
#include "host/app/host_handles.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::shell::external_event {

namespace ec = external_calendars;
namespace ov = daxo::quorrel_overlay::runtime;
namespace qt = daxo::quorrel_time;

enum class ReminderMode : std::uint8_t { Keep, CalendarDefault, None, Popup };
// `minutes` only for a popup list: at most five offsets before the start.
struct ReminderChoice {
  ReminderMode mode = ReminderMode::Keep;
  std::vector<std::int32_t> minutes;
  friend bool operator==(const ReminderChoice&, const ReminderChoice&) = default;
};

enum class RepeatFrequency : std::uint8_t { None = 0, Daily = 1, Weekly = 2, Monthly = 3, Yearly = 4 };

struct ExternalEventEditorState {
  std::string calendar_id;
  std::string title;
  std::string description;
  std::string location;
  std::string start_text;  // "%Y-%m-%d" all-day, else "%Y-%m-%d %H:%M" in the editor's zone
  std::string end_text;    // the last day shown (inclusive) for all-day
  ReminderChoice reminders;
  std::uint32_t repeat_interval = 1;
  std::optional<std::int64_t> repeat_until;  // a day number; none: forever
  bool all_day = false;
  bool free = false;
  bool availability_changed = false;
  bool repeat_editable = true;
  bool repeat_custom = false;
  bool repeat_changed = false;
  bool reminders_changed = false;
  RepeatFrequency repeat_frequency = RepeatFrequency::None;
  // A new Google event's id, chosen when the editor opens (32 lower-case hex
  // digits) and sent with every save from it, so a save repeated after a
  // lost answer finds the event it made instead of making a second one.
  // Empty for a stored event.
  std::string planned_google_id;
  friend bool operator==(const ExternalEventEditorState&, const ExternalEventEditorState&) = default;
};

// Shared by the dialog, its rows and its save, behind one mutex that is held
// only for field reads and writes.
struct SharedEditorState {
  std::mutex lock;
  ExternalEventEditorState value;
  ExternalEventEditorState copy() {
    std::lock_guard guard(lock);
    return value;
  }
  template <class F>
  void write(F&& f) {
    std::lock_guard guard(lock);
    f(value);
  }
};
using EditorStateHandle = std::shared_ptr<SharedEditorState>;

struct BuiltEditorState {
  ExternalEventEditorState state;
  ec::EditScope scope = ec::EditScope::ThisEvent;
};

// Builds the state from the event; what cannot be read gives the kept
// values (single event, kept reminders, busy, no repeat). Never fails.
BuiltEditorState editor_state_from_event(const ec::ExternalEvent& event, ec::ExternalCalendarKind kind, bool existing,
                                         const qt::TimeZone* editor_zone);
// "%Y-%m-%d %H:%M" of an instant in the zone (empty outside the supported
// dates): the editor's rendering of a timed start or end.
std::string local_minutes_text(const qt::TimeZone* zone, const ec::UtcInstant& at);
// One element of a Google event's reminder overrides as popup minutes
// (0..40320), or none.
std::optional<std::int32_t> reminder_override_minutes(const json::JsonValue& override_entry);

// The editor opened for a dialog that saved: the id waits here until the
// save's result is taken.
struct DialogCloseCell {
  std::mutex lock;
  std::optional<ov::OverlayId> id;
  std::optional<ov::OverlayId> take() {
    std::lock_guard guard(lock);
    std::optional<ov::OverlayId> out = id;
    id.reset();
    return out;
  }
};
using DialogCloseSlot = std::shared_ptr<DialogCloseCell>;
DialogCloseSlot dialog_close_slot_new();
// Replaces whatever the slot held.
void shared_result_slot_set(const DialogCloseSlot& slot, ov::OverlayId id);

// The handles the opener passes on: first the four the save and delete take
// (the connected-calendar store, the task slot of connected-calendar saves
// and deletes, the dialog waiting to close, and the flag that asks for the
// connected calendars' events again once a change landed), then the
// window's overlay runtime through which the dialogs open.
struct EditorTaskHandles {
  ec::ExternalCalendarStoreSlot store;
  ec::ExternalEventTaskSlot task;
  DialogCloseSlot dialog_close;
  host::FlagHandle reload;
};
struct ExternalEditorHandles {
  EditorTaskHandles tasks;
  ov::OverlayHandles overlays;
};
EditorTaskHandles editor_task_handles_new(ec::ExternalCalendarStoreSlot store, host::FlagHandle reload);

// "Event" with the message and "Close", always a new dialog.
ov::OverlayId external_event_error_dialog(const ov::OverlayHandles& overlays, std::string message);

// Takes a finished save or delete out of the task slot and empties the
// dialog-close slot: a success closes the recorded editor and raises the
// reload flag; a failure leaves the editor open under the "Event" message.
// True when a result was taken.
bool external_calendar_task_result_apply(const EditorTaskHandles& handles, const ov::OverlayHandles& overlays);

}  // namespace daxo_app_shared::shell::external_event
