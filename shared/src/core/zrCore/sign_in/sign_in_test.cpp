// The sign-in road's readers, and its calls against the services stand-in on
// loopback with the real identity, transport and session-record modules.
#include "core/zrCore/sign_in/sign_in.hpp"
#include "core/zrCore/sign_in/verification.hpp"
#include "core/zrCore/sign_in/account_details.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zrCore/auth_executor/tests/signed_in_fixture.hpp"
#include "demo/demo_services.hpp"
#include "standin/temp_dir.hpp"
#include "core/zrCore/native_auth/native_auth_fixture.hpp"
#include "quorrel_texts/translations.hpp"
#include "core/ids/uuid.hpp"
#include "core/zrCore/native_auth/native_auth_test_context.hpp"
#include "session_cache/session_end.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"
#include "quorrel_time/time_zone.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceCall;
using daxo::standin::ServiceReply;

TEST(SignInReaders, DeviceSessionTable) {
  struct Case {
    std::string json;
    std::optional<DeviceSession> expected;
  };
  const Case cases[] = {
      {R"({"uuid":"  ds-1 ","auth_device_uuid":"","device_uuid":"dev-9","issued_at_ms":"1700"})",
       DeviceSession{"ds-1", "", "dev-9", "", 1700, 0, 0}},
      {R"({"uuid":"ds","auth_method_uuid":"am","auth_device_uuid":"ad","device_uuid":"dv","session_state":"active",)"
       R"("issued_at_ms":-5,"last_seen_at_ms":" +7 ","expires_at_ms":9223372036854775807})",
       DeviceSession{"ds", "am", "ad", "active", -5, 7, 9223372036854775807}},
      // Out of range, fractions, other types and blank texts give 0 and "".
      {R"({"uuid":7,"session_state":"  ","issued_at_ms":9223372036854775808,"last_seen_at_ms":1.5,)"
       R"("expires_at_ms":"12a"})",
       DeviceSession{}},
      {"[1,2]", DeviceSession{}},
      {"", std::nullopt},
      {"{not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_device_session(c.json), c.expected) << c.json;
}

TEST(SignInReaders, CredentialSelfProfileAndRole) {
  auto token = [](std::string_view payload) { return "h." + daxo::base64url_encode_unpadded(payload) + ".s"; };
  struct Case {
    std::string token;
    std::optional<CredentialSelfProfile> expected;
  };
  std::string padded = daxo::base64url_encode_unpadded(R"({"username":"ab"})");
  while (padded.size() % 4 != 0) padded += '=';
  const Case cases[] = {
      {token(R"({"username":"  Ann Lee  "})"), CredentialSelfProfile{"Ann Lee", ""}},
      {"  " + token(R"({"username":"ann","primary_email":" a@x.org "})") + " ",
       CredentialSelfProfile{"ann", "a@x.org"}},
      {"h." + padded, CredentialSelfProfile{"ab", ""}},
      {token(R"({"username":"   "})"), std::nullopt},
      {token(R"({"username":5})"), std::nullopt},
      {token(R"(["username"])"), std::nullopt},
      {"h.!!!.s", std::nullopt},
      {"one-segment", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_credential_self_profile(c.token), c.expected) << c.token;

  EXPECT_TRUE(profile_has_lawyer_role(R"({"roles":["user","lawyer"]})"));
  EXPECT_FALSE(profile_has_lawyer_role(R"({"role":"lawyer"})"));
  EXPECT_FALSE(profile_has_lawyer_role(R"({"a":{"roles":["lawyer"]}})"));
  EXPECT_FALSE(profile_has_lawyer_role(R"({"roles":["Lawyer"]})"));
  EXPECT_FALSE(profile_has_lawyer_role(R"(["lawyer"])"));
  EXPECT_FALSE(profile_has_lawyer_role("lawyer"));
}

TEST(SignInReaders, RestorationTable) {
  using Rows = RObj::Table;
  const Rows valid = {{"restored", "1"},
                      {"account_state", "active"},
                      {"event_id", " {0190D3A0-7C1E-7000-8000-00000000D001} "},
                      {"restored_at_ms", "+1700000000000"},
                      {"state_version", "-3"}};
  auto with = [&valid](std::string key, std::optional<std::string> value) {
    Rows rows = valid;
    for (auto& row : rows) {
      if (row[0] != key) continue;
      if (value)
        row[1] = *value;
      else
        row.resize(1);
    }
    return rows;
  };
  struct Case {
    Rows rows;
    std::string error;  // empty: passes
    bool restored;
  };
  const Case cases[] = {
      {valid, "", true},
      {with("restored", "0"), "", false},
      {with("restored", std::nullopt), "", false},
      {{}, "", false},
      {with("account_state", "Active"), std::string(kRestorationInvalid), false},
      {with("event_id", std::nullopt), std::string(kRestorationEventInvalid), false},
      {with("event_id", "0190d3a07c1e7000800000000000d001"), "", true},
      {with("event_id", "urn:uuid:0190d3a0-7c1e-7000-8000-00000000d001"), "", true},
      {with("event_id", "0190d3a0-7c1e-7000-8000"), std::string(kRestorationEventInvalid), false},
      {with("restored_at_ms", " 17"), std::string(kRestorationTimeInvalid), false},
      {with("restored_at_ms", "9223372036854775808"), std::string(kRestorationTimeInvalid), false},
      {with("state_version", "+"), std::string(kRestorationVersionInvalid), false},
  };
  for (const Case& c : cases) {
    RObj reply;
    if (!c.rows.empty()) reply.p5 = {c.rows};
    auto read = read_account_restoration(reply);
    ASSERT_EQ(read.ok(), c.error.empty()) << (read.ok() ? "" : read.error().message());
    if (!read.ok()) {
      EXPECT_EQ(read.error().message(), c.error);
      continue;
    }
    ASSERT_EQ(read->has_value(), c.restored);
  }
  // The first row of a key counts, and the event id is kept as sent (trimmed).
  RObj reply;
  reply.p5 = {valid};
  reply.p5[0].push_back({"restored", "0"});
  auto read = read_account_restoration(reply);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ(**read, (AccountRestoration{"{0190D3A0-7C1E-7000-8000-00000000D001}", 1700000000000, -3}));
}

// GNU date's offset of a zone at a UTC instant, as "+HH:MM:SS".
std::string date_offset(const char* zone, std::int64_t secs) {
  const std::string command = std::string("TZ=") + zone + " date -d @" + std::to_string(secs) + " +%::z";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[32] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(SignInReaders, DeviceMetadataOffsets) {
  EXPECT_EQ(device_metadata_json_for(3600),
            R"({"app_version":"2.4.4","device_model":"DAXO Client","device_type":"desktop","os":"linux",)"
            R"("timezone":"+01:00"})");
  EXPECT_EQ(utc_offset_text(-19800), "-05:30");
  EXPECT_EQ(utc_offset_text(0), "+00:00");
  EXPECT_EQ(utc_offset_text(4772), "+01:19:32");
  EXPECT_EQ(utc_offset_text(-1), "-00:00:01");
  // Against GNU date: the seconds appear exactly when date shows them.
  const struct {
    const char* zone;
    std::int64_t secs;
  } instants[] = {{"Europe/Amsterdam", -1498003200 /* 1922-07-10 */},
                  {"Europe/Amsterdam", 1720000000},
                  {"Asia/Kolkata", 1720000000},
                  {"America/St_Johns", 1700000000}};
  for (const auto& at : instants) {
    const daxo::quorrel_time::TimeZone* zone = daxo::quorrel_time::find_time_zone(at.zone);
    ASSERT_NE(zone, nullptr) << at.zone;
    std::string expected = date_offset(at.zone, at.secs);
    ASSERT_EQ(expected.size(), 9u) << at.zone;
    if (expected.ends_with(":00")) expected.resize(6);
    EXPECT_EQ(utc_offset_text(daxo::quorrel_time::zone_offset_at(zone, at.secs * 1000).offset_secs), expected)
        << at.zone << " at " << at.secs;
  }
  set_device_metadata_offset([] { return -4772; });
  EXPECT_NE(device_metadata_json().find(R"("timezone":"-01:19:32")"), std::string::npos);
  set_device_metadata_offset(nullptr);
}

// ----- against the stand-in ------------------------------------------

constexpr std::int64_t kNow = testing::kFixtureNow;
constexpr const char* kUuidA = "0190d3a0-7c1e-7000-8000-00000000a001";
constexpr const char* kUuidB = "0190d3a0-7c1e-7000-8000-00000000b002";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class SignInRoad : public testing::NativeAuthFixture {
 protected:
  // Signed in as `user`, with its checkpoint (user `checkpoint_user`), the
  // restore's state: resuming, phase 3.
  void resuming_as(const std::string& user, const std::string& checkpoint_user) {
    Checkpoint checkpoint = ready_checkpoint();
    checkpoint.user_uuid = checkpoint_user;
    sign_in(checkpoint);
    ClientStateLock client = lock_client_state();
    client->user_uuid = user;
    client->resuming = true;
    client->startup_restore = true;
    client->session_phase = kSessionPhaseAwaitingServices;
  }

  static std::string credential(std::string_view payload) {
    return "h." + daxo::base64url_encode_unpadded(payload) + ".s";
  }

  // A refresh reply for `user` carrying both service credentials.
  static ServiceReply refresh_reply(const std::string& user) {
    RObj reply;
    reply.req = std::string(kRefreshOperation);
    reply.p1 = "Success";
    reply.p3 = {user, kIdentitySession, "active", "active", "", "rt-2"};
    const std::string veltan(kCalendarAudience), vessa(kNotificationAudience);
    reply.p4 = {{veltan, veltan, credential(R"({"username":"ann","primary_email":"ann@example.com"})"), "3600", ""},
                {vessa, vessa, "vessa-cred", "3600", ""}};
    return ServiceReply::envelope(reply);
  }

  static ServiceReply exchange_reply(const std::string& user) {
    return ServiceReply::success(std::string(kExchangeOperation),
                                 {"cal-token", R"({"roles":["lawyer"]})", user, "{}", "active", "", "", "", ""});
  }

  static SignedInSession active_session() {
    SignedInSession session;
    session.primary_login_identifier = "ann@example.com";
    session.session_token = "tok-1";
    session.user_uuid = "u-1";
    session.account_state = "active";
    return session;
  }
};

TEST_F(SignInRoad, ValidationClassifiesAsksAndReportsTransportFailuresAsSuch) {
  auto client = std::make_shared<const ServiceClient>(standin.base_url());
  // A pending account: no request, the client state untouched.
  {
    ClientStateLock locked = lock_client_state();
    locked->session_phase = kSessionPhaseReady;
  }
  SignedInSession pending = active_session();
  pending.account_state = "pending_verification";
  auto validated = run(validate_account_session(client, pending, false));
  ASSERT_TRUE(validated.ok());
  EXPECT_EQ(validated->next_stage, NextSignInStage::VerifyEmail);
  EXPECT_EQ(validated->session_phase, kSessionPhaseAwaitingServices);
  EXPECT_EQ(client_copy().session_phase, kSessionPhaseReady);

  // Skipping the check: no request, the state shows 3, the outcome 4.
  validated = run(validate_account_session(client, active_session(), true));
  ASSERT_TRUE(validated.ok());
  EXPECT_EQ(validated->session_phase, kSessionPhaseReady);
  EXPECT_EQ(client_copy().session_phase, kSessionPhaseAwaitingServices);
  EXPECT_TRUE(standin.calls_of(kCalendarIdentityOperation).empty());

  // Asked: the identity document of text 3 is kept.
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::success(std::string(kCalendarIdentityOperation), {"", "", "", R"({"k": 1})"}));
  validated = run(validate_account_session(client, active_session(), false));
  ASSERT_TRUE(validated.ok()) << validated.error().to_string();
  EXPECT_EQ(validated->calendar_account_identity, R"({"k":1})");
  auto calls = standin.calls_of(kCalendarIdentityOperation);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/auth/VHAPI_Auth_GetAccountIdentity");
  EXPECT_EQ(calls[0].request->p1, "u-1");
  EXPECT_EQ(calls[0].request->p2, "tok-1");

  // Refused: the validation text; dropped: the transport's own error.
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::fail(std::string(kCalendarIdentityOperation), ""));
  validated = run(validate_account_session(client, active_session(), false));
  ASSERT_FALSE(validated.ok());
  EXPECT_EQ(validated.error().message(), std::string(ui_text(kValidationFailedPrefix)) + std::string(ui_text(kValidationFallback)));
  EXPECT_TRUE(validated.error().is(kStoredSessionRejected));  // the restore forgets the session only on this
  standin.push_reply(std::string(kCalendarIdentityOperation), ServiceReply::dropped());
  validated = run(validate_account_session(client, active_session(), false));
  ASSERT_FALSE(validated.ok());
  EXPECT_FALSE(validated.error().message().starts_with(ui_text(kValidationFailedPrefix))) << validated.error().to_string();
  EXPECT_FALSE(validated.error().is(kStoredSessionRejected));
}

TEST_F(SignInRoad, HeldSessionIsValidatedAndInstalled) {
  resuming_as("u-1", "u-1");
  (void)storage->remove(kSessionKey);
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::success(std::string(kCalendarIdentityOperation), {R"({"user_uuid":"u-1"})"}));
  AuthOperation op = begin();
  auto connected = run(connect_services_after_sign_in(op));
  ASSERT_TRUE(connected.ok()) << connected.error().to_string();
  release_auth_operation(op);
  EXPECT_EQ(connected->next_stage, NextSignInStage::Calendar);
  ClientState c = client_copy();
  EXPECT_EQ(c.session_phase, kSessionPhaseReady);
  EXPECT_FALSE(c.resuming);
  EXPECT_FALSE(c.startup_restore);
  EXPECT_TRUE(c.account_status_check_requested);
  EXPECT_EQ(c.status_message, "");
  auto stored = storage->stored(kSessionKey);
  ASSERT_TRUE(stored.has_value());
  auto session = decode_persisted_session(*stored);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->session_token, "tok-1");
  EXPECT_TRUE(take_session_applied());
  EXPECT_FALSE(take_session_applied());
  EXPECT_TRUE(standin.calls_of(kExchangeOperation).empty());
}

