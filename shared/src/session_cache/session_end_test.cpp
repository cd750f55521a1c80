/*
 * Checks what ending a signed-in session does to the client state, the session state, the two
 * stored records and the realtime sync, and which push envelopes count as a remote sign-out. The
 * fixture installs an in-memory storage and a recording sync callback, then fills both states as
 * if a sign-in had finished. Each fixture test calls an ending or clearing function and reads the
 * states back through their locks. The states outlive a test, so TearDown resets the client state.
 * Where both locks are needed, the client-state lock is taken before the session-state lock.
 */
#include "session_cache/session_end.hpp"

#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/zrCore/session_records/session_records.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"

namespace daxo_app_shared {
namespace {

using daxo::quorrel_app::native_services::SecureStorage;
using zrcore::Checkpoint;
using zrcore::SignInProgress;

// A store in memory whose writes can be made to fail.
class MemoryStorage final : public SecureStorage {
 public:
  // The flag is checked before the map is touched, so a failed write leaves an earlier value as it
  // was. The error text turns up again at the end of the notice expected for an unsaved
  // checkpoint.
  daxo::Status write(std::string_view key, std::string_view value) override {
    if (fail_writes) return daxo::make_error_static("disk full");
    values[std::string(key)] = std::string(value);
    return daxo::ok_status();
  }
  // A missing key is a successful read of an empty optional, not an error.
  daxo::Result<std::optional<std::string>> read(std::string_view key) override {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // Removing an absent key succeeds too, and fail_writes has no effect here, so a stored session
  // can still be removed while writes fail.
  daxo::Status remove(std::string_view key) override {
    values.erase(std::string(key));
    return daxo::ok_status();
  }
  std::map<std::string, std::string> values;
  bool fail_writes = false;
};

// What the sync callback saw on its latest call, with a running count of calls. session_phase and
// wanted_when_synced start at values the test rejects, so a callback that never ran can't pass for
// one that saw a cleared state.
struct SyncSeen {
  int calls = 0;
  std::string session_token;
  std::string vessa_session_key;
  std::uint8_t session_phase = 99;
  std::string account_state;
  bool wanted_when_synced = true;
};

class SessionEndTest : public ::testing::Test {
 protected:
  // Both record keys are seeded, so a test can tell a removal from a record that was never there.
  // The storage is installed before any ending function can need it.
  void SetUp() override {
    storage_ = std::make_shared<MemoryStorage>();
    auto services = std::make_shared<NativeServices>();
    services->secure_storage = storage_;
    install_native_services(services);
    storage_->values[std::string(zrcore::kSessionKey)] = "stored session";
    storage_->values[std::string(zrcore::kCheckpointKey)] = "stored checkpoint";
    // The realtime sync runs under the client-state lock and takes the
    // session-state lock itself: it must find it free.
    set_realtime_sync([seen = seen_](const ClientState& client) {
      SessionStateLock session = lock_session_state();
      seen->calls += 1;
      seen->session_token = client.session_token;
      seen->vessa_session_key = client.vessa_session_key;
      seen->session_phase = client.session_phase;
      seen->account_state = client.account_state;
      // Read under the lock taken above: false here shows that the session was marked as unwanted
      // before the sync ran, not after it.
      seen->wanted_when_synced = session->wanted;
    });
    // The auth change flag is taken after the filling, so later checks of it see only what the
    // test itself causes.
    fill_signed_in();
    (void)take_auth_state_changed();
  }
  void TearDown() override {
    set_realtime_sync(nullptr);
    clear_native_services();
    ClientStateLock client = lock_client_state();
    // Assigning a default ClientState would also set the generation back. Carrying it over keeps
    // the count from going backwards between tests.
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    client->sign_in_generation = generation;
  }

  // A checkpoint of a finished sign-in that still holds a refresh token. The tests expect an
  // ending to change both: progress leaves Ready and the token is emptied.
  static Checkpoint checkpoint(std::string account_state) {
    Checkpoint c;
    c.version = 1;
    c.email = "ann@example.com";
    c.user_uuid = "u1";
    c.refresh_token = "refresh";
    c.account_state = std::move(account_state);
    c.progress = SignInProgress::Ready;
    return c;
  }

