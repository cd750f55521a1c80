#include "pages/wellbeing/wellbeing_page_hooks.hpp"

#include <gtest/gtest.h>

#include <atomic>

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
