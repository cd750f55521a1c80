// The analytics upload against the services stand-in, with the ledger in a
// real secure store and an injected clock: acceptance, rejection, 429, 5xx,
// dropped connections, time-outs, expiry, eviction of the in-flight event and
// concurrent starts.
#include "analytics/analytics_upload.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/zrSockets/service_settings.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared::analytics {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;

// This coroutine has no parameters or captures, so its frame refers to nothing that the caller
// could destroy. It still suspends on a timer, so the upload passes through a real wait.
daxo::async::Task<void> short_pause() { co_await daxo::async::sleep_for(std::chrono::milliseconds(1)); }

// File storage whose writes can be made to fail, to play a full disk.
class FailableStorage final : public daxo::quorrel_app::native_services::SecureStorage {
 public:
  // Shares ownership of the real storage. Reads and removals reach it even while writes fail, so a
  // test still sees the text of the last write that succeeded.
  explicit FailableStorage(std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> inner)
      : inner_(std::move(inner)) {}
  daxo::Status write(std::string_view key, std::string_view value) override {
    // Returns before touching the inner storage, so a failed write leaves the earlier stored value
    // whole.
    if (fail_writes.load()) return daxo::make_error_static("no space left on device");
    return inner_->write(key, value);
  }
  daxo::Result<std::optional<std::string>> read(std::string_view key) override { return inner_->read(key); }
  daxo::Status remove(std::string_view key) override { return inner_->remove(key); }
  // Atomic because the test thread switches it while the ledger's writes may run on another
  // thread.
  std::atomic<bool> fail_writes{false};

 private:
  std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> inner_;
};

// With the 72-hour limit of 259'200'000'000 microseconds, events stamped before
// 1'759'740'800'000'000 count as expired against this clock.
constexpr std::uint64_t kNow = 1'760'000'000'000'000;  // a fixed wall clock, in microseconds

// Waits on `cv` until `done()` holds. There is no bound on the whole wait, which
// would depend on the machine's speed: it gives up only when `progress()` (a
// count that grows with every step of the upload) stands still for a minute,
// which means the upload is stuck, not slow.
template <class Done, class Progress>
bool wait_while_progressing(std::condition_variable& cv, std::unique_lock<std::mutex>& guard, Done done,
                            Progress progress) {
  constexpr auto kStall = std::chrono::seconds(60);
  // Both `progress()` and `done()` are called with `guard` held, since they read counters that the
  // finished hook changes under the same mutex.
  auto seen = progress();
  auto last_change = std::chrono::steady_clock::now();
  while (!done()) {
    cv.wait_for(guard, std::chrono::milliseconds(200));
    auto now_seen = progress();
    if (now_seen != seen) {
      seen = now_seen;
      last_change = std::chrono::steady_clock::now();
    } else if (!done() && std::chrono::steady_clock::now() - last_change > kStall) {
      // `done()` was asked once more before this point, so an upload that completes during the
      // last pause is not reported as stuck. The mutex is held again on either return.
      return false;
    }
  }
  return true;
}

class AnalyticsUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(test.services);
    ServiceSettings settings;
    settings.identity_server = standin.base_url();
    set_service_settings_for_tests(settings);
    set_analytics_clock_for_tests([this] { return now.load(); });
    // Records the asked wait and pauses a millisecond instead. The lambda is
    // not a coroutine itself: its captures would be gone before the task runs.
    set_analytics_upload_sleeper_for_tests([this](std::chrono::milliseconds d) {
      {
        // The sleeper runs on the upload's thread, so `waits` is filled under the lock. Tests read
        // it after `wait_finished`, when no task is adding to it.
        std::lock_guard g(lock);
        waits.push_back(d);
      }
      return short_pause();
    });
    set_analytics_upload_finished_hook_for_tests([this] {
      {
        // Counting under the mutex keeps a waiter from missing the change between its check of
        // `finished` and its wait.
        std::lock_guard g(lock);
        ++finished;
      }
      // Notifies after the lock's scope has ended, so that the woken test thread can take the
      // mutex at once.
      cv.notify_all();
    });
    install_analytics_upload();
  }

  // The running task and the pending ledger write come to an end first, because both still use the
  // fixture's storage and hooks. After that the pieces are taken out one by one, the services
  // last.
  void TearDown() override {
    standin.stop();
    wait_idle();
    (void)analytics_ledger_wait_written();
    // Goes before the hooks, so that a recording cannot start a new pass while they are being
    // cleared.
    set_analytics_upload_starter(nullptr);
    set_analytics_upload_finished_hook_for_tests(nullptr);
    set_analytics_upload_sleeper_for_tests(nullptr);
    set_analytics_clock_for_tests(nullptr);
    set_service_settings_for_tests(std::nullopt);
    clear_native_services();
  }

  // The number of requests the stand-in has seen and of finished tasks: grows
  // with every step of an upload.
  std::size_t progress() { return standin.calls().size() + static_cast<std::size_t>(finished); }
  // Waits until no upload task is running.
  void wait_idle() {
    std::unique_lock g(lock);
    // A failed ASSERT leaves this helper but not the test that called it; the test goes on with
    // the failure recorded. `wait_finished` returns a bool instead, so its callers can stop.
    ASSERT_TRUE(wait_while_progressing(cv, g, [&] { return !analytics_upload_running(); },
                                       [&] { return progress(); }));
  }
  // Waits until `count` upload tasks have finished and none is running.
  bool wait_finished(int count) {
    std::unique_lock g(lock);
    // The count shows that the awaited pass has run, since an idle upload alone would also be seen
    // before it starts. The idle check in turn keeps a test from looking at the ledger while a
    // further pass is changing it.
    return wait_while_progressing(cv, g, [&] { return finished >= count && !analytics_upload_running(); },
                                  [&] { return progress(); });
  }

  // Returns a copy taken under the ledger's lock, so a test can inspect it while an upload goes
  // on. It may be ahead of the text in storage, because progress is written later. A ledger that
  // cannot be loaded comes back as an empty one.
  DesktopLedger ledger() {
    std::lock_guard g(analytics_lock());
    return analytics_ledger_load().value_or(DesktopLedger{});
  }
  // Replaces the ledger without recording anything, so a test that uses it starts the upload
  // itself.
  void save(const DesktopLedger& l) {
    std::lock_guard g(analytics_lock());
    ASSERT_TRUE(analytics_ledger_save(l));
  }
  // Position 1 of `p3` is the event's name. Every attempt is listed, including refused and dropped
  // ones, so an event tried five times appears five times.
  std::vector<std::string> sent_names() {
    std::vector<std::string> out;
    for (const auto& call : standin.calls_of("EAAPI_RecordDesktopAnalytics"))
      out.push_back(call.request->p3.at(1));
    return out;
  }
  // Sets the standing answer. Replies queued with `push_reply` are used up first, in the order
  // they were pushed, and this handler answers the requests after them.
  void accept_everything() {
    standin.on("EAAPI_RecordDesktopAnalytics",
               [](const daxo::standin::ServiceCall& call) { return ServiceReply::success(call.operation); });
  }

  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
  // Atomic because the ledger and the upload read the clock on their own threads.
  std::atomic<std::uint64_t> now{kNow};
  // Guards `waits` and `finished`, and is the mutex that `cv` waits with.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::chrono::milliseconds> waits;
  int finished = 0;
};

TEST(AnalyticsRequest, EnvelopeHasSixOrNineTexts) {
  // The 0 is the session id, so the first request ends after six texts, and the 5 and "acct"
  // behind it stay out. The key "k" is for the ledger alone and is sent in neither form.
  PendingEvent e{"id-1", "screen_opened", "calendar", "k", 1234, 0, 5, "acct"};
  RObj r = analytics_event_request(e, "1.2");
  EXPECT_EQ(r.req, "EAAPI_RecordDesktopAnalytics");
  EXPECT_EQ(r.p3, (std::vector<std::string>{"linux", "screen_opened", "1.2", "id-1", "calendar", "1234"}));
  EXPECT_FALSE(r.token || r.user_id || r.email);
  // A session id other than 0 adds three texts: the id, the 5 and the account. An empty account is
  // still sent as an empty ninth text, so the length is six or nine and nothing between.
  e.session_id = 77;
  e.account_uuid = "";
  r = analytics_event_request(e, "1.2");
  EXPECT_EQ(r.p3, (std::vector<std::string>{"linux", "screen_opened", "1.2", "id-1", "calendar", "1234", "77",
                                            "5", ""}));
}

