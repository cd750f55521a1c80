// The user-settings request and the push job against the services stand-in
// over real HTTP, with real client state and file secure storage.
#include "core/usersettings/user_settings.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "languages/response_messages.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/session_end.hpp"
#include "standin/memory_secure_storage.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceCall;
using daxo::standin::ServiceReply;

// Owning strings made from the string_view constants, so the tests can join them with + and pass
// them as std::string.
const std::string kBatch(kBatchSetMySettings);
const std::string kList(kListMySettings);

// A successful reply for user "u-1" in the full eight-row layout. Only the three calendar values
// vary, so a test can tell which reply produced a snapshot.
RObj settings_reply(const std::string& operation, const std::string& zone, bool share, bool group) {
  RObj r;
  r.req = operation;
  r.p1 = "Success";
  r.p2 = "200000";
  r.p3 = {"u-1", "8"};
  r.p4 = {
      {"tovra", "preferred_locale", "en"},
      {"tovra", "theme_mode", "dark"},
      {"veltan", "working_time_zone", zone},
      {"veltan", "allow_contact_calendar_direct_share", share ? "1" : "0"},
      {"veltan", "allow_group_reminders", group ? "1" : "0"},
      {"messaging", "allow_messages", "none"},
      {"messaging", "message_notifications", "0"},
      {"messaging", "read_receipts", "0"},
  };
  return r;
}

// A failure envelope with no rows. An empty code makes the request fall back to its own text
// instead of one chosen by the code.
RObj fail_reply(const std::string& operation, const std::string& code) {
  RObj r;
  r.req = operation;
  r.p1 = "Fail";
  r.p2 = code;
  return r;
}

// Blocks the test thread until the task has finished on the native runtime, so the checks that
// follow see its final effects.
template <class T>
T run(daxo::async::Task<T> task) {
  return daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(), std::move(task));
}

class UserSettingsTest : public ::testing::Test {
 protected:
  // A test class can pass its own storage; the plain fixture passes null and leaves the choice to
  // TestNativeServices.
  explicit UserSettingsTest(
      std::shared_ptr<daxo::quorrel_app::native_services::SecureStorage> storage = nullptr)
      : test_(std::move(storage)) {}
  void SetUp() override {
    install_native_services(test_.services);
    {
      std::lock_guard guard(local_settings_lock());
      // Fixes the language to English, because the error texts that tests compare literally depend
      // on it.
      LocalSettings english;
      english.language = AppLanguage::En;
      ASSERT_TRUE(save_local_settings(*test_.storage, english).ok());
    }
    // Fills in the login, token and user id that user_settings_request insists on, together with
    // the ready phase.
    ClientStateLock client = lock_client_state();
    client->primary_login_identifier = "ann@example.com";
    client->session_token = "tok-1";
    client->user_uuid = "u-1";
    client->session_phase = zrcore::kSessionPhaseReady;
  }
  void TearDown() override {
    {
      // The inner block releases the client-state lock before the services are cleared.
      ClientStateLock client = lock_client_state();
      zrcore_forget_session(client);
    }
    clear_native_services();
  }
  // Takes the credentials from the client state at the time of the call, so a client made after a
  // rejection no longer carries the forgotten session.
  UserSettingsClient client() {
    return UserSettingsClient(session_credentials_clone(), ServiceClient(standin_.base_url(), 30));
  }
  bool session_complete() {
    ClientStateLock client = lock_client_state();
    return zrcore::session_is_complete(*client);
  }

  daxo::standin::TestNativeServices test_;
  daxo::standin::ServicesStandIn standin_;
};

// A push with local settings but no rows must save, wake the UI and hand back `current` untouched,
// without any call to the service.
TEST_F(UserSettingsTest, LocalSettingsWithoutRowsSavesWakesAndSendsNothing) {
  UserSettingsPush push;
  push.client = client();
  LocalSettings local;
  local.notification_sound = false;
  local.long_tap_create_event = false;
  push.local_settings = local;
  push.current = UserSettingsSnapshot{"Asia/Tokyo", true, true};
  // Counted beforehand, since only an increase during the push proves that the push itself woke
  // the UI.
  const std::size_t wakes = test_.waker->wakes();
  auto result = run(push_user_settings_task(std::move(push)));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(*result, (UserSettingsSnapshot{"Asia/Tokyo", true, true}));
  EXPECT_GT(test_.waker->wakes(), wakes);
  EXPECT_TRUE(standin_.calls().empty());
  // Checks the settings held in memory first, then the bytes in storage, so that neither copy can
  // lag behind unnoticed.
  EXPECT_EQ(local_settings(), local);
  auto stored = test_.storage->read(kLocalSettingsKey);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ(decode_local_settings(**stored).value(), local);
}

