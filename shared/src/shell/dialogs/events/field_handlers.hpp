// What the event form's inputs do to the draft: each change is written into
// the `EventDraft` under its lock, and the changes that alter what the form
// shows mark it for rebuilding. Text and calendar changes never do, so a text
// input keeps its caret, selection and composition while the user types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// Runs `change(EventDraft&)` under the draft's lock (nothing else is called
// while it is held), then marks the form for rebuilding when `rebuild`.
template <class F>
void event_draft_edit(const EventEditorContext& editor, bool rebuild, F&& change) {
  editor.draft.write(std::forward<F>(change));
  if (rebuild) editor.form_dirty.set(true);
}

// The calendar chosen for a new event: the id and the name trimmed, a blank
// name as "Untitled calendar". Does not rebuild.
void draft_set_calendar(EventDraft& draft, std::string_view id, std::string_view name);
// The kind chips: a special day is always all-day; leaving it keeps all-day.
void draft_set_special_day(EventDraft& draft, bool special_day);
// All-day on sets the times to 00:00 and 23:59; off keeps them.
void draft_set_all_day(EventDraft& draft, bool all_day);
// "transparent" is free; any other code busy.
void draft_set_availability(EventDraft& draft, std::string_view code);
// The chosen frequency word (unknown words count as "NEVER"): NEVER clears
// the end of repetition; another frequency gives a timed event the working
// zone as its frame zone when it has none, and lifts the interval to the
// frequency's lowest. The rule is marked changed.
void draft_set_repeat_frequency(EventDraft& draft, std::string_view word);
// The interval, at least the picker's minimum; the rule is marked changed.
void draft_set_repeat_interval(EventDraft& draft, std::int32_t value, std::int32_t minimum);
// The frame zone by name; an unknown name changes nothing (false).
bool draft_set_frame_zone(EventDraft& draft, std::string_view name);
// The end of repetition (none: forever); the rule is marked changed.
void draft_set_repeat_until(EventDraft& draft, std::optional<DateTimeFields> until);

// Where the Repeat Until picker opens: the end of repetition, else the
// event's end.
DateTimeFields repeat_until_initial(const EventDraft& draft);

// The date range the Starts and Ends pickers share: the start date, and the
// end date once the user chose one (a real date not before the start).
struct PickerDates {
  DateTimeFields start;
  std::optional<DateTimeFields> end;
  friend bool operator==(const PickerDates&, const PickerDates&) = default;
};
PickerDates picker_dates(const EventDraft& draft);

// What the Starts or Ends picker reports on Set: the picked date and time,
// whether "Also move end date" was on, and the end date of the range it
// holds (none when it holds none).
struct PickedDateTime {
  DateTimeFields value{};
  bool also_move_end = false;
  std::optional<DateTimeFields> range_end{};
};
// The start was picked: the end follows it (its date while no end date was
// chosen) and never ends before it.
void draft_apply_picked_start(EventDraft& draft, const PickedDateTime& picked);
// The end was picked; it is kept after the start.
void draft_apply_picked_end(EventDraft& draft, const PickedDateTime& picked);

}  // namespace daxo_app_shared::shell::events
