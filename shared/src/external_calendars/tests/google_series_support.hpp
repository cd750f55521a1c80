// Test support of the series engine: a weekly series on the Google stand-in
// with edited, cancelled and plain occurrences, the edited event as the
// scope choice leaves it, the recurrence oracle that gives the stand-in a
// new series' occurrences, and the checks of a finished split.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/recurrence/date_text.hpp"
#include "external_calendars/external_time.hpp"
#include "external_calendars/google_series_plan/series_plan.hpp"
#include "external_calendars/google_series_transport/series_transport.hpp"
#include "external_calendars/tests/google_test_support.hpp"

namespace daxo_app_shared::external_calendars::test_series {

using Json = nlohmann::json;
inline constexpr const char* kAccount = "me@example.com";
inline constexpr const char* kCalendar = "team@group.calendar.google.com";
inline constexpr const char* kZone = "Europe/Berlin";
// Fridays 09:00 Berlin (07:00 UTC, no clock change in the span), ten times.
inline constexpr std::int64_t kFirst = 1714719600;  // 2024-05-03T07:00:00Z
inline constexpr std::int64_t kWeek = 7 * 86400;

inline std::string utc_text(std::int64_t seconds) { return datetime_to_rfc3339(UtcInstant{seconds, 0}); }
inline Json at(std::int64_t seconds) { return Json{{"dateTime", utc_text(seconds)}, {"timeZone", kZone}}; }

// The series' instants up to `latest` by python3-dateutil.
// Answers are kept per input: the crash loop asks the same many times.
inline std::vector<std::int64_t> oracle(std::int64_t start, const Json& lines, std::int64_t latest) {
  const Json input = {{"zone", kZone}, {"all_day", false}, {"start", start}, {"latest", latest}, {"lines", lines}};
  static std::mutex cache_lock;
  static std::map<std::string, std::vector<std::int64_t>> cache;
  {
    std::lock_guard g(cache_lock);
    if (auto it = cache.find(input.dump()); it != cache.end()) return it->second;
  }
  daxo::standin::TempDir dir;
  const auto file = dir.path() / "case.jsonl";
  std::ofstream(file) << input.dump() << "\n";
  std::istringstream out(run_command("python3 " DAXO_RRULE_ORACLE " set < " + file.string()));
  std::vector<std::int64_t> instants;
  for (std::int64_t t = 0; out >> t;) instants.push_back(t);
  std::lock_guard g(cache_lock);
  cache[input.dump()] = instants;
  return instants;
}

class SeriesStandIn : public GoogleStoreSession {
 protected:
  void SetUp() override {
    GoogleStoreSession::SetUp();
    local_calendar = connect(kAccount, kCalendar, "Team", true, true);
    seed(google);
  }
  std::string local_calendar;
  // The series at a stand-in that already lists the calendar.
  static void seed(daxo::standin::GoogleStandIn& google) {
    google.put_event(kAccount, kCalendar, master());
    google.put_event(kAccount, kCalendar, edit("s1_0510", kFirst + kWeek, "Earlier edit"));
    for (int i = 0; i < 3; ++i)
      google.put_event(kAccount, kCalendar,
                       edit(std::string("s1_0") + (i == 0 ? "524" : i == 1 ? "531" : "607"), kFirst + (3 + i) * kWeek,
                            "Later edit " + std::to_string(i + 1)));
    Json cancelled = edit("s1_0614", kFirst + 6 * kWeek, "");
    cancelled["status"] = "cancelled";
    google.put_event(kAccount, kCalendar, cancelled);
    give_occurrences(google, "s1", kFirst, master()["recurrence"], master());
    google.set_request_hook([&google](const daxo::standin::RecordedRequest& r) { oracle_hook(google, r); });
  }
  void TearDown() override {
    google.set_request_hook(nullptr);
    (void)series_review_take("u-1");
    GoogleStoreSession::TearDown();
  }
  static Json master() {
    return {{"id", "s1"},
            {"iCalUID", "s1@google.com"},
            {"summary", "Weekly"},
            {"description", "Agenda"},
            {"attendees", {{{"email", "guest@example.com"}}}},
            {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=10"}},
            {"start", at(kFirst)},
            {"end", at(kFirst + 3600)}};
  }
  static Json edit(const std::string& id, std::int64_t original, const std::string& title) {
    return {{"id", id},
            {"iCalUID", "s1@google.com"},
            {"recurringEventId", "s1"},
            {"summary", title},
            {"originalStartTime", at(original)},
            {"start", at(original)},
            {"end", at(original + 3600)}};
  }
  // A new series inserted at the stand-in gets its occurrences from the oracle.
  static void oracle_hook(daxo::standin::GoogleStandIn& google, const daxo::standin::RecordedRequest& r) {
    if (r.method != "POST" || !r.path.ends_with("/events")) return;
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("recurrence") || !body.contains("id")) return;
    give_occurrences(google, body["id"], read_rfc3339(body["start"]["dateTime"].get<std::string>())->seconds,
                     body["recurrence"], body);
  }
  // Each occurrence carries the series' own members, as Google's instances do.
  static void give_occurrences(daxo::standin::GoogleStandIn& google, const std::string& id, std::int64_t start,
                               const Json& lines, const Json& series) {
    std::vector<Json> occurrences;
    for (std::int64_t t : oracle(start, lines, start + 400 * 86400)) {
      Json o = series;
      for (const char* gone : {"recurrence", "etag", "updated", "extendedProperties"}) o.erase(gone);
      o["id"] = id + "_" + recurrence::write_basic_utc(t);
      o["originalStartTime"] = at(t);
      o["start"] = at(t);
      o["end"] = at(t + 3600);
      occurrences.push_back(std::move(o));
    }
    google.set_occurrences(kCalendar, id, std::move(occurrences));
  }
  GoogleAccess access() const { return GoogleAccess{kAccount, std::string("access-") + kAccount}; }

