// The single entry of account operations against the services stand-in:
// serialised, checked against the page's session, with a checkpoint made
// from the session when none is held.
#include "core/zrCore/account/account_operations.hpp"

#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/zrCore/account/tests/account_test_session.hpp"

namespace daxo_app_shared::zrcore {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;

RObj identity_request(std::string marker) {
  RObj r;
  r.p3 = {std::move(marker)};
  return r;
}

class AccountOperationsTest : public testing::AccountTestSession {};

TEST_F(AccountOperationsTest, SendsWithTheCredentialAndReturnsAnyReply) {
  sign_in(ready_checkpoint());
  // A reply of "Fail" is still a successful call for this entry: the result is ok and the caller
  // has to look at p1.
  standin.push_reply("EAAPI_GetAccountIdentity", ServiceReply::fail("EAAPI_GetAccountIdentity", "210001"));
  auto reply = run(native_auth_recover(identity_request("x"), daxo_app_shared::session_credentials_clone(),
                                       "EAAPI_GetAccountIdentity"));
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->p1, "Fail");
  auto calls = standin.calls_of("EAAPI_GetAccountIdentity");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/api");
  EXPECT_EQ(calls[0].request->p1, "u-1");
  // The credential is valid for an hour past the fixed clock, so it is sent as it stands, without
  // a refresh.
  EXPECT_EQ(calls[0].request->p2, testing::credential_expiring_at(testing::kNow + 3600));
  EXPECT_EQ(calls[0].request->p3, std::vector<std::string>{"x"});
  // The operation ended: busy mark cleared, the lock free for the next one.
  ClientStateLock client = lock_client_state();
  EXPECT_FALSE(client->auth_operation_busy);
  // Released first so that this test does not hold the client state while it tries the operation
  // lock.
  client.unlock();
  EXPECT_TRUE(auth_operation_lock().try_lock().has_value());
}

TEST_F(AccountOperationsTest, AnEarlierSignInOrAnotherUserIsRefusedBeforeSending) {
  sign_in(ready_checkpoint());
  // Both sign-ins write identical values, so the generation alone shows that this copy is out of
  // date.
  const SessionCredentials earlier = daxo_app_shared::session_credentials_clone();
  sign_in(ready_checkpoint());  // the user signed out and in again
  auto stale = run(native_auth_recover(identity_request("x"), earlier, "EAAPI_ListDevices"));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), ui_text(kSignInChangedMessage));

  // The reverse case: the generation is current and only the user differs, which must be refused
  // as well.
  SessionCredentials other = daxo_app_shared::session_credentials_clone();
  other.user_uuid = "u-2";
  auto foreign = run(native_auth_recover(identity_request("x"), other, "EAAPI_ListDevices"));
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message(), ui_text(kSignInChangedMessage));
  EXPECT_TRUE(standin.calls().empty());
  // The identity check runs after the operation has begun, so a refusal has to clear the busy mark
  // by dropping the guard.
  ClientStateLock client = lock_client_state();
  EXPECT_FALSE(client->auth_operation_busy);
}

TEST_F(AccountOperationsTest, ARestoredSessionWithoutCheckpointGetsAReadyOne) {
  // The session fields are set but no checkpoint is held, so the operation has to build one from
  // the session before it sends.
  sign_in(std::nullopt);
  standin.push_reply("EAAPI_ListDevices", ServiceReply::success("EAAPI_ListDevices"));
  auto reply = run(native_auth_recover(identity_request("x"), daxo_app_shared::session_credentials_clone(),
                                       "EAAPI_ListDevices"));
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  {
    ClientStateLock client = lock_client_state();
    ASSERT_TRUE(client->checkpoint.has_value());
    EXPECT_EQ(client->checkpoint->progress, SignInProgress::Ready);
    EXPECT_EQ(client->checkpoint->account_state, "active");
    EXPECT_EQ(client->checkpoint->account_status, "active");
    EXPECT_EQ(client->checkpoint->refresh_token, "rt-1");
  }
  // Signing in without a checkpoint stores none, so what is found here was saved by the operation,
  // and it must decode as a real record.
  auto stored = storage->stored(kCheckpointKey);
  ASSERT_TRUE(stored.has_value());
  auto decoded = decode_checkpoint(*stored);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->progress, SignInProgress::Ready);
  EXPECT_EQ(decoded->user_uuid, "u-1");
}

