#include "core/zrCore/native_auth/native_auth.hpp"

#include "local_settings/local_settings.hpp"
#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/zrCore/auth_executor/tests/signed_in_fixture.hpp"
#include "core/zrCore/native_auth/native_auth_fixture.hpp"
#include "core/zrCore/native_auth/native_auth_test_context.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceCall;
using daxo::standin::ServiceReply;

constexpr std::int64_t kNow = testing::kFixtureNow;

std::string jwt_with_payload(std::string_view payload) {
  return "eyJhbGciOiJub25lIn0." + daxo::base64url_encode_unpadded(payload) + ".sig";
}

std::string jwt_expiring_at(std::int64_t exp) {
  return jwt_with_payload("{\"sub\":\"u-1\",\"exp\":" + std::to_string(exp) + "}");
}

TEST(IdentityCredentialUsability, Table) {
  const std::string padded_payload = [] {
    // 17 bytes of JSON: its Base64 form needs one "=" of padding.
    std::string encoded = daxo::base64url_encode_unpadded("{\"exp\":1800000000}");
    while (encoded.size() % 4 != 0) encoded += '=';
    return "h." + encoded + ".s";
  }();
  struct Case {
    std::string credential;
    std::int64_t now;
    bool usable;
  };
  const Case cases[] = {
      {jwt_expiring_at(kNow + 61), kNow, true},
      {jwt_expiring_at(kNow + 60), kNow, false},  // the 60 s skew is strict
      {jwt_expiring_at(kNow + 30), kNow, false},
      {jwt_expiring_at(kNow - 5), kNow, false},
      {"h." + daxo::base64url_encode_unpadded("{\"exp\":1800000000}"), kNow, true},  // no third part
      {padded_payload, kNow, true},
      {"no-dots-at-all", kNow, false},
      {"h.!!!not-base64!!!.s", kNow, false},
      {jwt_with_payload("not json"), kNow, false},
      {jwt_with_payload("[1800000000]"), kNow, false},
      {jwt_with_payload("{\"sub\":\"u-1\"}"), kNow, false},
      {jwt_with_payload("{\"exp\":1800000000.5}"), kNow, false},
      {jwt_with_payload("{\"exp\":\"1800000000\"}"), kNow, false},
      {jwt_with_payload("{\"exp\":-1}"), kNow, false},
      {jwt_with_payload("{\"exp\":9223372036854775808}"), kNow, false},  // beyond signed 64 bits
      {jwt_with_payload("{\"exp\":9223372036854775807}"), kNow, true},
      // Saturation: a clock near the end of time neither overflows nor passes.
      {jwt_with_payload("{\"exp\":9223372036854775807}"), std::numeric_limits<std::int64_t>::max() - 10,
       false},
      {jwt_expiring_at(100), std::numeric_limits<std::int64_t>::min(), true},
      {"   ", kNow, false},
      {"", kNow, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identity_credential_usable(c.credential, c.now), c.usable) << c.credential << " at " << c.now;
  }
}

TEST(ServiceCredential, RowTable) {
  using Rows = std::vector<RObj::Row>;
  const std::string vessa(kNotificationAudience);
  struct Case {
    Rows rows;
    std::string expected;  // the credential, or the error text
    bool ok;
  };
  const Case cases[] = {
      {{{vessa, vessa, "cred", "3600", ""}}, "cred", true},
      {{{vessa, vessa, "cred", "+15", "", "extra"}}, "cred", true},
      {{{"tovra-identity", "tovra-identity", "other", "1", ""}, {vessa, vessa, "cred", "9", ""}},
       "cred",
       true},
      {{{vessa, "tovra-identity", "mixed", "5", ""}}, std::string(kCredentialMissing), false},
      {{}, std::string(kCredentialMissing), false},
      {{{vessa}}, std::string(kCredentialMissing), false},
      {{{vessa, vessa, "cred", "0", ""}}, std::string(kCredentialInvalid), false},
      {{{vessa, vessa, "cred", "+", ""}}, std::string(kCredentialInvalid), false},
      {{{vessa, vessa, "cred", "-5", ""}}, std::string(kCredentialInvalid), false},
      {{{vessa, vessa, "cred", "18446744073709551616", ""}}, std::string(kCredentialInvalid), false},
      {{{vessa, vessa, "cred", "12a", ""}}, std::string(kCredentialInvalid), false},
      {{{vessa, vessa, "", "60", ""}}, std::string(kCredentialInvalid), false},
      {{{vessa, vessa, "cred", "60"}}, std::string(kCredentialInvalid), false},
      {{{vessa, vessa, "one", "60", ""}, {vessa, vessa, "two", "60", ""}},
       std::string(kCredentialInvalid),
       false},
      // A malformed later duplicate still makes the answer ambiguous.
      {{{vessa, vessa, "one", "60", ""}, {vessa, vessa}}, std::string(kCredentialInvalid), false},
  };
  for (const Case& c : cases) {
    auto result = native_auth_service_credential(c.rows, kNotificationAudience);
    ASSERT_EQ(result.ok(), c.ok) << c.expected;
    EXPECT_EQ(result.ok() ? *result : std::string(result.error().message()), c.expected);
  }
}