  // The master carrying the selected (plain) occurrence of 2024-05-17, moved
  // an hour later and renamed, as the scope choice and the editor leave it.
  ExternalEvent edited(const std::string& request = std::string(32, 'c')) { return edited_at(google, request); }
  static ExternalEvent edited_at(const daxo::standin::GoogleStandIn& google,
                                 const std::string& request = std::string(32, 'c')) {
    const Json stored_master = google.event(kCalendar, "s1").value();
    Json selected = stored_master;
    selected.erase("recurrence");
    selected["id"] = "s1_20240517T070000Z";
    selected["recurringEventId"] = "s1";
    selected["originalStartTime"] = at(kFirst + 2 * kWeek);
    selected["etag"] = "\"occurrence-s1_20240517T070000Z\"";
    if (auto stored = google.event(kCalendar, "s1_20240517T070000Z")) selected = *stored;
    Json source = stored_master;
    source[std::string(kSplitMaster)] = stored_master;
    source[std::string(kSplitSelected)] = selected;
    source[std::string(kSplitOriginal)] = selected["originalStartTime"];
    source[std::string(kSplitRequest)] = request;
    source["tovra_edit_scope"] = "following";
    ExternalEvent e;
    e.remote_id = "s1";
    e.title = "Renamed";
    e.description = "Agenda";
    TimedTime t;
    t.start_utc = UtcInstant{kFirst + 2 * kWeek + 3600, 0};
    t.end_utc = UtcInstant{kFirst + 2 * kWeek + 7200, 0};
    t.source_time_zone = kZone;
    e.time = t;
    e.source_json = source.dump();
    return e;
  }

  // What a complete split leaves at Google.
  void expect_final_state(const std::string& successor) { final_state(google, successor); }
  static void final_state(const daxo::standin::GoogleStandIn& google, const std::string& successor) {
    const Json master_now = google.event(kCalendar, "s1").value();
    EXPECT_EQ(master_now["recurrence"], Json({"RRULE:FREQ=WEEKLY;COUNT=2"}));
    EXPECT_EQ(split_operation_marker(master_now), successor);
    const auto stored_successor = google.event(kCalendar, successor);
    ASSERT_TRUE(stored_successor);
    EXPECT_EQ(split_operation_marker(*stored_successor), successor);
    EXPECT_EQ((*stored_successor)["summary"], "Renamed");
    EXPECT_EQ((*stored_successor)["attendees"], master()["attendees"]);
    // The successor's occurrences are the old tail an hour later, less the
    // cancelled one.
    std::vector<std::int64_t> expected;
    for (int i = 2; i < 10; ++i)
      if (i != 6) expected.push_back(kFirst + i * kWeek + 3600);
    const std::int64_t start = kFirst + 2 * kWeek + 3600;
    EXPECT_EQ(oracle(start, (*stored_successor)["recurrence"], start + 400 * 86400), expected);
    // Each edited occurrence once on the successor, with its own title.
    for (int i = 0; i < 3; ++i) {
      const std::string id = successor + "_" + recurrence::write_basic_utc(kFirst + (3 + i) * kWeek + 3600);
      const auto moved = google.event(kCalendar, id);
      ASSERT_TRUE(moved) << id;
      EXPECT_EQ((*moved)["summary"], "Later edit " + std::to_string(i + 1));
      EXPECT_EQ((*moved)["extendedProperties"]["private"][std::string(kSplitExceptionProperty)],
                successor + ":" + std::to_string(i));
    }
    for (const char* id : {"s1_0524", "s1_0531", "s1_0607", "s1_0614"})
      EXPECT_EQ(google.event(kCalendar, id).value()["status"], "cancelled") << id;
    EXPECT_EQ(google.event(kCalendar, "s1_0510").value()["status"], "confirmed");
    std::size_t successors = 0;
    for (const auto& r : google.requests())
      if (r.method == "POST") ++successors;
    EXPECT_GE(successors, 1u);
  }
  // No conditional write went out twice for one (event, etag).
  void expect_no_write_twice() { no_write_twice(google); }
  static void no_write_twice(const daxo::standin::GoogleStandIn& google) {
    std::set<std::pair<std::string, std::string>> writes;
    for (const auto& r : google.requests()) {
      if (r.method != "PATCH" && r.method != "DELETE") continue;
      EXPECT_TRUE(writes.emplace(r.path, r.header("If-Match").value_or("")).second) << r.method << " " << r.path;
    }
  }
};

}  // namespace daxo_app_shared::external_calendars::test_series