TEST(AnalyticsRequest, RetryAfterForms) {
  auto now = std::chrono::system_clock::from_time_t(1'700'000'000);  // Tue, 14 Nov 2023 22:13:20 GMT
  EXPECT_EQ(parse_retry_after("120", now), std::chrono::seconds(120));
  EXPECT_EQ(parse_retry_after("Tue, 14 Nov 2023 22:23:20 GMT", now), std::chrono::seconds(600));
  // This date lies 800 seconds before `now`; a date in the past asks for no wait rather than a
  // negative one.
  EXPECT_EQ(parse_retry_after("Tue, 14 Nov 2023 22:00:00 GMT", now), std::chrono::seconds(0));
  // A sign is refused, so "+5" is not read as 5 seconds and the caller falls back to its own
  // back-off.
  EXPECT_EQ(parse_retry_after("+5", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("soon", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("", now), std::nullopt);
}

TEST_F(AnalyticsUploadTest, AcceptedEventsGoInQueueOrderAndKeysAreRemembered) {
  accept_everything();
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("EAAPI_RecordDesktopAnalytics",
                     ServiceReply::success("EAAPI_RecordDesktopAnalytics").held_by(gate));
  analytics_record_screen_opened("calendar");
  // Makes sure that the request is in flight before anything else is recorded; otherwise the pass
  // could end early and a second one send the rest.
  ASSERT_TRUE(gate->wait_until_held());
  // Recorded while the first request is in flight; a second start starts nothing.
  analytics_record_calendar_event_created("acct", "ev1");
  analytics_start_upload();
  gate->release();
  ASSERT_TRUE(wait_finished(1));
  // One calendar recording gives two events, the "first" one ahead of the plain one, so two
  // recordings lead to three requests.
  EXPECT_EQ(sent_names(), (std::vector<std::string>{"screen_opened", "first_calendar_event_created",
                                                    "calendar_event_created"}));
  DesktopLedger l = ledger();
  EXPECT_TRUE(l.pending.empty());
  // The screen event has no key and leaves no trace here. The two keys stand in the order in which
  // their events were accepted.
  EXPECT_EQ(l.sent_keys, (std::vector<std::string>{"acct:first_calendar_event_created", "acct:event:ev1"}));
  // A remembered key is still refused after the upload.
  analytics_record_calendar_event_created("acct", "ev1");
  // Waits for idleness and not for a second finished task, because a refused recording need not
  // start one.
  wait_idle();
  EXPECT_EQ(sent_names().size(), 3u);
  // One request carries the ledger's client id and the event id.
  auto call = standin.calls_of("EAAPI_RecordDesktopAnalytics").front();
  EXPECT_EQ(call.path, "/api");
  EXPECT_EQ(call.request->p3.at(2), l.client_id);
}

TEST_F(AnalyticsUploadTest, RejectedEventIsDroppedWithoutItsKeyAndDoesNotBlockTheQueue) {
  accept_everything();
  // The first three events use up the three pushed replies in order: a decoded failure, a success
  // for another operation and a 400. The fourth event finds none left and is accepted.
  standin.push_reply("EAAPI_RecordDesktopAnalytics",
                     ServiceReply::fail("EAAPI_RecordDesktopAnalytics", "200001"));  // a decoded "Fail"
  standin.push_reply("EAAPI_RecordDesktopAnalytics",
                     ServiceReply::success("EAAPI_Other"));  // another operation
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::http_status(400));
  analytics_record_events(std::vector<AnalyticsEvent>{{"account_created", "", "a:account_created", "a"},
                                                      {"identity_submitted", "", "a:identity_submitted", "a"},
                                                      {"account_verified", "", "a:account_verified", "a"},
                                                      {"calendar_created", "", "a:calendar:c", "a"}});
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(sent_names().size(), 4u);
  DesktopLedger l = ledger();
  EXPECT_TRUE(l.pending.empty());
  EXPECT_EQ(l.sent_keys, std::vector<std::string>{"a:calendar:c"});
  // A rejection settles the event at once, so the pass moves on without asking for a wait.
  EXPECT_TRUE(waits.empty());
  // The rejected keyed event can be recorded again.
  analytics_record_account_event("a", AccountEvent::AccountCreated);
  ASSERT_TRUE(wait_finished(2));
  EXPECT_EQ(ledger().sent_keys.back(), "a:account_created");
}

TEST_F(AnalyticsUploadTest, ServerErrorsAndDroppedConnectionsRetryWithBackoffInsideTheTask) {
  accept_everything();
  // The dropped connection comes first, on a fresh connection: on a reused one
  // the HTTP client itself may resend once before any answer arrived.
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::dropped());
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::http_status(503));
  // The status is fine but the body is no envelope, so this counts as a passing fault and is tried
  // again, unlike a decoded "Fail".
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::malformed("<html>proxy</html>"));
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::http_status(500));
  analytics_record_screen_opened("settings");
  ASSERT_TRUE(wait_finished(1));
  // Four failed attempts and the accepted one, all for the same event.
  EXPECT_EQ(sent_names().size(), 5u);
  EXPECT_TRUE(ledger().pending.empty());
  using std::chrono::seconds;
  // The wait doubles after each failure in a row, and none follows the success.
  EXPECT_EQ(waits,
            (std::vector<std::chrono::milliseconds>{seconds(5), seconds(10), seconds(20), seconds(40)}));
}