TEST(AccountState, KnownCombinationsSetProgressOthersChangeNothing) {
  struct Case {
    const char *state, *status, *stage;
    bool ok;
    SignInProgress progress;
  };
  const Case cases[] = {
      {"active", "active", "", true, SignInProgress::VerifiedAwaitingServices},
      {"pending_verification", "pending_completion", "pending_verification", true, SignInProgress::Pending},
      {"pending_public_identity", "pending_completion", "pending_public_identity", true,
       SignInProgress::Pending},
      {"pending_account_identity", "pending_completion", "pending_account_identity", true,
       SignInProgress::Pending},
      {"pending_verification", "pending_completion", "pending_public_identity", false, SignInProgress::Ready},
      {"active", "active", "pending_verification", false, SignInProgress::Ready},
      {"Active", "active", "", false, SignInProgress::Ready},
  };
  for (const Case& c : cases) {
    Checkpoint checkpoint;
    checkpoint.progress = SignInProgress::Ready;
    checkpoint.account_state = "before";
    auto applied = native_auth_apply_account_state(checkpoint, c.state, c.status, c.stage);
    EXPECT_EQ(applied.ok(), c.ok) << c.state << "/" << c.status << "/" << c.stage;
    EXPECT_EQ(checkpoint.progress, c.progress);
    EXPECT_EQ(checkpoint.account_state, c.ok ? c.state : "before");
    if (!c.ok) {
      EXPECT_EQ(applied.error().message(), ui_text(kUnsupportedAccountState));
    }
  }
  EXPECT_EQ(require_completion_stage(std::nullopt).error().message(), kCompletionStageMissing);
  EXPECT_EQ(*require_completion_stage(std::string()), "");
}

class NativeAuthTest : public testing::NativeAuthFixture {
 protected:
  static ServiceReply refresh_reply(std::vector<std::string> p3, std::vector<RObj::Row> p4 = {}) {
    RObj reply;
    reply.req = std::string(kRefreshOperation);
    reply.p1 = "Success";
    reply.p3 = std::move(p3);
    reply.p4 = std::move(p4);
    return ServiceReply::envelope(reply);
  }

  static std::vector<std::string> active_items(std::string user = kUser, std::string refresh = "rt-2") {
    return {std::move(user), kIdentitySession, "active", "active", "", std::move(refresh)};
  }
};