TEST_F(SignInRoad, RefusedHeldSessionIsExchangedForANewOne) {
  resuming_as(kUuidA, kUuidA);
  // Text 0 for another user: refused, so refresh and exchange.
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::success(std::string(kCalendarIdentityOperation),
                                           {std::string(R"({"user_uuid":")") + kUuidB + "\"}"}));
  standin.push_reply(std::string(kRefreshOperation), refresh_reply(kUuidA));
  // The exchange answers in capitals: the same UUID as a value.
  standin.push_reply(std::string(kExchangeOperation), exchange_reply(upper(kUuidA)));
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::success(std::string(kCalendarIdentityOperation), {}));
  // Through the restore's call, which also ends the resuming mark.
  AuthOperation op = begin();
  auto connected = run(connect_services_for_restore(op));
  ASSERT_TRUE(connected.ok()) << connected.error().to_string();
  release_auth_operation(op);
  ClientState c = client_copy();
  EXPECT_FALSE(c.resuming);
  EXPECT_FALSE(c.startup_restore);
  EXPECT_EQ(c.session_token, "cal-token");
  EXPECT_EQ(c.session_phase, kSessionPhaseReady);
  EXPECT_EQ(c.vessa_identity_token, "vessa-jwt");  // the held notification credential is kept
  EXPECT_EQ(c.account_value, 1u);        // the lawyer role
  ASSERT_TRUE(c.checkpoint.has_value());
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::Ready);
  EXPECT_EQ(c.checkpoint->login_identifier, "ann");
  EXPECT_EQ(c.status_message, "");
  auto exchanges = standin.calls_of(kExchangeOperation);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].path, "/api/auth/VHAPI_Auth_ExchangeIdentitySession");
  ASSERT_EQ(exchanges[0].request->p3.size(), 1u);
  ASSERT_EQ(exchanges[0].request->p4.size(), 1u);
  EXPECT_EQ(exchanges[0].request->p4[0][1], "install-1");
}

