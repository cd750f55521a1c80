/*
 * Turns recurrence rule text such as "FREQ=WEEKLY;BYDAY=MO" into a sorted list of instants, and
 * writes rules back as text. Parsing checks the parts one at a time; validation then checks them
 * against each other, ties the rule to a start and a zone, and fills absent parts from that start.
 * Expansion and writing work on the validated form. Expansion walks periods in wall-clock time,
 * gathers candidate wall times, resolves them to instants and passes them to a buffer that applies
 * the start, the end, the count, the window and the cap. Periods have to come in ascending order,
 * because the buffer releases an instant once later periods can no longer precede it.
 */
#include "core/recurrence/rrule.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <utility>

#include "core/recurrence/date_text.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_time/civil_math.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::recurrence {

namespace qt = daxo::quorrel_time;
using daxo::Error;
using daxo::Result;
using qt::detail::floor_div;

namespace {

// The index is the weekday number used throughout, Monday 0 to Sunday 6, and has to agree with
// weekday_of_unix_day.
constexpr std::array<std::string_view, 7> kWeekdayCodes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
// The order must follow the Frequency enumerators: rule_parse casts an index of this table to the
// enum and frequency_name casts it back.
constexpr std::array<std::string_view, 7> kFrequencyNames = {"YEARLY", "MONTHLY", "WEEKLY", "DAILY",
                                                             "HOURLY", "MINUTELY", "SECONDLY"};
constexpr std::int64_t kFirstDay = qt::detail::unix_days_from_civil(1, 1, 1);
constexpr std::int64_t kLastDay = qt::detail::unix_days_from_civil(9999, 12, 31);

Error rule_error(std::string text) { return daxo::make_error_owned("Invalid recurrence rule: " + std::move(text)); }

// Computes (day + 3) modulo 7 with a floor, so days before 1970 also land in 0 to 6. Day 0 was a
// Thursday and gives 3, the index of "TH"; day -4 gives -1 * -7 - 1 = 6, a Sunday.
int weekday_of_unix_day(std::int64_t day) { return static_cast<int>(floor_div(day + 3, 7) * -7 + day + 3); }

// Accepts plain decimal digits with an optional sign where allowed, and writes `out` only on
// success. An empty text or a lone sign fails.
bool parse_int(std::string_view text, bool allow_sign, int& out) {
  if (text.empty()) return false;
  bool negative = false;
  if (allow_sign && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Nine digits reach at most 999999999, which fits an int, so the loop below cannot overflow. The
  // sign is already removed and does not count.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = negative ? -value : value;
  return true;
}

// A list of integers within [low, high], zero refused when `signed_list`
// (the negative form counts from the end).
Result<std::vector<int>> parse_int_list(std::string_view name, std::string_view value, int low, int high,
                                        bool signed_list) {
  std::vector<int> out;
  for (std::string_view item : split_text(value, ',')) {
    int n = 0;
    // In the signed form `low` plays no part: the range is -high to high without zero.
    const bool ok = parse_int(item, signed_list, n) &&
                    (signed_list ? (n != 0 && n >= -high && n <= high) : (n >= low && n <= high));
    if (!ok) return rule_error("bad " + std::string(name) + " value \"" + std::string(item) + "\"");
    out.push_back(n);
  }
  return out;
}

std::optional<int> weekday_code(std::string_view code) {
  for (std::size_t i = 0; i < kWeekdayCodes.size(); ++i) {
    if (code == kWeekdayCodes[i]) return static_cast<int>(i);
  }
  return std::nullopt;
}

// The ISO-style week numbering of a year under a week start: the first day
// of week 1 (the first week with at least four days in the year) and the
// number of weeks.
struct WeekYear {
  std::int64_t first_day = 0;
  int weeks = 52;
};

// The offset is how far January 1 lies into its week. With an offset of 3 or less that week has at
// least four days in the year and is week 1; otherwise week 1 starts at the next week boundary.
// For Monday weeks, January 1, 2021 is a Friday, offset 4, so week 1 starts on January 4. The year
// 2020 starts its week 1 on December 30, 2019, and the 371 days between the two make 53 weeks.
WeekYear week_year(std::int64_t year, int week_start) {
  const std::int64_t jan1 = qt::detail::unix_days_from_civil(year, 1, 1);
  const int offset = (weekday_of_unix_day(jan1) - week_start + 7) % 7;  // days since the week began
  const std::int64_t week1 = offset <= 3 ? jan1 - offset : jan1 + (7 - offset);
  const std::int64_t next_jan1 = qt::detail::unix_days_from_civil(year + 1, 1, 1);
  const int next_offset = (weekday_of_unix_day(next_jan1) - week_start + 7) % 7;
  const std::int64_t next_week1 = next_offset <= 3 ? next_jan1 - next_offset : next_jan1 + (7 - next_offset);
  return WeekYear{week1, static_cast<int>((next_week1 - week1) / 7)};
}

// The date-level test of one day against the rule's BY parts.
class DayFilter {
 public:
  // Keeps a reference to the rule, so the rule must outlive the filter and keep its parts
  // unchanged. The month table has 13 slots so that months 1 to 12 index it directly.
  explicit DayFilter(const Rule& rule) : rule_(rule) {
    for (int m : rule.by_month) month_ok_[m] = true;
    has_month_ = !rule.by_month.empty();
  }

  bool month_allowed(unsigned month) const { return !has_month_ || month_ok_[month]; }

  // The days of a month that BYMONTHDAY allows (every day without it), in
  // ascending order; the other parts are left to `matches`.
  void month_days(std::int64_t year, unsigned month, std::vector<std::int64_t>& out) const {
    out.clear();
    const std::int64_t first = qt::detail::unix_days_from_civil(year, month, 1);
    const int dim = static_cast<int>(qt::days_in_month(year, month));
    if (rule_.by_month_day.empty()) {
      for (int d = 0; d < dim; ++d) out.push_back(first + d);
      return;
    }
    for (int md : rule_.by_month_day) {
      // Negative days count from the month's end: -1 in a 30-day month gives 30 - 1 + 1 = 30. A
      // day the month lacks, such as 31 in April, is dropped and not moved to a neighbouring day.
      const int d = md > 0 ? md : dim + md + 1;
      if (d >= 1 && d <= dim) out.push_back(first + d - 1);
    }
    // Sorting restores calendar order after negative entries, and the duplicates go because 31 and
    // -1 name the same day in a 31-day month.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  bool matches(std::int64_t day) const {
    const qt::CivilDate c = qt::detail::civil_from_unix_days(day);
    return matches_in_month(day, c.year, c.month, static_cast<int>(c.day),
                            static_cast<int>(qt::days_in_month(c.year, c.month)));
  }

  // The same for a day whose civil date the caller knows.
  bool matches_in_month(std::int64_t day, std::int64_t year, unsigned month, int dom, int dim) const {
    if (!month_allowed(month)) return false;
    const qt::CivilDate c{year, month, static_cast<unsigned>(dom)};
    if (!rule_.by_month_day.empty()) {
      bool ok = false;
      for (int md : rule_.by_month_day) ok = ok || md == dom || (md < 0 && dim + md + 1 == dom);
      if (!ok) return false;
    }
    if (!rule_.by_year_day.empty() || !rule_.by_week_no.empty() || !rule_.by_day.empty()) {
      return matches_year_parts(day, c, dom, dim);
    }
    return true;
  }

 private:
  bool matches_year_parts(std::int64_t day, const qt::CivilDate& c, int dom, int dim) const {
    // Day of the year only when a part counts within the year.
    const bool in_month = rule_.frequency == Frequency::Monthly || has_month_;
    int diy = 0, doy = 0;
    if (!rule_.by_year_day.empty() || (!in_month && !rule_.by_day.empty())) {
      diy = qt::is_leap_year(c.year) ? 366 : 365;
      doy = static_cast<int>(day - qt::detail::unix_days_from_civil(c.year, 1, 1)) + 1;
    }
    if (!rule_.by_year_day.empty()) {
      bool ok = false;
      for (int yd : rule_.by_year_day) ok = ok || yd == doy || (yd < 0 && diy + yd + 1 == doy);
      if (!ok) return false;
    }
    if (!rule_.by_week_no.empty()) {
      // Days around New Year can belong to a neighbouring year's numbering. With Monday weeks,
      // January 1, 2021 lies before week 1 of 2021, so the 2020 numbering applies and the day
      // falls in week 53. Negative week numbers then count back from that numbering's own week
      // total.
      WeekYear w = cached_week_year(c.year);
      if (day < w.first_day) w = cached_week_year(c.year - 1);
      else if (day >= w.first_day + 7 * w.weeks) w = cached_week_year(c.year + 1);
      const int week = static_cast<int>((day - w.first_day) / 7) + 1;
      bool ok = false;
      for (int n : rule_.by_week_no) ok = ok || n == week || (n < 0 && w.weeks + n + 1 == week);
      if (!ok) return false;
    }
    if (!rule_.by_day.empty()) {
      const int wd = weekday_of_unix_day(day);
      // Ordinals count within the month for MONTHLY and for YEARLY with
      // BYMONTH, else within the year.
      const int pos = in_month ? dom : doy;
      const int len = in_month ? dim : diy;
      // The same weekday's place from the front and from the back. On day 25 of a 31-day month,
      // nth is 24 / 7 + 1 = 4 and nth_back is -(6 / 7 + 1) = -1, so both 4 and -1 select it.
      // Ordinal 0 stands for no ordinal and accepts the weekday anywhere.
      const int nth = (pos - 1) / 7 + 1;
      const int nth_back = -((len - pos) / 7 + 1);
      bool ok = false;
      for (const WeekdayNum& d : rule_.by_day) {
        ok = ok || (d.weekday == wd && (d.ordinal == 0 || d.ordinal == nth || d.ordinal == nth_back));
      }
      if (!ok) return false;
    }
    return true;
  }

  // Week numbering of the last few years asked for (days come in order).
  WeekYear cached_week_year(std::int64_t year) const {
    for (const auto& [y, w] : week_cache_) {
      if (y == year) return w;
    }
    const WeekYear w = week_year(year, rule_.week_start);
    week_cache_[week_cache_next_] = {year, w};
    week_cache_next_ = (week_cache_next_ + 1) % week_cache_.size();
    return w;
  }

  const Rule& rule_;
  std::array<bool, 13> month_ok_{};
  bool has_month_ = false;
  mutable std::array<std::pair<std::int64_t, WeekYear>, 3> week_cache_{
      {{INT64_MIN, {}}, {INT64_MIN, {}}, {INT64_MIN, {}}}};
  mutable std::size_t week_cache_next_ = 0;
};

std::vector<int> sorted_unique(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<int> full_range(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

// Collects resolved instants and hands them on in ascending order once no
// later period can produce an earlier one.
class Sink {
 public:
  Sink(const ValidatedRule& rule, std::optional<std::int64_t> earliest, std::optional<std::int64_t> latest,
       std::size_t cap, Expansion& out)
      : rule_(rule), earliest_(earliest), latest_(latest), cap_(cap), out_(out) {
    // A cap of zero ends the run before it starts and leaves cap_reached unset.
    if (cap_ == 0) done_ = true;
  }

  void add(std::int64_t instant) {
    // The until bound is inclusive. Candidates before the start are dropped here, so the period
    // loops may begin at the start of the period that contains it.
    if (instant < rule_.start || (rule_.until && instant > *rule_.until)) return;
    // Keeps the output strictly ascending, even if an instant arrives after a later or equal one
    // has gone out.
    if (last_ && instant <= *last_) return;
    auto at = std::lower_bound(pending_.begin() + static_cast<std::ptrdiff_t>(head_), pending_.end(), instant);
    // Duplicates are dropped before they are counted. This lets a start placed by add_start and
    // then generated again by the pattern use up one COUNT unit, not two.
    if (at != pending_.end() && *at == instant) return;
    pending_.insert(at, instant);
  }
  // Places the start at the front without a search, which keeps the order because add refuses
  // anything earlier. It has to run before the first add, as it makes no duplicate check, and it
  // bypasses the until test.
  void add_start() { pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(head_), rule_.start); }

  // Emits every pending instant before `threshold`.
  void flush(std::int64_t threshold) {
    while (!done_ && head_ < pending_.size() && pending_[head_] < threshold) emit(pending_[head_++]);
    if (head_ > 4096 && head_ * 2 > pending_.size()) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void flush_all() { flush(std::numeric_limits<std::int64_t>::max()); }
  bool done() const { return done_; }
  // Whether every instant from `threshold` on lies past the latest bound.
  bool past_latest(std::int64_t threshold) const { return latest_ && threshold > *latest_; }

 private:
  // The order of the tests matters. An instant is counted before the window is applied, so COUNT
  // runs from the start of the series and not from `earliest`: with COUNT=5 and three occurrences
  // before `earliest`, two are returned.
  void emit(std::int64_t instant) {
    last_ = instant;
    ++counted_;
    if (latest_ && instant > *latest_) {
      done_ = true;
      return;
    }
    if (!earliest_ || instant >= *earliest_) {
      out_.occurrences.push_back(instant);
      if (out_.occurrences.size() >= cap_) {
        // Set as soon as the list is full, so it does not tell whether further occurrences exist.
        out_.cap_reached = true;
        done_ = true;
      }
    }
    if (rule_.rule.count && counted_ >= *rule_.rule.count) done_ = true;
  }

  const ValidatedRule& rule_;
  std::optional<std::int64_t> earliest_, latest_;
  std::size_t cap_;
  Expansion& out_;
  std::vector<std::int64_t> pending_;
  std::size_t head_ = 0;
  std::optional<std::int64_t> last_;
  std::uint64_t counted_ = 0;
  bool done_ = false;
};

// Walks the periods of one frequency and feeds the sink. The candidate and month-day vectors are
// scratch buffers shared by the methods; finish_period empties the candidates, which keeps one
// period from leaking into the next.
class Expander {
 public:
  Expander(const ValidatedRule& rule, Sink& sink, Expansion& out)
      : v_(rule), r_(rule.rule), sink_(sink), out_(out), days_(rule.rule) {
    // An absent time part allows its full range. The lists are sorted so that nested loops over
    // them yield ascending times; the flag arrays answer the same question by direct lookup.
    hours_ = r_.by_hour.empty() ? full_range(24) : sorted_unique(r_.by_hour);
    minutes_ = r_.by_minute.empty() ? full_range(60) : sorted_unique(r_.by_minute);
    seconds_ = r_.by_second.empty() ? full_range(60) : sorted_unique(r_.by_second);
    for (int h : hours_) hour_ok_[h] = true;
    for (int m : minutes_) minute_ok_[m] = true;
    for (int s : seconds_) second_ok_[s] = true;
    start_wall_ = wall_of_instant(v_.zone, v_.start);
    // A later period's instants can lie before its wall start by at most the
    // largest offset a zone may take.
    slack_ = v_.zone == nullptr ? 0 : qt::kMaxZoneOffsetSecs + 1;
  }

  void run() {
    switch (r_.frequency) {
      case Frequency::Yearly: run_yearly(); break;
      case Frequency::Monthly: run_monthly(); break;
      case Frequency::Weekly: run_weekly(); break;
      case Frequency::Daily: run_daily(); break;
      default: run_sub_daily(); break;
    }
    // Periods that stop on a bound can leave instants at or past the last threshold in the buffer.
    // This releases them, still subject to the sink's own limits.
    sink_.flush_all();
  }

 private:
  // Called before each period with its first wall second; false ends the run.
  bool next_period(std::int64_t wall_start) {
    // The range end is tested first, so callers pass the second after 9999-12-31 for any later
    // year and need no date arithmetic beyond it. Running out of years counts as stopping early
    // unless the sink was already satisfied.
    if (wall_start > kLastDay * 86400 + 86399) {
      sink_.flush_all();
      if (!sink_.done()) out_.stopped_early = true;
      return false;
    }
    // An instant is the wall time less the zone offset, so nothing from this period or a later one
    // can fall before the threshold. Everything earlier is final and may be emitted.
    const std::int64_t threshold = wall_start - slack_;
    sink_.flush(threshold);
    if (sink_.done()) return false;
    // Ending here is a normal end: later periods could only add instants past the bound, so
    // stopped_early stays unset.
    if ((v_.until && threshold > *v_.until) || sink_.past_latest(threshold)) return false;
    // The budget is looked at between periods, so the work of a period already begun is not cut
    // short.
    if (steps_ > kExpansionStepBudget) {
      out_.stopped_early = true;
      return false;
    }
    return true;
  }

  // The period's candidate wall times (ascending), BYSETPOS, then resolution.
  void finish_period() {
    // The extra 1 charges empty periods too; otherwise a rule that seldom matches could loop
    // without using up its budget.
    steps_ += candidates_.size() + 1;
    if (!r_.by_set_pos.empty()) {
      const int n = static_cast<int>(candidates_.size());
      std::vector<int> picked;
      for (int p : r_.by_set_pos) {
        // Positions start at 1 from the front and -1 from the back: with 20 candidates, 1 gives
        // index 0 and -1 gives index 19. Positions outside the set are skipped. They refer to the
        // whole period, before the sink drops times ahead of the start, so the first period counts
        // like the others.
        const int index = p > 0 ? p - 1 : n + p;
        if (index >= 0 && index < n) picked.push_back(index);
      }
      picked = sorted_unique(std::move(picked));
      for (int i : picked) sink_.add(instant_of_wall(v_.zone, candidates_[static_cast<std::size_t>(i)]));
    } else {
      for (std::int64_t wall : candidates_) sink_.add(instant_of_wall(v_.zone, wall));
    }
    candidates_.clear();
  }

  // Appends every allowed time of the day. Callers add days in ascending order, since
  // finish_period and its positions rely on sorted candidates.
  void add_day_times(std::int64_t day) {
    for (int h : hours_)
      for (int m : minutes_)
        for (int s : seconds_) candidates_.push_back(day * 86400 + h * 3600 + m * 60 + s);
  }

  void add_month_days(std::int64_t year, unsigned month) {
    if (!days_.month_allowed(month)) return;
    days_.month_days(year, month, month_days_);
    steps_ += month_days_.size() + 1;
    const std::int64_t first = qt::detail::unix_days_from_civil(year, month, 1);
    const int dim = static_cast<int>(qt::days_in_month(year, month));
    for (std::int64_t day : month_days_) {
      if (days_.matches_in_month(day, year, month, static_cast<int>(day - first) + 1, dim)) add_day_times(day);
    }
  }

  // The days of the listed weeks that fall in the calendar year (the first
  // and last weeks may belong to the neighbouring years' numbering).
  void add_week_days(std::int64_t year) {
    const std::int64_t first = qt::detail::unix_days_from_civil(year, 1, 1);
    const std::int64_t last = qt::detail::unix_days_from_civil(year, 12, 31);
    month_days_.clear();
    // A calendar year can contain days from three numberings. With Monday weeks, January 1 to 3,
    // 2021 belong to week 53 of 2020, and December 30 and 31, 2019 belong to week 1 of 2020.
    // Clipping to the calendar year makes sure such days are produced in one yearly period.
    for (std::int64_t wy = year - 1; wy <= year + 1; ++wy) {
      const WeekYear w = week_year(wy, r_.week_start);
      for (int n : r_.by_week_no) {
        // Turns a negative week into a count from the front: -1 in a 53-week year is 53 - 1 + 1 =
        // 53. Week 53 is skipped in a year that has 52.
        const int k = n > 0 ? n : w.weeks + n + 1;
        if (k < 1 || k > w.weeks) continue;
        for (int d = 0; d < 7; ++d) {
          const std::int64_t day = w.first_day + 7 * (k - 1) + d;
          if (day >= first && day <= last) month_days_.push_back(day);
        }
      }
    }
    std::sort(month_days_.begin(), month_days_.end());
    month_days_.erase(std::unique(month_days_.begin(), month_days_.end()), month_days_.end());
    steps_ += month_days_.size() + 3;
    for (std::int64_t day : month_days_) {
      if (days_.matches(day)) add_day_times(day);
    }
  }

  void run_yearly() {
    const std::int64_t first_year = qt::detail::civil_from_unix_days(floor_div(start_wall_, 86400)).year;
    // Starts with the whole calendar year of the start and steps by the interval, so the start's
    // year fixes which years take part.
    for (std::int64_t year = first_year;; year += r_.interval) {
      if (!next_period(year > 9999 ? (kLastDay + 1) * 86400 : qt::detail::unix_days_from_civil(year, 1, 1) * 86400))
        return;
      if (r_.by_week_no.empty()) {
        for (unsigned m = 1; m <= 12; ++m) add_month_days(year, m);
      } else {
        add_week_days(year);
      }
      finish_period();
    }
  }

  void run_monthly() {
    const qt::CivilDate c = qt::detail::civil_from_unix_days(floor_div(start_wall_, 86400));
    // Numbers months in one sequence so that any interval carries over year ends: March 2024 is
    // 2024 * 12 + 2 = 24290, and 24290 / 12 and 24290 % 12 give back 2024 and 2.
    for (std::int64_t index = c.year * 12 + (c.month - 1);; index += r_.interval) {
      const std::int64_t year = index / 12;
      const unsigned month = static_cast<unsigned>(index % 12) + 1;
      if (!next_period(year > 9999 ? (kLastDay + 1) * 86400 : qt::detail::unix_days_from_civil(year, month, 1) * 86400))
        return;
      add_month_days(year, month);
      finish_period();
    }
  }

  void run_weekly() {
    const std::int64_t start_day = floor_div(start_wall_, 86400);
    // Moves back to the first day of the start's week, which anchors the interval. For a Wednesday
    // start (2) and Sunday weeks (6), (2 - 6 + 7) % 7 = 3 days back. With INTERVAL=2 the week
    // start can therefore change which weeks are chosen.
    const std::int64_t first = start_day - (weekday_of_unix_day(start_day) - r_.week_start + 7) % 7;
    for (std::int64_t week = first;; week += 7 * static_cast<std::int64_t>(r_.interval)) {
      if (!next_period(week * 86400)) return;
      steps_ += 7;
      for (int d = 0; d < 7; ++d) {
        if (days_.matches(week + d)) add_day_times(week + d);
      }
      finish_period();
    }
  }

  void run_daily() {
    for (std::int64_t day = floor_div(start_wall_, 86400);; day += r_.interval) {
      if (!next_period(day * 86400)) return;
      if (days_.matches(day)) add_day_times(day);
      // Called for days without a match as well, so that they are charged to the budget.
      finish_period();
    }
  }

  // HOURLY, MINUTELY, SECONDLY: periods step in wall-clock time from the
  // start's; days that the date-level parts rule out are passed over whole.
  void run_sub_daily() {
    const std::int64_t unit = r_.frequency == Frequency::Hourly ? 3600 : r_.frequency == Frequency::Minutely ? 60 : 1;
    const std::int64_t step = unit * r_.interval;
    // The period number of the start is the anchor for INTERVAL. The months and days below are
    // walked without gaps; the interval applies to hours, minutes or seconds alone.
    const std::int64_t start_period = floor_div(start_wall_, unit);
    const std::int64_t start_day = floor_div(start_wall_, 86400);
    const qt::CivilDate c = qt::detail::civil_from_unix_days(start_day);
    for (std::int64_t index = c.year * 12 + (c.month - 1);; ++index) {
      const std::int64_t year = index / 12;
      const unsigned month = static_cast<unsigned>(index % 12) + 1;
      if (!next_period(year > 9999 ? (kLastDay + 1) * 86400 : qt::detail::unix_days_from_civil(year, month, 1) * 86400))
        return;
      ++steps_;
      if (!days_.month_allowed(month)) continue;
      days_.month_days(year, month, month_days_);
      for (std::int64_t day : month_days_) {
        ++steps_;
        if (day < start_day || !days_.matches(day)) continue;
        // A second call for the day itself raises the threshold, so instants are released and the
        // limits tested day by day and not once a month.
        if (!next_period(day * 86400)) return;
        day_periods(day, unit, step, start_period);
      }
    }
  }

  bool in_phase(std::int64_t period, std::int64_t start_period) const {
    const std::int64_t diff = period - start_period;
    return diff >= 0 && diff % r_.interval == 0;
  }

  // `wall` must be the first second of its period. The time parts coarser than or equal to the
  // unit filter the period, the finer ones expand it. Finishing here applies BYSETPOS within a
  // single hour, minute or second.
  void period_candidates(std::int64_t wall, std::int64_t unit) {
    const int sod = static_cast<int>(wall - floor_div(wall, 86400) * 86400);
    const int h = sod / 3600, m = sod / 60 % 60, s = sod % 60;
    if (!hour_ok_[h]) return;
    if (unit == 3600) {
      for (int mm : minutes_)
        for (int ss : seconds_) candidates_.push_back(wall + mm * 60 + ss);
    } else if (unit == 60) {
      if (!minute_ok_[m]) return;
      for (int ss : seconds_) candidates_.push_back(wall + ss);
    } else {
      if (!minute_ok_[m] || !second_ok_[s]) return;
      candidates_.push_back(wall);
    }
    finish_period();
  }

  void day_periods(std::int64_t day, std::int64_t unit, std::int64_t step, std::int64_t start_period) {
    const std::int64_t day_wall = day * 86400;
    // Either step through the aligned periods of the day, or go through the
    // allowed hours (and minutes, seconds) and test each for its phase:
    // whichever visits fewer.
    const std::int64_t stepped = 86400 / step + 1;
    std::int64_t listed = static_cast<std::int64_t>(hours_.size());
    if (unit <= 60) listed *= static_cast<std::int64_t>(minutes_.size());
    if (unit == 1) listed *= static_cast<std::int64_t>(seconds_.size());
    if (stepped <= listed) {
      const std::int64_t first_period = floor_div(day_wall, unit);
      std::int64_t p = start_period;
      if (first_period > start_period) {
        // Rounds up to the first period in phase on or after midnight. With interval 5, start
        // period 100 and first period 112, 100 + (12 + 4) / 5 * 5 = 115. If the step is longer
        // than a day, the result may lie past this day and the loop does not run.
        p = start_period + (first_period - start_period + r_.interval - 1) / r_.interval * r_.interval;
      }
      for (; p * unit < day_wall + 86400; p += r_.interval) {
        ++steps_;
        period_candidates(p * unit, unit);
      }
      return;
    }
    for (int h : hours_) {
      if (unit == 3600) {
        ++steps_;
        const std::int64_t wall = day_wall + h * 3600;
        if (in_phase(wall / unit, start_period)) period_candidates(wall, unit);
        continue;
      }
      for (int m : minutes_) {
        if (unit == 60) {
          ++steps_;
          const std::int64_t wall = day_wall + h * 3600 + m * 60;
          if (in_phase(floor_div(wall, unit), start_period)) period_candidates(wall, unit);
          continue;
        }
        for (int s : seconds_) {
          ++steps_;
          const std::int64_t wall = day_wall + h * 3600 + m * 60 + s;
          if (in_phase(wall, start_period)) period_candidates(wall, unit);
        }
      }
    }
  }

  const ValidatedRule& v_;
  const Rule& r_;
  Sink& sink_;
  Expansion& out_;
  DayFilter days_;
  std::vector<int> hours_, minutes_, seconds_;
  std::array<bool, 24> hour_ok_{};
  std::array<bool, 60> minute_ok_{}, second_ok_{};
  std::int64_t start_wall_ = 0;
  std::int64_t slack_ = 0;
  std::uint64_t steps_ = 0;
  std::vector<std::int64_t> candidates_;
  std::vector<std::int64_t> month_days_;
};

// The sink and the expander write to the same result. The start goes in before the run, as
// add_start requires.
Expansion expand(const ValidatedRule& rule, std::optional<std::int64_t> earliest, std::optional<std::int64_t> latest,
                 std::size_t cap, bool with_start) {
  Expansion out;
  Sink sink(rule, earliest, latest, cap, out);
  if (with_start) sink.add_start();
  Expander(rule, sink, out).run();
  return out;
}

void write_list(std::string& out, std::string_view name, const std::vector<int>& values) {
  if (values.empty()) return;
  out += ';';
  out += name;
  out += '=';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(values[i]);
  }
}

}  // namespace

// The index is not checked; callers pass 0 to 6.
std::string_view weekday_code_text(int weekday) { return kWeekdayCodes[static_cast<std::size_t>(weekday)]; }

std::string_view frequency_name(Frequency frequency) { return kFrequencyNames[static_cast<std::size_t>(frequency)]; }

// Parts may come in any order and names are matched exactly, so lower case is refused as
// unsupported. This step looks at the syntax and range of single parts; conflicts that depend on
// the frequency are left to rule_validate.
Result<Rule> rule_parse(std::string_view text) {
  Rule rule;
  bool has_frequency = false;
  std::vector<std::string_view> seen;
  for (std::string_view part : split_text(text, ';')) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return rule_error("part without \"=\"");
    const std::string_view name = part.substr(0, eq);
    const std::string_view value = part.substr(eq + 1);
    // A repeated part is an error even with an equal value; lists are not merged.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      return rule_error("repeated part " + std::string(name));
    }
    seen.push_back(name);
    auto take = [&](std::vector<int>& into, int low, int high, bool signed_list) -> daxo::Status {
      auto parsed = parse_int_list(name, value, low, high, signed_list);
      DAXO_TRY_STATUS(parsed);
      into = std::move(parsed.value());
      return {};
    };
    daxo::Status status;
    if (name == "FREQ") {
      auto it = std::find(kFrequencyNames.begin(), kFrequencyNames.end(), value);
      if (it == kFrequencyNames.end()) return rule_error("unknown FREQ \"" + std::string(value) + "\"");
      rule.frequency = static_cast<Frequency>(it - kFrequencyNames.begin());
      has_frequency = true;
    } else if (name == "INTERVAL") {
      int n = 0;
      if (!parse_int(value, false, n) || n < 1) return rule_error("bad INTERVAL value \"" + std::string(value) + "\"");
      rule.interval = n;
      rule.has_interval = true;
    } else if (name == "COUNT") {
      int n = 0;
      if (!parse_int(value, false, n) || n < 1) return rule_error("bad COUNT value \"" + std::string(value) + "\"");
      rule.count = static_cast<std::uint32_t>(n);
    } else if (name == "UNTIL") {
      // Eight characters mean a bare date, anything else a date and time with an optional Z. The
      // text is checked here but kept as text, because turning it into an instant needs the zone,
      // which arrives with rule_validate.
      const bool date_form = value.size() == 8;
      const bool ok = date_form ? std::holds_alternative<std::int64_t>(parse_basic_date(value))
                                : std::holds_alternative<WallTime>(parse_basic_datetime(
                                      value.ends_with('Z') ? value.substr(0, value.size() - 1) : value));
      if (!ok) return rule_error("bad UNTIL value \"" + std::string(value) + "\"");
      rule.until_text = std::string(value);
    } else if (name == "WKST") {
      auto wd = weekday_code(value);
      if (!wd) return rule_error("bad WKST value \"" + std::string(value) + "\"");
      rule.week_start = *wd;
      rule.has_week_start = true;
    } else if (name == "BYSECOND") {
      status = take(rule.by_second, 0, 59, false);
    } else if (name == "BYMINUTE") {
      status = take(rule.by_minute, 0, 59, false);
    } else if (name == "BYHOUR") {
      status = take(rule.by_hour, 0, 23, false);
    } else if (name == "BYMONTHDAY") {
      status = take(rule.by_month_day, 1, 31, true);
    } else if (name == "BYYEARDAY") {
      status = take(rule.by_year_day, 1, 366, true);
    } else if (name == "BYWEEKNO") {
      status = take(rule.by_week_no, 1, 53, true);
    } else if (name == "BYMONTH") {
      status = take(rule.by_month, 1, 12, false);
    } else if (name == "BYSETPOS") {
      status = take(rule.by_set_pos, 1, 366, true);
    } else if (name == "BYDAY") {
      for (std::string_view item : split_text(value, ',')) {
        // The last two characters are the weekday and whatever precedes them is the ordinal:
        // "-1FR" gives ordinal -1 and weekday 4. A plain "FR" keeps ordinal 0, and so a written
        // zero is refused.
        auto wd = item.size() >= 2 ? weekday_code(item.substr(item.size() - 2)) : std::nullopt;
        int ordinal = 0;
        const std::string_view prefix = item.substr(0, item.size() >= 2 ? item.size() - 2 : 0);
        const bool ordinal_ok = prefix.empty() || (parse_int(prefix, true, ordinal) && ordinal != 0 &&
                                                   ordinal >= -53 && ordinal <= 53);
        if (!wd || !ordinal_ok) return rule_error("bad BYDAY value \"" + std::string(item) + "\"");
        rule.by_day.push_back(WeekdayNum{ordinal, *wd});
      }
    } else {
      return rule_error("unsupported part \"" + std::string(name) + "\"");
    }
    DAXO_TRY_STATUS(status);
  }
  if (!has_frequency) return rule_error("FREQ is missing");
  if (rule.count && rule.until_text) return rule_error("COUNT and UNTIL together");
  return rule;
}