TEST_F(NativeAuthTest, RefreshOfAReadyActiveAccountKeepsItReadyAndRotatesTheToken) {
  sign_in(ready_checkpoint());
  set_client([](ClientState& c) {
    c.identity_credential = "old-jwt";
    c.resuming = true;
    c.identity_completion_pending = true;
  });
  standin.push_reply(std::string(kRefreshOperation), refresh_reply(active_items()));
  AuthOperation op = begin();
  auto reply = run(native_auth_refresh_session(op, "tovra-veltan,tovra-vessa"));
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->p3[5], "rt-2");

  auto calls = standin.calls_of(kRefreshOperation);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api");
  ASSERT_TRUE(calls[0].request.has_value());
  EXPECT_EQ(calls[0].request->p3, (std::vector<std::string>{kRefresh, "tovra-veltan,tovra-vessa"}));
  ASSERT_FALSE(calls[0].request->p4.empty());
  EXPECT_EQ(calls[0].request->p4[0][5], "2.4.4");

  ClientState c = client_copy();
  ASSERT_TRUE(c.checkpoint.has_value());
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::Ready);
  EXPECT_EQ(c.checkpoint->refresh_token, "rt-2");
  EXPECT_EQ(c.identity_refresh_token, "rt-2");
  EXPECT_EQ(c.identity_credential, "");
  EXPECT_FALSE(c.resuming);
  EXPECT_FALSE(c.identity_completion_pending);
  EXPECT_FALSE(c.checkpoint_unsaved);
  ASSERT_TRUE(stored_checkpoint().has_value());
  EXPECT_EQ(stored_checkpoint()->refresh_token, "rt-2");
  auto stored_session = decode_persisted_session(storage->stored(kSessionKey).value_or(""));
  ASSERT_TRUE(stored_session.ok());
  EXPECT_EQ(stored_session->identity_refresh_token, "rt-2");
  EXPECT_EQ(stored_session->identity_session_uuid, kIdentitySession);
}

TEST_F(NativeAuthTest, RefreshWithoutRefreshTokenSendsNothingAndAsksForSignIn) {
  sign_in(ready_checkpoint(""));
  AuthOperation op = begin();
  auto reply = run(native_auth_refresh_session(op, std::string(kIdentityAudience)));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), ui_text(kCannotResumeError));
  EXPECT_TRUE(standin.calls().empty());
  ClientState c = client_copy();
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::SignInRequired);
  EXPECT_EQ(c.status_message, ui_text(kCannotResumeNotice));
  EXPECT_EQ(c.session_token, "");
  EXPECT_EQ(c.vessa_identity_token, "");
  EXPECT_EQ(c.session_phase, kSessionPhaseSignedOut);
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  ASSERT_TRUE(stored_checkpoint().has_value());
  EXPECT_EQ(stored_checkpoint()->progress, SignInProgress::SignInRequired);
  auto synced = syncs();
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back().session_token, "");
  EXPECT_EQ(synced.back().locks_held, zrcore::testing::kLocksHeldDuringSync);
}

TEST_F(NativeAuthTest, RefreshReplyForAnotherUserMarksTheSignInToStartAgain) {
  sign_in(ready_checkpoint());
  standin.push_reply(std::string(kRefreshOperation), refresh_reply(active_items("u-2")));
  AuthOperation op = begin();
  auto reply = run(native_auth_refresh_session(op, std::string(kIdentityAudience)));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), kDifferentSessionError);
  ClientState c = client_copy();
  EXPECT_EQ(c.status_message, ui_text(kDifferentSessionNotice));
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::SignInRequired);
  EXPECT_EQ(c.checkpoint->refresh_token, "");
  EXPECT_EQ(c.session_token, "");
}

TEST_F(NativeAuthTest, IncompleteRefreshRepliesFailAndKeepWhatWasSavedBefore) {
  struct Case {
    std::vector<std::string> p3;
    std::string stored_refresh;  // the stored checkpoint's refresh token afterwards
  };
  const Case cases[] = {
      {{kUser, kIdentitySession, "active", "active", ""}, kRefresh},        // five items: nothing saved
      {{kUser, kIdentitySession, "active", "active", "", "  "}, kRefresh},  // blank new token
      {{" ", kIdentitySession, "active", "active", "", "rt-2"}, "rt-2"},    // rotated token stays saved
      {{kUser, kIdentitySession, "pending_account_identity", "pending_completion", "pending_account_identity",
        "rt-2"},
       "rt-2"},  // not active: the seventh text is required
  };
  for (const Case& c : cases) {
    sign_in(ready_checkpoint());
    storage->put(kCheckpointKey, encode_checkpoint(ready_checkpoint()));
    standin.push_reply(std::string(kRefreshOperation), refresh_reply(c.p3));
    AuthOperation op = begin();
    auto reply = run(native_auth_refresh_session(op, std::string(kIdentityAudience)));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), ui_text(kIncompleteSignInReply));
    ASSERT_TRUE(stored_checkpoint().has_value());
    EXPECT_EQ(stored_checkpoint()->refresh_token, c.stored_refresh);
    EXPECT_EQ(client_copy().session_token, kToken);
  }
}

