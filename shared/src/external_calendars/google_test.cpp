// Google access and the listings against the Google stand-in on loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/ids/digest.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "external_calendars/google_access.hpp"
#include "external_calendars/google_listings.hpp"
#include "external_calendars/tests/google_test_support.hpp"
#include "quorrel_base/log.hpp"

namespace daxo_app_shared::external_calendars {
namespace {

using nlohmann::json;
using Fault = daxo::standin::GoogleStandIn::Fault;
using TokenReply = daxo::standin::GoogleStandIn::TokenReply;

// The round trip runs first and needs nothing installed, so the encoder is still checked on a
// machine where the comparison with Node ends in a skip.
TEST(GoogleForms, EncoderMatchesUrlSearchParams) {
  // Each text would come back changed if some character were left raw. In "a b+c" the space is
  // sent as a plus, so the real plus must become %2B or both would decode to spaces; "%41%" with
  // unescaped percent signs would decode to begin with "A".
  const std::vector<std::string> hostile{
      "ann@example.com", "a b+c", "#hash?x=1&y=2", "/slash\\back", "ünïcödé ✓", "~!'()*-._", "%41%", "\t\r\n", ""};
  for (const auto& text : hostile)
    EXPECT_EQ(daxo::standin::GoogleStandIn::decode_component(form_encode(text)), text) << text;
  // Node's URLSearchParams is the oracle of the pair encoding.
  std::string script = "const p=new URLSearchParams();";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    // The keys k0, k1 and so on are distinct, and the vector is filled in the same order as the
    // append calls, because the final comparison is of one whole string and depends on pair order.
    pairs.emplace_back("k" + std::to_string(i), hostile[i]);
    // A JSON dump doubles as a JavaScript string literal: quotes, backslashes and control
    // characters come out escaped, so the hostile texts can be pasted into the script without
    // ending a literal early.
    json key = pairs.back().first, value = hostile[i];
    script += "p.append(" + key.dump() + "," + value.dump() + ");";
  }
  // Written with process.stdout.write because console.log would add a newline, which the exact
  // comparison below would have to account for.
  script += "process.stdout.write(p.toString());";
  // The script goes through a file because its texts contain both kinds of quotes, which would
  // break the shell's own quoting if it were passed on the command line.
  const std::string path = ::testing::TempDir() + "/form_oracle.js";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    // Closing flushes the buffered text; node starts right after this and has to find the complete
    // script on disk.
    std::fclose(f);
  }
  // When node is missing the shell complains on stderr, which is dropped, so the output is empty
  // and the test is skipped instead of failed.
  const std::string node = run_command("node '" + path + "' 2>/dev/null");
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(form_encode_pairs(pairs), node);
}