// Works on a copy, so the input rule stays as it was and the derived parts appear in the result
// alone. Those parts are also what rule_write later prints.
Result<ValidatedRule> rule_validate(const Rule& input, std::int64_t start, const qt::TimeZone* zone) {
  if (start < kMinInstant || start > kMaxInstant) return rule_error("the start is outside the years 1 to 9999");
  const std::int64_t start_wall = wall_of_instant(zone, start);
  const std::int64_t start_day = floor_div(start_wall, 86400);
  if (start_day < kFirstDay || start_day > kLastDay) return rule_error("the start is outside the years 1 to 9999");
  ValidatedRule v{input, start, zone, std::nullopt};
  Rule& r = v.rule;
  const Frequency f = r.frequency;
  const bool yearly = f == Frequency::Yearly, monthly = f == Frequency::Monthly;
  if (!r.by_week_no.empty() && !yearly) return rule_error("BYWEEKNO needs FREQ=YEARLY");
  if (!r.by_year_day.empty() && (monthly || f == Frequency::Weekly || f == Frequency::Daily)) {
    return rule_error("BYYEARDAY cannot be used with FREQ=" + std::string(frequency_name(f)));
  }
  if (!r.by_month_day.empty() && f == Frequency::Weekly) return rule_error("BYMONTHDAY cannot be used with FREQ=WEEKLY");
  for (const WeekdayNum& d : r.by_day) {
    if (d.ordinal != 0 && !(yearly || monthly)) return rule_error("BYDAY ordinals need FREQ=MONTHLY or FREQ=YEARLY");
    if (d.ordinal != 0 && yearly && !r.by_week_no.empty()) return rule_error("BYDAY ordinals cannot be used with BYWEEKNO");
    // No weekday occurs more than five times in a month. The limit applies where ordinals count
    // within the month, as DayFilter decides it; ordinals within a year keep the parser's limit of
    // 53.
    if (d.ordinal != 0 && (monthly || !r.by_month.empty()) && (d.ordinal > 5 || d.ordinal < -5)) {
      return rule_error("BYDAY ordinal beyond the weeks of a month");
    }
  }
  // Must precede the defaults below, since the parts they add would satisfy this test.
  if (!r.by_set_pos.empty() && r.by_second.empty() && r.by_minute.empty() && r.by_hour.empty() && r.by_day.empty() &&
      r.by_month_day.empty() && r.by_year_day.empty() && r.by_week_no.empty() && r.by_month.empty()) {
    return rule_error("BYSETPOS needs another BY part");
  }

  const WallTime wall = WallTime::of_seconds(start_wall);
  const qt::CivilDate c = qt::detail::civil_from_unix_days(wall.unix_day);
  // A rule without any date-level part other than BYMONTH takes its day from the start. A yearly
  // rule starting on February 29 becomes BYMONTH=2 and BYMONTHDAY=29, so it occurs in leap years
  // alone; a monthly rule starting on the 31st skips shorter months.
  if (r.by_week_no.empty() && r.by_year_day.empty() && r.by_month_day.empty() && r.by_day.empty()) {
    if (yearly) {
      if (r.by_month.empty()) r.by_month.push_back(static_cast<int>(c.month));
      r.by_month_day.push_back(static_cast<int>(c.day));
    } else if (monthly) {
      r.by_month_day.push_back(static_cast<int>(c.day));
    } else if (f == Frequency::Weekly) {
      r.by_day.push_back(WeekdayNum{0, weekday_of_unix_day(wall.unix_day)});
    }
  }
  // Time parts coarser than the frequency's unit stay open, finer ones come from the start: a
  // daily rule starting at 09:30:00 gets hour 9, minute 30, second 0, an hourly one gets minute 30
  // and second 0. The comparisons depend on the enumerators running from Yearly to Secondly.
  if (r.by_hour.empty() && f < Frequency::Hourly) r.by_hour.push_back(wall.second_of_day / 3600);
  if (r.by_minute.empty() && f < Frequency::Minutely) r.by_minute.push_back(wall.second_of_day / 60 % 60);
  if (r.by_second.empty() && f < Frequency::Secondly) r.by_second.push_back(wall.second_of_day % 60);

  // A rule whose date-level parts no day satisfies would search to the end
  // of the years: refuse it. Every pattern of weekdays, leap years and week
  // numbers repeats within one 400-year cycle.
  {
    // Built after the defaults so that it sees them. The 146097 days are 400 years and exactly
    // 20871 weeks. February 30 is refused here. INTERVAL and BYSETPOS are not considered, so a
    // yearly February 29 with INTERVAL=4 from 2023 passes yet hits no leap year; its expansion
    // ends at the year limit or the budget.
    DayFilter filter(r);
    const std::int64_t base = qt::detail::unix_days_from_civil(2000, 1, 1);
    bool possible = false;
    for (std::int64_t d = 0; d < 146097 && !possible; ++d) possible = filter.matches(base + d);
    if (!possible) return rule_error("no date can satisfy the rule");
  }

  if (r.until_text) {
    // Relies on rule_parse having accepted this text: std::get throws if the parse does not yield
    // the expected alternative.
    const std::string_view text = *r.until_text;
    if (text.size() == 8) {
      // A bare date ends the series at 23:59:59 of that day in its zone.
      const std::int64_t day = std::get<std::int64_t>(parse_basic_date(text));
      const std::int64_t end_wall = day * 86400 + 86399;
      std::int64_t instant = instant_of_wall(zone, end_wall);
      if (zone != nullptr) {
        const WallTime w = WallTime::of_seconds(end_wall);
        const qt::LocalResolution res =
            qt::resolve_local(zone, qt::LocalDateTime{w.unix_day + qt::kUnixEpochDay, w.second_of_day, 0});
        // Where clocks go back over midnight, 23:59:59 can happen twice. The later instant is
        // taken so that occurrences in the repeated stretch still belong to the last day. The
        // division by 1000 brings the resolved value to the seconds used here.
        if (res.count == 2) instant = floor_div(res.instants[1], 1000);
      }
      v.until = instant;
    } else if (text.ends_with('Z')) {
      // With a Z the fields are already UTC and serve as the instant directly; without it the line
      // further down reads them in the rule's zone.
      v.until = std::get<WallTime>(parse_basic_datetime(text.substr(0, text.size() - 1))).seconds();
    } else {
      v.until = instant_of_wall(zone, std::get<WallTime>(parse_basic_datetime(text)).seconds());
    }
  }
  return v;
}

