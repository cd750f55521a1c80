// The account data loads on the session group: when the session calendars
// load starts (owner, record held, 30-second wait on the monotonic clock),
// results for another owner dropped, the shared calendar list's flag and
// merge, and the profile picture: its headers, the media address check, and
// the download against a local HTTP server.
#include "host/app/account_data.hpp"

#include <gtest/gtest.h>

#include "host/app/header_profile_refresh.hpp"
#include "host/app/page_context.hpp"
#include "host/app/tests/slot_wait_test_support.hpp"

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/sync.hpp"
#include "session_cache/client_state.hpp"
#include "standin/http_server.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

using daxo::async::Task;

// Fills every credential the tests compare. The sign-in generation is fixed at 7, so a test that
// takes a header profile result has to pass 7 to match and some other number to stand for a
// different session.
zrcore::SessionCredentials credentials_for(std::string uuid, std::string login = "login@example.org") {
  zrcore::SessionCredentials c;
  c.primary_login_identifier = std::move(login);
  c.session_token = "session-token";
  c.user_uuid = std::move(uuid);
  c.sign_in_generation = 7;
  return c;
}

// Builds the monotonic time by hand, so a test can step over a 30-second wait without sleeping.
// The nanoseconds allow a moment just short of a limit, such as 129.999999999.
qc::Instant at_seconds(std::uint64_t s, std::uint32_t nanos = 0) { return qc::Instant{s, nanos}; }

// Gives each test its own session group with native services installed. Tests drive a load in
// three steps: start it with a job, let the job finish and wait for the outcome, then take the
// result, which is what moves it into the cache.
class AccountDataTest : public ::testing::Test {
 protected:
  // The two calendar flags live outside the group and outlast a test, so without these stores a
  // value left by an earlier test would decide a later one.
  void SetUp() override {
    install_native_services(test.services);
    account_has_no_calendars().store(false);
    account_has_no_calendars_changed().store(false);
  }
  // The group is reset first, so loads a test left running are abandoned while the native services
  // are still installed.
  void TearDown() override {
    client_session_group_reset(group);
    clear_native_services();
  }

  // A job that records its owner and finishes with what the test sends.
  SessionCalendarsJob recording_job() {
    // The lambda is not itself a coroutine: it notes the owner as soon as it is called and hands
    // back the waiting task. One owner and one sender are added per call, so entry n of `started`
    // belongs to entry n of `senders`.
    return [this](zrcore::SessionCredentials, std::string owner) -> Task<daxo::Result<SessionCalendarList>> {
      started.push_back(owner);
      auto [tx, rx] = daxo::async::oneshot<daxo::Result<SessionCalendarList>>();
      senders.push_back(std::move(tx));
      return wait_for(std::move(rx));
    };
  }
  // The receiver is taken by value, so it lives in the coroutine's own frame and the task needs
  // nothing from the fixture while suspended. A sender destroyed without sending ends the task
  // with an error instead of leaving it waiting.
  static Task<daxo::Result<SessionCalendarList>> wait_for(
      daxo::async::OneshotReceiver<daxo::Result<SessionCalendarList>> rx) {
    auto v = co_await std::move(rx);
    if (!v) co_return daxo::make_error_static("job dropped");
    co_return std::move(*v);
  }
  // Only waits for the slot to hold an outcome and leaves it there; the test still has to take it.
  template <class T>
  void wait_outcome(const ClientTaskSlotHandle<T>& slot) {
    wait_for_outcome(slot, *test.waker);
  }
  // `i` counts job starts from 0 and not owners. Waiting after the send matters because the task
  // completes on its own time, and a take made too early would find nothing. An index with no
  // started job throws from `at`.
  void finish(std::size_t i, daxo::Result<SessionCalendarList> result) {
    senders.at(i).send(std::move(result));
    wait_outcome(group.session_calendars);
  }

  // Members are destroyed in reverse order, so the group goes before the services object declared
  // above it.
  daxo::standin::TestNativeServices test;
  SessionGroup group;
  std::vector<std::string> started;
  std::vector<daxo::async::OneshotSender<daxo::Result<SessionCalendarList>>> senders;
};

