/*
 * Builds one save request from the editor's draft and reminder state and starts it as a background
 * task. save_event_and_reminders does its checks first, copies the draft, then picks the event
 * part: a create without an event id, the loaded row alone, an occurrence exception, a series
 * split, or else a patch. The builders read only the draft they are given and put each value at a
 * fixed position in `texts`, so positions differ from one request kind to the next. A failed step
 * returns its message before the task starts and before the editor is marked as saving.
 */
#include "shell/dialogs/events/event_save_chain.hpp"

#include <chrono>
#include <utility>

#include "quorrel_base/text.hpp"
#include "core/ids/uuid.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/events/event_encodings.hpp"
#include "shell/dialogs/events/reminder_rules.hpp"

namespace daxo_app_shared::shell::events {

namespace {


std::string trimmed(std::string_view s) { return std::string(daxo::trim_ascii_whitespace(s)); }

const char* availability(const EventDraft& d) { return d.transparent ? "transparent" : "opaque"; }
const char* flag(bool on) { return on ? "1" : "0"; }

// A draft without an edit context has no scope, so this is false for each scope asked about.
bool has_scope(const EventDraft& d, EditScope scope) { return d.edit_context && d.edit_context->scope == scope; }

// Local start and end written in `zone` from the working zone's fields.
daxo::Result<std::pair<std::string, std::string>> local_texts(const EventDraft& d, const TimeZone* entry,
                                                              const TimeZone* zone) {
  // The first failure returns at once, so a pair exists only when both texts could be written.
  // Create, split and patch pass one zone twice; only the occurrence exception passes two
  // different roles, the working zone and the series' zone.
  auto start = event_local_time_text(d.start, entry, zone, d.all_day, false);
  if (!start) return start.error();
  auto end = event_local_time_text(d.end, entry, zone, d.all_day, true);
  if (!end) return end.error();
  return std::pair{std::move(start).value(), std::move(end).value()};
}

// Feeds the UUID v7 made for the request identity; that format begins with a Unix timestamp in
// milliseconds.
std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(
      daxo::wall_clock_ms());
}

}  // namespace

// Used by create, split and patch. The occurrence exception does not use it, since it writes in
// the zone stored with the series.
const TimeZone* draft_event_zone(const EventDraft& draft) {
  return draft.frame_time_zone != nullptr ? draft.frame_time_zone : draft.time_zone;
}

// Fills one of three shapes. A special day carries two date texts and no milliseconds; a plain
// event carries only start_ms and end_ms; an event with a rule carries the milliseconds plus local
// start, local end and zone name.
daxo::Result<veltan::EventCreateRequest> event_create_request(const EventDraft& d) {
  veltan::EventCreateRequest r;
  if (!d.special_day) {
    auto range = validate_event_time_range(d);
    if (!range) return range.error();
    r.start_ms = range->first;
    r.end_ms = range->second;
  }
  auto rule = recurrence_rule_text(d);
  if (!rule) return rule.error();
  // A rule of nothing but whitespace counts as no repetition. This must be decided before the text
  // is moved into t[5], because t[10] still depends on it afterwards.
  const bool master = !d.special_day && !trimmed(*rule).empty();
  auto& t = r.texts;
  if (d.special_day) {
    auto dates = special_day_date_texts(d);
    if (!dates) return dates.error();
    t[13] = std::move(dates->first);
    t[14] = std::move(dates->second);
  } else if (master) {
    const TimeZone* zone = draft_event_zone(d);
    auto local = local_texts(d, zone, zone);
    if (!local) return local.error();
    t[11] = std::move(local->first);
    t[12] = std::move(local->second);
    t[15] = std::string(daxo::quorrel_time::time_zone_name(zone));
  }
  t[0] = d.calendar_id;
  t[1] = event_title_text(d.title);
  t[2] = trimmed(d.description);
  t[3] = trimmed(d.location);
  t[4] = availability(d);
  t[5] = d.special_day ? std::string() : std::move(rule).value();
  t[10] = d.special_day ? "special_day" : master ? "recurrence_master" : "default";
  // A special day is sent as all-day whatever the draft's own flag says.
  r.all_day = d.all_day || d.special_day;
  return r;
}