TEST_F(SignInRoad, ForeignTokensAreNeitherSentNorStored) {
  // The held token belongs to another user than the checkpoint's: it is
  // dropped, never validated; the exchange's reply names yet another user:
  // nothing is installed or stored.
  resuming_as(kUuidB, kUuidA);
  (void)storage->remove(kSessionKey);
  standin.push_reply(std::string(kRefreshOperation), refresh_reply(kUuidA));
  standin.push_reply(std::string(kExchangeOperation), exchange_reply(kUuidB));
  AuthOperation op = begin();
  auto connected = run(connect_services_after_sign_in(op));
  release_auth_operation(op);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().message(), ui_text(kForeignSession));
  EXPECT_TRUE(standin.calls_of(kCalendarIdentityOperation).empty());
  ClientState c = client_copy();
  EXPECT_EQ(c.session_token, "");
  EXPECT_NE(c.user_uuid, kUuidB);
  EXPECT_EQ(c.status_message,
            fill_placeholder(ui_text(kCalendarConnectFailedNotice), "{error}", ui_text(kForeignSession)));
  auto stored = storage->stored(kSessionKey);
  if (stored) {
    auto session = decode_persisted_session(*stored);
    ASSERT_TRUE(session.ok());
    EXPECT_NE(session->user_uuid, kUuidB);
    EXPECT_NE(session->session_token, "cal-token");
  }
}

TEST_F(SignInRoad, ExchangeNeedsAnActiveAccount) {
  Checkpoint checkpoint = ready_checkpoint();
  checkpoint.account_state = "pending_verification";
  sign_in(checkpoint);
  AuthOperation op = begin();
  auto exchanged = run(exchange_identity_session(op, RObj{}));
  release_auth_operation(op);
  ASSERT_FALSE(exchanged.ok());
  EXPECT_EQ(exchanged.error().message(), ui_text(kCompleteAccountFirst));
  EXPECT_EQ(client_copy().status_message, "");
  EXPECT_TRUE(standin.calls().empty());
}

// "Sign in to an existing account" during a sign-in: the running operation
// is cancelled, the progress stays (without its refresh token) and the
// notice follows the account state.
TEST_F(SignInRoad, SignInToAnExistingAccountEndsTheSignInAndKeepsItsProgress) {
  for (const char* state : {"active", "pending_verification"}) {
    SCOPED_TRACE(state);
    resuming_as(kUuidA, kUuidA);
    {
      ClientStateLock client = lock_client_state();
      client->checkpoint->account_state = state;
      client->checkpoint->refresh_token = "rt-1";
    }
    AuthOperation op = begin();
    (void)take_auth_state_changed();
    const std::uint64_t generation = client_copy().sign_in_generation;
    sign_in_to_existing_account();
    EXPECT_TRUE(take_auth_state_changed());
    EXPECT_FALSE(lock_client_state_for(op).ok());
    release_auth_operation(op);
    ClientState c = client_copy();
    EXPECT_EQ(c.sign_in_generation, generation + 1);
    EXPECT_FALSE(c.resuming);
    EXPECT_EQ(c.session_phase, kSessionPhaseSignedOut);
    EXPECT_TRUE(c.session_token.empty() && c.user_uuid.empty());
    ASSERT_TRUE(c.checkpoint.has_value());
    EXPECT_EQ(c.checkpoint->user_uuid, kUuidA);
    EXPECT_EQ(c.checkpoint->progress, SignInProgress::SignInRequired);
    EXPECT_TRUE(c.checkpoint->refresh_token.empty());
    EXPECT_EQ(c.status_message,
              ui_text(std::string_view(state) == "active" ? kEmailVerifiedNotice : kProgressSavedNotice));
  }
}

TEST(SignInReaders, IdentitySignInReplyTable) {
  auto token = [](std::string_view payload) { return "h." + daxo::base64url_encode_unpadded(payload) + ".s"; };
  auto reply = [](std::string state, std::size_t size) {
    std::vector<std::string> p3(size);
    p3[2] = kUuidA;
    p3[4] = std::move(state);
    p3[6] = kUuidB;
    return p3;
  };
  struct Case {
    std::vector<std::string> p3;
    std::string error;
    std::string status{}, stage{}, refresh{}, login{}, email{};
  };
  std::vector<std::string> named = reply("active", 11);
  named[0] = token(R"({"username":" ann ","primary_email":"Ann@X.org"})");
  named[8] = "active";
  named[10] = "rt";
  std::vector<std::string> unnamed = reply("pending_verification", 7);
  unnamed[0] = token(R"({"primary_email":"b@x.org"})");
  std::vector<std::string> no_user = reply("active", 7);
  no_user[2] = " ";
  std::vector<std::string> bad_user = reply("active", 7);
  bad_user[2] = "u-1";
  std::vector<std::string> bad_session = reply("active", 7);
  bad_session[6] = "s-1";
  const Case cases[] = {
      {reply("active", 7), "", "active", "", "", "", "typed@x.org"},
      {named, "", "active", "", "rt", "ann", "Ann@X.org"},
      {unnamed, "", "pending_completion", "pending_verification", "", "", "typed@x.org"},
      // An empty status at position 8 is taken, not defaulted.
      {reply("pending_verification", 9), std::string(ui_text(kUnsupportedAccountState))},
      {{"", "", kUuidA, "", "active", ""}, std::string(ui_text(kIncompleteSignInReply))},
      {no_user, std::string(ui_text(kIncompleteSignInReply))},
      {bad_user, std::string(kInvalidAccountId)},
      {bad_session, std::string(kInvalidSessionId)},
  };
  for (const Case& c : cases) {
    auto read = read_identity_sign_in_reply(c.p3, "typed@x.org");
    ASSERT_EQ(read.ok(), c.error.empty()) << c.error << (read.ok() ? "" : read.error().message());
    if (!read.ok()) {
      EXPECT_EQ(read.error().message(), c.error);
      continue;
    }
    EXPECT_EQ(read->checkpoint.account_status, c.status);
    EXPECT_EQ(read->checkpoint.completion_stage, c.stage);
    EXPECT_EQ(read->checkpoint.refresh_token, c.refresh);
    EXPECT_EQ(read->checkpoint.login_identifier, c.login);
    EXPECT_EQ(read->checkpoint.email, c.email);
    EXPECT_EQ(read->identity_token, c.p3[0]);
  }
}

// A signed-out start with the identity and calendar services on the stand-in.
class EmailSignIn : public SignInRoad {
 protected:
  void SetUp() override {
    SignInRoad::SetUp();
    ClientStateLock client = lock_client_state();
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    client->sign_in_generation = generation + 1;
  }

  static ServiceReply login_reply(const std::string& state, std::string refresh = "rt-9",
                                  std::string operation = "EAAPI_Login") {
    RObj reply;
    reply.req = std::move(operation);
    reply.p1 = "Success";
    reply.p3.assign(11, "");
    reply.p3[0] = credential(R"({"username":"ann","primary_email":"ann@example.com"})");
    reply.p3[2] = kUuidA;
    reply.p3[4] = state;
    reply.p3[6] = kUuidB;
    reply.p3[8] = state == "active" ? "active" : "pending_completion";
    reply.p3[9] = state == "active" ? "" : state;
    reply.p3[10] = std::move(refresh);
    const std::string veltan(kCalendarAudience), vessa(kNotificationAudience);
    reply.p4 = {{veltan, veltan, credential(R"({"username":"ann","primary_email":"ann@example.com"})"), "3600", ""},
                {vessa, vessa, "vessa-cred", "3600", ""}};
    return ServiceReply::envelope(reply);
  }
};

TEST_F(EmailSignIn, ActiveAccountSignsInThroughTheExchange) {
  standin.push_reply("EAAPI_Login", login_reply("active"));
  standin.push_reply(std::string(kExchangeOperation), exchange_reply(kUuidA));
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::success(std::string(kCalendarIdentityOperation), {"", "", "", "{}"}));
  auto outcome = run(sign_in_or_create_account("  ann@example.com ", " secret ", false));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(outcome->next_stage, NextSignInStage::Calendar);
  ClientState c = client_copy();
  EXPECT_EQ(c.session_phase, kSessionPhaseReady);
  EXPECT_FALSE(c.auth_operation_busy);
  EXPECT_EQ(c.session_token, "cal-token");
  EXPECT_EQ(c.vessa_identity_token, "vessa-cred");
  ASSERT_TRUE(c.checkpoint.has_value());
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::Ready);
  EXPECT_EQ(c.checkpoint->refresh_token, "rt-9");
  auto logins = standin.calls_of("EAAPI_Login");
  ASSERT_EQ(logins.size(), 1u);
  // The e-mail trimmed, the password as typed.
  EXPECT_EQ(logins[0].request->p3, (std::vector<std::string>{"ann@example.com", " secret ", "tovra-veltan,tovra-vessa"}));
  auto stored = storage->stored(kSessionKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->find("secret"), std::string::npos);
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());  // the operation let the lock go
}

