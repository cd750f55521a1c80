/*
 * Tests the gap search and the planner, first against windows worked out by hand and then against
 * a Python model on random input. The fixed cases start from an input that meets the
 * preconditions, with today at 2024-03-10, and change one thing at a time. The random test writes
 * its plans and the model's as compact JSON and compares the two texts, so the order of requests
 * and habits counts as well as their content.
 */
#include "core/wellbeing/wellbeing_coverage.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared::wellbeing {
namespace {

constexpr std::int64_t k20240310 = 1710028800000;  // 2024-03-10T00:00:00Z

// The input holds pointers to this object's own members, so the Planner must outlive it and stay
// in place.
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
  // The first range leaves a gap before it and moves the cursor to 2023-07-01. The second ends
  // before that and the third starts at the end of the span, so both are skipped and the rest
  // becomes one gap.
  ranges["h"] = {{"2023-06-01", "2023-07-01"}, {"2023-02-01", "2023-03-11"}, {"2024-03-12", "2024-04-01"}};
  EXPECT_EQ(wellbeing_coverage_gaps(ranges, "h", "2023-03-11", "2024-03-12"),
            (std::vector<DateRange>{{"2023-03-11", "2023-06-01"}, {"2023-07-01", "2024-03-12"}}));
  // The texts need not be dates here, because gaps are found without parsing them.
  EXPECT_EQ(wellbeing_coverage_gaps(ranges, "other", "a", "b"), (std::vector<DateRange>{{"a", "b"}}));
  // Starts before the span and ends after it, so the cursor passes the end and no gap is left.
  ranges["w"] = {{"2023-01-01", "2025-01-01"}};
  EXPECT_TRUE(wellbeing_coverage_gaps(ranges, "w", "2023-03-11", "2024-03-12").empty());
}