TEST_F(AnalyticsUploadTest, BackoffIsCappedAtFiveMinutes) {
  accept_everything();
  // Eight failures run through 5, 10, 20, 40, 80 and 160 seconds. The seventh wait would be 320
  // seconds and is cut to 300, as is the eighth.
  for (int i = 0; i < 8; ++i)
    standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::http_status(502));
  analytics_record_screen_opened("settings");
  ASSERT_TRUE(wait_finished(1));
  ASSERT_EQ(waits.size(), 8u);
  EXPECT_EQ(waits[5], std::chrono::seconds(160));
  EXPECT_EQ(waits[6], std::chrono::minutes(5));
  EXPECT_EQ(waits[7], std::chrono::minutes(5));
}

TEST_F(AnalyticsUploadTest, TooManyRequestsHonoursRetryAfter) {
  accept_everything();
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::too_many_requests("120"));
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::too_many_requests("999999"));
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::too_many_requests(std::nullopt));
  analytics_record_screen_opened("contacts");
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(sent_names().size(), 4u);
  // 120 seconds is taken as asked and 999999 is cut to an hour. The third answer names no time and
  // gets the first back-off step, which shows that waits set by Retry-After do not advance the
  // doubling.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(120), std::chrono::hours(1),
                                                           std::chrono::seconds(5)}));
  EXPECT_TRUE(ledger().pending.empty());
}

TEST_F(AnalyticsUploadTest, ExpiredAndTestEventsAreRemovedWithoutARequest) {
  accept_everything();
  DesktopLedger l = ledger();
  // 73 hours is one hour past the limit. The two events after it cover a missing timestamp and the
  // "test" screen, and the last one must still go out.
  l.pending.push_back(
      PendingEvent{"old", "calendar_created", "", "k:old", kNow - 73ull * 3600 * 1'000'000, 1, 1, "a"});
  l.pending.push_back(PendingEvent{"zero", "calendar_created", "", "k:zero", 0, 1, 1, "a"});
  l.pending.push_back(PendingEvent{"t", "screen_opened", "test", "", kNow, 1, 1, ""});
  l.pending.push_back(PendingEvent{"fresh", "screen_opened", "about", "", kNow - 1000, 0, 1, ""});
  save(l);
  analytics_start_upload();
  ASSERT_TRUE(wait_finished(1));
  auto calls = standin.calls_of("EAAPI_RecordDesktopAnalytics");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request->p3.at(3), "fresh");
  // Its session id is 0, hence the short form of six texts.
  EXPECT_EQ(calls[0].request->p3.size(), 6u);
  EXPECT_TRUE(ledger().pending.empty());
  // The keys "k:old" and "k:zero" are not remembered, as neither event was accepted.
  EXPECT_TRUE(ledger().sent_keys.empty());
}

TEST_F(AnalyticsUploadTest, EvictedInFlightEventIsNotRemovedInPlaceOfAnother) {
  accept_everything();
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("EAAPI_RecordDesktopAnalytics",
                     ServiceReply::success("EAAPI_RecordDesktopAnalytics").held_by(gate));
  analytics_record_screen_opened("first");
  ASSERT_TRUE(gate->wait_until_held());
  // An event stays at the front of the queue while its request is in flight and leaves it once the
  // answer has settled it.
  const std::string in_flight = ledger().pending.front().id;
  // As many events as the ledger holds, without keys so that none is refused as a repeat. Together
  // they push out the event in flight.
  std::vector<AnalyticsEvent> many(kMaxPendingEvents, AnalyticsEvent{"screen_opened", "later", "", ""});
  analytics_record_events(many);
  DesktopLedger before = ledger();
  ASSERT_EQ(before.pending.size(), kMaxPendingEvents);
  ASSERT_NE(before.pending.front().id, in_flight);
  const std::string new_front = before.pending.front().id;
  gate->release();
  ASSERT_TRUE(wait_finished(1));
  auto calls = standin.calls_of("EAAPI_RecordDesktopAnalytics");
  // One request for the evicted event and one for each event that took its place. Had the late
  // acceptance removed whatever stood at the front, `new_front` would go unsent and the count
  // would be one lower.
  ASSERT_EQ(calls.size(), kMaxPendingEvents + 1);
  EXPECT_EQ(calls[0].request->p3.at(3), in_flight);
  EXPECT_EQ(calls[1].request->p3.at(3), new_front);
  EXPECT_TRUE(ledger().pending.empty());
}