TEST_F(NativeAuthTest, PendingPublicIdentityTakesTheCredentialAndDropsTheSession) {
  sign_in(ready_checkpoint());
  standin.push_reply(std::string(kRefreshOperation),
                     refresh_reply({kUser, kIdentitySession, "pending_public_identity", "pending_completion",
                                    "pending_public_identity", "rt-2", "jwt-7"}));
  AuthOperation op = begin();
  auto reply = run(native_auth_refresh_session(op, std::string(kIdentityAudience)));
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  ClientState c = client_copy();
  EXPECT_EQ(c.identity_credential, "jwt-7");
  EXPECT_EQ(c.session_token, "");
  EXPECT_EQ(c.vessa_session_key, "");
  EXPECT_EQ(c.session_phase, kSessionPhaseAwaitingServices);
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::Pending);
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  ASSERT_TRUE(stored_checkpoint().has_value());
  EXPECT_EQ(stored_checkpoint()->account_state, "pending_public_identity");
  auto synced = syncs();
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back().session_phase, kSessionPhaseAwaitingServices);
  EXPECT_EQ(synced.back().locks_held, zrcore::testing::kLocksHeldDuringSync);
}

TEST_F(NativeAuthTest, RefusedRefreshesAreClassifiedThenReportedInTheUsersWords) {
  // The service's words are classified the same whatever the user's language;
  // only the notice shown follows the language.
  for (std::size_t l = 0; l < kAppLanguageCount; ++l) {
    const auto language = static_cast<AppLanguage>(l);
    SCOPED_TRACE(std::string(app_language_code(language)));
    ASSERT_TRUE(update_local_settings(language).ok());
    auto restricted = [](std::string_view failure) {
      return fill_placeholder(ui_text(kRestrictionSuffix), "{error}", failure);
    };
    struct Case {
      std::string account_state;
      std::string failure;
      SignInProgress progress;
      std::string notice;
    };
    const Case cases[] = {
        {"active", "Refresh token was already ROTATED", SignInProgress::SignInRequired,
         std::string(ui_text(kVerifiedSignInNotice))},
        {"pending_account_identity", "refresh session is no longer valid", SignInProgress::SignInRequired,
         std::string(ui_text(kSavedSignInNotice))},
        {"active", "Device blocked by administrator", SignInProgress::Restricted,
         restricted("Device blocked by administrator")},
        {"active", "Account is not active", SignInProgress::Restricted, restricted("Account is not active")},
        {"active", "Account is not active yet", SignInProgress::Ready, ""},
        {"active", "Account SUSPENDED", SignInProgress::Restricted, restricted("Account SUSPENDED")},
    };
    for (const Case& c : cases) {
      Checkpoint checkpoint = ready_checkpoint();
      checkpoint.account_state = c.account_state;
      sign_in(checkpoint);
      standin.push_reply(std::string(kRefreshOperation),
                         ServiceReply::fail(std::string(kRefreshOperation), c.failure));
      AuthOperation op = begin();
      auto reply = run(native_auth_refresh_session(op, std::string(kIdentityAudience)));
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().message(), c.failure);
      ClientState state = client_copy();
      EXPECT_EQ(state.checkpoint->progress, c.progress) << c.failure;
      EXPECT_EQ(state.status_message, c.notice) << c.failure;
      const bool dropped = c.progress != SignInProgress::Ready;
      EXPECT_EQ(state.session_token.empty(), dropped) << c.failure;
      EXPECT_EQ(state.checkpoint->refresh_token.empty(), dropped) << c.failure;
      EXPECT_EQ(storage->stored(kSessionKey).has_value(), !dropped) << c.failure;
    }
  }
  // An empty failure text falls back to the generic sentence.
  sign_in(ready_checkpoint());
  standin.push_reply(std::string(kRefreshOperation), ServiceReply::fail(std::string(kRefreshOperation), ""));
  AuthOperation op = begin();
  auto reply = run(native_auth_refresh_session(op, std::string(kIdentityAudience)));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), ui_text(kRefreshFallback));
}