// An e-mail sign-in whose exchange restored a deleted account carries the
// restoration to the host (which shows "Account Restored").
TEST_F(EmailSignIn, RestorationOfTheExchangeReachesTheOutcome) {
  standin.push_reply("EAAPI_Login", login_reply("active"));
  auto exchanged = robj_decode(exchange_reply(kUuidA).body);
  exchanged->p5 = {{{"restored", "1"},
                    {"account_state", "active"},
                    {"event_id", "0190d3a0-7c1e-7000-8000-00000000d001"},
                    {"restored_at_ms", "1700000000000"},
                    {"state_version", "4"}}};
  standin.push_reply(std::string(kExchangeOperation), ServiceReply::envelope(*exchanged));
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::success(std::string(kCalendarIdentityOperation), {"", "", "", "{}"}));
  auto outcome = run(sign_in_or_create_account("ann@example.com", "pw", false));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  ASSERT_TRUE(outcome->restoration.has_value());
  EXPECT_EQ(*outcome->restoration,
            (AccountRestoration{"0190d3a0-7c1e-7000-8000-00000000d001", 1'700'000'000'000, 4}));
}

// Two sign-ins: the second starts a new sign-in while the first's reply is
// held; the first then ends cancelled and changes nothing, the second signs
// in. A sign-in dropped while its exchange is held lets the lock and the
// busy mark go.
TEST_F(EmailSignIn, RacingSignInsAndADroppedOne) {
  auto gate = std::make_shared<ReplyGate>();
  std::atomic<int> logins{0};
  standin.on("EAAPI_Login", [gate, &logins](const ServiceCall&) {
    if (logins.fetch_add(1) == 0) return login_reply("active", "rt-first").held_by(gate);
    return login_reply("active", "rt-second");
  });
  standin.on(std::string(kExchangeOperation), [](const ServiceCall&) { return exchange_reply(kUuidA); });
  standin.on(std::string(kCalendarIdentityOperation), [](const ServiceCall&) {
    return ServiceReply::success(std::string(kCalendarIdentityOperation), {"", "", "", "{}"});
  });
  using Outcome = std::optional<daxo::Result<SignInSnapshot>>;
  auto first = std::make_shared<Outcome>(), second = std::make_shared<Outcome>();
  auto sign_in_into = [](std::shared_ptr<Outcome> out) -> daxo::async::Task<void> {
    out->emplace(co_await sign_in_or_create_account("ann@example.com", "pw", false));
  };
  auto first_run = runtime->spawn(sign_in_into(first));
  ASSERT_TRUE(gate->wait_until_held(1));
  // The first is let go only once the second waits for the lock with the
  // new generation noted.
  watch_resume_waits();
  auto second_run = runtime->spawn(sign_in_into(second));
  ASSERT_TRUE(wait_for_resume_wait());
  gate->release();
  first_run.join_blocking();
  second_run.join_blocking();
  set_auth_resume_wait_observer(nullptr);
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_FALSE((*first)->ok());
  EXPECT_EQ((*first)->error().message(), ui_text(kSignInChangedMessage));
  ASSERT_TRUE((*second)->ok()) << (*second)->error().to_string();
  ClientState c = client_copy();
  EXPECT_EQ(c.checkpoint->refresh_token, "rt-second");
  EXPECT_EQ(stored_checkpoint()->refresh_token, "rt-second");
  EXPECT_FALSE(c.auth_operation_busy);

  // Dropped mid-exchange.
  auto held = std::make_shared<ReplyGate>();
  standin.on(std::string(kExchangeOperation), [held](const ServiceCall&) { return exchange_reply(kUuidA).held_by(held); });
  auto dropped = runtime->spawn(sign_in_into(std::make_shared<Outcome>()));
  ASSERT_TRUE(held->wait_until_held(1));
  EXPECT_TRUE(client_copy().auth_operation_busy);
  dropped.abort();
  dropped.join_blocking();
  held->release();
  EXPECT_FALSE(client_copy().auth_operation_busy);
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
}

TEST_F(EmailSignIn, RefusalsAndThrottles) {
  // Nothing typed: no request.
  EXPECT_EQ(run(sign_in_or_create_account("   ", "pw", false)).error().message(), ui_text(kCredentialsRequired));
  EXPECT_EQ(run(sign_in_or_create_account("a@x.org", "", true)).error().message(), ui_text(kCredentialsRequired));
  EXPECT_TRUE(standin.calls().empty());

  // A refused sign-in leaves the user signed out with the checkpoint saved.
  storage->put(kSessionKey, "old session");
  standin.push_reply("EAAPI_Login", ServiceReply::fail("EAAPI_Login", "Invalid email or password"));
  auto refused = run(sign_in_or_create_account("ann@example.com", "pw", false));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Invalid email or password");
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  ASSERT_TRUE(stored_checkpoint().has_value());
  EXPECT_EQ(stored_checkpoint()->progress, SignInProgress::SignInRequired);
  EXPECT_EQ(client_copy().status_message, ui_text(kSignInFailedNotice));

  // 429: 30 s from Retry-After, 60 s without it; meanwhile nothing is sent,
  // for creation as well.
  for (auto [retry_after, seconds] : {std::pair<std::optional<std::string>, int>{"30", 30}, {std::nullopt, 60}}) {
    back_off_.store(0);
    standin.push_reply("EAAPI_Login", ServiceReply::too_many_requests(retry_after));
    auto throttled = run(sign_in_or_create_account("ann@example.com", "pw", false));
    ASSERT_FALSE(throttled.ok());
    const std::size_t sent = standin.calls().size();
    auto waiting = run(sign_in_or_create_account("ann@example.com", "pw", true));
    ASSERT_FALSE(waiting.ok());
    EXPECT_EQ(waiting.error().message(), fill_placeholder(ui_text(kSignInWait), "{seconds}", std::to_string(seconds)));
    EXPECT_EQ(standin.calls().size(), sent);
  }
  back_off_.store(0);

  // No recovery credential: signed out again, the checkpoint without one.
  standin.push_reply("EAAPI_Login", login_reply("active", ""));
  auto unrecoverable = run(sign_in_or_create_account("ann@example.com", "pw", false));
  ASSERT_FALSE(unrecoverable.ok());
  EXPECT_EQ(unrecoverable.error().message(), ui_text(kNoRecoveryError));
  EXPECT_EQ(client_copy().session_phase, kSessionPhaseSignedOut);
  EXPECT_EQ(stored_checkpoint()->refresh_token, "");
}

