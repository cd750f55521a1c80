// The account data loads against the services stand-in: the session
// calendars from the calendar service into the session cache and the
// calendar store, a failed load retried only after 30 s of the monotonic
// clock whatever the wall clock does, and the header profile load's result
// taken for its owner; the year page's density loads from the calendar
// service.
#include <gtest/gtest.h>

#include "analytics/analytics_ledger.hpp"

#include "host/app/tests/slot_wait_test_support.hpp"

#include "core/veltan/mutation_journal/tests/veltan_test_session.hpp"
#include "host/app/account_data.hpp"
#include "host/app/calendar_tasks.hpp"
#include "host/app/year_density.hpp"
#include "core/json/strict_json.hpp"
#include "core/pendrix/workspace.hpp"
#include "session_cache/client_state.hpp"
#include "standin/services/pendrix_standin.hpp"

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

// The directory's workspace resolution: the current context when it names
// one, else the first listed workspace with an id, selected.
TEST_F(CalendarTasksStandIn, WorkspaceResolution) {
  daxo::standin::PendrixStandIn pendrix(standin);
  pendrix.set_session("u-1", "tok-1");
  const auto resolve = [&] { return run(pendrix::pendrix_resolve_workspace(session_credentials_clone())); };
  // None selected and none listed: the selection is never sent.
  daxo::Result<pendrix::WorkspaceContext> none = resolve();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string(), "no Pendrix workspace is available for this account");
  EXPECT_TRUE(standin.calls_of("VHAPI_Directory_SetWorkspaceContext").empty());
  // Blank and missing ids are passed over; the chosen id is sent trimmed.
  pendrix.add_workspace({});
  pendrix.add_workspace({"  ", "Blank"});
  pendrix.add_workspace({" ws-1 ", "First"});
  pendrix.set_context({" \t "});  // white space only counts as none
  standin.push_reply("VHAPI_Directory_SetWorkspaceContext",
                     ServiceReply::success("VHAPI_Directory_SetWorkspaceContext", {" ws-1 ", "First", "member"}));
  daxo::Result<pendrix::WorkspaceContext> chosen = resolve();
  ASSERT_TRUE(chosen.ok()) << chosen.error().to_string();
  EXPECT_EQ(chosen->workspace_uuid, " ws-1 ");  // as received
  const auto select = standin.calls_of("VHAPI_Directory_SetWorkspaceContext");
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0].request->p3.at(0), "ws-1");
  EXPECT_EQ(select[0].request->p3.at(1)[14], '7');
  EXPECT_EQ(standin.calls_of("VHAPI_Directory_ListMyWorkspaces")[0].request->p3, (std::vector<std::string>{"0", "50"}));
  // A current context is returned as received; a failed read falls through
  // to the list; an empty selection reply gives empty texts.
  pendrix.set_context({" ws-9 ", "x"});
  EXPECT_EQ(resolve()->workspace_uuid, " ws-9 ");
  standin.push_reply("VHAPI_Directory_GetWorkspaceContext", ServiceReply::http_status(500));
  standin.push_reply("VHAPI_Directory_SetWorkspaceContext", ServiceReply::success("VHAPI_Directory_SetWorkspaceContext"));
  daxo::Result<pendrix::WorkspaceContext> empty = resolve();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (pendrix::WorkspaceContext{"", {"", ""}}));
  // The stand-in's own selection: the listed workspace becomes the context.
  pendrix.set_context({});
  daxo::Result<pendrix::WorkspaceContext> selected = resolve();
  ASSERT_TRUE(selected.ok()) << selected.error().to_string();
  EXPECT_EQ(pendrix.context().at(0), "ws-1");
  // A refused list is the error.
  pendrix.set_context({});
  standin.push_reply("VHAPI_Directory_ListMyWorkspaces", ServiceReply::fail("VHAPI_Directory_ListMyWorkspaces", "x"));
  EXPECT_FALSE(resolve().ok());
}