TEST_F(NativeAuthTest, CredentialIsRefreshedOnlyWhenItIsNotUsable) {
  struct Case {
    std::string credential;
    bool refreshed;
  };
  const Case cases[] = {
      {jwt_expiring_at(kNow + 61), false},
      {jwt_expiring_at(kNow + 30), true},
      {"not-a-jwt", true},
  };
  for (const Case& c : cases) {
    sign_in(ready_checkpoint());
    set_client([&](ClientState& s) { s.identity_credential = c.credential; });
    standin.push_reply(
        std::string(kRefreshOperation),
        refresh_reply(active_items(), {{"tovra-identity", "tovra-identity", "fresh-jwt", "3600", ""}}));
    standin.push_reply("EAAPI_GetAccountIdentity", ServiceReply::success("EAAPI_GetAccountIdentity", {"id"}));
    const std::size_t refreshes_before = standin.calls_of(kRefreshOperation).size();
    AuthOperation op = begin();
    RObj request;
    request.p3 = {"detail"};
    auto reply = run(native_auth_call_with_credential(request, op, "EAAPI_GetAccountIdentity"));
    ASSERT_TRUE(reply.ok()) << reply.error().to_string();
    const std::string expected = c.refreshed ? "fresh-jwt" : c.credential;
    auto calls = standin.calls_of("EAAPI_GetAccountIdentity");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().request->p1, kUser);
    EXPECT_EQ(calls.back().request->p2, expected);
    EXPECT_EQ(calls.back().request->p3, std::vector<std::string>{"detail"});
    EXPECT_EQ(standin.calls_of(kRefreshOperation).size() - refreshes_before, c.refreshed ? 1u : 0u);
    EXPECT_EQ(client_copy().identity_credential, expected);
  }
}

