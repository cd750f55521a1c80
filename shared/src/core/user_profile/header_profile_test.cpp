// The header profile load against the services stand-in through the real
// authenticated request executor.
#include "core/user_profile/header_profile.hpp"

#include <gtest/gtest.h>

#include "core/user_profile/tests/signed_in_test_session.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceReply;

// The operation goes into req, where the service's echo is expected, so a test can script a wrong
// echo by passing another name than the one it is queued under.
RObj reply(const std::string& operation, const std::string& outcome, std::vector<std::string> p3 = {}) {
  RObj r;
  r.req = operation;
  r.p1 = outcome;
  r.p3 = std::move(p3);
  return r;
}

class HeaderProfileTest : public testing::SignedInTestSession {
 protected:
  // Queues one answer per operation. A load uses up the four it asks for, so a test that loads
  // repeatedly calls this before each load.
  void serve(const RObj& config, const RObj& basic, const RObj& identity, const RObj& picture) {
    standin.push_reply("API_GetConfig", ServiceReply::envelope(config));
    standin.push_reply("API_ProfileBasic", ServiceReply::envelope(basic));
    standin.push_reply("API_PublicIdentity", ServiceReply::envelope(identity));
    standin.push_reply("API_ProfileSmallPic", ServiceReply::envelope(picture));
  }
  // A failed load is recorded as a test failure without stopping the test. The empty result
  // returned then lets the caller's checks run without reading the value of a failed result.
  HeaderProfileResult load() {
    auto result = run(header_profile_load(session_credentials_clone()));
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::move(result).value() : HeaderProfileResult{};
  }
};

TEST_F(HeaderProfileTest, AllFourPartsArrive) {
  const RObj basic = reply("API_ProfileBasic", "Success", {"Ann", "Lee"});
  const RObj identity = reply("API_PublicIdentity", "Success", {"u-1", "ann", "Ann L", "", ""});
  const RObj picture = reply("API_ProfileSmallPic", "Success", {"https://media.example/p.png"});
  // Four texts come in and two are kept: the expected pair {"b", "c"} is p3[1] and p3[2], while
  // the first and the fourth are dropped.
  serve(reply("API_GetConfig", "Success", {"a", "b", "c", "d"}), basic, identity, picture);
  // Copied before the load starts, so the comparison shows that the result carries the credentials
  // the load was given.
  const zrcore::SessionCredentials credentials = session_credentials_clone();
  HeaderProfileResult result = load();
  EXPECT_EQ(result.snapshot, credentials);
  ASSERT_TRUE(result.configuration.has_value());
  EXPECT_EQ(*result.configuration, (std::array<std::string, 2>{"b", "c"}));
  EXPECT_EQ(result.basic_profile, basic);
  EXPECT_EQ(result.public_identity, identity);
  EXPECT_EQ(result.small_picture, picture);

  // Each request went to its path with the session's identity.
  for (const char* operation :
       {"API_GetConfig", "API_ProfileBasic", "API_PublicIdentity", "API_ProfileSmallPic"}) {
    auto calls = standin.calls_of(operation);
    ASSERT_EQ(calls.size(), 1u) << operation;
    EXPECT_EQ(calls[0].path, std::string("/api/") + operation);
    ASSERT_TRUE(calls[0].request.has_value());
    EXPECT_EQ(calls[0].request->p1, "u-1");
    EXPECT_EQ(calls[0].request->p2, "tok-1");
    EXPECT_TRUE(calls[0].request->p3.empty());
  }
}

TEST_F(HeaderProfileTest, EachPartIsJudgedOnItsOwn) {
  // One row scripts four replies and states what must remain of them. An empty `configuration`
  // means the reply was not accepted, which differs from an accepted reply whose missing texts
  // become two empty strings.
  struct Case {
    const char* what;
    RObj config, basic, identity, picture;
    std::optional<std::array<std::string, 2>> configuration;
    bool basic_kept, identity_kept, picture_kept;
  };
  const RObj basic = reply("API_ProfileBasic", "Success");
  // A failed outcome on purpose: all rows share this identity and still expect it to be kept,
  // unlike a failed basic profile or picture, which is dropped.
  const RObj identity = reply("API_PublicIdentity", "Fail");
  const RObj picture = reply("API_ProfileSmallPic", "Success");
  // The configuration takes p3[1] and p3[2] and fills gaps with empty text: {"a"} gives {"", ""}
  // and {"a", "b"} gives {"b", ""}. A "Fail" outcome or a foreign echo gives no configuration,
  // even with three texts present.
  Case cases[] = {
      {"config with one text", reply("API_GetConfig", "Success", {"a"}), basic, identity, picture,
       std::array<std::string, 2>{"", ""}, true, true, true},
      {"config with two texts", reply("API_GetConfig", "Success", {"a", "b"}), basic, identity, picture,
       std::array<std::string, 2>{"b", ""}, true, true, true},
      {"config failed, basic failed", reply("API_GetConfig", "Fail", {"a", "b", "c"}),
       reply("API_ProfileBasic", "Fail"), identity, picture, std::nullopt, false, true, true},
      {"config for another operation", reply("API_Other", "Success", {"a", "b", "c"}), basic, identity,
       picture, std::nullopt, true, true, true},
      {"no small picture", reply("API_GetConfig", "Success"), basic, identity,
       reply("API_ProfileSmallPic", "Fail"), std::array<std::string, 2>{"", ""}, true, true, false},
      {"picture reply for another operation", reply("API_GetConfig", "Success"), basic, identity,
       reply("API_ProfileBasic", "Success"), std::array<std::string, 2>{"", ""}, true, true, false},
      {"basic profile outcome is case-sensitive", reply("API_GetConfig", "Success"),
       reply("API_ProfileBasic", "success"), identity, picture, std::array<std::string, 2>{"", ""}, false,
       true, true},
  };
  for (const Case& c : cases) {
    serve(c.config, c.basic, c.identity, c.picture);
    HeaderProfileResult result = load();
    EXPECT_EQ(result.configuration, c.configuration) << c.what;
    EXPECT_EQ(result.basic_profile.has_value(), c.basic_kept) << c.what;
    // The public identity is kept whatever its outcome; the host checks it.
    EXPECT_EQ(result.public_identity, c.identity_kept ? std::optional<RObj>(c.identity) : std::nullopt)
        << c.what;
    EXPECT_EQ(result.small_picture.has_value(), c.picture_kept) << c.what;
  }
}

