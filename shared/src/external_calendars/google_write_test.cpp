// The event body built for Google, and saving and deleting connected
// calendars' events against the Google fake: the conditional requests, the
// answers Google gives, and what reaches the cache.
#include <gtest/gtest.h>

#include "external_calendars/google_event_payload.hpp"
#include "external_calendars/google_event_write.hpp"
#include "quorrel_async/runtime.hpp"
#include "external_calendars/replace.hpp"
#include "external_calendars/series_recovery.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "quorrel_time/civil.hpp"

#include <atomic>
#include <map>
#include <thread>

namespace daxo_app_shared::external_calendars {
namespace {

using Json = nlohmann::json;
namespace qt = daxo::quorrel_time;

// The parsed value is dereferenced at once, so the text must be a valid date literal. `at` below
// asks the same of its date-times.
std::int64_t day(std::string_view text) { return *qt::parse_date_text(text); }
UtcInstant at(std::string_view text) { return *read_rfc3339(text); }

// Builds the event behind the timed cases: 07:00 to 07:30 UTC on 10 May 2024. The empty
// description is deliberate input, because the expected bodies carry `"description":""` rather
// than leaving the member out. Overrides travel inside `source_json`; `zone` is the event's own
// zone and may stay empty.
ExternalEvent timed_event(std::string source_json, std::string zone = "") {
  ExternalEvent e;
  e.title = "Standup";
  e.description = "";
  e.location = "Room 1";
  e.time = TimedTime{at("2024-05-10T07:00:00Z"), at("2024-05-10T07:30:00Z"), std::move(zone)};
  e.source_json = std::move(source_json);
  return e;
}
// Reuses the timed event's texts and swaps only the time. The second day is the exclusive end: an
// event on 10 May alone is stored as 10 to 11 May, and the body's `end.date` is 2024-05-11.
ExternalEvent all_day_event(std::string source_json) {
  ExternalEvent e = timed_event(std::move(source_json));
  e.time = AllDayTime{day("2024-05-10"), day("2024-05-11")};
  return e;
}

// Folds success and failure into one string, so a single table can hold both kinds of case. A body
// is written out whole with its members in sorted order, which is why the expected texts list
// description, end, location, start and summary in that sequence. A failure becomes "error: " plus
// the message.
std::string body_of(const ExternalEvent& event) {
  auto body = google_event_payload(event);
  if (!body.ok()) return "error: " + std::string(body.error().message());
  std::string out;
  json::write_json_value(out, *body);
  return out;
}

// Compares whole bodies, not single members, so a member that slips in or goes missing fails the
// case as surely as a wrong value does.
TEST(GoogleEventPayload, BodiesAndFaults) {
  const std::string texts = R"("location":"Room 1")";
  const std::string timed_start = R"("start":{"dateTime":"2024-05-10T07:00:00+00:00"})";
  // Left open on purpose: each case appends its remaining members and the closing brace. The
  // EXDATE line is there to show what happens to recurrence lines other than the rule when the
  // rule is changed.
  const std::string series_berlin =
      R"({"recurrence":["RRULE:FREQ=DAILY","EXDATE;TZID=Europe/Berlin:20240510T090000"],"start":{"timeZone":"Europe/Berlin"},)";
  struct Case {
    const char* name;
    ExternalEvent event;
    std::string want;  // the whole body, or "error: <text>"
  };
  // The limits sit on both sides of an edge. A popup of 40320 minutes passes and 40321 does not;
  // an empty list and six popups are both refused. Intervals must be JSON integers, so 2.0 and "2"
  // fail like 0 and 1000. Spelling is exact: "FREE" gives opaque, and "weekly" is refused. "NEVER"
  // empties the recurrence list without looking at the interval, here "x". A timed rule with an
  // end date needs a known zone, and Pacific/Apia had no 30 December 2011, so the end of that day
  // cannot be converted.
  const Case cases[] = {
      // Unreadable snapshot: the five members, the reminders change ignored.
      {"not json", timed_event(R"({"tovra_reminder_override":{"mode":"none"})"),
       R"({"description":"","end":{"dateTime":"2024-05-10T07:30:00+00:00"},)" + texts + "," + timed_start +
           R"(,"summary":"Standup"})"},
      {"all day", all_day_event(R"({"id":"x","tovra_edit_scope":"all","extendedProperties":{}})"),
       R"({"description":"","end":{"date":"2024-05-11"},)" + texts + R"(,"start":{"date":"2024-05-10"},"summary":"Standup"})"},
      {"series keeps its zone", timed_event(series_berlin + R"("id":"x"})"),
       R"({"description":"","end":{"dateTime":"2024-05-10T07:30:00+00:00","timeZone":"Europe/Berlin"},)" + texts +
           R"(,"start":{"dateTime":"2024-05-10T07:00:00+00:00","timeZone":"Europe/Berlin"},"summary":"Standup"})"},
      {"never drops the lines", timed_event(series_berlin + R"("tovra_recurrence_override":{"frequency":"NEVER","interval":"x"}})"),
       R"({"description":"","end":{"dateTime":"2024-05-10T07:30:00+00:00","timeZone":"Europe/Berlin"},)" + texts +
           R"(,"recurrence":[],"start":{"dateTime":"2024-05-10T07:00:00+00:00","timeZone":"Europe/Berlin"},"summary":"Standup"})"},
      {"monthly keeps exdate", timed_event(series_berlin + R"("tovra_recurrence_override":{"frequency":"MONTHLY","interval":1,"until":null}})"),
       R"({"description":"","end":{"dateTime":"2024-05-10T07:30:00+00:00","timeZone":"Europe/Berlin"},)" + texts +
           R"(,"recurrence":["RRULE:FREQ=MONTHLY;INTERVAL=1","EXDATE;TZID=Europe/Berlin:20240510T090000"],)"
           R"("start":{"dateTime":"2024-05-10T07:00:00+00:00","timeZone":"Europe/Berlin"},"summary":"Standup"})"},
      {"availability and popups",
       all_day_event(R"({"tovra_availability_override":"free","tovra_reminder_override":{"mode":"popup","minutes":[10,10,40320]}})"),
       R"({"description":"","end":{"date":"2024-05-11"},)" + texts +
           R"(,"reminders":{"overrides":[{"method":"popup","minutes":10},{"method":"popup","minutes":10},)"
           R"({"method":"popup","minutes":40320}],"useDefault":false},"start":{"date":"2024-05-10"},"summary":"Standup","transparency":"transparent"})"},
      {"no reminders", all_day_event(R"({"tovra_availability_override":"FREE","tovra_reminder_override":{"mode":"none"}})"),
       R"({"description":"","end":{"date":"2024-05-11"},)" + texts +
           R"(,"reminders":{"overrides":[],"useDefault":false},"start":{"date":"2024-05-10"},"summary":"Standup","transparency":"opaque"})"},
      {"zone-less rule", timed_event(R"({"tovra_recurrence_override":{"frequency":"DAILY","interval":3},"tovra_reminder_override":{"mode":"email"}})"),
       R"({"description":"","end":{"dateTime":"2024-05-10T07:30:00+00:00","timeZone":""},)" + texts +
           R"(,"recurrence":["RRULE:FREQ=DAILY;INTERVAL=3"],"start":{"dateTime":"2024-05-10T07:00:00+00:00","timeZone":""},"summary":"Standup"})"},
      {"frequency missing", timed_event(R"({"tovra_recurrence_override":{"interval":1}})"), "error: Repeat frequency is missing"},
      {"lower case", timed_event(R"({"tovra_recurrence_override":{"frequency":"weekly","interval":1}})"), "error: Repeat frequency is invalid"},
      {"interval 0", timed_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":0}})"), "error: Repeat interval is invalid"},
      {"interval 1000", timed_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":1000}})"), "error: Repeat interval is invalid"},
      {"interval 2.5", timed_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":2.5}})"), "error: Repeat interval is invalid"},
      {"interval 2.0", timed_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":2.0}})"), "error: Repeat interval is invalid"},
      {"interval text", timed_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":"2"}})"), "error: Repeat interval is invalid"},
      {"bad until", all_day_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":2,"until":"2024-6-30"}})"), "error: Repeat end date is invalid"},
      {"until without zone", timed_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":2,"until":"2024-06-30"}})"), "error: Repeat time zone is invalid"},
      {"unknown zone", timed_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":2,"until":"2024-06-30"}})", "Mars/Base"), "error: Repeat time zone is invalid"},
      {"skipped day", timed_event(R"({"tovra_recurrence_override":{"frequency":"DAILY","interval":1,"until":"2011-12-30"}})", "Pacific/Apia"), "error: Repeat end time does not exist"},
      {"six popups", all_day_event(R"({"tovra_reminder_override":{"mode":"popup","minutes":[1,2,3,4,5,6]}})"), "error: Google reminder list is invalid"},
      {"no popups", all_day_event(R"({"tovra_reminder_override":{"mode":"popup","minutes":[]}})"), "error: Google reminder list is invalid"},
      {"popup too far", all_day_event(R"({"tovra_reminder_override":{"mode":"popup","minutes":[40321]}})"), "error: Google reminder time is invalid"},
      {"popup negative", all_day_event(R"({"tovra_reminder_override":{"mode":"popup","minutes":[-5]}})"), "error: Google reminder time is invalid"},
      {"popup fraction", all_day_event(R"({"tovra_reminder_override":{"mode":"popup","minutes":[10.5]}})"), "error: Google reminder time is invalid"},
  };
  ExternalEvent broken = timed_event("{");
  EXPECT_EQ(body_of(broken), cases[0].want);
  for (const Case& c : cases) {
    // Names the case in a failure message, since all of them fail at the same line.
    SCOPED_TRACE(c.name);
    const ExternalEvent& e = std::string_view(c.name) == "not json" ? broken : c.event;
    EXPECT_EQ(body_of(e), c.want);
  }
}