// An empty optional is a success meaning "not this kind of edit"; an error means the edit applies
// but cannot be written. The caller relies on that difference to go on to the split and the patch.
daxo::Result<std::optional<veltan::RecurrenceExceptionRequest>> occurrence_exception_request(const EventDraft& d) {
  if (!has_scope(d, EditScope::ThisEvent)) return std::optional<veltan::RecurrenceExceptionRequest>();
  const EventEditTarget& target = *d.edit_context;
  veltan::RecurrenceExceptionRequest r;
  auto& t = r.texts;
  if (d.special_day) {
    auto dates = special_day_date_texts(d);
    if (!dates) return dates.error();
    t[12] = std::move(dates->first);
    t[13] = std::move(dates->second);
  } else {
    // Only the check matters here: the milliseconds are dropped, as this request carries local
    // texts.
    auto range = validate_event_time_range(d);
    if (!range) return range.error();
    // Written in the series' own zone; the working zone when it names none
    // the zone list knows.
    const TimeZone* zone = d.time_zone;
    if (auto stored = stored_time_zone(target.details[2]); stored && *stored != nullptr) zone = *stored;
    // The fields are read in the working zone and written in the series' zone. For a timed event,
    // 09:00 entered at UTC+2 goes out as 07:00 for a series kept in UTC.
    auto local = local_texts(d, d.time_zone, zone);
    if (!local) return local.error();
    t[9] = std::move(local->first);
    t[10] = std::move(local->second);
  }
  t[0] = d.calendar_id;
  t[1] = target.series_id;
  // The series id and this start name the occurrence; the draft's event id is not sent.
  t[2] = target.occurrence_start;
  t[3] = event_title_text(d.title);
  t[4] = d.description;
  t[5] = d.location;
  t[6] = flag(d.all_day);
  t[7] = availability(d);
  // After a save of this occurrence, update_draft stores the new row's version here, so the next
  // save from the same open editor sends the current one.
  t[11] = target.exception_revision;
  return std::optional(std::move(r));
}

// Applies only to "this and following". Once the split is saved, update_draft switches the scope
// to the whole series, so a further save from the same editor becomes a patch.
daxo::Result<std::optional<veltan::SeriesSplitRequest>> series_split_request(const EventDraft& d) {
  if (!has_scope(d, EditScope::ThisAndFollowing)) return std::optional<veltan::SeriesSplitRequest>();
  const EventEditTarget& target = *d.edit_context;
  veltan::SeriesSplitRequest r;
  // S1..S18: the request's columns without the identity (4) and the kind (9).
  auto& s = r.texts;
  const TimeZone* zone = draft_event_zone(d);
  if (d.special_day) {
    auto dates = special_day_date_texts(d);
    if (!dates) return dates.error();
    s[12] = std::move(dates->first);
    s[13] = std::move(dates->second);
  } else {
    auto range = validate_event_time_range(d);
    if (!range) return range.error();
    auto local = local_texts(d, zone, zone);
    if (!local) return local.error();
    s[12] = std::move(local->first);
    s[13] = std::move(local->second);
    s[14] = std::string(daxo::quorrel_time::time_zone_name(zone));
  }
  // An unchanged rule leaves s[9] unfilled. A change to Never is told apart from that by the
  // "stop" in s[17].
  if (d.rule_changed) {
    auto rule = recurrence_rule_text(d);
    if (!rule) return rule.error();
    s[9] = std::move(rule).value();
  }
  // Needs s[12], the new first start, so it has to come after both branches above have filled it.
  // The lists in details[6] and details[8] are rebased against it, while details[7] is passed on
  // unaltered.
  auto explicit_dates = rebase_explicit_recurrence_dates(d, target.occurrence_start, s[12], target.details[6]);
  if (!explicit_dates) return explicit_dates.error();
  auto other_dates = rebase_explicit_recurrence_dates(d, target.occurrence_start, s[12], target.details[8]);
  if (!other_dates) return other_dates.error();
  s[0] = d.calendar_id;
  s[1] = target.series_id;
  s[2] = target.occurrence_start;
  s[3] = target.series_revision;
  s[4] = event_title_text(d.title);
  s[5] = d.description;
  s[6] = d.location;
  s[7] = flag(d.all_day);
  s[8] = availability(d);
  s[10] = std::move(other_dates).value();
  s[15] = std::move(explicit_dates).value();
  s[16] = target.details[7];
  s[17] = d.rule_changed && d.repeat_frequency == RepeatFrequency::Never ? "stop" : "";
  return std::optional(std::move(r));
}

