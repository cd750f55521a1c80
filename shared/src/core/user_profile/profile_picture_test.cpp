// The small profile picture refresh: compare-and-store under the client-state
// lock against the services stand-in.
#include "core/user_profile/profile_picture.hpp"

#include <gtest/gtest.h>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "core/zrCore/realtime_channel/realtime_channel.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;

const std::string kPic = "API_ProfileSmallPic";

RObj picture(const std::string& url) {
  RObj r;
  r.req = kPic;
  r.p1 = "Success";
  r.p3 = {url};
  return r;
}

// Both helpers take the client-state lock, so a test can read or change the stored value while a
// job is running on the runtime.
class ProfilePictureTest : public testing::SignedInTestSession {
 public:
  std::optional<RObj> stored() {
    ClientStateLock client = lock_client_state();
    return client->profile_small_picture;
  }
  void store(std::optional<RObj> value) {
    ClientStateLock client = lock_client_state();
    client->profile_small_picture = std::move(value);
  }
};

TEST(SmallPictureValue, OnlyASuccessForTheOperationIsAPicture) {
  EXPECT_EQ(small_picture_value_of(picture("a")), picture("a"));
  RObj other = picture("a");
  other.req = "API_ProfileBasic";
  EXPECT_EQ(small_picture_value_of(other), std::nullopt);
  RObj fail = picture("a");
  fail.p1 = "Fail";
  EXPECT_EQ(small_picture_value_of(fail), std::nullopt);
  // Case matters in the comparison: "success" is treated like any other p1 that is not "Success".
  RObj lower = picture("a");
  lower.p1 = "success";
  EXPECT_EQ(small_picture_value_of(lower), std::nullopt);
}

TEST_F(ProfilePictureTest, NewPictureIsStoredAndWakesTheUi) {
  standin.push_reply(kPic, ServiceReply::envelope(picture("b")));
  store(picture("a"));
  // Taken before the job starts, so the later check needs at least one further wake.
  const std::size_t wakes = test.waker->wakes();
  run(profile_small_picture_job_from_current(session_credentials_clone(), realtime_current_epoch()));
  EXPECT_EQ(stored(), picture("b"));
  EXPECT_GT(test.waker->wakes(), wakes);
  auto calls = standin.calls_of(kPic);
  ASSERT_EQ(calls.size(), 1u);
  // The job passes a default-constructed request, so the user and token seen here were filled in
  // by the session request it goes through.
  EXPECT_EQ(calls[0].request->p1, "u-1");
  EXPECT_EQ(calls[0].request->p2, "tok-1");
}

TEST_F(ProfilePictureTest, AFailedReplyClearsTheStoredPicture) {
  // The operation name still matches; the p1 set below is what turns this reply into an empty
  // value. That differs from the stored picture "a", so the store goes ahead and clears it.
  RObj fail = picture("");
  fail.p1 = "Fail";
  fail.p2 = "200404";
  standin.push_reply(kPic, ServiceReply::envelope(fail));
  store(picture("a"));
  run(profile_small_picture_job(session_credentials_clone(), picture("a"), realtime_current_epoch()));
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ProfilePictureTest, NothingIsWrittenWhenNothingMayChange) {
  struct Case {
    const char* what;
    std::function<void(ProfilePictureTest&)> between;  // runs while the reply is held
    // What must be stored at the end, not the job's own `expected` argument, which is picture "a"
    // in every round.
    std::optional<RObj> expected;
    ServiceReply reply;
  };
  // The second sign-in repeats the user and token that the session already has, so the generation
  // is what tells the two sign-ins apart. The equal reply passes the session checks but gives
  // nothing new to store, hence no wake.
  Case cases[] = {
      {"equal reply", [](ProfilePictureTest&) {}, picture("a"), ServiceReply::envelope(picture("a"))},
      {"stored value changed meanwhile", [](ProfilePictureTest& t) { t.store(picture("z")); }, picture("z"),
       ServiceReply::envelope(picture("b"))},
      {"signed out and in again", [](ProfilePictureTest& t) { t.sign_in("u-1", "tok-1"); }, picture("a"),
       ServiceReply::envelope(picture("b"))},
      {"realtime epoch moved on",
       [](ProfilePictureTest&) {
         SessionStateLock session = lock_session_state();
         session->epoch += 1;
       },
       picture("a"), ServiceReply::envelope(picture("b"))},
      {"request failed", [](ProfilePictureTest&) {}, picture("a"), ServiceReply::http_status(503)},
  };
  for (Case& c : cases) {
    // Resets the value in every round, because the "stored value changed meanwhile" case leaves
    // picture "z" behind.
    store(picture("a"));
    auto gate = std::make_shared<ReplyGate>();
    standin.push_reply(kPic, std::move(c.reply).held_by(gate));
    const std::uint64_t epoch = realtime_current_epoch();
    std::optional<RObj> after_between = c.expected;
    daxo::async::JoinHandle handle = daxo::quorrel_app::native_services::native_runtime()->spawn(
        profile_small_picture_job(session_credentials_clone(), picture("a"), epoch));
    // Once the reply is held, the job has sent its request but cannot have stored anything, so the
    // change made by `between` falls inside the window the job has to detect.
    ASSERT_TRUE(gate->wait_until_held(1)) << c.what;
    c.between(*this);
    // Counted after `between`, so a wake caused by the change itself is not blamed on the job.
    const std::size_t wakes = test.waker->wakes();
    gate->release();
    handle.join_blocking();
    EXPECT_EQ(stored(), after_between) << c.what;
    EXPECT_EQ(test.waker->wakes(), wakes) << c.what;
  }
}

TEST_F(ProfilePictureTest, OfTwoJobsFromOneExpectedValueOnlyTheFirstToFinishStores) {
  auto gate = std::make_shared<ReplyGate>();
  // Replies are queued in order: the gated "slow" one is meant for the first job, "fast" for the
  // second.
  standin.push_reply(kPic, ServiceReply::envelope(picture("slow")).held_by(gate));
  standin.push_reply(kPic, ServiceReply::envelope(picture("fast")));
  store(picture("a"));
  const std::uint64_t epoch = realtime_current_epoch();
  auto runtime = daxo::quorrel_app::native_services::native_runtime();
  daxo::async::JoinHandle slow =
      runtime->spawn(profile_small_picture_job(session_credentials_clone(), picture("a"), epoch));
  // The first job must have taken its reply before the second one starts, or the two replies could
  // be swapped.
  ASSERT_TRUE(gate->wait_until_held(1));
  run(profile_small_picture_job(session_credentials_clone(), picture("a"), epoch));
  EXPECT_EQ(stored(), picture("fast"));
  gate->release();
  // The slow job still expects "a" but finds "fast", so it drops its own reply although the
  // session and the epoch are unchanged.
  slow.join_blocking();
  EXPECT_EQ(stored(), picture("fast"));
}

}  // namespace
}  // namespace daxo_app_shared