// The end of the repeat day in the event's zone, checked against GNU date.
TEST(GoogleEventPayload, UntilInZones) {
  struct Case {
    const char* zone;
    const char* until;
    const char* want;
  };
  // Berlin is at UTC+2 in June, so 23:59:59 on 30 June is 21:59:59Z. In Santiago the clocks go
  // back at the end of 6 April 2024, from UTC-3 to UTC-4, so 23:59:59 comes at 02:59:59Z and again
  // at 03:59:59Z on 7 April. The rule must use the second, or the last repeated hour would fall
  // outside the repeat day.
  for (const Case& c : {Case{"Europe/Berlin", "2024-06-30", ";UNTIL=20240630T215959Z"},
                        // 23:59:59 happens twice: the later one.
                        Case{"America/Santiago", "2024-04-06", ";UNTIL=20240407T035959Z"}}) {
    SCOPED_TRACE(c.zone);
    // The zone inside the `-d` text tells GNU date how to read the local time, while the outer
    // `TZ=UTC` governs the output. The result ends in a newline, which the comparison further down
    // adds to its own side.
    const std::string oracle = run_command(std::string("TZ=UTC date -d 'TZ=\"") + c.zone + "\" " + c.until +
                                           " 23:59:59' +%Y%m%dT%H%M%SZ");
    // The event's own zone stays empty here; the zone is given only by the snapshot's
    // `start.timeZone`. A correct UNTIL therefore also shows that the payload falls back to the
    // snapshot.
    ExternalEvent e = timed_event(R"({"start":{"timeZone":")" + std::string(c.zone) +
                                  R"("},"tovra_recurrence_override":{"frequency":"WEEKLY","interval":2,"until":")" +
                                  c.until + R"("}})");
    auto body = google_event_payload(e);
    ASSERT_TRUE(body.ok()) << body.error().to_string();
    const std::string rule = (*body)["recurrence"][0].get<std::string>();
    EXPECT_EQ(rule, std::string("RRULE:FREQ=WEEKLY;INTERVAL=2") + c.want);
    // GNU date reads the instant back as the day's last second in the zone;
    // in a fold the hour before reads the same, so this is the later one.
    const std::string until = std::string(c.want).substr(7);
    // Cuts the compact text into a form `date` reads: 20240630T215959Z becomes "20240630
    // 21:59:59". With `-u` it is taken as UTC and printed as seconds since the epoch; `std::stoll`
    // later stops at the trailing newline.
    const std::string epoch = run_command("date -u -d '" + until.substr(0, 8) + " " + until.substr(9, 2) + ":" +
                                          until.substr(11, 2) + ":" + until.substr(13, 2) + "' +%s");
    const auto local_at = [&](long long seconds) {
      // Turns an instant back into local time in the case's zone, the reverse of the conversion
      // under test. The output keeps its newline, so the expected texts carry one too.
      return run_command("TZ=" + std::string(c.zone) + " date -d @" + std::to_string(seconds) + " '+%F %T'");
    };
    EXPECT_EQ(local_at(std::stoll(epoch)), std::string(c.until) + " 23:59:59\n");
    // In the fold both instants are valid readings of the same local text, so the direct
    // conversion by GNU date is not compared for Santiago. Instead the hour before must read the
    // same, which proves that the expected instant is the later of the two.
    if (std::string_view(c.zone) == "America/Santiago") {
      EXPECT_EQ(local_at(std::stoll(epoch) - 3600), std::string(c.until) + " 23:59:59\n");
    } else {
      EXPECT_EQ(";UNTIL=" + oracle, std::string(c.want) + "\n");
    }
    // The zone goes out with the start as well, so that the repeats keep their local time when the
    // offset changes.
    EXPECT_EQ((*body)["start"]["timeZone"], c.zone);
  }
  // All day: the date itself.
  auto body = google_event_payload(
      all_day_event(R"({"tovra_recurrence_override":{"frequency":"WEEKLY","interval":2,"until":"2024-06-30"}})"));
  ASSERT_TRUE(body.ok());
  // An all-day series has no zone, so UNTIL is a bare date with neither time nor Z. The same 30
  // June that became 21:59:59Z for Berlin stays 20240630 here.
  EXPECT_EQ((*body)["recurrence"], Json::array({"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20240630"}));
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars

namespace daxo_app_shared::external_calendars {
namespace {

constexpr const char* kAccount = "me@example.com";
// The id contains `#` and `@` so that the path encoding is tested: they become %23 and %40 in the
// next constant. A raw `#` would start a URL fragment and cut the path short.
constexpr const char* kRemote = "team#1@group.calendar.google.com";
constexpr const char* kEncodedEvents = "/calendar/v3/calendars/team%231%40group.calendar.google.com/events";

// Gives each test a connected, writable team calendar with one event, "e1", both at the fake and
// in the cache. Saves and deletes are run to their end inside the helpers, so a test can inspect
// the requests sent and the cached row straight afterwards.
class GoogleWrite : public GoogleStoreSession {
 protected:
  void SetUp() override {
    GoogleStoreSession::SetUp();
    calendar = connect(kAccount, kRemote, "Team", true, true);
    // The event goes to the fake first and is then read back through `cache`. That way `stored`
    // carries the etag the fake gave it, which the conditional requests need; a hand-built row
    // would have none.
    google.put_event(kAccount, kRemote,
                     {{"id", "e1"},
                      {"summary", "Standup"},
                      {"start", {{"dateTime", "2024-05-10T07:00:00Z"}}},
                      {"end", {{"dateTime", "2024-05-10T07:30:00Z"}}}});
    stored = cache("e1");
  }
  // Google's event as the sync would have cached it.
  ExternalEvent cache(const std::string& remote_id) {
    // Two layers must hold: the conversion succeeded, and it produced an event. EXPECT is used
    // because ASSERT needs a function returning void.
    auto read = external_event_from_google(kAccount, kRemote, *google.event(kRemote, remote_id));
    EXPECT_TRUE(read.ok() && *read);
    ExternalEvent e = **read;
    EXPECT_TRUE(external_event_row_upsert(store, e).ok());
    return e;
  }
  // A failed read is reported as a test failure and then returned as an absent row, so the caller
  // need not tell the two apart. An empty result with no reported failure means the row is not
  // cached.
  std::optional<ExternalEvent> row(const std::string& id) {
    auto got = external_event_get(store, id);
    EXPECT_TRUE(got.ok());
    return got.ok() ? *got : std::nullopt;
  }
  // Requests that would change an event at Google.
  std::size_t writes_sent() {
    std::size_t n = 0;
    for (const auto& r : google.requests_to(kEncodedEvents)) n += r.method != "GET";
    return n;
  }
  // The plain request of the signed-in user "u-1": no planned id and no series engine. Tests that
  // need either of them, or another owner or calendar, change the returned value before running
  // it.
  GoogleEventSaveRequest save_request(ExternalEvent event) {
    return GoogleEventSaveRequest{"u-1", calendar, std::move(event), store, std::nullopt, {}};
  }
  daxo::Result<ExternalEventWritten> save(ExternalEvent event) { return run(google_event_save(save_request(event))); }
  // Unlike a save, a delete is given no calendar id of its own. The calendar comes from the event,
  // which is why the device case further down changes `calendar_id` on the event itself.
  daxo::Result<ExternalEventWritten> remove(ExternalEvent event) {
    return run(external_event_delete_task("u-1", store, std::move(event)));
  }
  // A null value removes the key instead of storing a JSON null, which is how the tests make a
  // snapshot without an etag. The input must be readable JSON, because `Json::parse` throws
  // otherwise. `dump` writes the members anew, so the text may differ from the input even where
  // the values are equal.
  static std::string with(std::string source_json, const std::string& key, const Json& value) {
    Json j = Json::parse(source_json);
    if (value.is_null()) {
      j.erase(key);
    } else {
      j[key] = value;
    }
    return j.dump();
  }

  std::string calendar;
  ExternalEvent stored;
};

TEST_F(GoogleWrite, PatchIsConditionalAndTheCacheFollows) {
  ExternalEvent edited = stored;
  edited.title = "Standup (moved)";
  edited.source_json = with(stored.source_json, "tovra_availability_override", "free");
  // Taken before the save, because the PATCH gives the event a new etag at the fake. The header
  // must carry the version the user was editing, not the one that results.
  const std::string etag = Json::parse(stored.source_json)["etag"];
  daxo::Result<ExternalEventWritten> saved = save(edited);
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  EXPECT_EQ(saved->event_id, stored.id);
  const auto sent = google.requests_to(kEncodedEvents + std::string("/e1"));
  // Exactly one request: the save does not read the event before it or after it, and so must take
  // the new row from the PATCH answer.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(sent[0].header("If-Match"), etag);
  EXPECT_EQ(sent[0].query, "");
  const Json body = Json::parse(sent[0].body);
  EXPECT_EQ(body["transparency"], "transparent");
  // The `tovra_` members are instructions to the payload builder. They must be turned into
  // Google's own members, as the override was into `transparency`, and never be sent themselves.
  for (const auto& [key, value] : body.items()) EXPECT_FALSE(key.starts_with("tovra_")) << key;
  EXPECT_EQ((*google.event(kRemote, "e1"))["summary"], "Standup (moved)");
  const std::optional<ExternalEvent> now = row(stored.id);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->title, "Standup (moved)");
  // The new etag has to reach the cache. With the old one left in place, the next edit of this row
  // would be refused as stale even though nobody else had changed the event.
  EXPECT_EQ(Json::parse(now->source_json)["etag"], (*google.event(kRemote, "e1"))["etag"]);

  // The old version again: Google refuses, the cache keeps what it had.
  const ExternalEvent cached = *now;
  // `edited` still holds the etag from before the first save, so its If-Match no longer fits. The
  // whole row is compared afterwards, which also catches a partial update.
  daxo::Result<ExternalEventWritten> stale = save(edited);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), kEventChangedSinceOpened);
  EXPECT_EQ(row(stored.id), cached);
}

// The views read the cache on their own thread while saves commit rows.
TEST_F(GoogleWrite, ReadsWhileSavesCommit) {
  std::atomic<bool> done{false};
  // Runs until the saves are over and checks at each turn that exactly one row is visible. A save
  // that removed the old row and added the new one in separate commits could show zero rows or two
  // here. The list call may return nothing, and that is accepted; a result that does come back
  // must be a success.
  std::thread reader([&] {
    while (!done.load()) {
      if (auto listed = external_calendar_list_try(store)) {
        ASSERT_TRUE(listed->ok());
      }
      auto rows = external_events_in_window(store, std::nullopt);
      ASSERT_TRUE(rows.ok());
      ASSERT_EQ(rows->size(), 1u);
    }
  });
  ExternalEvent edited = stored;
  for (int round = 0; round < 6; ++round) {
    edited.title = "Standup " + std::to_string(round);
    daxo::Result<ExternalEventWritten> saved = save(edited);
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    // Continues from the row just saved, to have its fresh etag. Without this the second round
    // would send the first version again and be refused.
    edited = *row(stored.id);
  }
  // Must come before the join, since the reader leaves its loop only when it sees the flag.
  done.store(true);
  reader.join();
  EXPECT_EQ(row(stored.id)->title, "Standup 5");
}