TEST_F(AccountDataTest, SessionCalendarsStartOncePerOwnerAndWaitThirtySecondsAfterAFailure) {
  const auto job = recording_job();
  // The job is passed in, so no calendar service is needed; the test decides when and how each
  // load ends.
  EXPECT_TRUE(start_session_calendars_load(group, credentials_for("uuid-a"), at_seconds(100), job));
  // A second start while it runs stops at the slot.
  EXPECT_FALSE(start_session_calendars_load(group, credentials_for("uuid-a"), at_seconds(100), job));
  // One entry shows that the refused start did not even call the job.
  EXPECT_EQ(started, std::vector<std::string>{"uuid-a"});

  // It fails at t=100 while the wall clock says one time, ...
  finish(0, daxo::make_error_static("service unavailable"));
  // Two clocks go in: the monotonic moment from which the retry wait counts, and the wall-clock
  // milliseconds that are only recorded in the cache.
  EXPECT_TRUE(take_session_calendars_result(group, at_seconds(100), 1'750'000'000'000));
  {
    // Works on a copy of the cache, so the three checks below see one consistent state.
    const SessionCache c = group.cache->get();
    EXPECT_EQ(c.calendar_list_error, "service unavailable");
    EXPECT_EQ(c.session_calendars_failed_owner, "uuid-a");
    EXPECT_EQ(c.session_calendars_failed_utc_ms, 1'750'000'000'000);
  }
  // ... and the wait runs on the monotonic clock only: 29.999 s later no,
  // 30 s later yes, whatever the wall clock did meanwhile.
  EXPECT_FALSE(
      start_session_calendars_load(group, credentials_for("uuid-a"), at_seconds(129, 999'999'999), job));
  // Another owner is not delayed by it.
  EXPECT_TRUE(start_session_calendars_load(group, credentials_for("uuid-b"), at_seconds(101), job));
  // The list's parts are the owner, the own calendars, the shared calendars and an optional
  // working time zone. Job index 1 is the load for uuid-b, as the refused starts added no sender.
  finish(1, SessionCalendarList{"uuid-b", {{"cal-b"}}, {}, std::nullopt});
  EXPECT_TRUE(take_session_calendars_result(group, at_seconds(101), 0));
  // 130 - 100 is exactly 30 s, so the limit itself already allows the retry. The record held at
  // this point is uuid-b's and does not count as one for uuid-a.
  EXPECT_TRUE(start_session_calendars_load(group, credentials_for("uuid-a"), at_seconds(130), job));
  finish(2, SessionCalendarList{"uuid-a", {{"cal-a"}}, {}, std::nullopt});
  EXPECT_TRUE(take_session_calendars_result(group, at_seconds(131), 0));
  EXPECT_EQ(calendar_list_snapshot(group.cache)->owner_uuid, "uuid-a");
  // After a successful load the earlier error text is gone from the cache.
  EXPECT_FALSE(group.cache->get().calendar_list_error);
  // The record of this owner is held: never loaded again, however old.
  EXPECT_FALSE(start_session_calendars_load(group, credentials_for("uuid-a"), at_seconds(100'000), job));
  // An empty user UUID keys by the login identifier.
  EXPECT_TRUE(
      start_session_calendars_load(group, credentials_for("", "someone@example.org"), at_seconds(1), job));
  // The record held belongs to uuid-a, so this different key starts a load at once. That load is
  // left running and is abandoned by the reset in TearDown.
  EXPECT_EQ(started.back(), "someone@example.org");
}

TEST_F(AccountDataTest, OwnerSnapshotOnlyForTheExactOwner) {
  EXPECT_FALSE(calendar_list_snapshot_for_owner(group.cache, "uuid-a"));  // nothing loaded
  calendar_list_store(group.cache, SessionCalendarList{"uuid-a", {}, {{"shared-1", "x"}},
                                                       std::pair<std::string, std::string>{"Europe/Oslo", "Oslo"}});
  // The owner is compared as exact text: another letter case, a space on either side or an empty
  // string does not match.
  for (const char* other : {"uuid-b", "UUID-A", " uuid-a", "uuid-a ", ""}) {
    EXPECT_FALSE(calendar_list_snapshot_for_owner(group.cache, other)) << "'" << other << "'";
  }
  std::optional<SessionCalendarList> got = calendar_list_snapshot_for_owner(group.cache, "uuid-a");
  ASSERT_TRUE(got);
  // No own calendars: the copy says so (the create task's first calendar).
  EXPECT_TRUE(got->own_calendars.empty());
  EXPECT_EQ(got->shared_calendars, (std::vector<qcal::CalendarRow>{{"shared-1", "x"}}));
  EXPECT_EQ(got->working_time_zone->first, "Europe/Oslo");
  // A private copy: changing it leaves the shared list alone.
  got->shared_calendars.clear();
  // The size is still 1 in the shared list although the copy above was emptied.
  EXPECT_EQ(calendar_list_snapshot(group.cache)->shared_calendars.size(), 1u);
}

TEST_F(AccountDataTest, LateResultsOfTheOldAccountAreDropped) {
  const auto job = recording_job();
  ASSERT_TRUE(start_session_calendars_load(group, credentials_for("uuid-a"), at_seconds(1), job));
  // The account changes while A's load runs: the reset abandons it.
  client_session_group_reset(group);
  // This start succeeds although A's load never finished, which shows that the reset freed the
  // slot; otherwise it would be refused as already running.
  ASSERT_TRUE(start_session_calendars_load(group, credentials_for("uuid-b"), at_seconds(2), job));
  // Index 0 is A's job, whose task was abandoned. Its late answer is sent before B's, so it would
  // be first in line if anything still listened to it.
  senders.at(0).send(SessionCalendarList{"uuid-a", {{"cal-a"}}, {}, std::nullopt});
  finish(1, SessionCalendarList{"uuid-b", {{"cal-b"}}, {}, std::nullopt});
  EXPECT_TRUE(take_session_calendars_result(group, at_seconds(3), 0));
  EXPECT_EQ(calendar_list_snapshot(group.cache)->owner_uuid, "uuid-b");

  // A result whose owner is not the pending one is never stored.
  group.session_calendars_pending_owner->set(std::string("uuid-b"));
  // The outcome is put straight into the slot without running a job. This stages a pending owner
  // of uuid-b with a finished list of uuid-a.
  group.session_calendars->completed.emplace(
      ClientTaskSlot<SessionCalendarList>::Completed{SessionCalendarList{"uuid-a", {}, {}, std::nullopt}, 0});
  EXPECT_FALSE(take_session_calendars_result(group, at_seconds(4), 0));
  EXPECT_EQ(calendar_list_snapshot(group.cache)->owner_uuid, "uuid-b");

  // The header profile of another owner or an older session is dropped.
  HeaderProfileResult profile;
  // Carries uuid-a and generation 7; a take has to name both for the result to be accepted.
  profile.snapshot = credentials_for("uuid-a");
  profile.configuration = std::array<std::string, 2>{"x", "y"};
  // Each pair breaks one half of the match: the wrong owner with the right generation 7, then the
  // right owner with generation 8.
  for (const auto& [owner, generation] :
       {std::pair<std::string, std::uint64_t>{"uuid-b", 7}, {"uuid-a", 8}}) {
    // The slot is filled again on each pass, so each refusal is about a result that was really
    // waiting there.
    group.header_profile->completed.emplace(ClientTaskSlot<HeaderProfileResult>::Completed{profile, 0});
    EXPECT_FALSE(take_header_profile_result(group, owner, generation, ServiceSettings{}));
    EXPECT_FALSE(group.cache->get().header_profile);
  }
  // The same result with both halves matching is stored, so the refusals above were caused by the
  // mismatch and not by the result's content.
  group.header_profile->completed.emplace(ClientTaskSlot<HeaderProfileResult>::Completed{profile, 0});
  EXPECT_TRUE(take_header_profile_result(group, "uuid-a", 7, ServiceSettings{}));
  EXPECT_TRUE(group.cache->get().header_profile);
}

// The flag may say "no calendars" only when the list held is the signed-in user's own and both its
// parts are empty. An empty list of uuid-a says nothing about uuid-b, so the third case expects
// false.
TEST_F(AccountDataTest, PublishFollowsTheSignedInOwnersLists) {
  struct Case {
    const char* what;
    std::string session_user;
    SessionCalendarList list;
    bool none;
  } cases[] = {
      {"neither own nor shared", "uuid-a", {"uuid-a", {}, {}, std::nullopt}, true},
      {"one shared", "uuid-a", {"uuid-a", {}, {{"cal-s"}}, std::nullopt}, false},
      {"another account's empty list", "uuid-b", {"uuid-a", {}, {}, std::nullopt}, false},
      {"one own", "uuid-a", {"uuid-a", {{"cal-o"}}, {}, std::nullopt}, false},
  };
  // Start from "none" so every false case has to clear it.
  for (const auto& c : cases) {
    // Stores the opposite of the expected value, so every case has to produce a real change and
    // with it the changed flag.
    account_has_no_calendars().store(!c.none);
    account_has_no_calendars_changed().store(false);
    // The user is noted before the list is stored, so the flag is worked out for this case's user
    // and not for the one of the case before.
    session_cache_note_session(group.cache, true, c.session_user, true);
    calendar_list_store(group.cache, c.list);
    EXPECT_EQ(account_has_no_calendars().load(), c.none) << c.what;
    // Reads and clears the changed flag in one step, so the check after the second publish sees
    // only what that publish did.
    EXPECT_TRUE(account_has_no_calendars_changed().exchange(false)) << c.what;
    // Publishing again without a change flags and wakes nothing.
    const auto wakes = test.waker->wakes();
    calendar_list_publish(group.cache);
    EXPECT_FALSE(account_has_no_calendars_changed().load()) << c.what;
    EXPECT_EQ(test.waker->wakes(), wakes) << c.what;
  }
}

// Three rows go in and two come out: cal-1 is in both lists and keeps its own row, then the shared
// cal-2 follows.
TEST_F(AccountDataTest, PushMergesSharedCalendarsAfterOwnOnesWithoutDuplicates) {
  qcal::CalendarStore store;
  calendar_list_store(group.cache, SessionCalendarList{"uuid-a",
                                                       {{"cal-1", "", "", "", "", "Mine"}},
                                                       {{"cal-1", "", "", "", "", "Shared copy"}, {"cal-2"}},
                                                       std::nullopt});
  // The list held belongs to uuid-a, so a push for uuid-b puts no rows into the store.
  calendar_list_push_to_views(group.cache, store, "uuid-b");
  EXPECT_TRUE(qcal::calendar_store_calendar_rows(store).empty());
  calendar_list_push_to_views(group.cache, store, "uuid-a");
  const auto rows = qcal::calendar_store_calendar_rows(store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "cal-1");
  // Column 5 is the only difference between the two cal-1 rows, so it tells which of them survived
  // the merge.
  EXPECT_EQ(rows[0][5], "Mine");
  EXPECT_EQ(rows[1][0], "cal-2");
}

TEST(ProfileImageHeaders, TokenHeaderNames) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // A given header name is used exactly as spelled, a blank one falls back to x-tovra-token, and a
  // blank token leaves out the token header altogether. Accept is sent in all three cases.
  EXPECT_EQ(profile_image_headers("tok", "X-MEDIA-token"), (H{{"Accept", "*/*"}, {"X-MEDIA-token", "tok"}}));
  EXPECT_EQ(profile_image_headers("tok", "  "), (H{{"Accept", "*/*"}, {"x-tovra-token", "tok"}}));
  EXPECT_EQ(profile_image_headers(" \t", "x-tovra-token"), (H{{"Accept", "*/*"}}));
}

// Adds two local servers: `media` is the configured media host and `foreign` is not. Both record
// their requests, so a test can prove that nothing was sent by finding the record empty.
class ProfileImageTest : public AccountDataTest {
 protected:
  void SetUp() override {
    AccountDataTest::SetUp();
    // The body is 10 bytes that only look like the start of a picture. That is enough for the
    // download tests, and the avatar test uses it as bytes that do not decode.
    media.route("/pic/small.png", [](const daxo::standin::RecordedRequest&) {
      return daxo::standin::ScriptedReply::text(200, "\x89PNG-bytes", "image/png");
    });
    media.route("/pic/empty.png", [](const daxo::standin::RecordedRequest&) {
      return daxo::standin::ScriptedReply::text(200, "", "image/png");
    });
    // Answers any path with success, so a request wrongly sent here would go through and be
    // noticed, instead of failing for an unrelated reason.
    foreign.set_fallback([](const daxo::standin::RecordedRequest&) {
      return daxo::standin::ScriptedReply::text(200, "stolen", "image/png");
    });
    settings.media_host = media.base_url();
    // The user noted here becomes part of the download key, profile-small-pic:uuid-a.
    session_cache_note_session(group.cache, true, "uuid-a", true);
  }
  // Writes the address, token and header name directly under the cache's lock, so a test needs no
  // header profile load first.
  void set_media(std::string url, std::string token, std::string header) {
    std::lock_guard g(group.cache->lock);
    group.cache->value.profile_media = ProfileMedia{std::move(url), std::move(token), std::move(header)};
  }
  // The lambda keeps its own copy of the settings, taken when this is called; later changes to the
  // member do not reach it.
  ProfileImageDownload download() {
    return [settings = settings](ProfileImageJob job) {
      return profile_image_download(std::move(job), settings);
    };
  }
  // The download held back until `release` is called, so a test can act
  // while it is certainly still running.
  static Task<daxo::Result<ProfileImage>> after_gate(std::shared_ptr<daxo::async::OneshotReceiver<bool>> gate,
                                                     Task<daxo::Result<ProfileImage>> download) {
    (void)co_await std::move(*gate);
    // Reached once the gate has opened. The gate's result is ignored, so destroying the sender
    // opens it as well as sending does.
    co_return co_await std::move(download);
  }
  // The receiver is moved out when the job runs, so one gated download serves one start. The
  // shared pointer lets the lambda be copied although the receiver can only be moved.
  ProfileImageDownload gated_download() {
    auto [tx, rx] = daxo::async::oneshot<bool>();
    gate = std::make_shared<daxo::async::OneshotSender<bool>>(std::move(tx));
    auto receiver = std::make_shared<daxo::async::OneshotReceiver<bool>>(std::move(rx));
    return [settings = settings, receiver](ProfileImageJob job) {
      return after_gate(receiver, profile_image_download(std::move(job), settings));
    };
  }
  // Needs a gated_download() call first, because `gate` is null until then.
  void release() { gate->send(true); }
  std::shared_ptr<daxo::async::OneshotSender<bool>> gate;
  daxo::standin::HttpServer media;
  daxo::standin::HttpServer foreign;
  ServiceSettings settings;
};

TEST_F(ProfileImageTest, DownloadsFromTheMediaHostWithTheTokenOnceWithinThirtySeconds) {
  set_media(media.url("/pic/small.png"), "media-secret", "X-Media-Token");
  ASSERT_TRUE(start_profile_image_refresh(group, at_seconds(10), settings, gated_download()));
  // The key is noted at the start, while the gate still holds the download back.
  EXPECT_EQ(group.profile_image_download_key->get(), "profile-small-pic:uuid-a");
  // While it runs nothing else starts.
  EXPECT_FALSE(start_profile_image_refresh(group, at_seconds(10), settings, download()));
  release();
  wait_outcome(group.profile_image);
  // The take at t=11 stores the picture, and the next 30 seconds count from here.
  ASSERT_TRUE(take_profile_image_result(group, at_seconds(11)));
  EXPECT_EQ(group.cache->get().profile_image->bytes.size(), std::string("\x89PNG-bytes").size());
  const auto requests = media.requests();
  // Exactly one request shows that the start refused above sent nothing.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header_values("X-Media-Token"), std::vector<std::string>{"media-secret"});
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  // A configured header name replaces the default one; the token is not sent under both.
  EXPECT_FALSE(requests[0].has_header("x-tovra-token"));
  // Stored for this key: nothing again within 30 s, again after.
  EXPECT_FALSE(start_profile_image_refresh(group, at_seconds(40, 999'999'999), settings, download()));
  // 41 - 11 is exactly 30 s and starts again, while 40.999999999 above was one nanosecond short.
  // Counted from the start at t=10, that earlier moment would already have been late enough.
  EXPECT_TRUE(start_profile_image_refresh(group, at_seconds(41), settings, download()));
  // Lets the second download end inside the test instead of running on into the teardown.
  wait_outcome(group.profile_image);
}

// The download belongs to the session it started in: it carries a handle of
// the session state's service client.
TEST_F(ProfileImageTest, TheDownloadCarriesTheSessionStatesClient) {
  auto client = std::make_shared<const ServiceClient>("https://app.example.org");
  std::shared_ptr<const ServiceClient> previous;
  {
    // The block ends the lock before the start below needs the client from the same session state.
    SessionStateLock session = lock_session_state();
    previous = std::exchange(session->service_client, client);
  }
  set_media(media.url("/pic/small.png"), "media-secret", "X-Media-Token");
  std::shared_ptr<const ServiceClient> carried;
  ASSERT_TRUE(start_profile_image_refresh(group, at_seconds(10), settings, [&](ProfileImageJob job) {
    // Copied before the job is moved into the download on the next line.
    carried = job.session;
    return profile_image_download(std::move(job), settings);
  }));
  EXPECT_EQ(carried, client);
  wait_outcome(group.profile_image);
  EXPECT_TRUE(take_profile_image_result(group, at_seconds(11)));
  SessionStateLock session = lock_session_state();
  // The session state is shared by the whole process, so the former client is put back for later
  // tests.
  session->service_client = previous;
}

TEST_F(ProfileImageTest, TheTokenNeverGoesToAnotherHostOrUnderAnotherName) {
  // A refused address or header name stops the whole download. It is not sent without the token
  // instead, as the second case shows with the right host and a wrong header name.
  struct Case {
    const char* what;
    std::string url;
    std::string header;
  } cases[] = {
      {"a host that is not configured", foreign.url("/pic/small.png"), "x-tovra-token"},
      {"a header the media service does not read", media.url("/pic/small.png"), "Authorization"},
      {"plain http to a remote host", "http://media.example.org/pic.png", "x-tovra-token"},
  };
  for (const auto& c : cases) {
    set_media(c.url, "media-secret", c.header);
    // The decision is checked on its own first, so the refused start below comes from the address
    // or header and not from a busy slot.
    EXPECT_FALSE(profile_image_job_due(group, at_seconds(1), settings)) << c.what;
    EXPECT_FALSE(start_profile_image_refresh(group, at_seconds(1), settings, download())) << c.what;
  }
  // The download checks again before it sends anything.
  ProfileImageJob job{foreign.url("/x"), profile_image_headers("media-secret", "x-tovra-token"), "k", nullptr};
  // The job is built by hand and spawned directly into the slot, which passes by the checks made
  // at the start and leaves only those inside the download.
  ASSERT_TRUE(spawn_client_task<ProfileImage>(group.profile_image, "Loading profile image...",
                                              profile_image_download(std::move(job), settings))
                  .ok());
  wait_outcome(group.profile_image);
  // A failed download leaves no picture to take.
  EXPECT_FALSE(take_profile_image_result(group, at_seconds(2)));
  EXPECT_TRUE(foreign.requests().empty());
  EXPECT_TRUE(media.requests().empty());
}

TEST_F(ProfileImageTest, EmptyBodiesFailAndAnEmptyUserNeverDownloads) {
  // A blank token with a blank header name is allowed: the download goes out without a token.
  set_media(media.url("/pic/empty.png"), "", "");
  ASSERT_TRUE(start_profile_image_refresh(group, at_seconds(1), settings, download()));
  wait_outcome(group.profile_image);
  // The outcome is taken from the slot directly, because the error text itself is what has to be
  // checked.
  auto outcome = group.profile_image->take_outcome();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<ClientTaskError>(*outcome));
  EXPECT_EQ(std::get<ClientTaskError>(*outcome).text, "profile image download returned no bytes");
  EXPECT_FALSE(media.requests().at(0).has_header("x-tovra-token"));  // blank token: Accept only

  session_cache_note_session(group.cache, true, "", true);
  // At t=100 the slot is empty again and 30 seconds have long passed, so the empty user is what
  // holds the download back.
  EXPECT_FALSE(profile_image_job_due(group, at_seconds(100), settings));
}


// The download's failure texts: the address they name never shows its
// user-info or query.
TEST_F(ProfileImageTest, DownloadFailureTexts) {
  media.route("/pic/gone.png", [](const daxo::standin::RecordedRequest&) {
    return daxo::standin::ScriptedReply::text(404, "gone");
  });
  daxo::standin::HttpServer closed;
  // The address is read while the server runs. After the stop it still names a local port, but no
  // server answers there.
  const std::string closed_url = closed.url("/pic.png");
  closed.stop();
  ServiceSettings closed_settings = settings;
  // The stopped server counts as the media host here, so its address passes the check and the
  // failure comes from the connection.
  closed_settings.media_host = closed.base_url();
  const std::string media_base = media.base_url();
  // `text` is the expected start of the message. Two cases carry a query in the address and expect
  // it to be cut off: /pic.png?sig=s3cret is shown as /pic.png.
  struct Case {
    std::string url;
    const ServiceSettings* settings;
    std::string text;
  } cases[] = {
      {media.url("/pic/gone.png"), &settings, "HTTP 404"},
      {"not an address", &settings, "invalid download URL: [address not shown]"},
      {foreign.url("/pic.png?sig=s3cret"), &settings, "invalid download URL: " + foreign.url("/pic.png")},
      {closed_url + "?sig=s3cret", &closed_settings, "HTTP GET failed for " + closed_url},
  };
  for (const Case& c : cases) {
    ProfileImageJob job{c.url, profile_image_headers("media-secret", "x-tovra-token"), "k", nullptr};
    ASSERT_TRUE(spawn_client_task<ProfileImage>(group.profile_image, "Loading profile image...",
                                                profile_image_download(std::move(job), *c.settings))
                    .ok());
    wait_outcome(group.profile_image);
    // Taking the outcome also frees the slot for the next case's spawn.
    auto outcome = group.profile_image->take_outcome();
    ASSERT_TRUE(outcome && std::holds_alternative<ClientTaskError>(*outcome)) << c.url;
    const std::string& text = std::get<ClientTaskError>(*outcome).text;
    // Only the start is compared, because more detail may follow it; the two searches below cover
    // the whole text, that detail included.
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("media-secret"), std::string::npos) << text;
  }
  // The foreign address was turned down before any request was made.
  EXPECT_TRUE(foreign.requests().empty());
}

