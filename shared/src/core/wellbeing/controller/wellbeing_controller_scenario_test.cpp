// The controller's cycle over its real slots, store and outbox against the
// wellbeing stand-in, in the situations where tasks, sessions and the day
// move under it: a reset with replies still held, a new sign-in with a
// change kept, the day's boundary passing, a refused first Bootstrap, a
// second catalogue listing, and lost syncs with their back-off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/wellbeing/controller/wellbeing_controller.hpp"
#include "core/wellbeing/tests/wellbeing_cycle_fixture.hpp"
#include "core/wellbeing/wellbeing_outbox.hpp"
#include "core/wellbeing/wellbeing_records.hpp"

namespace daxo_app_shared::wellbeing {
namespace {

using std::chrono::milliseconds;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;
using daxo::standin::WellbeingStandIn;

class WellbeingControllerScenario : public testing::WellbeingCycleFixture {
 protected:
  // From here on both of the controller's clocks move by the offset (in
  // milliseconds) the test sets: the monotonic one from the fixture's
  // instant, the wall one from the fixture's wall time.
  std::shared_ptr<std::atomic<std::int64_t>> moving_clocks() {
    auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
    auto services = std::make_shared<WellbeingControllerServices>(*handles.services);
    services->clocks.now = [offset] { return testing::kCycleNow + milliseconds(offset->load()); };
    services->clocks.wall_ms = [offset] { return testing::kCycleWall + offset->load(); };
    handles.services = services;
    return offset;
  }
  void enqueue(WellbeingRequest request) {
    auto job = [](zrcore::SessionCredentials credentials, std::string generation,
                  WellbeingRequest request) -> daxo::async::Task<daxo::Result<OutboxResult>> {
      co_return co_await wellbeing_outbox_flush(std::move(credentials), std::move(generation),
                                                OutboxCommand::enqueue(std::move(request)));
    };
    const std::string for_generation = request.generation;
    ASSERT_TRUE(spawn_client_task(handles.outbox, std::string(),
                                  job(session_credentials_clone(), for_generation, std::move(request)))
                    .ok());
  }
  std::size_t calls(std::string_view operation) const { return standin.calls_of(operation).size(); }
  std::size_t stored_pending() const {
    auto stored = test.storage->read(mutation_journal_key(user));
    if (!stored.ok() || !stored->has_value()) return 0;
    auto journal = parse_mutation_journal_text(**stored, user);
    if (!journal.ok()) {
      ADD_FAILURE() << "the stored journal does not read: " << **stored;
      return 0;
    }
    return journal->pending.size();
  }
  // Cycles (at most 10 s) until `done` holds.
  template <class Done>
  bool cycle_until(Done done) {
    for (int i = 0; i < 10'000; ++i) {
      if (done()) return true;
      wellbeing_page_controller(handles);
      std::this_thread::sleep_for(milliseconds(1));
    }
    return done();
  }
  const std::string first_habit = "aaaaaaaa-0000-4000-8000-000000000001";
};

// A reset while a journal page and a put are out: neither reply is taken
// into the new state (the slots moved on), the put the service applied is
// not sent twice, and the view comes back from the store and the service.
TEST_F(WellbeingControllerScenario, AResetWithRepliesOutTakesNoneOfThemAndStartsOver) {
  settle();
  auto read_gate = std::make_shared<ReplyGate>();
  wellbeing.hold_next_read(read_gate);
  {
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_set_section(handles.controller->state, kSectionJournal);
  }
  ASSERT_TRUE(cycle_until([&] { return read_gate->held_count() == 1; }));
  // The put is recorded, then its send waits behind the held read at the
  // gate (one exchange at a time).
  enqueue(put_request(testing::fresh_uuid()));
  ASSERT_TRUE(cycle_until([&] { return wellbeing_gate_waiting(user) == 1; }));
  ASSERT_TRUE(wellbeing_tasks_busy(handles));
  std::uint64_t revision = 0;
  {
    std::lock_guard guard(handles.controller->lock);
    revision = handles.controller->state.revision;
  }
  wellbeing_controller_reset(handles);
  EXPECT_FALSE(wellbeing_tasks_busy(handles)) << "the reset lets go of the running tasks";
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    EXPECT_EQ(c.revision, revision + 1);
    EXPECT_TRUE(c.cache.generation.empty() && !c.store_loaded && !c.outbox_known);
    EXPECT_EQ(c.section, kSectionHabits);
  }
  read_gate->release();
  ASSERT_TRUE(cycle_until([&] { return wellbeing.applied_changes(user) == 1; }));
  settle();
  EXPECT_EQ(calls("VAPI_PutMyThreeGoodThings"), 1u);
  EXPECT_EQ(calls("VAPI_ListMyThreeGoodThings"), 1u);
  EXPECT_EQ(stored_pending(), 0u);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_FALSE(c.reflection_view.loaded) << "the journal page of the old state was taken";
  EXPECT_EQ(c.section, kSectionHabits);
  EXPECT_TRUE(c.sync_error.empty() && c.outbox_status.empty()) << c.sync_error << c.outbox_status;
  EXPECT_EQ(c.cache.order.size(), 2u);
  ASSERT_TRUE(c.journal);
  EXPECT_TRUE(c.journal->pending.empty());
}

// A change kept offline survives a new sign-in: the controller starts over,
// and the kept change is sent under the new session's token at once (the
// old back-off belongs to the old state), once.
TEST_F(WellbeingControllerScenario, ANewSignInSendsTheKeptChangeUnderTheNewSession) {
  settle();
  wellbeing.set_offline(true);
  enqueue(put_request(testing::fresh_uuid()));
  settle();
  ASSERT_EQ(calls("VAPI_PutMyThreeGoodThings"), 1u);
  ASSERT_EQ(stored_pending(), 1u);
  wellbeing.set_offline(false);
  const std::string second = token + "-2";
  wellbeing.add_token(user, second);
  sign_in(user, second);
  settle();
  const auto puts = standin.calls_of("VAPI_PutMyThreeGoodThings");
  ASSERT_EQ(puts.size(), 2u);
  ASSERT_TRUE(puts[1].request);
  EXPECT_EQ(puts[1].request->p2, second);
  EXPECT_EQ(wellbeing.applied_changes(user), 1u);
  EXPECT_EQ(stored_pending(), 0u);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.outbox_status.empty()) << c.outbox_status;
  EXPECT_EQ(c.outbox_failures, 0u);
}