// A creation the service refuses for certain leaves no trace: no notice to
// sign in, no checkpoint (or the one held before, saved again), signed out,
// and the service's text as the error; a creation whose outcome is not known
// keeps the notice and the checkpoint that lead to the account if it exists.
TEST_F(EmailSignIn, ARefusedCreationLeavesNothingAnOpenOneKeepsTheNotice) {
  const struct {
    const char* name;
    ServiceReply reply;
    bool refused;
    std::string error;  // empty: not checked
  } cases[] = {
      {"the service's reason", ServiceReply::fail("EAAPI_CreateAccount", "The password needs at least 8 characters"),
       true, "The password needs at least 8 characters"},
      {"a refused request's code", ServiceReply::fail("EAAPI_CreateAccount", "200007"), true,
       "Check the supplied information and try again."},
      {"no reason", ServiceReply::fail("EAAPI_CreateAccount", ""), false, std::string(ui_text(kSignInFallback))},
      {"the service unavailable", ServiceReply::fail("EAAPI_CreateAccount", "200002"), false, ""},
      {"done but not recorded", ServiceReply::fail("EAAPI_CreateAccount", "200021"), false, ""},
      {"no reply", ServiceReply::dropped(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.push_reply("EAAPI_CreateAccount", c.reply);
    auto outcome = run(sign_in_or_create_account("new@example.com", "abc", true));
    ASSERT_FALSE(outcome.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(outcome.error().message(), c.error);
    }
    const ClientState s = client_copy();
    EXPECT_FALSE(s.auth_operation_busy);
    if (c.refused) {
      EXPECT_EQ(s.status_message, "");
      EXPECT_FALSE(s.checkpoint.has_value());
      EXPECT_FALSE(stored_checkpoint().has_value());
      EXPECT_EQ(s.session_phase, kSessionPhaseSignedOut);
      EXPECT_EQ(s.user_uuid, "");
      EXPECT_EQ(s.primary_login_identifier, "");
    } else {
      EXPECT_EQ(s.status_message, ui_text(kCreateFailedNotice));
      ASSERT_TRUE(stored_checkpoint().has_value());
      EXPECT_EQ(stored_checkpoint()->email, "new@example.com");
      EXPECT_EQ(stored_checkpoint()->progress, SignInProgress::SignInRequired);
    }
    // Back to a start without a checkpoint, as the create page is opened.
    ClientStateLock client = lock_client_state();
    zrcore_forget_session(client);
  }

  // A checkpoint held before the refused creation is held and stored again.
  Checkpoint held = ready_checkpoint();
  held.progress = SignInProgress::SignInRequired;
  held.refresh_token.clear();
  {
    ClientStateLock client = lock_client_state();
    client->checkpoint = held;
  }
  standin.push_reply("EAAPI_CreateAccount", ServiceReply::fail("EAAPI_CreateAccount", "An account with this email already exists"));
  auto outcome = run(sign_in_or_create_account("ann@example.com", "long enough", true));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "An account with this email already exists");
  EXPECT_EQ(client_copy().checkpoint, held);
  EXPECT_EQ(stored_checkpoint(), held);
  EXPECT_EQ(client_copy().status_message, "");
}

TEST_F(EmailSignIn, SameAddressInOtherCaseKeepsTheCheckpointCreationNever) {
  Checkpoint saved = ready_checkpoint();
  saved.user_uuid = kUuidA;
  saved.first_name = "Ann";
  saved.last_code_request_ms = 42;
  {
    ClientStateLock client = lock_client_state();
    client->checkpoint = saved;
  }
  // A pending account: the sign-in refreshes the account record (refused
  // here, which only sets the notice).
  standin.push_reply("EAAPI_Login", login_reply("pending_verification"));
  auto outcome = run(sign_in_or_create_account("ANN@example.com", "pw", false));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  EXPECT_EQ(outcome->next_stage, NextSignInStage::VerifyEmail);
  ClientState c = client_copy();
  EXPECT_EQ(c.session_phase, kSessionPhaseAwaitingServices);
  EXPECT_EQ(c.checkpoint->first_name, "Ann");
  EXPECT_EQ(c.checkpoint->last_code_request_ms, 42u);

  standin.push_reply("EAAPI_CreateAccount", login_reply("pending_verification", "rt-9", "EAAPI_CreateAccount"));
  outcome = run(sign_in_or_create_account("ann@example.com", "pw", true));
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  c = client_copy();
  EXPECT_EQ(c.checkpoint->first_name, "");
  EXPECT_EQ(c.checkpoint->last_code_request_ms, 0u);
  auto created = standin.calls_of("EAAPI_CreateAccount");
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(created[0].request->p3.size(), 3u);
  EXPECT_TRUE(ids::parse_uuid_text(created[0].request->p3[2]).ok());
  EXPECT_TRUE(standin.calls_of("EAAPI_GetAccountIdentity").size() <= 1u);  // only the sign-in refreshed
}

TEST(SignInReaders, VerificationCodeFormat) {
  const struct {
    const char* typed;
    std::optional<std::string> code;
  } kCases[] = {
      {"123456", "123456"},
      {"  012345\t", "012345"},
      {"\u3000987654\u3000", "987654"},  // ideographic spaces trim too
      {"12345", std::nullopt},
      {"1234567", std::nullopt},
      {"123 456", std::nullopt},
      {"12a456", std::nullopt},
      {"\uff11\uff12\uff13\uff14\uff15\uff16", std::nullopt},  // full-width digits are not ASCII
      {"\u0661\u0662\u0663\u0664\u0665\u0666", std::nullopt},  // Arabic-Indic digits
      {"", std::nullopt},
  };
  for (const auto& k : kCases) EXPECT_EQ(six_digit_code(k.typed), k.code) << k.typed;
}

// A sign-in awaiting its e-mail verification: account kUuidA, identity
// session kUuidB, recovery credential "rt-9", a credential valid for an hour.
class Verification : public SignInRoad {
 protected:
  void SetUp() override {
    SignInRoad::SetUp();
    await_verification();
    set_code_request_clock([this] { return clock_ms_; });
  }
  void TearDown() override {
    set_code_request_clock(nullptr);
    SignInRoad::TearDown();
  }

  void await_verification() {
    Checkpoint c = ready_checkpoint("rt-9");
    c.user_uuid = kUuidA;
    c.session_uuid = kUuidB;
    c.account_state = "pending_verification";
    c.account_status = "pending_completion";
    c.completion_stage = "pending_verification";
    c.progress = SignInProgress::Pending;
    c.first_name = "Ann";
    c.last_name = "Lee";
    sign_in(c);
    set_client([](ClientState& s) {
      s.user_uuid = kUuidA;
      s.session_token.clear();
      s.account_state = "pending_verification";
      s.session_phase = kSessionPhaseAwaitingServices;
      s.identity_credential = usable_credential();
    });
  }

  static std::string usable_credential() {
    return credential(R"({"username":"ann","primary_email":"ann@example.com","exp":)" + std::to_string(kNow + 3600) +
                      "}");
  }
  // A refresh reply showing the account in `state` (same session).
  static ServiceReply refresh_in(const std::string& state) {
    if (state == "active") return refresh_reply(kUuidA);
    RObj reply;
    reply.req = std::string(kRefreshOperation);
    reply.p1 = "Success";
    reply.p3 = {kUuidA, kUuidB, state, "pending_completion", state, "rt-9", usable_credential()};
    return ServiceReply::envelope(reply);
  }
  static ServiceReply refresh_reply(const std::string& user) {
    ServiceReply reply = SignInRoad::refresh_reply(user);
    auto decoded = robj_decode(reply.body);
    decoded->p3[1] = kUuidB;
    decoded->p3[5] = "rt-9";
    return ServiceReply::envelope(*decoded);
  }
  static ServiceReply verify_reply(const std::string& state, const std::string& session = kUuidB) {
    RObj reply;
    reply.req = std::string(kVerifyOperation);
    reply.p1 = "Success";
    reply.p3.assign(11, "");
    reply.p3[0] = usable_credential();
    reply.p3[2] = kUuidA;
    reply.p3[4] = state;
    reply.p3[6] = session;
    reply.p3[8] = state == "active" ? "active" : "pending_completion";
    reply.p3[9] = state == "active" ? "" : state;
    reply.p3[10] = "rt-9";
    return ServiceReply::envelope(reply);
  }
  // The exchange's replies: the session, then its validation.
  void push_exchange() {
    standin.push_reply(std::string(kExchangeOperation), exchange_reply(kUuidA));
    standin.push_reply(std::string(kCalendarIdentityOperation),
                       ServiceReply::success(std::string(kCalendarIdentityOperation), {"", "", "", "{}"}));
  }
  void set_last_code_request(std::uint64_t ms) {
    set_client([ms](ClientState& s) { s.checkpoint->last_code_request_ms = ms; });
  }
  SessionCredentials credentials() { return daxo_app_shared::session_credentials_clone(); }

  std::optional<std::int64_t> clock_ms_ = 1'700'000'000'000;
};

// The five-minute gap, counted from the last accepted request: refused at
// 299,999 ms, sent at 300,000 ms, at once with no earlier request, refused
// while the stored time is ahead of the clock or the clock cannot be read;
// a sent request stamps the checkpoint with the clock and sets the notice.
TEST_F(Verification, CodeRequestKeepsTheFiveMinuteGap) {
  const std::int64_t t = 1'700'000'000'000;
  const struct {
    const char* name;
    std::uint64_t last;
    std::optional<std::int64_t> now;
    bool sent;
  } kCases[] = {
      {"no earlier request", 0, t, true},
      {"299,999 ms later", static_cast<std::uint64_t>(t), t + 299'999, false},
      {"300,000 ms later", static_cast<std::uint64_t>(t), t + 300'000, true},
      {"stored time ahead of the clock", static_cast<std::uint64_t>(t + 600'000), t + 300'000, false},
      {"clock unreadable", 0, std::nullopt, false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    set_last_code_request(k.last);
    set_client([](ClientState& s) { s.status_message.clear(); });
    clock_ms_ = k.now;
    const std::size_t before = standin.calls_of(kRequestCodeOperation).size();
    standin.push_reply(std::string(kRefreshOperation), refresh_in("pending_verification"));
    if (k.sent) standin.push_reply(std::string(kRequestCodeOperation), ServiceReply::success(std::string(kRequestCodeOperation)));
    daxo::Status requested = run(request_email_verification(credentials()));
    EXPECT_EQ(standin.calls_of(kRequestCodeOperation).size(), before + (k.sent ? 1 : 0));
    ClientState c = client_copy();
    EXPECT_FALSE(c.auth_operation_busy);
    if (k.sent) {
      ASSERT_TRUE(requested.ok()) << requested.error().to_string();
      EXPECT_EQ(c.checkpoint->last_code_request_ms, static_cast<std::uint64_t>(*k.now));
      EXPECT_EQ(stored_checkpoint()->last_code_request_ms, static_cast<std::uint64_t>(*k.now));
      EXPECT_EQ(c.status_message, ui_text(kCodeRequestedNotice));
      const auto calls = standin.calls_of(kRequestCodeOperation);
      ASSERT_EQ(calls.back().request->p3.size(), 1u);
      EXPECT_TRUE(ids::parse_uuid_text(calls.back().request->p3[0]).ok());
      EXPECT_EQ(calls.back().request->p1, kUuidA);
    } else {
      ASSERT_FALSE(requested.ok());
      EXPECT_EQ(requested.error().message(), ui_text(kCodeRequestTooSoon));
      EXPECT_EQ(c.checkpoint->last_code_request_ms, k.last);
    }
  }

  // A refused request leaves the last accepted time as it was.
  set_last_code_request(0);
  clock_ms_ = t;
  standin.push_reply(std::string(kRefreshOperation), refresh_in("pending_verification"));
  standin.push_reply(std::string(kRequestCodeOperation),
                     ServiceReply::fail(std::string(kRequestCodeOperation), "Daily email limit reached"));
  daxo::Status refused = run(request_email_verification(credentials()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(client_copy().checkpoint->last_code_request_ms, 0u);

  // Details still missing: nothing requested.
  set_client([](ClientState& s) { s.checkpoint->account_state = "pending_account_identity"; });
  const std::size_t before = standin.calls_of(kRequestCodeOperation).size();
  standin.push_reply(std::string(kRefreshOperation), refresh_in("pending_account_identity"));
  daxo::Status early = run(request_email_verification(credentials()));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(), ui_text(kDetailsBeforeCode));
  EXPECT_EQ(standin.calls_of(kRequestCodeOperation).size(), before);
}

// An account found active by the request's refresh is not sent a code: its
// calendar session is exchanged and the request succeeds.
TEST_F(Verification, CodeRequestForAnActiveAccountExchangesInstead) {
  standin.push_reply(std::string(kRefreshOperation), refresh_reply(kUuidA));
  push_exchange();
  daxo::Status requested = run(request_email_verification(credentials()));
  ASSERT_TRUE(requested.ok()) << requested.error().to_string();
  EXPECT_TRUE(standin.calls_of(kRequestCodeOperation).empty());
  ClientState c = client_copy();
  EXPECT_EQ(c.session_token, "cal-token");
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::Ready);
}

// The code is checked before anything is sent; an accepted code saves the
// verified progress with the names kept and stops at the public identity;
// a reply naming another session saves nothing.
TEST_F(Verification, CodeCheckSendsTheTrimmedCodeWithTheRecoveryCredential) {
  for (const char* bad : {"12345", "12 3456", "abcdef"}) {
    auto refused = run(verify_account_code(credentials(), bad));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), ui_text(kEnterSixDigitCode));
  }
  EXPECT_TRUE(standin.calls_of(kVerifyOperation).empty());

  standin.push_reply(std::string(kVerifyOperation), verify_reply("pending_public_identity", kUuidA));
  const std::optional<Checkpoint> before = stored_checkpoint();
  auto foreign = run(verify_account_code(credentials(), "123456"));
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message(), ui_text(kInvalidVerificationReply));
  EXPECT_EQ(client_copy().checkpoint->account_state, "pending_verification");
  EXPECT_EQ(stored_checkpoint(), before);

  standin.push_reply(std::string(kVerifyOperation), verify_reply("pending_public_identity"));
  auto verified = run(verify_account_code(credentials(), " 654321 "));
  ASSERT_TRUE(verified.ok()) << verified.error().to_string();
  EXPECT_EQ(verified->next_stage, NextSignInStage::CompleteAccount);
  const auto calls = standin.calls_of(kVerifyOperation);
  ASSERT_EQ(calls.size(), 2u);
  const RObj& sent = *calls.back().request;
  ASSERT_EQ(sent.p3.size(), 4u);
  EXPECT_EQ(sent.p3[0], kUuidA);
  EXPECT_EQ(sent.p3[1], "654321");
  EXPECT_TRUE(ids::parse_uuid_text(sent.p3[2]).ok());
  EXPECT_NE(sent.p3[2], calls.front().request->p3[2]);
  EXPECT_EQ(sent.p3[3], "rt-9");
  EXPECT_TRUE(sent.p2.empty());
  ClientState c = client_copy();
  EXPECT_EQ(c.checkpoint->account_state, "pending_public_identity");
  EXPECT_TRUE(c.checkpoint->verification_event_due);
  EXPECT_EQ(c.checkpoint->first_name, "Ann");
  EXPECT_EQ(c.status_message, "");
  EXPECT_FALSE(c.auth_operation_busy);
  EXPECT_EQ(stored_checkpoint()->account_state, "pending_public_identity");
}

// A verification whose reply was lost after the server took the code ends
// well through the identity session's refresh: "active" exchanges the
// calendar session, "pending_public_identity" stops there; a refresh that
// shows the account still unverified, or fails, gives the original error.
TEST_F(Verification, LostReplyIsRecoveredThroughTheRefresh) {
  const struct {
    const char* name;
    std::optional<std::string> state_after;  // none: the refresh fails
    bool recovered;
    NextSignInStage stage;
  } kCases[] = {
      {"accepted, active", "active", true, NextSignInStage::Calendar},
      {"accepted, public identity next", "pending_public_identity", true, NextSignInStage::CompleteAccount},
      {"not accepted", "pending_verification", false, NextSignInStage::VerifyEmail},
      {"refresh fails", std::nullopt, false, NextSignInStage::VerifyEmail},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    await_verification();
    const std::size_t sent = standin.calls_of(kVerifyOperation).size();
    standin.push_reply(std::string(kVerifyOperation), ServiceReply::dropped());
    if (k.state_after) {
      standin.push_reply(std::string(kRefreshOperation), refresh_in(*k.state_after));
    } else {
      standin.push_reply(std::string(kRefreshOperation), ServiceReply::http_status(503));
    }
    if (k.state_after == "active") push_exchange();
    auto outcome = run(verify_account_code(credentials(), "123456"));
    // The transport may send it once more on a fresh connection when a
    // reused one closed without a reply; the outcome is the same.
    EXPECT_GT(standin.calls_of(kVerifyOperation).size(), sent);
    ClientState c = client_copy();
    EXPECT_FALSE(c.auth_operation_busy);
    if (k.recovered) {
      ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
      EXPECT_EQ(outcome->next_stage, k.stage);
      EXPECT_EQ(c.checkpoint->account_state, *k.state_after);
      EXPECT_EQ(c.session_token, k.state_after == "active" ? "cal-token" : "");
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(c.checkpoint->account_state, "pending_verification");
      EXPECT_FALSE(c.checkpoint->verification_event_due);
    }
  }
}

// While the verify page shows "Continue" (a resumed sign-in) the code is not
// sent: the saved sign-in is continued, and a failure of that says so in
// the notice.
TEST_F(Verification, ResumedSignInContinuesInsteadOfSendingTheCode) {
  set_client([](ClientState& s) { s.resuming = true; });
  EXPECT_FALSE(verification_runs_for(daxo_app_shared::read_session_snapshot()));
  standin.push_reply("EAAPI_GetAccountIdentity",
                     ServiceReply::fail("EAAPI_GetAccountIdentity", "Service temporarily unavailable"));
  auto outcome = run(verify_account_code(credentials(), "123456"));
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(standin.calls_of(kVerifyOperation).empty());
  EXPECT_EQ(client_copy().status_message,
            fill_placeholder(ui_text(kContinueFailedNotice), "{error}", outcome.error().message()));

  // The table of the step-one condition.
  const auto snapshot = [](std::optional<std::string> state, SignInProgress progress, bool resuming, bool unsaved) {
    SessionSnapshot s;
    if (state) {
      s.checkpoint = Checkpoint{};
      s.checkpoint->account_state = *state;
      s.checkpoint->progress = progress;
    }
    s.resuming = resuming;
    s.checkpoint_unsaved = unsaved;
    return s;
  };
  EXPECT_TRUE(verification_runs_for(snapshot("pending_verification", SignInProgress::Pending, false, false)));
  EXPECT_TRUE(verification_runs_for(snapshot(std::nullopt, SignInProgress::Pending, false, false)));
  EXPECT_FALSE(verification_runs_for(snapshot(std::nullopt, SignInProgress::Pending, false, true)));
  EXPECT_FALSE(verification_runs_for(snapshot("pending_verification", SignInProgress::Restricted, false, false)));
  EXPECT_FALSE(verification_runs_for(snapshot("active", SignInProgress::Pending, false, false)));
  EXPECT_FALSE(verification_runs_for(snapshot("pending_verification", SignInProgress::Pending, false, true)));
}

// "Sign in to an existing account" while the code's reply is held: the
// verification ends with the cancellation error once the reply comes, and
// the new state (signed out, progress kept) stays as the action left it.
TEST_F(Verification, SignInToAnExistingAccountDuringAHeldVerificationCancelsIt) {
  auto gate = std::make_shared<ReplyGate>();
  standin.on(std::string(kVerifyOperation),
             [gate](const ServiceCall&) { return verify_reply("pending_public_identity").held_by(gate); });
  auto outcome = std::make_shared<std::optional<daxo::Result<SignInSnapshot>>>();
  auto handle = runtime->spawn(
      [](SessionCredentials snapshot, std::shared_ptr<std::optional<daxo::Result<SignInSnapshot>>> out)
          -> daxo::async::Task<void> { out->emplace(co_await verify_account_code(std::move(snapshot), "123456")); }(
          credentials(), outcome));
  ASSERT_TRUE(gate->wait_until_held(1));
  sign_in_to_existing_account();
  gate->release();
  handle.join_blocking();
  ASSERT_TRUE(outcome->has_value());
  ASSERT_FALSE((*outcome)->ok());
  EXPECT_EQ((*outcome)->error().message(), ui_text(kSignInChangedMessage));
  ClientState c = client_copy();
  EXPECT_EQ(c.session_phase, kSessionPhaseSignedOut);
  EXPECT_FALSE(c.auth_operation_busy);
  EXPECT_EQ(c.checkpoint->account_state, "pending_verification");
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::SignInRequired);
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
}

// An account awaiting its details (the Verification fixture's sign-in in
// the state before the mailed code).
class DetailsCompletion : public Verification {
 protected:
  void SetUp() override {
    Verification::SetUp();
    set_client([](ClientState& s) {
      s.checkpoint->account_state = "pending_account_identity";
      s.checkpoint->completion_stage = "pending_account_identity";
      s.checkpoint->first_name.clear();
      s.checkpoint->last_name.clear();
      s.account_state = "pending_account_identity";
    });
  }
  // The account reply after the names: the account in `state`.
  static ServiceReply account_reply(const std::string& operation, const std::string& state) {
    const bool active = state == "active";
    const std::string document = std::string(R"({"user_id":")") + kUuidA + R"(","account_status":")" +
                                 (active ? "active" : "pending_completion") + R"(","completion_stage":")" +
                                 (active ? "" : state) + R"(","first_name":"Ann","last_name":"Lee"})";
    return ServiceReply::success(operation, {document, "", state});
  }
};

