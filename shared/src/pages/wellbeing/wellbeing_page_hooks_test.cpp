#include "pages/wellbeing/wellbeing_page_hooks.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/wellbeing/controller/wellbeing_row_model.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using testing::kCycleNow;

class WellbeingHostTick : public testing::WellbeingCycleFixture {
 protected:
  template <class F>
  void with_controller(F f) {
    std::lock_guard guard(handles.controller->lock);
    f(handles.controller->state);
  }
};

// The tick against the real cycle: whatever a change asks for, the tick says
// so, and once a cycle started nothing and took no result it says false.
TEST_F(WellbeingHostTick, AgreesWithTheCycleAfterEveryChange) {
  EXPECT_FALSE(wellbeing_host_tick(handles, true)) << "not attached yet: the first frame attaches";
  settle();
  EXPECT_FALSE(wellbeing_host_tick(handles, true));
  struct Step {
    const char* what;
    void (*change)(WellbeingPageHandles&);
    bool due = true;
  };
  const Step steps[] = {
      {"reload",
       [](WellbeingPageHandles& h) {
         std::lock_guard guard(h.controller->lock);
         wellbeing_controller_request_reload(h.controller->state, kCycleNow);
       }},
      {"sync mark",
       [](WellbeingPageHandles& h) {
         std::lock_guard guard(h.controller->lock);
         wellbeing_controller_mark_sync_dirty(h.controller->state, kCycleNow);
       }},
      {"journal section",
       [](WellbeingPageHandles& h) {
         std::lock_guard guard(h.controller->lock);
         wellbeing_controller_set_section(h.controller->state, kSectionJournal);
       }},
      {"journal scope", [](WellbeingPageHandles& h) { wellbeing_controller_set_scope(h, WellbeingView::Week); }},
      {"affirmations section",
       [](WellbeingPageHandles& h) {
         std::lock_guard guard(h.controller->lock);
         wellbeing_controller_set_section(h.controller->state, kSectionAffirmations);
       }},
      {"habits section",
       [](WellbeingPageHandles& h) {
         std::lock_guard guard(h.controller->lock);
         wellbeing_controller_set_section(h.controller->state, kSectionHabits);
       },
       false},  // its view is complete: nothing to load
      {"habits scope", [](WellbeingPageHandles& h) { wellbeing_controller_set_scope(h, WellbeingView::Month); }},
  };
  for (const Step& step : steps) {
    step.change(handles);
    EXPECT_EQ(wellbeing_host_tick(handles, true), step.due) << step.what;
    settle();
    EXPECT_FALSE(wellbeing_host_tick(handles, true)) << step.what;
  }
  // The same scope again on the habits section changes nothing; the change
  // before left no store write pending of its own.
  std::uint64_t revision = 0;
  with_controller([&](WellbeingController& c) { revision = c.revision; });
  wellbeing_controller_set_scope(handles, WellbeingView::Month);
  with_controller([&](WellbeingController& c) { EXPECT_EQ(c.revision, revision); });
}

TEST_F(WellbeingHostTick, ARunningTaskHoldsTheAnswerUntilItsResult) {
  settle();
  with_controller([](WellbeingController& c) { c.refresh_at = kCycleNow - std::chrono::seconds(1); });
  EXPECT_TRUE(wellbeing_host_tick(handles, true)) << "a passed boundary is due";
  {
    std::lock_guard guard(handles.sync->lock);
    handles.sync->in_flight = true;
  }
  EXPECT_FALSE(wellbeing_host_tick(handles, true));
  {
    std::lock_guard guard(handles.sync->lock);
    handles.sync->in_flight = false;
    handles.sync->completed.emplace(ClientTaskSlot<WellbeingSyncResult>::Completed{
        ClientTaskOutcome<WellbeingSyncResult>(std::in_place_index<1>, ClientTaskError{"connection"}),
        handles.sync->generation});
  }
  EXPECT_TRUE(wellbeing_host_tick(handles, true));
  // On another page the waiting result does not count, and the dialogs that
  // only those pages complete let go of their loads.
  struct Attachment final : WellbeingAttachment {
    std::atomic<int>* discarded;
    explicit Attachment(std::atomic<int>* d) : discarded(d) {}
    void discard() override { ++*discarded; }
  };
  std::atomic<int> discarded{0};
  with_controller([&](WellbeingController& c) {
    c.checkin_dialog = std::make_unique<Attachment>(&discarded);
    c.manage_dialog = std::make_unique<Attachment>(&discarded);
  });
  EXPECT_FALSE(wellbeing_host_tick(handles, false));
  EXPECT_EQ(discarded.load(), 2);
  with_controller([](WellbeingController& c) { EXPECT_FALSE(c.checkin_dialog || c.manage_dialog); });
  EXPECT_FALSE(wellbeing_host_tick(handles, false));
  EXPECT_EQ(discarded.load(), 2);
}