// ---- the header's picture: downloaded, moved into the media cache, decoded once ----

// A 2 x 2 picture the image decoder reads (24-bit, bottom-up rows).
std::string tiny_bmp() {
  // Written byte by byte in the BMP layout: a 14-byte file header, a 40-byte info header and 16
  // bytes of pixels, 70 bytes in total.
  std::string b = "BM";
  // Appends the low `n` bytes of `v`, lowest first, as BMP needs: 70 in four bytes becomes 46 00
  // 00 00 in hex.
  const auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // In order: file size 70, reserved, pixel offset 54, info header size 40, width 2, height 2, one
  // plane, 24 bits per pixel, no compression, 16 pixel bytes. The positive height is what makes
  // the rows bottom-up.
  le(54 + 16, 4), le(0, 4), le(54, 4), le(40, 4), le(2, 4), le(2, 4), le(1, 2), le(24, 2), le(0, 4), le(16, 4);
  le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
  // Two pixels of 3 bytes make 6, and BMP rows are padded to a multiple of 4, so each row takes 8.
  // The length is given because the padding is zero bytes, at which a plain C string would end.
  for (int row = 0; row < 2; ++row) b += std::string("\x10\x80\xF0\x10\x80\xF0\0\0", 8);
  return b;
}

TEST_F(ProfileImageTest, TheHeaderPictureIsDecodedOnceAndNeverAnotherAccounts) {
  media.route("/pic/avatar.bmp", [](const daxo::standin::RecordedRequest&) {
    return daxo::standin::ScriptedReply::text(200, tiny_bmp(), "image/bmp");
  });
  PageContext context;
  // The copy shares the group's cache, so what the downloads store through `group` is what the
  // avatar lookup sees through `context`.
  context.session = group;
  const auto header_for = [&](std::string user, bool picture) {
    std::lock_guard g(group.cache->lock);
    HeaderProfile h;
    h.user_key = user;
    // Has to be the same text as the download key, or the lookup would not find the downloaded
    // bytes.
    if (picture) h.small_picture_key = "profile-small-pic:" + user;
    group.cache->value.account_header = h;
  };
  // Starts and takes at the same moment `at`, so calls for one user have to be at least 30 s
  // apart: 1 and 45 here. A failed ASSERT leaves only this lambda, not the test.
  const auto download_picture = [&](const std::string& path, qc::Instant at) {
    set_media(media.url(path), "media-secret", "x-tovra-token");
    ASSERT_TRUE(start_profile_image_refresh(group, at, settings, download()));
    wait_outcome(group.profile_image);
    ASSERT_TRUE(take_profile_image_result(group, at));
  };
  // No header profile, or one without a small picture: no avatar even with
  // the bytes downloaded.
  download_picture("/pic/avatar.bmp", at_seconds(1));
  EXPECT_FALSE(header_profile_avatar(context));
  header_for("uuid-a", false);
  EXPECT_FALSE(header_profile_avatar(context));

  header_for("uuid-a", true);
  // The first lookup with a matching key, so this is the one that decodes the bytes.
  const std::optional<media::SharedImage> first = header_profile_avatar(context);
  // Both levels are checked: the optional has to hold something, and the image pointer inside it
  // must not be null.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->width, 2u);
  const std::optional<media::SharedImage> again = header_profile_avatar(context);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->id, (*first)->id);  // from the cache, not decoded again
  // A later download of the picture replaces it.
  download_picture("/pic/avatar.bmp", at_seconds(45));
  const std::optional<media::SharedImage> renewed = header_profile_avatar(context);
  ASSERT_TRUE(renewed && *renewed);
  // The address and the bytes are the same as the first time, so the new id can only come from a
  // fresh decode after the new download.
  EXPECT_NE((*renewed)->id, (*first)->id);
  EXPECT_EQ((*header_profile_avatar(context))->id, (*renewed)->id);

  // Another account: its own (absent) picture, never the previous one; the
  // account change empties the cache.
  session_cache_note_session(group.cache, true, "uuid-b", true);
  header_for("uuid-b", true);
  EXPECT_FALSE(header_profile_avatar(context));
  profile_state_reset(context);
  {
    // The lock is held for the block only, so it is free again when the avatar lookups below need
    // the same cache.
    std::lock_guard g(context.profile_media->lock);
    EXPECT_TRUE(context.profile_media->value.cache.media.empty());
    EXPECT_TRUE(context.profile_media->value.cache.images.empty());
  }

  // Bytes that do not decode: the placeholder now, another try next time.
  download_picture("/pic/small.png", at_seconds(100));
  EXPECT_FALSE(header_profile_avatar(context));
  // Asked twice, because the first failure must not leave an entry that the second lookup would
  // take for a picture.
  EXPECT_FALSE(header_profile_avatar(context));
  {
    std::lock_guard g(context.profile_media->lock);
    // The downloaded bytes stay in the cache while no image is kept, which is what makes another
    // try possible without a new download.
    EXPECT_TRUE(context.profile_media->value.cache.media.contains("profile-small-pic:uuid-b"));
    EXPECT_TRUE(context.profile_media->value.cache.images.empty());
  }
}

