// The records every part of the event editor shares: `EventDraft`, the
// editable content of one event behind its own mutex, the small value types
// it is made of, and `EventEditorContext`, the bundle of shared handles every
// callback of the editor dialog holds.
//
// Other names for the same things, as the save chain and the calendar client
// know them, are listed in docs/architecture.md (the editor's alias table).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/veltan/client/calendar_client.hpp"
#include "core/veltan/client/edit_context.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_time/time_zone.hpp"
#include "quorrel_widgets/core/shared_cell.hpp"
#include "quorrel_widgets/helper/helper.hpp"
#include "quorrel_widgets/input_button/input_button.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"
#include "shell/dialogs/events/reminder_records.hpp"

namespace daxo_app_shared::shell::events {

using daxo::quorrel_time::TimeZone;

// One wall-clock date and time as the editor holds it: year, month, day,
// hour, minute, five signed 32-bit fields that need not form a valid date;
// every encoder validates them itself. The date pickers edit the same record.
using DateTimeFields = daxo::quorrel_widgets::quorrel_input_button::DateTimeValue;

// How often an event repeats; the value is the stored byte.
enum class RepeatFrequency : std::uint8_t {
  Never = 0,
  Secondly = 1,
  Minutely = 2,
  Hourly = 3,
  Daily = 4,
  Weekly = 5,
  Monthly = 6,
  Yearly = 7,
};
inline constexpr std::uint8_t kUnknownFrequency = 255;

// The word of a frequency in option lists and rules ("NEVER" .. "YEARLY").
std::string_view repeat_frequency_word(RepeatFrequency frequency);

// Which occurrences of a series an edit applies to, and what an edit of a
// repeating event needs besides its row: the calendar client's records (the
// edit context's target). Its `reload_recurrence` is the editor's "details
// stale" flag.
using EditScope = veltan::RecurringEditScope;
using RecurrenceDetailRow = veltan::RecurrenceDetails;
using EventEditTarget = veltan::EventEditTarget;

// The editable content of one event. Zones are handles of the process's zone
// layer; null stands for none (and reads as UTC where a zone is needed).
struct EventDraft {
  // One identity for every save and delete of this editor; the openers make
  // it and the save fills it only when it is still empty.
  std::string save_request_id;
  std::string calendar_id;
  std::string calendar_name;
  std::string title;
  std::string location;
  std::string description;
  // The repeat rule as it came from the service; kept unchanged while the
  // form does not rewrite the rule.
  std::string rule_text;
  // Column 23 of the event's row as last read or saved; empty for a new event.
  std::string version_key;
  std::optional<std::string> event_id;
  std::optional<EventEditTarget> edit_context;
  // None repeats forever.
  std::optional<DateTimeFields> repeat_until;
  DateTimeFields start;
  DateTimeFields end;
  std::int32_t repeat_interval = 1;
  // The zone the form's times are entered and shown in: the store's display
  // zone, else UTC.
  const TimeZone* time_zone = nullptr;
  // The zone of the recurrence frame; none lets `time_zone` apply.
  const TimeZone* frame_time_zone = nullptr;
  // The zone the series was stored with (column 14 of its row); none for a
  // new or plain event.
  const TimeZone* series_time_zone = nullptr;
  // While false the end date follows the start date.
  bool end_date_chosen = false;
  bool all_day = false;
  // Availability: false busy ("opaque"), true free ("transparent").
  bool transparent = false;
  bool rule_editable = true;
  bool rule_changed = false;
  bool is_series = false;
  bool special_day = false;
  RepeatFrequency repeat_frequency = RepeatFrequency::Never;
};

// The draft behind its mutex, shared by every part of one editor. Users lock
// it only to copy or to write, and call nothing else while it is held.
class SharedEventDraft {
 public:
  explicit SharedEventDraft(EventDraft draft = {});

  EventDraft copy() const;
  // Runs `f(EventDraft&)` under the lock; `f` must not call out.
  template <class F>
  decltype(auto) write(F&& f) const {
    std::lock_guard guard(box_->lock);
    return std::forward<F>(f)(box_->draft);
  }
  // Runs `f(const EventDraft&)` under the lock, for a small read.
  template <class F>
  decltype(auto) read(F&& f) const {
    std::lock_guard guard(box_->lock);
    return std::forward<F>(f)(std::as_const(box_->draft));
  }
  bool same_draft(const SharedEventDraft& other) const { return box_ == other.box_; }

 private:
  struct Box {
    mutable std::mutex lock;
    EventDraft draft;
  };
  std::shared_ptr<Box> box_;
};

// A calendar a new event may be put in: id and display name.
struct CalendarChoice {
  std::string id;
  std::string name;
  friend bool operator==(const CalendarChoice&, const CalendarChoice&) = default;
};

// A flag the UI thread writes and the save task reads.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The shared handles of one editor, cloned into every callback of its
// dialog; the last clone dropped after the dialog has closed releases them.
struct EventEditorContext {
  std::vector<CalendarChoice> calendars;
  daxo::quorrel_overlay::runtime::OverlayHandles overlay_handles;
  SharedEventDraft draft;
  daxo::quorrel_widgets::calendar::CalendarStore calendar_store;
  // Set by a change that alters what the form shows; the next frame
  // rebuilds the form and clears it. UI thread only.
  daxo::quorrel_widgets::SharedCell<bool> form_dirty{false};
  daxo::quorrel_widgets::quorrel_helper::HelpRegistry help_texts;
  daxo::quorrel_widgets::SharedCell<ReminderEditorState> reminder_state;
  ClientTaskSlotHandle<ReminderDefinitions> reminder_load_slot;
  ClientTaskSlotHandle<veltan::EventSaveOutcome> save_slot;
  // Set while a save runs; `close_gate` then holds false, so Escape, an
  // outside tap and Cancel leave the dialog open. Change both through
  // `editor_set_saving`.
  SharedFlag save_in_progress;
  daxo::quorrel_overlay::runtime::SharedFlagHandle close_gate;
  // Set by each save from its caller: a complete save closes the editor.
  SharedFlag close_after_save;
};

SharedFlag make_shared_flag(bool value = false);

// A save started (true) or its outcome was applied (false).
void editor_set_saving(const EventEditorContext& editor, bool saving);
// A save runs.
bool editor_saving(const EventEditorContext& editor);

// The zone of a stored zone name (a row's or the recurrence details'):
// trimmed, a blank name is none; a name the zone list does not know fails
// with "This recurrence master has no valid recurrence frame. ..." (8/111).
daxo::Result<const TimeZone*> stored_time_zone(std::string_view name);

// The calendar name the draft keeps: trimmed, or "Untitled calendar" when
// blank.
std::string draft_calendar_name(std::string_view name);

// The plain view of the editor that the calendar client's save reads: the
// identity, calendar, series context, zones (as positions in the process's
// zone list) and the rule as the draft holds it.
// Fails as the rule text does.
daxo::Result<veltan::EventEditorSnapshot> event_editor_snapshot(const EventDraft& draft);

}  // namespace daxo_app_shared::shell::events
