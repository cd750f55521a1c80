// The editor the golden scenes and the benchmarks open: an existing weekly
// series every two weeks in Berlin, 3 June 2024 09:00-10:00, in the calendar
// "Home", with one personal notification 10 minutes before; optionally the
// same event as a special day.
#pragma once

#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

inline EventEditorContext sample_weekly_editor(const daxo::quorrel_overlay::runtime::OverlayHandles& handles,
                                               bool special_day = false) {
  EventDraft d;
  d.event_id = "e1";
  d.calendar_id = "cal-1";
  d.title = "Team review";
  d.location = "Room 4";
  d.description = "Quarterly numbers";
  d.time_zone = daxo::quorrel_time::find_time_zone("Europe/Berlin");
  d.start = {2024, 6, 3, 9, 0};
  d.end = {2024, 6, 3, 10, 0};
  d.is_series = true;
  d.special_day = special_day;
  d.all_day = special_day;
  d.repeat_frequency = RepeatFrequency::Weekly;
  d.repeat_interval = 2;
  EventEditorContext editor;
  editor.draft = SharedEventDraft(d);
  editor.overlay_handles = handles;
  editor.calendars = {{"cal-1", "Home"}};
  editor.save_in_progress = make_shared_flag();
  editor.close_after_save = make_shared_flag();
  ReminderEditorState state = reminder_editor_state_for("u1", std::nullopt);
  EventReminder r;
  r.offset_ms = 600000;
  r.audience = "personal";
  r.delivery = "notification";
  r.importance = "normal";
  state.reminders = {r};
  editor.reminder_state = daxo::quorrel_widgets::SharedCell<ReminderEditorState>(state);
  return editor;
}

}  // namespace daxo_app_shared::shell::events
