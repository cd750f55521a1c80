#include "core/zrCore/auth_executor/auth_executor.hpp"

#include "local_settings/local_settings.hpp"
#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/zrCore/auth_executor/tests/signed_in_fixture.hpp"
#include "quorrel_async/runtime.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceCall;
using daxo::standin::ServiceReply;

// A kind comes from words inside the messages, so each case is built around the word that should
// decide it.
TEST(ClassifyNetworkError, KindsByWordsReadFromTheInnermostMessageOutwards) {
  struct Case {
    daxo::Error error;
    NetworkErrorKind kind;
  };
  // In the first wrapped case the outer message contains "connect" through its host name and would
  // give Network on its own. The inner "timed out" is read first and gives Timeout, which ends the
  // search.
  const Case cases[] = {
      {daxo::make_error_static("Connection Refused"), NetworkErrorKind::Network},
      {daxo::make_error_static("operation TIMED OUT"), NetworkErrorKind::Timeout},
      {daxo::make_error_static("read timeout"), NetworkErrorKind::Timeout},
      {daxo::make_error_static("dns error: no such host"), NetworkErrorKind::Network},
      {daxo::make_error_static("network unreachable"), NetworkErrorKind::Network},
      {daxo::make_error_static("invalid UTF-8 in body"), NetworkErrorKind::Decode},
      {daxo::make_error_static("tls error: bad certificate"), NetworkErrorKind::Other},
      // "timed out" wins over "connect" in the same message.
      {daxo::make_error_static("connect timed out"), NetworkErrorKind::Timeout},
      // The transport's wrapper names the URL; the network's own words decide.
      {daxo::make_error_with_context("HTTP POST failed for https://connect.example/api",
                                     daxo::make_error_static("operation timed out (timeout): x")),
       NetworkErrorKind::Timeout},
      {daxo::make_error_with_context("HTTP POST failed for http://127.0.0.1:1/api",
                                     daxo::make_error_static("connect error: connection refused: x")),
       NetworkErrorKind::Network},
  };
  // The kind may come from one message of the chain, but the text must be the whole chain, so a
  // wrapped case also proves that the outer context is kept.
  for (const Case& c : cases) {
    ClassifiedNetworkError classified = classify_network_error(c.error);
    EXPECT_EQ(classified.kind, c.kind) << c.error.to_string();
    EXPECT_EQ(classified.text, c.error.to_string());
  }
}

// Both fields are compared byte for byte. The cases cover a blank on either side of the code, a
// lower-case "fail", and a listed code under "Success", which stops at the p1 check before the
// codes are looked at.
TEST(RejectedSessionCodes, OnlyExactFailCodesReject) {
  auto reply = [](std::string p1, std::string p2) {
    RObj r;
    r.p1 = std::move(p1);
    r.p2 = std::move(p2);
    return r;
  };
  EXPECT_TRUE(reply_rejects_session(reply("Fail", "200003")));
  EXPECT_TRUE(reply_rejects_session(reply("Fail", "210232")));
  EXPECT_FALSE(reply_rejects_session(reply("Fail", "200003 ")));
  EXPECT_FALSE(reply_rejects_session(reply("Fail", " 210232")));
  EXPECT_FALSE(reply_rejects_session(reply("fail", "200003")));
  EXPECT_FALSE(reply_rejects_session(reply("Success", "200003")));
}