// The service's day ends (its boundary at the next UTC midnight): the
// controller wakes for it, asks for a Bootstrap, loads the days around the
// new today again, and the new day is open while yesterday's is not.
TEST_F(WellbeingControllerScenario, APassedBoundaryReloadsTheDaysAroundTheNewToday) {
  const auto offset = moving_clocks();
  settle();
  const std::size_t bootstraps = calls("VAPI_GetMyWellbeingBootstrap");
  std::int64_t until_boundary = 0;
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    ASSERT_TRUE(c.refresh_at);
    until_boundary = std::chrono::duration_cast<milliseconds>(*c.refresh_at - testing::kCycleNow).count();
    // 2024-05-14 23:40 UTC: twenty minutes to the day's end.
    EXPECT_EQ(until_boundary, 20 * 60'000);
    EXPECT_EQ(wellbeing_next_wake(c, testing::kCycleNow), c.refresh_at);
    const auto today = c.cache.cells->find({first_habit, "2024-05-14"});
    ASSERT_NE(today, c.cache.cells->end());
    EXPECT_EQ(today->second.state, "open");
  }
  offset->store(until_boundary - 1);
  settle();
  EXPECT_EQ(calls("VAPI_GetMyWellbeingBootstrap"), bootstraps) << "the boundary passed early";
  const std::size_t loads = calls("VAPI_LoadMyWellbeingWindows");
  offset->store(until_boundary + 60'000);
  wellbeing.set_server_now_ms(testing::kCycleWall + until_boundary + 60'000);
  settle();
  EXPECT_EQ(calls("VAPI_GetMyWellbeingBootstrap"), bootstraps + 1);
  EXPECT_GT(calls("VAPI_LoadMyWellbeingWindows"), loads);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  ASSERT_TRUE(c.refresh_at);
  EXPECT_GT(*c.refresh_at, testing::kCycleNow + milliseconds(until_boundary)) << "the next boundary is the next day's";
  for (const auto& [date, state] : {std::pair{"2024-05-14", "unknown"}, std::pair{"2024-05-15", "open"}}) {
    const auto cell = c.cache.cells->find({first_habit, date});
    ASSERT_NE(cell, c.cache.cells->end()) << date;
    EXPECT_EQ(cell->second.state, state) << date;
  }
}

// The service refuses the first Bootstrap for good: nothing is sent again
// on its own; switching the section clears the error and asks for the
// Bootstrap again, and the view completes.
TEST_F(WellbeingControllerScenario, ARefusedFirstBootstrapIsAskedForAgainAfterASectionSwitch) {
  standin.push_reply("VAPI_GetMyWellbeingBootstrap", ServiceReply::envelope(WellbeingStandIn::reply_envelope(
                                                         "VAPI_GetMyWellbeingBootstrap", "Fail", "210001", generation)));
  settle();
  settle();
  EXPECT_EQ(calls("VAPI_GetMyWellbeingBootstrap"), 1u);
  {
    std::lock_guard guard(handles.controller->lock);
    WellbeingController& c = handles.controller->state;
    EXPECT_EQ(c.sync_error, "210001");
    EXPECT_FALSE(c.cache_complete);
    wellbeing_controller_set_section(c, kSectionJournal);
  }
  settle();
  EXPECT_EQ(calls("VAPI_GetMyWellbeingBootstrap"), 2u);
  EXPECT_EQ(calls("VAPI_ListMyThreeGoodThings"), 1u);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  EXPECT_TRUE(c.cache_complete);
  EXPECT_EQ(c.cache.order.size(), 2u);
  EXPECT_TRUE(c.reflection_view.loaded);
}

// A habit changed elsewhere makes the catalogue be listed again from its
// start: the service names the same page cursors as in the first listing,
// and the second listing pages through them to its end instead of taking
// them for a loop.
TEST_F(WellbeingControllerScenario, ASecondCatalogueListingPagesThroughTheCursorsOfTheFirst) {
  // One record a page while the catalogue is listed; the windows after it
  // come in the usual pages.
  auto listed = [&](std::size_t pages) {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    return calls("VAPI_ListMyWellbeingHabits") >= pages && c.cache.catalogue_complete && !c.catalogue_paging &&
           !c.catalogue_listing;
  };
  wellbeing.set_page_size(1);
  ASSERT_TRUE(cycle_until([&] { return listed(1); }));
  wellbeing.set_page_size(0);
  settle();
  const auto first = standin.calls_of("VAPI_ListMyWellbeingHabits");
  ASSERT_FALSE(first.empty()) << "one habit a page: the catalogue takes more than the Bootstrap";
  {
    std::lock_guard guard(handles.controller->lock);
    const WellbeingController& c = handles.controller->state;
    ASSERT_TRUE(c.sync_error.empty()) << c.sync_error;
    ASSERT_TRUE(c.cache.catalogue_complete);
    ASSERT_EQ(c.cache.order.size(), 2u);
  }
  Habit renamed;
  renamed.uuid = first_habit;
  renamed.title = "Renamed elsewhere";
  renamed.start_date = "2024-01-01";
  renamed.version = 2;
  std::string body;
  json::write_json_value(body, habit_to_json(renamed));
  wellbeing.change_elsewhere(user, {"habit", first_habit, 0, "", false, body, "", ""});
  wellbeing.set_page_size(1);
  {
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_mark_sync_dirty(handles.controller->state, testing::kCycleNow);
  }
  EXPECT_TRUE(cycle_until([&] { return listed(first.size() + 2); }));
  wellbeing.set_page_size(0);
  settle();
  const auto all = standin.calls_of("VAPI_ListMyWellbeingHabits");
  ASSERT_GE(all.size(), first.size() + 2) << "the second listing did not reach its second page";
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.sync_error.empty()) << c.sync_error;
  EXPECT_TRUE(c.cache.catalogue_complete);
  EXPECT_FALSE(c.catalogue_paging);
  EXPECT_EQ(c.cache.order.size(), 2u);
  const auto habit = c.cache.records->find({"habit", first_habit});
  ASSERT_NE(habit, c.cache.records->end());
  EXPECT_NE(habit->second.body.find("Renamed elsewhere"), std::string::npos) << habit->second.body;
}

// A sync whose connection is lost is sent again only when its back-off is
// over (2 s, then 4 s, then 8 s on the controller's clock), and the
// controller wakes for it; then it succeeds and the back-off is forgotten.
// (A read sent on a kept connection that closes is repeated once at once by
// the HTTP library, so an attempt may take two of the lost replies.)
TEST_F(WellbeingControllerScenario, ALostSyncIsSentAgainOnlyAtEachBackOff) {
  const auto offset = moving_clocks();
  settle();
  constexpr std::size_t kLost = 3;
  for (std::size_t i = 0; i < kLost; ++i) standin.push_reply("VAPI_SyncMyWellbeing", ServiceReply::dropped());
  const std::size_t before = calls("VAPI_SyncMyWellbeing");
  {
    std::lock_guard guard(handles.controller->lock);
    wellbeing_controller_mark_sync_dirty(handles.controller->state, handles.services->clocks.now());
  }
  settle();
  const std::int64_t delays[] = {2'000, 4'000, 8'000};
  std::int64_t at = 0;
  std::size_t failed = 1;
  for (;; ++failed) {
    std::optional<WellbeingInstant> retry_at;
    {
      std::lock_guard guard(handles.controller->lock);
      const WellbeingController& c = handles.controller->state;
      retry_at = c.retry_at;
      if (retry_at) {
        EXPECT_EQ(wellbeing_next_wake(c, handles.services->clocks.now()), retry_at);
      }
    }
    if (!retry_at) break;
    ASSERT_LE(failed, kLost) << "more failed attempts than lost replies";
    const std::int64_t delay = delays[failed - 1];
    EXPECT_EQ(*retry_at - handles.services->clocks.now(), milliseconds(delay)) << "attempt " << failed;
    const std::size_t sent = calls("VAPI_SyncMyWellbeing");
    offset->store(at + delay - 1);
    settle();
    EXPECT_EQ(calls("VAPI_SyncMyWellbeing"), sent) << "sent before its " << delay << " ms back-off";
    at += delay;
    offset->store(at);
    settle();
    EXPECT_GT(calls("VAPI_SyncMyWellbeing"), sent) << "not sent at its " << delay << " ms back-off";
  }
  // `failed` counts the failed attempts and the one that succeeded.
  EXPECT_GE(failed - 1, 2u) << "three lost replies are at least two failed attempts";
  EXPECT_EQ(calls("VAPI_SyncMyWellbeing"), before + kLost + 1);
  std::lock_guard guard(handles.controller->lock);
  const WellbeingController& c = handles.controller->state;
  EXPECT_TRUE(c.sync_error.empty() && c.sync_status.empty()) << c.sync_error << c.sync_status;
  EXPECT_FALSE(c.retry_request);
}

}  // namespace
}  // namespace daxo_app_shared::wellbeing
