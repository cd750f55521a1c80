// Our iCalendar recurrence rule engine (RRULE/EXRULE values): parse, validate
// against a start in a zone, write back, and expand between inclusive bounds
// up to a caller's cap, on the program's one zone layer.
//
// Instants are whole seconds since 1970-01-01T00:00:00Z. Local wall times are
// resolved the iCalendar way: in a gap the offset before the gap applies, in a
// fold the earlier instant; two wall times that land on one instant are one
// occurrence. Dates run from year 1 to 9999, because iCalendar writes
// four-digit years.
//
// Work is bounded: periods are skipped by their date-level parts, a rule that
// cannot produce a date is refused at validation, and an expansion that
// exceeds its step budget or runs past 9999 says it stopped early.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::recurrence {

enum class Frequency : std::uint8_t { Yearly, Monthly, Weekly, Daily, Hourly, Minutely, Secondly };

std::string_view frequency_name(Frequency frequency);
// "MO" .. "SU" for 0 = Monday .. 6 = Sunday.
std::string_view weekday_code_text(int weekday);

// One BYDAY entry: an optional ordinal (0 = every such weekday in the period)
// and a weekday, 0 = Monday .. 6 = Sunday.
struct WeekdayNum {
  int ordinal = 0;
  int weekday = 0;
  friend bool operator==(const WeekdayNum&, const WeekdayNum&) = default;
};

// A rule as written; list parts keep their written order.
struct Rule {
  Frequency frequency = Frequency::Daily;
  int interval = 1;
  bool has_interval = false;
  std::optional<std::uint32_t> count;
  std::optional<std::string> until_text;  // as written: a date, a UTC or a floating date-time
  int week_start = 0;                     // Monday
  bool has_week_start = false;
  std::vector<int> by_second, by_minute, by_hour;
  std::vector<WeekdayNum> by_day;
  std::vector<int> by_month_day, by_year_day, by_week_no, by_month, by_set_pos;
};

// A rule checked against its start, with the parts that the start implies
// made explicit (from the start's local date-time in the zone).
struct ValidatedRule {
  Rule rule;
  std::int64_t start = 0;                // instant of the first occurrence
  const daxo::quorrel_time::TimeZone* zone = nullptr;  // null: UTC
  std::optional<std::int64_t> until;     // the UNTIL instant
};

inline constexpr std::int64_t kMinInstant = -62135596800;   // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kMaxInstant = 253402300799;   // 9999-12-31T23:59:59Z

// Reads a rule value (the text after "RRULE:"): upper-case part names, each
// part at most once, FREQ required, COUNT and UNTIL not together.
daxo::Result<Rule> rule_parse(std::string_view text);

// Checks the rule against a start instant in a zone (null: UTC) and makes
// the start-derived parts explicit.
daxo::Result<ValidatedRule> rule_validate(const Rule& rule, std::int64_t start,
                                          const daxo::quorrel_time::TimeZone* zone);

// The validated rule as a rule value: FREQ, INTERVAL, COUNT or UNTIL, WKST,
// then BYSETPOS, BYMONTH, BYMONTHDAY, BYWEEKNO, BYHOUR, BYMINUTE, BYSECOND,
// BYYEARDAY, BYDAY, list values joined with ",".
std::string rule_write(const ValidatedRule& rule);

struct Expansion {
  std::vector<std::int64_t> occurrences;  // ascending, distinct
  bool cap_reached = false;               // `cap` occurrences were listed
  bool stopped_early = false;             // step budget spent or year 9999 passed
};

// The occurrences of the set made of the rule and its start (the start is
// always the first occurrence and counts towards COUNT) that lie within the
// inclusive bounds, at most `cap` of them.
Expansion rule_expand(const ValidatedRule& rule, std::optional<std::int64_t> earliest,
                      std::optional<std::int64_t> latest, std::size_t cap);

// The occurrences of the rule's own pattern within the inclusive bounds, at
// most `cap`, without the start added: what an exclusion rule (EXRULE)
// removes. The start is among them only when the pattern yields it, and
// COUNT counts the pattern's occurrences alone.
Expansion rule_expand_pattern(const ValidatedRule& rule, std::optional<std::int64_t> earliest,
                              std::optional<std::int64_t> latest, std::size_t cap);

// Whether the rule's own occurrences (without the start added) include the
// start itself.
bool rule_generates_start(const ValidatedRule& rule);

// The step budget of one expansion.
inline constexpr std::uint64_t kExpansionStepBudget = 40'000'000;

}  // namespace daxo_app_shared::recurrence