TEST_F(UserSettingsTest, OneRowIsSentAsOneBatchAndTheReplyGivesTheSettings) {
  // The reply holds group reminders as true although the push sends only the time zone, so the
  // result can only have come from the reply.
  standin_.push_reply(kBatch, ServiceReply::envelope(settings_reply(kBatch, "Europe/Oslo", false, true)));
  const LocalSettings before = local_settings();
  UserSettingsPush push;
  push.client = client();
  push.rows = {{"veltan", "working_time_zone", "Europe/Oslo"}};
  auto result = run(push_user_settings_task(std::move(push)));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(*result, (UserSettingsSnapshot{"Europe/Oslo", false, true}));
  // A push without local settings must leave the device's own settings alone.
  EXPECT_EQ(local_settings(), before);

  auto calls = standin_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/usersettings/VHAPI_UserSettings_BatchSetMySettings");
  ASSERT_TRUE(calls[0].request.has_value());
  const RObj& sent = *calls[0].request;
  EXPECT_EQ(sent.req, kBatch);
  EXPECT_EQ(sent.p1, "u-1");
  EXPECT_EQ(sent.p2, "tok-1");
  ASSERT_EQ(sent.p3.size(), 1u);
  // A UUID text has 36 characters in groups of 8-4-4-4-12. The version digit opens the third
  // group, at index 8 + 1 + 4 + 1 = 14.
  ASSERT_EQ(sent.p3[0].size(), 36u);
  EXPECT_EQ(sent.p3[0][14], '7');  // version-7 request id
  EXPECT_EQ(sent.p4, (std::vector<RObj::Row>{{"veltan", "working_time_zone", "Europe/Oslo"}}));
  EXPECT_TRUE(sent.p5.empty() && sent.p6.empty());
  // The session token travels in p2 alone; the envelope's optional identity fields stay unset.
  EXPECT_FALSE(sent.token || sent.user_id || sent.email);
}

TEST_F(UserSettingsTest, OnlyTheBatchSetIsResentAfterAConnectionFailure) {
  // The first send meets the dropped connection and the resend gets the envelope, so the queue
  // order matters.
  standin_.push_reply(kBatch, ServiceReply::dropped());
  standin_.push_reply(kBatch, ServiceReply::envelope(settings_reply(kBatch, "UTC", true, false)));
  std::vector<UserSettingRow> rows{{"veltan", "allow_group_reminders", "0"}};
  auto batch = run(user_settings_batch_set(client(), rows));
  ASSERT_TRUE(batch.ok()) << batch.error().to_string();
  auto calls = standin_.calls_of(kBatch);
  ASSERT_EQ(calls.size(), 2u);
  // The same body both times (same request id).
  EXPECT_EQ(calls[0].http.body, calls[1].http.body);

  // A fresh stand-in for each case: a connection dropped on its first use is
  // a failure the HTTP engine reports instead of quietly reopening it.
  daxo::standin::ServicesStandIn listing;
  listing.push_reply(kList, ServiceReply::dropped());
  // This good reply is bait: if the listing were resent, it would succeed here and the checks
  // below would fail.
  listing.push_reply(kList, ServiceReply::envelope(settings_reply(kList, "UTC", true, false)));
  UserSettingsClient list_client = client();
  list_client.service.base_url = listing.base_url();
  auto listed = run(list_my_user_settings(list_client));
  ASSERT_FALSE(listed.ok());
  // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of the
  // message is left open.
  EXPECT_EQ(listed.error().message().rfind("HTTP POST failed for ", 0), 0u) << listed.error().to_string();
  EXPECT_EQ(listing.calls_of(kList).size(), 1u);

  // No answer at all, twice: the batch set ends with the POST's error.
  daxo::standin::ServicesStandIn gone;
  UserSettingsClient gone_client = client();
  gone_client.service.base_url = gone.base_url();
  // Stopped only after its address was taken, so the client points at a port where nothing
  // answers.
  gone.stop();
  auto failed = run(user_settings_batch_set(gone_client, rows));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("HTTP POST failed for ", 0), 0u) << failed.error().to_string();
}

