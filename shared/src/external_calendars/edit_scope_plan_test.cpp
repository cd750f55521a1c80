// The edit-scope planning against the Google stand-in, and a whole "this and
// following" edit without the editor: plan the scope, edit, save through the
// coordinator.
#include <gtest/gtest.h>

#include "external_calendars/dialog/scope/edit_scope_plan.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/google_series_coordinator/series_coordinator.hpp"
#include "external_calendars/tests/google_series_support.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

using Json = nlohmann::json;
using test_series::kAccount;
using test_series::kCalendar;
using test_series::kFirst;
using test_series::kWeek;

class EditScopePlanning : public test_series::SeriesStandIn {
 protected:
  // The stored copy of an occurrence, as the cache holds it.
  ExternalEvent stored(const Json& google_event) {
    auto e = external_event_from_google(kAccount, kCalendar, google_event);
    EXPECT_TRUE(e.ok() && *e);
    return **e;
  }
  ExternalEvent plain_occurrence(int week) {
    GoogleAccess token = access();
    const std::string id = "s1_" + recurrence::write_basic_utc(kFirst + week * kWeek);
    auto read = run(google_event_fetch(token, kCalendar, id));
    EXPECT_TRUE(read.ok()) << read.error().to_string();
    return *read;
  }
  daxo::Result<ExternalEvent> plan(const ExternalEvent& selected, EditScope scope) {
    return run(edit_scope_plan(EditScopePlanInput{selected, kAccount, kCalendar, "u-1", false, scope}));
  }
  static Json source(const ExternalEvent& e) { return Json::parse(e.source_json); }
};

TEST_F(EditScopePlanning, Scopes) {
  const ExternalEvent occurrence = plain_occurrence(2);
  // This and following: the master's identity, the occurrence's content, the snapshots.
  auto following = plan(occurrence, EditScope::ThisAndFollowing);
  ASSERT_TRUE(following.ok()) << following.error().to_string();
  EXPECT_EQ(following->remote_id, "s1");
  EXPECT_EQ(following->time, occurrence.time);
  const Json annotated = source(*following);
  EXPECT_EQ(annotated["tovra_edit_scope"], "following");
  EXPECT_EQ(annotated["tovra_split_master"]["tovra_edit_scope"], "all");
  EXPECT_EQ(annotated["tovra_split_master"]["etag"], google.event(kCalendar, "s1").value()["etag"]);
  EXPECT_FALSE(annotated["tovra_split_master"].contains("tovra_split_selected"));
  EXPECT_EQ(annotated["tovra_split_selected"], source(occurrence));
  EXPECT_EQ(annotated["tovra_split_original"], test_series::at(kFirst + 2 * kWeek));
  EXPECT_EQ(annotated["tovra_split_request"].get<std::string>().size(), 32u);
  // A second run differs only in its request identity.
  auto again = plan(occurrence, EditScope::ThisAndFollowing);
  ASSERT_TRUE(again.ok());
  Json a = annotated, b = source(*again);
  EXPECT_NE(a["tovra_split_request"], b["tovra_split_request"]);
  a.erase("tovra_split_request");
  b.erase("tovra_split_request");
  EXPECT_EQ(a, b);

  // The first occurrence: the master, marked "all", no split members.
  auto first = plan(plain_occurrence(0), EditScope::ThisAndFollowing);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(source(*first)["tovra_edit_scope"], "all");
  EXPECT_FALSE(source(*first).contains("tovra_split_master"));

  // All events: the series id from the stored copy; only the master is read.
  const std::size_t before = google.requests_to("/calendar/v3").size();
  auto all = plan(occurrence, EditScope::AllEvents);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->remote_id, "s1");
  EXPECT_EQ(source(*all)["tovra_edit_scope"], "all");
  EXPECT_EQ(google.requests_to("/calendar/v3").size(), before + 1);

  // This event: as Google sends it, unmarked.
  google.put_event(kAccount, kCalendar,
                   {{"id", "single"}, {"summary", "Once"}, {"start", test_series::at(kFirst)},
                    {"end", test_series::at(kFirst + 3600)}});
  auto single = plan(stored(google.event(kCalendar, "single").value()), EditScope::ThisEvent);
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE(source(*single).contains("tovra_edit_scope"));
  EXPECT_EQ(source(*single), google.event(kCalendar, "single").value());
}

