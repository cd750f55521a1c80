/*
 * Turns one habit's day cells into what a month view needs: the window to load, the neighbouring
 * month to step to, and a state and progress bar for each day. Month dates are parsed strictly,
 * worked on as day numbers and written out as text again; one that does not parse gives none.
 * habit_month_build walks the whole month, joins each day's cell with its policy and leaves the
 * judging to habit_day_state and habit_day_bar. The bar is scaled from the policy, the goal and
 * the other cells of the month.
 */
#include "pages/habit_detail/habit_month_presentation.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/controller/wellbeing_policy_view.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::habit_detail {

namespace wb = wellbeing;
namespace qt = daxo::quorrel_time;

namespace {

struct Ymd {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Only "%Y-%m-%d" as written (2024-2-5 and 2024-02-30 are refused).
std::optional<std::int64_t> strict_day(std::string_view text) {
  if (!wb::is_canonical_date(text)) return std::nullopt;
  return qt::parse_date_text(text);
}

std::optional<Ymd> ymd_of(std::string_view text) {
  const auto day = strict_day(text);
  if (!day) return std::nullopt;
  const auto civil = qt::civil_from_days(*day);
  if (!civil) return std::nullopt;
  return Ymd{civil->year, civil->month, civil->day};
}

// Counts in months so that a month outside 1 to 12 carries into the year. For 2024 and 13 the
// index is 24300, which gives year 2025 and month 1; for 2024 and 0 it is 24287, which gives 2023
// and 12.
std::optional<std::int64_t> first_of_month(std::int64_t year, std::int64_t month) {
  // `month` may run past either end of the year.
  const std::int64_t index = year * 12 + (month - 1);
  // Integer division rounds toward zero, so a negative index needs its own form to round down: -1
  // gives year -1 and month 12, where plain division would give year 0 and month 0.
  const std::int64_t y = index >= 0 ? index / 12 : -((-index + 11) / 12);
  const std::int64_t m = index - y * 12 + 1;
  return qt::days_from_civil(y, static_cast<unsigned>(m), 1);
}

std::optional<double> finite_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  // from_chars takes no leading space or plus sign and ignores the locale. The whole text must be
  // used, so "2.5 km" gives none; "inf" and "nan", which it does parse, fail the finite check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The goal a cell carries: an object with a comparator and its texts.
std::optional<wb::Goal> goal_of(std::string_view text) {
  auto parsed = json::parse_json_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // A missing member reads as empty text, but one that is not text makes the whole goal none: a
  // value of 2 written as a number is refused, while a comparator alone is enough.
  const auto text_member = [&](const char* key) -> std::optional<std::string> {
    auto it = parsed->find(key);
    if (it == parsed->end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto comparator = text_member("comparator");
  auto value = text_member("value");
  auto maximum = text_member("maximum");
  if (!comparator || comparator->empty() || !value || !maximum) return std::nullopt;
  wb::Goal goal;
  goal.comparator = std::move(*comparator);
  goal.value = std::move(*value);
  goal.maximum = std::move(*maximum);
  return goal;
}

std::uint64_t rounded_segments(double x) {
  if (std::isnan(x) || x < 0) return 0;
  const double r = std::round(x);  // half away from zero
  // As a double this constant is 2 to the power of 64, one past the largest result. Converting a
  // value that large would be undefined, so it is caught before the cast.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

// A state text not listed here, the empty one included, ends as kDayOpen. Only "partial" also
// depends on the answer kind: for a boolean answer it counts as a goal not met.
std::uint8_t habit_day_state(const wb::Cell& cell) {
  const std::string& s = cell.state;
  if (s == "not_due" || s == "future") return kDayNotDue;
  if (s == "success" || s == "completed") return kDaySuccess;
  if (s == "partial") return cell.answer_kind == "boolean" ? kDayGoalNotMet : kDayPartial;
  if (s == "recorded") return kDayPartial;
  if (s == "failed") return kDayGoalNotMet;
  if (s == "unknown") return kDayNotReported;
  if (s == "skipped" || s == "archived" || s == "paused") return kDayExcluded;
  return kDayOpen;
}

std::optional<std::pair<std::string, std::string>> habit_month_window(std::string_view a, std::string_view today) {
  const auto d = ymd_of(a);
  const auto t = strict_day(today);
  if (!d || !t) return std::nullopt;
  const auto from = first_of_month(d->year, d->month);
  const auto next = first_of_month(d->year, std::int64_t(d->month) + 1);
  if (!from || !next) return std::nullopt;
  // The end is excluded, so today itself is kept by adding a day. For a day in May 2024 with today
  // 2024-05-20 the window is 2024-05-01 to 2024-05-21. With today 2024-04-30 the end equals the
  // start, and a month still to come gives none.
  const std::int64_t to = std::min(*next, *t + 1);
  if (*from >= to) return std::nullopt;
  return std::pair{qt::format_date_text(*from), qt::format_date_text(to)};
}

std::optional<std::string> habit_month_step_target(std::string_view from_date, std::string_view start_date,
                                                   std::string_view today, bool next) {
  const auto f = ymd_of(from_date);
  const auto s = ymd_of(start_date);
  const auto t = ymd_of(today);
  if (!f || !s || !t) return std::nullopt;
  const auto target = first_of_month(f->year, std::int64_t(f->month) + (next ? 1 : -1));
  const auto lower = first_of_month(s->year, s->month);
  const auto upper = first_of_month(t->year, t->month);
  // Whole months are compared, not days. With a start date of 2024-03-20, stepping back from April
  // gives 2024-03-01 although that day is before the start; stepping on from the month of today
  // gives none.
  if (!target || !lower || !upper || *target < *lower || *target > *upper) return std::nullopt;
  return qt::format_date_text(*target);
}

std::vector<std::string> weekday_short_labels() {
  std::vector<std::string> out;
  for (std::uint16_t id = 32; id <= 38; ++id) out.emplace_back(ui_text(11, id));
  return out;
}

DayBar habit_day_bar(const wb::Cell* cell, const std::map<std::string, wb::Cell>& month_cells,
                     const std::optional<wb::Policy>& policy) {
  DayBar bar;
  // The cell's own answer kind comes first and the policy's fills in. With neither, or with a kind
  // not listed below, the default bar is returned.
  std::string kind = cell && !cell->answer_kind.empty() ? cell->answer_kind
                     : policy                           ? policy->answer.kind
                                                        : std::string();
  if (kind != "rating" && kind != "checklist" && kind != "quantity" && kind != "duration") return bar;
  const std::optional<double> value = cell ? finite_number(cell->value) : std::nullopt;
  std::optional<wb::Goal> goal;
  if (kind == "quantity" || kind == "duration") {
    // The goal stored in the cell comes first, then the policy's day goal, then its general goal.
    // Goal text that goal_of refuses counts as no goal.
    if (cell) goal = goal_of(cell->goal);
    if (!goal && policy) goal = policy->day_goal ? *policy->day_goal : policy->goal;
  }
  std::vector<double> compared;
  for (const auto& [date, other] : month_cells) {
    // Cells of another policy may be on another scale, so they are left out. A day without a cell
    // compares with the whole month.
    if (cell && other.policy_uuid != cell->policy_uuid) continue;
    if (auto v = finite_number(other.value)) compared.push_back(*v);
  }
  double lower = 0;
  if (auto minimum = policy ? finite_number(policy->answer.minimum) : std::nullopt) {
    lower = *minimum;
  } else {
    for (double v : compared) lower = std::min(lower, v);
  }
  // From here on lower is 0 or less: a rating from 1 to 5 is measured from 0, while a minimum of
  // -10 stays.
  lower = std::min(lower, 0.0);
  // Listed in order of preference, as the first one above lower becomes the top. A goal therefore
  // outranks the policy's maximum: with a goal of 2 and a maximum of 10 the bar is full at 2.
  std::vector<std::optional<double>> candidates;
  if (kind == "checklist") {
    if (policy) {
      // Only required items count toward the top. With none required the candidate is 0, which is
      // not above lower, and the month's values decide instead.
      double required = 0;
      for (const auto& item : policy->checklist) required += item.required ? 1 : 0;
      candidates.push_back(required);
    }
  } else if (kind == "rating") {
    if (policy) candidates.push_back(finite_number(policy->answer.maximum));
  } else {
    if (goal && goal->comparator != "record_only")
      candidates.push_back(finite_number(goal->comparator == "between" ? goal->maximum : goal->value));
    if (policy) candidates.push_back(finite_number(policy->answer.maximum));
  }
  std::optional<double> upper;
  for (const auto& c : candidates) {
    if (c && *c > lower) {
      upper = *c;
      break;
    }
  }
  if (!upper) {
    double greatest = 0;
    for (double v : compared) greatest = std::max(greatest, v);
    // Keeps upper above lower, so the fraction below never divides by zero. Values 3 and 7 give 7;
    // no values and a lower of 0 give 1.
    upper = std::max(greatest, lower + 1);
  }
  const double u = *upper;
  // No step, or one that is not above 0: five segments.
  const double step = policy ? finite_number(policy->answer.step).value_or(0) : 0;
  // A duration keeps this number.
  std::uint64_t segments = 4;
  if (kind == "rating") {
    // A maximum of 5 with a step of 1 gives (5 - 0) / 1 = 5 segments.
    segments = step > 0 ? rounded_segments((u - lower) / step) : 5;
  } else if (kind == "checklist") {
    segments = rounded_segments(u);
  } else if (kind == "quantity") {
    // One segment for each unit, but only for a whole top of at most 10 measured from 0: 8 gives 8
    // segments, while 2.5 or 12 gives 4.
    segments = lower == 0 && u == std::floor(u) && u <= 10 ? rounded_segments(u) : 4;
  }
  // Also lifts the 0 that rounded_segments can return. A rating up to 100 in steps of 1 would have
  // 100 segments and gets 20.
  bar.segments = std::clamp<std::uint64_t>(segments, 1, 20);
  if (value) {
    bar.kind = 1;
    // A value of 2.5 against a top of 2 makes 1.25 and is cut to a full bar.
    bar.fraction = std::clamp((*value - lower) / (u - lower), 0.0, 1.0);
  } else {
    bar.kind = 0;
  }
  return bar;
}

std::optional<HabitMonth> habit_month_build(std::string_view from_date, std::string_view today,
                                            std::string_view start_date, const HabitDetailData* detail,
                                            std::string_view habit_uuid, const wb::store::WellbeingCache& view) {
  const auto f = ymd_of(from_date);
  if (!f) return std::nullopt;
  const auto first = first_of_month(f->year, f->month);
  const auto next = first_of_month(f->year, std::int64_t(f->month) + 1);
  if (!first || !next) return std::nullopt;
  // Static, so the reference below can bind to an empty map and the loaded cells need no copy.
  static const std::map<std::string, wb::Cell> kNoCells;
  const std::map<std::string, wb::Cell>& cells = detail ? detail->cells : kNoCells;
  // Each policy is looked up and parsed once, however many days share it. One that is absent or
  // unreadable is kept as none, so it is not tried again and its days fall back to the habit's
  // current policy.
  std::map<std::string, std::optional<wb::Policy>, std::less<>> policies;
  for (const auto& [date, cell] : cells) {
    if (policies.contains(cell.policy_uuid)) continue;
    const wb::Record* record = wb::wellbeing_record_get(view, "policy", cell.policy_uuid);
    policies[cell.policy_uuid] = record ? wb::parse_policy_json(*record) : std::nullopt;
  }
  const std::optional<wb::Policy> now = wb::habit_effective_policy_at(view, habit_uuid);
  HabitMonth month;
  month.title = std::string(ui_text(11, f->month)) + " " + std::to_string(f->year);
  month.leading_blanks = static_cast<std::uint64_t>(qt::weekday_of(*first));
  // Runs to the end of the month even past today, so days without a cell get an entry too.
  for (std::int64_t d = *first; d < *next; ++d) {
    HabitDayCell day;
    day.date = qt::format_date_text(d);
    day.day = static_cast<std::uint8_t>(d - *first + 1);
    const auto found = cells.find(day.date);
    const wb::Cell* cell = found == cells.end() ? nullptr : &found->second;
    std::optional<wb::Policy> policy = now;
    if (cell) {
      if (const auto p = policies.find(cell->policy_uuid); p != policies.end() && p->second) policy = p->second;
      day.progress = cell->progress;
      day.state = habit_day_state(*cell);
    } else {
      // Loaded data without a cell for the day reads as not due; no data at all reads as not
      // loaded.
      day.state = detail ? kDayNotDue : kDayNotLoaded;
    }
    // Compared as text, which gives date order as long as the dates are zero-padded with the year
    // first. Both ends count, and a day without a cell is never in range.
    day.in_range = cell && std::string_view(day.date) >= start_date && std::string_view(day.date) <= today;
    // The whole month goes in with each day, so days whose cells share a policy are compared with
    // the same values.
    day.bar = habit_day_bar(cell, cells, policy);
    month.days.push_back(std::move(day));
  }
  return month;
}

}  // namespace daxo_app_shared::habit_detail