// Every refusal that comes before a request sends no change to Google.
TEST_F(GoogleWrite, RefusalsSendNothing) {
  const std::string device = "external:device:calendar:local";
  {
    // The row is written straight into the database, so the connection's lock is held for it. The
    // inner block gives the lock up before the helpers that follow use the store.
    std::lock_guard g(store.connection->lock);
    SqlStatement st;
    // The database calls report an error as a value that tests true, so false means success here
    // and in the `run` check below.
    ASSERT_FALSE(store.connection->db.prepare(
        "INSERT INTO calendars(id,kind,account,remote_id,name,color_hex,writable) VALUES(?1,'device','',"
        "'local','Phone','#000000',1)",
        st));
    st.bind_text(1, device);
    ASSERT_FALSE(st.run().has_value());
  }
  const std::string read_only = connect(kAccount, "ro@group.calendar.google.com", "Shared", true, false, "reader");
  struct Case {
    const char* name;
    std::function<void(GoogleEventSaveRequest&)> change;
    std::string_view error;
  };
  // Makes a change that replaces one snapshot member. The closure copies `key` and `value`,
  // because it runs long after this call has returned. It starts from `stored` each time, so the
  // changes of different cases never add up.
  const auto json_with = [this](const std::string& key, Json value) {
    return [this, key, value](GoogleEventSaveRequest& r) { r.event.source_json = with(stored.source_json, key, value); };
  };
  // In If-Match, `*` matches whatever version exists, which would switch the condition off, so it
  // is refused like a blank, missing or non-text etag. The etag with a line break gets a different
  // message, since a control character cannot go into a header. A null passed to `json_with`
  // removes the member. The snapshot of "e2" is refused because the event itself points to "e1".
  const Case cases[] = {
      {"etag *", json_with("etag", "*"), kVersionUnavailable},
      {"etag blank", json_with("etag", "  "), kVersionUnavailable},
      {"no etag", json_with("etag", nullptr), kVersionUnavailable},
      {"etag number", json_with("etag", 5), kVersionUnavailable},
      {"control byte", json_with("etag", "\"1\n\""), kVersionInvalid},
      {"other id", json_with("id", "e2"), kSnapshotMismatch},
      {"not json", [](GoogleEventSaveRequest& r) { r.event.source_json = "{"; }, kSnapshotUnavailable},
      {"bad payload", json_with("tovra_recurrence_override", Json{{"frequency", "HOURLY"}, {"interval", 1}}),
       kRepeatFrequencyInvalid},
      {"read only", [&](GoogleEventSaveRequest& r) { r.calendar_id = read_only; }, kCalendarReadOnly},
      {"device", [&](GoogleEventSaveRequest& r) { r.calendar_id = device; }, kDeviceCalendarsUnavailable},
      {"unknown calendar", [](GoogleEventSaveRequest& r) { r.calendar_id = "external:google:calendar:gone"; },
       kCalendarUnavailable},
      {"other owner", [](GoogleEventSaveRequest& r) { r.owner = "u-2"; }, kAccountChangedBeforeSaving},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each case, built from `stored`, keeps one case's change from reaching
    // the next.
    GoogleEventSaveRequest request = save_request(stored);
    c.change(request);
    daxo::Result<ExternalEventWritten> saved = run(google_event_save(std::move(request)));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), c.error);
    EXPECT_EQ(writes_sent(), 0u);
    EXPECT_EQ(row(stored.id), stored);
  }
  // The same checks guard a delete.
  ExternalEvent no_etag = stored;
  no_etag.source_json = with(stored.source_json, "etag", nullptr);
  daxo::Result<ExternalEventWritten> removed = remove(no_etag);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message(), kVersionUnavailable);
  ExternalEvent on_device = stored;
  on_device.calendar_id = device;
  // The calendar kind is judged from the event's calendar id alone: the snapshot still has
  // Google's id and a good etag, yet the delete is refused before anything is sent.
  removed = remove(on_device);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message(), kDeviceCalendarsUnavailable);
  EXPECT_EQ(writes_sent(), 0u);
  EXPECT_TRUE(row(stored.id));
}

TEST_F(GoogleWrite, OwnerSwitchWhileTheTokenIsFetched) {
  // The handler switches the user before it answers, so the switch falls exactly between the start
  // of the save and the arrival of the token. The token itself is good; the save must fail on the
  // owner alone.
  google.server().route("/token", [this](const daxo::standin::RecordedRequest&) {
    sign_in_as("u-2");
    return daxo::standin::ScriptedReply::text(200, R"({"access_token":"access-me@example.com"})", "application/json");
  });
  daxo::Result<ExternalEventWritten> saved = save(stored);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), kAccountChangedDuringAuthorization);
  sign_in_as("u-1");
  // The token answer reads the owner again itself; the save's own check
  // comes after it, so a switch after the refresh is caught there too.
  google.server().route("/token", [](const daxo::standin::RecordedRequest&) {
    return daxo::standin::ScriptedReply::text(200, R"({"access_token":"access-me@example.com"})", "application/json");
  });
  GoogleEventSaveRequest request = save_request(stored);
  // Here the owner is wrong from the start, as "u-1" is signed in again. The message is therefore
  // the one for a change before saving, not the one for a change during authorization.
  request.owner = "u-0";
  EXPECT_EQ(run(google_event_save(std::move(request))).error().message(), kAccountChangedBeforeSaving);
  EXPECT_EQ(writes_sent(), 0u);
}

TEST_F(GoogleWrite, GoogleAnswers) {
  using Fault = daxo::standin::GoogleStandIn::Fault;
  struct Case {
    const char* name;
    Fault fault;
    std::string_view error;
  };
  // A 200 status is not enough for success: the answer must describe a live event, so one marked
  // cancelled counts as no saved event. The last field of the "dropped" fault cuts the connection
  // instead of answering, and the save reports that as a general failure.
  const Case cases[] = {
      {"expired", {401, daxo::standin::GoogleStandIn::error_body(401, "authError", "Invalid Credentials")},
       kAccessExpired},
      {"dropped", {200, "", "", true}, kCouldNotSaveEvent},
      {"cancelled answer", {200, R"({"id":"e1","status":"cancelled"})"}, kNoSavedEvent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault stays in force until it is replaced, so each round sets its own and the end of the
    // test clears it.
    google.set_events_fault(kRemote, c.fault);
    daxo::Result<ExternalEventWritten> saved = save(stored);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), c.error);
    // After any bad answer the cache keeps the old row, etag included, which is also what lets the
    // next case start from `stored`.
    EXPECT_EQ(row(stored.id), stored);
  }
  google.set_events_fault(kRemote, std::nullopt);
}