// The names go out trimmed with empty telephone, birth date and entries 4
// to 9 and a fresh request id; a server that mails the code leads to the
// verification with the code's time stamped; an active account connects
// the services and keeps the stamp it had.
TEST_F(DetailsCompletion, NamesAreSentTrimmedAndLeadOnByTheAccountState) {
  auto empty = run(complete_account_identity(credentials(), AccountDetails{" ", "Lee", "", ""}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), ui_text(kNamesRequired));
  EXPECT_TRUE(standin.calls_of(kCompleteIdentityOperation).empty());

  clock_ms_ = std::nullopt;  // the stamp is the wall clock's
  const std::uint64_t before_ms = static_cast<std::uint64_t>(daxo::wall_clock_ms());
  standin.push_reply(std::string(kCompleteIdentityOperation),
                     account_reply(std::string(kCompleteIdentityOperation), "pending_verification"));
  auto mailed = run(complete_account_identity(credentials(), AccountDetails{"  Ann ", "\tLee", "", ""}));
  ASSERT_TRUE(mailed.ok()) << mailed.error().to_string();
  EXPECT_EQ(mailed->next_stage, NextSignInStage::VerifyEmail);
  ClientState c = client_copy();
  EXPECT_EQ(c.checkpoint->account_state, "pending_verification");
  EXPECT_EQ(c.checkpoint->first_name, "Ann");
  EXPECT_GE(c.checkpoint->last_code_request_ms, before_ms);
  EXPECT_EQ(stored_checkpoint()->last_code_request_ms, c.checkpoint->last_code_request_ms);

  // Once more, now answered "active".
  set_client([](ClientState& s) {
    s.checkpoint->account_state = "pending_account_identity";
    s.checkpoint->completion_stage = "pending_account_identity";
    s.checkpoint->last_code_request_ms = 7;
  });
  standin.push_reply(std::string(kCompleteIdentityOperation),
                     account_reply(std::string(kCompleteIdentityOperation), "active"));
  standin.push_reply(std::string(kRefreshOperation), refresh_reply(kUuidA));
  push_exchange();
  auto active = run(complete_account_identity(credentials(), AccountDetails{"Ann", "Lee", "", ""}));
  ASSERT_TRUE(active.ok()) << active.error().to_string();
  EXPECT_EQ(active->next_stage, NextSignInStage::Calendar);
  c = client_copy();
  EXPECT_EQ(c.session_token, "cal-token");
  EXPECT_EQ(c.checkpoint->last_code_request_ms, 7u);

  const auto sent = standin.calls_of(kCompleteIdentityOperation);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& call : sent) {
    const std::vector<std::string>& p3 = call.request->p3;
    ASSERT_EQ(p3.size(), 11u);
    EXPECT_EQ(p3[0], "Ann");
    EXPECT_EQ(p3[1], "Lee");
    for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(p3[i], "") << i;
    EXPECT_TRUE(ids::parse_uuid_text(p3[10]).ok());
  }
  EXPECT_NE(sent[0].request->p3[10], sent[1].request->p3[10]);
}