TEST_F(NativeAuthTest, RefusedCredentialIsRefreshedAndResentOnceOnly) {
  for (const char* refusal : {"Unauthorized", "INVALID AUTH", "no login"}) {
    sign_in(ready_checkpoint());
    set_client([](ClientState& s) { s.identity_credential = jwt_expiring_at(kNow + 3600); });
    standin.push_reply("EAAPI_SignOut", ServiceReply::fail("EAAPI_SignOut", refusal));
    standin.push_reply("EAAPI_SignOut", ServiceReply::fail("EAAPI_SignOut", "unauthorized"));
    standin.push_reply(
        std::string(kRefreshOperation),
        refresh_reply(active_items(), {{"tovra-identity", "tovra-identity", "fresh-jwt", "3600", ""}}));
    const std::size_t before = standin.calls_of("EAAPI_SignOut").size();
    const std::size_t refreshes_before = standin.calls_of(kRefreshOperation).size();
    AuthOperation op = begin();
    RObj request;
    auto reply = run(native_auth_call_with_credential(request, op, "EAAPI_SignOut"));
    ASSERT_TRUE(reply.ok()) << reply.error().to_string();
    // The second refusal comes back to the caller unchanged.
    EXPECT_EQ(reply->p1, "Fail");
    EXPECT_EQ(reply->p2, "unauthorized");
    auto calls = standin.calls_of("EAAPI_SignOut");
    ASSERT_EQ(calls.size() - before, 2u) << refusal;
    EXPECT_EQ(calls.back().request->p2, "fresh-jwt");
    EXPECT_EQ(standin.calls_of(kRefreshOperation).size() - refreshes_before, 1u);
  }
  // A code that only begins with the refusal is returned without a refresh.
  sign_in(ready_checkpoint());
  set_client([](ClientState& s) { s.identity_credential = jwt_expiring_at(kNow + 3600); });
  standin.push_reply("EAAPI_SignOut", ServiceReply::fail("EAAPI_SignOut", "unauthorized device"));
  const std::size_t refreshes_before = standin.calls_of(kRefreshOperation).size();
  AuthOperation op = begin();
  RObj request;
  auto reply = run(native_auth_call_with_credential(request, op, "EAAPI_SignOut"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->p2, "unauthorized device");
  EXPECT_EQ(standin.calls_of(kRefreshOperation).size(), refreshes_before);
}

TEST_F(NativeAuthTest, SignOutWhileTheReplyIsAwaitedCancelsTheOperation) {
  sign_in(ready_checkpoint());
  set_client([](ClientState& s) { s.identity_credential = jwt_expiring_at(kNow + 3600); });
  auto gate = std::make_shared<ReplyGate>();
  standin.on("EAAPI_GetAccountIdentity", [gate](const ServiceCall&) {
    return ServiceReply::success("EAAPI_GetAccountIdentity").held_by(gate);
  });
  auto outcome = std::make_shared<std::string>();
  auto handle = runtime->spawn([](std::shared_ptr<std::string> out) -> daxo::async::Task<void> {
    auto begun = co_await native_auth_resume(false);
    if (!begun.ok()) {
      *out = "begin failed";
      co_return;
    }
    AuthOperation op(std::move(begun).value());
    RObj request;
    auto reply =
        co_await native_auth_call_with_credential(std::move(request), op, "EAAPI_GetAccountIdentity");
    *out = reply.ok() ? "ok" : std::string(reply.error().message());
  }(outcome));
  ASSERT_TRUE(gate->wait_until_held(1));
  {
    ClientStateLock client = lock_client_state();
    zrcore_forget_session(client);
  }
  gate->release();
  handle.join_blocking();
  EXPECT_EQ(*outcome, ui_text(kSignInChangedMessage));
  ClientState c = client_copy();
  EXPECT_EQ(c.status_message, "");
  EXPECT_FALSE(c.auth_operation_busy);
}

// The generation noted by a resume is checked once the lock is granted: a
// forget while the resume waits for the lock cancels it; a forget before the
// resume starts does not (it notes the new generation).
TEST_F(NativeAuthTest, ForgetWhileAReconnectWaitsForTheLockCancelsIt) {
  sign_in(ready_checkpoint());
  set_client([](ClientState& s) { s.identity_credential = jwt_expiring_at(kNow + 3600); });
  auto gate = std::make_shared<ReplyGate>();
  standin.on("EAAPI_GetAccountIdentity", [gate](const ServiceCall&) {
    return ServiceReply::success("EAAPI_GetAccountIdentity").held_by(gate);
  });
  // A holds the auth-operation lock across its held request.
  auto first = std::make_shared<std::string>();
  auto holder = runtime->spawn([](std::shared_ptr<std::string> out) -> daxo::async::Task<void> {
    auto begun = co_await native_auth_resume(false);
    if (!begun.ok()) co_return;
    AuthOperation op(std::move(begun).value());
    RObj request;
    auto reply =
        co_await native_auth_call_with_credential(std::move(request), op, "EAAPI_GetAccountIdentity");
    *out = reply.ok() ? "ok" : std::string(reply.error().message());
  }(first));
  ASSERT_TRUE(gate->wait_until_held(1));

  // B: the reconnection notes the generation, then waits for the lock.
  watch_resume_waits();
  auto second = std::make_shared<std::string>("pending");
  auto waiter = runtime->spawn([](std::shared_ptr<std::string> out) -> daxo::async::Task<void> {
    daxo::Status status = co_await reconnect_notifications();
    *out = status.ok() ? "ok" : std::string(status.error().message());
  }(second));
  ASSERT_TRUE(wait_for_resume_wait());
  set_auth_resume_wait_observer(nullptr);
  {
    ClientStateLock client = lock_client_state();
    zrcore_forget_session(client);
  }
  gate->release();
  holder.join_blocking();
  waiter.join_blocking();
  EXPECT_EQ(*first, ui_text(kSignInChangedMessage));
  EXPECT_EQ(*second, ui_text(kSignInChangedMessage));
  EXPECT_TRUE(standin.calls_of(kRefreshOperation).empty());
  EXPECT_FALSE(client_copy().auth_operation_busy);

  // Forgotten before the resume starts: the resume itself goes through, and
  // the reconnection stops at the missing session without writing anything.
  auto begun = run(native_auth_resume(false));
  ASSERT_TRUE(begun.ok());
  AuthOperation op(std::move(begun).value());
  EXPECT_EQ(op.generation(), generation());
  auto ensured = native_auth_ensure_checkpoint(op);
  ASSERT_FALSE(ensured.ok());
  EXPECT_EQ(ensured.error().message(), ui_text(kResumeNeedsCheckpointMessage));
  EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
}

TEST_F(NativeAuthTest, ReconnectionInstallsTheNotificationCredential) {
  // No checkpoint yet: the reconnection builds a Ready one from the session.
  sign_in(std::nullopt);
  standin.push_reply(
      std::string(kRefreshOperation),
      refresh_reply(active_items(), {{"tovra-vessa", "tovra-vessa", "vessa-new", "3600", ""}}));
  daxo::Status status = run(reconnect_notifications());
  ASSERT_TRUE(status.ok()) << status.error().to_string();
  ClientState c = client_copy();
  EXPECT_EQ(c.vessa_identity_token, "vessa-new");
  EXPECT_EQ(c.vessa_session_key, "");
  EXPECT_FALSE(c.auth_operation_busy);
  ASSERT_TRUE(c.checkpoint.has_value());
  EXPECT_EQ(c.checkpoint->progress, SignInProgress::Ready);
  EXPECT_EQ(c.checkpoint->email, "ann@example.com");
  EXPECT_EQ(c.checkpoint->refresh_token, "rt-2");
  auto calls = standin.calls_of(kRefreshOperation);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request->p3, (std::vector<std::string>{kRefresh, "tovra-vessa"}));
  auto stored_session = decode_persisted_session(storage->stored(kSessionKey).value_or(""));
  ASSERT_TRUE(stored_session.ok());
  EXPECT_EQ(stored_session->vessa_session_key, "");
  auto synced = syncs();
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back().vessa_identity_token, "vessa-new");
  EXPECT_EQ(synced.back().locks_held, zrcore::testing::kLocksHeldDuringSync);
  // The auth-operation lock was released: a new operation begins at once.
  EXPECT_TRUE(run(native_auth_resume(false)).ok());
}