// Times go out in one of two forms: milliseconds in t[6] and t[7] for a single timed event, local
// texts in t[13] and t[14] for a series or an event that becomes one. Special days add their dates
// in t[15] and t[16].
daxo::Result<veltan::EventPatchRequest> event_patch_request(const EventDraft& d) {
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  if (!d.special_day) {
    auto checked = validate_event_time_range(d);
    if (!checked) return checked.error();
    range = *checked;
  }
  auto rule = recurrence_rule_text(d);
  if (!rule) return rule.error();
  // True only for a stored single event that gains a rule. Computed here because the rule text is
  // moved into t[10] further down.
  const bool becomes_repeating = !d.special_day && !d.is_series && !trimmed(*rule).empty();
  const bool repeating = d.is_series || becomes_repeating;
  const TimeZone* zone = draft_event_zone(d);
  veltan::EventPatchRequest r;
  auto& t = r.texts;
  if (repeating) {
    auto local = local_texts(d, zone, zone);
    if (!local) return local.error();
    t[13] = std::move(local->first);
    t[14] = std::move(local->second);
  }
  if (d.special_day) {
    auto dates = special_day_date_texts(d);
    if (!dates) return dates.error();
    t[15] = std::move(dates->first);
    t[16] = std::move(dates->second);
  }
  t[0] = d.event_id.value_or(std::string());
  t[1] = d.calendar_id;
  t[2] = d.version_key;
  t[3] = event_title_text(d.title);
  t[4] = trimmed(d.description);
  t[5] = trimmed(d.location);
  if (range && !repeating) {
    t[6] = std::to_string(range->first);
    t[7] = std::to_string(range->second);
  }
  t[8] = flag(d.all_day || d.special_day);
  t[9] = availability(d);
  t[10] = std::move(rule).value();
  // The zone name is sent only when it is new to the event: on becoming a series, or when the
  // series' zone differs. The comparison is between pointers, not names.
  if (becomes_repeating || (d.is_series && zone != d.series_time_zone))
    t[19] = std::string(daxo::quorrel_time::time_zone_name(zone));
  // Setting a whole series to Never gives "stop"; editing just its title gives "shift"; a plain
  // single event gets neither. The "stop" test must come first, since such a draft can also
  // satisfy the second condition.
  if (d.rule_changed && d.repeat_frequency == RepeatFrequency::Never && has_scope(d, EditScope::AllEvents)) {
    t[20] = "stop";
  } else if (d.is_series || (d.special_day && d.edit_context)) {
    t[20] = "shift";
  }
  return r;
}

std::optional<veltan::Row> reminders_only_row(const EventDraft& d, const ReminderEditorState& state,
                                              bool include_event_changes) {
  if (include_event_changes || !d.event_id || !state.load_row) return std::nullopt;
  // "This and following" never qualifies. "This event" without an exception revision does not
  // either, so that save goes on to write the exception together with the reminders.
  const bool alone = !d.edit_context || d.edit_context->scope == EditScope::AllEvents ||
                     (d.edit_context->scope == EditScope::ThisEvent && !d.edit_context->exception_revision.empty());
  if (!alone) return std::nullopt;
  return state.load_row;
}