// "History range": each scope gives the habit rows the days of its window
// (the Bootstrap's dates for the week and the month, in the settings' zone
// from their first weekday; the last 28 days for today).
class WellbeingHistoryRange : public WellbeingHostTick {
 protected:
  struct Case {
    const char* what;
    WellbeingView view;
    std::size_t count;
    const char* first;
    const char* last;
  };
  void expect_days(std::initializer_list<Case> cases) {
    settle();
    for (const Case& k : cases) {
      wellbeing_controller_set_scope(handles, k.view);
      settle();
      std::vector<std::string> keys;
      with_controller([&](WellbeingController& c) {
        keys = build_habit_row_model(c, "aaaaaaaa-0000-4000-8000-000000000001", false).day_keys;
      });
      ASSERT_EQ(keys.size(), k.count) << k.what;
      EXPECT_EQ(keys.front(), k.first) << k.what;
      EXPECT_EQ(keys.back(), k.last) << k.what;
    }
  }
};

TEST_F(WellbeingHistoryRange, EachScopeGivesTheRowsTheirDays) {
  // 2024-05-14 23:40 UTC is a Tuesday; the seeded weeks start on Monday.
  expect_days({{"week", WellbeingView::Week, 7, "2024-05-13", "2024-05-19"},
               {"month", WellbeingView::Month, 31, "2024-05-01", "2024-05-31"},
               {"today", WellbeingView::Today, 28, "2024-04-17", "2024-05-14"}});
}

TEST_F(WellbeingHistoryRange, TheWeekStartsOnTheSettingsWeekdayInTheSettingsZone) {
  // In Berlin it is Wednesday the 15th already; weeks start on Sunday (7).
  wellbeing.put_record(user, {"settings", settings_uuid, 2, std::string(64, 'b'), false,
                              R"({"categories":[],"habit_order":[],"notification_privacy":"full",)"
                              R"("quiet_hours":{"enabled":false,"end":"07:00","start":"22:00"},)"
                              R"("time_zone":"Europe/Berlin","version":2,"view":"today","week_start":7})",
                              "", ""});
  expect_days({{"week", WellbeingView::Week, 7, "2024-05-12", "2024-05-18"}});
}

TEST(WellbeingReload, ClearsTheStatusAndRereadsOnlyAnUnusableJournal) {
  struct Case {
    const char* status;
    bool journal_read_again;
  };
  const Case cases[] = {{"journal", true}, {"storage", true}, {"queue_full", false}, {"219903", false}};
  for (const Case& k : cases) {
    WellbeingController c;
    c.account_key = "cccccccc-0000-4000-8000-000000000001";
    c.cache.generation = "g";
    c.outbox_known = true;
    c.outbox_status = k.status;
    wellbeing_controller_request_reload(c, kCycleNow);
    EXPECT_TRUE(c.outbox_status.empty()) << k.status;
    EXPECT_EQ(!c.outbox_known, k.journal_read_again) << k.status;
  }
  // A queued request is sent again rather than a bootstrap.
  WellbeingController queued;
  queued.cache.generation = "g";
  queued.retry_request = IncrementalSyncRequest{"s"};
  wellbeing_controller_request_reload(queued, kCycleNow);
  EXPECT_FALSE(queued.bootstrap_needed);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
