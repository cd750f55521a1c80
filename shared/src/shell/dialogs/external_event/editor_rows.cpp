/*
 * Applies a control's key or picked value to one editor state, and turns state texts into labels
 * and picker fields. Start and end are kept as plain text, a date alone or a date, a space and a
 * time, so the handlers edit them by splitting at whitespace. Changes to reminders, availability
 * and repeat are also marked in changed flags. editor_edited_event reads those flags to decide
 * which overrides to write, so a flag left wrong either loses the user's change or overwrites what
 * the event had.
 */
#include "shell/dialogs/external_event/editor_rows.hpp"

#include <algorithm>
#include <charconv>

#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::shell::external_event {

namespace {

// The result is a view into the caller's text, so it must be copied before that text is assigned.
// Without whitespace the whole trimmed text is returned.
std::string_view first_word(std::string_view text) {
  const std::string_view t = daxo::trim_unicode_whitespace(text);
  return t.substr(0, t.find_first_of(" \t\n\r"));
}

// The words after the first (empty when there is none).
std::string_view rest_after_space(std::string_view text) {
  // Only the first space splits, and one at the very front counts too, which is why
  // rows_start_picked trims the end text before asking for its time.
  const std::size_t space = text.find(' ');
  return space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
}

std::string two(std::int32_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

std::string count_text(TextId id, std::int64_t count) {
  return fill_placeholder(ui_text(id), "{count}", std::to_string(count));
}

}  // namespace

bool rows_calendar_chosen(ExternalEventEditorState& s, const std::vector<ec::ExternalCalendar>& choices,
                          std::string_view key) {
  for (const ec::ExternalCalendar& c : choices) {
    if (c.id != key) continue;
    s.calendar_id = c.id;
    s.repeat_editable = c.kind != ec::ExternalCalendarKind::Device;
    // The repeat choice is dropped together with its flag: a set repeat_changed on a calendar
    // whose rule is not editable would make editor_edited_event refuse the save.
    if (c.kind == ec::ExternalCalendarKind::Device) {
      s.repeat_frequency = RepeatFrequency::None;
      s.repeat_until.reset();
      s.repeat_changed = false;
    }
    return true;
  }
  return false;
}

bool rows_all_day(ExternalEventEditorState& s, bool on) {
  // Without this check a second "off" would append another time, giving "2024-05-01 09:00 09:00",
  // which no longer parses.
  if (on == s.all_day) return false;
  s.all_day = on;
  if (on) {
    s.start_text = std::string(first_word(s.start_text));
    s.end_text = std::string(first_word(s.end_text));
  } else {
    s.start_text += " 09:00";
    s.end_text += " 10:00";
  }
  return true;
}

void rows_availability(ExternalEventEditorState& s, std::string_view key) {
  s.free = key == "free";
  s.availability_changed = true;
}

void rows_reminder_mode(ExternalEventEditorState& s, std::string_view key) {
  if (key == "default") {
    s.reminders = {ReminderMode::CalendarDefault, {}};
  } else if (key == "none") {
    s.reminders = {ReminderMode::None, {}};
  } else if (key == "custom") {
    // Choosing "custom" again keeps the offsets already entered. Otherwise the list starts with
    // one 10-minute entry, since an empty popup list is refused on save.
    if (s.reminders.mode != ReminderMode::Popup || s.reminders.minutes.empty()) s.reminders = {ReminderMode::Popup, {10}};
  } else {
    s.reminders = {ReminderMode::Keep, {}};
  }
  s.reminders_changed = s.reminders.mode != ReminderMode::Keep;
}

bool rows_reminder_offset(ExternalEventEditorState& s, std::size_t i, std::string_view key) {
  std::string_view digits = key;
  // from_chars accepts no leading plus sign, so it is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int32_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The end check refuses trailing characters: "15m" yields 15 but stops before the "m".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return false;
  // An index past the list, or another mode, changes nothing; the result still tells only that the
  // key parsed.
  if (s.reminders.mode == ReminderMode::Popup && s.reminders.minutes.size() > i) {
    s.reminders.minutes[i] = n;
    s.reminders_changed = true;
  }
  return true;
}

void rows_reminder_remove(ExternalEventEditorState& s, std::size_t i) {
  if (s.reminders.mode != ReminderMode::Popup || s.reminders.minutes.size() <= i) return;
  s.reminders.minutes.erase(s.reminders.minutes.begin() + static_cast<std::ptrdiff_t>(i));
  // Removing the last entry means no reminders, because a popup choice needs at least one offset.
  if (s.reminders.minutes.empty()) s.reminders.mode = ReminderMode::None;
  s.reminders_changed = true;
}

void rows_reminder_add(ExternalEventEditorState& s) {
  // Five is also the most that editor_edited_event accepts.
  if (s.reminders.mode != ReminderMode::Popup || s.reminders.minutes.size() >= 5) return;
  static constexpr std::int32_t kOrder[] = {10, 5, 15, 30, 60, 120, 0, 1440, 10080, 20};
  // With at most four entries and ten different presets a free one is always found. For example
  // {10, 5} gains 15.
  for (std::int32_t m : kOrder) {
    if (std::find(s.reminders.minutes.begin(), s.reminders.minutes.end(), m) != s.reminders.minutes.end()) continue;
    s.reminders.minutes.push_back(m);
    break;
  }
  s.reminders_changed = true;
}

void rows_frequency(ExternalEventEditorState& s, std::string_view key) {
  static constexpr std::pair<std::string_view, RepeatFrequency> kKeys[] = {{"DAILY", RepeatFrequency::Daily},
                                                                            {"WEEKLY", RepeatFrequency::Weekly},
                                                                            {"MONTHLY", RepeatFrequency::Monthly},
                                                                            {"YEARLY", RepeatFrequency::Yearly}};
  for (const auto& [word, f] : kKeys) {
    if (key != word) continue;
    s.repeat_frequency = f;
    s.repeat_changed = true;
    return;
  }
  // "CUSTOM" and "NEVER" both end up as None here and differ only in the flag. Unset, no
  // recurrence override is written and the stored rule stays; set, the word "NEVER" is written.
  s.repeat_frequency = RepeatFrequency::None;
  s.repeat_until.reset();
  s.repeat_changed = key != "CUSTOM";
}

void rows_interval(ExternalEventEditorState& s, std::int32_t n) {
  // Clamping comes before the cast, as a negative number would turn into a huge unsigned one; -1
  // becomes 1.
  s.repeat_interval = static_cast<std::uint32_t>(std::clamp(n, 1, 999));
  s.repeat_changed = true;
}

void rows_until_kind(ExternalEventEditorState& s, std::string_view key, std::int64_t anchor_day) {
  if (key == "date") {
    s.repeat_until = qt::parse_date_text(first_word(s.end_text)).value_or(anchor_day);
  } else {
    s.repeat_until.reset();
  }
  s.repeat_changed = true;
}

bool rows_until_picked(ExternalEventEditorState& s, std::string_view picked) {
  const std::optional<std::int64_t> day = qt::parse_date_text(first_word(picked));
  if (!day) return false;
  s.repeat_until = *day;
  s.repeat_changed = true;
  return true;
}

void rows_start_picked(ExternalEventEditorState& s, std::string picked, std::optional<std::string> new_end_date) {
  s.start_text = std::move(picked);
  // Only the date of the end moves. A timed end "2024-05-01 11:30" with the new date "2024-05-03"
  // becomes "2024-05-03 11:30", and an end without a time gets 10:00.
  if (new_end_date) {
    std::string end = *new_end_date;
    if (!s.all_day) {
      const std::string_view time = first_word(rest_after_space(daxo::trim_unicode_whitespace(s.end_text)));
      end += " " + (time.empty() ? std::string("10:00") : std::string(time));
    }
    s.end_text = std::move(end);
  }
  const std::string_view start_day = first_word(s.start_text);
  const std::string_view end_day = first_word(s.end_text);
  // Comparing as text gives date order because year, month and day are zero-padded, largest first.
  // An end earlier on the same day is left alone here and refused on save.
  if (end_day < start_day) {
    const std::string_view rest = rest_after_space(s.end_text);
    // The end keeps its time: start "2024-05-10 09:00" with end "2024-05-08 10:00" gives
    // "2024-05-10 10:00".
    s.end_text = std::string(start_day) + (s.end_text.find(' ') != std::string::npos ? " " + std::string(rest) : "");
  }
}

void rows_end_picked(ExternalEventEditorState& s, std::string picked) { s.end_text = std::move(picked); }

std::string reminder_offset_label(std::int32_t m) {
  if (m == 0) return std::string(ui_text(TextId{3, 9}));
  // Larger units are tried first, since 10080 also divides by 1440 and by 60. So 2880 is counted
  // as 2 days, while 90 fits no larger unit and stays 90 minutes.
  if (m > 0 && m % 10080 == 0) return m == 10080 ? std::string(ui_text(TextId{3, 20})) : count_text({13, 776}, m / 10080);
  if (m > 0 && m % 1440 == 0) return m == 1440 ? std::string(ui_text(TextId{3, 18})) : count_text({13, 775}, m / 1440);
  if (m > 0 && m % 60 == 0) return m == 60 ? std::string(ui_text(TextId{3, 16})) : count_text({3, 17}, m / 60);
  return count_text({3, 10}, m);
}

DateTimeFields editor_picker_initial_value(std::string_view text, bool date_only, std::int64_t anchor_day) {
  const std::string_view t = daxo::trim_unicode_whitespace(text);
  const auto fields = [](std::int64_t day, int h, int m) {
    const auto civil = qt::civil_from_days(day).value_or(qt::CivilDate{});
    return DateTimeFields{static_cast<std::int32_t>(civil.year), static_cast<std::int32_t>(civil.month),
                          static_cast<std::int32_t>(civil.day), h, m};
  };
  if (date_only) {
    if (const auto day = qt::parse_date_text(t)) return fields(*day, 0, 0);
  } else if (const std::size_t space = t.find(' '); space != std::string_view::npos) {
    const std::string_view time = t.substr(space + 1);
    const auto day = qt::parse_date_text(t.substr(0, space));
    // The time must be exactly two digits, a colon and two digits; "9:00" falls through to the
    // anchor day.
    if (day && time.size() == 5 && time[2] == ':' && std::isdigit(static_cast<unsigned char>(time[0])) &&
        std::isdigit(static_cast<unsigned char>(time[1])) && std::isdigit(static_cast<unsigned char>(time[3])) &&
        std::isdigit(static_cast<unsigned char>(time[4]))) {
      const int h = (time[0] - '0') * 10 + (time[1] - '0'), m = (time[3] - '0') * 10 + (time[4] - '0');
      if (h <= 23 && m <= 59) return fields(*day, h, m);
    }
  }
  return fields(anchor_day, 9, 0);
}

std::string picked_text(const DateTimeFields& f, bool date_only) {
  const auto day = qt::days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  std::string out = day ? qt::format_date_text(*day) : std::string();
  if (!date_only) out += " " + two(f.hour) + ":" + two(f.minute);
  return out;
}

}  // namespace daxo_app_shared::shell::external_event