std::optional<std::string> save_event_and_reminders(const EventEditorContext& editor, bool include_event_changes) {
  // 1. A save runs: this press does nothing.
  if (editor_saving(editor)) return std::nullopt;
  // 2. A ready session.
  std::optional<zrcore::SessionCredentials> session = ready_session_credentials();
  if (!session) return ui_string(TextId{8, 6});
  // 3. One identity for every attempt of this editor; then the copy.
  std::optional<daxo::Error> identity_error;
  // The identity is written into the shared draft and a copy is returned under the same access, so
  // a retry after a failure reuses the identity. Everything below works on the copy.
  const EventDraft draft = editor.draft.write([&](EventDraft& d) {
    if (d.save_request_id.empty()) {
      if (auto made = ids::new_uuid_v7_text(unix_ms_now())) d.save_request_id = std::move(made).value();
      else identity_error = made.error();
    }
    return d;
  });
  if (identity_error) return identity_error->to_string();
  veltan::EventSaveRequest request;
  {
    const auto state = editor.reminder_state.borrow();
    // 4. The account the editor opened for.
    if (state->opened_user_id != session->user_uuid) return ui_string(TextId{13, 220});
    // 5. The reminders as loaded.
    if (!state->loaded) return ui_string(TextId{13, 221});
    // 6. What the reminders save sends.
    request.could_manage_calendar = may_manage_group_reminders(editor);
    // The list is collected even when no reminder changed; save_reminders tells whether it is to
    // be saved, and the duplicate check below runs only then.
    request.reminders = collect_reminders_to_save(*state, request.could_manage_calendar);
    request.save_reminders = state->reminders_dirty;
    // 7. The reminders-only row.
    request.current_row = reminders_only_row(draft, *state, include_event_changes);
  }
  // 8. Duplicates and the count.
  if (request.save_reminders) {
    if (daxo::Status checked = check_reminder_duplicates(request.reminders, draft.special_day); !checked.ok())
      return checked.error().to_string();
  }
  // 9, 10. The event write.
  if (!draft.event_id) {
    // A new event is created even from the reminders section's Save, because reminders_only_row
    // gives no row without an event id.
    auto create = event_create_request(draft);
    if (!create) return create.error().to_string();
    request.create = std::move(create).value();
  } else if (!request.current_row) {
    auto exception = occurrence_exception_request(draft);
    if (!exception) return exception.error().to_string();
    auto split = series_split_request(draft);
    if (!split) return split.error().to_string();
    request.exception = std::move(exception).value();
    request.split = std::move(split).value();
    // A draft has one scope, so at most one of the two is set. Neither being set means a single
    // event or the whole series, which is patched.
    if (!request.exception && !request.split) {
      auto patch = event_patch_request(draft);
      if (!patch) return patch.error().to_string();
      request.patch = std::move(patch).value();
    }
  }
  // The last step that can refuse the draft. The store's local change begins after it, so a
  // refused draft never begins one.
  auto snapshot = event_editor_snapshot(draft);
  if (!snapshot) return snapshot.error().to_string();
  request.editor = std::move(snapshot).value();
  request.session = std::move(*session);
  // 11. The store's local change, held until the outcome has been applied.
  request.store_token = daxo::quorrel_widgets::calendar::calendar_store_begin_local_change(editor.calendar_store);
  // 12. The task.
  if (daxo::Status started = spawn_client_task(editor.save_slot, ui_string(TextId{13, 222}),
                                               veltan::veltan_save_event_with_reminders(std::move(request)));
      !started.ok()) {
    return started.error().to_string();
  }
  // 13. Saving: the form shows it and the dialog's close gate shuts.
  editor.close_after_save->store(include_event_changes);
  // Set only once the task has started, so a failed start leaves Save usable.
  // apply_event_save_result clears it when it takes the outcome from the slot.
  editor_set_saving(editor, true);
  editor.form_dirty.set(true);
  return std::nullopt;
}

}  // namespace daxo_app_shared::shell::events
