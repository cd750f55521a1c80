/*
 * Turns a stored or new calendar event into the values the editor shows, and finishes a save or
 * delete once its task has an outcome. The plain fields come from the event record, while repeat,
 * availability, reminders and scope are read from its source JSON, with separate reminder rules
 * for Google and for other calendars. The JSON readers return none for a shape they can't show,
 * and their callers turn that into a custom repeat or kept reminders instead of a partial reading.
 * On the task side, the editor's id waits in a shared slot until an outcome is taken, and that
 * step empties the slot whether the job succeeded or failed.
 */
#include "shell/dialogs/external_event/editor_state.hpp"

#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "host/app/host_dialogs.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::shell::external_event {

namespace {

// The pointer refers into `object`, so it is valid only while that value lives unchanged. A key
// present with a JSON null gives a non-null pointer, so callers still check the type.
const json::JsonValue* member(const json::JsonValue& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

bool is_text(const json::JsonValue* v, std::string_view text) {
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

bool non_empty_text(const json::JsonValue* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

// A JSON number without fraction or exponent, in range.
std::optional<std::int64_t> whole_number(const json::JsonValue* v, std::int64_t lo, std::int64_t hi) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are compared before the cast, because one above the signed 64-bit maximum
  // would turn negative and pass a signed upper check. This branch doesn't test `lo`, so `lo` must
  // not be above zero and `hi` must not be negative; both callers pass 0 and 40320.
  if (v->is_number_unsigned()) {
    const std::uint64_t u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  const std::int64_t n = v->get<std::int64_t>();
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

std::string two(std::int32_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}


// The whole text must be consumed, so "12x" gives none, as do a sign, an empty text and a value
// too large for 32 bits.
std::optional<std::uint32_t> digits(std::string_view s) {
  std::uint32_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// UNTIL: a date "%Y%m%d", or a UTC date-time "%Y%m%dT%H%M%SZ" reduced to its
// date in the start zone.
std::optional<std::int64_t> until_day(std::string_view v, const qt::TimeZone* start_zone) {
  const auto date_of = [](std::string_view d) -> std::optional<std::int64_t> {
    // Length and digits are checked first, so each fixed slice below is sure to parse and can be
    // dereferenced.
    if (d.size() != 8 || !all_digits(d)) return std::nullopt;
    return qt::days_from_civil(*digits(d.substr(0, 4)), *digits(d.substr(4, 2)), *digits(d.substr(6, 2)));
  };
  if (v.size() == 8) return date_of(v);
  if (v.size() != 16 || v[8] != 'T' || v[15] != 'Z' || !all_digits(v.substr(9, 6))) return std::nullopt;
  const std::optional<std::int64_t> day = date_of(v.substr(0, 8));
  if (!day) return std::nullopt;
  const std::uint32_t h = *digits(v.substr(9, 2)), m = *digits(v.substr(11, 2)), s = *digits(v.substr(13, 2));
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  // Day numbers count from another origin than the Unix epoch, hence the subtraction. The zone can
  // move the date: 20240301T030000Z in a zone five hours behind UTC is 22:00 on the day before, so
  // the result is 2024-02-29.
  const std::int64_t utc_ms = (*day - qt::kUnixEpochDay) * qt::kMsPerDay + (h * 3600 + m * 60 + s) * 1000LL;
  return qt::local_date_of_utc_ms(start_zone, utc_ms);
}

struct ParsedRule {
  RepeatFrequency frequency = RepeatFrequency::None;
  std::uint32_t interval = 1;
  std::optional<std::int64_t> until;
};

// Accepts only FREQ, INTERVAL and UNTIL, in any order and each at most once, with FREQ required.
// "FREQ=WEEKLY;INTERVAL=2" is cut at index 11, then read on from 12, giving weekly with interval
// 2.
std::optional<ParsedRule> parse_rrule(std::string_view text, const qt::TimeZone* start_zone) {
  ParsedRule rule;
  bool freq = false, interval = false, until = false;
  std::size_t from = 0;
  while (true) {
    const std::size_t semi = text.find(';', from);
    const std::string_view part = text.substr(from, semi == std::string_view::npos ? std::string_view::npos : semi - from);
    const std::size_t eq = part.find('=');
    // An empty part has no "=", so an empty rule or a trailing ";" is refused here.
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
    if (key == "FREQ" && !freq) {
      freq = true;
      if (value == "DAILY") rule.frequency = RepeatFrequency::Daily;
      else if (value == "WEEKLY") rule.frequency = RepeatFrequency::Weekly;
      else if (value == "MONTHLY") rule.frequency = RepeatFrequency::Monthly;
      else if (value == "YEARLY") rule.frequency = RepeatFrequency::Yearly;
      else return std::nullopt;
    } else if (key == "INTERVAL" && !interval) {
      interval = true;
      // One leading "+" is dropped because digits() takes no sign: "+2" reads as 2, "++2" is
      // refused.
      const std::optional<std::uint32_t> n = digits(value.starts_with('+') ? value.substr(1) : value);
      if (!n || *n < 1 || *n > 999) return std::nullopt;
      rule.interval = *n;
    } else if (key == "UNTIL" && !until) {
      until = true;
      rule.until = until_day(value, start_zone);
      if (!rule.until) return std::nullopt;
    } else {
      // Reached by a repeated key as well as by one such as COUNT or BYDAY. Ignoring it would show
      // a simpler rule than the event has.
      return std::nullopt;
    }
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  if (!freq) return std::nullopt;
  return rule;
}

void read_recurrence(ExternalEventEditorState& s, const json::JsonValue* recurrence, const qt::TimeZone* start_zone) {
  if (!recurrence || !recurrence->is_array() || recurrence->empty()) return;
  // Custom is set before the checks, so each early return below leaves it set. It is cleared only
  // after the single line has parsed completely; a rule accompanied by a second line therefore
  // stays custom.
  s.repeat_custom = true;
  if (recurrence->size() != 1) return;
  const json::JsonValue& line = (*recurrence)[0];
  if (!line.is_string()) return;
  const std::string& text = line.get_ref<const std::string&>();
  if (text.size() < 6 || !text.starts_with("RRULE:")) return;
  const std::optional<ParsedRule> rule = parse_rrule(std::string_view(text).substr(6), start_zone);
  if (!rule) return;
  s.repeat_custom = false;
  s.repeat_frequency = rule->frequency;
  s.repeat_interval = rule->interval;
  s.repeat_until = rule->until;
}

// Popup minutes from a list whose every entry passes `minutes_of`, at most
// five; none otherwise.
template <class F>
std::optional<std::vector<std::int32_t>> popup_list(const json::JsonValue& list, F minutes_of) {
  if (list.size() > 5) return std::nullopt;
  std::vector<std::int32_t> out;
  for (const json::JsonValue& entry : list) {
    const std::optional<std::int32_t> m = minutes_of(entry);
    // One entry that can't be shown rejects the whole list, so the caller keeps the event's
    // reminders rather than showing some of them.
    if (!m) return std::nullopt;
    out.push_back(*m);
  }
  return out;
}

ReminderChoice google_reminders(const json::JsonValue& source, bool existing) {
  const json::JsonValue* reminders = member(source, "reminders");
  // With no reminders member, a stored event keeps what it has and a new one starts on the
  // calendar's default.
  if (!reminders) return {existing ? ReminderMode::Keep : ReminderMode::CalendarDefault, {}};
  if (!reminders->is_object() || reminders->empty()) return {ReminderMode::None, {}};
  const json::JsonValue* use_default = member(*reminders, "useDefault");
  if (use_default && use_default->is_boolean() && use_default->get<bool>()) return {ReminderMode::CalendarDefault, {}};
  const json::JsonValue* overrides = member(*reminders, "overrides");
  if (!overrides || !overrides->is_array()) return {ReminderMode::None, {}};
  // An email override or a sixth entry makes the list fail, which falls through to Keep.
  if (auto list = popup_list(*overrides, reminder_override_minutes)) return {ReminderMode::Popup, std::move(*list)};
  return {ReminderMode::Keep, {}};
}

ReminderChoice device_reminders(const json::JsonValue& source, bool existing) {
  const json::JsonValue* reminders = member(source, "reminders");
  if (!reminders || !reminders->is_array()) return {existing ? ReminderMode::Keep : ReminderMode::None, {}};
  if (reminders->empty()) return {ReminderMode::None, {}};
  const json::JsonValue& first = (*reminders)[0];
  const json::JsonValue* is_default = member(first, "is_default");
  // The default mark counts only on a sole entry; in a longer list every entry must pass as a
  // popup with minutes.
  if (reminders->size() == 1 && is_default && is_default->is_boolean() && is_default->get<bool>())
    return {ReminderMode::CalendarDefault, {}};
  auto list = popup_list(*reminders, [](const json::JsonValue& e) -> std::optional<std::int32_t> {
    const json::JsonValue* popup = member(e, "is_popup");
    if (!popup || !popup->is_boolean() || !popup->get<bool>()) return std::nullopt;
    const auto m = whole_number(member(e, "minutes"), 0, 40320);
    if (!m) return std::nullopt;
    return static_cast<std::int32_t>(*m);
  });
  if (list) return {ReminderMode::Popup, std::move(*list)};
  return {ReminderMode::Keep, {}};
}

}  // namespace

// Seconds are dropped, not rounded: second 34270 of the day gives hour 9 and minute 571 % 60 = 31,
// so "09:31".
std::string local_minutes_text(const qt::TimeZone* zone, const ec::UtcInstant& at) {
  const std::optional<qt::LocalDateTime> local = qt::local_from_utc(zone, at.ms());
  if (!local) return std::string();
  return qt::format_date_text(local->day) + " " + two(local->second_of_day / 3600) + ":" +
         two(local->second_of_day / 60 % 60);
}

std::optional<std::int32_t> reminder_override_minutes(const json::JsonValue& entry) {
  if (!is_text(member(entry, "method"), "popup")) return std::nullopt;
  const auto m = whole_number(member(entry, "minutes"), 0, 40320);
  if (!m) return std::nullopt;
  return static_cast<std::int32_t>(*m);
}

BuiltEditorState editor_state_from_event(const ec::ExternalEvent& event, ec::ExternalCalendarKind kind, bool existing,
                                         const qt::TimeZone* editor_zone) {
  BuiltEditorState built;
  ExternalEventEditorState& s = built.state;
  s.calendar_id = event.calendar_id;
  s.title = event.title;
  s.description = event.description;
  s.location = event.location;
  if (const auto* all_day = std::get_if<ec::AllDayTime>(&event.time)) {
    s.all_day = true;
    s.start_text = qt::format_date_text(all_day->start_date);
    // The stored end is exclusive and the shown one inclusive: an event from day 10 to exclusive
    // day 12 shows day 11 as its end. If that day is outside the supported range, the start date
    // is shown instead.
    const std::int64_t last = all_day->end_date_exclusive - 1;
    s.end_text = qt::day_in_range(last) && last >= qt::min_day() ? qt::format_date_text(last)
                                                                 : qt::format_date_text(all_day->start_date);
  } else if (const auto* timed = std::get_if<ec::TimedTime>(&event.time)) {
    s.start_text = local_minutes_text(editor_zone, timed->start_utc);
    s.end_text = local_minutes_text(editor_zone, timed->end_utc);
  }

  daxo::Result<json::JsonValue> parsed = json::parse_json_value(event.source_json);
  const bool google = kind == ec::ExternalCalendarKind::Google;
  // The fields copied above survive unreadable JSON; the rest stay at their defaults, so the event
  // shows as busy, not repeating and scoped to this event only.
  if (!parsed.ok()) {
    s.reminders = {ReminderMode::Keep, {}};
    s.repeat_editable = google;
    return built;
  }
  const json::JsonValue& source = parsed.value();
  const json::JsonValue* scope = member(source, "tovra_edit_scope");
  if (is_text(scope, "following")) built.scope = ec::EditScope::ThisAndFollowing;
  else if (is_text(scope, "all")) built.scope = ec::EditScope::AllEvents;

  // A Google event naming a recurring parent is one occurrence, so its repeat is locked. For other
  // calendars the repeat opens only when the scope covers more than this event, so the scope must
  // be read first.
  s.repeat_editable = google ? !non_empty_text(member(source, "recurringEventId"))
                             : built.scope != ec::EditScope::ThisEvent;

  // A UTC UNTIL is turned into a date in the event's own start zone, which may differ from the
  // editor's. The editor's zone serves when the name is missing or unknown.
  const qt::TimeZone* start_zone = editor_zone;
  if (const json::JsonValue* start = member(source, "start")) {
    if (const json::JsonValue* name = member(*start, "timeZone"); name && name->is_string())
      if (const qt::TimeZone* z = qt::find_time_zone(name->get_ref<const std::string&>())) start_zone = z;
  }
  read_recurrence(s, member(source, "recurrence"), start_zone);

  // Any other value, or none, reads as busy.
  s.free = google ? is_text(member(source, "transparency"), "transparent") : is_text(member(source, "availability"), "free");
  s.reminders = google ? google_reminders(source, existing) : device_reminders(source, existing);
  return built;
}

DialogCloseSlot dialog_close_slot_new() { return std::make_shared<DialogCloseCell>(); }

void shared_result_slot_set(const DialogCloseSlot& slot, ov::OverlayId id) {
  if (!slot) return;
  std::lock_guard guard(slot->lock);
  slot->id = id;
}

EditorTaskHandles editor_task_handles_new(ec::ExternalCalendarStoreSlot store, host::FlagHandle reload) {
  EditorTaskHandles h;
  h.store = std::move(store);
  h.task = make_client_task_slot<ec::ExternalEventWritten>();
  h.dialog_close = dialog_close_slot_new();
  h.reload = std::move(reload);
  return h;
}

ov::OverlayId external_event_error_dialog(const ov::OverlayHandles& overlays, std::string message) {
  return host::open_message_dialog(overlays, std::string(ui_text(TextId{8, 3})), std::move(message));
}

// Without an outcome it returns before touching the close slot, so the editor's id keeps waiting
// while a job runs.
bool external_calendar_task_result_apply(const EditorTaskHandles& handles, const ov::OverlayHandles& overlays) {
  if (!handles.task) return false;
  std::optional<ClientTaskOutcome<ec::ExternalEventWritten>> outcome = handles.task->take_outcome();
  if (!outcome) return false;
  // Taken before the outcome is examined, so a failure also clears the id and a later success
  // can't close an editor through a stale one. A retry has to record its editor again.
  const std::optional<ov::OverlayId> editor = handles.dialog_close ? handles.dialog_close->take() : std::nullopt;
  if (const auto* failure = std::get_if<ClientTaskError>(&*outcome)) {
    (void)external_event_error_dialog(overlays, failure->text);
    return true;
  }
  if (editor) ov::overlay_close(overlays, *editor);
  if (handles.reload) handles.reload->store(true);
  return true;
}

}  // namespace daxo_app_shared::shell::external_event