// The expected digests come from the sha256sum tool and not from the project's digest code, so a
// change in the hashed fields, their order or their separator shows up here. Such a change would
// give already stored refresh tokens and local ids different keys.
TEST(GoogleForms, KeysAndIdsAgainstSha256sum) {
  const std::string key = google_refresh_token_key("u-1", "client.apps.googleusercontent.com", "ann@example.com");
  // The doubled backslash leaves \000 for the shell's printf, which turns it into a NUL byte
  // between the fields. The separator keeps "ab" + "c" apart from "a" + "bc". The cut drops the
  // file name column that sha256sum prints after the 64 hexadecimal digits.
  const std::string expected =
      run_command("printf 'u-1\\000client.apps.googleusercontent.com\\000ann@example.com' | sha256sum | cut -c1-64");
  EXPECT_EQ(key, std::string(kRefreshTokenKeyPrefix) + expected.substr(0, 64));
  const std::string calendar = external_calendar_local_id(ExternalCalendarKind::Google, "calendar", "ann@example.com", "c@group");
  // The hashed order differs from the visible one: the digest covers "calendar", then "google",
  // the account and the remote id, while the prefix in front of it reads google before calendar.
  EXPECT_EQ(calendar, "external:google:calendar:" +
                          run_command("printf 'calendar\\000google\\000ann@example.com\\000c@group' | sha256sum | cut -c1-64").substr(0, 64));
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  // A code with no known reason phrase still gives a usable text, so an error message can be built
  // for whatever number the server sends.
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

TEST(GoogleResponses, TokenAndCalendarErrorTexts) {
  // Both tables of this test share the struct, but the second loop does not read for_refresh; the
  // value there is just a filler.
  struct Case {
    unsigned status;
    const char* body;
    bool for_refresh;
    const char* text;
  };
  // The first two rows send the same body and differ in for_refresh alone: an invalid_grant asks
  // for a reconnect only during a refresh. An error member that is not a text becomes
  // unknown_error, and a blank description is left out. "Unreadable" means the body failed to
  // parse, a duplicate member included; "invalid" means it parsed but a needed member is absent or
  // has the wrong type.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", true,
       "Google Calendar authorization expired or was revoked. Reconnect this Google account to continue syncing "
       "(Google: invalid_grant)"},
      {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", false,
       "Google Calendar authorization failed (HTTP 400 Bad Request, invalid_grant): Token has been expired or revoked."},
      {400, R"({"error":"invalid_client"})", true, "Google Calendar authorization failed (HTTP 400 Bad Request, invalid_client)"},
      {400, R"({"error":7,"error_description":"   "})", true, "Google Calendar authorization failed (HTTP 400 Bad Request, unknown_error)"},
      {502, "<html>502</html>", true, "Google OAuth returned an unreadable token response"},
      {200, R"({"token_type":"Bearer"})", true, "Google OAuth returned an invalid token response"},
      {200, R"({"access_token":"a","access_token":"b"})", true, "Google OAuth returned an unreadable token response"},
      {200, R"({"access_token":"a","refresh_token":5})", true, "Google OAuth returned an invalid token response"},
  };
  for (const Case& c : cases) {
    auto r = read_google_token_response(static_cast<std::uint16_t>(c.status), c.body, c.for_refresh);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().message(), c.text) << c.body;
  }
  // An explicit null for the refresh token counts as absent, in contrast to the number 5 above,
  // which is refused. The blank after the closing brace checks that trailing whitespace is
  // accepted.
  auto ok = read_google_token_response(200, R"({"access_token":"a","refresh_token":null} )", true);
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->refresh_token.has_value());

  // Kept in a named variable because the table below stores only its c_str() pointer, which has to
  // stay valid until the loop has finished.
  const std::string rate_limited = daxo::standin::GoogleStandIn::error_body(403, "rateLimitExceeded", "Rate Limit Exceeded");
  // A 401 has a fixed text whatever message the body carries. For the other failures Google's
  // message is appended only when error is an object with a non-blank message; an empty body, a
  // plain text error or a blank message leaves just the status.
  const Case calendar_cases[] = {
      {401, R"({"error":{"message":"whatever"}})", false, "Google Calendar access expired; reconnect this account"},
      {403, rate_limited.c_str(), false,
       "Google Calendar returned HTTP 403 Forbidden: Rate Limit Exceeded"},
      {404, "", false, "Google Calendar returned HTTP 404 Not Found"},
      {404, R"({"error":"text"})", false, "Google Calendar returned HTTP 404 Not Found"},
      {500, R"({"error":{"message":"  "}})", false, "Google Calendar returned HTTP 500 Internal Server Error"},
      {200, "not json", false, "Google Calendar returned invalid data"},
  };
  for (const Case& c : calendar_cases) {
    auto r = google_read_json_response(static_cast<std::uint16_t>(c.status), c.body);
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().message(), c.text) << c.status;
  }
}