// Prints the validated rule, derived parts included: FREQ=MONTHLY with a start on the 15th at
// 09:30:00 comes out as FREQ=MONTHLY;BYMONTHDAY=15;BYHOUR=9;BYMINUTE=30;BYSECOND=0. INTERVAL and
// WKST appear only if they were given, and UNTIL keeps its original text.
std::string rule_write(const ValidatedRule& v) {
  const Rule& r = v.rule;
  std::string out = "FREQ=";
  out += frequency_name(r.frequency);
  if (r.has_interval) out += ";INTERVAL=" + std::to_string(r.interval);
  if (r.count) out += ";COUNT=" + std::to_string(*r.count);
  if (r.until_text) out += ";UNTIL=" + *r.until_text;
  if (r.has_week_start) {
    out += ";WKST=";
    out += kWeekdayCodes[static_cast<std::size_t>(r.week_start)];
  }
  write_list(out, "BYSETPOS", r.by_set_pos);
  write_list(out, "BYMONTH", r.by_month);
  write_list(out, "BYMONTHDAY", r.by_month_day);
  write_list(out, "BYWEEKNO", r.by_week_no);
  write_list(out, "BYHOUR", r.by_hour);
  write_list(out, "BYMINUTE", r.by_minute);
  write_list(out, "BYSECOND", r.by_second);
  write_list(out, "BYYEARDAY", r.by_year_day);
  if (!r.by_day.empty()) {
    out += ";BYDAY=";
    for (std::size_t i = 0; i < r.by_day.size(); ++i) {
      if (i) out += ',';
      if (r.by_day[i].ordinal != 0) out += std::to_string(r.by_day[i].ordinal);
      out += kWeekdayCodes[static_cast<std::size_t>(r.by_day[i].weekday)];
    }
  }
  return out;
}

// The start is an occurrence here even if the pattern misses it, and it takes one unit of COUNT:
// with COUNT=3, two more instants follow. Both window bounds are inclusive, and an absent one
// leaves that side open.
Expansion rule_expand(const ValidatedRule& rule, std::optional<std::int64_t> earliest,
                      std::optional<std::int64_t> latest, std::size_t cap) {
  return expand(rule, earliest, latest, cap, true);
}

// The start appears here only if the pattern produces it. With COUNT=3 and a start off the
// pattern, three later instants count.
Expansion rule_expand_pattern(const ValidatedRule& rule, std::optional<std::int64_t> earliest,
                              std::optional<std::int64_t> latest, std::size_t cap) {
  return expand(rule, earliest, latest, cap, false);
}

bool rule_generates_start(const ValidatedRule& rule) {
  // The window is the start alone. As nothing earlier enters the sink, the first instant emitted
  // settles the answer: it is either the start, which fills the cap of 1, or a later one, which
  // ends the run with an empty list.
  const Expansion e = expand(rule, rule.start, rule.start, 1, false);
  return !e.occurrences.empty();
}

}  // namespace daxo_app_shared::recurrence