// One request is described twice under different operation names, so any difference in what is
// shown comes from the name alone.
TEST(RequestDescription, TokensAndIdentityArgumentsAreRedacted) {
  RObj request;
  request.p1 = "u-1";
  request.p2 = "session-secret";
  request.p3 = {"ann@example.com", "code-123", "x", "pw"};
  request.token = "bearer-secret";
  // The EAAPI_ prefix makes this an identity operation, where the p3 arguments must be hidden as
  // well as the two tokens.
  const std::string identity = zrcore_request_description("EAAPI_VerifyAccount", request);
  for (const char* secret : {"session-secret", "ann@example.com", "code-123", "pw", "bearer-secret"}) {
    EXPECT_EQ(identity.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(identity.starts_with("EAAPI_VerifyAccount send: ")) << identity;
  // Without an identity prefix the p3 arguments stay readable for diagnostics, while the session
  // token in p2 is still hidden.
  const std::string calendar = zrcore_request_description("VAPI_ListCalendars", request);
  EXPECT_EQ(calendar.find("session-secret"), std::string::npos);
  EXPECT_NE(calendar.find("code-123"), std::string::npos);
}

class AuthExecutorTest : public testing::SignedInFixture {
 protected:
  SessionCredentials credentials() { return daxo_app_shared::session_credentials_clone(); }

  // The value is copied out while the lock is held, and the lock ends with the function, so a
  // caller may take the client-state lock again afterwards.
  ServiceReachability reachability() {
    ClientStateLock client = lock_client_state();
    return client->service_reachability;
  }

  daxo::Result<RObj> send(std::string operation, RObj request = {}) {
    return run(zrcore_request_with_session(credentials(), std::move(request), std::move(operation)));
  }
};

TEST_F(AuthExecutorTest, StampsTheSessionIdentityAndNormalisesTheReply) {
  sign_in(ready_checkpoint());
  RObj echo;
  echo.p1 = "Success";
  echo.p3 = {"picture"};
  // The echo has no req, so the operation name expected in the reply below can come only from the
  // executor filling the empty field.
  standin.push_reply("VAPI_ListCalendars", ServiceReply::envelope(echo));
  RObj request;
  // These three values must be overwritten before sending, while p3 and email must arrive as
  // given. The recorded call further down checks both halves.
  request.req = "ignored";
  request.p1 = "caller-p1";
  request.p2 = "caller-p2";
  request.p3 = {"a", "b"};
  request.email = "e@example.com";
  auto reply = send("VAPI_ListCalendars", request);
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->req, "VAPI_ListCalendars");
  EXPECT_EQ(reply->p3, std::vector<std::string>{"picture"});
  EXPECT_EQ(reachability(), ServiceReachability::Online);

  auto calls = standin.calls_of("VAPI_ListCalendars");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api/veltan/VAPI_ListCalendars");
  ASSERT_TRUE(calls[0].request.has_value());
  const RObj& sent = *calls[0].request;
  EXPECT_EQ(sent.req, "VAPI_ListCalendars");
  EXPECT_EQ(sent.p1, kUser);
  EXPECT_EQ(sent.p2, kToken);
  EXPECT_EQ(sent.p3, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sent.email, std::optional<std::string>("e@example.com"));
}

// The cases share one sign-in. That works because 210183 is not a rejection code; a listed code
// would clear the session and replace the expected text with the no-longer-valid message.
TEST_F(AuthExecutorTest, StatusesAndBodiesGiveTheirErrorsAndReachability) {
  sign_in(ready_checkpoint());
  RObj failed;
  failed.req = "API_Profile";
  failed.p1 = "Fail";
  failed.p2 = "210183";
  // The expected text is built by the same function and with the same fallback the executor uses
  // for a 401, so the test does not depend on the catalogue's wording.
  const std::string code_text = response_message_for_code(failed, "API_Profile HTTP 401");
  struct Case {
    ServiceReply reply;
    bool ok;
    std::string error;
    ServiceReachability reachability;
  };
  std::vector<Case> cases;
  // An unreadable body with status 400 or above is reported by its status, not as a decode
  // failure. 503 lies in 500 to 599, so the service counts as degraded.
  cases.push_back({ServiceReply::malformed("<html>busy</html>", 503), false, "API_Profile HTTP 503",
                   ServiceReachability::Degraded});
  // A 401 is still an answer from the service, so reachability is Online although the call fails.
  cases.push_back({ServiceReply::envelope(failed, 401), false, code_text, ServiceReachability::Online});
  // With a status below 400 the unreadable body itself is the error. The comparison uses
  // message(), which holds the outer context; the decoder's own error sits beneath it as the
  // source.
  cases.push_back({ServiceReply::malformed("not json", 200), false,
                   "failed to decode API_Profile response JSON", ServiceReachability::Online});
  // A "Fail" reply below 400 is handed back as a value, so callers must look at p1 and p2
  // themselves.
  cases.push_back({ServiceReply::envelope(failed, 200), true, "", ServiceReachability::Online});
  cases.push_back(
      {ServiceReply::malformed("", 404), false, "API_Profile HTTP 404", ServiceReachability::Online});
  for (Case& c : cases) {
    standin.push_reply("API_Profile", std::move(c.reply));
    auto reply = send("API_Profile");
    EXPECT_EQ(reply.ok(), c.ok);
    if (reply.ok()) {
      EXPECT_EQ(reply->p2, "210183");
    } else {
      EXPECT_EQ(reply.error().message(), c.error);
    }
    EXPECT_EQ(reachability(), c.reachability) << c.error;
  }
}

TEST_F(AuthExecutorTest, RefusedConnectionIsOfflineWithTheOperationInTheText) {
  sign_in(ready_checkpoint());
  ServiceClient closed("http://127.0.0.1:1");
  RObj request;
  auto reply = run(zrcore_request(closed, "API_Profile", request));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().message().starts_with("API_Profile ")) << reply.error().message();
  // The executor flattens the transport's chain into one text behind the operation name, so no
  // source is left to walk.
  EXPECT_EQ(reply.error().source(), nullptr);
  // A refused connection classifies as Network, which gives Offline. Any other kind of transport
  // failure, such as a timeout, would give Degraded.
  EXPECT_EQ(reachability(), ServiceReachability::Offline);
}

