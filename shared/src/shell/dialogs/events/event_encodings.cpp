/*
 * Turns the event editor's date-time fields into instants, stored local-time texts and recurrence
 * rules, and rejects fields that name no supported date or time. The anonymous helpers do the
 * checking and formatting: day_of and local_of are the gate that the conversions pass through
 * before they use a date. Failures come back as daxo::Result errors, carrying interface text for
 * bad input fields and plain English text for malformed stored dates. The functions keep no state
 * between calls; they read the draft and leave it unchanged.
 */
#include "shell/dialogs/events/event_encodings.hpp"

#include <algorithm>
#include <cstdio>

#include "core/json/strict_json.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::shell::events {

namespace qt = daxo::quorrel_time;

namespace {

constexpr TextId kNewEvent{4, 19};
constexpr TextId kSeriesKeepsRule{4, 20};
constexpr TextId kEndAfterStart{4, 21};
constexpr TextId kSpecialDayInvalid{4, 25};
constexpr TextId kDateTimeInvalid{4, 26};
constexpr TextId kDateTimeInGap{4, 27};

daxo::Error text_error(TextId id) { return daxo::make_error_owned(std::string(ui_text(id))); }

// The day number of the fields' date, none when it is no supported date.
std::optional<std::int64_t> day_of(const DateTimeFields& f) {
  // The range test must precede the casts, since a negative month or day would turn into a huge
  // unsigned value. It is only a coarse test: 31 April passes here and is left to days_from_civil.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
  return qt::days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
}

std::optional<qt::LocalDateTime> local_of(const DateTimeFields& f) {
  if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59) return std::nullopt;
  auto day = day_of(f);
  if (!day) return std::nullopt;
  // The fields have no seconds, so 14:30 becomes second 14 * 3600 + 30 * 60 = 52200 of the day.
  return qt::LocalDateTime{*day, f.hour * 3600 + f.minute * 60, 0};
}

// Dereferences local_of without a test, so the fields must already have passed
// date_time_fields_valid.
std::string format_fields(const DateTimeFields& f) { return qt::format_local_datetime_text(*local_of(f)); }

// "%Y%m%dT%H%M%SZ" of an instant.
std::string basic_utc_text(std::int64_t utc_ms) {
  const std::int64_t day = qt::utc_day_of_ms(utc_ms);
  // Taking off the start of the UTC day leaves the milliseconds within it, and the division drops
  // the fraction of a second. A remainder of 52,200,000 ms gives second 52200, printed below as
  // 143000.
  const std::int64_t second = (utc_ms - (day - qt::kUnixEpochDay) * qt::kMsPerDay) / 1000;
  const qt::CivilDate date = *qt::civil_from_days(day);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04lld%02u%02uT%02lld%02lld%02lldZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(second / 3600),
                static_cast<long long>((second / 60) % 60), static_cast<long long>(second % 60));
  return buffer;
}

// The common form of a stored date-time, "YYYY-MM-DDTHH:MM:SS" with a
// four-digit year, read without the general reader; none when the text has
// another shape (the general reader then decides).
std::optional<qt::LocalDateTime> fixed_local_datetime(std::string_view t) {
  // The length is compared first, so the fixed indexes here and in the digit loop stay inside the
  // text.
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  int v[6];
  static constexpr int kStarts[6] = {0, 5, 8, 11, 14, 17};
  for (int field = 0; field < 6; ++field) {
    const int width = field == 0 ? 4 : 2;
    int value = 0;
    for (int i = 0; i < width; ++i) {
      const char c = t[static_cast<std::size_t>(kStarts[field] + i)];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    v[field] = value;
  }
  // Month and day are not tested here but by days_from_civil. Returning none is no error yet: the
  // caller then tries the general reader.
  if (v[3] > 23 || v[4] > 59 || v[5] > 59) return std::nullopt;
  auto day = qt::days_from_civil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]));
  if (!day) return std::nullopt;
  return qt::LocalDateTime{*day, v[3] * 3600 + v[4] * 60 + v[5], 0};
}