TEST(GoogleEvents, MappingTable) {
  // The mapper returns an optional inside a result: an error for an unusable event, an empty
  // optional for one to be skipped, and otherwise the mapped event.
  auto map = [](const char* text) { return external_event_from_google("ann@example.com", "cal-1", json::parse(text)); };
  // This event has no id either, yet it is no error: the cancelled status is looked at before the
  // required members.
  EXPECT_FALSE(map(R"({"status":"cancelled"})")->has_value());
  struct Bad {
    const char* event;
    std::string_view text;
  };
  // The second row lacks id, start and end and reports the id, so that check comes first. An event
  // is all-day only when both ends carry a date; with a date on one side and a dateTime on the
  // other it is treated as timed, and the side without dateTime is named. In the last two rows the
  // date parser's own text is passed through: a month without its leading zero, and a time without
  // an offset.
  const Bad bad[] = {
      {"[]", kEventHasNoId},
      {R"({"status":"confirmed"})", kEventHasNoId},
      {R"({"id":"","start":{},"end":{}})", kEventHasNoId},
      {R"({"id":"e","end":{}})", kEventHasNoStart},
      {R"({"id":"e","start":{}})", kEventHasNoEnd},
      {R"({"id":"e","start":{"date":"2024-05-10"},"end":{"dateTime":"2024-05-10T10:00:00Z"}})", kTimedEventHasNoStart},
      {R"({"id":"e","start":{"dateTime":"2024-05-10T10:00:00Z"},"end":{"date":"2024-05-11"}})", kTimedEventHasNoEnd},
      {R"({"id":"e","start":{"date":"2024-5-10"},"end":{"date":"2024-05-11"}})", "input contains invalid characters"},
      {R"({"id":"e","start":{"dateTime":"2024-05-10T10:00:00"},"end":{"dateTime":"2024-05-10T11:00:00Z"}})",
       "premature end of input"},
  };
  for (const Bad& b : bad) {
    auto r = map(b.event);
    ASSERT_FALSE(r.ok()) << b.event;
    EXPECT_EQ(r.error().to_string(), b.text) << b.event;
  }
  auto all_day = map(R"({"id":"e1","start":{"date":"2024-05-10"},"end":{"date":"2024-05-11"},"summary":""})");
  ASSERT_TRUE(all_day.ok() && all_day->has_value());
  // An empty summary is kept as it is; the "Untitled event" checked further down stands in only
  // when the member is absent.
  EXPECT_EQ((*all_day)->title, "");
  EXPECT_TRUE(std::holds_alternative<AllDayTime>((*all_day)->time));
  auto timed = map(R"({"updated":"x","id":"e1","start":{"dateTime":"2024-05-10T09:00:00+02:00","timeZone":"Europe/Berlin"},
                       "end":{"dateTime":"2024-05-10T10:00:00+02:00"},"etag":"\"1\"","location":"Room"})");
  ASSERT_TRUE(timed.ok() && timed->has_value());
  const ExternalEvent& e = **timed;
  EXPECT_EQ(e.title, "Untitled event");
  EXPECT_EQ(e.location, "Room");
  // 09:00 at offset +02:00 is 07:00 UTC. The zone name is kept separately and plays no part in the
  // conversion, since the offset already fixes the instant.
  EXPECT_EQ(utc_to_rfc3339(std::get<TimedTime>(e.time).start_utc), "2024-05-10T07:00:00.000Z");
  EXPECT_EQ(std::get<TimedTime>(e.time).source_time_zone, "Europe/Berlin");
  // The source text is written with sorted members at each level, because nlohmann's default
  // object is an ordered map. "updated" came first in the input and stands last here, so equal
  // events give equal text whatever order Google used.
  EXPECT_EQ(e.source_json,
            R"({"end":{"dateTime":"2024-05-10T10:00:00+02:00"},"etag":"\"1\"","id":"e1","location":"Room",)"
            R"("start":{"dateTime":"2024-05-10T09:00:00+02:00","timeZone":"Europe/Berlin"},"updated":"x"})");
  EXPECT_EQ(e.calendar_id, external_calendar_local_id(ExternalCalendarKind::Google, "calendar", "ann@example.com", "cal-1"));
  // The remote part joins calendar and event id with a NUL. It is built from a std::string because
  // a plain literal with an embedded NUL would be cut off at "cal-1".
  EXPECT_EQ(e.id, external_calendar_local_id(ExternalCalendarKind::Google, "event", "ann@example.com",
                                              std::string("cal-1") + '\0' + "e1"));
  auto other = external_event_from_google("ann@example.com", "cal-2",
                                          json::parse(R"({"id":"e1","start":{"date":"2024-05-10"},"end":{"date":"2024-05-11"}})"));
  // The same remote event id in another calendar must get another local id, or one event would
  // stand for both.
  EXPECT_NE((*other)->id, e.id);
}