// Covers the branch for statuses of 400 and above: the envelope's code, not the 401, picks the
// text and ends the session.
TEST_F(UserSettingsTest, RejectedSessionIsForgottenAndTheCodeTextShown) {
  standin_.push_reply(kList, ServiceReply::envelope(fail_reply(kList, "200003"), 401));
  auto listed = run(list_my_user_settings(client()));
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message(), "Your session is invalid or expired. Sign in again.");
  EXPECT_FALSE(session_complete());

  // The text follows the user's language.
  {
    // Saving the settings needs the settings lock, and the block frees it before the next request
    // runs.
    std::lock_guard guard(local_settings_lock());
    LocalSettings german;
    german.language = AppLanguage::De;
    ASSERT_TRUE(save_local_settings(*test_.storage, german).ok());
  }
  standin_.push_reply(kList, ServiceReply::envelope(fail_reply(kList, "200003"), 401));
  UserSettingsClient earlier = client();
  earlier.credentials.primary_login_identifier = "ann@example.com";
  earlier.credentials.session_token = "tok-1";
  earlier.credentials.user_uuid = "u-1";
  auto german = run(list_my_user_settings(earlier));
  ASSERT_FALSE(german.ok());
  // If there were no German text, "?" would be compared and the test would fail instead of reading
  // an empty optional.
  EXPECT_EQ(german.error().message(), response_text_for_code("200003", AppLanguage::De).value_or("?"));
}

// The same rejection without an error status takes the other branch of the request, here with the
// second of the two rejecting codes.
TEST_F(UserSettingsTest, RejectionWithSuccessStatusAlsoForgets) {
  standin_.push_reply(kList, ServiceReply::envelope(fail_reply(kList, "210232")));
  auto listed = run(list_my_user_settings(client()));
  ASSERT_FALSE(listed.ok());
  EXPECT_FALSE(session_complete());
}

// Goes through the failures that leave the session alone, and pins the fallback text of each: "
// failed" for statuses below 400, " HTTP <status>" for the others.
TEST_F(UserSettingsTest, FailedRepliesAndTheirTexts) {
  struct Case {
    const char* what;
    ServiceReply reply;
    std::string message;
  };
  RObj other = settings_reply(kList, "UTC", true, true);
  other.req = "VHAPI_UserSettings_Other";
  // The operation and "Success" are right, but an empty code is not "200000", so the reply still
  // counts as failed.
  RObj no_code = settings_reply(kList, "UTC", true, true);
  no_code.p2 = "";
  Case cases[] = {
      {"reply for another operation", ServiceReply::envelope(other), kList + " failed"},
      {"success without 200000", ServiceReply::envelope(no_code), kList + " failed"},
      {"502 not an envelope", ServiceReply::malformed("<html>bad gateway</html>", 502), kList + " HTTP 502"},
      {"500 envelope without code", ServiceReply::envelope(fail_reply(kList, ""), 500), kList + " HTTP 500"},
  };
  for (Case& c : cases) {
    standin_.push_reply(kList, std::move(c.reply));
    auto result = run(user_settings_request(client(), kList, {}, {}));
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
  }
  // With a success status, a broken body is reported as a decoding failure, and the decoder's own
  // error stays attached as the source.
  standin_.push_reply(kList, ServiceReply::malformed("{not json"));
  auto undecodable = run(user_settings_request(client(), kList, {}, {}));
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().message(), "failed to decode " + kList + " response JSON");
  EXPECT_TRUE(undecodable.error().source() != nullptr);
  // None of these touched the session.
  EXPECT_TRUE(session_complete());
}

// Four refusals, each for a different missing precondition. The single check at the end proves
// that none of them reached the service.
TEST_F(UserSettingsTest, RefusalsBeforeAnythingIsSent) {
  UserSettingsClient incomplete = client();
  // One empty credential is enough to be refused, even though the other two are present.
  incomplete.credentials.session_token.clear();
  auto unauthenticated = run(user_settings_request(incomplete, kList, {}, {}));
  ASSERT_FALSE(unauthenticated.ok());
  EXPECT_EQ(unauthenticated.error().message(), "User settings client is not authenticated");

  auto empty = run(user_settings_batch_set(client(), {}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "at least one user setting is required");

  UserSettingsClient bad_base = client();
  // Credentials are complete here, so the request gets as far as building the address and fails
  // there, before anything is posted.
  bad_base.service.base_url = "";
  auto no_url = run(user_settings_request(bad_base, kList, {}, {}));
  ASSERT_FALSE(no_url.ok());
  EXPECT_EQ(no_url.error().message(), "zrSockets base_url is empty");

  UserSettingsPush push;
  push.client = client();
  push.rows = {{"veltan", "allow_group_reminders", "1"}};
  push.local_settings = LocalSettings{};
  // Cleared only now, after the push was filled. The push also has a row, so the final check shows
  // that a failed local step holds the rows back.
  clear_native_services();
  auto no_services = run(push_user_settings_task(std::move(push)));
  ASSERT_FALSE(no_services.ok());
  EXPECT_EQ(no_services.error().message(), "Local settings storage is unavailable");
  EXPECT_TRUE(standin_.calls().empty());
}

// The envelope itself reports success, so the request passes; the push fails afterwards, when the
// reader finds "Dark" in row 1, where only "dark", "light" or "system" is accepted.
TEST_F(UserSettingsTest, ReplyRowsThatBreakTheLayoutFailThePush) {
  RObj broken = settings_reply(kBatch, "UTC", true, true);
  broken.p4[1][2] = "Dark";
  standin_.push_reply(kBatch, ServiceReply::envelope(broken));
  UserSettingsPush push;
  push.client = client();
  push.rows = {{"veltan", "allow_group_reminders", "1"}};
  auto result = run(push_user_settings_task(std::move(push)));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "User settings response has an invalid value at index 1");
}

