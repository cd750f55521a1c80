// The account data loads against the services stand-in: the session
// calendars from the calendar service into the session cache and the
// calendar store, a failed load retried only after 30 s of the monotonic
// clock whatever the wall clock does, and the header profile load's result
// taken for its owner; the year page's density loads from the calendar
// service.
#include <gtest/gtest.h>

#include "host/app/tests/slot_wait_test_support.hpp"

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/account_data.hpp"
#include "host/app/calendar_tasks.hpp"
#include "host/app/year_density.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::host {
namespace {

using daxo::standin::ServiceReply;
using daxo::standin::VeltanStandIn;

class AccountDataStandIn : public veltan::testing::VeltanSession {
 protected:
  template <class T>
  void wait_outcome(const ClientTaskSlotHandle<T>& slot) {
    wait_for_outcome(slot, *test.waker);
  }
  SessionGroup group;
  const SessionCalendarsJob job = calendar_service_session_calendars_job();
};

TEST_F(AccountDataStandIn, SessionCalendarsLoadAndRetryOnTheMonotonicClock) {
  veltan.add_calendar(VeltanStandIn::calendar_row("own-1", 23));
  veltan.add_shared_calendar(VeltanStandIn::calendar_row("shared-1", 21));
  session_cache_note_session(group.cache, true, "u-1", true);

  // The list service fails first.
  standin.push_reply("VAPI_ListCalendars", ServiceReply::http_status(503));
  ASSERT_TRUE(start_session_calendars_load(group, session_credentials_clone(), qc::Instant{500, 0}, job));
  wait_outcome(group.session_calendars);
  // Recorded at monotonic 500 s while the wall clock reads some time ...
  ASSERT_TRUE(take_session_calendars_result(group, qc::Instant{500, 0}, 1'800'000'000'000));
  EXPECT_TRUE(group.cache->get().calendar_list_error);
  EXPECT_EQ(group.cache->get().session_calendars_failed_owner, "u-1");
  // ... then the wall clock is set back an hour: the wait still ends 30 s
  // after the failure on the monotonic clock, not an hour later.
  EXPECT_FALSE(start_session_calendars_load(group, session_credentials_clone(), qc::Instant{529, 0}, job));
  ASSERT_TRUE(start_session_calendars_load(group, session_credentials_clone(), qc::Instant{530, 0}, job));
  wait_outcome(group.session_calendars);
  ASSERT_TRUE(take_session_calendars_result(group, qc::Instant{531, 0}, 1'800'000'000'000 - 3'600'000));
  const auto list = calendar_list_snapshot(group.cache);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->owner_uuid, "u-1");
  ASSERT_EQ(list->own_calendars.size(), 1u);
  EXPECT_EQ(list->own_calendars[0][0], "own-1");
  EXPECT_EQ(list->shared_calendars.size(), 1u);
  EXPECT_FALSE(group.cache->get().calendar_list_error);

