// The posts client against the services stand-in on loopback, signed in:
// the request envelope, every reply outcome, the rejected-session step for
// the session the request was sent with, and the list task's slot.
#include "core/posts/client/posts_client.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/zrCore/auth_executor/tests/signed_in_fixture.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::posts {
namespace {

using daxo::standin::ReplyGate;
using daxo::standin::ServiceCall;
using daxo::standin::ServiceReply;

TEST(PostsTotal, DigitsWithAnOptionalPlusElseZero) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"57", 57},
      {"+57", 57},
      {"0", 0},
      {"-1", 0},
      {" 57", 0},
      {"57 ", 0},
      {"5x", 0},
      {"", 0},
      {"+", 0},
      {"++5", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 0},
      {"123456789012345678901", 0},
  };
  for (const auto& [text, total] : cases) EXPECT_EQ(posts_total_from_text(text), total) << '"' << text << '"';
}

TEST(PostRecordFields, PositionsAreTrimmedAndMissingOnesEmpty) {
  PostRecord post;
  post.p3 = {"post", "  id-7 ", "author", "\tHello\n", " 2026-01-02 "};
  post.p4 = {{"3", " 4", ""}, {"5"}, {}, {" Ann ", "  "}};
  EXPECT_EQ(post_id(post), "id-7");
  EXPECT_EQ(post_body(post), "Hello");
  EXPECT_EQ(post_created(post), "2026-01-02");
  EXPECT_EQ(post_count(post, 0, 1), "4");
  EXPECT_EQ(post_count(post, 1, 2), "");  // a short row
  EXPECT_EQ(post_count(post, 7, 0), "");  // no such row
  EXPECT_EQ(post_author(post), "Ann");
  EXPECT_EQ(post_author_line(post), "");
  EXPECT_EQ(post_id(PostRecord{}), "");
}

RObj posts_reply(std::string req, std::string total, int posts) {
  RObj r;
  r.req = std::move(req);
  r.p1 = "Success";
  r.p3 = {std::move(total)};
  for (int i = 0; i < posts; ++i) {
    RObj p;
    p.p3 = {"post", "id-" + std::to_string(i), "a", "text " + std::to_string(i)};
    r.p6.push_back(std::move(p));
  }
  return r;
}

class PostsClientTest : public zrcore::testing::SignedInFixture {
 protected:
  void SetUp() override {
    SignedInFixture::SetUp();
    sign_in(std::nullopt);
  }
  PostsClient client() { return PostsClient{session_credentials_clone(), ServiceClient(standin.base_url())}; }
  daxo::Result<PostsPage> list(std::uint8_t tab, std::uint64_t offset) { return run(posts_list(client(), tab, offset)); }
  bool signed_in() { return !session_credentials_clone().session_token.empty(); }
  // Waits (on the slot's wake-ups) until the slot holds an outcome.
  bool wait_for_outcome(const PostsTaskSlot& slot) {
    for (;;) {
      const std::size_t seen = services->waker->wakes();
      if (slot.has_outcome()) return true;
      if (!services->waker->wait_for_wakes(seen + 1, std::chrono::minutes(3))) return slot.has_outcome();
    }
  }
};

TEST_F(PostsClientTest, RequestsCarryTheSessionAndThePageWindow) {
  for (const char* op : {"API_PostsListAll", "API_PostsListFollowing"})
    standin.on(op, [op](const ServiceCall&) { return ServiceReply::envelope(posts_reply(op, "57", 20)); });
  daxo::Result<PostsPage> first = list(0, 0);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first->posts.size(), 20u);
  EXPECT_EQ(first->posts[3].p3[1], "id-3");
  EXPECT_EQ(first->total, 57u);
  EXPECT_EQ(first->offset, 0u);
  EXPECT_EQ(first->limit, 20u);
  EXPECT_EQ(first->tab, 0);
  daxo::Result<PostsPage> more = list(1, 20);
  ASSERT_TRUE(more.ok()) << more.error().to_string();
  EXPECT_EQ(more->tab, 1);
  EXPECT_EQ(more->offset, 20u);

  const auto all = standin.calls_of("API_PostsListAll");
  const auto following = standin.calls_of("API_PostsListFollowing");
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(following.size(), 1u);
  const RObj& sent = *all[0].request;
  EXPECT_EQ(sent.req, "API_PostsListAll");
  EXPECT_EQ(sent.p1, kUser);
  EXPECT_EQ(sent.p2, kToken);
  EXPECT_EQ(sent.p3, (std::vector<std::string>{"0", "20"}));
  EXPECT_TRUE(sent.p4.empty() && sent.p5.empty() && sent.p6.empty());
  EXPECT_FALSE(sent.token || sent.user_id || sent.email);
  EXPECT_EQ(following[0].request->p3, (std::vector<std::string>{"20", "20"}));
}

