// The account identity reader as a table; the reconnection after the public
// identity and the password reset request against the identity stand-in.
#include <gtest/gtest.h>

#include "core/zrCore/native_auth/native_auth_fixture.hpp"
#include "core/zrCore/session_records/session_records.hpp"
#include "core/zrCore/sign_in/account_identity.hpp"
#include "core/zrCore/sign_in/identity_completion.hpp"
#include "core/zrCore/sign_in/password_reset.hpp"
#include "core/zrCore/sign_in/session_tasks.hpp"
#include "quorrel_base/text.hpp"
#include "standin/services/identity_google_standin.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::IdentityGoogleStandIn;
using daxo::standin::ServiceReply;

// Each row goes through read_account_identity. A value of the wrong type or form leaves its field
// at the default and the read still succeeds; the row that fails is the one whose text is not
// JSON, its object being left open.
TEST(AccountIdentityReader, EdgeCasesTable) {
  // Builds an expected record from the defaults, so a row names just the fields it expects to
  // change and also checks that the others stayed untouched.
  const auto with = [](auto change) {
    AccountIdentity a;
    change(a);
    return a;
  };
  struct Case {
    std::string json;
    std::optional<AccountIdentity> expected;  // none: the decode failure
  };
  // Several rows pin how keys compete: "act_primary_email" wins over "primary_email", but when it
  // holds the number 7 the plain key is read instead. For the time, 9223372036854775808 is one
  // above the largest signed 64-bit value, so the field stays unset rather than wrapping to a
  // negative number.
  const Case cases[] = {
      {R"({"user_uuid":"   ","uuid":" 0190d3a0-7c1e-7000-8000-00000000a001 "})",
       with([](AccountIdentity& a) { a.user_uuid = "0190d3a0-7c1e-7000-8000-00000000a001"; })},
      {R"({"act_primary_email":"new@x.org","primary_email":"old@x.org"})",
       with([](AccountIdentity& a) { a.primary_email = "new@x.org"; })},
      {R"({"act_primary_email":7,"primary_email":" old@x.org "})",
       with([](AccountIdentity& a) { a.primary_email = "old@x.org"; })},
      {R"({"phone":"+31 6 1"})", with([](AccountIdentity& a) { a.telephone = "+31 6 1"; })},
      {R"({"telephone":"","phone":"2","act_telephone":null})", with([](AccountIdentity& a) { a.telephone = "2"; })},
      {R"({"updated_at_ms":" 1700000000000 "})", with([](AccountIdentity& a) { a.updated_at_ms = 1700000000000; })},
      {R"({"updated_at_ms":-5})", with([](AccountIdentity& a) { a.updated_at_ms = -5; })},
      {R"({"updated_at_ms":1.5})", AccountIdentity{}},
      {R"({"updated_at_ms":"17a0"})", AccountIdentity{}},
      {R"({"updated_at_ms":9223372036854775808})", AccountIdentity{}},
      {R"({"act_identity_complete":"TRUE"})", with([](AccountIdentity& a) { a.identity_complete = true; })},
      {R"({"act_identity_complete":true})", with([](AccountIdentity& a) { a.identity_complete = true; })},
      {R"({"act_identity_complete":1})", AccountIdentity{}},
      {R"({"act_identity_complete":"yes"})", AccountIdentity{}},
      {R"({"billing_region":"North","act_billing_country_code":" NL "})",
       with([](AccountIdentity& a) { a.billing_country_code = "NL"; })},
      {R"({"act_first_name":" Ann ","last_name":"Lee","date_of_birth":"1990-02-30","account_state":"active"})",
       with([](AccountIdentity& a) {
         a.first_name = "Ann";
         a.last_name = "Lee";
         // Passed on as text without a calendar check: 30 February does not exist and is still
         // kept.
         a.date_of_birth = "1990-02-30";
         a.account_state = "active";
       })},
      {"[1,2]", AccountIdentity{}},
      {R"("text")", AccountIdentity{}},
      {R"({"user_uuid":"u")", std::nullopt},
  };
  for (const Case& c : cases) {
    daxo::Result<AccountIdentity> read = read_account_identity(c.json);
    // Asserted rather than expected, because the branch below dereferences both the result and the
    // expected record.
    ASSERT_EQ(read.ok(), c.expected.has_value()) << c.json;
    if (read.ok()) {
      EXPECT_EQ(*read, *c.expected) << c.json;
    } else {
      // The message repeats the text given.
      EXPECT_EQ(read.error().message(), std::string(kAccountIdentityDecodePrefix) + c.json);
    }
  }
}