class CreateCalendarStandIn : public CalendarTasksStandIn {
 protected:
  void SetUp() override {
    CalendarTasksStandIn::SetUp();
    pendrix.set_session("u-1", "tok-1");
    pendrix.add_workspace({"ws-1", "Home"});
  }
  CreateCalendarJob job(std::string name, FirstCalendarHint hint = FirstCalendarHint::Unknown) {
    CreateCalendarJob j;
    j.session = session_credentials_clone();
    j.name = std::move(name);
    j.colour = "";
    j.policy = "{\"all_fields_policy\":{\"allow_emoji\":true,\"allowed_scripts\":\"all\"}}";
    j.user_uuid = " u-1 ";
    j.owner_uuid = "u-1";
    j.cache = group.cache;
    j.first_calendar = hint;
    return j;
  }
  daxo::standin::PendrixStandIn pendrix{standin};
};

TEST_F(CreateCalendarStandIn, CreatesSetsThePolicyAndShowsTheRowBeforeTheReload) {
  // The owner's list is loaded and empty: the first calendar, without a listing.
  calendar_list_store(group.cache, SessionCalendarList{"u-1", {}, {}, std::nullopt});
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  veltan.hold_after_apply("VAPI_ListCalendars", gate);
  ASSERT_EQ(start_create_calendar_task(slot, job("Garden", FirstCalendarHint::Yes)), std::nullopt);
  EXPECT_EQ(slot->status, "Creating calendar...");
  EXPECT_EQ(start_create_calendar_task(slot, job("Again")), "task already in progress");
  // While the reload is held, the new row is already in the shared list.
  ASSERT_TRUE(gate->wait_until_held());
  const auto shown = calendar_list_snapshot(group.cache);
  ASSERT_EQ(shown->own_calendars.size(), 1u);
  EXPECT_EQ(shown->own_calendars[0][5], "Garden");
  gate->release();
  const veltan::CalendarTaskOutcome out = finish();
  ASSERT_TRUE(std::holds_alternative<veltan::CalendarCreated>(out));
  const auto& created = std::get<veltan::CalendarCreated>(out);
  EXPECT_TRUE(created.first_calendar);
  EXPECT_EQ(created.owner_key, "u-1");
  ASSERT_TRUE(created.listing);
  EXPECT_EQ(created.listing->own_calendars.size(), 1u);
  EXPECT_FALSE(created.notice);
  // Eleven texts: workspace, kind, trimmed owner, name, description, the
  // default colour, primary, visibility, a v7 id, the past-event flags.
  const auto create = standin.calls_of("VAPI_CreateCalendar");
  ASSERT_EQ(create.size(), 1u);
  const std::vector<std::string>& p3 = create[0].request->p3;
  ASSERT_EQ(p3.size(), 11u);
  EXPECT_EQ(p3[0], "ws-1");
  EXPECT_EQ(p3[1], "user");
  EXPECT_EQ(p3[2], "u-1");
  EXPECT_EQ(p3[5], "#6195D2");
  EXPECT_EQ(p3[6], "0");
  EXPECT_EQ(p3[7], "private");
  EXPECT_EQ(p3[9], "1");
  EXPECT_EQ(p3[10], "1");
  const auto policy = standin.calls_of("VAPI_SetCalendarTextPolicy");
  ASSERT_EQ(policy.size(), 1u);
  const std::vector<std::string>& q = policy[0].request->p3;
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], created.calendar.at(0));
  EXPECT_EQ(q[1], "{\"all_fields_policy\":{\"allow_emoji\":true,\"allowed_scripts\":\"all\"}}");
  // Two distinct v7 request ids, in time order.
  EXPECT_EQ(q[2][14], '7');
  EXPECT_NE(q[2], p3[8]);
  EXPECT_NE(p3[8].substr(0, 8), "00000000");  // a real time, not 1970
  EXPECT_LE(p3[8].substr(0, 13), q[2].substr(0, 13));  // the create's millisecond first
  EXPECT_EQ(veltan.calendars().at(0)[14], q[1]);
  // The creation is recorded for analytics, once per calendar.
  ASSERT_TRUE(analytics::analytics_ledger_wait_written());
  {
    std::lock_guard guard(analytics::analytics_lock());
    const std::optional<analytics::DesktopLedger> ledger = analytics::analytics_ledger_load();
    ASSERT_TRUE(ledger);
    ASSERT_FALSE(ledger->pending.empty());
    EXPECT_EQ(ledger->pending.back().name, "calendar_created");
    EXPECT_EQ(ledger->pending.back().key, "u-1:calendar:" + created.calendar.at(0));
    EXPECT_EQ(ledger->pending.back().account_uuid, "u-1");
  }
  // No loaded list: the calendars are listed first, and one exists.
  ASSERT_EQ(start_create_calendar_task(slot, job("Second")), std::nullopt);
  const veltan::CalendarTaskOutcome second = finish();
  EXPECT_FALSE(std::get<veltan::CalendarCreated>(second).first_calendar);
}

