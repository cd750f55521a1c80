// The drawer's Google tasks against the Google stand-in and a real SQLite
// store in a temp folder: the offer of a connected account's calendars, and
// the adding of one (its window of events, the stored row, re-adding, and
// what is stored when something fails).
#include <gtest/gtest.h>

#include "external_calendars/google_listings.hpp"
#include "external_calendars/records.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "host/app/calendar_tasks.hpp"
#include "quorrel_time/civil.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::host {
namespace {

namespace ec = external_calendars;
namespace qt = daxo::quorrel_time;

constexpr const char* kAccount = "me@example.com";

class GoogleTasks : public ec::GoogleFakeSession {
 protected:
  void SetUp() override {
    GoogleFakeSession::SetUp();
    const std::string data = home.path().string();
    auto opened = ec::external_calendar_store_open_with(
        slot, std::string("u-1"), [data](const char* name) -> std::optional<std::string> {
          // Answers the store's lookup of environment names, so the database lands in the temp
          // folder and the real environment is not consulted.
          if (std::string_view(name) == "XDG_DATA_HOME") return data;
          return std::nullopt;
        });
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    store = *opened;
    google.add_calendar(kAccount, {{"id", "work@group"}, {"summary", "Work"}, {"accessRole", "owner"},
                                   {"backgroundColor", "#16a765"}});
    // The event lies inside the window that request() leads to, October 2026 to the end of
    // February 2027, so one add stores exactly one event.
    google.put_event(kAccount, "work@group",
                     {{"id", "e1"},
                      {"summary", "Stand-up"},
                      {"start", {{"dateTime", "2026-12-17T09:00:00Z"}}},
                      {"end", {{"dateTime", "2026-12-17T09:30:00Z"}}}});
  }
  AddGoogleCalendarRequest request(std::string name, bool writable = true) {
    // The fields are filled by position and must follow the struct's order. The day is fixed, so
    // the expected window does not depend on the date the tests run.
    return AddGoogleCalendarRequest{{kAccount, std::string("access-") + kAccount},
                                    "work@group",
                                    std::move(name),
                                    "#16a765",
                                    writable,
                                    store,
                                    *qt::days_from_civil(2026, 12, 16)};
  }
  std::int64_t stored_events(const std::string& calendar_id) {
    std::lock_guard guard(store.connection->lock);
    ec::SqlStatement st;
    // prepare returns a failure or nothing, so a false value here means the statement is ready.
    EXPECT_FALSE(store.connection->db.prepare("SELECT count(*) FROM events WHERE calendar_id = ?1", st));
    st.bind_text(1, calendar_id);
    (void)st.step();
    auto n = st.column_int(0);
    // An unreadable count becomes -1, which no real count can equal, so the comparison in the test
    // fails instead of passing by chance.
    return n.ok() ? *n : -1;
  }
  std::size_t event_listings() {
    std::size_t n = 0;
    // Counts the requests by the end of their path, which leaves out the calendar listing and
    // other calls.
    for (const auto& r : google.requests()) n += r.path.ends_with("/events") ? 1 : 0;
    return n;
  }

