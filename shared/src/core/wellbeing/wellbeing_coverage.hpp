// Coverage planning: which date windows of which habits the wellbeing view
// still has to load so that every habit of the catalogue is covered from 365
// days back to 2 days ahead of today (the UTC date of the view's server time,
// never the local clock), cut into windows of 42 days (366 for a single
// habit), newest first, at most 100 habits per request.
//
// The planner takes a narrow input from the controller's state, which calls
// it under its lock and queues the requests it gives back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace daxo_app_shared::wellbeing {

// One date range, (from, to), both "%Y-%m-%d".
using DateRange = std::pair<std::string, std::string>;
// Habit UUID (byte order) to its covered ranges, in the order the coverage
// holds them.
using CoverageRanges = std::map<std::string, std::vector<DateRange>, std::less<>>;

// One queued window load; the field names are the JSON keys it is sent under.
struct WellbeingWindowRequest {
  std::string from_date;
  std::string to_date;
  std::vector<std::string> habit_uuids;  // 1 to 100
  std::string category_uuid;
  std::string known_token;
  std::string cursor;
  friend bool operator==(const WellbeingWindowRequest&, const WellbeingWindowRequest&) = default;
};

inline constexpr std::uint8_t kSectionHabits = 0;

struct CoveragePlanInput {
  std::uint8_t section = kSectionHabits;
  bool sync_complete = false;
  bool coverage_planned = false;
  bool request_queue_empty = true;
  std::int64_t server_now_ms = 0;
  bool catalogue_complete = false;
  const std::vector<std::string>* order = nullptr;
  const CoverageRanges* ranges = nullptr;
  bool catalogue_dirty = false;
};

struct CoveragePlan {
  // Whether a plan was made (the caller then sets its coverage-planned flag,
  // even for an empty plan).
  bool planned = false;
  // In queue order: the newest window first.
  std::vector<WellbeingWindowRequest> requests;
};

// The gaps of `habit_uuid`'s coverage within [from, to), by byte-wise text
// comparison, in ascending order.
std::vector<DateRange> wellbeing_coverage_gaps(const CoverageRanges& ranges, std::string_view habit_uuid,
                                               std::string_view from, std::string_view to);

CoveragePlan wellbeing_coverage_plan(const CoveragePlanInput& input);

}  // namespace daxo_app_shared::wellbeing
