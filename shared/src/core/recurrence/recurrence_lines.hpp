// A series' recurrence lines (RRULE, EXRULE, RDATE, EXDATE): reading them,
// cutting them at a boundary into the old and the new series' lines,
// checking overridden occurrences against the series, and re-anchoring the
// new series' lines to an edited start. Pure functions of their inputs; every
// expansion is capped.
//
// Zones are passed in already looked up (null: UTC), so callers find them
// before they take any lock of their own. An all-day series always computes
// in UTC on dates at 00:00:00.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recurrence/rrule.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::recurrence {

// One date-time of a series: a day number of the program's calendar (day 1 is
// 0001-01-01), a second of the day and a nanosecond part. A timed series'
// slots are UTC; an all-day series' slots are dates at 00:00:00.
struct RecurrenceSlot {
  std::int64_t day = 0;
  std::int32_t second_of_day = 0;
  std::int32_t nanosecond = 0;

  // Whole seconds since 1970-01-01T00:00:00Z (the nanosecond part dropped).
  std::int64_t instant() const;
  static RecurrenceSlot of_instant(std::int64_t instant);
  friend auto operator<=>(const RecurrenceSlot&, const RecurrenceSlot&) = default;
};

struct RuleField {
  std::string name;
  std::string value;
  friend bool operator==(const RuleField&, const RuleField&) = default;
};

struct RecurrenceSplitLines {
  std::vector<std::string> old_lines;
  std::vector<std::string> new_lines;
  std::vector<std::string> source_lines;  // the original line of each new line
};

struct RuleSplit {
  enum class Successor : std::uint8_t { None, Rule, Dates };
  std::optional<std::string> old_rule;
  Successor successor = Successor::None;
  std::string rule;                // when Successor::Rule
  std::vector<std::string> dates;  // when Successor::Dates
};

inline constexpr std::size_t kMaxRecurrenceLines = 64;
inline constexpr std::size_t kMaxDatesPerLine = 10000;
inline constexpr std::size_t kSplitCountCap = 65535;
inline constexpr std::size_t kDatesCap = 10001;

daxo::Result<std::vector<RuleField>> recurrence_rule_fields_parse(std::string_view value);
std::string recurrence_rule_fields_join(const std::vector<RuleField>& fields);

daxo::Result<std::vector<RecurrenceSlot>> recurrence_dates_parse(std::string_view head, std::string_view value,
                                                                 const daxo::quorrel_time::TimeZone* zone,
                                                                 bool all_day);

// One rule value (the text after "RRULE:") read the way a cut reads it: its
// fields ("Malformed recurrence rule", "Duplicate recurrence rule field: ",
// "Recurrence cannot contain both COUNT and UNTIL"), an all-day bare-date
// UNTIL taken as the end of that day in UTC, the engine's parse and its
// validation against the start (their own texts), and in an all-day series
// only date-based rules ("All-day recurrence must use date-based rules").
daxo::Result<ValidatedRule> recurrence_rule_read(std::string_view value, const RecurrenceSlot& start,
                                                 const daxo::quorrel_time::TimeZone* zone, bool all_day);

// Whether a rule adds occurrences (RRULE) or removes them (EXRULE). An
// exclusion rule removes only what its own pattern yields from the series
// start: the start itself only when the pattern yields it.
enum class RuleRole : std::uint8_t { Inclusion, Exclusion };

daxo::Result<RuleSplit> recurrence_rule_split(std::string_view value, const RecurrenceSlot& start,
                                              const RecurrenceSlot& boundary,
                                              const daxo::quorrel_time::TimeZone* zone, bool all_day,
                                              bool with_successor, std::optional<RecurrenceSlot> horizon,
                                              RuleRole role);

daxo::Result<RecurrenceSplitLines> recurrence_split_lines(const std::vector<std::string>& lines,
                                                          const RecurrenceSlot& start,
                                                          const RecurrenceSlot& boundary,
                                                          const daxo::quorrel_time::TimeZone* zone, bool all_day,
                                                          bool with_successor);

daxo::Result<bool> recurrence_overrides_check(const std::vector<std::string>& lines, const RecurrenceSlot& start,
                                              const std::vector<RecurrenceSlot>& slots,
                                              const daxo::quorrel_time::TimeZone* zone, bool all_day);

// Whether the lone expansion of one rule value (the text after "RRULE:")
// produces the series start itself, rather than only adding it as the set's
// first occurrence.
daxo::Result<bool> rule_produces_start(std::string_view rule_value, const RecurrenceSlot& start,
                                       const daxo::quorrel_time::TimeZone* zone, bool all_day);

// The successor's lines shifted by the wall-clock distance from the boundary
// to the edited start, converted between all-day and timed forms.
daxo::Result<std::vector<std::string>> recurrence_lines_reanchor(const RecurrenceSplitLines& split,
                                                                 const RecurrenceSlot& series_start,
                                                                 const RecurrenceSlot& boundary,
                                                                 const RecurrenceSlot& edited_start,
                                                                 const daxo::quorrel_time::TimeZone* zone,
                                                                 bool old_all_day, bool new_all_day);

}  // namespace daxo_app_shared::recurrence