TEST_F(CreateCalendarStandIn, ARefusedTextPolicyStillShowsTheCreatedCalendar) {
  calendar_list_store(group.cache, SessionCalendarList{"u-1", {}, {}, std::nullopt});
  standin.push_reply("VAPI_SetCalendarTextPolicy", ServiceReply::http_status(503));
  ASSERT_EQ(start_create_calendar_task(slot, job("Garden")), std::nullopt);
  const veltan::CalendarTaskOutcome out = finish();
  ASSERT_TRUE(std::holds_alternative<veltan::CalendarCreated>(out));
  const auto& created = std::get<veltan::CalendarCreated>(out);
  ASSERT_TRUE(created.notice);
  EXPECT_TRUE(created.notice->starts_with("The calendar was created, but its text settings could not be saved: "))
      << *created.notice;
  EXPECT_TRUE(created.notice->ends_with(". Edit the calendar to set them.")) << *created.notice;
  // The calendar is listed, so a retry is not needed and makes no duplicate.
  EXPECT_EQ(calendar_list_snapshot(group.cache)->own_calendars.size(), 1u);
  EXPECT_EQ(veltan.calendars().size(), 1u);
}

TEST_F(CreateCalendarStandIn, FailuresBeforeTheCalendarExistsAndAnotherAccountsList) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;
  };
  const Case cases[] = {
      {"listing fails", [&] { standin.push_reply("VAPI_ListCalendars", ServiceReply::http_status(503)); }, nullptr},
      {"no workspace", [&] { standin.push_reply("VHAPI_Directory_ListMyWorkspaces",
                                                ServiceReply::success("VHAPI_Directory_ListMyWorkspaces")); },
       "no Pendrix workspace is available for this account"},
      {"create refused", [&] { standin.push_reply("VAPI_CreateCalendar", ServiceReply::fail("VAPI_CreateCalendar", "x")); },
       nullptr},
  };
  for (const Case& k : cases) {
    k.arrange();
    ASSERT_EQ(start_create_calendar_task(slot, job("Garden")), std::nullopt);
    const std::string error = finish_error();
    EXPECT_NE(error, "(no error)") << k.name;
    if (k.error) {
      EXPECT_EQ(error, k.error) << k.name;
    }
  }
  CreateCalendarJob blank = job("Garden", FirstCalendarHint::No);
  blank.user_uuid = "  ";
  ASSERT_EQ(start_create_calendar_task(slot, blank), std::nullopt);
  EXPECT_EQ(finish_error(), "authenticated user UUID is required to create a Veltan calendar");
  EXPECT_TRUE(veltan.calendars().empty());
  // The user switched accounts: the calendar is made, the other list untouched.
  calendar_list_store(group.cache, SessionCalendarList{"u-2", {{"theirs"}}, {}, std::nullopt});
  ASSERT_EQ(start_create_calendar_task(slot, job("Garden", FirstCalendarHint::No)), std::nullopt);
  (void)finish();
  EXPECT_EQ(veltan.calendars().size(), 1u);
  EXPECT_EQ(calendar_list_snapshot(group.cache)->own_calendars, (std::vector<qcal::CalendarRow>{{"theirs"}}));
}