// A new event goes out as a POST without If-Match; its local row moves to
// Google's id. With a planned id, an attempt whose answer was lost is
// repeated without making a second event.
TEST_F(GoogleWrite, InsertsAndPlannedIds) {
  // The empty remote id marks the event as not yet at Google. The copied snapshot must be emptied
  // too, because it describes "e1" and holds that event's etag.
  ExternalEvent fresh = stored;
  fresh.id = "external:new:1";
  fresh.remote_id.clear();
  fresh.source_json = "{}";
  fresh.title = "Lunch";
  ASSERT_TRUE(external_event_row_upsert(store, fresh).ok());
  daxo::Result<ExternalEventWritten> saved = save(fresh);
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  const auto posts = google.requests_to(kEncodedEvents);
  ASSERT_EQ(posts.back().method, "POST");
  EXPECT_FALSE(posts.back().has_header("If-Match"));
  // The row under the temporary id must disappear when the row under Google's id is written;
  // otherwise the views would show the lunch twice.
  EXPECT_FALSE(row("external:new:1"));
  const std::optional<ExternalEvent> created = row(saved->event_id);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->title, "Lunch");
  EXPECT_EQ(created->calendar_id, calendar);

  // No local row belongs to the event in this part, so the planned id is the only thing that ties
  // a repeated attempt to the first one.
  fresh.id.clear();
  GoogleEventSaveRequest planned = save_request(fresh);
  planned.planned_id = "plannedid0001";
  const std::size_t before = google.event_count(kRemote);
  // Dropped twice: the client may send the POST again on a new connection
  // itself, and that answer is lost too. The event exists at Google once.
  google.drop_write_answers(2);
  // Passed as a copy, because the very same request is run three times.
  daxo::Result<ExternalEventWritten> lost = run(google_event_save(planned));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(), kCouldNotSaveEvent);
  EXPECT_EQ(google.event_count(kRemote), before + 1);
  // The repeat finds the planned id already taken. It then reads the event with a GET and caches
  // it as if its own insert had been answered, so the count at Google stays at one more than
  // before.
  daxo::Result<ExternalEventWritten> again = run(google_event_save(planned));
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(google.event_count(kRemote), before + 1);
  EXPECT_EQ(row(again->event_id)->remote_id, "plannedid0001");
  EXPECT_EQ(google.requests_to(kEncodedEvents).back().method, "GET");

  // The planned event was deleted at Google meanwhile.
  google.cancel_event(kAccount, kRemote, "plannedid0001");
  // A planned id that now belongs to a deleted event is an error. The save neither revives that
  // event nor reports success for something that is gone.
  daxo::Result<ExternalEventWritten> gone = run(google_event_save(planned));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), kPlannedEventDeleted);
}

// Series edits mark the months to fetch again instead of writing a row;
// "following" goes to the series engine, whose successor's months are marked.
TEST_F(GoogleWrite, SeriesScopes) {
  // With scope "all" the PATCH goes out once, but the cached row keeps its old title: one row
  // cannot stand for every occurrence, so the months are fetched again instead.
  ExternalEvent all = stored;
  all.source_json = with(stored.source_json, "tovra_edit_scope", "all");
  all.title = "Every standup";
  daxo::Result<ExternalEventWritten> saved = save(all);
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  EXPECT_EQ(writes_sent(), 1u);
  EXPECT_EQ(row(stored.id)->title, "Standup");
  // The marked range is the event's month with two days added on each side. For 10 May that is 1
  // May less two days, 29 April, to 1 June plus two days, 3 June.
  EXPECT_EQ(pending_of(calendar), R"([{"start":"2024-04-29","end":"2024-06-03"}])");

  // Clears the marks of the first part, so that the next check sees only those made for
  // "following".
  set_pending(calendar, "[]");
  ExternalEvent following = stored;
  following.source_json = with(stored.source_json, "tovra_edit_scope", "following");
  GoogleEventSaveRequest request = save_request(following);
  std::vector<SeriesRunRequest> runs;
  // Stands in for the series engine and records what it is asked. The short sleep makes the
  // coroutine really suspend, so the save has to wait for its result. The successor starts in
  // another month than the edited event, which gives it a range of its own.
  request.series = [&runs](SeriesRunRequest run) -> daxo::async::Task<daxo::Result<SeriesSplitOperation>> {
    runs.push_back(run);
    co_await daxo::async::sleep_for(std::chrono::milliseconds(1));
    SeriesSplitOperation done;
    done.master_id = "e1";
    done.boundary = Json{{"dateTime", "2024-07-01T07:00:00Z"}};
    done.successor = Json{{"id", "e1_R20240701"},
                          {"status", "confirmed"},
                          {"summary", "Standup"},
                          {"start", {{"dateTime", "2024-07-01T07:00:00Z"}}},
                          {"end", {{"dateTime", "2024-07-01T07:30:00Z"}}}};
    co_return done;
  };
  const std::uint64_t changes = store.changes();
  saved = run(google_event_save(request));
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].deletion);
  EXPECT_EQ(runs[0].calendar_remote_id, kRemote);
  EXPECT_EQ(writes_sent(), 1u);  // only the earlier PATCH
  // Marking and finishing each have to show in the change counter, which the views can watch. The
  // check asks for at least three steps and leaves room for more.
  EXPECT_GE(store.changes(), changes + 3);
  // Two ranges: May for the edited event, and July for the successor that starts on 1 July, from
  // 29 June to 3 August by the same two-day margin.
  EXPECT_EQ(pending_of(calendar),
            R"([{"start":"2024-04-29","end":"2024-06-03"},{"start":"2024-06-29","end":"2024-08-03"}])");

  // A failure after the marking keeps the months marked.
  set_pending(calendar, "[]");
  google.revoke(kAccount);
  // The token is gone, so the save fails, but the marking was done before that point and is not
  // undone. Months marked without need cost a fetch; months left unmarked could show old
  // occurrences.
  EXPECT_FALSE(save(all).ok());
  EXPECT_EQ(pending_of(calendar), R"([{"start":"2024-04-29","end":"2024-06-03"}])");
}

TEST_F(GoogleWrite, DeleteAnswers) {
  // Deleted: the row goes. Again with the old version: 412, and the check
  // finds it cancelled, so that is success too.
  daxo::Result<ExternalEventWritten> removed = remove(stored);
  ASSERT_TRUE(removed.ok()) << removed.error().to_string();
  EXPECT_FALSE(row(stored.id));
  EXPECT_EQ((*google.event(kRemote, "e1"))["status"], "cancelled");
  // Puts the row back with its old etag, so the second delete has both a stale version to send and
  // a row to remove.
  ASSERT_TRUE(external_event_row_upsert(store, stored).ok());
  removed = remove(stored);
  ASSERT_TRUE(removed.ok()) << removed.error().to_string();
  EXPECT_EQ(google.requests_to(kEncodedEvents + std::string("/e1")).back().method, "GET");
  EXPECT_FALSE(row(stored.id));

  // Already gone with the version we hold: 410.
  ExternalEvent gone = stored;
  // The snapshot is taken from the cancelled event and so has its current etag. The condition now
  // holds, and the answer is about the event being gone. No row is cached at this point, and the
  // delete still succeeds.
  gone.source_json = google.event(kRemote, "e1")->dump();
  ASSERT_TRUE(remove(gone).ok());

  // Changed at Google since loaded: the check finds it alive.
  google.put_event(kAccount, kRemote,
                   {{"id", "e2"}, {"summary", "Review"}, {"start", {{"date", "2024-05-12"}}}, {"end", {{"date", "2024-05-13"}}}});
  const ExternalEvent e2 = cache("e2");
  // Putting the event again gives it a new version, while `e2` keeps the first. The conditional
  // delete fails, and since the check finds the event alive, the row must stay for the user to
  // look at again.
  google.put_event(kAccount, kRemote,
                   {{"id", "e2"}, {"summary", "Review!"}, {"start", {{"date", "2024-05-12"}}}, {"end", {{"date", "2024-05-13"}}}});
  removed = remove(e2);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message(), kEventChangedSinceLoaded);
  EXPECT_TRUE(row(e2.id));

  // Not at Google: the status, not the body.
  ExternalEvent unknown = e2;
  unknown.remote_id = "nope";
  // The snapshot's id has to change with the remote id, or the request would be refused as a
  // mismatch before it reached Google. The local id is still that of "e2", so the check below
  // shows that its row was not deleted.
  unknown.source_json = with(e2.source_json, "id", "nope");
  removed = remove(unknown);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message(), "Google Calendar returned HTTP 404 Not Found");
  EXPECT_TRUE(row(e2.id));
  // A delete reports a 401 by its HTTP status, while a save turns the same status into the text
  // for expired access.
  google.set_events_fault(kRemote, daxo::standin::GoogleStandIn::Fault{401, "{}"});
  removed = remove(e2);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message(), "Google Calendar returned HTTP 401 Unauthorized");
  google.set_events_fault(kRemote, std::nullopt);
}