TEST(GoogleExport, RequestsAndCollectedEvents) {
  const std::map<std::string, GoogleAccess> accesses{{"ann@example.com", {"ann@example.com", "access-ann"}}};
  ExternalCalendar google{"external:g", ExternalCalendarKind::Google, "ann@example.com", "cal@group", "G", "#000000", true};
  // Each variant is a copy with a single field changed, so a refused request can be traced to that
  // field: the calendar's kind here, an account without an access below.
  ExternalCalendar device = google;
  device.kind = ExternalCalendarKind::Device;
  ExternalCalendar stranger = google;
  stranger.account = "bob@example.com";
  auto request = google_export_request_next(google, accesses);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->remote_id, "cal@group");
  EXPECT_EQ(request->access.access_token, "access-ann");
  EXPECT_FALSE(google_export_request_next(device, accesses).has_value());
  EXPECT_FALSE(google_export_request_next(stranger, accesses).has_value());
  ExternalEvent a, b, c;
  a.id = "a";
  b.id = "b";
  c.id = "c";
  // The empty list in the middle adds nothing, and the events keep the order of the lists they
  // came from.
  auto joined = collect_external_events({{a, b}, {}, {c}});
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].id + joined[1].id + joined[2].id, "abc");
  // This request is only built and inspected, so nothing needs to listen on the address.
  auto post = http_request_new_str("POST", "http://127.0.0.1:1/x");
  http_request_with_json(post, json{{"b", 1}, {"a", "x"}});
  EXPECT_EQ(*post.body, R"({"a":"x","b":1})");
  EXPECT_EQ(post.own_headers.at(0).value, "application/json");
}

// The replacement colour is chosen by background colour and colour id together. The id is read as
// a number, so "+1" and "01" match like "1", while " 1" does not. Without a match the background
// is returned as given, with its letter case unchanged.
TEST(GoogleCalendars, ColoursAndUsableEntries) {
  EXPECT_EQ(google_calendar_color("#AC725E", "1"), "#795548");
  EXPECT_EQ(google_calendar_color("#AC725E", "+1"), "#795548");
  EXPECT_EQ(google_calendar_color("#AC725E", "01"), "#795548");
  EXPECT_EQ(google_calendar_color("#AC725E", "2"), "#AC725E");
  EXPECT_EQ(google_calendar_color("#ac725e", std::nullopt), "#ac725e");
  EXPECT_EQ(google_calendar_color("#ac725e", " 1"), "#ac725e");
  // The first text is seven characters long like a valid colour, so length alone does not decide:
  // the hash sign and six hexadecimal digits are required, and anything else gives the default
  // colour even with a known id.
  for (const char* bad : {"ac725e0", "#ac725", "#ac725g"}) EXPECT_EQ(google_calendar_color(bad, "1"), "#4285f4") << bad;
  EXPECT_EQ(google_calendar_color(std::nullopt, "1"), "#4285f4");

  // Of eight entries four remain. The deleted one, the blank id and the roles freeBusyReader and
  // none are dropped. "r" has a blank summary and takes its id as name; "o" keeps its empty time
  // zone, while an absent one becomes UTC; "x" stays but is read-only, because roles are compared
  // with their letter case.
  auto page = google_calendar_page_read(200, R"({"items":[
      {"id":"a","deleted":true},{"id":"  "},{"id":"f","accessRole":"freeBusyReader"},{"id":"n","accessRole":"none"},
      {"id":"r","summary":"  "},{"id":"w","summary":"Work","accessRole":"writer","timeZone":"Europe/Berlin"},
      {"id":"o","accessRole":"owner","timeZone":"","deleted":null},{"id":"x","accessRole":"Owner"}],
      "nextPageToken":"t"})");
  ASSERT_TRUE(page.ok()) << page.error().to_string();
  std::vector<std::string> got;
  for (const auto& c : page->calendars) got.push_back(c.id + "|" + c.name + "|" + c.time_zone + "|" + (c.writable ? "w" : "r"));
  EXPECT_EQ(got, (std::vector<std::string>{"r|r|UTC|r", "w|Work|Europe/Berlin|w", "o|o||w", "x|x|UTC|r"}));
  EXPECT_EQ(*page->next_page_token, "t");
  // One malformed entry fails the whole page, unlike the blank id above, which is merely left out.
  // Repeated members, a deleted flag that is not a boolean and text after the closing brace are
  // refused as well.
  for (const char* bad : {R"({"items":null})", R"({"items":[{"summary":"no id"}]})", R"({"items":[{"id":"a","id":"b"}]})",
                          R"({"items":[]} x)", R"({"items":[{"id":"a","deleted":"yes"}]})"}) {
    auto r = google_calendar_page_read(200, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), kInvalidData) << bad;
  }
}

