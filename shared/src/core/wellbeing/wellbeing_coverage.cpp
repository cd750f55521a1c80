/*
 * Plans which date windows to request for which habits. The gaps in each habit's coverage are
 * found by comparing date texts, then turned into day numbers and cut into windows from the newest
 * end back. Habits that need the same window are collected under it, so they can share requests.
 * The input is only read, and the caller has to record that a plan was made.
 */
#include "core/wellbeing/wellbeing_coverage.hpp"

#include <limits>

#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::wellbeing {

namespace qt = daxo::quorrel_time;

namespace {

constexpr std::int64_t kLookBackDays = 365;
constexpr std::int64_t kLookAheadDays = 2;
// The whole span is 365 + 2 = 367 days, so a single habit with no coverage needs a second window
// of one day.
constexpr std::int64_t kSingleHabitWindow = 366;
constexpr std::int64_t kWindow = 42;
constexpr std::size_t kHabitsPerRequest = 100;

}  // namespace

std::vector<DateRange> wellbeing_coverage_gaps(const CoverageRanges& ranges, std::string_view habit_uuid,
                                               std::string_view from, std::string_view to) {
  std::vector<DateRange> gaps;
  std::string_view cursor = from;
  auto found = ranges.find(habit_uuid);
  if (found != ranges.end()) {
    for (const auto& [start, end] : found->second) {
      // A range that ends at or before the cursor adds nothing, so the cursor never moves back.
      if (std::string_view(end) <= cursor || std::string_view(start) >= to) continue;
      if (std::string_view(start) > cursor) gaps.emplace_back(std::string(cursor), start);
      cursor = end;
    }
  }
  if (cursor < to) gaps.emplace_back(std::string(cursor), std::string(to));
  return gaps;
}

CoveragePlan wellbeing_coverage_plan(const CoveragePlanInput& in) {
  CoveragePlan plan;
  if (in.section != kSectionHabits || !in.sync_complete || !in.catalogue_complete || in.coverage_planned ||
      !in.request_queue_empty || in.catalogue_dirty || in.order == nullptr || in.ranges == nullptr) {
    return plan;
  }
  // Day numbers count 0001-01-01 as day 1 (1970-01-01 is 719,163).
  const std::int64_t today = qt::utc_day_of_ms(in.server_now_ms);
  if (today > std::numeric_limits<std::int32_t>::max() || !qt::day_in_range(today - kLookBackDays) ||
      !qt::day_in_range(today + kLookAheadDays)) {
    return plan;
  }
  // Set before the loops, so an empty catalogue also counts as planned.
  plan.planned = true;
  const std::string from = qt::format_date_text(today - kLookBackDays);
  const std::string to = qt::format_date_text(today + kLookAheadDays);
  const std::int64_t length = in.order->size() == 1 ? kSingleHabitWindow : kWindow;

  std::map<DateRange, std::vector<std::string>> windows;
  for (const std::string& habit : *in.order) {
    for (const DateRange& gap : wellbeing_coverage_gaps(*in.ranges, habit, from, to)) {
      const std::optional<std::int64_t> start = qt::parse_date_text(gap.first);
      const std::optional<std::int64_t> end = qt::parse_date_text(gap.second);
      // Coverage texts may not be real dates; a gap with such an end is dropped.
      if (!start || !end || *start >= *end) continue;
      std::int64_t e = *end;
      while (true) {
        const std::int64_t a = e - length;
        const std::int64_t window_from = a > *start ? a : *start;
        windows[DateRange(qt::format_date_text(window_from), qt::format_date_text(e))].push_back(habit);
        // Equality also stops the loop, which avoids an empty window at the start of the gap.
        if (a <= *start) break;
        e = window_from;
      }
    }
  }
  // The keys are ISO dates, so reverse map order puts the latest start first.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const std::vector<std::string>& habits = it->second;
    for (std::size_t at = 0; at < habits.size(); at += kHabitsPerRequest) {
      WellbeingWindowRequest request;
      request.from_date = it->first.first;
      request.to_date = it->first.second;
      const std::size_t until = std::min(habits.size(), at + kHabitsPerRequest);
      request.habit_uuids.assign(habits.begin() + static_cast<std::ptrdiff_t>(at),
                                 habits.begin() + static_cast<std::ptrdiff_t>(until));
      plan.requests.push_back(std::move(request));
    }
  }
  return plan;
}

}  // namespace daxo_app_shared::wellbeing
