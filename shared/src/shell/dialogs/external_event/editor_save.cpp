/*
 * Checks what the editor holds, turns it into an event and starts the save or delete task. On
 * save, external_event_save_plan copies the state, editor_edited_event yields either the edited
 * event or a refusal text, and external_event_save_start hands the event to the task slot with the
 * owner and an opened store. Deleting goes through a confirmation dialog whose button calls
 * external_event_delete_confirmed. A refusal or a task that fails to start is shown in an error
 * dialog, and the editor stays open with the user's input.
 */
#include "shell/dialogs/external_event/editor_save.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "external_calendars/google_series_coordinator/series_coordinator.hpp"
#include "host/app/host_dialogs.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::shell::external_event {

namespace {

std::string first_word(std::string_view text) {
  const std::string_view t = daxo::trim_unicode_whitespace(text);
  const std::size_t space = t.find_first_of(" \t\n\r");
  return std::string(t.substr(0, space));
}

// "%Y-%m-%d %H:%M" as a local date-time (two-digit hour and minute).
std::optional<qt::LocalDateTime> parse_minutes(std::string_view t) {
  const std::size_t space = t.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view time = t.substr(space + 1);
  // Exactly five characters are required, so a one-digit hour or added seconds are refused.
  if (time.size() != 5 || time[2] != ':') return std::nullopt;
  for (std::size_t i : {0u, 1u, 3u, 4u})
    if (time[i] < '0' || time[i] > '9') return std::nullopt;
  const int h = (time[0] - '0') * 10 + (time[1] - '0');
  const int m = (time[3] - '0') * 10 + (time[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  const std::optional<std::int64_t> day = qt::parse_date_text(t.substr(0, space));
  if (!day) return std::nullopt;
  // The time is held as seconds of the day: 09:30 is 9 * 3600 + 30 * 60 = 34200.
  return qt::LocalDateTime{*day, h * 3600 + m * 60, 0};
}

ec::UtcInstant instant_of_ms(std::int64_t ms) { return ec::UtcInstant::of_ms(ms); }

const char* frequency_word(RepeatFrequency f) {
  switch (f) {
    case RepeatFrequency::Daily: return "DAILY";
    case RepeatFrequency::Weekly: return "WEEKLY";
    case RepeatFrequency::Monthly: return "MONTHLY";
    case RepeatFrequency::Yearly: return "YEARLY";
    // None ends up here, so a repeat switched off is written as a word of its own.
    default: return "NEVER";
  }
}

}  // namespace

std::variant<ec::UtcInstant, std::string> editor_datetime_parse(const qt::TimeZone* zone, std::string_view text,
                                                                std::optional<ec::UtcInstant> opened,
                                                                int default_hour) {
  const std::string_view t = daxo::trim_unicode_whitespace(text);
  // Text the user left as it was shown gives back the opened instant itself. Parsing it again
  // would drop anything finer than a minute, and could pick the other instant when the local time
  // occurs twice.
  if (opened) {
    const std::string shown = local_minutes_text(zone, *opened);
    if (!shown.empty() && t == shown) return *opened;
  }
  std::optional<qt::LocalDateTime> local = parse_minutes(t);
  if (!local) {
    // A bare date takes the default hour, which is 9 for the start and 10 for the end. A text with
    // a space must carry a readable time, so "2024-05-01 9:00" is refused rather than read as a
    // date.
    if (const std::optional<std::int64_t> day = qt::parse_date_text(t); day && t.find(' ') == std::string_view::npos)
      local = qt::LocalDateTime{*day, default_hour * 3600, 0};
  }
  if (!local) return std::string(ui_text(kTimeForm));
  const qt::LocalResolution resolved = qt::resolve_local(zone, *local);
  // No instant matches when the clock is set forward over this local time. When it occurs twice,
  // the earlier instant is used.
  if (resolved.empty()) return std::string(ui_text(kLocalTimeMissing));
  return instant_of_ms(*resolved.earlier());
}

std::variant<ec::ExternalEvent, std::string> editor_edited_event(const ExternalEventEditorState& s,
                                                                 const ec::ExternalEvent& opened,
                                                                 const qt::TimeZone* zone) {
  // Starting from a copy of the opened event keeps the stored value of every field that is not
  // assigned below.
  ec::ExternalEvent edited = opened;
  const std::string_view title = daxo::trim_unicode_whitespace(s.title);
  if (title.empty()) return std::string(ui_text(kEnterTitle));
  std::int64_t start_day = 0;
  if (s.all_day) {
    const std::optional<std::int64_t> start = qt::parse_date_text(first_word(s.start_text));
    if (!start) return std::string(ui_text(kStartDateForm));
    const std::optional<std::int64_t> end = qt::parse_date_text(first_word(s.end_text));
    if (!end) return std::string(ui_text(kEndDateForm));
    if (*end < *start) return std::string(ui_text(kEndBeforeStart));
    if (!qt::day_in_range(*end + 1)) return std::string(ui_text(kEndOutOfRange));
    // The stored end is the day after the last one, while the editor shows the last day itself: 1
    // to 3 May is stored as 1 May and 4 May. That added day is why the range check above tests the
    // end plus one.
    edited.time = ec::AllDayTime{*start, *end + 1};
    start_day = *start;
  } else {
    const auto* was = std::get_if<ec::TimedTime>(&opened.time);
    // Only an event that was timed when opened has instants to preserve; one that was all-day is
    // parsed from its text alone.
    auto start = editor_datetime_parse(zone, s.start_text, was ? std::optional(was->start_utc) : std::nullopt, 9);
    if (auto* m = std::get_if<std::string>(&start)) return std::move(*m);
    auto end = editor_datetime_parse(zone, s.end_text, was ? std::optional(was->end_utc) : std::nullopt, 10);
    if (auto* m = std::get_if<std::string>(&end)) return std::move(*m);
    const ec::UtcInstant a = std::get<ec::UtcInstant>(start), b = std::get<ec::UtcInstant>(end);
    // Equal instants are refused too, unlike all-day events, which may start and end on the same
    // day.
    if (!(a < b)) return std::string(ui_text(kEndNotAfterStart));
    edited.time = ec::TimedTime{a, b, std::string(qt::time_zone_name(zone))};
    // The repeat end is a calendar day, so the start is reduced to its day in the event's zone to
    // compare the two. The UTC day serves only when no local date can be had.
    start_day = qt::local_date_of_utc_ms(zone, a.ms()).value_or(qt::utc_day_of_ms(a.ms()));
  }
  edited.calendar_id = s.calendar_id;
  edited.title = std::string(title);
  edited.description = s.description;
  edited.location = s.location;

  // With no flag set the source JSON is returned exactly as it was opened, without being parsed
  // and written again.
  if (!s.reminders_changed && !s.availability_changed && !s.repeat_changed) return edited;
  daxo::Result<json::JsonValue> parsed = json::parse_json_value(opened.source_json);
  // Source text that is unreadable, null or not an object is replaced by an empty object, so the
  // keyed writes below work. In a readable object the other keys are kept.
  json::JsonValue source = parsed.ok() && !parsed.value().is_null() ? std::move(parsed.value()) : json::JsonValue::object();
  if (!source.is_object()) source = json::JsonValue::object();
  if (s.reminders_changed) {
    const ReminderChoice& r = s.reminders;
    switch (r.mode) {
      case ReminderMode::Keep: source["tovra_reminder_override"] = nullptr; break;
      case ReminderMode::CalendarDefault: source["tovra_reminder_override"] = {{"mode", "default"}}; break;
      case ReminderMode::None: source["tovra_reminder_override"] = {{"mode", "none"}}; break;
      case ReminderMode::Popup: {
        // The set drops repeats, so a size difference reveals duplicates: {10, 10} gives 1 against
        // 2. The list must hold one to five different offsets, none above 40320 minutes (28 days).
        const std::unordered_set<std::int32_t> distinct(r.minutes.begin(), r.minutes.end());
        const bool bad = r.minutes.empty() || r.minutes.size() > 5 || distinct.size() != r.minutes.size() ||
                         std::any_of(r.minutes.begin(), r.minutes.end(), [](std::int32_t m) { return m > 40320; });
        if (bad) return std::string(ui_text(kReminderTimes));
        json::JsonValue minutes = json::JsonValue::array();
        for (std::int32_t m : r.minutes) minutes.push_back(m);
        source["tovra_reminder_override"] = {{"minutes", std::move(minutes)}, {"mode", "popup"}};
        break;
      }
    }
  }
  if (s.availability_changed) source["tovra_availability_override"] = s.free ? "free" : "busy";
  if (s.repeat_changed) {
    if (!s.repeat_editable) return std::string(ui_text(kRecurrenceFixed));
    // A repeat that ends on the start day itself is allowed.
    if (s.repeat_until && *s.repeat_until < start_day) return std::string(ui_text(kRepeatEndBeforeStart));
    const std::uint32_t interval = std::clamp<std::uint32_t>(s.repeat_interval, 1, 999);
    // A repeat without an end date is written as JSON null.
    json::JsonValue until = s.repeat_until ? json::JsonValue(qt::format_date_text(*s.repeat_until)) : json::JsonValue();
    source["tovra_recurrence_override"] = {
        {"frequency", frequency_word(s.repeat_frequency)}, {"interval", interval}, {"until", std::move(until)}};
  }
  edited.source_json.clear();
  json::write_json_value(edited.source_json, source);
  return edited;
}

daxo::Status external_event_save_start(const EditorTaskHandles& handles, std::string calendar_id,
                                       ec::ExternalEvent edited, std::string planned_google_id) {
  // Owner and store are obtained before the request is filled, so a failure of either returns its
  // error and no task is started.
  daxo::Result<std::string> owner = ec::connected_calendars_owner();
  if (!owner.ok()) return owner.error();
  daxo::Result<ec::ExternalCalendarStore> store = ec::external_calendar_store_open(handles.store);
  if (!store.ok()) return store.error();
  ec::GoogleEventSaveRequest request;
  request.owner = std::move(owner).value();
  request.calendar_id = std::move(calendar_id);
  request.event = std::move(edited);
  request.store = std::move(store).value();
  // The planned id is passed on only for an event that has no remote id yet. The test reads
  // request.event, so it must follow the move of the edited event into the request.
  if (!planned_google_id.empty() && request.event.remote_id.empty()) request.planned_id = std::move(planned_google_id);
  request.series = ec::series_coordinator();
  return ec::google_event_save_start(handles.task, std::move(request));
}

void external_event_save_plan(const EditorTaskHandles& handles, const EditorStateHandle& state,
                              const ec::ExternalEvent& opened, const qt::TimeZone* zone,
                              const ov::OverlayHandles& overlays, ov::OverlayId editor) {
  // The state is copied under its lock and checked without it: the task
  // slot's lock is never taken while the state's is held.
  const ExternalEventEditorState copy = state->copy();
  std::variant<ec::ExternalEvent, std::string> edited = editor_edited_event(copy, opened, zone);
  if (auto* refusal = std::get_if<std::string>(&edited)) {
    (void)external_event_error_dialog(overlays, std::move(*refusal));
    return;
  }
  ec::ExternalEvent event = std::move(std::get<ec::ExternalEvent>(edited));
  // The calendar id is copied out first because the event is moved in the same call, where the
  // order in which arguments are evaluated is not fixed.
  std::string calendar_id = event.calendar_id;
  daxo::Status started = external_event_save_start(handles, std::move(calendar_id), std::move(event), copy.planned_google_id);
  if (!started.ok()) {
    (void)external_event_error_dialog(overlays, std::string(started.error().message()));
    return;
  }
  // Reached only once the task has started. The editor is not closed here; its id is put in the
  // slot for that.
  shared_result_slot_set(handles.dialog_close, editor);
}

TextId delete_confirmation_text(bool following, bool all) {
  // The following scope takes precedence when both flags are set.
  if (following) return TextId{20, 127};
  if (all) return TextId{20, 128};
  return TextId{8, 11};
}

ov::OverlayId external_event_delete_confirm(const DeleteCapture& capture, const ov::OverlayHandles& overlays,
                                            ov::OverlayId editor) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  ov::DialogOptions options = host::message_dialog_options(theme);
  options.title = std::string(ui_text(TextId{8, 4}));
  options.content = std::string(ui_text(delete_confirmation_text(capture.following, capture.all)));
  ov::DialogButtonSpec cancel;
  cancel.label = std::string(ui_text(TextId{1, 2}));
  cancel.style = daxo::quorrel_renderer::button_style_from_theme(theme);
  cancel.closes_dialog = true;
  ov::DialogButtonSpec remove;
  remove.label = std::string(ui_text(TextId{1, 4}));
  // The style is copied from the cancel button, so this must come before that button is moved into
  // the options.
  remove.style = cancel.style;
  remove.is_default = true;
  // The capture and the editor's id are copied into the action, as it runs after this function has
  // returned.
  remove.action = [capture, editor](const ov::OverlayHandles& h, ov::OverlayId own, ov::WidgetId) {
    external_event_delete_confirmed(capture, h, own, editor);
  };
  options.buttons = {std::move(cancel), std::move(remove)};
  options.min_size = ov::Size2{280, 0};
  options.max_size = ov::Size2{480, 600};
  return ov::overlay_open(overlays, host::dialog_style_from_theme(), std::move(options));
}

void external_event_delete_confirmed(const DeleteCapture& capture, const ov::OverlayHandles& overlays,
                                     ov::OverlayId confirmation, ov::OverlayId editor) {
  daxo::Status started = daxo::ok_status();
  // Deleting without a scope needs only the store handle and the event. The scoped delete also
  // needs the owner, an opened store and the series coordinator.
  if (!capture.following && !capture.all) {
    started = ec::external_event_delete_start(capture.handles.store, capture.handles.task, capture.event);
  } else {
    daxo::Result<std::string> owner = ec::connected_calendars_owner();
    // The store is opened only when the owner is known; otherwise its result carries the owner's
    // error. The checks below test the owner first, so that error is the one reported.
    daxo::Result<ec::ExternalCalendarStore> store =
        owner.ok() ? ec::external_calendar_store_open(capture.handles.store)
                   : daxo::Result<ec::ExternalCalendarStore>(owner.error());
    if (!owner.ok()) {
      started = owner.error();
    } else if (!store.ok()) {
      started = store.error();
    } else {
      ec::ScopedDeleteRequest request;
      request.calendar_id = capture.calendar_id;
      request.event = capture.event;
      request.owner = std::move(owner).value();
      request.store = std::move(store).value();
      request.series = ec::series_coordinator();
      started = ec::external_event_delete_scoped_start(capture.handles.task, std::move(request));
    }
  }
  // On a failed start both the confirmation and the editor stay open, so the user can try again or
  // cancel.
  if (!started.ok()) {
    (void)external_event_error_dialog(overlays, std::string(started.error().message()));
    return;
  }
  // The dialogs close as soon as the delete has started, without waiting for it to finish.
  ov::overlay_close(overlays, confirmation);
  ov::overlay_close(overlays, editor);
}

}  // namespace daxo_app_shared::shell::external_event