// Appends the date (date-only) or date-time text of `local` as a JSON
// string; these texts never need escapes.
void append_date_json(std::string& out, const qt::LocalDateTime& local, bool date_only) {
  const auto date = qt::civil_from_days(local.day);
  // The fixed buffer has room for exactly four year digits, so any other year goes through the
  // general formatters.
  if (!date || date->year < 0 || date->year > 9999) {
    json::write_json_string(out, date_only ? qt::format_date_text(local.day) : qt::format_local_datetime_text(local));
    return;
  }
  // 21 characters hold the longest form: two quotes around the 19 of YYYY-MM-DDTHH:MM:SS.
  char buffer[21];
  // Writes exactly two digits, so the value must be below 100; the year is therefore split, 2024
  // into 20 and 24.
  const auto put2 = [&buffer](std::size_t at, unsigned value) {
    buffer[at] = static_cast<char>('0' + value / 10);
    buffer[at + 1] = static_cast<char>('0' + value % 10);
  };
  const unsigned year = static_cast<unsigned>(date->year);
  buffer[0] = '"';
  put2(1, year / 100);
  put2(3, year % 100);
  buffer[5] = '-';
  put2(6, date->month);
  buffer[8] = '-';
  put2(9, date->day);
  // `size` is the index where the closing quote goes: 11 after a bare date, 20 after a date-time,
  // whose 'T' takes index 11 instead.
  std::size_t size = 11;
  if (!date_only) {
    const auto second = static_cast<unsigned>(local.second_of_day);
    buffer[11] = 'T';
    put2(12, second / 3600);
    buffer[14] = ':';
    put2(15, second / 60 % 60);
    buffer[17] = ':';
    put2(18, second % 60);
    size = 20;
  }
  buffer[size++] = '"';
  out.append(buffer, size);
}

// True for an edit that reaches beyond the single occurrence; a draft without an edit context
// gives false.
bool series_edit_from_occurrence(const EventDraft& draft) {
  return draft.edit_context && draft.edit_context->scope != EditScope::ThisEvent;
}

}  // namespace

std::int32_t lowest_written_interval(RepeatFrequency frequency) {
  return frequency == RepeatFrequency::Minutely ? 30 : 1;
}

bool date_time_fields_valid(const DateTimeFields& fields) { return local_of(fields).has_value(); }

// Looks at the date alone, so an hour or minute out of range does not matter here.
bool date_fields_valid(const DateTimeFields& fields) { return day_of(fields).has_value(); }

// Drops the seconds: second 52245 of the day gives 14:30. The day must be one that civil_from_days
// accepts, as the result is dereferenced unchecked.
DateTimeFields date_time_fields_of(const qt::LocalDateTime& local) {
  const qt::CivilDate date = *qt::civil_from_days(local.day);
  return DateTimeFields{static_cast<std::int32_t>(date.year), static_cast<std::int32_t>(date.month),
                        static_cast<std::int32_t>(date.day), local.second_of_day / 3600,
                        (local.second_of_day / 60) % 60};
}

// Fields that form no date or time are reported as invalid before the zone is consulted. After
// that, a missing instant means a local time skipped by a clock change, except on the first and
// last supported day.
daxo::Result<std::int64_t> local_date_time_to_utc_millis(const DateTimeFields& fields, const TimeZone* zone) {
  auto local = local_of(fields);
  if (!local) return text_error(kDateTimeInvalid);
  auto instant = qt::utc_from_local(zone, *local);
  if (!instant) {
    // A real date whose instants leave the supported range is no gap.
    if (local->day == qt::min_day() || local->day == qt::max_day()) return text_error(kDateTimeInvalid);
    return text_error(kDateTimeInGap);
  }
  return *instant;
}

// Start and end are compared as instants, not as field values, so a change of the zone's offset
// between them counts. An all-day end is moved on by one minute first: 3 May 23:59 becomes 4 May
// 00:00. An end equal to the start is refused.
daxo::Result<std::pair<std::int64_t, std::int64_t>> validate_event_time_range(const EventDraft& draft) {
  auto start = local_date_time_to_utc_millis(draft.start, draft.time_zone);
  if (!start) return start.error();
  DateTimeFields end_fields = draft.end;
  if (draft.all_day) {
    // The minute after the end; an end that has none is invalid (never a
    // stand-in time).
    auto local = local_of(draft.end);
    if (!local) return text_error(kDateTimeInvalid);
    auto next = qt::local_datetime_of_ms(qt::local_ms_of(*local) + 60000);
    if (!next) return text_error(kDateTimeInvalid);
    end_fields = date_time_fields_of(*next);
  }
  auto end = local_date_time_to_utc_millis(end_fields, draft.time_zone);
  if (!end) return end.error();
  if (*end <= *start) return text_error(kEndAfterStart);
  return std::pair{*start, *end};
}

std::string event_title_text(std::string_view title) {
  const std::string_view trimmed = daxo::trim_unicode_whitespace(title);
  if (trimmed.empty()) return std::string(ui_text(kNewEvent));
  return std::string(trimmed);
}

