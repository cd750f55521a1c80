#include "standin/services/veltan_standin.hpp"

#include "quorrel_time/civil.hpp"
#include "quorrel_time/time_zone.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace daxo::standin {

namespace qt = daxo::quorrel_time;

namespace {

// Unicode case folding of UTF-8 text.
std::string folded(std::string_view text) {
  std::string out;
  // Folding goes further than lower-casing: "Straße" and "STRASSE" both become "strasse", so
  // either finds the other. Bytes that are not valid UTF-8 turn into replacement characters
  // instead of failing the search.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

}  // namespace


namespace {

// Picks the operations drop_next_change() applies to. Reminder, calendar and import changes are
// not among them, so they pass by a pending drop and leave it armed for the next event change.
bool is_event_change(const std::string& op) {
  return op == "VAPI_CreateEvent" || op == "VAPI_PatchEvent" || op == "VAPI_SplitRecurringSeries" ||
         op == "VAPI_DeleteEvent" || op == "VAPI_CreateRecurrenceException" ||
         op == "VAPI_DeleteRecurringFollowing" || op == "VAPI_DeleteRecurrenceException";
}

const char* const kOperations[] = {
    "VAPI_ListCalendars",         "VAPI_ListSharedCalendars",      "VAPI_GetWorkingTimeZone",
    "VAPI_CreateEvent",           "VAPI_PatchEvent",               "VAPI_SplitRecurringSeries",
    "VAPI_DeleteEvent",           "VAPI_CreateRecurrenceException", "VAPI_DeleteRecurringFollowing",
    "VAPI_DeleteRecurrenceException", "VAPI_SetEventReminders",    "VAPI_ListEventReminderDefinitions",
    "VAPI_GetEventRecurrenceSet", "VAPI_SearchEventsAuto",
    "VAPI_RegisterVeltanSyncClient", "VAPI_LoadVeltanEventWindows", "VAPI_ListEventsUnified",
    "VAPI_ProjectEventsUnified", "VAPI_FreeBusyQuery", "VAPI_AckVeltanSyncClient",
    "VAPI_LoadVeltanDensityWindows", "VAPI_SetWorkingTimeZone", "VAPI_PatchCalendar", "VAPI_ListCalendarAccess", "VAPI_BatchApplyCalendarAccess",
    "VAPI_BeginCalendarImport", "VAPI_GetCalendarImport", "VAPI_CancelCalendarImport", "VAPI_DeleteCalendar",
    "VAPI_ImportCalendarBatch", "VAPI_FinishCalendarImport",
    "VAPI_GetEventEditContext", "VAPI_SyncVeltan", "VAPI_CreateCalendar", "VAPI_SetCalendarTextPolicy",
    "VAPI_ListMyEffectiveReminders",
};

// Operations that change no event: the windows' listed rows stay.
bool leaves_events(const std::string& op) {
  // A name not in this list is treated as a change: the listing cache is cleared around it and its
  // reply goes to record_change(). Leaving out a read costs only time. Listing an operation that
  // does change events would keep cached pointers to rows that may have been erased.
  return op == "VAPI_ListCalendars" || op == "VAPI_ListSharedCalendars" || op == "VAPI_GetWorkingTimeZone" ||
         op == "VAPI_ListEventReminderDefinitions" || op == "VAPI_GetEventRecurrenceSet" ||
         op == "VAPI_SearchEventsAuto" || op == "VAPI_RegisterVeltanSyncClient" ||
         op == "VAPI_LoadVeltanEventWindows" || op == "VAPI_ListEventsUnified" ||
         op == "VAPI_ProjectEventsUnified" || op == "VAPI_FreeBusyQuery" || op == "VAPI_AckVeltanSyncClient" ||
         op == "VAPI_LoadVeltanDensityWindows" || op == "VAPI_ListCalendarAccess" ||
         op == "VAPI_GetEventEditContext" || op == "VAPI_SyncVeltan" || op == "VAPI_ListMyEffectiveReminders";
}

// Days since 1970 of a "YYYY-MM-DD" text (no checks beyond the shape).
namespace qt = daxo::quorrel_time;

long long days_of(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return 0;
  // Years are counted from March so that the leap day falls at the end, then split into eras of
  // 400 years with 146097 days each. For "1970-01-02" the year becomes 1969, era 4, year of era
  // 369, day of year 307 and day of era 135081; 584388 + 135081 - 719468 gives 1.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads a text only when all of it is a number: "12x", an empty text and a value too large for
// long long all give 0. Callers therefore cannot tell an unreadable instant from the instant 0.
long long signed_number(const std::string& text) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(text, &used);
    return used == text.size() ? v : 0;
  } catch (...) {
    return 0;
  }
}

// ----- series expansion -------------------------------------------------------
// A series created or changed through the service keeps its rule (column 17)
// on its own row, which also stands for its first occurrence; the service
// lists the later occurrences of the loaded span from that rule, the way it
// schedules them: FREQ (SECONDLY to YEARLY), INTERVAL, COUNT and UNTIL, in
// the wall clock of the series' zone (column 14, UTC when blank or
// unknown). A month or year without the start's day has no occurrence; a
// time the zone skips moves an hour on; a repeated one takes its earlier
// instant. Other rule parts are not read here.

struct SeriesRule {
  std::string frequency;
  long long interval = 1;
  // Unset means the series has no such limit. A COUNT includes the series' own row, so COUNT=1
  // schedules nothing after it.
  std::optional<long long> count;
  std::optional<std::int64_t> until_ms;
};

// "20260413T065959Z" or a date-only "20260413" (its end of day in UTC).
std::optional<std::int64_t> rule_until_ms(std::string_view text) {
  // Reads exactly n digits at a fixed position. A missing or non-digit character fails the whole
  // field, so a truncated date is refused instead of being read as a shorter number.
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
    if (from + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), mo = digits(4, 2), d = digits(6, 2);
  if (!y || !mo || !d) return std::nullopt;
  const std::optional<std::int64_t> day = qt::days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
  if (!day) return std::nullopt;
  const std::int64_t unix_day = *day - qt::kUnixEpochDay;
  // The last whole second of the day, 23:59:59, so an occurrence at any whole second of that date
  // still belongs to the series.
  if (text.size() == 8) return (unix_day + 1) * 86400000LL - 1000;
  // Of the forms with a time, only the 16-character one ending in Z is read; a local time without
  // the Z is refused, and read_series_rule() then gives up the whole rule.
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  const auto h = digits(9, 2), mi = digits(11, 2), se = digits(13, 2);
  if (!h || !mi || !se || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  return unix_day * 86400000LL + ((*h * 60LL + *mi) * 60 + *se) * 1000;
}

// Collects the parts it knows and skips the others: "RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=5;WKST=MO"
// gives WEEKLY, 2 and 5. Keys and values are compared as written, in capitals, and a part given
// twice takes its last readable value.
std::optional<SeriesRule> read_series_rule(std::string_view text) {
  if (text.starts_with("RRULE:")) text.remove_prefix(6);
  SeriesRule rule;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    const std::string_view part = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(part.substr(0, eq));
    const std::string value(part.substr(eq + 1));
    if (key == "FREQ") rule.frequency = value;
    // A zero, negative or unreadable INTERVAL leaves the step at 1. That keeps the expansion
    // moving forward, since a step of 0 would schedule the same instant again and again. An
    // unusable COUNT leaves the series unlimited in the same way.
    if (key == "INTERVAL" && signed_number(value) > 0) rule.interval = signed_number(value);
    if (key == "COUNT" && signed_number(value) > 0) rule.count = signed_number(value);
    if (key == "UNTIL") {
      rule.until_ms = rule_until_ms(value);
      // Ignoring only the bad UNTIL would let the series run past its end, so the rule as a whole
      // is refused and no later occurrences are listed.
      if (!rule.until_ms) return std::nullopt;
    }
  }
  static const std::set<std::string> known{"SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  if (!known.contains(rule.frequency)) return std::nullopt;
  return rule;
}

// The rule's parts (without an "RRULE:" head), each put through `part_of`:
// an empty answer leaves the part out.
template <typename PartOf>
std::string rule_rewritten(std::string_view text, PartOf part_of) {
  // Works part by part and keeps their order. Empty parts vanish and separators are put back only
  // between kept parts, so "RRULE:FREQ=DAILY;;COUNT=3" with parts passed through unchanged becomes
  // "FREQ=DAILY;COUNT=3".
  if (text.starts_with("RRULE:")) text.remove_prefix(6);
  std::string out;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    const std::string_view part = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    if (part.empty()) continue;
    const std::string kept = part_of(part);
    if (kept.empty()) continue;
    if (!out.empty()) out += ';';
    out += kept;
  }
  return out;
}

// The rule with its UNTIL set to `until_ms` and no COUNT.
std::string rule_ended_at(std::string_view text, std::int64_t until_ms) {
  // COUNT goes together with the old UNTIL, because the new end replaces both kinds of limit; a
  // COUNT left behind could stop the series before it.
  const std::string out = rule_rewritten(text, [](std::string_view part) {
    return part.starts_with("UNTIL=") || part.starts_with("COUNT=") ? std::string() : std::string(part);
  });
  // Both divisions round towards the past so that instants before 1970 work as well: -1 ms becomes
  // second -1, day -1 and rest 86399, which is 23:59:59 on the last day of 1969. Plain integer
  // division would round to 0 and land on the wrong day.
  const std::int64_t seconds = until_ms >= 0 ? until_ms / 1000 : -((-until_ms + 999) / 1000);
  const std::int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const std::int64_t rest = seconds - day * 86400;
  const std::optional<qt::CivilDate> date = qt::civil_from_days(day + qt::kUnixEpochDay);
  char buffer[128];  // room for any field values
  // For 1776063599000 ms the day is 20556 and the rest 25199 seconds, which prints as
  // ";UNTIL=20260413T065959Z". rule_until_ms() reads that form back to the same second.
  std::snprintf(buffer, sizeof buffer, ";UNTIL=%04lld%02u%02uT%02lld%02lld%02lldZ", static_cast<long long>(date->year),
                date->month, date->day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return out + buffer;
}

// The instant of a wall-clock time in `zone`: a skipped time an hour on.
std::optional<std::int64_t> series_instant(const qt::TimeZone* zone, qt::LocalDateTime local) {
  // A time that exists resolves at once. When the lookup finds no instant, as for 02:30 on a day
  // whose clocks jump from 02:00 to 03:00, the time is tried again an hour later, here 03:30.
  if (auto ms = qt::utc_from_local(zone, local)) return ms;
  local.second_of_day += 3600;
  // Carries over midnight: 23:30 is 84600 seconds, an hour more makes 88200, which becomes 1800 on
  // the next day. The second lookup can fail as well, and callers then get no instant.
  if (local.second_of_day >= 86400) {
    local.second_of_day -= 86400;
    ++local.day;
  }
  return qt::utc_from_local(zone, local);
}

// A stored series' zone (column 14); none reads as UTC.
const qt::TimeZone* series_zone(const std::vector<std::string>& row) {
  return row.size() < 15 || row[14].empty() ? nullptr : qt::find_time_zone(row[14]);
}

// A row sent with local times (a series, an occurrence of one) is stored with
// the instants of those times in its zone, the way the service keeps every
// row listable by its instants; a time that cannot be read keeps the instant.
void instants_from_local(std::vector<std::string>& row, const qt::TimeZone* zone) {
  // Column 15 feeds the start instant in column 9 and column 16 the end instant in column 10, each
  // by itself, so an unreadable end does not hold back the start. The row must already have at
  // least 17 columns.
  for (const auto& [local_column, instant_column] : {std::pair{15, 9}, std::pair{16, 10}}) {
    const std::optional<qt::LocalDateTime> local = qt::parse_local_datetime_text(row[local_column]);
    if (!local) continue;
    if (const std::optional<std::int64_t> ms = series_instant(zone, *local)) row[instant_column] = std::to_string(*ms);
  }
}

// A scheduled start moved by `shift_ms` of wall-clock time; unreadable text
// stays as it is.
std::string shifted_local_text(const std::string& text, std::int64_t shift_ms) {
  const std::optional<qt::LocalDateTime> local = qt::parse_local_datetime_text(text);
  if (!local) return text;
  // Adds to the wall-clock reading and not to the instant, so a 09:00 start moved by one day is
  // still at 09:00 when the zone changes its offset in between.
  const std::optional<qt::LocalDateTime> moved = qt::local_datetime_of_ms(qt::local_ms_of(*local) + shift_ms);
  return moved ? qt::format_local_datetime_text(*moved) : text;
}

// The rule with its COUNT part set to `count`.
std::string rule_with_count(std::string_view text, long long count) {
  // Replaces a COUNT that is there and adds none when it is missing; the caller uses it only for a
  // rule that has a count.
  return rule_rewritten(text, [count](std::string_view part) {
    return part.starts_with("COUNT=") ? "COUNT=" + std::to_string(count) : std::string(part);
  });
}

}  // namespace

// Lists the occurrences after the first one that start before to_ms and can still reach into the
// span. Each is worked out from the first start and not from the one before it, so a shortened or
// skipped month does not shift the rest: a monthly series from 31 January has nothing in February
// and goes on at 31 March. A row that is not a series, is narrower than 36 columns or has an
// unreadable rule gives an empty list.
std::vector<VeltanStandIn::Row> VeltanStandIn::series_occurrences(const Row& series, std::int64_t from_ms,
                                                                  std::int64_t to_ms) {
  std::vector<Row> out;
  if (series.size() < 36 || series[5] != "recurrence_master") return out;
  const std::optional<SeriesRule> rule = read_series_rule(series[17]);
  if (!rule) return out;
  const qt::TimeZone* zone = series[14].empty() ? nullptr : qt::find_time_zone(series[14]);
  const std::int64_t start_ms = signed_number(series[9]);
  // An end before the start counts as length 0, so the generated ends cannot lie before their
  // starts.
  const std::int64_t length_ms = std::max<std::int64_t>(0, signed_number(series[10]) - start_ms);
  const bool all_day = series[11] == "1";
  // The scheduled wall-clock time is the base of the daily and longer rules. A series stored with
  // instants only gets it from its start instant in the series' zone.
  std::optional<qt::LocalDateTime> first = qt::parse_local_datetime_text(series[15]);
  if (!first) first = qt::local_from_utc(zone, start_ms);
  if (!first) return out;
  const std::optional<qt::LocalDateTime> first_end = qt::parse_local_datetime_text(series[16]);
  const std::optional<qt::CivilDate> civil = qt::civil_from_days(first->day);
  if (!civil) return out;
  // Occurrences starting before the span's start may still reach into it.
  const std::int64_t earliest = from_ms - length_ms;
  // Ends the walk for a rule without COUNT or UNTIL when the span lies very far off. It limits
  // steps and not occurrences, so months without the wanted day use it up too.
  constexpr long long kMaxSteps = 200000;
  const long long n = rule->interval;
  long long listed = 1;  // the series' own row is the first
  const bool sub_daily = rule->frequency == "SECONDLY" || rule->frequency == "MINUTELY" || rule->frequency == "HOURLY";
  for (long long k = 1; k < kMaxSteps; ++k) {
    qt::LocalDateTime local = *first;
    std::optional<std::int64_t> at;
    if (sub_daily) {
      const long long unit = rule->frequency == "SECONDLY" ? 1000 : rule->frequency == "MINUTELY" ? 60000 : 3600000;
      // Rules below a day step in real time, and the wall clock is read off afterwards. HOURLY
      // with INTERVAL=6 puts step 2 at the start plus 43200000 ms, whatever the zone's clocks do
      // in between.
      at = start_ms + k * n * unit;
      const std::optional<qt::LocalDateTime> shown = qt::local_from_utc(zone, *at);
      if (!shown) break;
      local = *shown;
    } else if (rule->frequency == "DAILY" || rule->frequency == "WEEKLY") {
      // Moves the date and keeps the time of day, then converts. A 09:00 series stays at 09:00
      // across a clock change, although the instants are then 23 or 25 hours apart. WEEKLY with
      // INTERVAL=2 puts step 3 at 42 days.
      local.day = first->day + k * n * (rule->frequency == "DAILY" ? 1 : 7);
      at = series_instant(zone, local);
    } else {
      const long long months = k * n * (rule->frequency == "MONTHLY" ? 1 : 12);
      // Months are counted from year 0 so that the year carries by itself. November 2026 plus 3
      // months is 2026 * 12 + 10 + 3 = 24325, which divides into year 2027 and rest 1, so February
      // 2027.
      const long long index = civil->year * 12 + (civil->month - 1) + months;
      const std::optional<std::int64_t> day =
          qt::days_from_civil(index / 12, static_cast<unsigned>(index % 12 + 1), civil->day);
      if (!day) continue;  // no such day that month
      // Converting back confirms that the day of the month is really the wanted one; a date that
      // came out on another day is skipped like a month without that day.
      const std::optional<qt::CivilDate> back = qt::civil_from_days(*day);
      if (!back || back->day != civil->day) continue;
      local.day = *day;
      at = series_instant(zone, local);
    }
    // A time with no instant in the zone is passed over before the count, so it does not use up
    // one of the rule's COUNT.
    if (!at) continue;
    // The limits are checked before the span's start is looked at, because occurrences ahead of
    // the span use up the COUNT as well. With COUNT=3, steps 1 and 2 bring listed to 3 and step 3
    // ends the series: two rows next to the series' own.
    if (rule->count && listed >= *rule->count) break;
    if (rule->until_ms && *at > *rule->until_ms) break;
    if (*at >= to_ms) break;
    ++listed;
    if (*at < earliest) continue;
    Row row = series;
    const std::string scheduled = qt::format_local_datetime_text(local);
    // The id is built from the series and the scheduled start, so an occurrence keeps the same id
    // from one listing to the next without being stored.
    row[0] = series[0] + "_" + scheduled;
    row[5] = "recurrence_clone";
    row[9] = std::to_string(*at);
    row[10] = std::to_string(*at + length_ms);
    row[15] = scheduled;
    if (sub_daily) {
      // The end follows from the length in real time, and its wall-clock text is read off in the
      // zone, matching how the start was found.
      if (const std::optional<qt::LocalDateTime> end = qt::local_from_utc(zone, *at + length_ms))
        row[16] = qt::format_local_datetime_text(*end);
    } else if (first_end) {
      // The end moves by as many days as the start and keeps its own time of day, so an event from
      // 09:00 to 10:00 keeps both across a clock change. An all-day row keeps the end computed
      // from the length.
      qt::LocalDateTime end = *first_end;
      end.day += local.day - first->day;
      row[16] = qt::format_local_datetime_text(end);
      if (!all_day)
        if (const std::optional<std::int64_t> end_ms = series_instant(zone, end)) row[10] = std::to_string(*end_ms);
    }
    // The date-only columns move by the same number of days; an empty or unreadable one stays as
    // the series has it.
    for (std::size_t c : {30, 31})
      if (const std::optional<std::int64_t> d = qt::parse_date_text(series[c]))
        row[c] = qt::format_date_text(*d + (local.day - first->day));
    // Without a rule the copy cannot be taken for a series of its own. Column 19 names the series
    // and column 21 the scheduled start; that pair is the key under which a stored exception takes
    // the place of this row.
    row[17].clear();
    row[19] = series[0];
    row[21] = scheduled;
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<VeltanStandIn::Row> VeltanStandIn::scheduled_occurrence(const Row& series, const std::string& scheduled) {
  if (series.size() < 36 || scheduled.empty()) return std::nullopt;
  const std::optional<qt::LocalDateTime> local = qt::parse_local_datetime_text(scheduled);
  if (!local) return std::nullopt;
  const std::optional<std::int64_t> at = series_instant(series_zone(series), *local);
  if (!at) return std::nullopt;
  // A span of one millisecond keeps the expansion short, but a long occurrence that started
  // earlier also reaches into it, so the scheduled text decides. The series' first occurrence is
  // not found here, because expansion leaves out the series' own row.
  for (Row& row : series_occurrences(series, *at, *at + 1))
    if (row[21] == scheduled) return std::move(row);
  return std::nullopt;
}

// Gives the stored rows whatever their time, cancelled ones included, and the generated
// occurrences for the given span. Callers have to filter by time and state themselves.
std::vector<VeltanStandIn::Row> VeltanStandIn::listed_rows(std::int64_t from_ms, std::int64_t to_ms) const {
  std::vector<Row> all;
  std::set<std::pair<std::string, std::string>> stored;  // (series, scheduled start) of stored occurrences
  for (const auto& [id, row] : events_)
    if (!row[19].empty() && !row[21].empty()) stored.emplace(row[19], row[21]);
  for (const auto& [id, row] : events_) {
    // A series' own row stands for its first occurrence, unless an exception
    // (or a cancellation) stored for that occurrence does.
    if (row[5] == "recurrence_master" && !row[21].empty() && stored.contains({row[0], row[21]})) continue;
    all.push_back(row);
  }
  for (const auto& [id, row] : events_)
    for (Row& occurrence : series_occurrences(row, from_ms, to_ms))
      if (!stored.contains({occurrence[19], occurrence[21]})) all.push_back(std::move(occurrence));
  return all;
}

namespace {

// An event row as one template (its shared fields) and one instance.
std::pair<std::vector<std::string>, std::vector<std::string>> as_unified(const std::vector<std::string>& row) {
  // A column past the end of a short row reads as empty.
  auto c = [&](std::size_t i) { return i < row.size() ? row[i] : std::string(); };
  std::vector<std::string> t(31);
  t[0] = "t:" + c(0);
  t[1] = c(0);
  t[2] = c(19);
  // The template shifts the columns: row columns 1 to 4 land in 3 to 6, 5 to 8 in 7 to 10, 22 to
  // 27 in 21 to 26, and 32 to 35 in 27 to 30. Instants, column 20 and the scheduled start go into
  // the instance instead, which names its template through the "t:" id.
  for (std::size_t i = 3; i <= 6; ++i) t[i] = c(i - 2);
  t[7] = c(5);
  t[8] = c(6);
  t[9] = c(7);
  t[10] = c(8);
  for (std::size_t i = 11; i <= 18; ++i) t[i] = c(i);
  t[19] = c(30);
  t[20] = c(31);
  for (std::size_t i = 21; i <= 26; ++i) t[i] = c(i + 1);
  for (std::size_t i = 27; i <= 30; ++i) t[i] = c(i + 5);
  std::vector<std::string> instance{c(0), t[0], c(9), c(10), c(20), c(21)};
  return {std::move(t), std::move(instance)};
}

void put_unified(RObj& page, const std::vector<std::vector<std::string>>& rows) {
  // Added before the loop so that front() has something to refer to and a page without rows still
  // carries its empty group of templates. It expects a page whose p5 is still empty.
  page.p5.emplace_back();
  for (const auto& row : rows) {
    auto [t, instance] = as_unified(row);
    page.p5.front().push_back(std::move(t));
    page.p4.push_back(std::move(instance));
  }
}

// Where a change carries its request identity in p3.
std::optional<std::size_t> identity_position(const std::string& op) {
  // handle() uses this position to recognise a repeated request. An operation without one, such as
  // VAPI_PatchCalendar or VAPI_SetWorkingTimeZone, is applied afresh each time it comes in.
  if (op == "VAPI_CreateEvent" || op == "VAPI_PatchEvent") return 14;
  if (op == "VAPI_DeleteEvent" || op == "VAPI_SetEventReminders") return 2;
  if (op == "VAPI_SplitRecurringSeries" || op == "VAPI_DeleteRecurringFollowing" ||
      op == "VAPI_CreateRecurrenceException") {
    return 4;
  }
  if (op == "VAPI_DeleteRecurrenceException") return 3;
  if (op == "VAPI_DeleteCalendar" || op == "VAPI_BatchApplyCalendarAccess") return 1;
  if (op == "VAPI_CreateCalendar") return 8;
  if (op == "VAPI_SetCalendarTextPolicy") return 2;
  if (op == "VAPI_BeginCalendarImport") return 0;
  if (op == "VAPI_CancelCalendarImport" || op == "VAPI_FinishCalendarImport") return 1;
  if (op == "VAPI_ImportCalendarBatch") return 2;
  return std::nullopt;
}

// Reads a missing field as an empty text. Requests may be shorter than the positions read from
// them, and stored calendar rows may have any width.
std::string at(const std::vector<std::string>& v, std::size_t i) { return i < v.size() ? v[i] : std::string(); }

RObj success(const std::string& op) {
  RObj reply;
  reply.req = op;
  reply.p1 = "Success";
  return reply;
}

// The refusal is an ordinary envelope with status 200, so handle() remembers it under the request
// identity like a success.
ServiceReply fail(const std::string& op, const char* code) { return ServiceReply::fail(op, code); }

// Digits only (a leading "+" allowed); anything else reads as 0.
std::size_t number(const std::string& text) {
  std::size_t value = 0;
  for (std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0; i < text.size(); ++i) {
    // The bound is tested before the next digit is added, which keeps the multiplication far from
    // overflow. "+7" gives 7, while "-1", "12a" and an empty text give 0.
    if (text[i] < '0' || text[i] > '9' || value > 1000000000) return 0;
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  return value;
}

std::string lower_trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  std::string out = text.substr(first, last - first + 1);
  // Only ASCII letters are lowered, which is enough for the role words it is used on: " Owner "
  // becomes "owner", and a text of blanks becomes empty.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares the role exactly, so it expects the lowered text from role_in(). "reader", "freebusy"
// and an empty role may not write.
bool may_write(const std::string& role) { return role == "owner" || role == "writer" || role == "admin"; }
bool may_manage(const std::string& role) { return role == "owner" || role == "admin"; }

// The failure of a write the caller has no right to.
constexpr const char* kNoRight = "200008";

std::string bumped(const std::string& version) {
  long long v = 0;
  try {
    // "7" becomes "8". A revision with no number in front, an empty one included, counts as 0 and
    // becomes "1".
    v = std::stoll(version);
  } catch (...) {
    v = 0;
  }
  return std::to_string(v + 1);
}

}  // namespace

VeltanStandIn::VeltanStandIn(ServicesStandIn& services) : services_(services) {
  for (const char* op : kOperations) {
    services_.on(op, [this](const ServiceCall& call) { return handle(call); });
  }
}

void VeltanStandIn::set_session(std::string user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  // Replaces the main session. As long as none is set, handle() accepts any caller, and sessions
  // added through add_session() do not turn the check on by themselves.
  session_.emplace(std::move(user_uuid), std::move(token));
}
void VeltanStandIn::add_session(std::string user_uuid, std::string token) {
  std::lock_guard guard(lock_);
  more_sessions_.emplace_back(std::move(user_uuid), std::move(token));
}
void VeltanStandIn::set_user_name(const std::string& user_uuid, std::string name) {
  std::lock_guard guard(lock_);
  user_names_[user_uuid] = std::move(name);
}
void VeltanStandIn::add_calendar(Row row) {
  std::lock_guard guard(lock_);
  calendars_.push_back(std::move(row));
}
void VeltanStandIn::add_shared_calendar(Row row) {
  std::lock_guard guard(lock_);
  shared_calendars_.push_back(std::move(row));
}
void VeltanStandIn::set_working_time_zone(std::vector<std::string> p3) {
  std::lock_guard guard(lock_);
  working_zone_ = std::move(p3);
}
// Stores a row as it is, in place of any row with the same id. Neither the calendar's version nor
// the feed moves, so a client that holds the window goes on reusing it; add_changed_event() is the
// one that announces the change.
std::string VeltanStandIn::add_event(Row row) {
  std::lock_guard guard(lock_);
  // The code that walks the events indexes columns up to 35 directly, so no narrower row may enter
  // the map. A wider one keeps its extra columns.
  row.resize(std::max<std::size_t>(row.size(), 36));
  if (row[0].empty()) row[0] = next_id();
  std::string id = row[0];
  events_[id] = std::move(row);
  events_changed();
  return id;
}
std::string VeltanStandIn::add_changed_event(Row row) {
  std::lock_guard guard(lock_);
  row.resize(std::max<std::size_t>(row.size(), 36));
  if (row[0].empty()) row[0] = next_id();
  const std::string id = row[0];
  const std::string calendar = row[1];
  events_[id] = std::move(row);
  events_changed();
  // The new version makes load_windows() send the window again instead of answering "reuse", and
  // the feed record tells a client that syncs which event to look at.
  bump_calendar_version(calendar);
  append_change(calendar, "event", "event_upsert", id);
  return id;
}
std::optional<VeltanStandIn::Row> VeltanStandIn::event(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = events_.find(id);
  if (it == events_.end()) return std::nullopt;
  return it->second;
}
std::vector<VeltanStandIn::Row> VeltanStandIn::calendars() const {
  std::lock_guard guard(lock_);
  return calendars_;
}
std::vector<VeltanStandIn::Row> VeltanStandIn::shared_calendars() const {
  std::lock_guard guard(lock_);
  return shared_calendars_;
}
std::vector<VeltanStandIn::Row> VeltanStandIn::events() const {
  std::lock_guard guard(lock_);
  std::vector<Row> out;
  out.reserve(events_.size());
  for (const auto& [id, row] : events_) out.push_back(row);
  return out;
}
std::map<std::string, std::vector<VeltanStandIn::Row>> VeltanStandIn::all_reminder_definitions() const {
  std::lock_guard guard(lock_);
  return reminders_;
}
void VeltanStandIn::clear_data() {
  std::lock_guard guard(lock_);
  calendars_.clear();
  shared_calendars_.clear();
  events_.clear();
  events_changed();
  reminders_.clear();
  effective_.clear();
  recurrence_.clear();
  access_.clear();
  // With the identities forgotten, a request sent before the clearing is applied anew when it is
  // repeated. Calendar versions, the feed, import jobs and the id counter carry on, so tokens and
  // ids already handed out are not used for something else.
  seen_.clear();
}
std::size_t VeltanStandIn::event_count() const {
  std::lock_guard guard(lock_);
  return events_.size();
}
void VeltanStandIn::set_reminder_definitions(const std::string& event_id, std::vector<Row> rows) {
  std::lock_guard guard(lock_);
  reminders_[event_id] = std::move(rows);
}
std::vector<VeltanStandIn::Row> VeltanStandIn::reminder_definitions(const std::string& event_id) const {
  std::lock_guard guard(lock_);
  auto it = reminders_.find(event_id);
  return it == reminders_.end() ? std::vector<Row>() : it->second;
}
void VeltanStandIn::set_recurrence_details(const std::string& event_id, std::vector<std::string> p3) {
  std::lock_guard guard(lock_);
  recurrence_[event_id] = std::move(p3);
}
void VeltanStandIn::hold_after_apply(const std::string& operation, std::shared_ptr<ReplyGate> gate) {
  std::lock_guard guard(lock_);
  // Serves the next call of the operation and is then gone; setting it again first replaces the
  // waiting gate. The change is stored before the reply is held, so a test can look at the new
  // state while the client still waits.
  hold_next_[operation] = std::move(gate);
}
void VeltanStandIn::drop_after_apply(const std::string& operation, std::size_t times) {
  std::lock_guard guard(lock_);
  // Zero is ignored and does not cancel a count that is already pending.
  if (times > 0) drop_next_[operation] = times;
}
void VeltanStandIn::drop_next_change() {
  std::lock_guard guard(lock_);
  drop_next_change_ = true;
}
void VeltanStandIn::set_listing_total(const std::string& operation, std::string total) {
  std::lock_guard guard(lock_);
  // Overrides only the total told in the reply; the rows are still paged from the real list, so a
  // test can make the two disagree.
  totals_[operation] = std::move(total);
}
std::size_t VeltanStandIn::applied(const std::string& operation) const {
  std::lock_guard guard(lock_);
  auto it = applied_.find(operation);
  // Counts how often apply() carried the operation out. A repeat answered from the remembered
  // reply does not raise it, which lets a test tell a retried change from one made twice.
  return it == applied_.end() ? 0 : it->second;
}

VeltanStandIn::Row VeltanStandIn::event_row(std::string id, std::string calendar, std::string title,
                                            std::string version) {
  // Event rows have 36 columns. Those the code works with: 0 id, 1 calendar, 5 kind, 6 title, 7
  // location, 9 and 10 start and end in milliseconds, 11 all-day flag, 14 zone, 15 and 16 local
  // start and end, 17 rule, 19 the series an occurrence belongs to, 21 its scheduled start, 23
  // revision and 24 "cancelled".
  Row row(36);
  row[0] = std::move(id);
  row[1] = std::move(calendar);
  row[6] = std::move(title);
  row[23] = std::move(version);
  return row;
}

VeltanStandIn::Row VeltanStandIn::timed_event_row(std::string id, std::string calendar, std::string title,
                                                  std::int64_t start_ms, std::int64_t end_ms) {
  Row row = event_row(std::move(id), std::move(calendar), std::move(title));
  row[5] = "default";
  row[9] = std::to_string(start_ms);
  row[10] = std::to_string(end_ms);
  row[11] = "0";
  return row;
}

VeltanStandIn::Row VeltanStandIn::calendar_row(std::string id, std::size_t width) {
  Row row(width);
  if (width > 0) row[0] = std::move(id);
  return row;
}

std::string VeltanStandIn::next_id() {
  // Rows added from outside (a restored state) may hold ids of this form:
  // an id in use is never issued again.
  for (;;) {
    char text[40];
    // The counter is printed as twelve hex digits, so 10 gives
    // "00000000-0000-7000-8000-00000000000a". Events, calendars and import jobs draw from the same
    // counter and cannot get the same id from it.
    std::snprintf(text, sizeof text, "00000000-0000-7000-8000-%012zx", ++id_counter_);
    if (!events_.contains(text) && !imports_.contains(text)) return text;
  }
}

void VeltanStandIn::set_calendar_version(const std::string& calendar_id, std::string version) {
  std::lock_guard guard(lock_);
  calendar_versions_[calendar_id] = std::move(version);
}
void VeltanStandIn::forbid_calendar(const std::string& calendar_id) {
  std::lock_guard guard(lock_);
  forbidden_.insert(calendar_id);
}
void VeltanStandIn::set_projection(const std::string& calendar_id, std::string window_status,
                                   std::string reply_status) {
  std::lock_guard guard(lock_);
  // The first word goes out with windows and listings, the second as the state of a projection
  // reply; both are passed on without being interpreted.
  projections_[calendar_id] = {std::move(window_status), std::move(reply_status)};
}
void VeltanStandIn::add_projected_event(Row row) {
  std::lock_guard guard(lock_);
  row.resize(std::max<std::size_t>(row.size(), 36));
  projected_.push_back(std::move(row));
}
void VeltanStandIn::add_busy(std::string calendar_id, std::int64_t start_ms, std::int64_t end_ms) {
  std::lock_guard guard(lock_);
  busy_.push_back({std::move(calendar_id), start_ms, end_ms});
}
void VeltanStandIn::set_load_limits(std::string retry_hint, std::string load_limit, std::string radius) {
  std::lock_guard guard(lock_);
  limits_ = {std::move(retry_hint), std::move(load_limit), std::move(radius)};
}
void VeltanStandIn::set_sync_token_prefix(std::string prefix) {
  std::lock_guard guard(lock_);
  token_prefix_ = std::move(prefix);
}
void VeltanStandIn::set_paging_fault(PagingFault fault) {
  std::lock_guard guard(lock_);
  paging_fault_ = fault;
}
void VeltanStandIn::set_density(const std::string& calendar_id, std::string token, std::string access,
                                std::vector<Row> runs) {
  std::lock_guard guard(lock_);
  density_[calendar_id] = {std::move(token), std::move(access), std::move(runs)};
}

// Counts a calendar's events per local day and packs equal neighbouring days into runs. An
// unlisted calendar or a window of less than a day gives an empty token, which density() reports
// as forbidden.
VeltanStandIn::Density VeltanStandIn::counted_density(const std::string& calendar_id, const std::string& start,
                                                     const std::string& end, const std::string& zone_name) const {
  const bool listed = std::any_of(calendars_.begin(), calendars_.end(), [&](const Row& r) { return at(r, 0) == calendar_id; }) ||
                      std::any_of(shared_calendars_.begin(), shared_calendars_.end(),
                                  [&](const Row& r) { return at(r, 0) == calendar_id; });
  if (!listed) return {};
  const std::string role = role_in(calendar_id);
  const std::string access = role == "freebusy" ? "freebusy" : (role.empty() ? "owner" : role);
  const qt::TimeZone* zone = qt::find_time_zone(zone_name);
  if (!zone) zone = qt::find_time_zone("UTC");
  const long long first = days_of(start), last = days_of(end);
  const long long span = last - first;
  if (span < 1) return {};
  // Events per day of the window, an event counted on every day it touches.
  std::vector<std::uint32_t> per_day(static_cast<std::size_t>(span), 0);
  // The window's days are local to the zone, while these bounds start from UTC midnights. Fourteen
  // hours on either side cover the zone offsets, so an event on the edge of a local day is not
  // missed; days outside the window are cut off below.
  const std::int64_t from = (first * 86'400 - 14 * 3'600) * 1'000, to = (last * 86'400 + 14 * 3'600) * 1'000;
  // Every listed occurrence counts, those a series' rule schedules too.
  for (const Row& row : *window_rows({calendar_id}, from, to)) {
    // An event without length gets one millisecond so that it counts on its day. The last day is
    // taken from e - 1, so an event ending exactly at midnight does not count on the day that
    // starts there.
    const std::int64_t s = signed_number(row[9]), e = std::max<std::int64_t>(signed_number(row[10]), s + 1);
    const auto a = qt::local_date_of_utc_ms(zone, s), b = qt::local_date_of_utc_ms(zone, e - 1);
    if (!a || !b) continue;
    for (long long day = std::max<long long>(*a - qt::kUnixEpochDay, first);
         day <= std::min<long long>(*b - qt::kUnixEpochDay, last - 1);
         ++day)
      ++per_day[static_cast<std::size_t>(day - first)];
  }
  // Built from the calendar's version, so the token a client holds matches until the calendar
  // changes and density() can answer "reuse".
  Density d{"d1:" + calendar_version(calendar_id), access, {}};
  for (long long i = 0; i < span;) {
    // Days with 2, 2, 0 and 1 events give two runs, start 0 length 2 count 2 and start 3 length 1
    // count 1; empty stretches are left out. With freebusy access a day counts as 1 at most, so
    // the number of events does not show.
    const std::uint32_t n = access == "freebusy" ? std::min<std::uint32_t>(per_day[i], 1) : per_day[i];
    long long j = i + 1;
    while (j < span && (access == "freebusy" ? std::min<std::uint32_t>(per_day[j], 1) : per_day[j]) == n) ++j;
    if (n > 0) d.runs.push_back({std::to_string(i), std::to_string(j - i), std::to_string(n), "0"});
    i = j;
  }
  return d;
}

ServiceReply VeltanStandIn::density(const RObj& request) {
  RObj reply = success("VAPI_LoadVeltanDensityWindows");
  const std::string start = at(request.p3, 0), end = at(request.p3, 1);
  reply.p3 = {start, end, at(request.p3, 2), std::to_string(days_of(end) - days_of(start)), "1", "1096", "200"};
  for (const Row& row : request.p4) {
    RObj snapshot = success("");
    const std::string id = at(row, 0);
    auto it = density_.find(id);
    // Without scripted density a calendar's density is counted from its
    // events, as the service does; its token follows the calendar's version.
    const Density counted = it == density_.end() ? counted_density(id, start, end, at(request.p3, 2)) : Density{};
    const Density* d = it == density_.end() ? &counted : &it->second;
    // An empty token stands for a calendar the caller cannot see and is answered like a forbidden
    // one. This test has to come before the comparison with the token the client sent, so that a
    // forbidden calendar is not confirmed as unchanged.
    if (forbidden_.contains(id) || d->token.empty()) {
      snapshot.p3 = {id, "forbidden", "", ""};
    } else if (!at(row, 1).empty() && at(row, 1) == d->token) {
      snapshot.p3 = {id, "reuse", d->token, d->access};
    } else {
      snapshot.p3 = {id, "replace", d->token, d->access};
      snapshot.p4 = d->runs;
    }
    reply.p6.push_back(std::move(snapshot));
  }
  return ServiceReply::envelope(reply);
}

void VeltanStandIn::add_access_grant(const std::string& calendar_id, Row row) {
  std::lock_guard guard(lock_);
  access_[calendar_id].push_back(std::move(row));
}

void VeltanStandIn::set_member_card(Row card) {
  std::lock_guard guard(lock_);
  // Exactly 14 columns, because batch_apply_access() appends the access fields behind the card and
  // relies on them landing in columns 14 to 18.
  card.resize(14);
  member_cards_[card[0]] = std::move(card);
}

std::vector<VeltanStandIn::Row> VeltanStandIn::access_grants(const std::string& calendar_id) const {
  std::lock_guard guard(lock_);
  auto it = access_.find(calendar_id);
  return it == access_.end() ? std::vector<Row>() : it->second;
}

// Checks the request's shape, then the caller's right, then each row, and only then touches the
// grants. The reply carries the calendar's whole list after the change, not just the rows that
// were sent.
ServiceReply VeltanStandIn::batch_apply_access(const RObj& request) {
  const std::string op = "VAPI_BatchApplyCalendarAccess";
  const std::string calendar_id = at(request.p3, 0);
  if (calendar_id.empty() || at(request.p3, 1).empty() || request.p4.empty()) return fail(op, "300400");
  // Only the calendar's owner or an admin changes who may see it.
  const std::string role = role_in(calendar_id);
  if (role != "owner" && role != "admin") return fail(op, "200008");
  // Every row is checked before any is applied: all or nothing.
  static const std::set<std::string> kRoles{"admin", "writer", "reader", "freebusy"};
  for (const Row& row : request.p4) {
    // The user id must hold more than blanks; find_first_not_of() gives npos for an empty text as
    // well.
    if (row.size() < 4 || at(row, 1) != "user" || at(row, 2).find_first_not_of(" \t\r\n") == std::string::npos)
      return fail(op, "300400");
    if (at(row, 0) == "grant") {
      if (row.size() != 5 || !kRoles.contains(row[4])) return fail(op, "300400");
    } else if (at(row, 0) != "revoke" || row.size() != 4) {
      return fail(op, "300400");
    }
  }
  std::vector<Row>& grants = access_[calendar_id];
  // Only a grant with the origin "direct" matches. One that reached the user another way stays as
  // it is, and granting then adds a direct one beside it.
  const auto direct_of = [&](const std::string& id) {
    return std::find_if(grants.begin(), grants.end(), [&](const Row& g) {
      return at(g, 15) == "user" && at(g, 16) == id && at(g, 18) == "direct";
    });
  };
  for (const Row& row : request.p4) {
    auto it = direct_of(row[2]);
    if (row[0] == "revoke") {
      // Revoking something that is not there is accepted and changes nothing, so the same
      // revocation can be sent twice.
      if (it != grants.end()) grants.erase(it);
      continue;
    }
    if (it != grants.end()) {
      (*it)[14] = row[4];
      continue;
    }
    auto card = member_cards_.find(row[2]);
    // A known card supplies the first 14 columns, otherwise just the id is filled in. The five
    // texts appended next are role, kind, user id, a blank and origin, in columns 14 to 18, where
    // direct_of() and the access listing look for them.
    Row grant = card != member_cards_.end() ? card->second : Row(14);
    if (card == member_cards_.end()) grant[0] = row[2];
    for (const std::string& text : {row[4], std::string("user"), row[2], std::string(), std::string("direct")})
      grant.push_back(text);
    grants.push_back(std::move(grant));
  }
  ++applied_[op];
  RObj reply = success(op);
  reply.p3 = {calendar_id, std::to_string(grants.size())};
  reply.p4 = grants;
  return ServiceReply::envelope(reply);
}
std::vector<std::string> VeltanStandIn::import_job(const std::string& import_uuid) const {
  std::lock_guard guard(lock_);
  auto it = imports_.find(import_uuid);
  return it == imports_.end() ? std::vector<std::string>() : it->second;
}
std::vector<std::string> VeltanStandIn::import_documents(const std::string& import_uuid) const {
  std::lock_guard guard(lock_);
  auto it = import_documents_.find(import_uuid);
  return it == import_documents_.end() ? std::vector<std::string>() : it->second;
}
void VeltanStandIn::queue_import_row(const std::string& operation, std::vector<std::string> row) {
  std::lock_guard guard(lock_);
  import_rows_[operation].push_back(std::move(row));
}
void VeltanStandIn::set_created_import_calendar_late(bool late) {
  std::lock_guard guard(lock_);
  // With this on, a calendar created by an import stays out of the calendar list until the job is
  // asked for, so a test can play a client that looks for it too early.
  created_calendar_late_ = late;
}
void VeltanStandIn::set_import_job(std::vector<std::string> texts) {
  std::lock_guard guard(lock_);
  // The first text is the job's id, and an empty list throws. The job gets no owner here, which
  // opens it to any caller.
  imports_[texts.at(0)] = texts;
}

std::vector<VeltanStandIn::Row> VeltanStandIn::acknowledged_rows() const {
  std::lock_guard guard(lock_);
  return ack_rows_;
}
std::vector<std::vector<std::string>> VeltanStandIn::acknowledgements() const {
  std::lock_guard guard(lock_);
  return acks_;
}

std::string VeltanStandIn::calendar_version(const std::string& calendar_id) const {
  auto it = calendar_versions_.find(calendar_id);
  // A calendar that has not changed yet is at "v1", so its first change gives "v2".
  return it == calendar_versions_.end() ? "v1" : it->second;
}

void VeltanStandIn::bump_calendar_version(const std::string& calendar_id) {
  if (calendar_id.empty()) return;
  const std::string now = calendar_version(calendar_id);
  // "v7" becomes "v8". A version set by a test that is not of this form gets a suffix, "abc"
  // becoming "abc.1", so the text differs from the last one in either case, which is all the
  // comparison for "reuse" needs.
  const bool numbered = now.size() > 1 && now[0] == 'v' && number(now.substr(1)) > 0;
  calendar_versions_[calendar_id] = numbered ? "v" + std::to_string(number(now.substr(1)) + 1) : now + ".1";
}

// The own list is asked before the shared one. An empty role there means the caller owns the
// calendar.
std::string VeltanStandIn::role_in(const std::string& calendar_id) const {
  const auto same = [&](const Row& r) { return !r.empty() && r[0] == calendar_id; };
  if (auto own = std::find_if(calendars_.begin(), calendars_.end(), same); own != calendars_.end()) {
    const std::string role = lower_trimmed(at(*own, 15));
    return role.empty() ? "owner" : role;
  }
  if (auto shared = std::find_if(shared_calendars_.begin(), shared_calendars_.end(), same);
      shared != shared_calendars_.end()) {
    // An empty role on a shared calendar stays empty and therefore gives no right to write.
    return lower_trimmed(at(*shared, 15));
  }
  // A calendar without a row here is one a fixture only put events in: the
  // caller's own.
  return "owner";
}

std::vector<VeltanStandIn::Row> VeltanStandIn::events_in(const std::vector<std::string>& calendars,
                                                         std::int64_t start, std::int64_t end,
                                                         const std::vector<Row>& source) const {
  std::vector<Row> out;
  for (const Row& row : source) {
    if (std::find(calendars.begin(), calendars.end(), row[1]) == calendars.end()) continue;
    const long long s = signed_number(row[9]), e = signed_number(row[10]);
    if (row[24] == "cancelled") continue;  // a removed occurrence
    // The window includes its start and not its end. For 1000 to 2000, an event from 500 to 1000
    // is out, while one that starts and ends at 1000 is in, because it is given a length of one
    // millisecond.
    if (s < end && std::max(e, s + 1) > start) out.push_back(row);
  }
  // Equal starts are ordered by id, so the order does not depend on how the rows were collected.
  std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
    return std::pair(signed_number(a[9]), a[0]) < std::pair(signed_number(b[9]), b[0]);
  });
  return out;
}

// The index behind listing_ holds pointers to rows in events_. It has to go whenever a row is
// added, changed or erased, or a later listing would read a row that is gone or repeat old
// content.
void VeltanStandIn::events_changed() { listing_.reset(); }

std::shared_ptr<const std::vector<VeltanStandIn::Row>> VeltanStandIn::window_rows(
    const std::vector<std::string>& calendars, std::int64_t start, std::int64_t end) const {
  // The index is built on the first listing after a change and serves later windows until
  // events_changed() drops it. It groups stored rows by calendar and notes which scheduled starts
  // have a stored row.
  if (!listing_) {
    ListingIndex index;
    for (const auto& [id, row] : events_)
      if (!row[19].empty() && !row[21].empty()) index.stored_occurrences.emplace(row[19], row[21]);
    for (const auto& [id, row] : events_) {
      const bool replaced =
          row[5] == "recurrence_master" && !row[21].empty() && index.stored_occurrences.contains({row[0], row[21]});
      // A series whose first occurrence was replaced by an exception is not listed itself, but it
      // stays in the index because its rule still has to be expanded for the later occurrences.
      index.by_calendar[row[1]].push_back({&row, !replaced});
    }
    listing_ = std::move(index);
  }
  // Matches on the same bounds and the same calendars in the same order, which is what a client
  // sends when it pages through one window.
  for (const ListedWindow& w : listing_->windows)
    if (w.start == start && w.end == end && w.calendars == calendars) return w.rows;

  // events_in over listed_rows, each calendar's rows only: the stored rows
  // and the occurrences the series' rules schedule that no stored row stands
  // for, not cancelled, overlapping the window, by start then id.
  std::vector<std::pair<std::int64_t, const Row*>> found;
  std::vector<Row> generated;
  std::vector<std::string> seen;
  for (const std::string& calendar : calendars) {
    // A calendar named twice is taken once, or its events would be listed twice.
    if (std::find(seen.begin(), seen.end(), calendar) != seen.end()) continue;
    seen.push_back(calendar);
    auto rows = listing_->by_calendar.find(calendar);
    if (rows == listing_->by_calendar.end()) continue;
    for (const ListingIndex::Stored& stored : rows->second) {
      for (Row& occurrence : series_occurrences(*stored.row, start, end))
        if (!listing_->stored_occurrences.contains({occurrence[19], occurrence[21]}))
          generated.push_back(std::move(occurrence));
    }
  }
  // Occurrences first collected, their addresses taken once they stay put.
  for (const std::string& calendar : seen) {
    auto rows = listing_->by_calendar.find(calendar);
    if (rows == listing_->by_calendar.end()) continue;
    for (const ListingIndex::Stored& stored : rows->second)
      if (stored.listed) found.emplace_back(0, stored.row);
  }
  // Growing the vector moves its rows, so pointers into generated are taken only here, after the
  // last one has been added.
  for (const Row& row : generated) found.emplace_back(0, &row);
  std::erase_if(found, [&](std::pair<std::int64_t, const Row*>& f) {
    const Row& row = *f.second;
    if (row[24] == "cancelled") return true;  // a removed occurrence
    const long long s = signed_number(row[9]), e = signed_number(row[10]);
    f.first = s;
    return !(s < end && std::max(e, s + 1) > start);
  });
  // The filter above left the parsed start in first, so the sort compares numbers and need not
  // read the texts again. The id settles equal starts, which keeps the pages of one window in a
  // fixed order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : (*a.second)[0] < (*b.second)[0];
  });
  auto rows = std::make_shared<std::vector<Row>>();
  rows->reserve(found.size());
  // Copied out, since the generated rows end with this call. Callers share the result, and one
  // that keeps the pointer can go on reading after the window has left the cache.
  for (const auto& f : found) rows->push_back(*f.second);
  // A few dozen windows at most are kept (a month page's load asks for a
  // few per calendar); past that the oldest go.
  constexpr std::size_t kKeptWindows = 64;
  if (listing_->windows.size() >= kKeptWindows) listing_->windows.erase(listing_->windows.begin());
  listing_->windows.push_back({calendars, start, end, rows});
  return rows;
}