TEST_F(AuthExecutorTest, RejectedResumableSessionGoesBackToAwaitingServices) {
  sign_in(ready_checkpoint());
  const std::uint64_t before = generation();
  standin.push_reply("API_Profile", ServiceReply::fail("API_Profile", "210232"));
  RObj request;
  // The identity must equal the signed-in one, or the rejected-session step returns early and
  // nothing below would change.
  request.p1 = kUser;
  request.p2 = kToken;
  // The raw executor returns the reply; the rejected-session step ran.
  auto reply = run(zrcore_request(ServiceClient(standin.base_url()), "API_Profile", request));
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->p2, "210232");
  {
    ClientStateLock client = lock_client_state();
    EXPECT_EQ(client->session_token, "");
    EXPECT_EQ(client->user_uuid, kUser);
    EXPECT_EQ(client->status_message, ui_text(kReconnectCalendarNotice));
    EXPECT_EQ(client->session_phase, kSessionPhaseAwaitingServices);
    ASSERT_TRUE(client->checkpoint.has_value());
    EXPECT_EQ(client->checkpoint->progress, SignInProgress::VerifiedAwaitingServices);
    // Going back to awaiting services keeps the same sign-in, so the generation stays put;
    // forgetting a session raises it by one.
    EXPECT_EQ(client->sign_in_generation, before);
  }
  // sign_in stored plain filler text under this key, so a checkpoint that decodes with the right
  // refresh token must have been written by the rejection step.
  auto stored = stored_checkpoint();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->progress, SignInProgress::VerifiedAwaitingServices);
  EXPECT_EQ(stored->refresh_token, kRefresh);
  EXPECT_FALSE(storage->stored(kSessionKey).has_value());
  auto synced = syncs();
  // Exactly one sync is expected. It must see the token already emptied and run while the
  // client-state lock is held, which keeps syncs in the order of the state changes.
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].session_token, "");
  EXPECT_EQ(synced[0].locks_held, zrcore::testing::kLocksHeldDuringSync);
}

// The caller's error is the catalogue text in the user's language, and the
// classification of the reply does not depend on that language.
TEST_F(AuthExecutorTest, RejectedSessionErrorIsShownInTheUsersLanguage) {
  for (std::size_t l = 0; l < kAppLanguageCount; ++l) {
    const auto language = static_cast<AppLanguage>(l);
    ASSERT_TRUE(update_local_settings(language).ok());
    // Signing in belongs inside the loop because each rejection forgets the session, and the next
    // language needs a complete one to reject.
    sign_in(std::nullopt);
    standin.push_reply("API_Profile", ServiceReply::fail("API_Profile", "200003"));
    auto reply = send("API_Profile");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), translate(language, kSessionNoLongerValid));
    // Comparing with English catches a language whose entry merely repeats the English text.
    if (language != AppLanguage::En) {
      EXPECT_NE(reply.error().message(), translate(AppLanguage::En, kSessionNoLongerValid));
    }
    // The lock is the last thing taken in the loop body and is released before the next round,
    // where sign_in takes it again.
    ClientStateLock client = lock_client_state();
    EXPECT_TRUE(client->session_token.empty());
  }
}

TEST_F(AuthExecutorTest, RejectedSessionWithoutResumableCheckpointIsForgotten) {
  // Two ways of not being resumable: no checkpoint at all, and a checkpoint whose refresh token is
  // empty. Both must fall through to forgetting.
  for (std::optional<Checkpoint> checkpoint :
       {std::optional<Checkpoint>(), std::optional(ready_checkpoint(""))}) {
    sign_in(checkpoint);
    const std::uint64_t before = generation();
    standin.push_reply("API_Profile", ServiceReply::fail("API_Profile", "200003"));
    auto reply = send("API_Profile");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), ui_text(kSessionNoLongerValid));
    {
      ClientStateLock client = lock_client_state();
      EXPECT_EQ(client->session_token, "");
      EXPECT_EQ(client->user_uuid, "");
      EXPECT_EQ(client->primary_login_identifier, "");
      EXPECT_FALSE(client->checkpoint.has_value());
      EXPECT_EQ(client->sign_in_generation, before + 1);
    }
    EXPECT_FALSE(storage->stored(kSessionKey).has_value());
    EXPECT_FALSE(storage->stored(kCheckpointKey).has_value());
  }
}