TEST_F(NativeAuthTest, ReconnectionOfAnUnverifiedAccountInstallsNothing) {
  Checkpoint checkpoint = ready_checkpoint();
  checkpoint.account_state = "pending_account_identity";
  checkpoint.account_status = "pending_completion";
  checkpoint.completion_stage = "pending_account_identity";
  checkpoint.progress = SignInProgress::Pending;
  sign_in(checkpoint);
  standin.push_reply(std::string(kRefreshOperation),
                     refresh_reply({kUser, kIdentitySession, "pending_account_identity", "pending_completion",
                                    "pending_account_identity", "rt-2", "jwt-7"},
                                   {{"tovra-vessa", "tovra-vessa", "vessa-new", "3600", ""}}));
  daxo::Status status = run(reconnect_notifications());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), ui_text(kFinishVerification));
  ClientState c = client_copy();
  EXPECT_EQ(c.vessa_identity_token, "vessa-jwt");
  EXPECT_FALSE(c.auth_operation_busy);
}

TEST_F(NativeAuthTest, SameIdentityNeedsTheGenerationOfBothAndTheSameUser) {
  sign_in(ready_checkpoint());
  AuthOperation op = begin();
  SessionCredentials copy = daxo_app_shared::session_credentials_clone();
  EXPECT_TRUE(native_auth_ensure_same_identity(op, copy).ok());
  SessionCredentials other_user = copy;
  other_user.user_uuid = "u-2";
  SessionCredentials older = copy;
  older.sign_in_generation -= 1;
  for (const SessionCredentials& refused : {other_user, older}) {
    auto checked = native_auth_ensure_same_identity(op, refused);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message(), ui_text(kSignInChangedMessage));
  }
  // After a newer sign-in the operation's own generation is stale, and its
  // notice is dropped.
  {
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
  }
  copy.sign_in_generation += 1;
  EXPECT_FALSE(native_auth_ensure_same_identity(op, copy).ok());
  native_auth_commit_if_current(op, "late notice");
  EXPECT_EQ(client_copy().status_message, "");
}