// Answers each requested window with a status row in p4. Those with status "loaded" also get their
// first page in p6, tied to the request by its index; list_unified() serves the pages after it.
ServiceReply VeltanStandIn::load_windows(const RObj& request) {
  const std::string op = "VAPI_LoadVeltanEventWindows";
  RObj reply = success(op);
  // A missing or unreadable page size reads as 0 and is raised to 1, so a page can move forward.
  const std::size_t page_size = std::max<std::size_t>(1, number(at(request.p3, 1)));
  reply.p3.assign(13, "0");
  reply.p3[0] = token_prefix_.empty() ? std::string() : token_prefix_ + std::to_string(++token_counter_);
  // The token names the change feed as it stands now.
  if (!reply.p3[0].empty()) load_tokens_[reply.p3[0]] = feed_.size();
  reply.p3[3] = limits_[0];
  reply.p3[10] = limits_[1];
  reply.p3[11] = limits_[2];
  for (std::size_t i = 0; i < request.p4.size(); ++i) {
    const Row& held = request.p4[i];
    const std::string calendar = at(held, 0), start = at(held, 1), end = at(held, 2), known = at(held, 3);
    const std::string version = calendar_version(calendar);
    std::string status = "loaded";
    // Tested before the known version, so a calendar that has become forbidden is not answered
    // with "reuse". Its version is left out of the status row as well.
    if (forbidden_.contains(calendar)) {
      status = "forbidden";
    } else if (!known.empty() && known == version) {
      status = "reuse";
    }
    reply.p4.push_back({std::to_string(i), calendar, start, end, "", status, "0", status == "forbidden" ? "" : version,
                        "", "0", ""});
    if (status != "loaded") continue;
    // The returned pointer is not kept; the rows live on through the cache in listing_. Until the
    // last use of rows below, nothing may call events_changed() or ask for another window.
    const std::vector<Row>& rows = *window_rows({calendar}, signed_number(start), signed_number(end));
    RObj window;
    window.p3.assign(17, "");
    window.p3[2] = start;
    window.p3[3] = end;
    window.p3[5] = calendar;
    window.p3[6] = std::to_string(i);
    window.p3[11] = std::to_string(page_size);
    window.p3[14] = version;
    if (auto p = projections_.find(calendar); p != projections_.end()) window.p3[15] = p->second.first;
    const std::size_t shown = std::min(page_size, rows.size());
    put_unified(window, std::vector<Row>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown)));
    if (shown < rows.size() || paging_fault_ != PagingFault::None) {
      window.p3[8] = "1";
      // With 120 rows and a page size of 50 the cursor is "o50" and its token "k50", and
      // list_unified() reads the 50 back from the cursor. A paging fault claims a further page
      // even when all rows were shown.
      window.p3[9] = "o" + std::to_string(shown);
      window.p3[10] = paging_fault_ == PagingFault::EmptyCursorToken ? "" : "k" + std::to_string(shown);
    }
    reply.p6.push_back(std::move(window));
  }
  return ServiceReply::envelope(reply);
}