TEST_F(GoogleWrite, DeleteStartClaimsTheSlot) {
  ExternalEventTaskSlot task_slot = make_client_task_slot<ExternalEventWritten>();
  // The delay keeps the first delete running while the second start is tried; without it the slot
  // might already be free again.
  google.set_latency(std::chrono::milliseconds(200));
  ASSERT_TRUE(external_event_delete_start(slot, task_slot, stored).ok());
  daxo::Status second = external_event_delete_start(slot, task_slot, stored);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "task already in progress");
  {
    // The task writes its status from elsewhere, so the slot's lock is taken to read it and
    // released before the polling begins.
    std::lock_guard g(task_slot->lock);
    EXPECT_EQ(task_slot->status, kDeletingEventStatus);
  }
  std::optional<ClientTaskOutcome<ExternalEventWritten>> outcome;
  // Waits at most 1000 times 10 ms, about ten seconds. Taking the outcome also ends the loop, as
  // the assignment is part of the condition.
  for (int i = 0; i < 1000 && !(outcome = task_slot->take_outcome()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<ExternalEventWritten>(*outcome));
  EXPECT_FALSE(row(stored.id));
  // Signed out: nothing starts.
  {
    // The client state is locked just for the change; the block ends before the next start, which
    // reads the user itself.
    ClientStateLock client = lock_client_state();
    client->user_uuid.clear();
  }
  // The slot was emptied by taking the outcome, so the refusal comes from the missing user and not
  // from a task still in progress.
  daxo::Status signed_out = external_event_delete_start(slot, task_slot, stored);
  ASSERT_FALSE(signed_out.ok());
  EXPECT_EQ(signed_out.error().message(), kSignInFirst);
}


// Cached occurrences of the series "s1" (and the series row itself), with
// Google's original start of each.
class GoogleScopedDelete : public GoogleWrite {
 protected:
  void SetUp() override {
    GoogleWrite::SetUp();
    google.put_event(kAccount, kRemote,
                     {{"id", "s1"},
                      {"summary", "Weekly"},
                      {"recurrence", {"RRULE:FREQ=WEEKLY"}},
                      {"start", {{"dateTime", "2024-05-03T07:00:00Z"}, {"timeZone", "UTC"}}},
                      {"end", {{"dateTime", "2024-05-03T08:00:00Z"}, {"timeZone", "UTC"}}}});
    series = cache("s1");
    // A second calendar holds a row with the same remote id "s1". Deletes must match on the
    // calendar as well as the series, and a row lost from here shows up as a missing second "s1"
    // in `cached_ids`.
    other_calendar = connect(kAccount, "other@group.calendar.google.com", "Other", true, true);
    ExternalEvent elsewhere = occurrence_row("2024-05-10T07:00:00Z");
    elsewhere.id = "external:elsewhere";
    elsewhere.calendar_id = other_calendar;
    elsewhere.remote_id = "s1";
    ASSERT_TRUE(external_event_row_upsert(store, elsewhere).ok());
  }
  // An occurrence whose original start is `original` (a date or a date-time).
  ExternalEvent occurrence_row(const std::string& original) {
    ExternalEvent e = stored;
    e.remote_id = "s1_" + original;
    e.id = "external:occ:" + original;
    const std::string key = original.size() == 10 ? "date" : "dateTime";
    e.source_json = Json{{"id", e.remote_id}, {"etag", "\"1\""}, {"recurringEventId", "s1"},
                         {"originalStartTime", {{key, original}}}}.dump();
    return e;
  }
  // The same, cached.
  ExternalEvent occurrence(const std::string& original) {
    ExternalEvent e = occurrence_row(original);
    EXPECT_TRUE(external_event_row_upsert(store, e).ok());
    return e;
  }
  // Lists the remote ids of all calendars, sorted and with duplicates kept. "s1" appears twice
  // while both calendars have their series row, and once when the team calendar's row is gone.
  std::vector<std::string> cached_ids() {
    std::vector<std::string> out;
    auto all = external_events_in_window(store, std::nullopt);
    EXPECT_TRUE(all.ok());
    if (all.ok())
      for (const ExternalEvent& e : *all) out.push_back(e.remote_id);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Writes the scope into the event's snapshot, where the delete looks for it, and leaves the
  // engine empty for the test to fill in.
  ScopedDeleteRequest scoped(ExternalEvent event, const std::string& scope) {
    event.source_json = with(event.source_json, "tovra_edit_scope", scope);
    return ScopedDeleteRequest{calendar, std::move(event), "u-1", store, {}};
  }

  ExternalEvent series;
  std::string other_calendar;
};

TEST_F(GoogleScopedDelete, RowsFromABoundary) {
  struct Case {
    Json boundary;
    std::vector<std::string> originals;
    std::vector<std::string> kept;  // of the originals
  };
  // Instants are compared, not texts, and the boundary itself is deleted. 09:00+02:00 is 07:00Z,
  // so 07:00:00Z goes and 06:59:59Z stays. A date boundary counts from midnight UTC: 23:30-01:00
  // on 9 May is 00:30Z on 10 May and goes, while 23:30Z on 9 May stays.
  const Case cases[] = {
      {Json{{"dateTime", "2024-05-10T09:00:00+02:00"}},
       {"2024-05-10T06:59:59Z", "2024-05-10T07:00:00Z", "2024-05-17T07:00:00Z", "2024-05-03"},
       {"2024-05-03", "2024-05-10T06:59:59Z"}},
      {Json{{"date", "2024-05-10"}},
       {"2024-05-10T00:30:00Z", "2024-05-09T23:30:00-01:00", "2024-05-09T23:30:00Z"},
       {"2024-05-09T23:30:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boundary.dump());
    for (const std::string& o : c.originals) occurrence(o);
    // The team calendar's series row goes together with the occurrences. The expected list
    // therefore has a single "s1", the row of the other calendar, and "e1", which belongs to no
    // series.
    ASSERT_TRUE(external_series_rows_delete(store, calendar, "s1", c.boundary).ok());
    std::vector<std::string> want = {"e1", "s1"};  // "s1" of the other calendar
    for (const std::string& k : c.kept) want.push_back("s1_" + k);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(cached_ids(), want);
    // Removes what survived and caches the series row again, so the next case starts from the same
    // rows.
    for (const std::string& k : c.kept) ASSERT_TRUE(external_event_row_delete(store, "external:occ:" + k).ok());
    series = cache("s1");
  }
  const std::uint64_t changes = store.changes();
  // A boundary without a usable date or date-time is refused before any row is touched; the
  // unchanged counter shows that not even a notice went out.
  daxo::Status missing = external_series_rows_delete(store, calendar, "s1", Json{{"dateTime", 5}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), kSplitBoundaryMissing);
  EXPECT_EQ(store.changes(), changes);
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"e1", "s1", "s1"}));
}