TEST_F(HeaderProfileTest, FourRequestsAreInFlightTogether) {
  // One gate holds the four replies, so none can finish before the test has seen them waiting side
  // by side.
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("API_GetConfig",
                     ServiceReply::envelope(reply("API_GetConfig", "Success")).held_by(gate));
  standin.push_reply("API_ProfileBasic",
                     ServiceReply::envelope(reply("API_ProfileBasic", "Success")).held_by(gate));
  standin.push_reply("API_PublicIdentity",
                     ServiceReply::envelope(reply("API_PublicIdentity", "Success")).held_by(gate));
  standin.push_reply("API_ProfileSmallPic",
                     ServiceReply::envelope(reply("API_ProfileSmallPic", "Success")).held_by(gate));
  auto slot = make_client_task_slot<HeaderProfileResult>();
  ASSERT_TRUE(start_header_profile_load(slot, session_credentials_clone()).ok());
  EXPECT_EQ(shared_status_snapshot(*slot).status, "Loading profile header...");
  // All four are held by the stand-in at once: none waited for another.
  ASSERT_TRUE(gate->wait_until_held(4));
  EXPECT_FALSE(slot->has_outcome());
  // Read before the gate opens. If it were read afterwards, the finishing wake-up might already be
  // counted and the wait would be for one that never comes.
  const std::size_t wakes = test.waker->wakes();
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 1));
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  // Alternative 0 is the loaded result. Checking the index first matters because std::get<0>
  // throws when the variant holds something else.
  ASSERT_EQ(outcome->index(), 0u);
  const HeaderProfileResult& result = std::get<0>(*outcome);
  EXPECT_TRUE(result.configuration && result.basic_profile && result.public_identity && result.small_picture);
  EXPECT_TRUE(slot->is_idle());
}

TEST_F(HeaderProfileTest, NetworkDownStillDeliversTheSnapshot) {
  standin.stop();
  auto slot = make_client_task_slot<HeaderProfileResult>();
  // Counted before the start, so the wait has to cover two wake-ups. The gated test above counts
  // while its load is already under way and waits for one.
  const std::size_t wakes = test.waker->wakes();
  ASSERT_TRUE(start_header_profile_load(slot, session_credentials_clone()).ok());
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 2));
  ASSERT_TRUE(slot->has_outcome());
  // Checked before the outcome is taken: the slot counts as idle once the task has ended, even
  // with an unread outcome in it.
  EXPECT_TRUE(slot->is_idle());
  auto outcome = slot->take_outcome();
  ASSERT_EQ(outcome->index(), 0u);
  const HeaderProfileResult& result = std::get<0>(*outcome);
  EXPECT_EQ(result.snapshot.user_uuid, "u-1");
  EXPECT_FALSE(result.configuration || result.basic_profile || result.public_identity ||
               result.small_picture);
}

TEST_F(HeaderProfileTest, OnlyTheNewerLoadIsStored) {
  auto gate = std::make_shared<ReplyGate>();
  // Replies are handed out in the order they were queued, so the first load gets the held "old"
  // one and the second load gets "new" at once.
  standin.push_reply(
      "API_GetConfig",
      ServiceReply::envelope(reply("API_GetConfig", "Success", {"x", "old", "old"})).held_by(gate));
  standin.push_reply("API_GetConfig",
                     ServiceReply::envelope(reply("API_GetConfig", "Success", {"x", "new", "new"})));
  auto slot = make_client_task_slot<HeaderProfileResult>();
  ASSERT_TRUE(start_header_profile_load(slot, session_credentials_clone()).ok());
  // The first load must have claimed the held reply before the second starts; otherwise the second
  // could pick it up and the two would swap roles.
  ASSERT_TRUE(gate->wait_until_held(1));
  // The host abandons the first load and starts another.
  client_task_slot_reset(*slot);
  // Counted after the reset, so the two wake-ups awaited next belong to the second load.
  const std::size_t wakes = test.waker->wakes();
  ASSERT_TRUE(start_header_profile_load(slot, session_credentials_clone()).ok());
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 2));
  // Released once the newer load has finished, which makes the abandoned load end last. That is
  // the order in which it could overwrite the newer outcome.
  gate->release();
  ASSERT_TRUE(test.waker->wait_for_wakes(wakes + 3));  // the first load's wake-up
  auto outcome = slot->take_outcome();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->index(), 0u);
  ASSERT_TRUE(std::get<0>(*outcome).configuration.has_value());
  EXPECT_EQ((*std::get<0>(*outcome).configuration)[0], "new");
  // Taking the outcome emptied the slot, and the late first load has put nothing of its own there.
  EXPECT_FALSE(slot->has_outcome());
}

}  // namespace
}  // namespace daxo_app_shared