// All-day events become midnight to midnight with an exclusive end: one that ends on 3 May is
// written as 4 May 00:00. Other times are converted from the entry zone to the target zone by way
// of the UTC instant.
daxo::Result<std::string> event_local_time_text(const DateTimeFields& fields, const TimeZone* entry_zone,
                                                const TimeZone* target_zone, bool all_day, bool is_end) {
  DateTimeFields chosen = fields;
  if (all_day) {
    if (is_end) {
      auto next = following_day(fields);
      if (!next) return text_error(kDateTimeInvalid);
      chosen = *next;
    } else {
      // The time of day is overwritten before the validity check, so for an all-day start only the
      // date can fail it.
      chosen.hour = 0;
      chosen.minute = 0;
    }
  }
  if (!date_time_fields_valid(chosen)) return text_error(kDateTimeInvalid);
  // All-day dates skip the conversion, which could move midnight onto a neighbouring day. Zones
  // are compared by address, so two separate objects for one zone take the longer path below.
  if (all_day || entry_zone == target_zone) return format_fields(chosen);
  auto instant = local_date_time_to_utc_millis(chosen, entry_zone);
  if (!instant) return instant.error();
  auto local = qt::local_from_utc(target_zone, *instant);
  if (!local) return text_error(kDateTimeInvalid);
  return qt::format_local_datetime_text(*local);
}

daxo::Result<std::string> event_date_text(const DateTimeFields& fields) {
  auto day = day_of(fields);
  if (!day) return text_error(kSpecialDayInvalid);
  return qt::format_date_text(*day);
}

std::optional<DateTimeFields> following_day(const DateTimeFields& fields) {
  auto day = day_of(fields);
  if (!day) return std::nullopt;
  // Adding to the day number carries over month and year ends, 31 January giving 1 February. The
  // last supported day yields itself, so none is returned only for an invalid date.
  const std::int64_t next = *day == qt::max_day() ? *day : *day + 1;
  return date_time_fields_of(qt::LocalDateTime{next, 0, 0});
}

daxo::Result<std::pair<std::string, std::string>> special_day_date_texts(const EventDraft& draft) {
  auto start = event_date_text(draft.start);
  if (!start) return start.error();
  // The end is checked before the day after it is taken.
  if (auto end = event_date_text(draft.end); !end) return end.error();
  // The dereference relies on the check above, because following_day is empty only when the date
  // is invalid. The written end is exclusive: 1 to 3 May gives the texts of 1 May and 4 May.
  auto end = event_date_text(*following_day(draft.end));
  if (!end) return end.error();
  return std::pair{std::move(*start), std::move(*end)};
}

const TimeZone* rule_until_zone(const EventDraft& draft) {
  return draft.frame_time_zone != nullptr ? draft.frame_time_zone : draft.time_zone;
}

// Returns the rule to store, where an empty string means no rule. An unchanged stored rule is
// passed on trimmed but otherwise as it stands, so parts the editor cannot express survive; only
// without one is a rule built from the frequency, interval and end.
daxo::Result<std::string> recurrence_rule_text(const EventDraft& draft) {
  // An occurrence exception carries no rule.
  if (draft.edit_context && draft.edit_context->scope == EditScope::ThisEvent) return std::string();
  if (!draft.rule_changed && (draft.is_series || draft.special_day)) {
    const std::string_view stored = daxo::trim_unicode_whitespace(draft.rule_text);
    if (!stored.empty()) return std::string(stored);
    if (draft.edit_context) {
      // A series defined by explicit dates alone keeps no rule; unreadable
      // dates leave the rule to the frequency.
      auto dates = parse_json_string_list(draft.edit_context->details[6]);
      if (dates && !dates->empty()) return std::string();
    }
  }
  if (draft.repeat_frequency == RepeatFrequency::Never) {
    // Without a frequency, an event that is no series simply has no rule. A series may lose its
    // rule only through a deliberate change made from an occurrence; otherwise the error is
    // returned.
    if (!draft.is_series) return std::string();
    // Ending the series at the edited occurrence.
    if (series_edit_from_occurrence(draft) && draft.rule_changed) return std::string();
    return text_error(kSeriesKeepsRule);
  }
  std::string rule = "FREQ=";
  rule += repeat_frequency_word(draft.repeat_frequency);
  rule += ";INTERVAL=";
  // Intervals outside the range are pulled in rather than refused: a Minutely interval of 10 is
  // written as 30, a 0 for any other frequency as 1.
  rule += std::to_string(
      std::clamp(draft.repeat_interval, lowest_written_interval(draft.repeat_frequency), kHighestWrittenInterval));
  if (draft.repeat_until) {
    // The limit is read in the rule's zone and written in UTC, so an instant of 21:59 UTC on 3 May
    // 2024 gives ";UNTIL=20240503T215900Z".
    auto until = local_date_time_to_utc_millis(*draft.repeat_until, rule_until_zone(draft));
    if (!until) return until.error();
    rule += ";UNTIL=";
    rule += basic_utc_text(*until);
  }
  return rule;
}