// A failed request is judged by the account record: details the server
// took continue the road with the "saved" notice; details it did not take
// give the failure; an account record that cannot be read either keeps the
// verify page (resuming) with the "may have been saved" notice.
TEST_F(DetailsCompletion, FailedRequestIsJudgedByTheAccountRecord) {
  const std::string record = "EAAPI_GetAccountIdentity";
  const struct {
    const char* name;
    std::optional<std::string> record_state;  // none: the record cannot be read
    bool goes_on;
    std::optional<TextId> notice;
  } kCases[] = {
      {"details taken", "pending_verification", true, kDetailsSavedNotice},
      {"details not taken", "pending_account_identity", false, std::nullopt},
      {"record unreadable", std::nullopt, false, kDetailsMaybeSavedNotice},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    set_client([](ClientState& s) {
      s.checkpoint->account_state = "pending_account_identity";
      s.checkpoint->completion_stage = "pending_account_identity";
      s.status_message.clear();
      s.resuming = false;
    });
    standin.push_reply(std::string(kCompleteIdentityOperation), ServiceReply::http_status(502));
    if (k.record_state) {
      standin.push_reply(record, account_reply(record, *k.record_state));
    } else {
      standin.push_reply(record, ServiceReply::http_status(503));
    }
    auto outcome = run(complete_account_identity(credentials(), AccountDetails{"Ann", "Lee", "", ""}));
    ClientState c = client_copy();
    EXPECT_FALSE(c.auth_operation_busy);
    EXPECT_EQ(c.checkpoint->first_name, "Ann");  // nothing saved is rolled back
    if (k.goes_on) {
      ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
      EXPECT_EQ(outcome->next_stage, NextSignInStage::VerifyEmail);
    } else {
      ASSERT_FALSE(outcome.ok());
    }
    if (!k.notice) {
      EXPECT_EQ(c.status_message, "");
    } else {
      const std::string prefix(ui_text(*k.notice).substr(0, ui_text(*k.notice).find("{error}")));
      EXPECT_EQ(c.status_message.rfind(prefix, 0), 0u) << c.status_message;
    }
    EXPECT_EQ(c.resuming, !k.record_state.has_value());
  }
}