TEST(ProfileMediaTrim, KeepsTheRecencyWithinTheCapacityAndDropsWhatFellOut) {
  ProfileMediaHandle media = profile_media_new();
  {
    std::lock_guard g(media->lock);
    for (int i = 0; i < 3; ++i)
      media::profile_media_cache_insert(media->value.cache, "profile-pic:" + std::to_string(i), {1},
                                        {{"profile-pic:" + std::to_string(i) + "::fit:512",
                                          std::make_shared<daxo::quorrel_controller::DecodedImage>()}});
    // The recency lost its oldest key: that picture is no longer reachable.
    media::profile_media_cache_truncate(media->value.cache, 2);
  }
  // Called after the block has released the lock, as the trim works on the same guarded cache.
  profile_media_cache_trim(media);
  std::lock_guard g(media->lock);
  // Three pictures went in and two remain.
  EXPECT_EQ(media->value.cache.media.size(), 2u);
  EXPECT_FALSE(media->value.cache.media.contains("profile-pic:2"));
  // The image is stored under the picture's key with ::fit:512 added, so the trim has to find it
  // by its picture and drop both together.
  EXPECT_FALSE(media->value.cache.images.contains("profile-pic:2::fit:512"));
  EXPECT_TRUE(media->value.cache.images.contains("profile-pic:0::fit:512"));
}

