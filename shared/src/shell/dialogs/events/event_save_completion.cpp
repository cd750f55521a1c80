#include "shell/dialogs/events/event_save_completion.hpp"

#include <utility>

#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/events/editor_message.hpp"
#include "shell/dialogs/events/event_encodings.hpp"
#include "shell/dialogs/events/reminder_rules.hpp"
#include "shell/dialogs/events/repeat_rule.hpp"

namespace daxo_app_shared::shell::events {

namespace {

namespace qcal = daxo::quorrel_widgets::calendar;


std::string column(const veltan::Row& row, std::size_t i) { return i < row.size() ? row[i] : std::string(); }

std::string trimmed(std::string_view s) { return std::string(daxo::trim_ascii_whitespace(s)); }

bool row_is_series(const veltan::Row& row) {
  if (row.size() < 6) return false;
  return row[5] == "recurrence_master" || (row.size() >= 18 && !row[17].empty());
}

// The draft after a save: identity, version, series state, the edit context's
// keys and details, and the stored rule where the user left it unchanged.
void update_draft(EventDraft& d, const veltan::EventSaveOutcome& o) {
  const veltan::Row& row = o.event_row;
  const std::string kind = column(row, 5);
  d.event_id = column(row, 0);
  d.version_key = column(row, 23);
  d.is_series = kind == "recurrence_master";
  if ((kind == "special_day" || kind == "default") && column(row, 15).empty() && column(row, 17).empty()) {
    d.edit_context.reset();
    d.series_time_zone = nullptr;
  }
  if (d.edit_context) {
    if (o.series_split) {
      d.edit_context->scope = EditScope::AllEvents;
      d.edit_context->series_id = column(row, 0);
      d.edit_context->series_revision = column(row, 23);
    } else if (d.edit_context->scope != EditScope::ThisEvent) {
      d.edit_context->series_revision = column(row, 23);
    } else {
      d.edit_context->exception_revision = column(row, 23);
    }
  }
  if (d.is_series) {
    auto zone = stored_time_zone(column(row, 14));
    d.series_time_zone = zone && *zone != nullptr ? *zone : d.frame_time_zone;
  }
  if (o.series_split || kind == "special_day" || kind == "recurrence_master") {
    auto current = recurrence_rule_text(d);
    const bool unchanged = current ? (o.recurrence_rule && *o.recurrence_rule == *current) : !o.recurrence_rule;
    if (d.edit_context) {
      d.edit_context->details[0] = column(row, 0);
      d.edit_context->details[5] = column(row, 17);
    }
    if (unchanged) draft_apply_rrule(d, column(row, 17));
  }
  if (d.edit_context) {
    if (o.recurrence_details) {
      d.edit_context->details = *o.recurrence_details;
      d.edit_context->reload_recurrence = false;
    } else if (o.recurrence_warning) {
      d.edit_context->reload_recurrence = true;
    }
  }
}

}  // namespace

std::string saved_event_identity(const veltan::Row& row) {
  if (row.size() >= 20) {
    std::string inherited = trimmed(row[19]);
    if (!inherited.empty()) return inherited;
  }
  return row.empty() ? std::string() : trimmed(row[0]);
}

void apply_event_save_result(const ovr::OverlayHandles& handles, const EventEditorContext& editor,
                             ovr::OverlayId dialog, const EventSaveEffects& effects) {
  // 1. The result, out of the slot (a second posting finds it empty).
  std::optional<ClientTaskOutcome<veltan::EventSaveOutcome>> taken =
      editor.save_slot ? editor.save_slot->take_outcome() : std::nullopt;
  if (!taken) return;
  // 2. Save and Cancel work again whatever follows.
  editor_set_saving(editor, false);
  editor.form_dirty.set(true);
  // 3. Another account signed in since the editor opened: the result goes,
  // with its store ticket, here, outside every lock.
  const std::string user = session_credentials_clone().user_uuid;
  if (user != editor.reminder_state.borrow()->opened_user_id) return;
  // 4. A failure.
  if (taken->index() == 1) {
    const std::string error = std::get<1>(*taken).text;
    const bool recovered = effects.open_unconfirmed_change && effects.open_unconfirmed_change(handles, dialog);
    if (!recovered) (void)show_editor_message(handles, ui_string(TextId{8, 3}), error);
    return;
  }
  veltan::EventSaveOutcome outcome = std::get<0>(std::move(*taken));
  taken.reset();
  // 5. The changed events.
  auto remember = [&](const std::string& identity) {
    if (!identity.empty() && effects.remember_changed_event) effects.remember_changed_event(identity);
  };
  if (outcome.split_reply_texts && !outcome.split_reply_texts->empty())
    remember(saved_event_identity(*outcome.split_reply_texts));
  const std::string identity = saved_event_identity(outcome.event_row);
  remember(identity);
  // 6, 7. The store: a new or changed single event in place; anything else
  // reloads the views.
  const bool created = editor.draft.read([](const EventDraft& d) { return !d.event_id.has_value(); });
  const bool has_context = editor.draft.read([](const EventDraft& d) { return d.edit_context.has_value(); });
  if (!has_context && !outcome.split_reply_texts && !row_is_series(outcome.event_row)) {
    if (created) qcal::calendar_store_insert_event_row(editor.calendar_store, outcome.event_row);
    else qcal::calendar_store_upsert_event_row(editor.calendar_store, outcome.event_row);
  } else {
    qcal::calendar_store_clear_windows(editor.calendar_store);
    if (effects.refresh_views) effects.refresh_views();
  }
  if (effects.month_mutation_tick) effects.month_mutation_tick();
  // 8. The draft.
  editor.draft.write([&](EventDraft& d) { update_draft(d, outcome); });
  // 9, 10. The reminders as stored; group reminders the user may not manage
  // stay listed.
  const bool may_manage = may_manage_group_reminders(editor);
  {
    auto state = editor.reminder_state.borrow_mut();
    state->load_row = outcome.event_row;
    if (outcome.saved_reminders) {
      std::vector<EventReminder> kept = *outcome.saved_reminders;
      if (!may_manage) {
        for (const EventReminder& r : state->reminders)
          if (r.audience == "group") kept.push_back(r);
      }
      state->reminders = std::move(kept);
    }
    if (!outcome.reminders_error) state->reminders_dirty = false;
  }
  // 11. Closed when complete, else the warnings under "Reminders".
  if (!outcome.reminders_error && !outcome.recurrence_warning) {
    if (editor.close_after_save && editor.close_after_save->load()) ovr::overlay_close(handles, dialog);
  } else {
    std::string message = outcome.reminders_error.value_or(std::string());
    if (outcome.recurrence_warning) message += (message.empty() ? "" : "\n") + *outcome.recurrence_warning;
    (void)show_editor_message(handles, ui_string(TextId{8, 15}), std::move(message));
  }
  // 12. A new event's bookkeeping.
  if (created && effects.record_event_created) effects.record_event_created(identity);
  // The outcome and its store ticket go last, outside every lock.
}

}  // namespace daxo_app_shared::shell::events