ServiceReply VeltanStandIn::list_unified(const RObj& request) {
  const std::string op = "VAPI_ListEventsUnified";
  RObj reply = success(op);
  const std::string cursor = at(request.p3, 3), token = at(request.p3, 4);
  // The leading letter is dropped, so "o50" starts at row 50. An empty cursor starts at the
  // beginning.
  const std::size_t offset = cursor.size() > 1 ? number(cursor.substr(1)) : 0;
  const std::size_t limit = std::max<std::size_t>(1, number(at(request.p3, 2)));
  std::vector<std::string> calendars;
  for (const Row& r : request.p4) calendars.push_back(at(r, 0));
  // As the service does: a listing that names a calendar the caller may not
  // read is refused whole, not answered with the calendars it may.
  for (const std::string& calendar : calendars)
    if (forbidden_.contains(calendar)) return fail(op, kNoRight);
  const std::int64_t from = signed_number(at(request.p3, 0)), to = signed_number(at(request.p3, 1));
  const std::shared_ptr<const std::vector<Row>> listed = window_rows(calendars, from, to);
  const std::vector<Row>& rows = *listed;
  // Both ends are clipped to the list, so an offset past the end gives an empty page instead of
  // reading beyond the rows.
  const std::size_t first = std::min(offset, rows.size()), last = std::min(offset + limit, rows.size());
  put_unified(reply, std::vector<Row>(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                      rows.begin() + static_cast<std::ptrdiff_t>(last)));
  reply.p3.assign(9, "");
  // Any paging fault claims a further page, even after the last row.
  const bool more = last < rows.size() || paging_fault_ != PagingFault::None;
  reply.p3[1] = more ? "1" : "0";
  if (more) {
    if (paging_fault_ == PagingFault::RepeatedCursor) {
      // Sends the client's own cursor and token back, so one that follows them without noticing
      // would ask for the same page forever.
      reply.p3[2] = cursor;
      reply.p3[3] = token;
    } else {
      reply.p3[2] = "o" + std::to_string(offset + limit);
      reply.p3[3] = "k" + std::to_string(offset + limit);
    }
  }
  if (!calendars.empty()) {
    // The version and the projection state come from the first calendar named; the others do not
    // show in these fields.
    reply.p3[7] = calendar_version(calendars.front());
    if (auto p = projections_.find(calendars.front()); p != projections_.end()) reply.p3[8] = p->second.first;
  }
  return ServiceReply::envelope(reply);
}