daxo::Result<qt::LocalDateTime> parse_recurrence_date_text(bool date_only, std::string_view text) {
  if (date_only) {
    // Anything from 'T' on is ignored, so a date-time is accepted too; without a 'T', find returns
    // npos and the whole text is taken.
    const std::string_view date = text.substr(0, text.find('T'));
    auto day = qt::parse_date_text(date);
    if (!day) return daxo::make_error_owned("invalid date `" + std::string(text) + "`: expected YYYY-MM-DD");
    return qt::LocalDateTime{*day, 0, 0};
  }
  if (auto fixed = fixed_local_datetime(text)) return *fixed;
  auto local = qt::parse_local_datetime_text(text);
  if (!local) {
    return daxo::make_error_owned("invalid date-time `" + std::string(text) + "`: expected YYYY-MM-DDTHH:MM:SS");
  }
  return *local;
}

// Moves the explicit dates from the split onwards by the distance between the two anchors,
// measured in local time. With anchors 10 May 09:00 and 11 May 10:00 the shift is 25 hours: 17 May
// 09:00 becomes 18 May 10:00, and 3 May is left out. The result is an empty string when the series
// ends, but "[]" when no date remains.
daxo::Result<std::string> rebase_explicit_recurrence_dates(const EventDraft& draft, std::string_view old_anchor,
                                                           std::string_view new_anchor, std::string_view dates_json) {
  // The series ends at the split: no dates are carried over.
  if (draft.rule_changed && draft.repeat_frequency == RepeatFrequency::Never && series_edit_from_occurrence(draft)) {
    return std::string();
  }
  const bool date_only = draft.special_day;
  auto old_local = parse_recurrence_date_text(date_only, old_anchor);
  if (!old_local) return old_local.error();
  auto new_local = parse_recurrence_date_text(date_only, new_anchor);
  if (!new_local) return new_local.error();
  const std::int64_t old_ms = qt::local_ms_of(*old_local);
  const std::int64_t shift = qt::local_ms_of(*new_local) - old_ms;

  std::vector<std::string> dates;
  // An empty text counts as no dates and must skip the parser, since it is not a JSON array.
  if (!dates_json.empty()) {
    auto parsed = parse_json_string_list(dates_json);
    if (!parsed) return parsed.error();
    dates = std::move(*parsed);
  }
  std::string out = "[";
  // Per entry, a quoted date takes 12 characters and a quoted date-time 21, plus a comma each; the
  // 2 is for the brackets.
  out.reserve(2 + dates.size() * (date_only ? 13 : 22));
  std::size_t kept = 0;
  for (const std::string& text : dates) {
    auto local = parse_recurrence_date_text(date_only, text);
    if (!local) return local.error();
    const std::int64_t ms = qt::local_ms_of(*local);
    if (ms < old_ms) continue;  // stays with the earlier part of the series
    auto moved = qt::local_datetime_of_ms(ms + shift);
    if (!moved) return daxo::make_error_static("Recurrence date is out of range");
    // Counts only the dates carried over, so skipped ones neither leave a stray comma nor count
    // towards the limit checked below.
    if (kept++ > 0) out += ',';
    append_date_json(out, *moved, date_only);
  }
  if (kept > kMaxExplicitRecurrenceDates) return daxo::make_error_static("Too many explicit recurrence dates");
  out += ']';
  return out;
}

daxo::Result<std::vector<std::string>> parse_json_string_list(std::string_view text) {
  json::JsonReader reader(text);
  std::vector<std::string> out;
  auto st = json::read_array(reader, out, [](json::JsonReader& r, std::string& v) { return r.read_string(v); });
  if (!st) return st.error();
  // Without this check, text following a complete array would go unnoticed.
  if (auto end = reader.expect_end(); !end) return end.error();
  return out;
}

}  // namespace daxo_app_shared::shell::events