  // Gives the fields values that differ from their cleared ones, so a field that an ending forgets
  // to clear shows up in the checks. The checkpoint and the sign-in generation are left alone;
  // tests that need a checkpoint set it afterwards. Both locks are taken in here, so callers
  // release theirs first.
  static void fill_signed_in() {
    ClientStateLock client = lock_client_state();
    ClientState& c = *client;
    c.sign_in_flow_text_first = "kept one";
    c.sign_in_flow_text_second = "kept two";
    c.primary_login_identifier = "ann@example.com";
    c.session_token = "tok";
    c.user_uuid = "u1";
    c.account_email = "ann@example.com";
    c.identity_credential = "jwt";
    c.identity_refresh_token = "rt";
    c.vessa_session_key = "vk";
    c.vessa_identity_token = "vjwt";
    c.sign_in_flow_text_after_credentials = "flow";
    c.user_meta_json = "{}";
    c.auth_method_json = "{\"m\":1}";
    c.device_json = "{}";
    c.session_json = "{}";
    c.account_state = "active";
    c.status_message = "Ready.";
    c.auth_operation_busy = true;
    c.startup_restore = true;
    c.identity_completion_pending = true;
    c.checkpoint_unsaved = true;
    c.resuming = true;
    c.identity_details_revision = 5;
    c.service_reachability = ServiceReachability::Online;
    c.session_phase = zrcore::kSessionPhaseReady;
    c.calendar_session = std::array<std::string, 4>{"cal-1", "a", "b", "c"};
    c.profile_small_picture.emplace();
    c.account_value = 7;
    // One element in every queue lets a test tell an emptied queue from an untouched one.
    for (auto& q : c.queues) q.emplace_back();
    // Taken while the client-state lock is still held, the same order in which the realtime sync
    // takes the two.
    SessionStateLock session = lock_session_state();
    session->wanted = true;
    session->state = 2;
    session->retry_mode = 2;
  }