TEST_F(AuthExecutorTest, RepliesForAnotherSessionOrWithoutExactCodeChangeNothing) {
  sign_in(ready_checkpoint());
  const std::uint64_t before = generation();
  // Sent for an older token: the user signed in again meanwhile.
  standin.push_reply("API_Profile", ServiceReply::fail("API_Profile", "210232"));
  // The user matches and the token alone differs, which shows that both parts are compared before
  // the state is touched.
  RObj old_session;
  old_session.p1 = kUser;
  old_session.p2 = "older-token";
  auto stale = run(zrcore_request(ServiceClient(standin.base_url()), "API_Profile", old_session));
  ASSERT_TRUE(stale.ok());
  // A code with a trailing blank is no rejection.
  standin.push_reply("API_Profile", ServiceReply::fail("API_Profile", "200003 "));
  auto spaced = send("API_Profile");
  ASSERT_TRUE(spaced.ok()) << spaced.error().to_string();
  EXPECT_EQ(spaced->p2, "200003 ");

  ClientStateLock client = lock_client_state();
  EXPECT_EQ(client->session_token, kToken);
  EXPECT_EQ(client->session_phase, kSessionPhaseReady);
  EXPECT_EQ(client->sign_in_generation, before);
  EXPECT_EQ(client->checkpoint->progress, SignInProgress::Ready);
  EXPECT_TRUE(storage->stored(kSessionKey).has_value());
}

TEST_F(AuthExecutorTest, RejectionWithAnErrorStatusIsHandledToo) {
  sign_in(std::nullopt);
  const std::uint64_t before = generation();
  RObj rejected;
  rejected.p1 = "Fail";
  rejected.p2 = "200003";
  // Rejection is judged before the status is turned into an error, so a 401 carrying a listed code
  // still ends the session, and the caller gets the session message instead of the HTTP one.
  standin.push_reply("API_Profile", ServiceReply::envelope(rejected, 401));
  auto reply = send("API_Profile");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), ui_text(kSessionNoLongerValid));
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(reachability(), ServiceReachability::Unknown);  // forgetting resets it
}

// Two requests rejected together: both run the rejected-session step; the
// second finds the session gone and changes nothing more.
TEST_F(AuthExecutorTest, TwoRequestsRejectedTogetherForgetOnce) {
  sign_in(std::nullopt);
  const std::uint64_t before = generation();
  auto gate = std::make_shared<ReplyGate>();
  standin.on("API_Profile", [gate](const ServiceCall&) {
    return ServiceReply::fail("API_Profile", "210232").held_by(gate);
  });
  // Both slots exist before the tasks start and each task writes its own, so the vector is not
  // resized and needs no lock.
  auto results = std::make_shared<std::vector<std::string>>(2);
  std::vector<daxo::async::JoinHandle> handles;
  for (int i = 0; i < 2; ++i) {
    // The lambda captures nothing: its arguments are copied into the coroutine's frame, whereas
    // captures would vanish with the temporary lambda. Both credentials are taken before any reply
    // is released, so both requests carry the same token.
    handles.push_back(runtime->spawn([](SessionCredentials creds,
                                        std::shared_ptr<std::vector<std::string>> out,
                                        int slot) -> daxo::async::Task<void> {
      RObj empty;
      auto reply = co_await zrcore_request_with_session(std::move(creds), std::move(empty), "API_Profile");
      (*out)[static_cast<std::size_t>(slot)] = reply.ok() ? "ok" : std::string(reply.error().message());
    }(credentials(), results, i)));
  }
  // Releasing the gate only after both requests are held guarantees that both were sent before
  // either rejection was handled.
  ASSERT_TRUE(gate->wait_until_held(2));
  gate->release();
  for (auto& handle : handles) handle.join_blocking();
  EXPECT_EQ((*results)[0], ui_text(kSessionNoLongerValid));
  EXPECT_EQ((*results)[1], ui_text(kSessionNoLongerValid));
  // The first rejection empties the user and token, so the second no longer matches and returns
  // early. Its caller still gets the error, since that depends on the reply and not on who changed
  // the state.
  EXPECT_EQ(generation(), before + 1);
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