TEST(GoogleAddWindow, TwoMonthsBackToThreeAhead) {
  namespace qt = daxo::quorrel_time;
  struct Case {
    int y;
    unsigned m, d;
    int sy;
    unsigned sm;
    int ey;
    unsigned em;
  };
  // Checked against GNU date -u -d.
  const Case cases[] = {{2026, 12, 16, 2026, 10, 2027, 3}, {2026, 12, 1, 2026, 10, 2027, 3},
                        {2027, 1, 31, 2026, 11, 2027, 4}, {2024, 2, 29, 2023, 12, 2024, 5}};
  for (const Case& k : cases) {
    const auto [start, end] = google_add_window(*qt::days_from_civil(k.y, k.m, k.d));
    EXPECT_EQ(start, *qt::days_from_civil(k.sy, k.sm, 1)) << k.y << "-" << k.m << "-" << k.d;
    EXPECT_EQ(end, *qt::days_from_civil(k.ey, k.em, 1)) << k.y << "-" << k.m << "-" << k.d;
  }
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

// Without scripted density the service counts a listed calendar's events
// per day of the window in the request's zone, an event on every day it
// touches; its token follows the calendar's version, so an unchanged
// calendar is answered "reuse" and nothing of it is dropped.
TEST_F(AccountDataStandIn, DensityIsCountedFromTheCalendarsEvents) {
  veltan.add_calendar(VeltanStandIn::calendar_row("cal-3", 16));
  auto event = [&](std::string id, std::int64_t start_ms, std::int64_t end_ms) {
    VeltanStandIn::Row row = VeltanStandIn::event_row(std::move(id), "cal-3", "Event");
    row[9] = std::to_string(start_ms);
    row[10] = std::to_string(end_ms);
    veltan.add_event(std::move(row));
  };
  const std::int64_t march_1 = 1'740'787'200'000;  // 2025-03-01 00:00 UTC
  event("a", march_1 + 10 * 3'600'000, march_1 + 11 * 3'600'000);
  event("b", march_1 + 12 * 3'600'000, march_1 + 13 * 3'600'000);
  event("night", march_1 + 23 * 3'600'000, march_1 + 25 * 3'600'000);  // into 2 March
  qcal::CalendarStore store;
  qcal::CalendarRow row(16);
  row[0] = "cal-3";
  row[15] = "owner";
  qcal::calendar_store_set_calendars(store, {row});

  YearDensity density;
  density.visible->set(VisibleYears{2025, 2025});
  const DensityLoadStart start = calendar_service_density_load();
  YearDensityInputs in;
  in.year_page = true;
  in.session = session_credentials_clone();
  in.now = qc::Instant{100, 0};
  EXPECT_FALSE(year_density_update(density, store, in, start));
  wait_outcome(density.slot);
  EXPECT_TRUE(year_density_update(density, store, in, start));
  std::vector<std::uint32_t> counts;
  {
    std::lock_guard lock(store.state().lock);
    const auto& window = store.state().db.density_windows.at("cal-3");
    const std::int64_t at = *daxo::quorrel_time::days_from_civil(2025, 3, 1) - window.first_date;
    for (std::int64_t d = at - 1; d <= at + 2; ++d) counts.push_back(window.days[static_cast<std::size_t>(d)].event_count);
    EXPECT_EQ(window.reuse_token, "d1:v1");
  }
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 3, 1, 0}));
  // The next load sends the token back and is answered "reuse".
  wait_outcome(density.slot);
  const auto calls = standin.calls_of("VAPI_LoadVeltanDensityWindows");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].request->p4, (std::vector<std::vector<std::string>>{{"cal-3", "d1:v1"}}));
  EXPECT_FALSE(year_density_update(density, store, in, start));
  EXPECT_TRUE(qcal::calendar_store_find_calendar(store, "cal-3"));
}

}  // namespace
}  // namespace daxo_app_shared::host