constexpr const char* kAccountUser = "0190d3a0-7c1e-7000-8000-00000000a001";

// Client and service each hold their own idea of the same account: signed_in_with sets the
// client's side, account_state the service's. A test can make the two disagree, as they do when
// the public identity was completed at the service and the client has not refreshed yet.
class IdentityTasks : public testing::NativeAuthFixture {
 protected:
  void SetUp() override {
    NativeAuthFixture::SetUp();
    IdentityGoogleStandIn::Account account;
    account.user_uuid = kAccountUser;
    account.session_uuid = kIdentitySession;
    account.refresh_token = kRefresh;
    identity.set_account(account);
  }

  // Signed in as the stand-in's account with a checkpoint in `state`.
  void signed_in_with(const std::string& state) {
    Checkpoint checkpoint = ready_checkpoint();
    checkpoint.user_uuid = kAccountUser;
    checkpoint.account_state = state;
    // Status and stage follow the same rule that read_identity_sign_in_reply applies to a short
    // reply: "active" goes with the status "active" and no stage, while another state gives
    // "pending_completion" with the state itself as the stage.
    checkpoint.account_status = state == "active" ? "active" : "pending_completion";
    checkpoint.completion_stage = state == "active" ? "" : state;
    checkpoint.progress = state == "active" ? SignInProgress::Ready : SignInProgress::Pending;
    sign_in(checkpoint);
    // Runs after sign_in, so these values are the ones the test starts from.
    set_client([&](ClientState& c) {
      c.user_uuid = kAccountUser;
      c.account_state = state;
      if (state == "active") return;
      // Awaiting the public identity: no calendar or notification session.
      c.session_phase = kSessionPhaseAwaitingServices;
      c.session_token.clear();
      c.vessa_session_key.clear();
    });
  }

  void account_state(const std::string& state) {
    // Changes a copy of the current account and puts it back, so the user, session and refresh
    // token stay as SetUp gave them. The client learns of the new state through its next refresh.
    IdentityGoogleStandIn::Account a = identity.account();
    a.account_state = state;
    a.account_status = state == "active" ? "active" : "pending_completion";
    a.completion_stage = state == "active" ? "" : state;
    identity.set_account(a);
  }

  IdentityGoogleStandIn identity{standin, "accounts.example.test"};
};

// An account that is active from the start needs its identity credential renewed and nothing else:
// a single refresh for the identity audience, no exchange, and the calendar token left in place.
TEST_F(IdentityTasks, ReconnectionRenewsTheIdentityCredentialOfAnActiveAccount) {
  signed_in_with("active");
  daxo::Status done = run(reconnect_services_after_identity_completion(daxo_app_shared::session_credentials_clone()));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  const auto refreshes = standin.calls_of(kRefreshOperation);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].request->p3.at(1), "tovra-identity");
  EXPECT_TRUE(standin.calls_of(kExchangeOperation).empty());
  ClientState c = client_copy();
  EXPECT_NE(c.identity_credential.find('.'), std::string::npos);  // the stand-in's identity JWT
  EXPECT_EQ(c.session_token, kToken);  // the calendar session is kept
  // The session is written again (the fixture's placeholder text replaced).
  auto stored = decode_persisted_session(storage->stored(kSessionKey).value_or(""));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->session_token, kToken);
  EXPECT_FALSE(c.auth_operation_busy);
  // The lock can be taken again only once the finished operation has let go of it.
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
}