// Lists only rows given through add_projected_event(). They are kept apart from the stored events,
// their rules are not expanded, and the answer comes whole with no further page. Like the plain
// listing, it refuses the whole request when one of its calendars is forbidden.
ServiceReply VeltanStandIn::project_unified(const RObj& request) {
  const std::string op = "VAPI_ProjectEventsUnified";
  RObj reply = success(op);
  std::vector<std::string> calendars;
  for (const Row& r : request.p4) calendars.push_back(at(r, 0));
  for (const std::string& calendar : calendars)
    if (forbidden_.contains(calendar)) return fail(op, kNoRight);
  reply.p3.assign(9, "");
  reply.p3[1] = "0";
  reply.p3[8] = "current";
  if (!calendars.empty()) {
    if (auto p = projections_.find(calendars.front()); p != projections_.end()) reply.p3[8] = p->second.second;
  }
  put_unified(reply, events_in(calendars, signed_number(at(request.p3, 0)), signed_number(at(request.p3, 1)),
                               projected_));
  return ServiceReply::envelope(reply);
}

ServiceReply VeltanStandIn::free_busy(const RObj& request) {
  RObj reply = success("VAPI_FreeBusyQuery");
  const long long start = signed_number(at(request.p3, 0)), end = signed_number(at(request.p3, 1));
  for (const Row& subject : request.p4) {
    for (const Busy& b : busy_) {
      if (at(subject, 0) != "calendar" || at(subject, 1) != b.calendar_id) continue;
      // Busy times that touch the span are sent with their full bounds, not cut to it. Subjects of
      // another kind, or without busy times, add no rows.
      if (b.start_ms < end && b.end_ms > start)
        reply.p4.push_back({"", "busy", b.calendar_id, "", std::to_string(b.start_ms), std::to_string(b.end_ms)});
    }
  }
  return ServiceReply::envelope(reply);
}