// ----- against the stand-in -----------------------------------------------

class GoogleFakeTest : public GoogleFakeSession {};

TEST_F(GoogleFakeTest, RefreshSendsTheExactFormAndReadsTheAccess) {
  store_refresh_token("ann@example.com", "refresh-ann@example.com");
  // The capture has to exist before the refresh starts, and at trace level, so that the search for
  // secrets below covers the most detailed log lines too.
  daxo::log::Capture capture("trace");
  auto access = refresh("ann@example.com");
  ASSERT_TRUE(access.ok()) << access.error().to_string();
  EXPECT_EQ(access->access_token, "access-ann@example.com");
  auto requests = google.requests_to("/token");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  // The body is compared as one string, which fixes the field order as well as the encoding; the @
  // of the token arrives as %40.
  EXPECT_EQ(requests[0].body, "client_id=" + form_encode(kTestClientId) + "&client_secret=" + form_encode(kTestClientSecret) +
                                  "&refresh_token=refresh-ann%40example.com&grant_type=refresh_token");
  for (const auto& line : capture.lines()) {
    // The search stops before the @, so it finds the token in its raw form and in its form-encoded
    // form.
    EXPECT_EQ(line.find("refresh-ann"), std::string::npos) << line;
    EXPECT_EQ(line.find(kTestClientSecret), std::string::npos) << line;
  }
}

TEST_F(GoogleFakeTest, RefreshFailuresTable) {
  struct Case {
    TokenReply reply;
    const char* source;
  };
  const Case cases[] = {
      {TokenReply::InvalidGrant, "Google Calendar authorization expired or was revoked. Reconnect this Google account "
                                 "to continue syncing (Google: invalid_grant)"},
      {TokenReply::InvalidClient, "Google Calendar authorization failed (HTTP 401 Unauthorized, invalid_client)"},
      {TokenReply::Html502, "Google OAuth returned an unreadable token response"},
      {TokenReply::NoAccessToken, "Google OAuth returned an invalid token response"},
      {TokenReply::DuplicateMember, "Google OAuth returned an unreadable token response"},
  };
  store_refresh_token("bob@example.com", "refresh-bob@example.com");
  // One stored token serves the whole table, because a failed refresh must leave it in place, even
  // after invalid_grant. The outer message is the same for each case, and the specific reason is
  // found in the error's source.
  for (const Case& c : cases) {
    google.set_token_reply("bob@example.com", c.reply);
    auto r = refresh("bob@example.com");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), kCouldNotRefresh);
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_EQ(r.error().source()->message(), c.source);
    EXPECT_EQ(r.error().to_string().find("refresh-bob"), std::string::npos);
    EXPECT_EQ(*storage->stored(token_key("bob@example.com")), "refresh-bob@example.com");
  }
  // Nothing stored: no request at all.
  const std::size_t before = google.requests_to("/token").size();
  auto missing = refresh("carol@example.com");
  EXPECT_EQ(missing.error().to_string(), kAuthorizationMissing);
  EXPECT_EQ(google.requests_to("/token").size(), before);
  // These two bytes are not valid UTF-8. The length is passed explicitly, and the entry is
  // reported as invalid, which is told apart from a missing one.
  storage->put(token_key("dan@example.com"), std::string("\xff\xfe", 2));
  EXPECT_EQ(refresh("dan@example.com").error().message(), kAuthorizationInvalid);
  // Unconfigured client identity.
  set_client_identity("", "");
  // This account still has a valid stored token, so the error can only come from the emptied
  // client identity.
  EXPECT_EQ(refresh("bob@example.com").error().to_string(), kGoogleNotConfigured);
}

