#include "core/wellbeing/wellbeing_entry_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/wellbeing/tests/wellbeing_test_session.hpp"
#include "core/wellbeing/wellbeing_timer.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using daxo::standin::WellbeingStandIn;

constexpr const char* kHabit = "11111111-2222-4333-8444-555555555555";
// Any revision that is not empty will do, since the loader compares it with nothing and refuses an
// empty one.
const std::string kRev(64, 'd');
// Noon UTC, which puts the policy cut-off at 2024-05-08, the date most loads here ask for.
constexpr std::int64_t k20240510_1200 = 1715342400000;
// Half an hour before midnight UTC: already 2024-05-11 in Auckland, still 2024-05-10 in New York.
constexpr std::int64_t k20240510_2330 = 1715383800000;

// Takes any week start unchecked, so that a test can also store one outside 1..7.
Policy quota_policy(std::int64_t week_start, std::string period = "week") {
  Policy p = policy_starting_values();
  p.schedule.mode = "quota";
  p.schedule.frequency.clear();
  p.schedule.period = std::move(period);
  p.schedule.metric = "successful_days";
  p.schedule.week_start = week_start;
  return p;
}

TEST(WellbeingEntryContextRules, QuotaPeriodsByWeekStart) {
  // 2024-05-08 is a Wednesday.
  struct Case {
    std::int64_t week_start;
    std::optional<DateRange> want;
  };
  // A Wednesday with week start 3 is zero days into its week, so the period begins on the date
  // itself; with 1 it is two days in. The values 0 and 8 lie just outside the range on either
  // side.
  for (const Case& c : {Case{1, DateRange{"2024-05-06", "2024-05-13"}}, Case{7, DateRange{"2024-05-05", "2024-05-12"}},
                        Case{3, DateRange{"2024-05-08", "2024-05-15"}}, Case{0, std::nullopt}, Case{8, std::nullopt}}) {
    EXPECT_EQ(quota_period_bounds(quota_policy(c.week_start), "2024-05-08"), c.want) << c.week_start;
  }
  // The last day of December takes the month's end into the next year.
  EXPECT_EQ(quota_period_bounds(quota_policy(1, "month"), "2024-12-31"), (DateRange{"2024-12-01", "2025-01-01"}));
  EXPECT_EQ(quota_period_bounds(quota_policy(1, "year"), "2024-02-29"), (DateRange{"2024-01-01", "2025-01-01"}));
  EXPECT_FALSE(quota_period_bounds(quota_policy(1, "decade"), "2024-05-08").has_value());
  // The starting values are not a quota, and the next date is not in canonical form; both give
  // none.
  EXPECT_FALSE(quota_period_bounds(policy_starting_values(), "2024-05-08").has_value());
  EXPECT_FALSE(quota_period_bounds(quota_policy(1), "2024-5-08").has_value());
}

// A test starts with a live habit and no policy, so it has to add one before a load can succeed.
class WellbeingEntryContext : public testing::WellbeingTestSession {
 protected:
  void SetUp() override {
    WellbeingTestSession::SetUp();
    // The spacing outlives a single test, so TearDown puts the default back. At zero, the tests
    // with many pages do not wait between requests.
    set_wellbeing_gate_spacing(std::chrono::milliseconds(0));
    wellbeing.set_server_now_ms(k20240510_1200);
    Habit h;
    h.uuid = kHabit;
    h.title = "Run";
    h.start_date = "2024-01-01";
    h.version = 1;
    std::string body;
    json::write_json_value(body, habit_to_json(h));
    // Version 1 and a filled revision are needed here, as the loader refuses a habit record
    // without them.
    wellbeing.put_record(user, {"habit", kHabit, 1, kRev, false, body, "", "2024-01-01"});
  }
  void TearDown() override {
    set_wellbeing_gate_spacing(kDefaultGateSpacing);
    WellbeingTestSession::TearDown();
  }
  // A later call with the same uuid stands for a changed policy; the zone and week start tests
  // rely on its values being the ones in force.
  void add_policy(const std::string& uuid, const std::string& from, Policy p = policy_starting_values(),
                  const std::string& zone = "UTC") {
    p.uuid = uuid;
    p.habit_uuid = kHabit;
    p.effective_from = from;
    p.time_zone = zone;
    p.state = "active";
    p.version = 1;
    std::string body;
    json::write_json_value(body, policy_to_json(p));
    wellbeing.put_record(user, {"policy", uuid, 1, kRev, false, body, kHabit, from});
  }
  // Without a uuid the entry gets its stable id, which the loader demands of live day and period
  // entries. Passing one makes an observation or a deliberate mismatch.
  std::string add_entry(const std::string& kind, const std::string& date, std::string uuid = {}, bool deleted = false) {
    Entry e;
    e.uuid = uuid.empty() ? wellbeing_stable_uuid(user, kind, kHabit, date) : uuid;
    e.habit_uuid = kHabit;
    e.kind = kind;
    e.date = date;
    e.version = 1;
    wellbeing.put_record(user, {"entry", e.uuid, 1, kRev, deleted, write_entry_json(e), kHabit, date});
    return e.uuid;
  }
  Outcome<EntryContext, std::string> load(const std::string& date, std::string habit = kHabit) {
    EntryContextInput in;
    in.account_uuid = user;
    in.generation = generation;
    in.habit_uuid = std::move(habit);
    in.date = date;
    in.credentials = session_credentials_clone();
    return run(wellbeing_entry_context_load(std::move(in)));
  }
  std::size_t calls(const char* op) { return standin.calls_of(op).size(); }
};