namespace {

// A UUID text made from `seed` (two FNV-1a hashes), the same for the same seed.
std::string uuid_from(const std::string& seed) {
  std::uint64_t a = 14695981039346656037ull, b = 1099511628211ull * 31;
  for (unsigned char c : seed) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 1099511628211ull + 0x9e3779b97f4a7c15ull;
  }
  char text[40];
  // The fixed 8 marks the version, and the masks set the variant so that the fourth group starts
  // with 8, 9, a or b. The text thus has the form of a valid UUID although it comes from a hash.
  std::snprintf(text, sizeof text, "%08llx-%04llx-8%03llx-%04llx-%012llx", (unsigned long long)(a >> 32),
                (unsigned long long)((a >> 16) & 0xffff), (unsigned long long)(a & 0xfff),
                (unsigned long long)(0x8000 | ((b >> 48) & 0x3fff)), (unsigned long long)(b & 0xffffffffffffull));
  return text;
}

}  // namespace

void VeltanStandIn::add_effective_reminder(Row row) {
  std::lock_guard guard(lock_);
  effective_.push_back(std::move(row));
}

std::vector<VeltanStandIn::Row> VeltanStandIn::effective_reminders(std::int64_t start_ms, std::int64_t end_ms) const {
  std::lock_guard guard(lock_);
  return effective_in(start_ms, end_ms);
}

// Joins the rows set by tests with those worked out from reminder definitions, and keeps the ones
// whose firing time in column 11 falls in the span, start included and end not.
std::vector<VeltanStandIn::Row> VeltanStandIn::effective_in(std::int64_t start_ms, std::int64_t end_ms) const {
  std::vector<std::pair<long long, Row>> found;
  auto keep = [&](Row row) {
    const long long at = signed_number(row.size() > 11 ? row[11] : std::string());
    if (at >= start_ms && at < end_ms) found.emplace_back(at, std::move(row));
  };
  for (const Row& r : effective_) keep(r);
  // One row per definition of an occurrence: `event_id` the event that holds
  // the definitions, `e` the occurrence.
  auto add = [&](const std::string& event_id, const Row& e, const std::vector<Row>& definitions) {
    const long long start = signed_number(at(e, 9));
    for (const Row& d : definitions) {
      Row row(15);
      // Built from the occurrence's and the definition's ids, so the same reminder has the same id
      // in each answer even though it is not stored.
      row[0] = uuid_from(at(e, 0) + "/" + at(d, 0));
      row[1] = at(d, 0);
      row[2] = event_id;
      row[3] = at(e, 1);
      row[4] = at(e, 0);
      row[5] = at(d, 3).empty() ? "notification" : at(d, 3);
      row[7] = at(e, 23).empty() ? "0" : at(e, 23);
      // The definition holds how long before the start it fires, in milliseconds: a start at
      // 3600000 with 600000 fires at 3000000.
      row[11] = std::to_string(start - signed_number(at(d, 1)));
      row[12] = at(e, 9);
      row[13] = at(d, 1).empty() ? "0" : at(d, 1);
      row[14] = at(d, 2).empty() ? "personal" : at(d, 2);
      keep(std::move(row));
    }
  };
  std::int64_t longest = 0;  // the earliest a definition fires before its start
  for (const auto& [event_id, definitions] : reminders_) {
    for (const Row& d : definitions) longest = std::max<std::int64_t>(longest, signed_number(at(d, 1)));
    auto event = events_.find(event_id);
    // Definitions can outlive their event, since deleting an event or a calendar leaves them in
    // the map; such leftovers fire nothing.
    if (event == events_.end() || at(event->second, 24) == "cancelled") continue;
    if (event->second[5] == "recurrence_master") continue;  // its listed occurrences, below
    add(event_id, event->second, definitions);
  }
  // A series fires its reminders for every occurrence it lists that no
  // stored row of its own stands for: its own row (unless an exception took
  // its first occurrence) and those its rule schedules.
  for (const Row& occurrence : listed_rows(start_ms, end_ms + longest)) {
    const bool own = occurrence[5] == "recurrence_master";
    // A stored exception is skipped because the loop above already took it with the definitions
    // held under its own id. What is left is the series' own row and the generated occurrences,
    // which both use the series' definitions.
    if (!own && (occurrence[19].empty() || events_.contains(occurrence[0]))) continue;
    const std::string& holder = own ? occurrence[0] : occurrence[19];
    auto definitions = reminders_.find(holder);
    if (definitions != reminders_.end()) add(holder, occurrence, definitions->second);
  }
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first < y.first : x.second[0] < y.second[0];
  });
  std::vector<Row> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// Here the offset and limit stand at p3 positions 2 and 3, behind the span, and the total counts
// all reminders in it. A limit that cannot be read is 0 and gives no rows.
ServiceReply VeltanStandIn::list_effective_reminders(const RObj& request) {
  const std::string op = "VAPI_ListMyEffectiveReminders";
  const std::vector<Row> rows = effective_in(signed_number(at(request.p3, 0)), signed_number(at(request.p3, 1)));
  const std::size_t offset = number(at(request.p3, 2));
  const std::size_t limit = number(at(request.p3, 3));
  RObj reply = success(op);
  auto total = totals_.find(op);
  reply.p3 = {total != totals_.end() ? total->second : std::to_string(rows.size()), at(request.p3, 2),
              at(request.p3, 3)};
  for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) reply.p4.push_back(rows[i]);
  return ServiceReply::envelope(reply);
}

// Runs an import job through its states: Begin opens it, batches fill it while it is open, and
// Finish or Cancel closes it. The job's texts are its id, calendar, state, next batch index,
// number of documents, two texts kept from the request, and the mode; each successful step answers
// with all of them.
ServiceReply VeltanStandIn::import_operation(const std::string& op, const RObj& request) {
  const auto& p3 = request.p3;
  RObj reply = success(op);
  const std::string caller = request.p1;
  auto answer = [&](const std::vector<std::string>& job) {
    reply.p3 = job;
    return ServiceReply::envelope(reply);
  };
  if (op == "VAPI_BeginCalendarImport") {
    if (p3.size() != 10 || at(p3, 0).empty() || at(p3, 2) != "canonical_events_v1") return fail(op, "300400");
    const std::string mode = at(p3, 4);
    const std::string import_uuid = next_id();
    std::string calendar = at(p3, 5);
    if (mode == "existing") {
      const std::string role = role_in(calendar);
      if (calendar.empty() || (role != "owner" && role != "writer" && role != "admin")) return fail(op, "200008");
    } else if (mode == "create" && !at(p3, 6).empty()) {
      calendar = next_id();
      Row row = calendar_row(calendar, 23);
      row[3] = "user";
      row[4] = caller;
      row[5] = at(p3, 6);
      row[7] = at(p3, 7);
      row[15] = "owner";
      if (auto name = user_names_.find(caller); name != user_names_.end()) row[22] = name->second;
      // A late calendar is parked under the job's id, and the first VAPI_GetCalendarImport moves
      // it into the list.
      if (created_calendar_late_) late_calendars_[import_uuid] = std::move(row);
      else calendars_.push_back(std::move(row));
    } else {
      return fail(op, "300400");
    }
    std::vector<std::string> job{import_uuid, calendar, "open", "0", "0", at(p3, 9), at(p3, 1), mode};
    imports_[import_uuid] = job;
    import_owners_[import_uuid] = caller;
    return answer(job);
  }
  auto it = imports_.find(at(p3, 0));
  if (it == imports_.end()) return fail(op, "300404");
  // A job set from outside (a fixture) has no owner: anyone may use it.
  if (auto owner = import_owners_.find(it->first); owner != import_owners_.end() && owner->second != caller)
    return fail(op, "200008");
  std::vector<std::string>& job = it->second;
  if (op == "VAPI_GetCalendarImport") {
    if (auto late = late_calendars_.find(job[0]); late != late_calendars_.end()) {
      calendars_.push_back(std::move(late->second));
      late_calendars_.erase(late);
    }
    return answer(job);
  }
  if (op == "VAPI_CancelCalendarImport") {
    if (at(p3, 1).empty()) return fail(op, "300400");
    // A finished job can no longer be cancelled. Cancelling a cancelled one succeeds again, and
    // finishing below mirrors this: a cancelled job stays cancelled, a finished one may be
    // finished twice.
    if (job[2] == "complete") return fail(op, "300409");
    job[2] = "cancelled";
    return answer(job);
  }
  if (op == "VAPI_FinishCalendarImport") {
    if (at(p3, 1).empty()) return fail(op, "300400");
    if (job[2] == "cancelled") return fail(op, "300409");
    job[2] = "complete";
    return answer(job);
  }
  // A batch: the job's next index, 1 to 50 rows of one document each.
  if (job[2] != "open") return fail(op, "300409");
  // The batch must carry the job's next index, so a gap or an old batch sent under a new identity
  // is refused. A true repeat with the same identity does not get this far, as handle() answers it
  // from the remembered reply.
  if (at(p3, 2).empty() || at(p3, 1) != job[3]) return fail(op, "300409");
  if (request.p4.empty() || request.p4.size() > 50) return fail(op, "300400");
  // All rows are checked before the first is stored, so a refused batch leaves the documents and
  // counters as they were.
  for (const Row& row : request.p4)
    if (row.size() != 1 || row[0].empty()) return fail(op, "300400");
  std::vector<std::string>& applied = import_documents_[job[0]];
  for (const Row& row : request.p4) applied.push_back(row[0]);
  // A batch of 3 rows on a fresh job takes the index from "0" to "1" and the number of documents
  // from "0" to "3".
  job[3] = std::to_string(number(job[3]) + 1);
  job[4] = std::to_string(number(job[4]) + request.p4.size());
  return answer(job);
}