TEST_F(GoogleScopedDelete, AllDeletesTheSeriesAndItsOccurrences) {
  occurrence("2024-05-10T07:00:00Z");
  occurrence("2024-05-17T07:00:00Z");
  // Only the exact "following" goes to the engine.
  for (const Json& scope : {Json("all"), Json(1), Json("Following")}) {
    SCOPED_TRACE(scope.dump());
    ScopedDeleteRequest request = scoped(series, "all");
    request.event.source_json = with(series.source_json, "tovra_edit_scope", scope);
    bool engine = false;
    // Fails if it is ever called, so a wrong turn into the engine breaks the success check as well
    // as the flag.
    request.series = [&engine](SeriesRunRequest) -> daxo::async::Task<daxo::Result<SeriesSplitOperation>> {
      engine = true;
      co_await daxo::async::sleep_for(std::chrono::milliseconds(1));
      co_return daxo::make_error_owned("not here");
    };
    daxo::Result<ExternalEventWritten> done = run(external_event_delete_scoped(std::move(request)));
    ASSERT_TRUE(done.ok()) << done.error().to_string();
    EXPECT_FALSE(engine);
    // The other calendar's row of the same remote id stays.
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"e1", "s1"}));
    EXPECT_EQ((*google.event(kRemote, "s1"))["status"], "cancelled");
    // Live again at Google and cached, for the next scope.
    google.put_event(kAccount, kRemote, {{"id", "s1"}, {"status", "confirmed"}, {"summary", "Weekly"},
                                         {"start", {{"dateTime", "2024-05-03T07:00:00Z"}}},
                                         {"end", {{"dateTime", "2024-05-03T08:00:00Z"}}}});
    series = cache("s1");
  }
}

TEST_F(GoogleScopedDelete, FollowingGoesThroughTheEngine) {
  occurrence("2024-05-03T07:00:00Z");
  occurrence("2024-05-10T07:00:00Z");
  // The user picks 17 May, but the engine answers with 10 May as the boundary. The rows are cut at
  // the engine's boundary, so the 10 May occurrence has to go too.
  ExternalEvent chosen = occurrence("2024-05-17T07:00:00Z");
  ScopedDeleteRequest request = scoped(chosen, "following");
  std::vector<SeriesRunRequest> runs;
  bool fail = true;
  request.series = [&](SeriesRunRequest r) -> daxo::async::Task<daxo::Result<SeriesSplitOperation>> {
    runs.push_back(r);
    co_await daxo::async::sleep_for(std::chrono::milliseconds(1));
    if (fail) co_return daxo::make_error_owned("Google series step failed");
    SeriesSplitOperation op;
    op.master_id = "s1";
    op.boundary = Json{{"dateTime", "2024-05-10T07:00:00Z"}};
    co_return op;
  };
  // The engine fails: the counter moved first, the cache is untouched.
  const std::uint64_t changes = store.changes();
  daxo::Result<ExternalEventWritten> failed = run(external_event_delete_scoped(request));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Google series step failed");
  // One step only: the change is announced before the engine runs. The six rows are "e1", both
  // "s1" rows and the three occurrences.
  EXPECT_EQ(store.changes(), changes + 1);
  EXPECT_EQ(cached_ids().size(), 6u);
  fail = false;
  // The same request runs again with the engine now succeeding, since `fail` is captured by
  // reference.
  ASSERT_TRUE(run(external_event_delete_scoped(request)).ok());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[1].deletion);
  EXPECT_EQ(cached_ids(), (std::vector<std::string>{"e1", "s1", "s1_2024-05-03T07:00:00Z"}));
  // The delete sends nothing to Google itself on this path; changes there are left to the engine.
  EXPECT_EQ(writes_sent(), 0u);
}

TEST_F(GoogleScopedDelete, RefusalsTouchNothing) {
  const std::string read_only = connect(kAccount, "ro@group.calendar.google.com", "Shared", true, false, "reader");
  struct Case {
    const char* name;
    std::function<void(ScopedDeleteRequest&)> change;
    std::string_view error;
  };
  // The second case names two writable calendars, one in the request and another in the event, and
  // is refused all the same because they differ.
  const Case cases[] = {
      {"read only", [&](ScopedDeleteRequest& r) { r.calendar_id = read_only; }, kReadOnlyOrUnavailable},
      {"other calendar", [&](ScopedDeleteRequest& r) { r.event.calendar_id = other_calendar; }, kReadOnlyOrUnavailable},
      {"unknown", [](ScopedDeleteRequest& r) { r.calendar_id = "external:none"; }, kCalendarUnavailable},
      {"other owner", [](ScopedDeleteRequest& r) { r.owner = "u-7"; }, kAccountChangedBeforeSaving},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t tokens = google.requests_to("/token").size();
    ScopedDeleteRequest request = scoped(series, "all");
    c.change(request);
    daxo::Result<ExternalEventWritten> done = run(external_event_delete_scoped(std::move(request)));
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), c.error);
    // The first three cases must be refused before a token is asked for. For the wrong owner the
    // test leaves open whether one was fetched.
    if (std::string_view(c.name) != "other owner") {
      EXPECT_EQ(google.requests_to("/token").size(), tokens);
    }
    EXPECT_EQ(writes_sent(), 0u);
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"e1", "s1", "s1"}));
  }
}

class GoogleSeriesRecovery : public GoogleScopedDelete {
 protected:
  void SetUp() override {
    GoogleScopedDelete::SetUp();
    occurrence("2024-05-03T07:00:00Z");
    occurrence("2024-05-10T07:00:00Z");
    occurrence("2024-05-17T07:00:00Z");
    // Connecting and caching may leave months pending, and an earlier test may have left a review
    // entry. Both are cleared so that the tests see only what the recovery does.
    set_pending(calendar, "[]");
    (void)series_review_take("u-1");
  }
  // An operation of "u-1" that stopped halfway. Whether it is a deletion or an edit is told by
  // `successor_body`: set for an edit, absent for a deletion. Its `calendar_id` is Google's id for
  // the calendar, not the local one.
  SeriesSplitOperation unfinished(bool deletion) {
    SeriesSplitOperation op;
    op.operation_id = "op-1";
    op.owner = "u-1";
    op.account = kAccount;
    op.calendar_id = kRemote;
    op.master_id = "s1";
    op.boundary = Json{{"dateTime", "2024-05-10T07:00:00Z"}};
    if (!deletion) op.successor_body = Json{{"summary", "Weekly (new)"}};
    return op;
  }
  // The owner is fixed to "u-1", whoever is signed in. `identity` is the operation the caller
  // means, and may be absent.
  daxo::Result<std::monostate> recover(SeriesRecoveryMode mode, std::optional<std::string> identity) {
    return run(google_series_recovery(SeriesRecoveryRequest{fake.engine(), "u-1", std::move(identity), store, mode}));
  }
  FakeSeriesEngine fake;
};