// Holds the first push's reply at a gate, abandons that push, lets a second one finish and then
// releases the first. The slot must keep the second result.
TEST_F(UserSettingsTest, OnlyTheLatestPushReachesTheSlot) {
  auto gate = std::make_shared<ReplyGate>();
  standin_.push_reply(kBatch,
                      ServiceReply::envelope(settings_reply(kBatch, "First/Zone", true, true)).held_by(gate));
  standin_.push_reply(kBatch, ServiceReply::envelope(settings_reply(kBatch, "Second/Zone", false, false)));
  auto slot = make_client_task_slot<UserSettingsSnapshot>();
  // Builds a new push for each start, since starting one moves it away.
  auto push_of = [&](const char* zone) {
    UserSettingsPush push;
    push.client = client();
    push.rows = {{"veltan", "working_time_zone", zone}};
    return push;
  };
  ASSERT_TRUE(start_push_user_settings(slot, "Saving", push_of("First/Zone")).ok());
  // Waits until the first request is held with the first queued reply; without this the second
  // push could take that reply and the zones would be swapped.
  ASSERT_TRUE(gate->wait_until_held(1));
  // A running push refuses a second start; the page abandons it first.
  auto refused = start_push_user_settings(slot, "Saving", push_of("Second/Zone"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "task already in progress");
  // Gives up the running job without stopping it: its request goes on, but its outcome no longer
  // belongs to the slot.
  client_task_slot_reset(*slot);
  const std::size_t wakes = test_.waker->wakes();
  ASSERT_TRUE(start_push_user_settings(slot, "Saving", push_of("Second/Zone")).ok());
  // One wake-up for the start, one for the finished second push.
  ASSERT_TRUE(test_.waker->wait_for_wakes(wakes + 2));
  // The second result must be there while the first push is still held.
  ASSERT_TRUE(slot->has_outcome());
  gate->release();
  // The first push finishes (its wake-up) and its outcome is dropped.
  ASSERT_TRUE(test_.waker->wait_for_wakes(wakes + 3));
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  // Alternative 0 of the outcome holds the settings snapshot, so a failed push would show another
  // index.
  ASSERT_EQ(outcome->index(), 0u);
  EXPECT_EQ(std::get<0>(*outcome).working_time_zone, "Second/Zone");
  // Taking the outcome empties the slot; it must stay empty, as the late first push has already
  // finished by now.
  EXPECT_FALSE(slot->has_outcome());
}

// Runs the same fixture over in-memory storage whose writes can be made to fail on demand.
class FailingStorageTest : public UserSettingsTest {
 protected:
  FailingStorageTest() : UserSettingsTest(memory_) {}
  // Static, because the base class constructor receives it before any ordinary member of this
  // class would exist. It therefore outlives a single test, and a changed switch must be set back.
  static inline std::shared_ptr<daxo::standin::MemorySecureStorage> memory_ =
      std::make_shared<daxo::standin::MemorySecureStorage>();
};

// The push holds both local settings and a row. When the save fails, the job must end with the
// storage error and leave the row unsent.
TEST_F(FailingStorageTest, LocalSaveFailureSendsNoRow) {
  // Switched on only here, since SetUp has to save the English settings through the same storage
  // first.
  memory_->fail_writes = true;
  UserSettingsPush push;
  push.client = client();
  push.local_settings = LocalSettings{};
  push.rows = {{"veltan", "allow_group_reminders", "1"}};
  auto result = run(push_user_settings_task(std::move(push)));
  // Set back before the first assertion, because a failing ASSERT leaves the test at once and
  // would skip it.
  memory_->fail_writes = false;
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().to_string().find(daxo::standin::MemorySecureStorage::kWriteFailure),
            std::string::npos)
      << result.error().to_string();
  EXPECT_TRUE(standin_.calls().empty());
}

}  // namespace
}  // namespace daxo_app_shared