TEST_F(WellbeingEntryContext, ADayWithItsPolicyAndEntries) {
  add_policy("a0000000-0000-4000-8000-000000000001", "2024-01-01");
  add_policy("a0000000-0000-4000-8000-000000000002", "2024-05-01");
  add_policy("a0000000-0000-4000-8000-000000000003", "2024-05-01");  // same date: the greater uuid
  const std::string day = add_entry("day", "2024-05-08");
  const std::string seen = add_entry("observation", "2024-05-08", "e0000000-0000-4000-8000-000000000001");
  // A second day entry under a foreign uuid is accepted because it is deleted, and it still counts
  // among the three records.
  const std::string gone = add_entry("day", "2024-05-08", "e0000000-0000-4000-8000-000000000002", true);
  // Lies one day before the loaded date and must stay out of the context.
  add_entry("day", "2024-05-07");

  auto context = load("2024-05-08");
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->policy.uuid, "a0000000-0000-4000-8000-000000000003");
  EXPECT_EQ(context->habit_version, 1);
  EXPECT_FALSE(context->period.has_value());
  EXPECT_EQ(context->records.size(), 3u);
  EXPECT_TRUE(context->records.count(day) && context->records.count(seen) && context->records.count(gone));
  EXPECT_EQ(calls("VAPI_ListWellbeingHabitPolicies"), 0u);  // on or after the cut-off: the habit reply's

  auto older = load("2024-05-07");
  ASSERT_TRUE(older.ok()) << older.error();
  EXPECT_EQ(calls("VAPI_ListWellbeingHabitPolicies"), 1u);  // before the cut-off: the listing

  // In order: not canonical, no such day, before the habit's start and first policy, and after
  // today.
  for (const char* bad : {"2024-1-05", "2024-02-30", "2023-12-31", "2024-05-11"}) {
    auto refused = load(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error(), "219900") << bad;
  }
  EXPECT_EQ(load("2024-05-08", "00000000-0000-0000-0000-000000000000").error(), "219900");
  // A day entry whose uuid is not the day's stable id fails the load.
  add_entry("day", "2024-05-09", "e0000000-0000-4000-8000-000000000009");
  EXPECT_EQ(load("2024-05-09").error(), "219910");
}

// Loads the same date at the same instant under two zones, so the zone alone decides between
// acceptance and refusal.
TEST_F(WellbeingEntryContext, TodayIsThePolicysZone) {
  wellbeing.set_server_now_ms(k20240510_2330);
  add_policy("a0000000-0000-4000-8000-000000000001", "2024-01-01", policy_starting_values(), "Pacific/Auckland");
  EXPECT_TRUE(load("2024-05-11").ok());
  add_policy("a0000000-0000-4000-8000-000000000001", "2024-01-01", policy_starting_values(), "America/New_York");
  EXPECT_EQ(load("2024-05-11").error(), "219900");
}

TEST_F(WellbeingEntryContext, AWeeklyQuotaBringsItsPeriodEntry) {
  add_policy("a0000000-0000-4000-8000-000000000001", "2024-01-01", quota_policy(7));
  const std::string period = add_entry("period", "2024-05-05");
  // Shares the period's first day but is not the period's own entry, so the context has two
  // records and not three.
  add_entry("observation", "2024-05-05", "e0000000-0000-4000-8000-000000000005");  // left out
  const std::string day = add_entry("day", "2024-05-08");
  auto context = load("2024-05-08");
  ASSERT_TRUE(context.ok()) << context.error();
  ASSERT_TRUE(context->period.has_value());
  EXPECT_EQ(context->period->start, "2024-05-05");
  EXPECT_EQ(context->period->end, "2024-05-12");
  EXPECT_EQ(context->records.size(), 2u);
  EXPECT_TRUE(context->records.count(period) && context->records.count(day));
  // The period starts before the cut-off: the full policy list was fetched.
  EXPECT_EQ(calls("VAPI_ListWellbeingHabitPolicies"), 1u);
  // One listing for the date and one for the period's first day.
  EXPECT_EQ(calls("VAPI_ListMyWellbeingHabitLogs"), 2u);

  // The policy is still a quota but week start 8 gives no bounds, which counts as an unusable
  // record and not as a refused date.
  add_policy("a0000000-0000-4000-8000-000000000001", "2024-01-01", quota_policy(8));
  EXPECT_EQ(load("2024-05-08").error(), "219910");
}

