#include "shell/dialogs/events/field_handlers.hpp"

#include <algorithm>
#include <tuple>

#include "quorrel_base/text.hpp"
#include "quorrel_time/civil.hpp"
#include "shell/dialogs/events/event_encodings.hpp"
#include "shell/dialogs/events/repeat_rule.hpp"

namespace daxo_app_shared::shell::events {

namespace qt = daxo::quorrel_time;

namespace {

bool date_valid(const DateTimeFields& f) { return date_fields_valid(f); }

auto date_key(const DateTimeFields& f) { return std::tuple(f.year, f.month, f.day); }
auto time_key(const DateTimeFields& f) { return std::tuple(f.hour, f.minute); }

void set_date(DateTimeFields& to, const DateTimeFields& from) {
  to.year = from.year;
  to.month = from.month;
  to.day = from.day;
}

void set_time(DateTimeFields& to, std::int32_t hour, std::int32_t minute) {
  to.hour = hour;
  to.minute = minute;
}

constexpr std::int64_t kMinutesPerDay = 24 * 60;

// Wall-clock minutes since the epoch's midnight; none for fields that are no
// valid date and time.
std::optional<std::int64_t> local_minutes(const DateTimeFields& f) {
  if (!date_time_fields_valid(f)) return std::nullopt;
  const auto day = qt::days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  if (!day) return std::nullopt;
  return (*day - qt::kUnixEpochDay) * kMinutesPerDay + f.hour * 60 + f.minute;
}

// The day of a minute count, rounded down.
std::int64_t day_of_minutes(std::int64_t minutes) {
  return minutes >= 0 ? minutes / kMinutesPerDay : -((-minutes + kMinutesPerDay - 1) / kMinutesPerDay);
}

std::optional<DateTimeFields> fields_of_minutes(std::int64_t minutes) {
  const auto local = qt::local_datetime_of_ms(minutes * 60000);
  if (!local) return std::nullopt;
  return date_time_fields_of(*local);
}

// Both pickers: an end date before the start date becomes the start date,
// and a timed event's end on the start's day is not before its start.
void keep_end_after_start(EventDraft& d) {
  if (!date_valid(d.start) || !date_valid(d.end)) return;
  if (date_key(d.end) < date_key(d.start)) set_date(d.end, d.start);
  if (!d.all_day && date_key(d.end) == date_key(d.start) && time_key(d.end) < time_key(d.start)) {
    set_time(d.end, d.start.hour, d.start.minute);
  }
}

}  // namespace

void draft_set_calendar(EventDraft& draft, std::string_view id, std::string_view name) {
  draft.calendar_id = std::string(daxo::trim_unicode_whitespace(id));
  draft.calendar_name = draft_calendar_name(name);
}

void draft_set_special_day(EventDraft& draft, bool special_day) {
  draft.special_day = special_day;
  if (special_day) draft.all_day = true;
}

void draft_set_all_day(EventDraft& draft, bool all_day) {
  draft.all_day = all_day;
  if (all_day) {
    set_time(draft.start, 0, 0);
    set_time(draft.end, 23, 59);
  }
}

void draft_set_availability(EventDraft& draft, std::string_view code) { draft.transparent = code == "transparent"; }

void draft_set_repeat_frequency(EventDraft& draft, std::string_view word) {
  const std::uint8_t code = parse_rrule_frequency(word);
  const RepeatFrequency frequency =
      code == kUnknownFrequency ? RepeatFrequency::Never : static_cast<RepeatFrequency>(code);
  draft.repeat_frequency = frequency;
  if (frequency == RepeatFrequency::Never) {
    draft.repeat_until.reset();
    if (draft.repeat_interval == 0) draft.repeat_interval = 1;
  } else {
    if (!draft.special_day && draft.frame_time_zone == nullptr) draft.frame_time_zone = draft.time_zone;
    if (frequency == RepeatFrequency::Minutely) {
      // A negative interval (never one a picker gives) is lifted too.
      if (draft.repeat_interval < 31) draft.repeat_interval = 30;
    } else if (draft.repeat_interval == 0) {
      draft.repeat_interval = 1;
    }
  }
  draft.rule_changed = true;
}

void draft_set_repeat_interval(EventDraft& draft, std::int32_t value, std::int32_t minimum) {
  draft.repeat_interval = std::max(value, minimum);
  draft.rule_changed = true;
}

bool draft_set_frame_zone(EventDraft& draft, std::string_view name) {
  const TimeZone* zone = qt::find_time_zone(name);
  if (zone == nullptr) return false;
  draft.frame_time_zone = zone;
  return true;
}

void draft_set_repeat_until(EventDraft& draft, std::optional<DateTimeFields> until) {
  draft.repeat_until = until;
  draft.rule_changed = true;
}

DateTimeFields repeat_until_initial(const EventDraft& draft) { return draft.repeat_until.value_or(draft.end); }

PickerDates picker_dates(const EventDraft& draft) {
  PickerDates dates{draft.start, std::nullopt};
  if (draft.end_date_chosen && date_valid(draft.end) &&
      (!date_valid(draft.start) || date_key(draft.end) >= date_key(draft.start))) {
    dates.end = draft.end;
  }
  return dates;
}

void draft_apply_picked_start(EventDraft& draft, const PickedDateTime& picked) {
  // The event's length before the change: wall-clock minutes for a timed
  // event, whole days for an all-day one; an hour (a day's event) when the
  // old times give none.
  const std::optional<std::int64_t> old_start = local_minutes(draft.start);
  const std::optional<std::int64_t> old_end = local_minutes(draft.end);
  std::int64_t length = draft.all_day ? 0 : 60;
  if (old_start && old_end) {
    if (draft.all_day) {
      length = std::max<std::int64_t>(0, day_of_minutes(*old_end) - day_of_minutes(*old_start));
    } else if (*old_end > *old_start) {
      length = *old_end - *old_start;
    }
  }
  const bool date_changed = !date_valid(draft.start) || date_key(picked.value) != date_key(draft.start);

  draft.start = picked.value;
  if (draft.all_day) set_time(draft.start, 0, 0);
  // The end keeps the length from the new start: always while it follows the
  // start (no end date chosen), with "Also move end date", and when only the
  // start's time changed. A chosen end date the user did not ask to move
  // stays (on the sheet's end date when it holds one), unless the event
  // would then end before it starts.
  const bool follows = !draft.end_date_chosen || picked.also_move_end || !date_changed;
  if (!follows) {
    if (picked.range_end && date_valid(*picked.range_end)) set_date(draft.end, *picked.range_end);
    if (draft.all_day) set_time(draft.end, 23, 59);
  }
  const std::optional<std::int64_t> start = local_minutes(draft.start);
  const std::optional<std::int64_t> end = local_minutes(draft.end);
  const bool ends_after = start && end &&
                          (draft.all_day ? day_of_minutes(*end) >= day_of_minutes(*start) : *end > *start);
  if ((follows || !ends_after) && start) {
    const std::int64_t moved = draft.all_day ? (day_of_minutes(*start) + length) * kMinutesPerDay + 23 * 60 + 59
                                             : *start + length;
    if (std::optional<DateTimeFields> fields = fields_of_minutes(moved)) draft.end = *fields;
  }
}

void draft_apply_picked_end(EventDraft& draft, const PickedDateTime& picked) {
  draft.end = picked.value;
  if (picked.range_end) draft.end_date_chosen = true;
  if (draft.all_day) set_time(draft.end, 23, 59);
  keep_end_after_start(draft);
}

}  // namespace daxo_app_shared::shell::events
