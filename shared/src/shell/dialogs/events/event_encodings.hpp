// The encoders that turn an `EventDraft` into the text columns of the
// calendar service's event rows: the time-range check, the title, local time
// and date texts, the repeat rule, the rebasing of a split series' explicit
// dates, and the readers of stored date texts and JSON lists of texts.
//
// Each is a plain function of its inputs: no locks, no state, no blocking.
// Errors carry whole sentences in the user's language (or, where noted,
// fixed English ones) as their message, which the save shows as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_time/civil.hpp"
#include "shell/dialogs/events/event_draft.hpp"

namespace daxo_app_shared::shell::events {

// The lowest interval written for a frequency (30 for MINUTELY, else 1) and
// the highest for every frequency.
std::int32_t lowest_written_interval(RepeatFrequency frequency);
inline constexpr std::int32_t kHighestWrittenInterval = 999;
// More explicit dates than this make a split fail.
inline constexpr std::size_t kMaxExplicitRecurrenceDates = 10000;

// Whether the fields form a real, supported date-time (hour below 24, minute
// below 60).
bool date_time_fields_valid(const DateTimeFields& fields);
// Whether the fields' date is a real, supported date (the time ignored).
bool date_fields_valid(const DateTimeFields& fields);
// The fields of a supported wall-clock date-time (seconds dropped).
DateTimeFields date_time_fields_of(const daxo::quorrel_time::LocalDateTime& local);

// The instant of the wall-clock time (seconds 0) in `zone` (null: UTC), in
// milliseconds since 1970: a repeated hour takes its earlier instant; a time
// in a gap fails ("Selected date/time does not exist in the working
// timezone."), invalid fields too ("Selected date/time is invalid.").
daxo::Result<std::int64_t> local_date_time_to_utc_millis(const DateTimeFields& fields, const TimeZone* zone);

// (start, end) in milliseconds, both in the working zone; an all-day end is
// the minute after its fields (an end of 23:59 is 00:00 of the next day).
// The end must be after the start.
daxo::Result<std::pair<std::int64_t, std::int64_t>> validate_event_time_range(const EventDraft& draft);

// The trimmed title, or "New event" when that is empty.
std::string event_title_text(std::string_view title);

// "%Y-%m-%dT%H:%M:%S" of a start or end: an all-day start at 00:00, an
// all-day end at 00:00 of the day after; written as entered when all-day or
// when both zones are the same, else re-expressed from the entry zone in the
// target zone.
daxo::Result<std::string> event_local_time_text(const DateTimeFields& fields, const TimeZone* entry_zone,
                                                const TimeZone* target_zone, bool all_day, bool is_end);

// "%Y-%m-%d" of the fields' date (hour and minute ignored); a date that does
// not exist fails ("Special-day date is invalid.").
daxo::Result<std::string> event_date_text(const DateTimeFields& fields);

// The next calendar day at 00:00; the last supported date stays itself.
// None for fields that are no date (never a stand-in date).
std::optional<DateTimeFields> following_day(const DateTimeFields& fields);

// The date columns of a special day: its start date and the day after its
// end date (an exclusive end). Both dates are checked first.
daxo::Result<std::pair<std::string, std::string>> special_day_date_texts(const EventDraft& draft);

// The zone the rule's UNTIL is written and read in: the frame zone when one
// is set, else the working zone.
const TimeZone* rule_until_zone(const EventDraft& draft);

// The repeat rule to send: an RRULE value without the property name, or the
// empty text when no rule is written.
daxo::Result<std::string> recurrence_rule_text(const EventDraft& draft);

// A stored date text: date-only reads the part before the first "T" as
// "%Y-%m-%d" at 00:00; otherwise the whole text as "%Y-%m-%dT%H:%M:%S".
daxo::Result<daxo::quorrel_time::LocalDateTime> parse_recurrence_date_text(bool date_only, std::string_view text);

// The explicit dates of a series split at an occurrence, moved along with
// the new start: dates before the old anchor are dropped, the rest shifted by
// (new anchor - old anchor), in input order, as a compact JSON array. The
// empty text when the split ends the series.
daxo::Result<std::string> rebase_explicit_recurrence_dates(const EventDraft& draft, std::string_view old_anchor,
                                                           std::string_view new_anchor, std::string_view dates_json);

// One JSON array of strings and nothing after it but white space.
daxo::Result<std::vector<std::string>> parse_json_string_list(std::string_view text);

}  // namespace daxo_app_shared::shell::events