TEST_F(EditScopePlanning, OccurrenceMembersAndRefusals) {
  // The occurrence's own reminders and transparency win; missing ones keep the master's.
  Json edited_occurrence = google.event(kCalendar, "s1_0524").value();
  edited_occurrence["reminders"] = {{"useDefault", false}, {"overrides", Json::array()}};
  google.put_event(kAccount, kCalendar, edited_occurrence);
  Json master = google.event(kCalendar, "s1").value();
  master["transparency"] = "transparent";
  google.put_event(kAccount, kCalendar, master);
  auto following = plan(stored(google.event(kCalendar, "s1_0524").value()), EditScope::ThisAndFollowing);
  ASSERT_TRUE(following.ok()) << following.error().to_string();
  EXPECT_EQ(source(*following)["reminders"], edited_occurrence["reminders"]);
  EXPECT_EQ(source(*following)["transparency"], "transparent");
  EXPECT_EQ(following->title, "Later edit 1");

  const ExternalEvent occurrence = plain_occurrence(2);
  struct Case {
    std::string name;
    std::function<void()> change;
    EditScopePlanInput input;
    std::string error;
  };
  EditScopePlanInput base{occurrence, kAccount, kCalendar, "u-1", false, EditScope::ThisAndFollowing};
  EditScopePlanInput device = base;
  device.device = true;
  EditScopePlanInput other_owner = base;
  other_owner.owner = "u-2";
  const std::vector<Case> cases = {
      {"device", [] {}, device, std::string(kDeviceCalendarsUnavailable)},
      {"owner changed before", [] {}, other_owner, std::string(kAccountChangedBeforeSaving)},
      {"owner changed while the master is read",
       [&] {
         google.set_request_hook([&](const daxo::standin::RecordedRequest& r) {
           if (r.path.ends_with("/events/s1")) sign_in_as("u-2");
         });
       },
       base, std::string(kAccountChangedWhileLoading)},
      {"no longer recurring",
       [&] {
         Json m = google.event(kCalendar, "s1").value();
         m["recurrence"] = Json::array();
         google.put_event(kAccount, kCalendar, m);
       },
       base, std::string(kNoLongerRecurring)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const std::size_t before = google.requests().size();
    auto r = run(edit_scope_plan(c.input));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.error);
    if (c.name == "device") {
      EXPECT_EQ(google.requests().size(), before);
    }
    google.set_request_hook(nullptr);
    sign_in_as("u-1");
  }
  // A deleted event, and an answer for another id.
  google.cancel_event(kAccount, kCalendar, "s1_0531");
  auto deleted = run(google_event_fetch(access(), kCalendar, "s1_0531"));
  EXPECT_EQ(deleted.error().to_string(), kPlannedEventDeleted);
  EXPECT_FALSE(run(google_event_fetch(access(), kCalendar, "nothing")).ok());

  // plan_following_edit on its own: an occurrence before the master's start.
  ExternalEvent early = occurrence;
  Json early_json = source(occurrence);
  early_json["originalStartTime"] = test_series::at(kFirst - kWeek);
  early.source_json = early_json.dump();
  ExternalEvent series = stored(google.event(kCalendar, "s1").value());
  EXPECT_EQ(plan_following_edit(series, early).error().to_string(), kPrecedesMaster);
  early_json["originalStartTime"] = {{"date", "2024-05-17"}, {"dateTime", "x"}};  // the date decides
  early.source_json = early_json.dump();
  EXPECT_TRUE(plan_following_edit(series, early).ok());
  early_json.erase("originalStartTime");
  early.source_json = early_json.dump();
  EXPECT_EQ(plan_following_edit(series, early).error().to_string(), kSlotMissing);
}

// A stored occurrence of the weekly series: the scope planned, the event
// moved an hour and renamed, saved through the coordinator. Google then
// holds the trimmed master and a successor whose occurrences, by the oracle,
// are the original tail an hour later.
TEST_F(EditScopePlanning, EndToEndWithoutTheEditor) {
  auto planned = plan(plain_occurrence(2), EditScope::ThisAndFollowing);
  ASSERT_TRUE(planned.ok()) << planned.error().to_string();
  ExternalEvent edited = *planned;
  edited.title = "Renamed";
  auto& t = std::get<TimedTime>(edited.time);
  t.start_utc.seconds += 3600;
  t.end_utc.seconds += 3600;
  auto done = run(series_coordinator_run("u-1", kCalendar, access(), edited, false));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  expect_final_state(done->operation_id);
  expect_no_write_twice();
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
