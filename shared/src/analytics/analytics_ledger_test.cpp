/*
 * Exercises the analytics ledger through its public functions, with a failable in-memory store, a
 * clock moved by hand and a counter in place of the upload. The codec and screen name tests are
 * plain functions; the others use a fixture that installs these three before the test and removes
 * them afterwards. A typical test records something, waits for the background writer, then decodes
 * the text in the store, so it checks what was persisted and not just what is in memory. Failure
 * flags and the clock must be set before the call they are meant to affect.
 */
#include "analytics/analytics_ledger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/secure_storage.hpp"
#include "standin/memory_secure_storage.hpp"

namespace daxo_app_shared::analytics {
namespace {

using daxo::quorrel_app::native_services::SecureStorage;

// In-memory secure storage whose reads and writes can be made to fail,
// looked at through this module's one key.
class FakeStorage final : public daxo::standin::MemorySecureStorage {
 public:
  std::optional<std::string> stored() const { return MemorySecureStorage::stored(kLedgerKey); }
  // Writes behind the ledger's back: a ledger already in memory does not notice, so a test that
  // has used the ledger must reset the cache after this call.
  void put(std::string value) { MemorySecureStorage::put(kLedgerKey, std::move(value)); }
};

constexpr std::uint64_t kSecond = 1'000'000;
// In microseconds, so dividing by kSecond gives the first session id the tests expect, 1700000000.
constexpr std::uint64_t kStart = 1'700'000'000 * kSecond;

class LedgerTest : public ::testing::Test {
 protected:
  // Each test installs a new storage object, which makes the ledger drop whatever the previous
  // test left in memory.
  void SetUp() override {
    storage_ = std::make_shared<FakeStorage>();
    auto services = std::make_shared<NativeServices>();
    services->secure_storage = storage_;
    install_native_services(services);
    now_ = kStart;
    set_analytics_clock_for_tests([this] { return now_.load(); });
    set_analytics_upload_starter([this] { uploads_ += 1; });
  }
  void TearDown() override {
    (void)analytics_ledger_wait_written();
    // The starter and the clock capture this fixture, so they are removed before it is destroyed,
    // and only after the pending writes have been waited for.
    set_analytics_upload_starter(nullptr);
    set_analytics_clock_for_tests(nullptr);
    clear_native_services();
  }
  // What the store holds once the writer has written every change so far.
  DesktopLedger stored() {
    (void)analytics_ledger_wait_written();
    // EXPECT is used because GoogleTest's ASSERT macros cannot return from a function with a
    // result. Missing or unreadable text therefore marks the test failed and yields a default
    // ledger.
    auto text = storage_->stored();
    EXPECT_TRUE(text.has_value());
    auto ledger = decode_ledger(text.value_or(""));
    EXPECT_TRUE(ledger.ok());
    return ledger.ok() ? *ledger : DesktopLedger{};
  }
  std::shared_ptr<FakeStorage> storage_;
  // Atomic because recordings on several threads read the clock, and the upload counter below is
  // raised from the writer thread as well as from recording threads.
  std::atomic<std::uint64_t> now_{0};
  std::atomic<int> uploads_{0};
};

TEST(LedgerCodec, ExactStoredFormAndLenientReading) {
  DesktopLedger ledger;
  ledger.client_id = "1.2";
  ledger.pending.push_back(PendingEvent{"id-1", "screen_opened", "login", "", 5, 6, 7, ""});
  ledger.sent_keys = {"a:account_created"};
  ledger.session_id = 9;
  // The largest 64-bit value must survive the round trip digit for digit; passing through a double
  // or a signed integer would change it.
  ledger.last_event_micros = 18446744073709551615ull;
  std::string text = encode_ledger(ledger);
  EXPECT_EQ(text,
            R"({"client_id":"1.2","pending":[{"id":"id-1","name":"screen_opened","screen":"login","key":"",)"
            R"("timestamp_micros":5,"session_id":6,"engagement_time_msec":7,"account_uuid":""}],)"
            R"("sent_keys":["a:account_created"],"account_uuid":"","session_id":9,)"
            R"("last_event_micros":18446744073709551615})");
  auto back = decode_ledger(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, ledger);

  // Mixes the forms: a named ledger holding a positional event with just id, name and screen. The
  // omitted fields take their defaults and the unknown "future" member is ignored.
  auto minimal = decode_ledger(R"({"client_id":"c","pending":[["i","n","s"]],"sent_keys":[],"future":{}})");
  ASSERT_TRUE(minimal.ok()) << minimal.error().to_string();
  EXPECT_EQ(minimal->account_uuid, "");
  EXPECT_EQ(minimal->session_id, 0u);
  EXPECT_EQ(minimal->pending.at(0).screen, "s");
  EXPECT_EQ(minimal->pending.at(0).timestamp_micros, 0u);
  // Positions follow the field order, so 3 is the session id; the sixth field, last_event_micros,
  // may be left off.
  auto array_form = decode_ledger(R"(["c",[],["k"],"acc",3])");
  ASSERT_TRUE(array_form.ok());
  EXPECT_EQ(array_form->session_id, 3u);
  EXPECT_EQ(array_form->account_uuid, "acc");

  // Covers, among others, missing required fields, a negative and a fractional number, 2^64 (one
  // above the largest value), a repeated member, an event without a screen, seven elements for six
  // fields, and text after the closing brace.
  for (std::string_view bad :
       {"[]", "{}", R"({"client_id":"c","pending":[]})", R"(["c",[]])",
        R"({"client_id":"c","pending":[],"sent_keys":[],"session_id":-1})",
        R"({"client_id":"c","pending":[],"sent_keys":[],"session_id":1.5})",
        R"({"client_id":"c","pending":[],"sent_keys":[],"session_id":18446744073709551616})",
        R"({"client_id":"c","client_id":"c","pending":[],"sent_keys":[]})",
        R"({"client_id":"c","pending":[{"id":"i","name":"n"}],"sent_keys":[]})", R"(["c",[],[],"",0,0,0])",
        R"({"client_id":"c","pending":[],"sent_keys":[]} x)"}) {
    EXPECT_FALSE(decode_ledger(bad).ok()) << bad;
  }
}

TEST(LedgerCodec, ClientIdIsAVersion4UuidInTwoHalves) {
  for (int i = 0; i < 16; ++i) {
    std::string id = new_analytics_client_id();
    auto dot = id.find('.');
    ASSERT_NE(dot, std::string::npos);
    std::uint64_t high = std::stoull(id.substr(0, dot));
    std::uint64_t low = std::stoull(id.substr(dot + 1));
    // The UUID version is held in bits 12 to 15 of the upper half, and the variant is the top two
    // bits of the lower half, binary 10.
    EXPECT_EQ((high >> 12) & 0xF, 4u);
    EXPECT_EQ(low >> 62, 2u);
    EXPECT_EQ(std::to_string(high) + "." + std::to_string(low), id);  // no leading zeros
  }
}

TEST_F(LedgerTest, FirstRecordingSessionsAndEngagement) {
  analytics_record_screen_opened("calendar");
  DesktopLedger ledger = stored();
  EXPECT_FALSE(ledger.client_id.empty());
  ASSERT_EQ(ledger.pending.size(), 1u);
  const PendingEvent& first = ledger.pending[0];
  EXPECT_EQ(first.name, "screen_opened");
  EXPECT_EQ(first.screen, "calendar");
  EXPECT_EQ(first.session_id, kStart / kSecond);
  // With no earlier event to measure from, the engagement time is the minimum of 1 ms, not 0.
  EXPECT_EQ(first.engagement_time_msec, 1u);
  EXPECT_EQ(first.timestamp_micros, kStart);
  ASSERT_EQ(first.id.size(), 36u);
  // The id begins with 48 bits of Unix milliseconds: 1700000000000 is hexadecimal 018bcfe56800.
  // The digit at index 14 is the UUID version, 7.
  EXPECT_EQ(first.id.substr(0, 13), "018bcfe5-6800");  // the event's millisecond time
  EXPECT_EQ(first.id[14], '7');
  EXPECT_EQ(uploads_, 1);

  // Each advance is measured from the previous event. 5 s gives 5000 ms; 20 s is capped at 10000;
  // 31 minutes exceeds the 30 minute timeout, so a new session starts at 1 ms; 1500 µs rounds down
  // to 1 ms; 2345678 µs rounds down to 2345.
  struct Step {
    std::uint64_t advance;
    std::uint64_t engagement;
    bool new_session;
  } steps[] = {{5 * kSecond, 5000, false},
               {20 * kSecond, 10000, false},
               {31 * 60 * kSecond, 1, true},
               {1500, 1, false},
               {2'345'678, 2345, false}};
  std::uint64_t session = first.session_id;
  for (const auto& step : steps) {
    now_ += step.advance;
    analytics_record_screen_opened("calendar");
    const PendingEvent e = stored().pending.back();
    EXPECT_EQ(e.engagement_time_msec, step.engagement);
    if (step.new_session) {
      // A new session takes the current second as its id, here 1700000000 + 5 + 20 + 1860 =
      // 1700001885.
      EXPECT_EQ(e.session_id, now_ / kSecond);
      session = e.session_id;
    } else {
      EXPECT_EQ(e.session_id, session);
    }
  }
  EXPECT_EQ(stored().client_id, ledger.client_id);  // kept across recordings
}

TEST_F(LedgerTest, ClockGoingBackKeepsSessionsGrowing) {
  analytics_record_screen_opened("a");
  std::uint64_t session = stored().session_id;
  // An event an hour earlier than the last one counts as no pause: the session goes on and the
  // engagement time falls to the minimum.
  now_ -= 3600 * kSecond;
  analytics_record_screen_opened("b");
  DesktopLedger back = stored();
  EXPECT_EQ(back.pending.back().session_id, session);
  EXPECT_EQ(back.pending.back().engagement_time_msec, 1u);
  now_ += 31 * 60 * kSecond;  // still before the first event's second
  analytics_record_screen_opened("c");
  // The pause is measured from "b", so 31 minutes starts a new session. The clock now reads second
  // 1699998260, below the old id 1700000000, so the id becomes the old one plus one and never goes
  // backwards.
  EXPECT_EQ(stored().pending.back().session_id, session + 1);
}

TEST_F(LedgerTest, KeyedEventsAreRecordedOncePerKey) {
  analytics_record_calendar_event_created("acc", "ev1");
  analytics_record_calendar_event_created("acc", "ev2");
  DesktopLedger ledger = stored();
  // Two calls offer four events, but the second "first_calendar_event_created" has a key already
  // in the queue and is refused, leaving three.
  ASSERT_EQ(ledger.pending.size(), 3u);
  EXPECT_EQ(ledger.pending[0].name, "first_calendar_event_created");
  EXPECT_EQ(ledger.pending[0].key, "acc:first_calendar_event_created");
  EXPECT_EQ(ledger.pending[1].key, "acc:event:ev1");
  EXPECT_EQ(ledger.pending[2].key, "acc:event:ev2");
  EXPECT_EQ(ledger.pending[1].account_uuid, "acc");

  // After an upload the key is remembered in sent_keys and still refused.
  {
    // Load and save both require this lock, and holding it across the two keeps another change
    // from slipping in between. Load returns a copy, so the edits count only once saved.
    std::lock_guard<std::mutex> guard(analytics_lock());
    auto loaded = analytics_ledger_load();
    ASSERT_TRUE(loaded.has_value());
    loaded->sent_keys.push_back(loaded->pending.front().key);
    loaded->pending.erase(loaded->pending.begin());
    ASSERT_TRUE(analytics_ledger_save(*loaded));
  }
  analytics_record_calendar_event_created("acc", "ev3");
  ledger = stored();
  // Still three: one was taken out above and only "ev3" was added, since the first-event key is
  // now found in sent_keys.
  ASSERT_EQ(ledger.pending.size(), 3u);
  EXPECT_EQ(ledger.pending.back().key, "acc:event:ev3");

  analytics_record_calendar_created("acc", "cal");
  analytics_record_wellbeing_answer_saved("acc", "ans");
  analytics_record_account_event("acc", AccountEvent::VerificationEmailRequested);
  analytics_record_account_event("acc", AccountEvent::VerificationEmailRequested);
  ledger = stored();
  // Three more, not four: the repeated verification request has the same key as the one before it.
  ASSERT_EQ(ledger.pending.size(), 6u);
  EXPECT_EQ(ledger.pending[3].key, "acc:calendar:cal");
  EXPECT_EQ(ledger.pending[4].key, "acc:wellbeing-answer:ans");
  EXPECT_EQ(ledger.pending[5].key, "acc:verification_email_requested");
  EXPECT_EQ(ledger.pending[5].name, "verification_email_requested");
}

TEST_F(LedgerTest, SignedOutRecordsOnlyScreens) {
  int before = uploads_;
  analytics_record_calendar_event_created("", "ev");
  analytics_record_calendar_created("acc", "");
  analytics_record_wellbeing_answer_saved("", "a");
  analytics_record_account_event("", AccountEvent::AccountVerified);
  // Nothing was written at all, not even a fresh ledger with a client id, because a call with an
  // empty text stops before it changes anything.
  EXPECT_FALSE(storage_->stored().has_value());
  EXPECT_EQ(uploads_, before);
  analytics_record_screen_opened("login");
  EXPECT_EQ(stored().pending.back().account_uuid, "");
  analytics_set_account("acc");
  analytics_record_screen_opened("calendar");
  EXPECT_EQ(stored().pending.back().account_uuid, "acc");
}

TEST_F(LedgerTest, FullQueueEvictsOldestUnkeyedOrDropsTheNewEvent) {
  DesktopLedger ledger;
  ledger.client_id = "1.1";
  for (std::size_t i = 0; i < kMaxPendingEvents; ++i) {
    PendingEvent e;
    e.id = std::to_string(i);
    // Only the first three events are keyed, so the oldest one that may be evicted is at index 3,
    // not at the front.
    e.key = i < 3 ? "k" + std::to_string(i) : "";
    ledger.pending.push_back(e);
  }
  analytics_ledger_enqueue(ledger, "screen_opened", "x", "", "");
  ASSERT_EQ(ledger.pending.size(), kMaxPendingEvents);
  EXPECT_EQ(ledger.pending[2].id, "2");
  EXPECT_EQ(ledger.pending[3].id, "4");  // "3", the oldest unkeyed event, is gone
  EXPECT_EQ(ledger.pending.back().screen, "x");

  for (auto& e : ledger.pending) e.key = "key-" + e.id;
  DesktopLedger keyed = ledger;
  // With every queued event keyed there is nothing to evict, so the new unkeyed event is dropped
  // and the queue stays as it was.
  analytics_ledger_enqueue(ledger, "screen_opened", "y", "", "");
  EXPECT_EQ(ledger, keyed);
}

TEST_F(LedgerTest, StoredLedgerReadingAndReplacement) {
  storage_->put(R"({"client_id":"5.6","pending":[],"sent_keys":["x"]})");
  reset_analytics_ledger_cache_for_tests();
  analytics_record_screen_opened("a");
  DesktopLedger ledger = stored();
  EXPECT_EQ(ledger.client_id, "5.6");
  EXPECT_EQ(ledger.sent_keys, std::vector<std::string>{"x"});
  EXPECT_EQ(ledger.pending.back().engagement_time_msec, 1u);

  // The first text has a readable client id but lacks sent_keys. The whole text is discarded all
  // the same, so the id 5.6 must not survive.
  for (std::string_view unreadable : {R"({"client_id":"5.6","pending":[]})", "[]", "{}", "not json"}) {
    storage_->put(std::string(unreadable));
    reset_analytics_ledger_cache_for_tests();  // as at the next start
    analytics_record_screen_opened("b");
    DesktopLedger fresh = stored();
    EXPECT_NE(fresh.client_id, "5.6");
    EXPECT_FALSE(fresh.client_id.empty());
    EXPECT_EQ(fresh.pending.size(), 1u);
    EXPECT_TRUE(fresh.sent_keys.empty());
  }
}

TEST_F(LedgerTest, UnavailableOrUnsavedLedgerLosesTheRecording) {
  // No cache reset is needed here, as nothing has been loaded from this test's storage yet.
  storage_->put(R"({"client_id":"5.6","pending":[],"sent_keys":[]})");
  storage_->fail_reads = true;
  analytics_record_screen_opened("a");
  analytics_set_account("acc");
  storage_->fail_reads = false;
  EXPECT_TRUE(stored().pending.empty());
  EXPECT_EQ(uploads_, 0);

  storage_->fail_writes = true;
  analytics_record_screen_opened("a");
  // The wait comes before the flag is cleared; otherwise the writer might reach the store only
  // afterwards and succeed. It returns false because the change was lost.
  EXPECT_FALSE(analytics_ledger_wait_written());
  storage_->fail_writes = false;
  EXPECT_TRUE(stored().pending.empty());
  EXPECT_EQ(uploads_, 0);
  // The failed write dropped the in-memory ledger: what is used next is the
  // store's content, not the lost recording.
  analytics_record_calendar_created("acc", "c1");
  ASSERT_EQ(stored().pending.size(), 1u);
  EXPECT_EQ(stored().pending[0].name, "calendar_created");
  // Only the successful save started an upload; the failed read and the failed write before it
  // started none.
  EXPECT_EQ(uploads_, 1);

  clear_native_services();
  analytics_record_screen_opened("a");
  EXPECT_TRUE(analytics_ledger_wait_written());  // nothing was changed
  EXPECT_EQ(uploads_, 1);
  std::lock_guard<std::mutex> guard(analytics_lock());
  EXPECT_FALSE(analytics_ledger_load().has_value());
  EXPECT_FALSE(analytics_ledger_save(DesktopLedger{}));
}

TEST_F(LedgerTest, SetAccountResetsTheSessionClockOnlyOnChange) {
  analytics_set_account("acc");
  analytics_record_screen_opened("a");
  std::uint64_t last = stored().last_event_micros;
  EXPECT_EQ(last, kStart);
  int before = uploads_;
  analytics_set_account("acc");
  EXPECT_EQ(stored().last_event_micros, last);
  // Unlike the clock reset, the save does not depend on the account having changed.
  EXPECT_EQ(uploads_, before + 1);  // saved and started all the same
  analytics_set_account("other");
  EXPECT_EQ(stored().last_event_micros, 0u);
  EXPECT_EQ(stored().account_uuid, "other");
  now_ += 10 * kSecond;
  analytics_record_screen_opened("b");
  // Only 10 s have passed, which would give 10000 ms within a session; the reset to 0 makes this
  // event the first of a new one.
  EXPECT_EQ(stored().pending.back().engagement_time_msec, 1u);
  EXPECT_EQ(stored().pending.back().account_uuid, "other");
  // Events of the previous account keep their own account.
  EXPECT_EQ(stored().pending.front().account_uuid, "acc");
}

TEST_F(LedgerTest, ConcurrentRecordingsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        // Five of each thread's 25 recordings are keyed, 20 in all, with the thread number in the
        // key so that none is refused as a duplicate. The total of 100 stays below the queue
        // limit, so nothing is evicted.
        if (i % 5 == 0) {
          analytics_record_calendar_created("acc", std::to_string(t) + "-" + std::to_string(i));
        } else {
          analytics_record_screen_opened("s" + std::to_string(t));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  DesktopLedger ledger = stored();
  EXPECT_EQ(ledger.pending.size(), 100u);
  std::set<std::string> ids;
  for (const auto& e : ledger.pending) ids.insert(e.id);
  // The clock stands still here, so all ids share the same millisecond and must differ in their
  // remaining digits.
  EXPECT_EQ(ids.size(), 100u);
  // Each keyed recording starts the upload after its own write; the screen
  // openings share writes, each of which starts it once.
  EXPECT_GE(uploads_, 21);
  EXPECT_LE(uploads_, 100);
}

// Screen openings return before the write: the writer writes them, in order,
// coalescing those made while it writes, and starts the upload after writing.
TEST_F(LedgerTest, ScreenOpeningsAreWrittenByTheWriterInOrder) {
  // A keyed recording returns only after it is written, so the write count taken next already
  // includes it and the difference covers the screen openings alone.
  analytics_record_calendar_created("acc", "c0");
  const int writes_before = storage_->writes.load();
  for (int i = 0; i < 200; ++i) analytics_record_screen_opened("s" + std::to_string(i));
  ASSERT_TRUE(analytics_ledger_wait_written());
  DesktopLedger ledger = stored();
  ASSERT_EQ(ledger.pending.size(), 201u);
  // Index 0 holds the calendar event, so screen i is at 1 + i.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ledger.pending[1 + i].screen, "s" + std::to_string(i));
  const int writes = storage_->writes.load() - writes_before;
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 200);
  EXPECT_GE(uploads_, 2);
  // The in-memory ledger and the store agree.
  std::lock_guard<std::mutex> guard(analytics_lock());
  EXPECT_EQ(analytics_ledger_load(), std::optional<DesktopLedger>(ledger));
}

TEST(ScreenNames, ShellPagesMapToScreens) {
  EXPECT_EQ(screen_name_for_shell_page(0), "calendar_agenda");
  EXPECT_EQ(screen_name_for_shell_page(2), "calendar");
  EXPECT_EQ(screen_name_for_shell_page(5), "notifications");
  // Page 6 is a gap inside the range, whereas 19 and -1 lie just outside its two ends.
  EXPECT_FALSE(screen_name_for_shell_page(6).has_value());
  EXPECT_EQ(screen_name_for_shell_page(7), "login");
  EXPECT_EQ(screen_name_for_shell_page(18), "wellbeing_habit_detail");
  EXPECT_FALSE(screen_name_for_shell_page(19).has_value());
  EXPECT_FALSE(screen_name_for_shell_page(-1).has_value());
}

}  // namespace
}  // namespace daxo_app_shared::analytics
