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
  draft.start = picked.value;
  if (draft.all_day) set_time(draft.start, 0, 0);
  std::optional<DateTimeFields> target = draft.start;
  if (draft.end_date_chosen) {
    std::optional<DateTimeFields> second;
    if (picked.also_move_end) {
      second = picked.value;
    } else if (picked.range_end) {
      second = *picked.range_end;
    } else if (date_valid(draft.end)) {
      second = draft.end;
    }
    if (second) {
      if (date_valid(*second) && date_key(*second) > date_key(*target)) target = *second;
    } else {
      target.reset();
    }
  }
  if (target && (!date_valid(draft.end) || date_key(draft.end) != date_key(*target))) {
    set_date(draft.end, *target);
    if (draft.all_day) set_time(draft.end, 23, 59);
  }
  keep_end_after_start(draft);
}

void draft_apply_picked_end(EventDraft& draft, const PickedDateTime& picked) {
  draft.end = picked.value;
  if (picked.range_end) draft.end_date_chosen = true;
  if (draft.all_day) set_time(draft.end, 23, 59);
  keep_end_after_start(draft);
}

}  // namespace daxo_app_shared::shell::events