  qcal::CalendarStore store;
  calendar_list_push_to_views(group.cache, store, "u-1");
  EXPECT_EQ(qcal::calendar_store_calendar_rows(store).size(), 2u);
  // Held for this owner: never loaded again.
  EXPECT_FALSE(start_session_calendars_load(group, session_credentials_clone(), qc::Instant{10'000, 0}, job));
}

// The drawer task slot's patch and delete against the stand-in.
class CalendarTasksStandIn : public AccountDataStandIn {
 protected:
  CalendarTaskSlot slot = make_client_task_slot<veltan::CalendarTaskOutcome>();
  veltan::CalendarTaskOutcome finish() {
    wait_outcome(slot);
    auto outcome = slot->take_outcome();
    EXPECT_TRUE(outcome && std::holds_alternative<veltan::CalendarTaskOutcome>(*outcome))
        << (outcome && std::holds_alternative<ClientTaskError>(*outcome) ? std::get<ClientTaskError>(*outcome).text : "");
    return outcome && std::holds_alternative<veltan::CalendarTaskOutcome>(*outcome)
               ? std::get<veltan::CalendarTaskOutcome>(std::move(*outcome))
               : veltan::CalendarTaskOutcome{};
  }
  std::string finish_error() {
    wait_outcome(slot);
    auto outcome = slot->take_outcome();
    if (!outcome || !std::holds_alternative<ClientTaskError>(*outcome)) return "(no error)";
    return std::get<ClientTaskError>(*outcome).text;
  }
  static VeltanStandIn::Row calendar(std::string id, std::string role = "") {
    VeltanStandIn::Row row = VeltanStandIn::calendar_row(std::move(id), 23);
    row[9] = "c9";
    row[10] = "c10";
    row[11] = "c11";
    row[15] = std::move(role);
    return row;
  }
};

TEST_F(CalendarTasksStandIn, MakePrimaryPatchSendsTwelveTextsAndReloadsTheList) {
  veltan.add_calendar(calendar("own-1"));
  veltan::CalendarPatch patch;
  patch.calendar_id = "own-1";
  patch.take_row_columns(calendar("own-1"));
  patch.primary = veltan::Switch::On;
  ASSERT_EQ(start_patch_calendar_task(slot, session_credentials_clone(), patch), std::nullopt);
  EXPECT_EQ(slot->status, "Updating calendar...");
  // One task at a time.
  EXPECT_EQ(start_patch_calendar_task(slot, session_credentials_clone(), patch), "task already in progress");
  const veltan::CalendarTaskOutcome out = finish();
  ASSERT_TRUE(std::holds_alternative<veltan::CalendarListing>(out));
  EXPECT_EQ(std::get<veltan::CalendarListing>(out).owner_key, "u-1");
  EXPECT_EQ(std::get<veltan::CalendarListing>(out).own_calendars.size(), 1u);
  const auto calls = standin.calls_of("VAPI_PatchCalendar");
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string>& p3 = calls[0].request->p3;
  ASSERT_EQ(p3.size(), 12u);
  EXPECT_EQ(p3[0], "own-1");
  EXPECT_EQ(p3[4], "c9");
  EXPECT_EQ(p3[5], "c10");
  EXPECT_EQ(p3[6], "c11");
  EXPECT_EQ(p3[7].size(), 36u);  // the request UUID
  EXPECT_EQ(p3[7][14], '7');
}

TEST_F(CalendarTasksStandIn, DeleteRolesFailuresAndAConfirmedChangeWhoseReloadFailed) {
  veltan.add_calendar(calendar("own-1"));
  veltan.add_calendar(calendar("own-2", "owner"));
  veltan.add_calendar(calendar("reader-1", "reader"));
  veltan.add_shared_calendar(calendar("shared-1"));
  // Refused by the service: the error text, and no reload.
  for (const char* id : {"reader-1", "shared-1", "missing"}) {
    ASSERT_EQ(start_delete_calendar_task(slot, session_credentials_clone(), id), std::nullopt);
    EXPECT_EQ(slot->status, "Deleting calendar...");
    EXPECT_NE(finish_error(), "(no error)") << id;
  }
  EXPECT_EQ(veltan.calendars().size(), 3u);
  EXPECT_TRUE(standin.calls_of("VAPI_ListCalendars").empty());
  // A delete: two texts, the id and a v7 request UUID; then the list.
  ASSERT_EQ(start_delete_calendar_task(slot, session_credentials_clone(), "own-1"), std::nullopt);
  veltan::CalendarTaskOutcome out = finish();
  ASSERT_TRUE(std::holds_alternative<veltan::CalendarListing>(out));
  EXPECT_EQ(std::get<veltan::CalendarListing>(out).own_calendars.size(), 2u);
  const std::vector<std::string> p3 = standin.calls_of("VAPI_DeleteCalendar").back().request->p3;
  ASSERT_EQ(p3.size(), 2u);
  EXPECT_EQ(p3[0], "own-1");
  EXPECT_EQ(p3[1][14], '7');
  // Deleted, but the list reload fails: the outcome says the calendar was
  // deleted (never a plain failure a retry would repeat) and names it.
  standin.push_reply("VAPI_ListCalendars", ServiceReply::http_status(503));
  ASSERT_EQ(start_delete_calendar_task(slot, session_credentials_clone(), "own-2"), std::nullopt);
  out = finish();
  ASSERT_TRUE(std::holds_alternative<veltan::CalendarChangedListStale>(out));
  const auto& stale = std::get<veltan::CalendarChangedListStale>(out);
  EXPECT_EQ(stale.owner_key, "u-1");
  EXPECT_EQ(stale.deleted_calendar_id, "own-2");
  EXPECT_TRUE(stale.text.starts_with("The calendar was deleted, but the calendar list could not be reloaded: ")) << stale.text;
  EXPECT_EQ(veltan.calendars().size(), 1u);
  // The same for a patch.
  standin.push_reply("VAPI_ListCalendars", ServiceReply::http_status(503));
  veltan::CalendarPatch patch;
  patch.calendar_id = "reader-1";
  patch.name = "Renamed";
  ASSERT_EQ(start_patch_calendar_task(slot, session_credentials_clone(), patch), std::nullopt);
  out = finish();
  ASSERT_TRUE(std::holds_alternative<veltan::CalendarChangedListStale>(out));
  EXPECT_FALSE(std::get<veltan::CalendarChangedListStale>(out).deleted_calendar_id);
  EXPECT_TRUE(std::get<veltan::CalendarChangedListStale>(out).text.starts_with("The calendar was changed, but"));
}

TEST_F(CalendarTasksStandIn, ASupersededTaskLeavesTheSlotAlone) {
  veltan.add_calendar(calendar("own-1"));
  veltan.add_calendar(calendar("own-2"));
  // The first task's last request is held: only its delivery follows.
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_GetWorkingTimeZone", gate);
  ASSERT_EQ(start_delete_calendar_task(slot, session_credentials_clone(), "own-1"), std::nullopt);
  ASSERT_TRUE(gate->wait_until_held());
  // The slot is reset (an account switch) and a newer task runs and ends.
  client_task_slot_reset(*slot);
  ASSERT_EQ(start_delete_calendar_task(slot, session_credentials_clone(), "own-2"), std::nullopt);
  wait_outcome(slot);
  const auto generation = slot->current_generation();
  const auto seen = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(seen + 1));  // the old task's delivery
  EXPECT_EQ(slot->current_generation(), generation);
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome && std::holds_alternative<veltan::CalendarTaskOutcome>(*outcome));
  // The newer task's list (own-1 was already gone when it reloaded).
  const auto& listing = std::get<veltan::CalendarListing>(std::get<veltan::CalendarTaskOutcome>(*outcome));
  EXPECT_TRUE(listing.own_calendars.empty());
  EXPECT_FALSE(slot->has_outcome());
}

TEST_F(AccountDataStandIn, HeaderProfileLoadedOnceForItsOwnerAndSession) {
  const zrcore::SessionCredentials session = session_credentials_clone();
  const HeaderProfileLoad load = [](const ClientTaskSlotHandle<HeaderProfileResult>& slot,
                                    zrcore::SessionCredentials credentials) {
    return start_header_profile_load(slot, std::move(credentials));
  };
  ASSERT_TRUE(start_header_profile_refresh(group, session, load));
  EXPECT_FALSE(start_header_profile_refresh(group, session, load));  // pending for this owner
  wait_outcome(group.header_profile);
  // A newer sign-in of the same user: the result of the older session is dropped.
  EXPECT_FALSE(take_header_profile_result(group, "u-1", session.sign_in_generation + 1, ServiceSettings{}));
  EXPECT_FALSE(group.cache->get().header_profile);

  group.header_profile_pending_owner->set(std::nullopt);
  ASSERT_TRUE(start_header_profile_refresh(group, session, load));
  wait_outcome(group.header_profile);
  EXPECT_TRUE(take_header_profile_result(group, "u-1", session.sign_in_generation, ServiceSettings{}));
  EXPECT_EQ(group.cache->get().header_profile->snapshot.user_uuid, "u-1");
}

// The year page's density through the host's pass: the service's windows
// reach the store's density state, the next load sends their tokens back and
// is answered "reuse" (nothing to apply), and a forbidden calendar is named
// in the request once and answered as such.
TEST_F(AccountDataStandIn, YearDensityLoadsThroughTheCalendarService) {
  auto calendar = [](std::string id, std::string role) {
    qcal::CalendarRow row(16);
    row[0] = std::move(id);
    row[15] = std::move(role);
    return row;
  };
  qcal::CalendarStore store;
  qcal::calendar_store_set_calendars(store, {calendar("cal-1", "owner"), calendar("cal-2", "reader")});
  veltan.set_density("cal-1", "d1:one", "owner", {{"0", "3", "2", "0"}, {"10", "1", "1", "1"}});  // cal-2: forbidden

  YearDensity density;
  density.visible->set(VisibleYears{2025, 2027});
  const DensityLoadStart start = calendar_service_density_load();
  YearDensityInputs in;
  in.year_page = true;
  in.session = session_credentials_clone();
  in.now = qc::Instant{100, 0};
  auto items = [&] {
    const DensityPlan plan = density_plan(store, 2025);
    return plan.items;
  };

  EXPECT_FALSE(year_density_update(density, store, in, start));
  wait_outcome(density.slot);
  auto calls = standin.calls_of("VAPI_LoadVeltanDensityWindows");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request->p3, (std::vector<std::string>{"2025-01-01", "2028-01-01", "UTC"}));
  EXPECT_EQ(calls[0].request->p4, (std::vector<std::vector<std::string>>{{"cal-1", ""}, {"cal-2", ""}}));
  // Applied (the month views repaint): cal-1's window with its token, and
  // the forbidden cal-2 is gone from the store. The next load starts at once
  // and sends the token back.
  EXPECT_TRUE(year_density_update(density, store, in, start));
  std::vector<qcal::DensityRequestItem> now_items = items();
  ASSERT_EQ(now_items.size(), 1u);
  EXPECT_EQ(now_items[0].calendar_id, "cal-1");
  EXPECT_EQ(now_items[0].reuse_token, "d1:one");
  wait_outcome(density.slot);
  calls = standin.calls_of("VAPI_LoadVeltanDensityWindows");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request->p4, (std::vector<std::vector<std::string>>{{"cal-1", "d1:one"}}));

  // "reuse": nothing to apply and no load at once; the next waits 30 s.
  EXPECT_FALSE(year_density_update(density, store, in, start));
  EXPECT_EQ(items()[0].reuse_token, "d1:one");
  EXPECT_FALSE(shared_status_snapshot(*density.slot).in_flight);
  in.now = qc::Instant{129, 0};
  year_density_update(density, store, in, start);
  EXPECT_EQ(standin.calls_of("VAPI_LoadVeltanDensityWindows").size(), 2u);
  in.now = qc::Instant{130, 0};
  year_density_update(density, store, in, start);
  wait_outcome(density.slot);
  EXPECT_EQ(standin.calls_of("VAPI_LoadVeltanDensityWindows").size(), 3u);
}

}  // namespace
}  // namespace daxo_app_shared::host
