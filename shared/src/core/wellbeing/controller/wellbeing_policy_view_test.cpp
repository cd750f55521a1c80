/*
 * Checks which policy habit_effective_policy_at picks, using small in-memory views built by
 * view_of. A table of cases varies the server time, the start dates, the zones and the owning
 * habit, and compares the uuid of the result. Separate checks then cover unreadable bodies, a
 * deleted record and a habit with no policy ids.
 */
#include "core/wellbeing/controller/wellbeing_policy_view.hpp"

#include <gtest/gtest.h>

#include "core/json/strict_json.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

constexpr const char* kHabit = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kOther = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kP1 = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr const char* kP2 = "bbbbbbbb-0000-4000-8000-000000000002";

constexpr std::int64_t k20240215 = 1707955200000;       // 2024-02-15 00:00 UTC
constexpr std::int64_t k20240229_1200 = 1709208000000;  // Auckland: 2024-03-01 01:00
constexpr std::int64_t k20240301 = 1709251200000;       // 2024-03-01 00:00 UTC

// One policy to place in the view; `parent` defaults to the habit under test, so a case names it
// just to make the policy belong elsewhere.
struct PolicyRow {
  const char* uuid;
  const char* from;
  const char* zone;
  const char* parent = kHabit;
};

// Builds a view whose clock stands at `now`, with one live policy record per row. Bodies are
// written from real Policy values, so they pass through the same parser as stored ones.
store::WellbeingCache view_of(std::int64_t now, std::vector<PolicyRow> rows, bool body_broken = false) {
  store::WellbeingCache view = store::wellbeing_cache_new();
  view.server_now_ms = now;
  auto& records = store::unique_map(view.records);
  for (const PolicyRow& row : rows) {
    Policy p = policy_starting_values();
    p.uuid = row.uuid;
    p.habit_uuid = row.parent;
    p.effective_from = row.from;
    p.time_zone = row.zone;
    std::string body;
    json::write_json_value(body, policy_to_json(p));
    // Still valid JSON, but an array where a policy object is expected, so the record exists and
    // fails at parsing.
    if (body_broken) body = "[]";
    Record r{"policy", row.uuid,   1,  std::string(64, 'a'),
             false,    row.parent, "", store::canonical_json_text(body)};
    records[{"policy", row.uuid}] = r;
    // The id is listed under kHabit even when row.parent is another habit. That lets the foreign
    // row get past the id lookup and be refused by the parent check on the record.
    view.policy_ids[kHabit].insert(row.uuid);
  }
  return view;
}

TEST(WellbeingPolicyView, PicksTheLatestStartedPolicyInItsOwnZone) {
  struct Case {
    const char* name;
    std::int64_t now;
    std::vector<PolicyRow> rows;
    const char* expected;  // null: none in force
  };
  // Neighbouring cases change one thing at a time: the two at k20240229_1200 differ just in the
  // zone of kP2, where 12:00 UTC on 29 February is already 1 March in Auckland. The equal-date
  // case lists kP2 first, so the result cannot come from row order. Time 0 must count as a real
  // instant, not as an unset clock.
  const Case cases[] = {
      {"the earlier one before the change",
       k20240215,
       {{kP1, "2024-01-01", "UTC"}, {kP2, "2024-03-01", "UTC"}},
       kP1},
      {"the later one from its first day",
       k20240301,
       {{kP1, "2024-01-01", "UTC"}, {kP2, "2024-03-01", "UTC"}},
       kP2},
      {"Auckland's day begins while UTC is still yesterday",
       k20240229_1200,
       {{kP1, "2024-01-01", "UTC"}, {kP2, "2024-03-01", "Pacific/Auckland"}},
       kP2},
      {"the same instant in UTC",
       k20240229_1200,
       {{kP1, "2024-01-01", "UTC"}, {kP2, "2024-03-01", "UTC"}},
       kP1},
      {"equal dates: the greater uuid",
       k20240215,
       {{kP2, "2024-01-01", "UTC"}, {kP1, "2024-01-01", "UTC"}},
       kP2},
      {"Local is never in force", k20240301, {{kP1, "2024-01-01", "UTC"}, {kP2, "2024-02-01", "Local"}}, kP1},
      {"an empty zone is never in force", k20240301, {{kP1, "2024-01-01", ""}}, nullptr},
      {"another habit's policy is ignored",
       k20240301,
       {{kP1, "2024-01-01", "UTC"}, {kP2, "2024-02-01", "UTC", kOther}},
       kP1},
      {"the epoch is a valid time", 0, {{kP1, "1970-01-01", "UTC"}, {kP2, "1970-01-02", "UTC"}}, kP1},
      {"nothing started yet", 0, {{kP1, "1970-01-02", "UTC"}}, nullptr},
      {"a time outside the supported dates", INT64_MAX, {{kP1, "1970-01-01", "UTC"}}, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<Policy> got = habit_effective_policy_at(view_of(c.now, c.rows), kHabit);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->uuid, c.expected) << c.name;
    }
  }
  // Unreadable bodies, a deleted record, a habit without policies: none.
  EXPECT_FALSE(habit_effective_policy_at(view_of(k20240301, {{kP1, "2024-01-01", "UTC"}}, true), kHabit));
  store::WellbeingCache deleted = view_of(k20240301, {{kP1, "2024-01-01", "UTC"}});
  // The id stays in policy_ids, so the lookup does reach the record and has to notice the flag.
  store::unique_map(deleted.records).begin()->second.deleted = true;
  EXPECT_FALSE(habit_effective_policy_at(deleted, kHabit));
  // Nothing is listed under kOther, so this ends at the id lookup.
  EXPECT_FALSE(habit_effective_policy_at(view_of(k20240301, {{kP1, "2024-01-01", "UTC"}}), kOther));
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