TEST_F(NativeAuthTest, RecoveryJobOfASupersededEpochSendsNothingAndClearsItsFlag) {
  sign_in(ready_checkpoint());
  {
    SessionStateLock session = lock_session_state();
    session->epoch = 7;
    session->recovery_pending = true;
  }
  run(reconnect_notifications_job(6));
  EXPECT_TRUE(standin.calls().empty());
  SessionStateLock session = lock_session_state();
  EXPECT_FALSE(session->recovery_pending);
}

TEST_F(NativeAuthTest, UnstoredCheckpointStaysFlaggedAndTheSessionIsNotRewritten) {
  sign_in(ready_checkpoint());
  AuthOperation op = begin();
  storage->fail_writes = true;
  Checkpoint changed = ready_checkpoint("rt-9");
  auto saved = native_auth_save_session(op, changed, std::nullopt);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "Could not save sign-in progress. Retry before leaving the app.");
  ClientState c = client_copy();
  EXPECT_TRUE(c.checkpoint_unsaved);
  EXPECT_EQ(c.status_message, saved.error().message());
  EXPECT_EQ(c.identity_refresh_token, "rt-9");
  EXPECT_EQ(storage->stored(kSessionKey), std::optional<std::string>("stored session"));
  // A stale operation writes nothing.
  {
    ClientStateLock client = lock_client_state();
    client->sign_in_generation += 1;
  }
  storage->fail_writes = false;
  auto stale = native_auth_save_session(op, ready_checkpoint("rt-10"), std::nullopt);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), ui_text(kSignInChangedMessage));
  EXPECT_EQ(client_copy().identity_refresh_token, "rt-9");
}

// A store whose writes run a hook first; the hook decides the outcome.
class HookedStorage final : public SecureStorage {
 public:
  explicit HookedStorage(std::shared_ptr<SecureStorage> inner) : inner_(std::move(inner)) {}
  daxo::Status write(std::string_view key, std::string_view value) override {
    if (on_write && !on_write(key)) return daxo::make_error_static("disk full");
    return inner_->write(key, value);
  }
  daxo::Result<std::optional<std::string>> read(std::string_view key) override { return inner_->read(key); }
  daxo::Status remove(std::string_view key) override { return inner_->remove(key); }
  // Returns whether the write goes ahead.
  std::function<bool(std::string_view)> on_write;

 private:
  std::shared_ptr<SecureStorage> inner_;
};

// The checkpoint is written with no state lock held, so the session can be
// forgotten while the write runs. The write fails; its failure belongs to the
// forgotten sign-in and must not be recorded into the state after it, and the
// forgetting's removal, staged later, is what stays in the store.
TEST_F(NativeAuthTest, ACheckpointWriteFailingAfterTheSessionWasForgottenLeavesTheNewStateAlone) {
  sign_in(ready_checkpoint());
  AuthOperation op = begin();
  auto hooked = std::make_shared<HookedStorage>(storage);
  auto bundle = std::make_shared<NativeServices>(*services->services);
  bundle->secure_storage = hooked;
  install_native_services(bundle);

  std::mutex lock;
  std::condition_variable changed;
  bool forgotten = false;
  std::thread forgetter;
  hooked->on_write = [&](std::string_view key) {
    if (key != kCheckpointKey || forgetter.joinable()) return true;
    EXPECT_EQ(state_locks_held_by_this_thread(), 0);
    // Another thread forgets the session; its own commit waits for this
    // write to finish, so only its state change is awaited here.
    forgetter = std::thread([&] {
      ClientStateLock client = lock_client_state();
      zrcore_forget_session(client);
      std::lock_guard guard(lock);
      forgotten = true;
      changed.notify_all();
    });
    std::unique_lock wait(lock);
    changed.wait(wait, [&] { return forgotten; });
    return false;
  };

  auto saved = native_auth_save_session(op, ready_checkpoint("rt-9"), std::nullopt);
  forgetter.join();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "Could not save sign-in progress. Retry before leaving the app.");
  ClientState c = client_copy();
  EXPECT_EQ(c.status_message, "");
  EXPECT_FALSE(c.checkpoint_unsaved);
  EXPECT_FALSE(c.checkpoint.has_value());
  EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