// ---- the app menu's header profile ----

RObj reply(std::string req, std::string p1, std::vector<std::string> p3) {
  // Sets three members and leaves the rest at their defaults; the tests later compare whole
  // replies with each other.
  RObj r;
  r.req = std::move(req);
  r.p1 = std::move(p1);
  r.p3 = std::move(p3);
  return r;
}

TEST(HeaderProfileRefresh, ReplyShapesAndMetadata) {
  // Two more texts than the ten that a header profile keeps.
  const std::vector<std::string> twelve{"Ann", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  // Each entry tries one rule: the number 3 between the strings is skipped and leaves active and
  // trial, a plain string instead of an array counts as empty, and an empty array stays empty.
  const std::string meta = R"({"user_state":["active",3,"trial"],"system_role":["admin"],"user_type":"solo",)"
                           R"("user_level":[]})";
  struct Row {
    const char* name;
    // An empty optional stands for a reply that was never kept.
    std::optional<RObj> basic;
    std::optional<RObj> small;
    std::string meta;
    bool fields;
    bool picture;
    std::vector<std::string> user_state;
  };
  // A wrong request name or a failure rejects a reply, but the metadata is still read. One text is
  // enough for the fields, while a picture needs a third text that is not blank, and a no-break
  // space counts as blank.
  const Row rows[] = {
      {"both accepted", reply("API_ProfileBasic", "Success", twelve),
       reply("API_ProfileSmallPic", "Success", {"u-1", "image/png", "https://m/x"}), meta, true, true,
       {"active", "trial"}},
      {"wrong req", reply("API_ProfileFull", "Success", twelve),
       reply("API_ProfileBasic", "Success", {"u-1", "image/png", "https://m/x"}), meta, false, false,
       {"active", "trial"}},
      {"failure p1", reply("API_ProfileBasic", "Fail", twelve),
       reply("API_ProfileSmallPic", "Fail", {"u-1", "image/png", "https://m/x"}), meta, false, false,
       {"active", "trial"}},
      {"short p3", reply("API_ProfileBasic", "Success", {"Ann"}),
       reply("API_ProfileSmallPic", "Success", {"u-1", "image/png"}), meta, true, false, {"active", "trial"}},
      {"blank third text", std::nullopt, reply("API_ProfileSmallPic", "Success", {"u-1", "x", " \t\u00a0"}),
       meta, false, false, {"active", "trial"}},
      {"bad metadata JSON", std::nullopt, std::nullopt, R"({"user_state":["active")", false, false, {}},
      {"metadata not an object", std::nullopt, std::nullopt, R"(["active"])", false, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<HeaderProfile> p = build_header_profile({"u-1", r.meta, r.basic, r.small});
    // A profile is built even when both replies are rejected or the metadata cannot be read.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->user_key, "u-1");
    ASSERT_EQ(p->fields.has_value(), r.fields);
    if (r.fields) {
      EXPECT_EQ((*p->fields)[0], "Ann");
      // The first ten texts, missing ones empty.
      EXPECT_EQ((*p->fields)[9], r.basic->p3.size() >= 10 ? "j" : "");
    }
    // Picture and key go together: a rejected picture leaves the key empty, so no lookup is made
    // for it.
    EXPECT_EQ(p->small_picture.has_value(), r.picture);
    EXPECT_EQ(p->small_picture_key, r.picture ? "profile-small-pic:u-1" : "");
    EXPECT_EQ(p->user_state, r.user_state);
    // Picks the rows that use the shared metadata; the last two rows have text of their own that
    // cannot be used.
    if (r.meta == meta) {
      EXPECT_EQ(p->system_role, std::vector<std::string>{"admin"});
      EXPECT_TRUE(p->user_type.empty());  // not an array
      EXPECT_TRUE(p->user_level.empty());
    }
  }
  // Signed out: no header profile, whatever is kept.
  EXPECT_FALSE(build_header_profile({"", meta, reply("API_ProfileBasic", "Success", twelve), std::nullopt}));
}

// Tests the refresh, which builds the profile from the replies kept in the client state and puts
// it into the group's cache.
class HeaderProfileRefreshTest : public AccountDataTest {
 protected:
  void TearDown() override {
    {
      // The client state is shared by the process, so resetting the group does not clear it. Each
      // field these tests write has to be cleared here, or it would reach the next test.
      ClientStateLock c = lock_client_state();
      c->user_uuid.clear();
      c->primary_login_identifier.clear();
      c->session_token.clear();
      c->user_meta_json.clear();
      c->profile_basic.reset();
      c->profile_small_picture.reset();
      c->sign_in_generation = 0;
    }
    AccountDataTest::TearDown();
  }
  // Uses generation 7 like credentials_for, so a record built from those credentials matches this
  // session. The lock ends with the function, before any refresh.
  void sign_in(std::string uuid) {
    ClientStateLock c = lock_client_state();
    c->primary_login_identifier = "login@example.org";
    c->session_token = "session-token";
    c->user_uuid = std::move(uuid);
    c->sign_in_generation = 7;
    c->user_meta_json = R"({"user_level":["gold"]})";
  }
  std::uint64_t revision() {
    std::lock_guard g(group.cache->lock);
    return group.cache->value.account_header_revision;
  }
  // Returns a copy made under the lock, so a test can look at it after the lock is gone.
  std::optional<HeaderProfile> header() {
    std::lock_guard g(group.cache->lock);
    return group.cache->value.account_header;
  }
  bool refresh() {
    // Returns whether the header profile changed; the callback counts how often the refresh asks
    // for a trim.
    return refresh_account_header_profile(group, [this] { ++trims; });
  }
  int trims = 0;
};

TEST_F(HeaderProfileRefreshTest, AChangedProfileIsReplacedAndRepublishedOnceAnUnchangedOneNot) {
  sign_in("u-1");
  // The temporary lock lasts until the end of this statement, so it is free before the refresh
  // needs it.
  lock_client_state()->profile_basic = reply("API_ProfileBasic", "Success", {"Ann"});
  EXPECT_TRUE(refresh());
  EXPECT_EQ(revision(), 1u);
  EXPECT_EQ(trims, 1);
  ASSERT_TRUE(header());
  EXPECT_EQ(header()->user_level, std::vector<std::string>{"gold"});

  // Nothing changed: nothing replaced, published or trimmed.
  EXPECT_FALSE(refresh());
  EXPECT_EQ(revision(), 1u);
  EXPECT_EQ(trims, 1);

  // A new small picture is one change; a rejected one changes nothing.
  lock_client_state()->profile_small_picture = reply("API_ProfileSmallPic", "Success", {"u-1", "png", " "});
  // The kept reply did change, but its blank third text is rejected, so the profile built from it
  // equals the one in place.
  EXPECT_FALSE(refresh());
  lock_client_state()->profile_small_picture = reply("API_ProfileSmallPic", "Success", {"u-1", "png", "https://m/p"});
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(refresh());
  // Six refreshes would be too many to count as changes: only Ann's basic reply and the accepted
  // picture raised the revision, once each.
  EXPECT_EQ(revision(), 2u);
  EXPECT_EQ(trims, 2);
  EXPECT_EQ(header()->small_picture_key, "profile-small-pic:u-1");

  // The publish reaches the calendar-list flag like any other republish.
  calendar_list_store(group.cache, SessionCalendarList{"u-1", {}, {}, std::nullopt});
  session_cache_note_session(group.cache, true, "u-1", true);
  // Cleared by hand after the list and the user are in place, so a true value below has to come
  // from the refresh.
  account_has_no_calendars().store(false);
  // Takes away the user level gold, which changes the profile and so makes the refresh publish.
  lock_client_state()->user_meta_json = "{}";
  EXPECT_TRUE(refresh());
  EXPECT_TRUE(account_has_no_calendars().load());

  // Signing out drops the header profile.
  lock_client_state()->user_uuid.clear();
  // The login identifier is cleared too, since it can stand for the user when the UUID is empty,
  // as in the calendar load.
  lock_client_state()->primary_login_identifier.clear();
  // Dropping the profile counts as a change once; with nothing left to drop, the last refresh
  // reports none.
  EXPECT_TRUE(refresh());
  EXPECT_FALSE(header());
  EXPECT_FALSE(refresh());
}

TEST_F(HeaderProfileRefreshTest, AnAppliedHeaderRecordFillsOnlyEmptyKeptReplies) {
  sign_in("u-1");
  // Kept aside under its old address, so the check below can tell it from the new picture in the
  // record.
  const RObj kept_small = reply("API_ProfileSmallPic", "Success", {"u-1", "png", "https://m/old"});
  lock_client_state()->profile_small_picture = kept_small;
  HeaderProfileResult record;
  record.snapshot = credentials_for("u-1");
  record.basic_profile = reply("API_ProfileBasic", "Success", {"Ann"});
  record.small_picture = reply("API_ProfileSmallPic", "Success", {"u-1", "png", "https://m/new"});
  group.header_profile->completed.emplace(ClientTaskSlot<HeaderProfileResult>::Completed{record, 0});
  ASSERT_TRUE(take_header_profile_result(group, "u-1", 7, ServiceSettings{}));
  {
    ClientStateLock c = lock_client_state();
    // The empty basic reply is filled from the record, while the small picture keeps its old
    // address although the record brought a newer one.
    EXPECT_EQ(c->profile_basic, record.basic_profile);
    EXPECT_EQ(c->profile_small_picture, kept_small);
  }
  // A record of another account fills nothing.
  lock_client_state()->profile_basic.reset();
  // Emptying the basic reply first leaves a gap that this record would fill if its owner, u-2,
  // were not compared with u-1.
  record.snapshot = credentials_for("u-2");
  group.header_profile->completed.emplace(ClientTaskSlot<HeaderProfileResult>::Completed{record, 0});
  EXPECT_FALSE(take_header_profile_result(group, "u-1", 7, ServiceSettings{}));
  EXPECT_FALSE(lock_client_state()->profile_basic);
}
}  // namespace
}  // namespace daxo_app_shared::host