TEST_F(GoogleFakeTest, RotatedRefreshTokenReplacesTheStoredOne) {
  store_refresh_token("ann@example.com", "refresh-ann@example.com");
  google.set_token_reply("ann@example.com", TokenReply::Rotate);
  ASSERT_TRUE(refresh("ann@example.com").ok());
  const auto rotated = google.rotated_refresh_token("ann@example.com");
  ASSERT_TRUE(rotated.has_value());
  EXPECT_EQ(*storage->stored(token_key("ann@example.com")), *rotated);
  // A failed write is logged and the refresh still succeeds.
  storage->fail_writes = true;
  daxo::log::Capture capture("warn");
  auto again = refresh("ann@example.com");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(capture.containing("rotated Google refresh token").size(), 1u);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("refresh-ann"), std::string::npos) << line;
}

TEST_F(GoogleFakeTest, AccountChangeDuringTheRefresh) {
  store_refresh_token("ann@example.com", "refresh-ann@example.com");
  google.set_latency(std::chrono::milliseconds(0));
  // The owner is read again after the answer: a sign-in in between wins.
  auto task = google_token_refresh("ann@example.com");
  // The other user signs in while the server is composing its answer, which is after the request
  // was sent and before the client sees the reply. The reply itself is a good token response, so
  // the error comes from the second look at the owner and not from reading the body.
  google.server().set_fallback([this](const daxo::standin::RecordedRequest&) {
    sign_in_as("u-2");
    return daxo::standin::ScriptedReply::text(200, R"({"access_token":"x"})", "application/json");
  });
  auto r = run(std::move(task));
  EXPECT_EQ(r.error().to_string(), kAccountChangedDuringAuthorization);
}