  // Declared before the slot and the store, so it is destroyed after them and the folder outlasts
  // this fixture's hold on the database.
  daxo::standin::TempDir home;
  ec::ExternalCalendarStoreSlot slot = ec::external_calendar_store_slot_new();
  ec::ExternalCalendarStore store;
};

TEST_F(GoogleTasks, AddingStoresTheCalendarAndItsWindowAndReaddingUpdatesIt) {
  auto added = run(add_external_calendar_task(request("Work")));
  ASSERT_TRUE(added.ok()) << added.error().to_string();
  EXPECT_TRUE(std::holds_alternative<veltan::ExternalCalendarAdded>(*added));
  // 16 December 2026: 1 October 2026 to 1 March 2027 (GNU date -u -d).
  const auto requests = google.requests();
  // The add task's one call to Google is the event listing, so the last request recorded is the
  // one that carries the window.
  const auto& listing = requests.back();
  EXPECT_NE(listing.query.find("timeMin=2026-10-01T00%3A00%3A00%2B00%3A00"), std::string::npos) << listing.query;
  EXPECT_NE(listing.query.find("timeMax=2027-03-01T00%3A00%3A00%2B00%3A00"), std::string::npos) << listing.query;
  auto listed = ec::external_calendar_list(store);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  const ec::ExternalCalendar first = listed->front();
  EXPECT_EQ(first.id, ec::external_calendar_local_id(ec::ExternalCalendarKind::Google, "calendar", kAccount, "work@group"));
  EXPECT_EQ(first.account, kAccount);
  EXPECT_EQ(first.remote_id, "work@group");
  EXPECT_EQ(first.name, "Work");
  EXPECT_EQ(first.color_hex, "#16a765");
  EXPECT_TRUE(first.writable);
  EXPECT_EQ(stored_events(first.id), 1);
  // Again under another name and read-only: one row, its identity kept.
  const std::uint64_t changes = store.changes();
  ASSERT_TRUE(run(add_external_calendar_task(request("Office", false))).ok());
  listed = ec::external_calendar_list(store);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, first.id);
  EXPECT_EQ(listed->front().kind, ec::ExternalCalendarKind::Google);
  EXPECT_EQ(listed->front().account, kAccount);
  EXPECT_EQ(listed->front().remote_id, "work@group");
  EXPECT_EQ(listed->front().name, "Office");
  EXPECT_FALSE(listed->front().writable);
  EXPECT_GT(store.changes(), changes);
  // Still one: the second add replaced the event stored by the first and did not put a copy beside
  // it.
  EXPECT_EQ(stored_events(first.id), 1);
}

// Covers a failure on either side of the fetch: the name is refused after it, the fault strikes
// during it. The store is looked at once, at the end, and must be empty after both.
TEST_F(GoogleTasks, ABlankNameOrAFailedFetchStoresNothing) {
  // The events are fetched first, then the blank name is refused.
  auto blank = run(add_external_calendar_task(request(" \t ")));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().to_string(), "External calendar has invalid identity or name");
  // One listing shows that the fetch ran before the name was refused; with the check moved ahead
  // of it this would be 0.
  EXPECT_EQ(event_listings(), 1u);
  google.set_events_fault("work@group", daxo::standin::GoogleStandIn::Fault{500, "", "", false});
  EXPECT_FALSE(run(add_external_calendar_task(request("Work"))).ok());
  EXPECT_TRUE(ec::external_calendar_list(store)->empty());
}

TEST_F(GoogleTasks, TheOfferComesFromAnAccountConnectedInTheStore) {
  // Nothing connected yet: no account to offer.
  const GoogleConnect connect = stored_google_connection(slot);
  // The same `connect` is used again further down. It looks in the store at each call, so the
  // account added in between is found without making a new connection.
  auto none = run(offer_google_calendars_task(connect, "u-1"));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().to_string(), "No Google account is connected on this computer yet.");
  // Adding a calendar is what makes the account known, as the connection reads accounts from the
  // stored calendar rows. The refresh token is kept apart from them and has to be put in place
  // separately.
  ASSERT_TRUE(run(add_external_calendar_task(request("Work"))).ok());
  store_refresh_token(kAccount, std::string("refresh-") + kAccount);
  // This calendar is never added to the store, so its place in the offer shows that the choices
  // come from Google's listing, and its reader role that such a calendar is offered as not
  // writable.
  google.add_calendar(kAccount, {{"id", "home@group"}, {"summary", "Home"}, {"accessRole", "reader"},
                                 {"backgroundColor", "#cd74e6"}});
  auto offered = run(offer_google_calendars_task(connect, "u-1"));
  ASSERT_TRUE(offered.ok()) << offered.error().to_string();
  const auto& offer = std::get<veltan::GoogleCalendarsOffered>(*offered);
  EXPECT_EQ(offer.owner_key, "u-1");
  EXPECT_EQ(offer.account, kAccount);
  ASSERT_EQ(offer.calendars.size(), 2u);
  EXPECT_EQ(offer.calendars[0].remote_id, "work@group");
  EXPECT_TRUE(offer.calendars[0].writable);
  EXPECT_EQ(offer.calendars[1].name, "Home");
  EXPECT_FALSE(offer.calendars[1].writable);
}

}  // namespace
}  // namespace daxo_app_shared::host