  std::shared_ptr<MemoryStorage> storage_;
  // The callback installed in SetUp holds its own reference, so the record lives as long as either
  // side uses it.
  std::shared_ptr<SyncSeen> seen_ = std::make_shared<SyncSeen>();
};

TEST_F(SessionEndTest, ForgettingClearsTheSessionBothStoredRecordsAndStopsTheChannel) {
  std::uint64_t before = 0;
  {
    // The block hands its held lock to zrcore_forget_session and releases it at the closing brace,
    // before the state is locked again for the copy below.
    ClientStateLock client = lock_client_state();
    client->checkpoint = checkpoint("active");
    before = client->sign_in_generation;
    zrcore_forget_session(client);
  }
  // The temporary lock lasts until the end of this statement, so the checks below work on a copy
  // without holding it.
  ClientState c = *lock_client_state();
  EXPECT_EQ(c.sign_in_generation, before + 1);
  // These two flow texts survive the forgetting, unlike sign_in_flow_text_after_credentials, which
  // is in the list of emptied texts below.
  EXPECT_EQ(c.sign_in_flow_text_first, "kept one");
  EXPECT_EQ(c.sign_in_flow_text_second, "kept two");
  for (const std::string* text :
       {&c.primary_login_identifier, &c.session_token, &c.user_uuid, &c.account_email, &c.identity_credential,
        &c.identity_refresh_token, &c.vessa_session_key, &c.vessa_identity_token,
        &c.sign_in_flow_text_after_credentials, &c.user_meta_json, &c.auth_method_json, &c.device_json,
        &c.session_json, &c.account_state, &c.status_message}) {
    EXPECT_TRUE(text->empty()) << *text;
  }
  EXPECT_FALSE(c.checkpoint || c.calendar_session || c.profile_small_picture);
  EXPECT_FALSE(c.auth_operation_busy || c.startup_restore || c.identity_completion_pending ||
               c.checkpoint_unsaved || c.resuming);
  EXPECT_EQ(c.identity_details_revision, 0u);
  EXPECT_EQ(c.service_reachability, ServiceReachability::Unknown);
  EXPECT_EQ(c.session_phase, zrcore::kSessionPhaseSignedOut);
  EXPECT_EQ(c.account_value, 0u);
  for (const auto& q : c.queues) EXPECT_TRUE(q.empty());
  EXPECT_TRUE(storage_->values.empty());
  {
    SessionStateLock session = lock_session_state();
    EXPECT_FALSE(session->wanted);
    EXPECT_EQ(session->state, 0);
    EXPECT_EQ(session->retry_mode, 0);
  }
  // The sync runs exactly once and already sees empty texts, the signed-out phase and wanted as
  // false, so the clearing has to come before the sync.
  EXPECT_EQ(seen_->calls, 1);
  EXPECT_TRUE(seen_->session_token.empty() && seen_->account_state.empty());
  EXPECT_EQ(seen_->session_phase, 0);
  EXPECT_FALSE(seen_->wanted_when_synced);
  // Forgetting wakes nobody; its callers do.
  EXPECT_FALSE(auth_state_changed());
}

// One way for a session to end with a notice. No value in checkpoint_account_state means that
// there is no checkpoint at all. notice is the whole expected status message, which in one case is
// joined from two parts.
struct NoticeCase {
  const char* name;
  bool restricted;
  std::optional<std::string> checkpoint_account_state;
  bool fail_write;
  std::string notice;
};

TEST_F(SessionEndTest, EndingWithANoticeKeepsTheCheckpointForTheLoginPage) {
  // The first two cases differ only in the restricted flag, which shows that it outranks the
  // account state. A pending and a missing checkpoint lead to the same notice, and a failed write
  // adds its warning and the storage error to the normal notice.
  const std::vector<NoticeCase> cases = {
      {"restricted", true, "active", false, std::string(ui_text(kRestrictedNotice))},
      {"active checkpoint", false, "active", false, std::string(ui_text(kEmailVerifiedNotice))},
      {"pending checkpoint", false, "pending_public_identity", false,
       std::string(ui_text(kProgressSavedNotice))},
      {"no checkpoint", false, std::nullopt, false, std::string(ui_text(kProgressSavedNotice))},
      {"unsaved checkpoint", false, "active", true,
       std::string(ui_text(kEmailVerifiedNotice)) +
           " Could not save sign-in progress. Retry before leaving the app.: disk full"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The cases share one fixture, so each pass refills the state and puts back the stored session
    // that the previous pass removed.
    fill_signed_in();
    storage_->values[std::string(zrcore::kSessionKey)] = "stored session";
    // With no stored checkpoint at the start, a record found afterwards must come from this
    // ending, and a failed write must leave the key absent.
    storage_->values.erase(std::string(zrcore::kCheckpointKey));
    storage_->fail_writes = tc.fail_write;
    (void)take_auth_state_changed();
    std::uint64_t before = 0;
    {
      ClientStateLock client = lock_client_state();
      // fill_signed_in doesn't touch the checkpoint, so without this reset the case without one
      // would inherit it from the case before.
      client->checkpoint.reset();
      if (tc.checkpoint_account_state) client->checkpoint = checkpoint(*tc.checkpoint_account_state);
      // Ended while the restore was resuming the sign-in.
      client->resuming = true;
      client->startup_restore = true;
      before = client->sign_in_generation;
      end_session_with_notice(client, tc.restricted);
    }
    ClientState c = *lock_client_state();
    EXPECT_EQ(c.sign_in_generation, before + 1);
    EXPECT_EQ(c.status_message, tc.notice);
    EXPECT_TRUE(c.session_token.empty() && c.user_uuid.empty() && c.vessa_session_key.empty() &&
                c.identity_credential.empty());
    EXPECT_EQ(c.session_phase, 0);
    EXPECT_FALSE(c.auth_operation_busy || c.startup_restore || c.identity_completion_pending);
    EXPECT_FALSE(c.resuming);
    // The account state stays, so the login page can tell where the user was.
    EXPECT_EQ(c.account_state, "active");
    EXPECT_EQ(storage_->values.count(std::string(zrcore::kSessionKey)), 0u);
    // Unlike zrcore_forget_session on its own, this ending does raise the auth change flag.
    EXPECT_TRUE(auth_state_changed());
    if (tc.checkpoint_account_state) {
      ASSERT_TRUE(c.checkpoint.has_value());
      // The checkpoint in memory changes its progress and loses its refresh token whether or not
      // the write succeeded.
      EXPECT_EQ(c.checkpoint->progress,
                tc.restricted ? SignInProgress::Restricted : SignInProgress::SignInRequired);
      EXPECT_TRUE(c.checkpoint->refresh_token.empty());
      // fill_signed_in sets this flag to true, so false after a successful write shows that it was
      // really reset.
      EXPECT_EQ(c.checkpoint_unsaved, tc.fail_write);
      auto stored = storage_->values.find(std::string(zrcore::kCheckpointKey));
      if (tc.fail_write) {
        EXPECT_EQ(stored, storage_->values.end());
      } else {
        ASSERT_NE(stored, storage_->values.end());
        // Comparing the decoded record with the state proves that the updated checkpoint was
        // stored, not the one from before the ending.
        auto decoded = zrcore::decode_checkpoint(stored->second);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(*decoded, *c.checkpoint);
      }
    } else {
      EXPECT_FALSE(c.checkpoint.has_value());
    }
  }
}

// Builds an envelope from JSON text. The target lists stay empty unless given, which decides the
// outcome for sign-outs limited to listed sessions. The fixed event id reappears in the expected
// reason text.
zrcore::PushEnvelope push(std::string api_code, const char* payload, std::vector<std::string> sessions = {},
                          std::vector<std::string> devices = {}) {
  zrcore::PushEnvelope p;
  p.api_code = std::move(api_code);
  p.event_id = "ev-9";
  p.payload = json::JsonValue::parse(payload);
  p.target_session_ids = std::move(sessions);
  p.target_device_ids = std::move(devices);
  return p;
}

// The action must be text inside an object and is compared without regard to letter case or outer
// spaces, so " SIGN_OUT " counts. AccountStateChanged needs no scope here;
// AuthenticationStateChanged needs the account scope, or a list naming the own calendar session
// together with a target.
TEST(RemoteSignOutRule, DecidesByActionApiCodeAndScope) {
  struct Case {
    const char* name;
    zrcore::PushEnvelope envelope;
    const char* calendar_session;
    bool yes;
  };
  // The listed id " cal-1 " has to match the calendar session "cal-1", so listed ids are trimmed
  // before they are compared.
  const char* scoped =
      R"({"sessionAction":"sign_out","affectedScope":"veltan_sessions","affectedVeltanSessionIds":["x"," cal-1 "]})";
  // The scoped payload yields a sign-out for "cal-1" with either a session or a device target.
  // Empty target lists, the session "cal-2" or no calendar session each prevent it.
  const std::vector<Case> cases = {
      {"api code in another letter case", push("accountstatechanged", R"({"sessionAction":" SIGN_OUT "})"),
       "", true},
      {"no sign-out action", push("AccountStateChanged", R"({"sessionAction":"refresh"})"), "", false},
      {"action not a text", push("AccountStateChanged", R"({"sessionAction":1})"), "", false},
      {"payload not an object", push("AccountStateChanged", R"(["sign_out"])"), "", false},
      {"account scope",
       push("AuthenticationStateChanged", R"({"sessionAction":"sign_out","affectedScope":"account"})"), "",
       true},
      {"blank scope",
       push("AuthenticationStateChanged", R"({"sessionAction":"sign_out","affectedScope":" "})"), "", false},
      {"other scope",
       push("AuthenticationStateChanged", R"({"sessionAction":"sign_out","affectedScope":"devices"})"), "",
       false},
      {"own calendar session listed", push("AuthenticationStateChanged", scoped, {"s1"}), "cal-1", true},
      {"listed by device only", push("AuthenticationStateChanged", scoped, {}, {"d1"}), "cal-1", true},
      {"listed but empty target lists", push("AuthenticationStateChanged", scoped), "cal-1", false},
      {"another calendar session", push("AuthenticationStateChanged", scoped, {"s1"}), "cal-2", false},
      {"no calendar session", push("AuthenticationStateChanged", scoped, {"s1"}), "", false},
      {"other api code", push("ProfileChanged", R"({"sessionAction":"sign_out"})"), "", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(is_remote_sign_out(tc.envelope, tc.calendar_session).has_value(), tc.yes);
  }
  // Transition and policy are passed on as sent, letter case included. The reason joins the API
  // code, the word Vessa and the event id.
  auto out = is_remote_sign_out(
      push("AccountStateChanged",
           R"({"sessionAction":"sign_out","transition":"Suspended","reconnectPolicy":"blocked"})"),
      "");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (RemoteSignOut{"Suspended", "blocked", "AccountStateChanged Vessa ev-9"}));
  // A transition that isn't text doesn't stop the sign-out; it reads as empty, just like the
  // missing reconnect policy.
  auto bare =
      is_remote_sign_out(push("AccountStateChanged", R"({"sessionAction":"sign_out","transition":3})"), "");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->transition.empty() && bare->reconnect_policy.empty());
}

// One match is enough. The transition only has to contain the word, in any letter case, as
// "account_SUSPENDED" does, and the policy is trimmed before it is compared.
TEST(RemoteSignOutRule, RestrictedByTransitionWordOrBlockedPolicy) {
  EXPECT_TRUE(remote_end_is_restricted("account_SUSPENDED", ""));
  EXPECT_TRUE(remote_end_is_restricted("Blocked", ""));
  EXPECT_TRUE(remote_end_is_restricted("", " Blocked "));
  EXPECT_FALSE(remote_end_is_restricted("signed_out", "reconnect"));
  EXPECT_FALSE(remote_end_is_restricted("", ""));
}

TEST_F(SessionEndTest, EndingRemotelyActsOnlyForTheCurrentEpochAndACompleteSession) {
  // The cases at the end of the test reuse this epoch after earlier endings, which works because
  // ending a session doesn't move it.
  const std::uint64_t epoch = lock_session_state()->epoch;
  const std::uint64_t before = lock_client_state()->sign_in_generation;
  // A stale epoch changes nothing.
  end_session_remotely(epoch + 1, "suspended", "", "x");
  EXPECT_EQ(lock_client_state()->sign_in_generation, before);
  EXPECT_EQ(lock_client_state()->session_token, "tok");
  // Nor does an incomplete session.
  lock_client_state()->user_uuid.clear();
  // This function gets no lock from its caller, unlike the other two endings, so nothing may be
  // held across the call.
  end_session_remotely(epoch, "suspended", "", "x");
  EXPECT_EQ(lock_client_state()->sign_in_generation, before);
  EXPECT_EQ(lock_client_state()->session_token, "tok");
  // Without a checkpoint the session is forgotten.
  lock_client_state()->user_uuid = "u1";
  end_session_remotely(epoch, "suspended", "", "x");
  {
    // The status message is empty although the transition was "suspended": without a checkpoint to
    // keep, no notice is shown.
    ClientState c = *lock_client_state();
    EXPECT_EQ(c.sign_in_generation, before + 1);
    EXPECT_TRUE(c.session_token.empty() && c.status_message.empty() && c.account_state.empty());
  }
  EXPECT_TRUE(storage_->values.empty());

  struct Case {
    const char* name;
    const char* transition;
    const char* policy;
    SignInProgress progress;
    std::string_view notice;
  };
  // Either word alone leads to Restricted, with the other left empty. A plain sign-out with an
  // active checkpoint asks for a new sign-in and shows the notice for a verified email.
  const std::vector<Case> cases = {
      {"suspended", "Account_Suspended", "", SignInProgress::Restricted, ui_text(kRestrictedNotice)},
      {"blocked policy", "", "blocked", SignInProgress::Restricted, ui_text(kRestrictedNotice)},
      {"plain sign-out", "signed_out", "reconnect", SignInProgress::SignInRequired,
       ui_text(kEmailVerifiedNotice)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Makes the session complete again after the previous ending; an incomplete one would be
    // ignored, as checked above.
    fill_signed_in();
    lock_client_state()->checkpoint = checkpoint("active");
    end_session_remotely(epoch, tc.transition, tc.policy, "x");
    ClientState c = *lock_client_state();
    ASSERT_TRUE(c.checkpoint.has_value());
    EXPECT_EQ(c.checkpoint->progress, tc.progress);
    EXPECT_EQ(c.status_message, tc.notice);
    EXPECT_TRUE(c.session_token.empty());
  }
}

// Each queue starts with one element, so the size of 1 in the third shows that this clearing stops
// after two queues, while forgetting a session empties them all. The lock is taken only after the
// call, for reading.
TEST_F(SessionEndTest, ClearingQueuesEmptiesTheFirstTwo) {
  client_state_clear_queues();
  ClientStateLock client = lock_client_state();
  EXPECT_TRUE(client->queues[0].empty());
  EXPECT_TRUE(client->queues[1].empty());
  EXPECT_EQ(client->queues[2].size(), 1u);
}

}  // namespace
}  // namespace daxo_app_shared