TEST_F(GoogleFakeTest, EventsListingPagesFormsAndLimits) {
  // The id contains @ and # on purpose: an unescaped # would start the URL fragment and cut off
  // the rest of the path.
  const std::string calendar = "team@group.calendar.google.com#x";
  google.add_calendar("ann@example.com", {{"id", calendar}});
  for (int i = 0; i < 5; ++i) {
    google.put_event("ann@example.com", calendar,
                     {{"id", "e" + std::to_string(i)},
                      {"summary", "Event " + std::to_string(i)},
                      {"start", {{"dateTime", "2024-03-0" + std::to_string(i + 1) + "T10:00:00Z"}}},
                      {"end", {{"dateTime", "2024-03-0" + std::to_string(i + 1) + "T11:00:00Z"}}}});
  }
  // This event lies inside the window and is left out for being cancelled; the next one starts on
  // 2 April, after the window's end on 1 April.
  google.put_event("ann@example.com", calendar,
                   {{"id", "gone"}, {"status", "cancelled"}, {"start", {{"date", "2024-03-02"}}}, {"end", {{"date", "2024-03-03"}}}});
  google.put_event("ann@example.com", calendar,
                   {{"id", "later"}, {"start", {{"date", "2024-04-02"}}}, {"end", {{"date", "2024-04-03"}}}});
  // Five matching events at two per page make three requests (2 + 2 + 1), although the client asks
  // for up to 2500.
  google.set_page_size(2);
  const GoogleAccess access{"ann@example.com", "access-ann@example.com"};
  auto events = run(google_list_events(access, calendar, *read_rfc3339("2024-03-01T00:00:00Z"),
                                       *read_rfc3339("2024-04-01T00:00:00Z")));
  ASSERT_TRUE(events.ok()) << events.error().to_string();
  std::vector<std::string> ids;
  for (const auto& e : *events) ids.push_back(e.remote_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
  auto requests = google.requests_to("/calendar/v3/calendars/");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/calendar/v3/calendars/team%40group.calendar.google.com%23x/events");
  // The times are written with the offset +00:00, whose plus must be sent as %2B because a raw
  // plus in a query would be read as a space.
  EXPECT_EQ(requests[0].query,
            "timeMin=2024-03-01T00%3A00%3A00%2B00%3A00&timeMax=2024-04-01T00%3A00%3A00%2B00%3A00&singleEvents=true&"
            "showDeleted=false&maxResults=2500");
  // Taking the rest of the query from the token onwards also shows that the token is its last
  // parameter.
  EXPECT_EQ(requests[1].query.substr(requests[1].query.find("&pageToken")), "&pageToken=events-2");
  EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Bearer access-ann@example.com");

  // Invalid windows send nothing.
  const std::size_t before = google.requests().size();
  // A window whose end equals its start is empty and is refused like a blank calendar id, before
  // any request is sent.
  auto same = run(google_list_events(access, calendar, *read_rfc3339("2024-03-01T00:00:00Z"),
                                     *read_rfc3339("2024-03-01T00:00:00Z")));
  EXPECT_EQ(same.error().to_string(), kInvalidEventWindow);
  auto blank = run(google_list_events(access, "  ", *read_rfc3339("2024-03-01T00:00:00Z"),
                                      *read_rfc3339("2024-03-02T00:00:00Z")));
  EXPECT_EQ(blank.error().to_string(), kInvalidEventWindow);
  EXPECT_EQ(google.requests().size(), before);

  // Repeated and endless tokens end the listing.
  for (Fault fault : {Fault{.repeated_token = true}, Fault{.endless_pages = true}}) {
    google.set_events_fault(calendar, fault);
    auto r = run(google_list_events(access, calendar, *read_rfc3339("2024-03-01T00:00:00Z"),
                                    *read_rfc3339("2024-04-01T00:00:00Z")));
    EXPECT_EQ(r.error().to_string(), kEventsPageLimit);
  }
  const std::size_t endless = google.requests().size();
  google.set_events_fault(calendar, Fault{.status = 403,
                                          .body = daxo::standin::GoogleStandIn::error_body(403, "quotaExceeded", "Quota exceeded")});
  auto quota = run(google_list_events(access, calendar, *read_rfc3339("2024-03-01T00:00:00Z"),
                                      *read_rfc3339("2024-04-01T00:00:00Z")));
  EXPECT_EQ(quota.error().to_string(), "Google Calendar returned HTTP 403 Forbidden: Quota exceeded");
  // Exactly one more request than before: the quota error is returned at once and not retried.
  EXPECT_EQ(google.requests().size(), endless + 1);
  google.set_events_fault(calendar, Fault{.drop_connection = true});
  auto dropped = run(google_list_events(access, calendar, *read_rfc3339("2024-03-01T00:00:00Z"),
                                        *read_rfc3339("2024-04-01T00:00:00Z")));
  EXPECT_EQ(dropped.error().message(), kEventsRequestFailed);
  auto unauthorised = run(google_list_events(GoogleAccess{"ann@example.com", "wrong"}, calendar,
                                             *read_rfc3339("2024-03-01T00:00:00Z"), *read_rfc3339("2024-04-01T00:00:00Z")));
  EXPECT_EQ(unauthorised.error().to_string(), kAccessExpired);
}

TEST_F(GoogleFakeTest, CalendarListPagesAndFailures) {
  for (int i = 0; i < 5; ++i)
    google.add_calendar("ann@example.com", {{"id", "c" + std::to_string(i)}, {"summary", "Cal " + std::to_string(i)},
                                            {"accessRole", i % 2 ? "reader" : "owner"}, {"backgroundColor", "#ac725e"},
                                            {"colorId", "1"}});
  // With two entries per page the five calendars are reached through the tokens list-2 and list-4,
  // so the last recorded request must carry list-4.
  google.set_page_size(2);
  const GoogleAccess access{"ann@example.com", "access-ann@example.com"};
  auto list = run(google_list_calendars(access));
  ASSERT_TRUE(list.ok()) << list.error().to_string();
  ASSERT_EQ(list->size(), 5u);
  // Calendars with an even number are owned and therefore writable, and the background colour with
  // id 1 goes through the same replacement as in the colour test.
  EXPECT_EQ((*list)[0], (GoogleCalendarInfo{"c0", "Cal 0", "#795548", "UTC", true}));
  EXPECT_EQ(google.requests_to("/calendar/v3/users/me/calendarList").back().query, "maxResults=250&pageToken=list-4");
  google.set_calendar_list_fault("ann@example.com", Fault{.status = 500});
  EXPECT_EQ(run(google_list_calendars(access)).error().to_string(), "Google Calendar returned HTTP 500 Internal Server Error");
}

// The stand-in's sync tokens, which part of the client to come relies on.
TEST_F(GoogleFakeTest, StandInSyncTokensListChangesAndExpire) {
  google.put_event("ann@example.com", "c", {{"id", "a"}, {"start", {{"date", "2024-05-01"}}}, {"end", {{"date", "2024-05-02"}}}});
  auto get = [this](const std::string& query) {
    auto client = google_http_client();
    ns::HttpExchangeRequest request;
    request.url = google.calendar_api_base() + "/calendars/c/events?" + query;
    request.headers.emplace_back("Authorization", "Bearer access-ann@example.com");
    auto result = run((*client)->exchange(std::move(request)));
    const auto& response = std::get<ns::HttpExchangeResponse>(result);
    return std::pair<unsigned, json>(response.status, json::parse(response.body));
  };
  auto [status, first] = get("timeMin=2024-04-01T00%3A00%3A00Z&timeMax=2024-06-01T00%3A00%3A00Z");
  ASSERT_EQ(status, 200u);
  const std::string token = first["nextSyncToken"];
  // Both changes come after the token was handed out, so the next listing must contain exactly
  // these two: the new event and the cancelled one, which is reported with its status instead of
  // being left out.
  google.put_event("ann@example.com", "c", {{"id", "b"}, {"start", {{"date", "2024-05-03"}}}, {"end", {{"date", "2024-05-04"}}}});
  google.cancel_event("ann@example.com", "c", "a");
  auto [changed_status, changed] = get("syncToken=" + token);
  ASSERT_EQ(changed_status, 200u);
  ASSERT_EQ(changed["items"].size(), 2u);
  EXPECT_EQ(changed["items"][0]["status"], "cancelled");
  EXPECT_NE(changed["items"][0]["etag"], first["items"][0]["etag"]);
  // A sync token already fixes what is listed, so combining it with a time window is answered with
  // 400.
  EXPECT_EQ(get("syncToken=" + token + "&timeMin=2024-04-01T00%3A00%3A00Z").first, 400u);
  // The token that worked a moment ago now gets 410 with the reason fullSyncRequired: a client has
  // to drop it and list from the beginning.
  google.expire_sync_tokens();
  auto [gone_status, gone] = get("syncToken=" + token);
  EXPECT_EQ(gone_status, 410u);
  EXPECT_EQ(gone["error"]["errors"][0]["reason"], "fullSyncRequired");
}

}  // namespace
}  // namespace daxo_app_shared::external_calendars
