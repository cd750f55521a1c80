/*
 * Turns a reminder into display text and picker values, and writes picker changes back into it. A
 * reminder carries one of two timings: `offset_ms` before the start for an ordinary event, or
 * `day_offset` with `time_of_day` for a special day, and whether `offset_ms` is present tells them
 * apart. The row editor's copy comes from reminder_draft_for, which makes the timing fit the
 * event; the range and number functions then feed its pickers, and reminder_picker_changed stores
 * each choice.
 */
#include "shell/dialogs/events/reminder_options.hpp"

#include <cstdio>

#include "quorrel_texts/translations.hpp"

namespace daxo_app_shared::shell::events {

namespace {

constexpr std::int64_t kMsPerMinute = 60000;
// 9 * 60 minutes after midnight.
constexpr std::int32_t kDefaultLocalMinutes = 540;  // 09:00

std::string label_of(std::string_view code) {
  if (code == "email") return std::string(ui_text(TextId{8, 46}));
  if (code == "notification") return std::string(ui_text(TextId{8, 45}));
  if (code == "group") return std::string(ui_text(TextId{8, 42}));
  if (code == "personal") return std::string(ui_text(TextId{8, 41}));
  if (code == "normal") return std::string(ui_text(TextId{8, 48}));
  if (code == "urgent") return std::string(ui_text(TextId{8, 49}));
  return std::string(code);
}

// An offset decides the wording when present: 0 has its own text, 600000 counts as 10 minutes, and
// 90000, not being whole minutes, counts as 90 seconds.
std::string timing_text(const EventReminder& r) {
  if (r.offset_ms) {
    if (*r.offset_ms == 0) return std::string(ui_text(TextId{3, 9}));
    if (*r.offset_ms % kMsPerMinute == 0) {
      return fill_placeholder(ui_text(TextId{3, 10}), "{count}", std::to_string(*r.offset_ms / kMsPerMinute));
    }
    return fill_placeholder(ui_text(TextId{3, 11}), "{count}", std::to_string(*r.offset_ms / 1000));
  }
  // Days before the event are stored as negative numbers: `day_offset` -1 with `time_of_day` 540
  // gives the count 1 and the time "09:00".
  const std::int32_t minutes = r.time_of_day.value_or(0);
  char time[32];
  std::snprintf(time, sizeof time, "%02d:%02d", minutes / 60, minutes % 60);
  const std::string text =
      fill_placeholder(ui_text(TextId{3, 12}), "{count}", std::to_string(-static_cast<std::int64_t>(r.day_offset.value_or(0))));
  return fill_placeholder(text, "{time}", time);
}

// Fills one kind of timing and clears the other, so a reminder never carries both.
void set_new_timing(EventReminder& r, bool special_day) {
  if (special_day) {
    r.offset_ms.reset();
    r.day_offset = 0;
    r.time_of_day = kDefaultLocalMinutes;
  } else {
    r.offset_ms = 10 * kMsPerMinute;
    r.day_offset.reset();
    r.time_of_day.reset();
  }
}

}  // namespace

std::string reminder_summary_text(const EventReminder& reminder) {
  static constexpr std::string_view kSeparator = " \xc2\xb7 ";
  std::string out = timing_text(reminder);
  for (const std::string* code : {&reminder.delivery, &reminder.audience, &reminder.importance}) {
    out += kSeparator;
    out += label_of(*code);
  }
  return out;
}

PickerRange reminder_picker_range(ReminderPicker picker) {
  switch (picker) {
    case ReminderPicker::DaysBefore: return {0, 28};
    case ReminderPicker::Hour: return {0, 23};
    case ReminderPicker::Minute: return {0, 59};
    // 40320 minutes are 28 days, the same limit as kMaxReminderOffsetMs.
    case ReminderPicker::MinutesBefore: return {0, 40320};
    default: return {0, 0};
  }
}

// Converts the stored units to the picker's: `day_offset` -3 shows 3, `time_of_day` 570 shows hour
// 9 and minute 30, and an offset of 90000 ms is cut to 1 minute.
std::int32_t reminder_picker_number(const EventReminder& r, ReminderPicker picker) {
  const std::int32_t minutes = r.time_of_day.value_or(kDefaultLocalMinutes);
  switch (picker) {
    case ReminderPicker::DaysBefore: return -r.day_offset.value_or(0);
    case ReminderPicker::Hour: return minutes / 60;
    case ReminderPicker::Minute: return minutes % 60;
    case ReminderPicker::MinutesBefore: return static_cast<std::int32_t>(r.offset_ms.value_or(0) / kMsPerMinute);
    default: return 0;
  }
}

// The second text of each option is the code that reminder_picker_changed stores as the audience.
// With neither permission the list is empty.
std::vector<qib::PickerOption> reminder_audience_options(bool can_edit_personal, bool can_manage_group) {
  std::vector<qib::PickerOption> options;
  if (can_edit_personal) options.push_back({std::string(ui_text(TextId{8, 41})), "personal"});
  if (can_manage_group) options.push_back({std::string(ui_text(TextId{8, 42})), "group"});
  return options;
}

void reminder_picker_changed(EventReminder& r, ReminderPicker picker, const qib::InputButtonEvent& change) {
  if (const auto* chosen = std::get_if<qib::OptionChosen>(&change)) {
    switch (picker) {
      case ReminderPicker::Audience: r.audience = chosen->value; break;
      case ReminderPicker::Delivery: r.delivery = chosen->value; break;
      case ReminderPicker::Importance: r.importance = chosen->value; break;
      default: break;
    }
    return;
  }
  const auto* set = std::get_if<qib::NumberSet>(&change);
  if (set == nullptr) return;
  const std::int32_t n = set->number;
  switch (picker) {
    case ReminderPicker::DaysBefore: r.day_offset = -n; break;
    // Replaces the hour and keeps the minutes: 570 (09:30) with hour 14 becomes 14 * 60 + 30 =
    // 870.
    case ReminderPicker::Hour: r.time_of_day = n * 60 + (r.time_of_day ? *r.time_of_day % 60 : 0); break;
    // The division drops the old minutes before the new ones are added: 570 with minute 45 becomes
    // 540 + 45 = 585.
    case ReminderPicker::Minute: r.time_of_day = (r.time_of_day ? *r.time_of_day / 60 * 60 : 0) + n; break;
    // Widened before multiplying, because 40320 * 60000 = 2419200000 does not fit in 32 bits.
    case ReminderPicker::MinutesBefore: r.offset_ms = static_cast<std::int64_t>(n) * kMsPerMinute; break;
    default: break;
  }
}

EventReminder reminder_draft_for(const std::vector<EventReminder>& reminders, std::optional<std::size_t> index,
                                 bool special_day, bool can_edit_personal) {
  if (index && *index < reminders.size()) {
    // A copy, so the list stays unchanged until the draft is applied. The timing fits when an
    // offset is present for an ordinary event and absent for a special day; equal flags below
    // therefore mean a mismatch.
    EventReminder r = reminders[*index];
    // A reminder of the other kind of event keeps its texts, not its timing.
    if (r.offset_ms.has_value() == special_day) set_new_timing(r, special_day);
    return r;
  }
  // Also reached when the index is no longer in the list.
  EventReminder r;
  set_new_timing(r, special_day);
  r.audience = can_edit_personal ? "personal" : "group";
  r.delivery = "notification";
  r.importance = "normal";
  return r;
}

}  // namespace daxo_app_shared::shell::events