// Typed names are kept (untrimmed) only while the account awaits its
// details; the delayed save writes only for the latest edit of the same
// sign-in, so a burst of keystrokes writes once with the final text.
TEST_F(DetailsCompletion, TypedNamesAreKeptAndOnlyTheLatestEditSaves) {
  // The delayed save's gate, on an edit made here (no save of its own).
  set_client([](ClientState& s) {
    s.checkpoint->first_name = " An";
    s.identity_details_revision = 5;
  });
  const std::uint64_t generation = client_copy().sign_in_generation;
  storage->put(kCheckpointKey, "marker");
  run(save_typed_account_names(generation, 4));
  run(save_typed_account_names(generation + 1, 5));
  EXPECT_EQ(storage->stored(kCheckpointKey), "marker");
  run(save_typed_account_names(generation, 5));
  ASSERT_TRUE(stored_checkpoint().has_value());
  EXPECT_EQ(stored_checkpoint()->first_name, " An");

  // Not awaiting the details: the edit stays in the form.
  set_client([](ClientState& s) { s.checkpoint->account_state = "pending_verification"; });
  remember_typed_account_names("X", "Y");
  EXPECT_EQ(client_copy().checkpoint->first_name, " An");
  EXPECT_EQ(client_copy().identity_details_revision, 5u);
  // Awaiting them: kept untrimmed and counted (its own save runs later).
  set_client([](ClientState& s) { s.checkpoint->account_state = "pending_account_identity"; });
  remember_typed_account_names(" Ann", "Lee ");
  ClientState c = client_copy();
  EXPECT_EQ(c.checkpoint->first_name, " Ann");
  EXPECT_EQ(c.checkpoint->last_name, "Lee ");
  EXPECT_EQ(c.identity_details_revision, 6u);
}

// The sign-up road against the demo services, which keep each account's
// state as a server does: created awaiting its details, the names mailing
// the code, the mailed code entered; the account ends active with its own
// calendar session.
class DemoSignUp : public SignInRoad {
 protected:
  void SetUp() override {
    SignInRoad::SetUp();
    auto seed = daxo::standin::demo::parse_seed(daxo::standin::demo::builtin_seed_text());
    ASSERT_TRUE(seed.ok());
    auto loaded = daxo::standin::demo::load_or_seed_state(folder_.path(), false, *seed, 740000, nullptr);
    ASSERT_TRUE(loaded.ok());
    daxo::standin::demo::DemoServices::Options options;
    options.folder = folder_.path();
    options.mail = [this](const std::string& line) {
      std::lock_guard guard(mail_lock_);
      mail_.push_back(line);
    };
    demo_ = std::make_unique<daxo::standin::demo::DemoServices>(std::move(options), *seed, loaded->state, nullptr);
    set_native_auth_context(testing::native_auth_test_context(demo_->app_server_url(), kNow, &back_off_));
    {
      SessionStateLock session = lock_session_state();
      session->service_client = std::make_shared<const ServiceClient>(demo_->app_server_url());
    }
    ClientStateLock client = lock_client_state();
    const std::uint64_t generation = client->sign_in_generation;
    *client = ClientState{};
    client->sign_in_generation = generation + 1;
  }
  void TearDown() override {
    demo_->stop();
    SignInRoad::TearDown();
  }
  std::string last_code() {
    std::lock_guard guard(mail_lock_);
    return mail_.empty() ? std::string() : mail_.back().substr(mail_.back().size() - 6);
  }

  daxo::standin::TempDir folder_;
  std::mutex mail_lock_;
  std::vector<std::string> mail_;
  std::unique_ptr<daxo::standin::demo::DemoServices> demo_;
};

// The demo services refuse what a real service refuses: a password under
// eight characters (counted as characters, not bytes) makes no account.
TEST_F(DemoSignUp, AShortPasswordIsRefusedAndMakesNoAccount) {
  for (const char* password : {"abc", "\u00e4\u00f6\u00fc\u00df"}) {
    SCOPED_TRACE(password);
    auto refused = run(sign_in_or_create_account("zoe@example.org", password, true));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "The password needs at least 8 characters");
    const ClientState c = client_copy();
    EXPECT_EQ(c.status_message, "");
    EXPECT_FALSE(c.checkpoint.has_value());
    EXPECT_TRUE(demo_->state().accounts.empty());
  }
  auto created = run(sign_in_or_create_account("zoe@example.org", "\u00e4\u00f6\u00fc\u00df\u00e4\u00f6\u00fc\u00df", true));
  ASSERT_TRUE(created.ok()) << created.error().to_string();
  EXPECT_EQ(demo_->state().accounts.size(), 1u);
}

TEST_F(DemoSignUp, NewAccountReachesTheCalendarThroughEveryStep) {
  auto created = run(sign_in_or_create_account("Zoe@Example.org", "long enough pw", true));
  ASSERT_TRUE(created.ok()) << created.error().to_string();
  EXPECT_EQ(created->next_stage, NextSignInStage::CompleteAccount);

  auto completed =
      run(complete_account_identity(daxo_app_shared::session_credentials_clone(), AccountDetails{" Zoë", "Lee", "", ""}));
  ASSERT_TRUE(completed.ok()) << completed.error().to_string();
  EXPECT_EQ(completed->next_stage, NextSignInStage::VerifyEmail);
  const std::string first_code = last_code();
  // The names mailed a code: another one only five minutes later, refused
  // here, not by the server.
  daxo::Status again = run(request_email_verification(daxo_app_shared::session_credentials_clone()));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), ui_text(kCodeRequestTooSoon));
  EXPECT_EQ(last_code(), first_code);

  auto verified = run(verify_account_code(daxo_app_shared::session_credentials_clone(), " " + first_code + " "));
  ASSERT_TRUE(verified.ok()) << verified.error().to_string();
  EXPECT_EQ(verified->next_stage, NextSignInStage::Calendar);
  ClientState c = client_copy();
  EXPECT_EQ(c.session_phase, kSessionPhaseReady);
  EXPECT_EQ(c.account_state, "active");
  EXPECT_FALSE(c.session_token.empty());
  EXPECT_NE(c.session_token, demo_->state().session_token);  // its own session
  ASSERT_TRUE(c.checkpoint.has_value());
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::Ready);
  EXPECT_EQ(c.checkpoint->email, "zoe@example.org");
  EXPECT_EQ(c.checkpoint->first_name, "Zoë");
  const auto accounts = demo_->state().accounts;
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].account_state, "active");
  EXPECT_EQ(accounts[0].first_name, "Zoë");
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