TEST_F(WellbeingEntryContext, PagingIsCheckedAndCapped) {
  add_policy("a0000000-0000-4000-8000-000000000001", "2024-01-01");
  for (int i = 0; i < 5; ++i) add_entry("observation", "2024-05-08", "e0000000-0000-4000-8000-00000000001" + std::to_string(i));
  // Five entries at two a page take three requests: 2, 2 and 1.
  wellbeing.set_page_size(2);
  auto paged = load("2024-05-08");
  ASSERT_TRUE(paged.ok()) << paged.error();
  EXPECT_EQ(paged->records.size(), 5u);
  EXPECT_EQ(calls("VAPI_ListMyWellbeingHabitLogs"), 3u);

  struct Case {
    WellbeingStandIn::ListingFault fault;
    const char* error;
  };
  // The date is on the cut-off and the policy has no quota, so the logs are the one listing in
  // this load and the fault shows there. Bad cursors stop it as a contradiction, endless pages by
  // reaching a cap.
  for (const Case& c : {Case{WellbeingStandIn::ListingFault::EmptyCursor, "219910"},
                        Case{WellbeingStandIn::ListingFault::RepeatedCursor, "219910"},
                        Case{WellbeingStandIn::ListingFault::Endless, "219908"}}) {
    wellbeing.set_listing_fault(c.fault);
    auto failed = load("2024-05-08");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
  }
  wellbeing.set_listing_fault(WellbeingStandIn::ListingFault::None);

  // A deleted habit record: no live habit.
  wellbeing.put_record(user, {"habit", kHabit, 2, kRev, true, "{}", "", "2024-01-01"});
  EXPECT_EQ(load("2024-05-08").error(), "219902");
}

// The dialogs' loads in their slots: one at a time, a reset slot keeps only
// the newer load's outcome, and a failure reaches the slot as the load's text.
TEST_F(WellbeingEntryContext, DialogSlotsTakeTheNewestLoadWithItsOwnTexts) {
  add_policy("a0000000-0000-4000-8000-000000000001", "2024-01-01");
  const auto input = [&](std::string date) {
    EntryContextInput in;
    in.account_uuid = user;
    in.generation = generation;
    in.habit_uuid = kHabit;
    in.date = std::move(date);
    in.credentials = session_credentials_clone();
    return in;
  };
  // Polls once a millisecond for up to 10,000 rounds. If nothing arrives the result is empty, so
  // callers test it before they look inside.
  const auto wait = [](const auto& slot) {
    for (int i = 0; i < 10'000 && !slot->has_outcome(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto taken = slot->take_outcome();
    EXPECT_TRUE(taken.has_value());
    return taken;
  };
  auto slot = make_client_task_slot<EntryContext>();
  ASSERT_TRUE(wellbeing_entry_context_task(slot, input("2023-12-31")).ok());
  // Starts without waiting for the first load's outcome to be taken, so the slot has to refuse it.
  auto again = wellbeing_entry_context_task(slot, input("2024-05-08"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), "task already in progress");
  // Reset while the first (refused date) may still run: only the second lands.
  client_task_slot_reset(*slot);
  ASSERT_TRUE(wellbeing_entry_context_task(slot, input("2024-05-08")).ok());
  auto loaded = wait(slot);
  // Holding a context proves it is the second load's, since the first date can only end in an
  // error.
  ASSERT_TRUE(loaded && std::holds_alternative<EntryContext>(*loaded));
  EXPECT_EQ(std::get<EntryContext>(*loaded).policy.uuid, "a0000000-0000-4000-8000-000000000001");
  // A refused load: the slot holds the load's own text.
  const std::string refused = load("2023-12-31").error();
  ASSERT_TRUE(wellbeing_entry_context_task(slot, input("2023-12-31")).ok());
  auto failed = wait(slot);
  ASSERT_TRUE(failed && std::holds_alternative<ClientTaskError>(*failed));
  EXPECT_EQ(std::get<ClientTaskError>(*failed).text, refused);
  EXPECT_FALSE(slot->busy());

  // The timer load: the habit's policy does not answer by duration.
  auto timers = make_client_task_slot<TimerLoad>();
  const std::string direct =
      run(wellbeing_timer_load(session_credentials_clone(), generation, "", kHabit)).error();
  // Two empty texts would also be equal, so the comparison below means something only with this
  // check.
  ASSERT_FALSE(direct.empty());
  ASSERT_TRUE(wellbeing_timer_load_start(timers, session_credentials_clone(), generation, "", kHabit).ok());
  auto timer_outcome = wait(timers);
  ASSERT_TRUE(timer_outcome && std::holds_alternative<ClientTaskError>(*timer_outcome));
  EXPECT_EQ(std::get<ClientTaskError>(*timer_outcome).text, direct);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
