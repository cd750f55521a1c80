#include "core/wellbeing/wellbeing_coverage.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::wellbeing {
namespace {

constexpr std::int64_t k20240310 = 1710028800000;  // 2024-03-10T00:00:00Z

struct Planner {
  std::vector<std::string> order;
  CoverageRanges ranges;
  CoveragePlanInput input() {
    CoveragePlanInput in;
    in.sync_complete = true;
    in.catalogue_complete = true;
    in.server_now_ms = k20240310;
    in.order = &order;
    in.ranges = &ranges;
    return in;
  }
};

std::vector<DateRange> windows_of(const CoveragePlan& plan) {
  std::vector<DateRange> out;
  for (const auto& r : plan.requests) out.emplace_back(r.from_date, r.to_date);
  return out;
}

TEST(WellbeingCoverage, GapsByTextComparison) {
  CoverageRanges ranges;
  ranges["h"] = {{"2023-06-01", "2023-07-01"}, {"2023-02-01", "2023-03-11"}, {"2024-03-12", "2024-04-01"}};
  EXPECT_EQ(wellbeing_coverage_gaps(ranges, "h", "2023-03-11", "2024-03-12"),
            (std::vector<DateRange>{{"2023-03-11", "2023-06-01"}, {"2023-07-01", "2024-03-12"}}));
  EXPECT_EQ(wellbeing_coverage_gaps(ranges, "other", "a", "b"), (std::vector<DateRange>{{"a", "b"}}));
  ranges["w"] = {{"2023-01-01", "2025-01-01"}};
  EXPECT_TRUE(wellbeing_coverage_gaps(ranges, "w", "2023-03-11", "2024-03-12").empty());
}

TEST(WellbeingCoverage, PlansTheListedWindows) {
  Planner one{{"h1"}, {}};
  CoveragePlan single = wellbeing_coverage_plan(one.input());
  EXPECT_TRUE(single.planned);
  EXPECT_EQ(windows_of(single),
            (std::vector<DateRange>{{"2023-03-12", "2024-03-12"}, {"2023-03-11", "2023-03-12"}}));

  Planner many;
  for (int i = 0; i < 250; ++i) many.order.push_back("h" + std::to_string(1000 + i));
  CoveragePlan plan = wellbeing_coverage_plan(many.input());
  const std::vector<DateRange> nine = {{"2024-01-30", "2024-03-12"}, {"2023-12-19", "2024-01-30"},
                                       {"2023-11-07", "2023-12-19"}, {"2023-09-26", "2023-11-07"},
                                       {"2023-08-15", "2023-09-26"}, {"2023-07-04", "2023-08-15"},
                                       {"2023-05-23", "2023-07-04"}, {"2023-04-11", "2023-05-23"},
                                       {"2023-03-11", "2023-04-11"}};
  ASSERT_EQ(plan.requests.size(), 27u);
  for (std::size_t i = 0; i < 27; ++i) {
    EXPECT_EQ(DateRange(plan.requests[i].from_date, plan.requests[i].to_date), nine[i / 3]) << i;
    EXPECT_EQ(plan.requests[i].habit_uuids.size(), i % 3 == 2 ? 50u : 100u) << i;
  }
  EXPECT_EQ(plan.requests[1].habit_uuids.front(), "h1100");  // runs of 100 in insertion order

  // Covered, partly covered, an undated range end, an empty order.
  Planner mixed{{"covered", "part", "bad", "fresh"}, {}};
  mixed.ranges["covered"] = {{"2023-03-11", "2024-03-12"}};
  mixed.ranges["part"] = {{"2023-06-01", "2024-03-12"}};
  mixed.ranges["bad"] = {{"2023-13-01", "2024-03-12"}};
  CoveragePlan partial = wellbeing_coverage_plan(mixed.input());
  std::size_t part = 0, bad = 0, fresh = 0;
  for (const auto& r : partial.requests) {
    for (const auto& h : r.habit_uuids) {
      part += h == "part";
      bad += h == "bad";
      fresh += h == "fresh";
      EXPECT_NE(h, "covered");
    }
  }
  EXPECT_EQ(part, 2u);   // 2023-03-11..2023-06-01 in two windows
  EXPECT_EQ(bad, 0u);    // its gap ends on no date: dropped
  EXPECT_EQ(fresh, 9u);
  Planner none;
  CoveragePlan empty = wellbeing_coverage_plan(none.input());
  EXPECT_TRUE(empty.planned);
  EXPECT_TRUE(empty.requests.empty());
}

TEST(WellbeingCoverage, TodayAndThePreconditions) {
  Planner one{{"h1"}, {}};
  CoveragePlanInput in = one.input();
  in.server_now_ms = k20240310 - 1;
  EXPECT_EQ(wellbeing_coverage_plan(in).requests.front().to_date, "2024-03-11");
  in.server_now_ms = -1;
  EXPECT_EQ(wellbeing_coverage_plan(in).requests.front().to_date, "1970-01-02");  // 1969-12-31 + 2
  in.server_now_ms = INT64_MAX;
  EXPECT_FALSE(wellbeing_coverage_plan(in).planned);

  using Change = void (*)(CoveragePlanInput&);
  for (Change change : {Change([](CoveragePlanInput& i) { i.section = 1; }),
                        Change([](CoveragePlanInput& i) { i.section = 2; }),
                        Change([](CoveragePlanInput& i) { i.sync_complete = false; }),
                        Change([](CoveragePlanInput& i) { i.catalogue_complete = false; }),
                        Change([](CoveragePlanInput& i) { i.coverage_planned = true; }),
                        Change([](CoveragePlanInput& i) { i.request_queue_empty = false; }),
                        Change([](CoveragePlanInput& i) { i.catalogue_dirty = true; })}) {
    CoveragePlanInput blocked = one.input();
    change(blocked);
    EXPECT_FALSE(wellbeing_coverage_plan(blocked).planned);
  }
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
