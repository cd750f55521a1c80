// The due reminder dialog: the alert at the front of the due reminder queue
// shown as one dialog at a time, kept open across updates until the user
// closes it; its dismissal, however it happens, removes the alert so the
// next update shows the next one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/app/realtime_dispatch.hpp"
#include "host/shell/shell_state.hpp"
#include "quorrel_overlay/runtime/api.hpp"
#include "quorrel_widgets/quorrelCalendar/calendar_store.hpp"

namespace daxo_app_shared::host {

namespace ov = daxo::quorrel_overlay::runtime;

// The reminder dialog on screen.
struct ShownReminder {
  std::string recipient;
  std::string key;
  ov::OverlayId id = 0;
};

// What the dialog shows for an alert: the message, and the event the "Open
// Event" button opens when the event is in the store.
struct DueReminderContent {
  std::string message;
  std::optional<std::string> event_id;
};
DueReminderContent due_reminder_content(const DueReminderAlert& alert,
                                        const daxo::quorrel_widgets::calendar::CalendarStore& store);

struct DueReminderStep {
  std::string user;  // the tracker's signed-in user
  std::shared_ptr<DueReminderQueue> queue;
  daxo::quorrel_widgets::calendar::CalendarStore store;
  ov::OverlayHandles overlays;
  shell::ShellHandle shell;
  bool sound = false;
  // Plays the notification sound (run on a detached thread).
  std::function<void()> play_alarm_sound;
  // Set once a sound this step started has played; none: nobody asks.
  std::shared_ptr<std::atomic<bool>> sound_done;
};

// The dialog's dismissal: removes every queued alert of the same event and
// occurrence (an occurrence queued twice alerts once; other occurrences of
// the event stay), keeping the order of the rest, then wakes the UI so the
// next alert shows.
void reminder_alert_dismissed(DueReminderQueue& queue, const std::string& event_uuid,
                              const std::string& occurrence_uuid);

// Plays the sound once on a detached thread of its own ("daxo-due-alarm"),
// then sets `done` (when given). The thread holds only the player and the
// flag.
void play_alert_sound_thread(std::function<void()> play, std::shared_ptr<std::atomic<bool>> done);

// One update's turn: keeps the dialog of the front alert, or closes a stale
// one and opens the dialog of the front alert for `user`.
void due_reminder_update(std::optional<ShownReminder>& shown, const DueReminderStep& step);

}  // namespace daxo_app_shared::host