ServiceReply VeltanStandIn::handle(const ServiceCall& call) {
  const RObj& request = *call.request;
  const std::string& op = call.operation;
  std::lock_guard guard(lock_);
  const std::pair<std::string, std::string> sent{request.p1, request.p2};
  if (session_ && sent != *session_ && std::find(more_sessions_.begin(), more_sessions_.end(), sent) == more_sessions_.end())
    return fail(op, "200003");

  std::optional<std::size_t> position = identity_position(op);
  std::string identity;
  ServiceReply reply;
  bool repeat = false;
  if (position && *position < request.p3.size()) {
    // The operation is part of the key, so the same identity text sent with two operations does
    // not mix up their replies.
    identity = op + "\n" + request.p3[*position];
    if (auto seen = seen_.find(identity); seen != seen_.end()) {
      reply = seen->second;
      repeat = true;
    }
  }
  if (!repeat) {
    // The windows' listed rows are kept only across operations that change no
    // event (they point into the events).
    const bool changes_events = !leaves_events(op);
    // Cleared before the change so that nothing in it follows pointers to rows it erases, and
    // again afterwards so that a listing built along the way does not outlive it.
    if (changes_events) events_changed();
    reply = apply(op, request);
    if (changes_events) events_changed();
    // Refusals have status 200 as well and are remembered too: repeating a request that failed on
    // a stale revision gets the same failure, and a new attempt needs a new identity.
    if (!identity.empty() && reply.status == 200) seen_[identity] = reply;
    // A read records nothing: its reply (a page of a window, say) is not
    // decoded again.
    if (reply.status == 200 && changes_events) {
      // The reply is decoded again because recording needs fields only it has, such as the id
      // given to a new event or calendar.
      if (auto body = daxo_app_shared::robj_decode(reply.body); body.ok()) record_change(op, request, *body);
    }
  }
  // A queued checkpoint row replaces this answer's only: a repeat later
  // gets the reply the job really gave.
  if (auto queued = import_rows_.find(op); queued != import_rows_.end() && !queued->second.empty() &&
                                           reply.status == 200) {
    if (auto body = daxo_app_shared::robj_decode(reply.body); body.ok()) {
      body->p3 = queued->second.front();
      reply = ServiceReply::envelope(*body);
    }
    queued->second.erase(queued->second.begin());
  }
  // At most one of these applies to a call, a hold before a drop. By now the change is stored and
  // its reply remembered, so a client that lost the answer and repeats the request with the same
  // identity does not change anything twice.
  if (auto hold = hold_next_.find(op); hold != hold_next_.end()) {
    reply.gate = hold->second;  // not a self-move: that would empty the body
    hold_next_.erase(hold);
  } else if (auto drop = drop_next_.find(op); drop != drop_next_.end()) {
    if (--drop->second == 0) drop_next_.erase(drop);
    reply = ServiceReply::dropped();
  } else if (drop_next_change_ && is_event_change(op)) {
    drop_next_change_ = false;
    dropping_change_ = op;
    // For two seconds the same operation goes on being dropped, so a client's quick retries fail
    // along with the first attempt. Other operations get through meanwhile.
    dropping_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    reply = ServiceReply::dropped();
  } else if (!dropping_change_.empty() && dropping_change_ == op &&
             std::chrono::steady_clock::now() < dropping_until_) {
    reply = ServiceReply::dropped();
  }
  return reply;
}

// Pages a list by the offset and limit in p3 positions 0 and 1, which are echoed as they were
// sent. An offset past the end gives no rows, as does a limit that cannot be read.
ServiceReply VeltanStandIn::listing(const std::string& op, const RObj& request, const std::vector<Row>& rows) {
  const std::size_t offset = number(at(request.p3, 0));
  const std::size_t limit = number(at(request.p3, 1));
  RObj reply = success(op);
  auto total = totals_.find(op);
  reply.p3 = {total != totals_.end() ? total->second : std::to_string(rows.size()), at(request.p3, 0),
              at(request.p3, 1)};
  for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) reply.p4.push_back(rows[i]);
  return ServiceReply::envelope(reply);
}