// Two runs over the same client state. The first is refused because the service still reports the
// pending state; the second succeeds after the service alone has moved on.
TEST_F(IdentityTasks, ReconnectionOfAnAccountAwaitingItsPublicIdentity) {
  // Still pending at the service: refused, no exchange, the lock let go.
  signed_in_with("pending_public_identity");
  account_state("pending_public_identity");
  daxo::Status done = run(reconnect_services_after_identity_completion(daxo_app_shared::session_credentials_clone()));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), ui_text(kPublicIdentityRequired));
  // The audiences are chosen before the refresh answers, so all of them are asked for even though
  // this run ends without an exchange.
  EXPECT_EQ(standin.calls_of(kRefreshOperation).at(0).request->p3.at(1), kAllAudiences);
  EXPECT_TRUE(standin.calls_of(kExchangeOperation).empty());
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
  EXPECT_FALSE(client_copy().auth_operation_busy);
  // For this error to_string() gives the bare message, so the wrapped text equals the template
  // filled with that message.
  EXPECT_EQ(identity_completion_refresh_error(done.error()).message(),
            fill_placeholder(ui_text(kIdentityRefreshFailed), "{error}", ui_text(kPublicIdentityRequired)));

  // Completed at the service: the exchange connects the services (phase 4).
  account_state("active");
  // Position 0 is the calendar token, 2 the user and 4 the account state. The user must be the
  // checkpoint's account, or the exchange would refuse the reply as a foreign session.
  standin.push_reply(std::string(kExchangeOperation),
                     ServiceReply::success(std::string(kExchangeOperation),
                                           {"cal-token", "{}", kAccountUser, "{}", "active", "", "", "", ""}));
  // Answers the question the validation step puts to the calendar service about the session just
  // installed.
  standin.push_reply(std::string(kCalendarIdentityOperation),
                     ServiceReply::success(std::string(kCalendarIdentityOperation), {}));
  done = run(reconnect_services_after_identity_completion(daxo_app_shared::session_credentials_clone()));
  ASSERT_TRUE(done.ok()) << done.error().to_string();
  ClientState c = client_copy();
  EXPECT_EQ(c.session_phase, kSessionPhaseReady);
  EXPECT_EQ(c.session_token, "cal-token");
  ASSERT_TRUE(c.checkpoint.has_value());
  EXPECT_EQ(c.checkpoint->account_state, "active");
  // The count covers both runs, so it also shows that the refused one sent no exchange.
  EXPECT_EQ(standin.calls_of(kExchangeOperation).size(), 1u);
}

TEST_F(IdentityTasks, ReconnectionForAnEarlierSignInSendsNothing) {
  signed_in_with("active");
  const SessionCredentials before = daxo_app_shared::session_credentials_clone();
  // Raising the generation after the copy was taken makes the copy stale, although the user in it
  // is still the same.
  set_client([](ClientState& c) { ++c.sign_in_generation; });
  daxo::Status done = run(reconnect_services_after_identity_completion(before));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), ui_text(kSignInChangedMessage));
  // The identity comparison comes before the refresh, so not even that request may show up here.
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(IdentityTasks, PasswordResetSendsTheTrimmedAddressAsTypedAndReadsTheReply) {
  std::vector<std::string> mail;
  identity.set_mail([&](const std::string& line) { mail.push_back(line); });
  // Spaces in front and a space and tab behind are to be trimmed, while the mixed letter case must
  // reach the service unchanged.
  daxo::Status sent = run(request_password_reset("  Ann.Lee@Example.COM \t"));
  ASSERT_TRUE(sent.ok()) << sent.error().to_string();
  const auto calls = standin.calls_of(kPasswordResetOperation);
  ASSERT_EQ(calls.size(), 1u);
  const RObj& request = *calls[0].request;
  ASSERT_EQ(request.p3.size(), 2u);
  EXPECT_EQ(request.p3[0], "Ann.Lee@Example.COM");
  EXPECT_EQ(request.p3[1].size(), 36u);
  // A UUID text has 36 characters, and index 14 is its version digit: 8 digits, a hyphen, 4 digits
  // and a hyphen come before it. The "7" shows a version 7 id.
  EXPECT_EQ(request.p3[1][14], '7');
  // Just p3 is filled: the request carries no device row in p4 and no credential.
  EXPECT_TRUE(request.p1.empty() && request.p2.empty() && request.p4.empty());
  EXPECT_FALSE(request.token || request.user_id || request.email);
  EXPECT_EQ(mail.size(), 1u);
  // The client state has nothing to do with it.
  EXPECT_FALSE(client_copy().auth_operation_busy);

  // Only spaces: nothing is sent.
  sent = run(request_password_reset("   "));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message(), kEmailIsEmpty);
  // Still the one request from the first part, so the blank address was refused before anything
  // went out.
  EXPECT_EQ(standin.calls_of(kPasswordResetOperation).size(), 1u);

  // A refusal without a code reads the fallback; a transport failure is its own.
  standin.push_reply(std::string(kPasswordResetOperation), ServiceReply::fail(std::string(kPasswordResetOperation), ""));
  sent = run(request_password_reset("a@x.org"));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message(), ui_text(kPasswordResetFallback));
  standin.push_reply(std::string(kPasswordResetOperation), ServiceReply::http_status(503));
  sent = run(request_password_reset("a@x.org"));
  ASSERT_FALSE(sent.ok());
  // The transport error is returned before the reply is looked at, so the fallback text, meant for
  // a refusal by the service, must not appear.
  EXPECT_NE(sent.error().message(), ui_text(kPasswordResetFallback));
}

