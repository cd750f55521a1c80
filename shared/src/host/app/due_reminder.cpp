/*
 * Keeps at most one reminder dialog in step with the front of a queue shared with other code. Each
 * update copies the front alert, keeps the dialog if it still matches, and otherwise closes it and
 * opens one built from the alert and the calendar store. The dismissal callback erases the alert
 * and wakes the UI, which leads to the next update. The queue's lock is held only while copying or
 * erasing, never across overlay calls.
 */
#include "host/app/due_reminder.hpp"

#include <algorithm>
#include <thread>

#include "host/app/date_labels.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/thread_name.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"

namespace daxo_app_shared::host {

namespace qcal = daxo::quorrel_widgets::calendar;

DueReminderContent due_reminder_content(const DueReminderAlert& alert, const qcal::CalendarStore& store) {
  // The occurrence is looked up first, so a moved or renamed occurrence shows its own row; the
  // event's id is the fallback. With neither row the message has no title and `event_id` stays
  // empty, which drops the open button.
  std::optional<qcal::EventEntry> entry = qcal::calendar_store_find_event_row(store, alert.occurrence_uuid);
  if (!entry) entry = qcal::calendar_store_find_event_row(store, alert.event_uuid);
  DueReminderContent out;
  out.message = ui_text(TextId{5, 66});
  if (entry) {
    out.event_id = std::string(qcal::row_column(entry->row, 0));
    // The title is column 6, so a row needs at least seven columns before it is read.
    if (entry->row.size() >= 7) {
      const std::string_view title = daxo::trim_unicode_whitespace(entry->row[6]);
      if (!title.empty()) {
        out.message += "\n\n";
        out.message += title;
      }
    }
  }
  // A start of zero or less counts as unknown and adds no time line.
  if (alert.occurrence_start_at_ms >= 1) {
    const std::string when = format_local_date_label(
        "%-d %b %Y %H:%M", qcal::calendar_display_time_zone(store), alert.occurrence_start_at_ms);
    if (!when.empty()) {
      out.message += '\n';
      out.message += fill_placeholder(ui_text(TextId{5, 67}), "{time}", when);
    }
  }
  return out;
}

void due_reminder_update(std::optional<ShownReminder>& shown, const DueReminderStep& step) {
  std::optional<DueReminderAlert> alert;
  {
    std::lock_guard guard(step.queue->lock);
    // A copy, because the queue may change once the lock is released.
    if (!step.queue->alerts.empty()) alert = step.queue->alerts.front();
  }
  // An alert for another user counts as none: a dialog on screen closes and nothing opens, but the
  // alert is not removed here.
  if (alert && alert->recipient_user_id != step.user) alert.reset();

  if (shown) {
    // All three must hold. A dialog that is no longer open fails the last test, so `shown` is
    // reset below even when the front alert is the same.
    if (alert && alert->recipient_user_id == shown->recipient && alert->reminder_key == shown->key &&
        ov::overlay_is_open(step.overlays, shown->id))
      return;
    ov::overlay_close(step.overlays, shown->id);
    shown.reset();
  }
  if (!alert) return;

  const DueReminderContent content = due_reminder_content(*alert, step.store);
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = message_dialog_options(theme);
  options.title = ui_text(TextId{7, 12});
  options.content = content.message;
  options.buttons.push_back(dialog_close_button(theme));
  if (content.event_id) {
    ov::DialogButtonSpec open;
    open.label = std::string(ui_text(TextId{5, 68}));
    open.style = daxo::quorrel_renderer::button_style_from_theme(theme);
    open.closes_dialog = true;
    // The action runs after this function has returned, so it holds its own copies of the shell
    // handle and the id.
    open.action = [shell = step.shell, id = *content.event_id](const ov::OverlayHandles&, ov::OverlayId,
                                                               ov::WidgetId) {
      shell::post_shell_command(shell, shell::ShellCommand::show_event(id));
    };
    options.buttons.push_back(std::move(open));
  }
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  const ov::OverlayId id = ov::overlay_open(step.overlays, dialog_style_from_theme(), std::move(options));
  shown = ShownReminder{alert->recipient_user_id, alert->reminder_key, id};

  // However the dialog goes (a button, Escape, an account change), its
  // alert leaves the queue and the next update shows the next one.
  ov::overlay_on_dismiss(
      step.overlays, id,
      [queue = step.queue, event = alert->event_uuid, occurrence = alert->occurrence_uuid] {
        reminder_alert_dismissed(*queue, event, occurrence);
      });
  daxo::quorrel_app::runtime::request_ui_wake();
  // Reached only when a dialog was just opened; updates that keep one return earlier, so the sound
  // starts once per dialog.
  if (step.sound && step.play_alarm_sound) play_alert_sound_thread(step.play_alarm_sound, step.sound_done);
}

void reminder_alert_dismissed(DueReminderQueue& queue, const std::string& event_uuid,
                              const std::string& occurrence_uuid) {
  {
    std::lock_guard guard(queue.lock);
    std::erase_if(queue.alerts, [&](const DueReminderAlert& a) {
      return a.event_uuid == event_uuid && a.occurrence_uuid == occurrence_uuid;
    });
  }
  daxo::quorrel_app::runtime::request_ui_wake();
}

void play_alert_sound_thread(std::function<void()> play, std::shared_ptr<std::atomic<bool>> done) {
  std::thread([play = std::move(play), done = std::move(done)] {
    daxo::set_current_thread_name("daxo-due-alarm");
    if (play) play();
    // Set even when `play` is empty, so code polling the flag is not left waiting.
    if (done) done->store(true);
  }).detach();
}

}  // namespace daxo_app_shared::host
