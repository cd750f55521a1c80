/*
 * Checks the zone dates and the policy selection in two ways: with fixed cases around midnight,
 * and with seeded random input held against an independent answer. The random policies are
 * compared with a plain forward search, the random instants with the dates Python computes in a
 * separate run. The seeds are constants, so a failing round or index comes up again on the next
 * run.
 */
#include "core/wellbeing/wellbeing_policy.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "core/wellbeing/tests/python_json.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

constexpr std::int64_t kHour = 3'600'000;

// 2024-03-09 23:30 UTC and friends, in milliseconds.
constexpr std::int64_t k20240309_2330 = 1710027000000;
constexpr std::int64_t k20240310_0015 = 1710029700000;
constexpr std::int64_t k20240701_0330 = 1719804600000;

// Sets only the three fields that the selection reads; the others keep their defaults.
VersionedPolicy entry(std::string uuid, std::string from, std::string zone) {
  VersionedPolicy v;
  v.policy.uuid = std::move(uuid);
  v.policy.effective_from = std::move(from);
  v.policy.time_zone = std::move(zone);
  return v;
}

HabitWithPolicies habit_at(std::int64_t now_ms, std::vector<VersionedPolicy> policies) {
  HabitWithPolicies h;
  h.server_now_ms = now_ms;
  h.policies = std::move(policies);
  return h;
}

TEST(WellbeingPolicy, TodayInAZoneAtTheServerTime) {
  struct Case {
    std::int64_t now;
    const char* zone;
    const char* date;
  };
  // At 23:30 UTC on 9 March it is 08:30 on the 10th in Tokyo (UTC+9) but 15:30 on the 9th in Los
  // Angeles (UTC-8). The July case uses New York's summer offset: 03:30 UTC less four hours is
  // 23:30 on 30 June.
  for (const Case& c : {Case{k20240309_2330, "Asia/Tokyo", "2024-03-10"},
                        Case{k20240309_2330, "America/Los_Angeles", "2024-03-09"},
                        Case{k20240309_2330, "UTC", "2024-03-09"},
                        Case{k20240310_0015, "America/New_York", "2024-03-09"},
                        Case{k20240701_0330, "America/New_York", "2024-06-30"}}) {
    EXPECT_EQ(local_date_in_zone(c.now, c.zone), std::optional<std::string>(c.date)) << c.zone;
  }
  // Zone names must match exactly, so a change of case or a leading space already gives none.
  EXPECT_FALSE(local_date_in_zone(0, "utc").has_value());
  EXPECT_FALSE(local_date_in_zone(0, " UTC").has_value());
  EXPECT_FALSE(local_date_in_zone(0, "Local").has_value());
  EXPECT_FALSE(local_date_in_zone(INT64_MAX, "UTC").has_value());  // outside the supported dates: none
}

TEST(WellbeingPolicy, ThePolicyInForceJudgedInEachPolicysZone) {
  const VersionedPolicy a = entry("a", "2024-01-01", "UTC");
  // The start date and the instant are the same in this check and the next; only the zone of "b"
  // differs. Tokyo has already reached the 10th, while in New York it is 18:30 on the 9th, so
  // there "b" has not started.
  EXPECT_EQ(habit_current_policy(habit_at(k20240309_2330, {a, entry("b", "2024-03-10", "Asia/Tokyo")})).policy.uuid, "b");
  EXPECT_EQ(habit_current_policy(habit_at(k20240309_2330, {a, entry("b", "2024-03-10", "America/New_York")})).policy.uuid,
            "a");
  EXPECT_EQ(habit_current_policy(habit_at(k20240309_2330, {a, entry("b", "2024-03-09", "UTC")})).policy.uuid, "b");
  // Nothing started yet: the earliest.
  EXPECT_EQ(habit_current_policy(habit_at(0, {a, entry("b", "2024-03-10", "UTC")})).policy.uuid, "a");
  EXPECT_EQ(habit_current_policy(habit_at(0, {a})).policy.uuid, "a");
  EXPECT_EQ(policy_for_date({a}, "2023-12-31"), nullptr);
}

TEST(WellbeingPolicy, TheCoreAgreesWithAPlainSearchOnRandomSets) {
  std::mt19937 random(20261228);
  for (int round = 0; round < 500; ++round) {
    std::vector<VersionedPolicy> policies;
    // One to eight policies share only nine possible dates, so equal dates are common and the uuid
    // has to break the tie. The list is unsorted, which shows that the selection does not depend
    // on its order.
    const int n = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < n; ++i) {
      char date[11];
      std::snprintf(date, sizeof date, "2024-0%d-0%d", 1 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 3));
      // The index at the end makes each uuid unique, so there is exactly one greatest pair.
      policies.push_back(entry(std::string(1, static_cast<char>('a' + random() % 4)) + std::to_string(i), date, "UTC"));
    }
    char day[11];
    std::snprintf(day, sizeof day, "2024-0%d-0%d", 1 + static_cast<int>(random() % 3), 1 + static_cast<int>(random() % 3));
    const VersionedPolicy* want = nullptr;
    for (const VersionedPolicy& p : policies) {
      if (p.policy.effective_from > day) continue;
      if (!want || std::make_pair(p.policy.effective_from, p.policy.uuid) >
                       std::make_pair(want->policy.effective_from, want->policy.uuid)) {
        want = &p;
      }
    }
    // Compares addresses, so the very same element must be chosen, or nullptr by both.
    EXPECT_EQ(policy_for_date(policies, day), want) << round;
  }
}

// Dates of seeded instants from 1970 to 2100 in a dozen zones, against
// Python's zoneinfo.
TEST(WellbeingPolicy, LocalDatesAgreeWithZoneinfo) {
  const char* zones[] = {"UTC", "Europe/Berlin", "Europe/London", "America/New_York", "America/Los_Angeles",
                         "Asia/Tokyo", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Kiritimati", "Pacific/Pago_Pago",
                         "America/St_Johns", "Asia/Kathmandu"};
  std::mt19937_64 random(1970);
  const std::int64_t from = 0, to = 4'102'444'800'000;  // 2100-01-01
  std::ostringstream lines;
  std::vector<std::string> ours;
  for (int i = 0; i < 600; ++i) {
    // The 600 instants give each of the 12 zones 50, of which 10 fall on a whole hour.
    const char* zone = zones[i % std::size(zones)];
    std::int64_t ms = from + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(to - from));
    if (i % 5 == 0) ms -= ms % kHour;  // on the hour, where changes happen
    lines << zone << ' ' << ms << '\n';
    ours.push_back(local_date_in_zone(ms, zone).value_or("<none>"));
  }
  const std::string out = testing::run_python(
      "import sys,datetime,zoneinfo\n"
      "for line in open(sys.argv[1]):\n"
      "  z,ms=line.split(); ms=int(ms)\n"
      "  t=datetime.datetime(1970,1,1,tzinfo=datetime.timezone.utc)+datetime.timedelta(milliseconds=ms)\n"
      "  print(t.astimezone(zoneinfo.ZoneInfo(z)).date().isoformat())",
      lines.str());
  std::istringstream theirs(out);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(theirs, line); ++i) {
    // Stops before reading past ours if Python prints too many lines; the count check after the
    // loop catches too few.
    ASSERT_LT(i, ours.size());
    EXPECT_EQ(ours[i], line) << i;
  }
  EXPECT_EQ(i, ours.size());
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
