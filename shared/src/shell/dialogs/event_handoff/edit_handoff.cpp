/*
 * Carries an event from the edit command to the event editor across an asynchronous load.
 * build_edit_handoff_dialog records the dialog that asked and starts the load in a single task
 * slot, after recurring_edit_scope_dialog_frame has asked for the scope of a repeating event. A
 * later call of handle_event_edit_handoff takes the outcome, has handoff_draft turn it into a
 * draft or a notice, and opens the editor in place of the recorded dialog. The same pass serves
 * the other event results, and event_dialogs_pending tells whether one is waiting.
 */
#include "shell/dialogs/event_handoff/edit_handoff.hpp"

#include <charconv>
#include <memory>
#include <utility>

#include "host/app/account_data.hpp"
#include "host/app/calendar_page_operations.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_calendar_model/calendar_event.hpp"
#include "quorrel_calendar_model/calendar_record.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "session_cache/client_state.hpp"
#include "shell/dialogs/event_handoff/event_delete.hpp"
#include "shell/dialogs/event_handoff/external_event_delete.hpp"
#include "shell/dialogs/event_handoff/saved_change_recovery.hpp"
#include "shell/dialogs/events/repeat_rule.hpp"

namespace daxo_app_shared::shell::handoff {

namespace qt = daxo::quorrel_time;
namespace model = daxo::quorrel_calendar_model;
namespace qdd = daxo::quorrel_widgets::quorrel_dropdown;
using qcal::EventRow;

namespace {

constexpr TextId kEditEvent{8, 2};
constexpr TextId kNotReady{8, 6};
constexpr TextId kLoadingEvent{8, 9};
constexpr TextId kNoLongerAvailable{8, 10};
constexpr TextId kCalendarFallback{8, 26};
constexpr TextId kNoRecurrenceFrame{8, 111};
constexpr TextId kExternalEvent{20, 43};
constexpr TextId kTimeUnreadable{13, 280};

std::string text(TextId id) { return std::string(ui_text(id)); }
std::string trimmed(std::string_view s) { return std::string(daxo::trim_unicode_whitespace(s)); }

// A decimal instant text; none when it is not a whole number.
std::optional<std::int64_t> instant_text(std::string_view text) {
  const std::string_view t = qcal::trim_ascii(text);
  std::int64_t value = 0;
  // from_chars accepts neither leading blanks nor a plus sign, hence the trim. It stops at the
  // first character that does not fit, so the end must be checked too: "12.5" stops at the point
  // and gives none. A value beyond 64 bits gives an error and so none.
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (error != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return value;
}

std::optional<events::DateTimeFields> fields_of(const std::optional<host::LocalDateTimeParts>& p) {
  // The year is narrowed to 32 bits below; one that does not fit counts as unreadable instead of
  // turning into another year.
  if (!p || p->year < std::numeric_limits<std::int32_t>::min() || p->year > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return events::DateTimeFields{static_cast<std::int32_t>(p->year), static_cast<std::int32_t>(p->month),
                                static_cast<std::int32_t>(p->day), static_cast<std::int32_t>(p->hour),
                                static_cast<std::int32_t>(p->minute)};
}

std::optional<events::DateTimeFields> instant_fields(std::optional<std::int64_t> ms, const qt::TimeZone* zone) {
  // None passes straight through here and in day_fields, so callers can chain a column's reader
  // without testing it first.
  if (!ms) return std::nullopt;
  return fields_of(host::local_date_time_parts(*ms, zone));
}

std::optional<events::DateTimeFields> day_fields(std::optional<std::int64_t> day) {
  if (!day) return std::nullopt;
  return fields_of(host::date_parts(*day));
}

std::optional<events::DateTimeFields> local_text_fields(std::string_view column) {
  const auto local = qt::parse_local_datetime_text(daxo::trim_unicode_whitespace(column));
  if (!local) return std::nullopt;
  auto fields = day_fields(local->day);
  if (!fields) return std::nullopt;
  // The clock time is taken as written, with no zone conversion, and seconds are dropped: 49500
  // gives 49500 / 3600 = 13 and 825 % 60 = 45, so 13:45.
  fields->hour = local->second_of_day / 3600;
  fields->minute = local->second_of_day / 60 % 60;
  return fields;
}

// A message in place of the hand-off dialog when one was recorded, else
// above whatever shows.
void show_in_place(const ov::OverlayHandles& overlays, const EditHandoffDialog& dialog, std::string message) {
  if (!dialog.open) {
    (void)host::open_message_dialog(overlays, text(kEditEvent), std::move(message));
    return;
  }
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = host::message_dialog_options(theme);
  options.title = text(kEditEvent);
  options.content = std::move(message);
  options.buttons.push_back(host::dialog_close_button(theme));
  options.min_size = ov::Size2{240, 0};
  options.max_size = ov::Size2{520, 600};
  // The recorded dialog must still be open here; take_edit_handoff returns early when it has gone.
  ov::overlay_replace(overlays, dialog.overlay_id, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
}

// A missing ready_session function counts as nobody being signed in.
std::optional<zrcore::SessionCredentials> ready(const EventDialogHandles& handles) {
  return handles.ready_session ? handles.ready_session() : std::nullopt;
}

}  // namespace

EventDialogHandles event_dialog_handles(host::MonthPageState month, host::SessionCacheHandle calendar_list,
                                        std::function<std::optional<zrcore::SessionCredentials>()> ready_session) {
  EventDialogHandles h;
  h.month = std::move(month);
  h.calendar_list = std::move(calendar_list);
  h.ready_session = std::move(ready_session);
  // Captures nothing and takes its arguments by value, so the load owns its session, row and id
  // and does not depend on the caller's variables.
  h.load_edit_context = [](zrcore::SessionCredentials session, std::optional<EventRow> row, std::string event_id,
                           RecurringEditScope scope) {
    return veltan::veltan_get_event_edit_context(std::move(row), veltan::veltan_client_for(std::move(session)),
                                                 std::move(event_id), scope);
  };
  h.open_editor = [](const events::EventEditorOpening& opening) { return events::open_event_editor_dialog(opening); };
  h.delete_event = event_delete_task;
  return h;
}

// True when an edit has to ask which occurrences it means. A recurrence master, or a special day
// with a rule and no series, repeats if it has an id. Any other row repeats when it names a series
// other than itself: id "a1" in series "a" does, id "a" in series "a" does not.
bool event_row_repeats(const EventRow& row) {
  const model::CalendarEvent event = model::read_event_row(row);
  const std::string series = trimmed(event.series_id);
  const std::string id = trimmed(event.id);
  if (event.kind == model::EventKind::RecurrenceMaster) return !id.empty();
  if (event.kind == model::EventKind::SpecialDay && !event.repeat_rule.empty() && series.empty()) return !id.empty();
  return !series.empty() && series != id;
}

ov::DialogOptions scope_choice_dialog(std::string title, std::array<std::string, 3> labels,
                                      std::shared_ptr<RecurringEditScope> scope, std::string action_label,
                                      std::function<void(const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId)> action) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options;
  options.title = std::move(title);
  // The builder runs after this function has returned, so it holds the labels by copy and the
  // scope by shared pointer.
  options.content = ov::DialogBodyBuilder([scope, labels](ov::DialogContext& context) -> ov::DialogRefresher {
    const ov::WidgetId body = ov::dialog_clear_content(context, context.controller, 0.0f);
    auto dropdown = std::make_unique<qdd::QuorrelDropdown>();
    dropdown->items = {qdd::DropdownItem{"this", labels[0]}, qdd::DropdownItem{"following", labels[1]},
                       qdd::DropdownItem{"all", labels[2]}};
    // Shows "this" as chosen, so the caller must pass a scope that already holds ThisEvent;
    // otherwise the action could read something other than what is displayed.
    dropdown->selected.set(0);
    dropdown->overlay = context.handles;
    // Writes through the shared scope, which the action button reads when pressed. A value other
    // than "all" or "following" falls to ThisEvent, the narrowest scope.
    dropdown->on_select = qdd::SelectCallback([scope](const qdd::DropdownSelection& s) {
      *scope = s.value == "all"         ? RecurringEditScope::AllEvents
               : s.value == "following" ? RecurringEditScope::ThisAndFollowing
                                        : RecurringEditScope::ThisEvent;
    });
    const ov::WidgetId id = ov::dialog_add_child(context, context.controller, body, std::move(dropdown));
    ov::dialog_push_focus(context, id);
    // The content does not change after it is built, so the refresher does nothing.
    return [](daxo::quorrel_controller::Controller&, const ov::DialogFrameContext&) {};
  });
  // The first button only closes. The second leaves the dialog open, because its action receives
  // the dialog's id and needs it to stay until something takes its place.
  options.buttons = {dialog_button(theme, text(TextId{1, 2}), nullptr, true),
                     dialog_button(theme, std::move(action_label), std::move(action), false)};
  options.buttons.back().is_default = true;
  options.min_size = ov::Size2{280, 0};
  options.max_size = ov::Size2{480, 600};
  return options;
}

ov::DialogButtonSpec dialog_button(const appthemes::ThemeSnapshot& theme, std::string label,
                                   std::function<void(const ov::OverlayHandles&, ov::OverlayId, ov::WidgetId)> action,
                                   bool closes) {
  ov::DialogButtonSpec button;
  button.label = std::move(label);
  button.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  button.action = std::move(action);
  button.closes_dialog = closes;
  return button;
}

void reset_edit_handoff(const EventDialogHandles& handles) { client_task_slot_reset(*handles.edit_handoff_state); }

void set_event_dialog_resets(host::PageResetHooks& hooks, const EventDialogHandles& handles) {
  // Each hook holds its own copy of the handles, so it does not depend on the caller's object
  // still existing.
  hooks.edit_handoff = [handles] { reset_edit_handoff(handles); };
  hooks.event_change_results = [handles] { reset_event_change_results(handles); };
}

ov::OverlayId open_edit_event_notice(const ov::OverlayHandles& overlays, std::string message) {
  return host::open_message_dialog(overlays, text(kEditEvent), std::move(message));
}

void recurring_edit_scope_dialog_frame(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                                       std::string_view event_id, ov::OverlayId view_dialog) {
  // Only a row found in the store can be known to repeat. A missing or single event skips the
  // question and goes straight to the load with AllEvents, where the usual checks on the id and
  // session still apply.
  const auto found = qcal::calendar_store_find_event_row(handles.month.store, trimmed(event_id));
  if (!found || !event_row_repeats(found->row)) {
    build_edit_handoff_dialog(handles, overlays, event_id, view_dialog, RecurringEditScope::AllEvents);
    return;
  }
  // One value shared by the dropdown, which writes it, and the button, which reads it at the
  // press. It starts at ThisEvent to match the entry shown first.
  auto scope = std::make_shared<RecurringEditScope>(RecurringEditScope::ThisEvent);
  // The id is copied into the action because event_id is a view that need not outlive this call.
  ov::DialogOptions options = scope_choice_dialog(
      text(TextId{4, 12}), {text(TextId{4, 28}), text(TextId{4, 29}), text(TextId{4, 30})}, scope, text(TextId{1, 5}),
      [handles, scope, id = trimmed(event_id)](const ov::OverlayHandles& o, ov::OverlayId dialog, ov::WidgetId) {
        // The dialog holding the button becomes the asking one, so the editor later replaces the
        // scope question and not view_dialog.
        build_edit_handoff_dialog(handles, o, id, dialog, *scope);
      });
  ov::overlay_replace(overlays, view_dialog, host::dialog_style_from_theme(), std::move(options));
  daxo::quorrel_app::runtime::request_ui_wake();
}

void build_edit_handoff_dialog(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                               std::string_view event_id, ov::OverlayId asking, RecurringEditScope scope) {
  // 1. A recorded dialog that has gone: its load is forgotten.
  {
    auto& cell = *handles.edit_handoff_dialog;
    bool stale = false;
    EditHandoffDialog recorded;
    {
      std::lock_guard guard(cell.lock);
      // Copied out so that the lock is not held while the overlays are queried and the slot is
      // reset; it is taken again below just to clear the flag.
      recorded = cell.value;
    }
    stale = recorded.open && !ov::overlay_is_open(overlays, recorded.overlay_id);
    if (stale) {
      // Resetting the slot drops the abandoned load, so that the busy check below does not turn
      // this new press away.
      reset_edit_handoff(handles);
      std::lock_guard guard(cell.lock);
      cell.value.open = false;
    }
  }
  // 2.–4. A second press while a load runs or its result waits, or a press
  // from a dialog that has closed, does nothing.
  if (handles.edit_handoff_state->busy()) return;
  if (!ov::overlay_is_open(overlays, asking)) return;
  // 5.–7. The checks before loading.
  const std::string id = trimmed(event_id);
  // A blank id can name no event, so it is answered before the store or the loader is asked.
  if (id.empty()) {
    (void)open_edit_event_notice(overlays, text(kNoLongerAvailable));
    return;
  }
  // Ids with this prefix never reach the loader. The test comes before the session check, so the
  // answer is the same whether or not an account is signed in.
  if (id.starts_with("external:")) {
    (void)open_edit_event_notice(overlays, text(kExternalEvent));
    return;
  }
  std::optional<zrcore::SessionCredentials> session = ready(handles);
  if (!session) {
    (void)open_edit_event_notice(overlays, text(kNotReady));
    return;
  }
  // 8.–10. Record the asking dialog and start the load.
  std::optional<EventRow> row;
  // An event missing from the store is no error here: the loader then gets the id without a row.
  if (auto found = qcal::calendar_store_find_event_row(handles.month.store, id)) row = std::move(found->row);
  // Recorded before the load starts, so an outcome finds its dialog however soon it arrives.
  handles.edit_handoff_dialog->set(EditHandoffDialog{true, asking});
  daxo::Status started = spawn_client_task(handles.edit_handoff_state, text(kLoadingEvent),
                                           handles.load_edit_context(std::move(*session), std::move(row), id, scope));
  if (!started.ok()) {
    // No outcome will follow a load that did not start, so the record is closed again here;
    // otherwise the dialog would stay marked as waiting.
    handles.edit_handoff_dialog->set(EditHandoffDialog{false, asking});
    (void)open_edit_event_notice(overlays, std::string(started.error().message()));
  }
}

// Turns a loaded event into an editor draft, or returns the text of the notice to show instead. It
// opens nothing itself, so the caller decides where a refusal appears.
std::variant<HandoffDraft, std::string> handoff_draft(const veltan::EventEditContext& context,
                                                      const qcal::CalendarStore& store,
                                                      const std::optional<host::SessionCalendarList>& calendars) {
  const EventRow& row = context.row;
  const model::CalendarEvent event = model::read_event_row(row);
  if (row.empty() || trimmed(event.id).empty()) return text(kNoLongerAvailable);

  // Calendar name and choices: the list first, then the store.
  const std::string calendar_id = event.calendar_id;
  // Own calendars come before shared ones, and the search below stops at the first match, so an
  // own calendar's name wins if an id is in both. Without a calendar list this stays empty.
  std::vector<qcal::CalendarRow> list;
  if (calendars) {
    list = calendars->own_calendars;
    list.insert(list.end(), calendars->shared_calendars.begin(), calendars->shared_calendars.end());
  }
  std::optional<std::string> name;
  for (const auto& c : list) {
    const model::CalendarRecord calendar = model::read_calendar_row(c);
    if (!c.empty() && calendar.id == calendar_id) {
      name = calendar.name;
      break;
    }
  }
  // The event may sit in a calendar that the list does not hold, so the store is asked next, and a
  // fixed text stands in when that fails too.
  if (!name) {
    if (const auto c = qcal::calendar_store_find_calendar(store, calendar_id))
      name = model::read_calendar_row(*c).name;
    else
      name = text(kCalendarFallback);
  }
  HandoffDraft out;
  // With no list, the event's own calendar is the single choice, so the editor can still show
  // where the event belongs.
  if (list.empty()) {
    out.choices.push_back({calendar_id, *name});
  } else {
    for (const auto& c : list) {
      model::CalendarRecord calendar = model::read_calendar_row(c);
      out.choices.push_back({std::move(calendar.id), std::move(calendar.name)});
    }
  }

  const qt::TimeZone* working = qcal::calendar_display_time_zone(store);
  events::EventDraft& d = out.draft;
  // The size is tested first because details[1] needs at least two entries.
  const bool target_special = context.target && context.target->details.size() > 1 &&
                              context.target->details[1] == "special_day";
  // Decides which columns the times come from and which flags the draft gets: Plain reads
  // instants, Master the series' local times, Special whole dates.
  enum class Frame { Plain, Master, Special } frame = Frame::Plain;
  if (event.kind == model::EventKind::SpecialDay) {
    frame = Frame::Special;
  } else if (event.kind == model::EventKind::RecurrenceMaster) {
    // The local times of a series mean nothing without their zone, so a master whose zone is
    // unknown is refused and not opened in another one.
    const qt::TimeZone* zone = qt::find_time_zone(trimmed(event.zone_name));
    if (!zone) return text(kNoRecurrenceFrame);
    d.is_series = true;
    d.frame_time_zone = zone;
    d.series_time_zone = zone;
    // A master whose target is a special day keeps is_series and its zone, but takes its times
    // from the date columns.
    frame = target_special ? Frame::Special : Frame::Master;
  } else if (target_special) {
    frame = Frame::Special;
  }

  // The times; a column that cannot be read falls back to the row's instant,
  // and a row with no readable time at all is not opened: saving it would
  // move the event.
  const std::optional<std::int64_t> start_ms = instant_text(model::row_column(row, model::kEventStartColumn));
  const std::optional<std::int64_t> given_end = instant_text(model::row_column(row, model::kEventEndColumn));
  // An event with no readable end gets its start as the end.
  const std::optional<std::int64_t> end_ms = given_end ? given_end : start_ms;
  const bool all_day_flag = event.all_day;
  std::optional<events::DateTimeFields> start;
  std::optional<events::DateTimeFields> end;
  switch (frame) {
    case Frame::Plain:
      start = instant_fields(start_ms, working);
      // An all-day end is exclusive, so one millisecond is taken off to land on the last day: an
      // end at 4 May 00:00 becomes 3 May 23:59.
      end = instant_fields(end_ms && all_day_flag ? std::optional(*end_ms - 1) : end_ms, working);
      break;
    case Frame::Master:
      // The local text is used as it stands, so the editor shows the series' own clock time
      // whatever zone the calendar is displayed in.
      start = local_text_fields(event.local_start);
      if (!start) start = instant_fields(start_ms, working);
      end = local_text_fields(event.local_end);
      if (!end) end = instant_fields(end_ms, working);
      break;
    case Frame::Special: {
      start = day_fields(qt::parse_date_text(daxo::trim_unicode_whitespace(model::row_column(row, model::kEventFirstDateColumn))));
      if (!start) start = instant_fields(start_ms, working);
      const auto last = qt::parse_date_text(daxo::trim_unicode_whitespace(model::row_column(row, model::kEventEndDateColumn)));
      // The end date is the day after the last one: an end of 4 May gives 3 May. Stepping back
      // could leave the supported days, hence the range check before the fallback to the instant.
      if (last && qt::day_in_range(*last - 1)) end = day_fields(*last - 1);
      if (!end) end = instant_fields(end_ms, working);
      break;
    }
  }
  if (!start || !end) return text(kTimeUnreadable);

  d.calendar_id = calendar_id;
  d.calendar_name = *name;
  d.title = event.title;
  d.description = event.description;
  d.location = event.location;
  d.version_key = event.version;
  d.event_id = event.id;
  d.edit_context = context.target;
  d.start = *start;
  d.end = *end;
  d.repeat_interval = 1;
  // This is the calendar's display zone even for a series, whose own zone is in frame_time_zone
  // and series_time_zone.
  d.time_zone = working;
  // A special day is whole-day whatever the row's own flag says.
  d.all_day = frame == Frame::Special || all_day_flag;
  d.special_day = frame == Frame::Special;
  d.transparent = event.availability == "transparent";
  d.rule_editable = true;
  // Applied last, over a draft whose times, flags and default interval of 1 are already set. Plain
  // events skip it, so a rule text in their row does not reach the draft.
  if (d.is_series || d.special_day) events::draft_apply_rrule(d, trimmed(event.repeat_rule));
  return out;
}

namespace {

bool take_event_open_requests(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                              const EventHandoffSteps& steps) {
  std::vector<host::EventOpenRequest> requests;
  {
    auto& cell = *handles.month.event_requests;
    std::lock_guard guard(cell.lock);
    if (cell.value.empty()) return false;
    // The whole batch is swapped out under the lock and handled after it is released, so a step
    // may queue another request without blocking on it. That request waits for the next pass.
    requests.swap(cell.value);
  }
  for (const host::EventOpenRequest& request : requests)
    if (steps.open_event_summary) steps.open_event_summary(overlays, request);
  return true;
}

bool take_edit_handoff(const EventDialogHandles& handles, const ov::OverlayHandles& overlays) {
  if (!handles.edit_handoff_state->has_outcome()) return false;
  std::optional<ClientTaskOutcome<veltan::EventEditContext>> outcome = handles.edit_handoff_state->take_outcome();
  // The slot may have been emptied between the test and the take, so a missing outcome is
  // accepted.
  if (!outcome) return false;
  // Reads the record and clears its flag under one lock, so each outcome uses the recorded dialog
  // once and the next press does not find it still marked open.
  const EditHandoffDialog dialog = [&] {
    auto& cell = *handles.edit_handoff_dialog;
    std::lock_guard guard(cell.lock);
    const EditHandoffDialog was = cell.value;
    cell.value.open = false;
    return was;
  }();
  // The user closed the dialog during the load, so the outcome is dropped without a message. It
  // still counts as a change, since the slot was emptied.
  if (dialog.open && !ov::overlay_is_open(overlays, dialog.overlay_id)) return true;
  if (auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    (void)open_edit_event_notice(overlays, failure->text);
    return true;
  }
  const veltan::EventEditContext& context = std::get<veltan::EventEditContext>(*outcome);
  // handoff_draft makes the same test, but its refusals replace the asking dialog, while this
  // notice opens as a dialog of its own.
  if (context.row.empty() || trimmed(model::read_event_row(context.row).id).empty()) {
    (void)open_edit_event_notice(overlays, text(kNoLongerAvailable));
    return true;
  }
  // Asked again because the account may have signed out while the load ran; its user id also
  // selects whose calendar list is used.
  const std::optional<zrcore::SessionCredentials> session = ready(handles);
  if (!session) {
    show_in_place(overlays, dialog, text(kNotReady));
    return true;
  }
  std::optional<host::SessionCalendarList> calendars;
  if (handles.calendar_list) calendars = host::calendar_list_snapshot_for_owner(handles.calendar_list, session->user_uuid);
  auto built = handoff_draft(context, handles.month.store, calendars);
  if (auto* notice = std::get_if<std::string>(&built)) {
    show_in_place(overlays, dialog, std::move(*notice));
    return true;
  }
  HandoffDraft& ready_draft = std::get<HandoffDraft>(built);
  events::EventEditorOpening opening;
  opening.handles = overlays;
  opening.draft = events::SharedEventDraft(std::move(ready_draft.draft));
  opening.calendars = std::move(ready_draft.choices);
  opening.event_row = context.row;
  opening.calendar_store = handles.month.store;
  // Makes the editor take the asking dialog's place. With no dialog recorded, the editor opens
  // without replacing one.
  if (dialog.open) opening.substitute = dialog.overlay_id;
  daxo::Result<ov::OverlayId> opened = handles.open_editor(opening);
  // The asking dialog is still there if the editor did not open, so the reason can replace it.
  if (!opened.ok()) show_in_place(overlays, dialog, std::string(opened.error().message()));
  return true;
}

// A step that was not supplied is skipped and counts as no change.
bool run(const std::function<bool()>& step) { return step && step(); }

}  // namespace

// Must stay in line with the slots handle_event_edit_handoff serves: a slot missing here could
// hold a result that goes unreported, and one that no step empties would be reported as pending
// for good.
bool event_dialogs_pending(const EventDialogHandles& handles) {
  if (handles.edit_handoff_state->has_outcome() || handles.month.deletion->has_outcome() ||
      handles.event_created_slot->has_outcome() || handles.event_updated_slot->has_outcome() ||
      handles.external_delete->has_outcome())
    return true;
  // A recovery's result waits for a signed-in account: no update serves it
  // before.
  if (handles.month.saved_change->has_outcome() && ready(handles)) return true;
  auto& requests = *handles.month.event_requests;
  std::lock_guard guard(requests.lock);
  return !requests.value.empty();
}

// Runs every step once and returns whether one of them did something. Each call stands to the left
// of "|| changed", so it runs even after an earlier step returned true; the other way round, the
// first change would skip the remaining steps until a later pass.
bool handle_event_edit_handoff(const EventDialogHandles& handles, const ov::OverlayHandles& overlays,
                               const EventHandoffSteps& steps) {
  bool changed = false;
  // The saved-change steps belong to the signed-in account: a result waits
  // in its slot while none is.
  if (steps.saved_change_result || steps.saved_change_start) {
    if (ready(handles)) {
      changed = run(steps.saved_change_result) || changed;
      changed = run(steps.saved_change_start) || changed;
    }
  } else {
    // Reached only when neither saved-change step is supplied; supplying one of them turns off
    // both of these defaults.
    changed = take_saved_change_result(handles, overlays) || changed;
    changed = start_saved_change_check(handles, overlays) || changed;
  }
  changed = take_event_open_requests(handles, overlays, steps) || changed;
  changed = take_edit_handoff(handles, overlays) || changed;
  changed = run(steps.month_load_report) || changed;
  // A supplied step replaces the built-in one here and on the next line, so it has to empty the
  // slot itself.
  changed = (steps.event_created ? steps.event_created() : take_event_created_result(handles, overlays)) || changed;
  changed = (steps.event_updated ? steps.event_updated() : take_event_updated_result(handles, overlays)) || changed;
  changed = take_event_delete_result(handles, overlays) || changed;
  changed = take_external_event_delete_result(handles, overlays) || changed;
  changed = run(steps.month_sync_report) || changed;
  return changed;
}

}  // namespace daxo_app_shared::shell::handoff