// Holds one branch per operation, each returning its own reply. The branches look for missing
// rows, rights and stale revisions before they write, so a refusal leaves the stored rows as they
// were. Changes call count(), which feeds applied().
ServiceReply VeltanStandIn::apply(const std::string& op, const RObj& request) {
  const auto& p3 = request.p3;
  RObj reply = success(op);
  auto count = [&] { ++applied_[op]; };

  if (op == "VAPI_ListCalendars") return listing(op, request, calendars_);
  if (op == "VAPI_ListMyEffectiveReminders") return list_effective_reminders(request);
  if (op == "VAPI_RegisterVeltanSyncClient") {
    count();
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_LoadVeltanEventWindows") return load_windows(request);
  if (op == "VAPI_ListEventsUnified") return list_unified(request);
  if (op == "VAPI_ProjectEventsUnified") return project_unified(request);
  if (op == "VAPI_FreeBusyQuery") return free_busy(request);
  if (op == "VAPI_LoadVeltanDensityWindows") return density(request);
  if (op == "VAPI_SetWorkingTimeZone") {
    working_zone_ = {"account", at(p3, 0)};
    count();
    reply.p3 = working_zone_;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_PatchCalendar") {
    auto it = std::find_if(calendars_.begin(), calendars_.end(),
                           [&](const Row& r) { return !r.empty() && r[0] == at(p3, 0); });
    if (it == calendars_.end()) return fail(op, "300404");
    Row& row = *it;
    // A row added by a test may be narrower than the columns written below. Name and colour are
    // taken only when sent, so an empty one keeps the old text.
    row.resize(std::max<std::size_t>(row.size(), 23));
    if (!at(p3, 1).empty()) row[5] = at(p3, 1);
    if (!at(p3, 3).empty()) row[7] = at(p3, 3);
    // The form's save sends every field: the description (also emptied),
    // the text policy and the switches; "make primary" sends only the flag.
    const bool whole = !at(p3, 9).empty();
    if (whole) {
      row[6] = at(p3, 2);
      row[14] = at(p3, 9);
    }
    if (!at(p3, 10).empty()) row[18] = at(p3, 10);
    if (!at(p3, 11).empty()) row[19] = at(p3, 11);
    if (at(p3, 8) == "1") {
      // Making one calendar primary takes the flag from all others, so no two hold it. A "0"
      // clears only this calendar's flag, and anything else leaves the flags alone.
      for (Row& other : calendars_) {
        if (other.size() > 8) other[8] = other[0] == at(p3, 0) ? "1" : "0";
      }
    } else if (at(p3, 8) == "0") {
      row[8] = "0";
    }
    count();
    reply.p3 = row;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_CreateCalendar") {
    // p3: workspace, owner kind, owner, name, description, colour, primary,
    // visibility, request id, past create, past edit.
    if (at(p3, 0).empty() || at(p3, 2).empty()) return fail(op, "300400");
    // A calendar can be created only for the caller, whose id is in p1.
    if (at(p3, 2) != request.p1) return fail(op, "200008");
    Row row(23);
    row[0] = next_id();
    row[1] = at(p3, 0);
    row[3] = at(p3, 1);
    row[4] = at(p3, 2);
    row[5] = at(p3, 3);
    row[6] = at(p3, 4);
    row[7] = at(p3, 5);
    row[8] = at(p3, 6);
    row[12] = at(p3, 7);
    row[18] = at(p3, 9);
    row[19] = at(p3, 10);
    if (auto name = user_names_.find(request.p1); name != user_names_.end()) row[22] = name->second;
    // Done before the new row joins the list, so the loop cannot clear the flag it was just given.
    if (row[8] == "1") {
      for (Row& other : calendars_) {
        if (other.size() > 8) other[8] = "0";
      }
    }
    calendars_.push_back(row);
    count();
    reply.p3 = std::move(row);
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SetCalendarTextPolicy") {
    auto it = std::find_if(calendars_.begin(), calendars_.end(),
                           [&](const Row& r) { return !r.empty() && r[0] == at(p3, 0); });
    if (it == calendars_.end()) return fail(op, "300404");
    const std::string role = at(*it, 15);
    if (!role.empty() && role != "owner" && role != "admin") return fail(op, "200008");
    it->resize(std::max<std::size_t>(it->size(), 23));
    (*it)[14] = at(p3, 1);
    count();
    reply.p3 = {at(p3, 0)};
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_DeleteCalendar") {
    const std::string id = at(p3, 0);
    const auto same = [&](const Row& r) { return !r.empty() && r[0] == id; };
    auto it = std::find_if(calendars_.begin(), calendars_.end(), same);
    if (it == calendars_.end()) {
      // Someone else's calendar shared with this user: only its owner deletes it.
      const bool shared = std::any_of(shared_calendars_.begin(), shared_calendars_.end(), same);
      return fail(op, shared ? "200008" : "300404");
    }
    // An own-list row whose access role (column 15) is set and is not the
    // owner's may not be deleted by this user either.
    const std::string role = at(*it, 15);
    if (!role.empty() && role != "owner") return fail(op, "200008");
    // The account's primary calendar stays: another is made primary first.
    std::string primary = at(*it, 8);
    for (char& ch : primary) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (primary == "true" || primary == "yes" || primary == "1") return fail(op, "300409");
    calendars_.erase(it);
    // The events go with their calendar. Their reminder definitions stay behind, but
    // effective_in() passes over ids that have no event.
    std::erase_if(events_, [&](const auto& e) { return at(e.second, 1) == id; });
    count();
    reply.p3 = {id, "deleted", ""};
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListCalendarAccess") {
    // The kind (p3 2) and origin (p3 6) filters, when given, compare the
    // row's access texts (columns 15 and 18) exactly.
    std::vector<Row> rows;
    for (const Row& row : access_[at(p3, 0)]) {
      if (!at(p3, 2).empty() && at(row, 15) != at(p3, 2)) continue;
      if (!at(p3, 6).empty() && at(row, 18) != at(p3, 6)) continue;
      rows.push_back(row);
    }
    const std::size_t offset = number(at(p3, 9)), limit = number(at(p3, 10));
    // The total counts the rows that passed the filters, before the page is cut out of them.
    reply.p3 = {"", std::to_string(rows.size()), at(p3, 9), at(p3, 10)};
    for (std::size_t i = offset; i < rows.size() && i < offset + limit; ++i) reply.p4.push_back(rows[i]);
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_BatchApplyCalendarAccess") return batch_apply_access(request);
  if (op == "VAPI_BeginCalendarImport" || op == "VAPI_GetCalendarImport" || op == "VAPI_CancelCalendarImport" ||
      op == "VAPI_ImportCalendarBatch" || op == "VAPI_FinishCalendarImport") {
    ServiceReply answered = import_operation(op, request);
    if (answered.status == 200) count();
    return answered;
  }
  if (op == "VAPI_AckVeltanSyncClient") {
    count();
    acks_.push_back(p3);
    for (const Row& r : request.p4) ack_rows_.push_back(r);
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListSharedCalendars") return listing(op, request, shared_calendars_);
  if (op == "VAPI_GetWorkingTimeZone") {
    reply.p3 = working_zone_;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_CreateEvent") {
    if (!may_write(role_in(at(p3, 0)))) return fail(op, kNoRight);
    Row row(36);
    row[0] = next_id();
    row[1] = at(p3, 0);
    row[5] = at(p3, 15);
    row[6] = at(p3, 1);
    row[7] = at(p3, 2);
    row[8] = at(p3, 3);
    // The instants are stored as sent; no local time is converted here. A new event starts at
    // revision "1", the value a first patch has to name.
    row[9] = at(p3, 4);
    row[10] = at(p3, 5);
    row[11] = at(p3, 6);
    row[12] = at(p3, 8);
    row[14] = at(p3, 20);
    row[15] = at(p3, 16);
    row[16] = at(p3, 17);
    row[17] = at(p3, 9);
    row[23] = "1";
    row[30] = at(p3, 18);
    row[31] = at(p3, 19);
    // A new series' row stands for its first occurrence: it is scheduled
    // where it starts (the edit context finds that occurrence by it).
    if (row[5] == "recurrence_master") row[21] = row[15];
    events_[row[0]] = row;
    count();
    reply.p3 = row;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_PatchEvent") {
    auto it = events_.find(at(p3, 0));
    if (it == events_.end()) return fail(op, "300404");
    Row& row = it->second;
    // A patch can move the event, so the caller needs the right to write both in the calendar it
    // leaves and in the one it goes to.
    if (!may_write(role_in(row[1])) || !may_write(role_in(at(p3, 1)))) return fail(op, kNoRight);
    // The request has to name the revision it was made against. A client that read the event at
    // "3" is refused once another change has made it "4", so it cannot overwrite what it has not
    // seen.
    if (row[23] != at(p3, 13)) return fail(op, "300409");
    // For columns where an empty field means "not sent". The others are assigned directly and can
    // be emptied, among them the title and the rule; an empty rule is what ends a repetition.
    auto put = [&](std::size_t column, std::size_t field) {
      if (!at(p3, field).empty()) row[column] = at(p3, field);
    };
    // record_change() sees only the calendar the event is in afterwards, so the one it left gets
    // its new version here and its windows are loaded again.
    if (row[1] != at(p3, 1)) bump_calendar_version(row[1]);  // moved out of it
    const std::string series_id = row[0];
    // Kept whole because the exceptions are compared further down with what the series looked like
    // before.
    const Row before_change = row;
    // Where the series' first occurrence was scheduled before the change.
    const std::string old_first = row[21].empty() ? row[15] : row[21];
    row[1] = at(p3, 1);
    row[6] = at(p3, 2);
    row[7] = at(p3, 3);
    row[8] = at(p3, 4);
    put(9, 5);
    put(10, 6);
    row[11] = at(p3, 7);
    row[12] = at(p3, 9);
    put(14, 22);
    put(15, 15);
    put(16, 16);
    row[17] = at(p3, 10);
    put(30, 17);
    put(31, 18);
    // A series (or an event that becomes one) is sent with its local times:
    // its instants follow them in its zone, and its own row, which stands
    // for its first occurrence, is scheduled where it now starts.
    const bool special = row[5] == "special_day";
    // Comes after the zone column has been updated, since the local times must be read in the
    // event's new zone.
    if (!special && !at(p3, 15).empty()) instants_from_local(row, series_zone(row));
    const bool was_series = row[5] == "recurrence_master";
    if (!special) {
      if (!row[17].empty()) {
        row[5] = "recurrence_master";
      } else if (was_series) {
        row[5] = "default";  // "stop": one event at the series' first time
      }
    }
    if (row[5] == "recurrence_master") {
      row[21] = row[15];
    } else if (was_series) {
      row[21].clear();
    }
    // The series' stored occurrences follow the change: the generated ones
    // it kept are listed from the changed series again; its exceptions (and
    // cancelled occurrences) keep their own fields and are scheduled as far
    // from the first occurrence as before; an event that stopped repeating
    // has no occurrences left.
    const std::optional<qt::LocalDateTime> before = qt::parse_local_datetime_text(old_first);
    const std::optional<qt::LocalDateTime> after = qt::parse_local_datetime_text(row[21]);
    // Measured on the wall clock: a move from Monday 09:00 to Tuesday 10:00 is 90000000 ms. If
    // either time cannot be read the shift is 0 and the exceptions stay where they are.
    const std::int64_t shift = before && after ? qt::local_ms_of(*after) - qt::local_ms_of(*before) : 0;
    const bool repeats = row[5] == "recurrence_master";
    // A series moved in time with its rule as it was keeps its end where its
    // last occurrence now is: the UNTIL moves with it. A rule the change
    // rewrote is taken as it came.
    if (repeats && shift != 0 && row[17] == before_change[17]) {
      if (const std::optional<SeriesRule> rule = read_series_rule(row[17]); rule && rule->until_ms)
        row[17] = rule_ended_at(row[17], *rule->until_ms + shift);
    }
    // Erasing entries from a map leaves references to the others valid, so row still names the
    // series afterwards. It has to be the series' occurrences that go, not the series, hence the
    // test on column 19.
    std::erase_if(events_, [&](const auto& entry) {
      const Row& r = entry.second;
      return r[19] == series_id && (!repeats || r[5] == "recurrence_clone");
    });
    // The exceptions: scheduled as far from the first occurrence as before;
    // a field they did not change from the series' follows the series; one
    // the series no longer reaches (past its end) goes.
    const std::optional<SeriesRule> rule = read_series_rule(row[17]);
    const Row& changed = events_.at(series_id);
    for (auto& [id, r] : events_) {
      if (r[19] != series_id) continue;
      // The scheduled start is the key that hides a generated occurrence. Without the shift the
      // series would list the occurrence at its new time next to the exception that stands for it.
      if (shift != 0) r[21] = shifted_local_text(r[21], shift);
      // A series renamed from "Standup" to "Sync" renames an exception still called "Standup",
      // while one called "Demo" keeps its title.
      for (std::size_t c : {1, 6, 7, 8, 11, 12})
        if (r[c] == before_change[c]) r[c] = changed[c];
    }
    if (rule && rule->until_ms) {
      const qt::TimeZone* zone = series_zone(changed);
      std::erase_if(events_, [&](const auto& entry) {
        const Row& r = entry.second;
        if (r[19] != series_id) return false;
        const std::optional<qt::LocalDateTime> scheduled = qt::parse_local_datetime_text(r[21]);
        const std::optional<std::int64_t> at = scheduled ? series_instant(zone, *scheduled) : std::nullopt;
        // An exception whose scheduled start cannot be read is kept, as nothing shows that it lies
        // past the end.
        return at && *at > *rule->until_ms;
      });
    }
    Row& patched = events_.at(series_id);
    // Only the series gets a new revision; its exceptions keep theirs, also where their fields
    // followed along.
    patched[23] = bumped(patched[23]);
    count();
    reply.p3 = patched;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SplitRecurringSeries") {
    auto it = events_.find(at(p3, 1));
    if (it == events_.end() || it->second[1] != at(p3, 0)) return fail(op, "300404");
    if (!may_write(role_in(at(p3, 0)))) return fail(op, kNoRight);
    // A stale revision is refused; a request naming none is taken as it is.
    if (!at(p3, 3).empty() && it->second[23] != at(p3, 3)) return fail(op, "300409");
    const std::string series_id = it->second[0];
    const std::string boundary = at(p3, 2);
    // A copy, because the stored row is cut short just below while the new series still needs the
    // old rule, times and zone.
    const Row original = it->second;
    const qt::TimeZone* zone = series_zone(original);
    const std::optional<qt::LocalDateTime> boundary_local = qt::parse_local_datetime_text(boundary);
    std::optional<std::int64_t> boundary_ms;
    if (boundary_local) boundary_ms = series_instant(zone, *boundary_local);
    const std::int64_t boundary_at = boundary_ms.value_or(0);
    // The series until the boundary: its rule ends the second before the
    // boundary's scheduled instant; its stored occurrences from the boundary
    // on belong to the part the new series replaces.
    const std::optional<SeriesRule> rule = read_series_rule(original[17]);
    Row& ended = it->second;
    // UNTIL includes its own instant and has whole seconds, so one second less is the latest end
    // that leaves the boundary's occurrence out.
    if (rule && boundary_ms) ended[17] = rule_ended_at(original[17], *boundary_ms - 1000);
    ended[23] = bumped(ended[23]);
    if (boundary_ms) {
      std::erase_if(events_, [&](const auto& entry) {
        const Row& r = entry.second;
        // Scheduled starts share one text form, in which the order of the texts is the order of
        // the times.
        return r[19] == series_id && !r[21].empty() && r[21] >= boundary;
      });
    }
    // The new series from the boundary on, with the edit's fields; without
    // a new rule it repeats as the series did, over what was left of it.
    Row successor(36);
    successor[0] = next_id();
    successor[1] = at(p3, 0);
    const bool special = original[5] == "special_day";
    const bool stop = at(p3, 19) == "stop";
    successor[6] = at(p3, 5);
    successor[7] = at(p3, 6);
    successor[8] = at(p3, 7);
    successor[11] = at(p3, 8);
    successor[12] = at(p3, 10).empty() ? "opaque" : at(p3, 10);
    std::string next_rule = at(p3, 11);
    if (next_rule.empty() && !stop && rule) {
      next_rule = original[17];
      if (rule->count && boundary_ms.has_value()) {
        // The occurrences before the boundary were the original's.
        const long long before =
            1 + static_cast<long long>(series_occurrences(original, signed_number(original[9]), boundary_at).size());
        next_rule = rule_with_count(original[17], std::max(1LL, *rule->count - before));
      }
    }
    // Stopping wins over a rule sent with the same request: the new row becomes a single event.
    if (stop) next_rule.clear();
    successor[17] = next_rule;
    if (special) {
      successor[5] = "special_day";
      successor[30] = at(p3, 14);
      successor[31] = at(p3, 15);
      successor[9] = original[9];
      successor[10] = original[10];
    } else {
      successor[5] = next_rule.empty() ? "default" : "recurrence_master";
      successor[14] = at(p3, 16).empty() ? original[14] : at(p3, 16);
      successor[15] = at(p3, 14);
      successor[16] = at(p3, 15);
      // Needs the zone and local times set just above. A row of kind "special_day" takes its dates
      // from the request and keeps the original's instants.
      instants_from_local(successor, series_zone(successor));
    }
    if (successor[5] == "recurrence_master") successor[21] = successor[15];
    successor[23] = "1";
    if (auto reminders = reminders_.find(series_id); reminders != reminders_.end()) {
      std::vector<Row> copied = reminders->second;
      // The new series gets its own definitions with fresh ids, so changing the reminders of one
      // part leaves the other alone.
      for (Row& d : copied) d[0] = "def-" + std::to_string(++definition_counter_);
      reminders_[successor[0]] = std::move(copied);
    }
    events_[successor[0]] = successor;
    count();
    reply.p3 = events_.at(series_id);
    // record_change() reads the new series' id from this row to announce it in the feed.
    reply.p4 = {successor};
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_DeleteEvent") {
    auto it = events_.find(at(p3, 0));
    if (it == events_.end()) return fail(op, "300404");
    if (!may_write(role_in(it->second[1]))) return fail(op, kNoRight);
    events_.erase(it);
    // A series goes with its occurrences and exceptions.
    std::erase_if(events_, [&](const auto& entry) { return entry.second[19] == at(p3, 0); });
    count();
    reply.p3 = {at(p3, 0), "cancelled", ""};
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_CreateRecurrenceException") {
    auto it = events_.find(at(p3, 1));
    if (it == events_.end() || it->second[1] != at(p3, 0)) return fail(op, "300404");
    if (!may_write(role_in(at(p3, 0)))) return fail(op, kNoRight);
    const Row series = it->second;
    const std::string scheduled = at(p3, 2);
    // An occurrence already stored (generated or an exception) is replaced;
    // a stored exception only when the request names its revision.
    auto stored = occurrence_of(at(p3, 1), scheduled);
    std::string revision = "1";
    Row occurrence;
    std::optional<std::vector<Row>> kept_reminders;  // the replaced row's
    if (stored != events_.end()) {
      const bool exception = stored->second[5] == "recurrence_exception";
      // Changing an exception at revision "2" needs "2" in the request and gives "3". For a stored
      // row that is not an exception the field must be empty.
      if (at(p3, 14) != (exception ? stored->second[23] : std::string())) return fail(op, "300409");
      if (exception) revision = bumped(stored->second[23]);
      occurrence = stored->second;
      if (auto reminders = reminders_.find(stored->first); reminders != reminders_.end()) {
        // The row is stored again under a new id, so its reminder definitions are taken from the
        // old id here and put under the new one at the end.
        kept_reminders = std::move(reminders->second);
        reminders_.erase(reminders);
      }
      events_.erase(stored);
    } else if (!scheduled.empty() && series[21] == scheduled) {
      occurrence = series;  // the series' own row stands for its first occurrence
    } else if (std::optional<Row> generated = scheduled_occurrence(series, scheduled)) {
      occurrence = std::move(*generated);
    } else {
      occurrence.assign(36, std::string());  // nothing known there: the request's fields alone
    }
    occurrence.resize(36);
    occurrence[0] = next_id();
    occurrence[1] = at(p3, 0);
    occurrence[5] = "recurrence_exception";
    occurrence[17].clear();
    occurrence[19] = at(p3, 1);
    occurrence[21] = scheduled;
    occurrence[23] = revision;
    // A cancelled occurrence stays stored with its scheduled start. Listings leave it out, but its
    // key goes on suppressing the occurrence the rule would generate there; erasing the row would
    // bring it back.
    occurrence[24] = at(p3, 3) == "1" ? "cancelled" : "";
    if (occurrence[24].empty()) {
      // The occurrence as the edit left it: its texts, and its local times
      // in the series' zone (a special day its dates).
      occurrence[6] = at(p3, 5);
      occurrence[7] = at(p3, 6);
      occurrence[8] = at(p3, 7);
      if (!at(p3, 8).empty()) occurrence[11] = at(p3, 8);
      if (!at(p3, 10).empty()) occurrence[12] = at(p3, 10);
      occurrence[14] = series[14];
      if (!at(p3, 12).empty()) occurrence[15] = at(p3, 12);
      if (!at(p3, 13).empty()) occurrence[16] = at(p3, 13);
      if (!at(p3, 15).empty()) occurrence[30] = at(p3, 15);
      if (!at(p3, 16).empty()) occurrence[31] = at(p3, 16);
      if (series[5] != "special_day" && !at(p3, 12).empty()) instants_from_local(occurrence, series_zone(series));
    }
    if (kept_reminders) reminders_[occurrence[0]] = std::move(*kept_reminders);
    events_[occurrence[0]] = occurrence;
    count();
    reply.p3 = occurrence;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_DeleteRecurringFollowing") {
    auto it = events_.find(at(p3, 1));
    if (it == events_.end() || it->second[1] != at(p3, 0)) return fail(op, "300404");
    if (!may_write(role_in(at(p3, 0)))) return fail(op, kNoRight);
    it->second[23] = bumped(it->second[23]);
    // Scheduled starts share one text form, so they compare as texts.
    const std::string boundary = at(p3, 2);
    // A series listed from its rule ends before the boundary: the rule gets
    // the UNTIL of the second before the boundary's scheduled instant.
    if (Row& series = it->second; read_series_rule(series[17])) {
      const std::optional<qt::LocalDateTime> local = qt::parse_local_datetime_text(boundary);
      const qt::TimeZone* zone = series[14].empty() ? nullptr : qt::find_time_zone(series[14]);
      if (const std::optional<std::int64_t> ms = local ? series_instant(zone, *local) : std::nullopt)
        series[17] = rule_ended_at(series[17], *ms - 1000);
    }
    std::erase_if(events_, [&](const auto& entry) {
      const Row& r = entry.second;
      return r[19] == at(p3, 1) && !r[21].empty() && r[21] >= boundary;
    });
    count();
    reply.p3 = it->second;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_GetEventEditContext") return edit_context(request);
  if (op == "VAPI_SyncVeltan") return sync_feed(request);
  if (op == "VAPI_DeleteRecurrenceException") {
    count();
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SetEventReminders") {
    auto it = events_.find(at(p3, 0));
    if (it == events_.end()) return fail(op, "300404");
    const std::string role = role_in(it->second[1]);
    if (it->second[23] != at(p3, 1)) return fail(op, "300409");
    // Only the audiences the caller may manage are replaced: without the
    // calendar's management right the stored group reminders stay and the
    // group ones sent are left out.
    const bool group = may_manage(role);
    std::vector<Row> definitions;
    for (const Row& r : request.p4) {
      if (!group && at(r, 0) == "group") continue;
      Row d(12);
      // The stored order differs from the sent one: request columns 2, 0 and 1 become 1, 2 and 3,
      // which effective_in() reads as lead time, audience and kind of reminder. Ids are new each
      // time, even for a reminder sent unchanged.
      d[0] = "def-" + std::to_string(++definition_counter_);
      d[1] = at(r, 2);
      d[2] = at(r, 0);
      d[3] = at(r, 1);
      d[5] = at(r, 3);
      d[6] = at(r, 4);
      d[7] = at(r, 5);
      definitions.push_back(std::move(d));
    }
    std::vector<Row> stored;
    if (!group)
      for (const Row& d : reminders_[at(p3, 0)])
        if (at(d, 2) == "group") stored.push_back(d);
    stored.insert(stored.end(), definitions.begin(), definitions.end());
    reminders_[at(p3, 0)] = std::move(stored);
    // New reminders move the event's revision too, so a patch made against the old one is refused
    // until the client has read the event again.
    it->second[23] = bumped(it->second[23]);
    count();
    // Carries only the definitions made from this request; group reminders kept on behalf of
    // others are not in it.
    reply.p4 = std::move(definitions);
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_ListEventReminderDefinitions") {
    auto it = reminders_.find(at(p3, 0));
    if (it != reminders_.end()) reply.p4 = it->second;
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_GetEventRecurrenceSet") {
    auto it = recurrence_.find(at(p3, 0));
    if (it != recurrence_.end()) {
      reply.p3 = it->second;
    } else {
      reply.p3.assign(11, std::string());
      reply.p3[0] = at(p3, 0);
    }
    return ServiceReply::envelope(reply);
  }
  if (op == "VAPI_SearchEventsAuto") {
    // As a search service does it: case folded, the title or the location,
    // at most the asked number of rows (10 when it is not a number).
    const std::string query = folded(at(p3, 0));
    std::size_t limit = 10;
    // Fewer than six digits keep the number well within range, so the conversion cannot throw.
    if (const std::string n = at(p3, 2); !n.empty() && n.size() < 6 &&
                                          std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      limit = static_cast<std::size_t>(std::stoul(n));
    }
    // Goes through stored rows in the order of their ids. Occurrences that only a rule schedules
    // are not searched; the series is found through its own row. An empty query is contained in
    // any text and gives rows up to the limit.
    for (const auto& [id, row] : events_) {
      if (reply.p4.size() >= limit) break;
      if (folded(row[6]).find(query) != std::string::npos || folded(row[7]).find(query) != std::string::npos)
        reply.p4.push_back(row);
    }
    return ServiceReply::envelope(reply);
  }
  return ServiceReply::malformed("no such operation", 404);
}

std::map<std::string, VeltanStandIn::Row>::iterator VeltanStandIn::occurrence_of(const std::string& series_id,
                                                                                const std::string& start) {
  // An event that is no occurrence has an empty scheduled start, so an empty one must not be
  // looked up.
  if (start.empty()) return events_.end();
  return std::find_if(events_.begin(), events_.end(), [&](const auto& entry) {
    return entry.second[19] == series_id && entry.second[21] == start;
  });
}

// Puts together what an editor needs: the event or series in p3, its repetition details in p5 and,
// when asked for, the single occurrence in p4. An event that does not repeat is answered with p3
// alone.
ServiceReply VeltanStandIn::edit_context(const RObj& request) {
  const std::string op = "VAPI_GetEventEditContext";
  const std::string series_id = at(request.p3, 0), start = at(request.p3, 1);
  auto master = events_.find(series_id);
  if (master == events_.end()) return fail(op, "300404");
  RObj reply = success(op);
  reply.p3 = master->second;
  const Row& m = master->second;
  auto details = recurrence_.find(series_id);
  const bool repeats = details != recurrence_.end() || m[5] == "recurrence_master" || !m[17].empty();
  if (!repeats) return ServiceReply::envelope(reply);
  if (details != recurrence_.end()) {
    reply.p5 = {{details->second}};
  } else {
    // Without details set by a test, the basics are taken from the series' row. A special day
    // starts on a date, the others at a local time.
    Row d(11);
    d[0] = series_id;
    d[1] = m[5];
    d[2] = m[14];
    d[3] = m[5] == "special_day" ? m[30] : m[15];
    reply.p5 = {{d}};
  }
  if (at(request.p3, 2) != "occurrence") return ServiceReply::envelope(reply);
  if (auto stored = occurrence_of(series_id, start); stored != events_.end()) {
    // A cancelled occurrence leaves p4 empty. The search must end here, because the rule would
    // still generate an occurrence at that start.
    if (stored->second[24] != "cancelled") reply.p4 = {stored->second};
  } else if (!start.empty() && m[21] == start) {
    // The series' own row stands for its first occurrence.
    Row first = m;
    first[5] = "recurrence_clone";
    first[19] = series_id;
    reply.p4 = {std::move(first)};
  } else if (std::optional<Row> generated = scheduled_occurrence(m, start)) {
    // An occurrence the series' rule schedules there and nothing overrides.
    reply.p4 = {std::move(*generated)};
  }
  return ServiceReply::envelope(reply);
}

void VeltanStandIn::add_sync_change(std::string calendar_id, std::string kind, std::string operation,
                                    std::string entity_id) {
  std::lock_guard guard(lock_);
  append_change(std::move(calendar_id), std::move(kind), std::move(operation), std::move(entity_id));
}

void VeltanStandIn::append_change(std::string calendar_id, std::string kind, std::string operation,
                                  std::string entity_id) {
  // Records are numbered from 1, so a token "v4:12" means that the first 12 have been seen and
  // reading goes on at index 12.
  const std::string seq = std::to_string(feed_.size() + 1);
  feed_.push_back({false, Row{seq, "change-" + seq, std::move(calendar_id), std::move(kind), std::move(operation),
                              std::move(entity_id)}});
}

void VeltanStandIn::add_sync_scope(std::string kind, std::string calendar_id) {
  std::lock_guard guard(lock_);
  feed_.push_back({true, Row{std::move(kind), std::move(calendar_id)}});
}

void VeltanStandIn::set_sync_status(std::string word) {
  std::lock_guard guard(lock_);
  // Holds for the next sync request alone, which takes the word and clears it.
  next_sync_status_ = std::move(word);
}

void VeltanStandIn::set_sync_page_size(std::size_t size) {
  std::lock_guard guard(lock_);
  sync_page_size_ = std::max<std::size_t>(1, size);
}

std::string VeltanStandIn::sync_token() const {
  std::lock_guard guard(lock_);
  return "v4:" + std::to_string(feed_.size());
}

void VeltanStandIn::record_change(const std::string& op, const RObj& request, const RObj& reply) {
  // A refused change moves no version and adds no record.
  if (reply.p1 != "Success") return;
  const auto& p3 = request.p3;
  auto change = [this](std::string calendar, std::string kind, std::string operation, std::string entity) {
    append_change(std::move(calendar), std::move(kind), std::move(operation), std::move(entity));
  };
  // The calendar's windows change with any of its events.
  if (op == "VAPI_CreateEvent" || op == "VAPI_SplitRecurringSeries" || op == "VAPI_CreateRecurrenceException" ||
      op == "VAPI_DeleteRecurringFollowing" || op == "VAPI_DeleteEvent") {
    // A deletion names its calendar in the second field, the other operations here in the first.
    // The new version makes clients load the calendar's windows again.
    bump_calendar_version(at(p3, op == "VAPI_DeleteEvent" ? 1 : 0));
  }
  if (op == "VAPI_PatchEvent") {
    bump_calendar_version(at(p3, 1));
    bump_calendar_version(at(reply.p3, 1));
  }
  if (op == "VAPI_SetEventReminders") {
    // Reminders move the calendar's version without a feed record. The calendar has to come from
    // the stored event, as the request does not name it.
    if (auto it = events_.find(at(p3, 0)); it != events_.end()) bump_calendar_version(it->second[1]);
  }
  if (op == "VAPI_CreateEvent") change(at(p3, 0), "event", "event_upsert", at(reply.p3, 0));
  if (op == "VAPI_PatchEvent") change(at(p3, 1), "event", "event_upsert", at(p3, 0));
  if (op == "VAPI_DeleteEvent") change(at(p3, 1), "event", "event_delete", at(p3, 0));
  if (op == "VAPI_SplitRecurringSeries" || op == "VAPI_CreateRecurrenceException" ||
      op == "VAPI_DeleteRecurringFollowing") {
    change(at(p3, 0), "event", "event_upsert", at(p3, 1));
  }
  // A split also made the series that follows it.
  if (op == "VAPI_SplitRecurringSeries" && !reply.p4.empty() && !reply.p4[0].empty())
    change(at(p3, 0), "event", "event_upsert", reply.p4[0][0]);
  if (op == "VAPI_PatchCalendar") change(at(p3, 0), "calendar", "calendar_upsert", at(p3, 0));
  if (op == "VAPI_CreateCalendar") change(at(reply.p3, 0), "calendar", "calendar_upsert", at(reply.p3, 0));
  if (op == "VAPI_SetCalendarTextPolicy") change(at(p3, 0), "calendar", "calendar_upsert", at(p3, 0));
  if (op == "VAPI_SetWorkingTimeZone") change("", "working_timezone", "working_timezone_update", "");
}

// Sends the feed's records from the position in the token, one page at a time, with the next
// token. The list of calendars comes along when a calendar or scope record is on the page, or when
// the client has to start over.
ServiceReply VeltanStandIn::sync_feed(const RObj& request) {
  const std::string op = "VAPI_SyncVeltan";
  RObj reply = success(op);
  const std::string token = at(request.p3, 0);
  std::string status = std::exchange(next_sync_status_, std::string());
  std::size_t from = 0;
  // "v4:", "v4:0" and "v4:12" are accepted. number() gives 0 for unreadable text as well, so a
  // plain "0" is tested by itself to tell it from something like "v4:abc".
  bool known = token.rfind("v4:", 0) == 0 && (token.size() == 3 || number(token.substr(3)) > 0 ||
                                                     token.substr(3) == "0");
  // A position beyond the feed is moved to its end, so such a token gets no records instead of
  // reading past them.
  if (known) from = std::min(number(token.substr(3)), feed_.size());
  if (auto loaded = load_tokens_.find(token); loaded != load_tokens_.end()) {
    known = true;
    from = loaded->second;
  }
  // An unknown token names no place in the feed, so the client is told to start over unless a test
  // has set another status for this reply.
  if (!known && status.empty()) status = "resync_required";
  const std::size_t size = std::min(sync_page_size_, std::max<std::size_t>(1, number(at(request.p3, 1))));
  reply.p5.resize(2);
  bool calendars = status == "resync_required" || status == "scope_changed";
  std::size_t to = known ? from : feed_.size();
  if (status != "server_behind" && status != "resync_required") {
    // From 10 with a page of 50 and 12 records this ends at 12; the next token is "v4:12" and no
    // more is announced. A client starting over gets no records and the feed's end as its next
    // token.
    to = std::min(feed_.size(), from + size);
    for (std::size_t i = from; i < to; ++i) {
      const FeedRecord& r = feed_[i];
      if (r.scope) {
        reply.p5[0].push_back(r.row);
        calendars = true;
      } else {
        reply.p4.push_back(r.row);
        if (r.row[3] == "calendar") calendars = true;
      }
    }
  } else if (status == "resync_required") {
    to = feed_.size();
  }
  if (calendars) reply.p5[1] = calendars_;
  const bool endless = paging_fault_ == PagingFault::EndlessPages;
  const bool more = endless || ((status.empty() || status == "scope_changed") && to < feed_.size());
  // Endless pages need a token that differs each time, or the client could notice the repetition.
  // The number lies past the feed's end, so following it brings no records, only the next such
  // token.
  const std::string next = endless ? "v4:" + std::to_string(++token_counter_ + feed_.size())
                                   : "v4:" + std::to_string(to);
  reply.p3 = {status, status == "server_behind" ? std::string() : next, "", "", more ? "1" : "0"};
  return ServiceReply::envelope(reply);
}

}  // namespace daxo::standin