TEST(WellbeingCoverage, PlansTheListedWindows) {
  Planner one{{"h1"}, {}};
  // The span runs from 2023-03-11 to 2024-03-12, which is 367 days: one window of 366 and one of
  // the single day left over.
  CoveragePlan single = wellbeing_coverage_plan(one.input());
  EXPECT_TRUE(single.planned);
  EXPECT_EQ(windows_of(single),
            (std::vector<DateRange>{{"2023-03-12", "2024-03-12"}, {"2023-03-11", "2023-03-12"}}));

  Planner many;
  // Four-digit numbers from h1000 to h1249, with no coverage, so the habits share the same
  // windows.
  for (int i = 0; i < 250; ++i) many.order.push_back("h" + std::to_string(1000 + i));
  CoveragePlan plan = wellbeing_coverage_plan(many.input());
  const std::vector<DateRange> nine = {{"2024-01-30", "2024-03-12"}, {"2023-12-19", "2024-01-30"},
                                       {"2023-11-07", "2023-12-19"}, {"2023-09-26", "2023-11-07"},
                                       {"2023-08-15", "2023-09-26"}, {"2023-07-04", "2023-08-15"},
                                       {"2023-05-23", "2023-07-04"}, {"2023-04-11", "2023-05-23"},
                                       {"2023-03-11", "2023-04-11"}};
  // Eight windows of 42 days cover 336 of the 367 days and a ninth takes the remaining 31. In
  // each, 250 habits split into 100, 100 and 50, which makes 27 requests.
  ASSERT_EQ(plan.requests.size(), 27u);
  for (std::size_t i = 0; i < 27; ++i) {
    EXPECT_EQ(DateRange(plan.requests[i].from_date, plan.requests[i].to_date), nine[i / 3]) << i;
    EXPECT_EQ(plan.requests[i].habit_uuids.size(), i % 3 == 2 ? 50u : 100u) << i;
  }
  EXPECT_EQ(plan.requests[1].habit_uuids.front(), "h1100");  // runs of 100 in insertion order

  // Covered, partly covered, an undated range end, an empty order.
  Planner mixed{{"covered", "part", "bad", "fresh"}, {}};
  // Covers exactly the span, so the habit must appear in no request.
  mixed.ranges["covered"] = {{"2023-03-11", "2024-03-12"}};
  mixed.ranges["part"] = {{"2023-06-01", "2024-03-12"}};
  // This start sorts after the start of the span as text, so it opens a gap that ends on a month
  // 13.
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
  // The gap has 82 days: 42 from 2023-04-20 and the 40 before that.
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
  // One millisecond before midnight is still 2024-03-09, so the span ends a day earlier.
  EXPECT_EQ(wellbeing_coverage_plan(in).requests.front().to_date, "2024-03-11");
  in.server_now_ms = -1;
  // A negative time has to round down to the day before 1970; rounding toward zero would give
  // 1970-01-03.
  EXPECT_EQ(wellbeing_coverage_plan(in).requests.front().to_date, "1970-01-02");  // 1969-12-31 + 2
  in.server_now_ms = INT64_MAX;
  // The day number of this instant is far above the 32-bit maximum, so no plan is made.
  EXPECT_FALSE(wellbeing_coverage_plan(in).planned);

  using Change = void (*)(CoveragePlanInput&);
  // Each change breaks one precondition of an input that is otherwise ready, so each has to block
  // the plan alone.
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

#include <random>

#include "core/json/strict_json.hpp"
#include "core/wellbeing/tests/python_json.hpp"
#include "quorrel_time/civil.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

// The plan of a Python model over datetime.date: the gaps of each habit in
// [today - 365, today + 2), cut from their ends into windows of 42 days (366
// for a single habit), grouped by window, newest window first, 100 habits a
// request.
constexpr const char* kPlanModel =
    "import json,sys,datetime\n"
    "out=[]\n"
    "for case in json.load(open(sys.argv[1])):\n"
    "  today=datetime.date.fromisoformat(case[\"today\"])\n"
    "  lo=(today-datetime.timedelta(days=365)).isoformat(); hi=(today+datetime.timedelta(days=2)).isoformat()\n"
    "  length=366 if len(case[\"order\"])==1 else 42\n"
    "  windows={}\n"
    "  for h in case[\"order\"]:\n"
    "    cur=lo; gaps=[]\n"
    "    for a,b in case[\"ranges\"].get(h,[]):\n"
    "      if b<=cur or a>=hi: continue\n"
    "      if a>cur: gaps.append((cur,a))\n"
    "      cur=b\n"
    "    if cur<hi: gaps.append((cur,hi))\n"
    "    for a,b in gaps:\n"
    "      s=datetime.date.fromisoformat(a); e=datetime.date.fromisoformat(b)\n"
    "      while s<e:\n"
    "        f=max(s,e-datetime.timedelta(days=length))\n"
    "        windows.setdefault((f.isoformat(),e.isoformat()),[]).append(h)\n"
    "        e=f\n"
    "  plan=[]\n"
    "  for key in sorted(windows,reverse=True):\n"
    "    hs=windows[key]\n"
    "    for i in range(0,len(hs),100): plan.append([key[0],key[1],hs[i:i+100]])\n"
    "  out.append(plan)\n"
    "print(json.dumps(out,separators=(\",\",\":\")),end=\"\")\n";

TEST(WellbeingCoverage, RandomPlansMatchADateModel) {
  namespace qt = daxo::quorrel_time;
  // The fixed seed gives the same cases on each run.
  std::mt19937_64 rng(20240514);
  json::JsonValue cases = json::JsonValue::array();
  std::string ours = "[";
  for (int seed = 0; seed < 60; ++seed) {
    // Today anywhere from 1971 to 2100, past 2038 included.
    const std::int64_t today = qt::kUnixEpochDay + 365 + std::int64_t(rng() % 47'000);
    // Seeds 0, 10, 20 and so on have a single habit and use the 366-day window. Seeds 17, 34 and
    // 51 have 150, enough to split a window into two requests. The others have 1 to 5.
    const std::size_t habits = seed % 10 == 0 ? 1 : seed % 17 == 0 ? 150 : 1 + rng() % 5;
    std::vector<std::string> order;
    CoverageRanges ranges;
    json::JsonValue ranges_json = json::JsonValue::object();
    for (std::size_t h = 0; h < habits; ++h) {
      order.push_back("h" + std::to_string(h));
      // Sorted ranges kept apart, some reaching outside the window.
      std::vector<DateRange> list;
      // The first range can start up to 419 days back, before the span of 365 days begins.
      std::int64_t at = today - 420 + std::int64_t(rng() % 60);
      const int count = habits > 10 ? 0 : int(rng() % 5);
      for (int r = 0; r < count; ++r) {
        // The extra day keeps a range from touching the one before it, so there is a gap between
        // them.
        const std::int64_t from = at + 1 + std::int64_t(rng() % 90);
        const std::int64_t to = from + 1 + std::int64_t(rng() % 120);
        list.emplace_back(qt::format_date_text(from), qt::format_date_text(to));
        at = to;
      }
      // The JSON copy for the model is made first, because the list is moved into the planner's
      // map afterwards.
      json::JsonValue pairs = json::JsonValue::array();
      for (const auto& [a, b] : list) pairs.push_back(json::JsonValue::array({a, b}));
      ranges_json[order.back()] = std::move(pairs);
      ranges[order.back()] = std::move(list);
    }
    cases.push_back(json::JsonValue::object(
        {{"today", qt::format_date_text(today)}, {"order", order}, {"ranges", std::move(ranges_json)}}));
    CoveragePlanInput input;
    input.sync_complete = true;
    input.catalogue_complete = true;
    // A random time within the day, which must not change the plan.
    input.server_now_ms = (today - qt::kUnixEpochDay) * qt::kMsPerDay + std::int64_t(rng() % qt::kMsPerDay);
    input.order = &order;
    input.ranges = &ranges;
    const CoveragePlan plan = wellbeing_coverage_plan(input);
    ASSERT_TRUE(plan.planned);
    json::JsonValue requests = json::JsonValue::array();
    for (const WellbeingWindowRequest& r : plan.requests) {
      // The same three values, in the same order, as an entry of the model's plan.
      requests.push_back(json::JsonValue::array({r.from_date, r.to_date, r.habit_uuids}));
    }
    if (seed > 0) ours += ",";
    std::string text;
    json::write_json_value(text, requests);
    ours += text;
  }
  ours += "]";
  std::string input;
  json::write_json_value(input, cases);
  const std::string model = testing::run_python(kPlanModel, input);
  // Without an interpreter there is nothing to compare with, so the test is skipped, not failed.
  if (model == "<no python>") GTEST_SKIP() << "python3 missing";
  EXPECT_EQ(ours, model);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