TEST_F(AccountOperationsTest, TwoOperationsAreSentOneAfterTheOther) {
  sign_in(ready_checkpoint());
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("EAAPI_UpdateDisplayName",
                     ServiceReply::success("EAAPI_UpdateDisplayName").held_by(gate));
  standin.push_reply("EAAPI_UpdateDisplayName", ServiceReply::success("EAAPI_UpdateDisplayName"));
  std::mutex lock;
  std::condition_variable changed;
  int waiting = 0;
  // The observer refers to locals of this test, so both tasks are joined before those locals go
  // out of scope.
  set_auth_resume_wait_observer([&](std::uint64_t) {
    {
      std::lock_guard guard(lock);
      waiting += 1;
    }
    changed.notify_all();
  });

  const SessionCredentials credentials = daxo_app_shared::session_credentials_clone();
  daxo::async::JoinHandle first = runtime->spawn([](SessionCredentials c) -> daxo::async::Task<void> {
    auto r = co_await native_auth_recover(identity_request("first"), c, "EAAPI_UpdateDisplayName");
    EXPECT_TRUE(r.ok());
  }(credentials));
  // The first operation must already hold the lock and be waiting for its reply before the second
  // starts, or the two could arrive in either order.
  ASSERT_TRUE(gate->wait_until_held(1));
  daxo::async::JoinHandle second = runtime->spawn([](SessionCredentials c) -> daxo::async::Task<void> {
    auto r = co_await native_auth_recover(identity_request("second"), c, "EAAPI_UpdateDisplayName");
    EXPECT_TRUE(r.ok());
  }(credentials));
  // The second operation reaches the lock and waits behind the first.
  {
    std::unique_lock guard(lock);
    // The observer reports each operation that comes to the lock, the first one included, so a
    // count of 2 means that the second has arrived. The limit of ten seconds turns a hang into a
    // failure.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting >= 2; }));
  }
  // While the first reply is held, the second request must not have reached the service.
  EXPECT_EQ(standin.calls_of("EAAPI_UpdateDisplayName").size(), 1u);
  gate->release();
  first.join_blocking();
  second.join_blocking();
  auto calls = standin.calls_of("EAAPI_UpdateDisplayName");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request->p3, std::vector<std::string>{"first"});
  EXPECT_EQ(calls[1].request->p3, std::vector<std::string>{"second"});
}

TEST_F(AccountOperationsTest, ADroppedOperationLetsTheNextOneIn) {
  sign_in(ready_checkpoint());
  auto gate = std::make_shared<ReplyGate>();
  // The first reply stays held for the operation that is dropped; the second is ready for the one
  // that follows.
  standin.push_reply("EAAPI_GetPublicIdentity",
                     ServiceReply::success("EAAPI_GetPublicIdentity").held_by(gate));
  standin.push_reply("EAAPI_GetPublicIdentity", ServiceReply::success("EAAPI_GetPublicIdentity"));
  daxo::async::JoinHandle dropped = runtime->spawn([](SessionCredentials c) -> daxo::async::Task<void> {
    (void)co_await native_auth_recover(identity_request("dropped"), c, "EAAPI_GetPublicIdentity");
  }(daxo_app_shared::session_credentials_clone()));
  ASSERT_TRUE(gate->wait_until_held(1));
  // Aborts the task while it waits for the service. Joining makes sure it has ended, and with it
  // the guard that holds the lock and the busy mark.
  dropped.abort();
  dropped.join_blocking();
  auto next = run(native_auth_recover(identity_request("next"), daxo_app_shared::session_credentials_clone(),
                                      "EAAPI_GetPublicIdentity"));
  EXPECT_TRUE(next.ok()) << next.error().to_string();
  // Opened only now, so the next operation got through while the dropped one's reply was still
  // held; it did not depend on that reply arriving.
  gate->release();
  ClientStateLock client = lock_client_state();
  EXPECT_FALSE(client->auth_operation_busy);
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