TEST_F(PostsClientTest, ReplyOutcomes) {
  struct Case {
    const char* name;
    ServiceReply reply;
    std::optional<std::string> error;  // none: accepted
  };
  RObj other = posts_reply("API_ProfileAll", "3", 1);
  RObj fail = posts_reply("API_PostsListAll", "", 0);
  fail.p1 = "Fail";
  fail.p2 = "299999";
  const Case cases[] = {
      {"the echo", ServiceReply::envelope(posts_reply("API_PostsListAll", "3", 2)), std::nullopt},
      {"an empty req counts as the echo", ServiceReply::envelope(posts_reply("", "3", 2)), std::nullopt},
      {"another operation's success", ServiceReply::envelope(other), "API_PostsListAll failed"},
      {"a failure code", ServiceReply::envelope(fail), response_message_for_code(fail, "API_PostsListAll failed")},
      {"HTTP 500 without an envelope", ServiceReply::malformed("oops", 500), "API_PostsListAll HTTP 500"},
      {"HTTP 200 without an envelope", ServiceReply::malformed("oops", 200),
       "failed to decode API_PostsListAll response JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin.push_reply("API_PostsListAll", c.reply);
    daxo::Result<PostsPage> got = list(0, 0);
    if (!c.error) {
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(got->posts.size(), 2u);
      EXPECT_EQ(got->total, 3u);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), *c.error);
    }
    EXPECT_TRUE(signed_in());
  }
}

TEST_F(PostsClientTest, AnIncompleteSessionSendsNothing) {
  PostsClient c = client();
  c.session.session_token.clear();
  daxo::Result<RObj> got = run(posts_call(c, "API_PostsListAll", {"0", "20"}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), kPostsClientNotAuthenticated);
  EXPECT_TRUE(standin.calls_of("API_PostsListAll").empty());
}

TEST_F(PostsClientTest, ARejectionSignsOutOnlyTheSessionItWasSentWith) {
  // For the session still signed in: it is forgotten.
  standin.push_reply("API_PostsListAll", ServiceReply::fail("API_PostsListAll", "210232"));
  EXPECT_FALSE(list(0, 0).ok());
  EXPECT_FALSE(signed_in());

  // For an older session: the newer one stays.
  sign_in(std::nullopt);
  auto gate = std::make_shared<ReplyGate>();
  standin.on("API_PostsListAll",
             [gate](const ServiceCall&) { return ServiceReply::fail("API_PostsListAll", "210232").held_by(gate); });
  auto handle = runtime->spawn([](PostsClient c, std::shared_ptr<bool> failed) -> daxo::async::Task<void> {
    *failed = !(co_await posts_list(std::move(c), 0, 0)).ok();
  }(client(), std::make_shared<bool>(false)));
  ASSERT_TRUE(gate->wait_until_held());
  {
    ClientStateLock c = lock_client_state();
    c->session_token = "tok-2";
  }
  gate->release();
  handle.join_blocking();
  EXPECT_EQ(session_credentials_clone().session_token, "tok-2");
}

TEST_F(PostsClientTest, StartsRefusalsAndTheResetOfAHeldLoad) {
  const PostsTaskSlotHandle slot = make_client_task_slot<PostsPage>();
  // An incomplete session starts nothing.
  zrcore::SessionCredentials incomplete = session_credentials_clone();
  incomplete.primary_login_identifier.clear();
  daxo::Status refused = start_posts_load(slot, [incomplete] { return incomplete; }, 0, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Posts require a ready signed-in session.");
  EXPECT_FALSE(slot->busy());

  auto gate = std::make_shared<ReplyGate>();
  standin.on("API_PostsListAll", [gate](const ServiceCall&) {
    return ServiceReply::envelope(posts_reply("API_PostsListAll", "57", 20)).held_by(gate);
  });
  ASSERT_TRUE(start_posts_load(slot, nullptr, 0, 20).ok());
  EXPECT_EQ(shared_status_snapshot(*slot).status, "Loading more posts...");
  ASSERT_TRUE(gate->wait_until_held());
  // A second start while it runs is refused and leaves it alone.
  const std::uint64_t generation = slot->current_generation();
  daxo::Status second = start_posts_load(slot, nullptr, 0, 0);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), ui_text(kTaskAlreadyInProgress));
  EXPECT_EQ(slot->current_generation(), generation);
  EXPECT_EQ(shared_status_snapshot(*slot).status, "Loading more posts...");

  // A reset while it is held: its result never arrives.
  posts_feed_reset(*slot);
  EXPECT_FALSE(slot->busy());
  const std::size_t wakes = services->waker->wakes();
  gate->release();
  // The dropped result wakes the UI once; the slot stays empty.
  ASSERT_TRUE(services->waker->wait_for_wakes(wakes + 1, std::chrono::minutes(3)));
  EXPECT_FALSE(slot->busy());

  // The next start runs under a new generation and delivers its page.
  ASSERT_TRUE(start_posts_load(slot, nullptr, 0, 0).ok());
  EXPECT_EQ(shared_status_snapshot(*slot).status, "Loading posts...");
  ASSERT_TRUE(wait_for_outcome(*slot));
  std::optional<PostsTaskResult> got = slot->take_outcome();
  ASSERT_TRUE(got && std::holds_alternative<PostsPage>(*got));
  EXPECT_EQ(std::get<PostsPage>(*got).posts.size(), 20u);
}

TEST_F(PostsClientTest, AnIdleEmptySlotIsLeftAloneByAReset) {
  PostsTaskSlot slot;
  const std::size_t wakes = services->waker->wakes();
  posts_feed_reset(slot);
  EXPECT_EQ(slot.current_generation(), 0u);
  EXPECT_EQ(services->waker->wakes(), wakes);
}

}  // namespace
}  // namespace daxo_app_shared::posts