TEST_F(GoogleSeriesRecovery, DecisionTable) {
  using Mode = SeriesRecoveryMode;
  const std::vector<std::string> all_rows = {"e1", "s1", "s1", "s1_2024-05-03T07:00:00Z", "s1_2024-05-10T07:00:00Z",
                                             "s1_2024-05-17T07:00:00Z"};
  struct Case {
    const char* name;
    std::optional<SeriesSplitOperation> stored;
    Mode mode;
    // Compared with the stored operation's id. Resume accepts its absence, Stop does not, and a
    // different id means that the operation was replaced in the meantime.
    std::optional<std::string> identity;
    std::string error;  // empty: success
    bool marked;        // the calendar's months pending again
    std::vector<std::string> rows;
    int resumes;
  };
  SeriesSplitOperation complete = unfinished(true);
  complete.complete = true;
  // Only a resumed deletion removes rows: the series row and the occurrences from 10 May on. A
  // resumed edit and a stopped deletion leave the rows and mark the months, as the fetch brings
  // the true state. A complete operation, or none at all, is a success with nothing to do. The
  // cases with an error neither mark months nor run the engine.
  const Case cases[] = {
      {"nothing stored", std::nullopt, Mode::Resume, std::nullopt, "", false, all_rows, 0},
      {"nothing stored, stop", std::nullopt, Mode::Stop, "op-1", "", false, all_rows, 0},
      {"stop without identity", unfinished(true), Mode::Stop, std::nullopt, std::string(kIdentityMissing), false, all_rows, 0},
      {"replaced", unfinished(true), Mode::Resume, "op-0", std::string(kChangeReplaced), false, all_rows, 0},
      {"replaced, stop", unfinished(true), Mode::Stop, "op-0", std::string(kChangeReplaced), false, all_rows, 0},
      {"complete", complete, Mode::Resume, std::nullopt, "", false, all_rows, 0},
      {"deletion resumed", unfinished(true), Mode::Resume, std::nullopt, "", true,
       {"e1", "s1", "s1_2024-05-03T07:00:00Z"}, 1},
      {"edit resumed", unfinished(false), Mode::Resume, "op-1", "", true, all_rows, 1},
      {"deletion stopped", unfinished(true), Mode::Stop, "op-1", "", true, all_rows, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake and the marks carry over from case to case, so they are reset before each one.
    fake.stored.clear();
    fake.resumes = 0;
    if (c.stored) fake.stored["u-1"] = *c.stored;
    set_pending(calendar, "[]");
    daxo::Result<std::monostate> done = recover(c.mode, c.identity);
    if (c.error.empty()) {
      EXPECT_TRUE(done.ok()) << done.error().to_string();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().message(), c.error);
    }
    EXPECT_EQ(pending_of(calendar) != "[]", c.marked) << pending_of(calendar);
    EXPECT_EQ(cached_ids(), c.rows);
    EXPECT_EQ(fake.resumes, c.resumes);
    // Stopping sets both flags: abandoned tells how the operation ended, and complete keeps it
    // from being resumed.
    if (std::string_view(c.name) == "deletion stopped") {
      EXPECT_TRUE(fake.stored["u-1"].abandoned);
      EXPECT_TRUE(fake.stored["u-1"].complete);
    }
    // Put the deleted rows back for the next case.
    for (const char* o : {"2024-05-10T07:00:00Z", "2024-05-17T07:00:00Z"}) occurrence(o);
    series = cache("s1");
  }
  EXPECT_EQ(writes_sent(), 0u);
}

TEST_F(GoogleSeriesRecovery, FailuresLeaveItForReview) {
  // The engine's step fails: the operation is published for review.
  fake.stored["u-1"] = unfinished(true);
  // With the engine failing, the months must not be marked either; the check on the pending list
  // below relies on `SetUp` having cleared it.
  fake.resume_fails = true;
  daxo::Result<std::monostate> failed = recover(SeriesRecoveryMode::Resume, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Google series step failed");
  // Asking as another user returns nothing and also leaves the entry in place, since "u-1" can
  // still take it afterwards. Taking it as "u-1" removes it, so the second try is empty.
  EXPECT_FALSE(series_review_take("u-2"));
  std::optional<SeriesReviewEntry> review = series_review_take("u-1");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->operation.operation_id, "op-1");
  EXPECT_FALSE(series_review_take("u-1"));
  EXPECT_EQ(pending_of(calendar), "[]");

  // The account's token is gone: published too, with the token's error.
  fake.resume_fails = false;
  google.revoke(kAccount);
  failed = recover(SeriesRecoveryMode::Resume, "op-1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), kCouldNotRefresh);
  EXPECT_TRUE(series_review_take("u-1"));
  // Still the one call from the first attempt: without a token the recovery ends before it reaches
  // the engine.
  EXPECT_EQ(fake.resumes, 1);

  // A stop by someone else than the signed-in user changes nothing.
  sign_in_as("u-2");
  failed = recover(SeriesRecoveryMode::Stop, "op-1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), kAccountChangedBeforeSaving);
  EXPECT_FALSE(fake.stored["u-1"].abandoned);
}

TEST_F(GoogleSeriesRecovery, StartClaimsTheSlot) {
  fake.stored["u-1"] = unfinished(false);
  auto slot_handle = make_client_task_slot<std::monostate>();
  const SeriesEngine engine = fake.engine();
  // The recovery waits for the engine's lock while it is held.
  std::optional<daxo::async::Permit> held = series_split_lock().try_lock();
  ASSERT_TRUE(held);
  ASSERT_TRUE(google_series_recovery_start(engine, slot, slot_handle, "op-1", SeriesRecoveryMode::Stop).ok());
  daxo::Status second = google_series_recovery_start(engine, slot, slot_handle, "op-1", SeriesRecoveryMode::Resume);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "task already in progress");
  {
    std::lock_guard g(slot_handle->lock);
    EXPECT_EQ(slot_handle->status, ui_text(kFinishingChange));
  }
  EXPECT_FALSE(slot_handle->has_outcome());
  // Gives up the permit, and only now can the recovery go on and finish.
  held.reset();
  std::optional<ClientTaskOutcome<std::monostate>> outcome;
  for (int i = 0; i < 1000 && !(outcome = slot_handle->take_outcome()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->index(), 0u);
  // The first request, a stop, is the one that ran. The second, a resume, was turned away and left
  // no trace on the operation.
  EXPECT_TRUE(fake.stored["u-1"].abandoned);
}
}  // namespace
}  // namespace daxo_app_shared::external_calendars