// What a crash would leave: whenever a request arrives, the stored ledger is
// read as it stands. A keyed event that was sent is never still stored as
// pending when the next request goes out (its key is remembered instead);
// accepted unkeyed events may still be stored, at most 32 of them. The pass
// writes far fewer times than it removes events.
TEST_F(AnalyticsUploadTest, StoredProgressLagsByABoundedNumberOfUnkeyedEvents) {
  // The handler runs outside the test thread, so it collects its findings under this lock and the
  // test checks them at the end. It refers to these locals, so requests must be over before the
  // test body returns.
  std::mutex seen_lock;
  std::vector<std::string> sent_ids;  // in request order
  std::set<std::string> keyed_ids;
  std::size_t worst_unkeyed_lag = 0;
  std::vector<std::string> problems;
  auto storage = test.storage;
  standin.on("EAAPI_RecordDesktopAnalytics", [&](const daxo::standin::ServiceCall& call) {
    // Read before the current id joins `sent_ids`, so the event of this very request, which is
    // rightly still pending, is not counted as lag.
    auto text = storage->read(kLedgerKey);
    std::lock_guard g(seen_lock);
    if (!text.ok() || !text->has_value()) {
      problems.push_back("no stored ledger");
    } else if (auto stored = decode_ledger(**text); !stored.ok()) {
      problems.push_back("unreadable stored ledger");
    } else {
      std::set<std::string> still_stored;
      for (const auto& e : stored->pending) still_stored.insert(e.id);
      std::size_t lag = 0;
      for (const auto& id : sent_ids) {
        // An id that is gone from the stored text had its removal written and no longer counts.
        if (!still_stored.count(id)) continue;
        if (keyed_ids.count(id)) problems.push_back("sent keyed event " + id + " still stored as pending");
        lag += 1;
      }
      worst_unkeyed_lag = std::max(worst_unkeyed_lag, lag);
    }
    sent_ids.push_back(call.request->p3.at(3));
    return ServiceReply::success(call.operation);
  });
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("EAAPI_RecordDesktopAnalytics",
                     ServiceReply::success("EAAPI_RecordDesktopAnalytics").held_by(gate));
  analytics_record_screen_opened("first");
  ASSERT_TRUE(gate->wait_until_held());
  // Held: everything below is queued before the pass goes on.
  std::vector<AnalyticsEvent> events;
  for (int i = 0; i < 200; ++i) {
    // Picks 25, 75, 125 and 175 as keyed events. Between two of them lie 49 unkeyed ones, more
    // than 32, so both reasons for waiting on a write come up: a sent key and the count of other
    // removals.
    if (i % 50 == 25) {
      events.push_back({"calendar_created", "", "a:calendar:" + std::to_string(i), "a"});
    } else {
      events.push_back({"screen_opened", "page" + std::to_string(i), "", ""});
    }
  }
  analytics_record_events(events);
  // The ids are given out on recording, so the keyed ones have to be looked up in the ledger
  // before the pass goes on.
  for (const auto& e : ledger().pending) {
    if (!e.key.empty()) keyed_ids.insert(e.id);
  }
  ASSERT_EQ(keyed_ids.size(), 4u);
  gate->release();
  ASSERT_TRUE(wait_finished(1));
  // After the last keyed event 24 unkeyed ones follow, fewer than 32, so the pass can end before
  // their removal is stored.
  ASSERT_TRUE(analytics_ledger_wait_written());

  std::lock_guard g(seen_lock);
  EXPECT_EQ(sent_ids.size(), 200u);  // the held one went through the gate, not the handler
  // GoogleTest evaluates the streamed text when the check fails, so `front()` is not called on an
  // empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_LE(worst_unkeyed_lag, 32u);
  auto text = storage->read(kLedgerKey);
  ASSERT_TRUE(text.ok() && text->has_value());
  auto stored = decode_ledger(**text);
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->pending.empty());
  EXPECT_EQ(stored->sent_keys.size(), 4u);
}

