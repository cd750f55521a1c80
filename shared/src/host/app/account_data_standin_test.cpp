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