TEST_F(IdentityTasks, StatusCheckSignsOutAnAccountNoLongerActiveAndKeepsItsEmail) {
  signed_in_with("active");
  // A state the check does not accept; the client still believes the account is active until the
  // refresh.
  account_state("pending_verification");
  daxo::Status checked = run(run_account_status_check(daxo_app_shared::session_credentials_clone()));
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), kStatusChangedFailure);
  EXPECT_EQ(standin.calls_of(kRefreshOperation).at(0).request->p3.at(1), "tovra-vessa");
  ClientState c = client_copy();
  EXPECT_EQ(c.status_message, ui_text(kAccountStatusChanged));
  EXPECT_EQ(c.session_phase, kSessionPhaseSignedOut);
  EXPECT_TRUE(c.session_token.empty() && c.vessa_session_key.empty());
  // The stored session is gone while the checkpoint below stays with its e-mail, its refresh token
  // emptied and its progress asking for a new sign-in.
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  ASSERT_TRUE(c.checkpoint.has_value());
  EXPECT_EQ(c.checkpoint->email, "ann@example.com");
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::SignInRequired);
  EXPECT_TRUE(c.checkpoint->refresh_token.empty());
  EXPECT_FALSE(c.auth_operation_busy);
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
}

TEST_F(IdentityTasks, StatusCheckChangesNothingForAnotherUserAStillActiveAccountOrAFailedRefresh) {
  signed_in_with("active");
  const ClientState before = client_copy();
  // Called after each case, so a change made by one case is caught before the next begins.
  const auto unchanged = [&] {
    ClientState c = client_copy();
    EXPECT_EQ(c.session_phase, kSessionPhaseReady);
    EXPECT_EQ(c.session_token, before.session_token);
    EXPECT_EQ(c.status_message, "");
    EXPECT_TRUE(storage->stored(kSessionKey).has_value());
  };
  // A copy of another user's session: nothing is sent.
  SessionCredentials other = daxo_app_shared::session_credentials_clone();
  // The generation still matches here, so the user id alone has to be enough for the refusal.
  other.user_uuid = "0190d3a0-7c1e-7000-8000-00000000b002";
  EXPECT_FALSE(run(run_account_status_check(other)).ok());
  EXPECT_TRUE(standin.calls().empty());
  unchanged();
  // Still active: nothing changes.
  EXPECT_TRUE(run(run_account_status_check(daxo_app_shared::session_credentials_clone())).ok());
  unchanged();
  // The refresh fails (the service unreachable): nothing changes or shows.
  standin.push_reply(std::string(kRefreshOperation), ServiceReply::http_status(503));
  // With this state a completed refresh would end in a sign-out. The 503 queued above keeps the
  // state from reaching the client, so the account goes on counting as active.
  account_state("pending_verification");
  EXPECT_FALSE(run(run_account_status_check(daxo_app_shared::session_credentials_clone())).ok());
  unchanged();
}

// A status check dropped while its refresh is under way lets the lock and
// the busy mark go.
TEST_F(IdentityTasks, DroppedStatusCheckReleasesTheLockAndTheBusyMark) {
  signed_in_with("active");
  // Holds the reply back, which keeps the refresh under way for as long as the test needs.
  auto gate = std::make_shared<daxo::standin::ReplyGate>();
  standin.push_reply(std::string(kRefreshOperation), ServiceReply::http_status(503).held_by(gate));
  daxo::async::JoinHandle task = runtime->spawn(check_account_status_change(daxo_app_shared::session_credentials_clone()));
  // Without this wait the abort could come before the operation has begun, and the test would
  // prove nothing about releasing it.
  ASSERT_TRUE(gate->wait_until_held());
  EXPECT_TRUE(client_copy().auth_operation_busy);
  task.abort();
  // Joined before the checks, so the task has ended and its operation is gone when the busy mark
  // and the lock are read.
  task.join_blocking();
  gate->release();
  EXPECT_FALSE(client_copy().auth_operation_busy);
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