TEST_F(AnalyticsUploadTest, MissingIdentityAddressEndsThePassAndKeepsTheEvent) {
  // Default settings take the place of the fixture's and carry no identity address, so the pass
  // has nowhere to send to.
  set_service_settings_for_tests(ServiceSettings{});
  analytics_record_screen_opened("calendar");
  ASSERT_TRUE(wait_finished(1));
  EXPECT_TRUE(standin.calls().empty());
  EXPECT_EQ(ledger().pending.size(), 1u);
}

// Sets everything up by hand instead of using the fixture, because the storage has to be wrapped
// before the services are built on it. No sleeper is set, since no answer here leads to a wait.
TEST(AnalyticsUploadStorage, FailedSaveAfterAcceptanceEndsThePassAndTheEventIsSentAgainLater) {
  // Declared first and so destroyed last, because the storage below keeps its files in this
  // folder.
  daxo::standin::TempDir home;
  daxo::quorrel_app::native_services::SecureStorageSettings settings =
      daxo::quorrel_app::native_services::SecureStorageSettings::defaults();
  settings.base_folder = [&home]() -> std::optional<std::string> { return home.path().string(); };
  auto storage = std::make_shared<FailableStorage>(
      daxo::quorrel_app::native_services::make_file_secure_storage(settings));
  daxo::standin::TestNativeServices test(storage);
  daxo::standin::ServicesStandIn standin;
  install_native_services(test.services);
  ServiceSettings service;
  service.identity_server = standin.base_url();
  set_service_settings_for_tests(service);
  set_analytics_clock_for_tests([] { return kNow; });
  std::mutex lock;
  std::condition_variable cv;
  int finished = 0;
  set_analytics_upload_finished_hook_for_tests([&] {
    {
      std::lock_guard g(lock);
      ++finished;
    }
    cv.notify_all();
  });
  install_analytics_upload();
  auto wait_finished = [&](int n) {
    std::unique_lock g(lock);
    return wait_while_progressing(cv, g, [&] { return finished >= n && !analytics_upload_running(); },
                                  [&] { return standin.calls().size() + static_cast<std::size_t>(finished); });
  };

  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("EAAPI_RecordDesktopAnalytics",
                     ServiceReply::success("EAAPI_RecordDesktopAnalytics").held_by(gate));
  standin.on("EAAPI_RecordDesktopAnalytics",
             [](const daxo::standin::ServiceCall& call) { return ServiceReply::success(call.operation); });
  // A keyed event, because the pass waits for the ledger write after sending one and so learns of
  // the failure at once.
  analytics_record_account_event("a", AccountEvent::AccountVerified);
  ASSERT_TRUE(gate->wait_until_held());
  // Switched while the answer is held back. The recording is already stored by then, and the first
  // write to fail is the one for the event's removal.
  storage->fail_writes = true;
  gate->release();
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(standin.calls().size(), 1u);  // no retry loop after a failed save
  {
    std::lock_guard g(analytics_lock());
    auto l = analytics_ledger_load();
    ASSERT_TRUE(l.has_value());
    ASSERT_EQ(l->pending.size(), 1u);  // still stored: not lost
    // The key is not remembered either, as removing the event and noting its key stand or fall
    // together.
    EXPECT_TRUE(l->sent_keys.empty());
  }
  storage->fail_writes = false;
  // The new recording starts the next pass, which begins with the older event left at the front.
  analytics_record_screen_opened("calendar");
  ASSERT_TRUE(wait_finished(2));
  auto calls = standin.calls_of("EAAPI_RecordDesktopAnalytics");
  // The first attempt, its repeat after the failed write and the new screen event.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].request->p3.at(1), "account_verified");
  EXPECT_EQ(calls[2].request->p3.at(1), "screen_opened");

  // Same order as the fixture's TearDown: first let the work end, then take out the starter, the
  // hook, the clock, the settings and the services.
  standin.stop();
  (void)analytics_ledger_wait_written();
  set_analytics_upload_starter(nullptr);
  set_analytics_upload_finished_hook_for_tests(nullptr);
  set_analytics_clock_for_tests(nullptr);
  set_service_settings_for_tests(std::nullopt);
  clear_native_services();
}

}  // namespace
}  // namespace daxo_app_shared::analytics
