// The posts feed: the merge and its statuses, the rows' texts, and the page
// through the shell's posts section against the services stand-in on
// loopback (first loads, load-more at the end of the list, the paced retry
// of a failed page, owner changes, a reset during a held load, quiet passes).
#include "pages/posts/posts_feed.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/zrCore/auth_executor/tests/signed_in_fixture.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared::pages {
namespace {

namespace lv = daxo::quorrel_widgets::quorrel_list_view;
using daxo::standin::ReplyGate;
using daxo::standin::ServiceCall;
using daxo::standin::ServiceReply;

posts::PostRecord post(std::string id, std::string text = "t") {
  posts::PostRecord p;
  p.p3 = {"post", std::move(id), "a", std::move(text), "2026-01-02 10:00"};
  return p;
}

posts::PostsPage page(std::uint64_t offset, std::uint64_t total, std::vector<std::string> ids) {
  posts::PostsPage out;
  out.offset = offset;
  out.total = total;
  for (std::string& id : ids) out.posts.push_back(post(std::move(id)));
  return out;
}

std::vector<std::string> ids_of(const PostsStoreTab& tab) {
  std::vector<std::string> out;
  for (const auto& p : tab.posts) out.emplace_back(posts::post_id(*p));
  return out;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("p" + std::to_string(i));
  return out;
}

TEST(PostsStoreMerge, PagesCutDeduplicateAndSetTheTotalAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> held;
    std::uint64_t held_total;
    posts::PostsPage page;
    std::vector<std::string> ids;
    std::uint64_t total;
    const char* status;
  };
  const Case cases[] = {
      {"offset 0 replaces everything", {"a", "b", "c"}, 3, page(0, 2, {"x", "y"}), {"x", "y"}, 2,
       "Loaded 2/2 posts."},
      {"a repeated id at offset 2 adds only the new posts", {"a", "b"}, 5, page(2, 5, {"b", "c", "d"}),
       {"a", "b", "c", "d"}, 5, "Loaded 4/5 posts."},
      {"an offset inside the list cuts it there", {"a", "b", "c"}, 9, page(1, 9, {"c", "e"}), {"a", "c", "e"}, 9,
       "Loaded 3/9 posts."},
      {"the same id twice in one page", {}, 0, page(0, 4, {"a", "a", "b"}), {"a", "b"}, 4, "Loaded 2/4 posts."},
      {"posts without an id are never duplicates", {}, 0, page(0, 3, {"", " ", ""}), {"", "", ""}, 3,
       "Loaded 3/3 posts."},
      {"an empty more page ends the list", {"a", "b"}, 57, page(2, 57, {}), {"a", "b"}, 2,
       "Reached end of feed at 2/2 posts."},
      {"a page of repeats only", {"a", "b"}, 57, page(2, 57, {"a"}), {"a", "b"}, 57,
       "Reached end of feed at 2/57 posts."},
      {"a zero total while posts arrived", {}, 0, page(0, 0, {"a", "b"}), {"a", "b"}, 2, "Loaded 2/2 posts."},
      {"nothing at all", {}, 0, page(0, 0, {}), {}, 0, "No posts returned."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostsStoreTab tab;
    if (!c.held.empty()) {
      ASSERT_EQ(posts_store_merge(tab, page(0, c.held_total, c.held)).empty(), false);
      tab.total = c.held_total;
    }
    const std::uint64_t revision = tab.revision;
    EXPECT_EQ(posts_store_merge(tab, c.page), c.status);
    EXPECT_EQ(ids_of(tab), c.ids);
    EXPECT_EQ(tab.total, c.total);
    EXPECT_GT(tab.revision, revision);
    std::set<std::string> expected;
    for (const std::string& id : c.ids) {
      if (!id.empty()) expected.insert(id);
    }
    EXPECT_EQ(std::set<std::string>(tab.ids.begin(), tab.ids.end()), expected);
  }
}

TEST(PostsStoreMerge, OnlyACutMovesTheEpoch) {
  PostsStoreTab tab;
  posts_store_merge(tab, page(0, 40, numbered(0, 20)));
  const std::uint64_t epoch = tab.epoch;
  posts_store_merge(tab, page(20, 40, numbered(20, 40)));
  EXPECT_EQ(tab.epoch, epoch);  // appended: a builder mounts the new rows alone
  posts_store_merge(tab, page(0, 40, numbered(0, 20)));
  EXPECT_NE(tab.epoch, epoch);
  EXPECT_EQ(tab.posts.size(), 20u);
}

TEST(PostsFeedText, ThePostBlock) {
  // Nothing at all.
  EXPECT_EQ(post_text_block(posts::PostRecord{}),
            "Unknown author\n[No post text]\nLikes   Support   Laugh   Comments   Impressions ");
  posts::PostRecord full;
  full.p3 = {"post", " id-9 ", "a", "  Hello there  ", ""};
  full.p4 = {{"1", "2", "3"}, {"4", "x", "6"}, {}, {" Mira ", " @mira "}};
  EXPECT_EQ(post_text_block(full),
            "Mira\n@mira\nHello there\nLikes 1  Support 2  Laugh 3  Comments 4  Impressions 6\nPost id-9  Created ");
  posts::PostRecord created_only;
  created_only.p3 = {"post", "", "a", "t", "2026-01-02"};
  EXPECT_EQ(post_text_block(created_only).substr(post_text_block(created_only).rfind('\n') + 1),
            "Post   Created 2026-01-02");
}

// ---- the page ----

constexpr int kAllPosts = 57;
// What a refused page shows in the header.
std::string refused_status() {
  RObj fail;
  fail.req = "API_PostsListAll";
  fail.p1 = "Fail";
  fail.p2 = "299999";
  return "Failed to load posts: " + response_message_for_code(fail, "API_PostsListAll failed");
}
constexpr int kFollowingPosts = 0;

// The stand-in's page of a list of `n` posts "p0" … from `offset`.
ServiceReply page_reply(const std::string& op, int n, int offset) {
  RObj r;
  r.req = op;
  r.p1 = "Success";
  r.p3 = {std::to_string(n)};
  for (int i = offset; i < n && i < offset + 20; ++i) r.p6.push_back(post("p" + std::to_string(i)));
  return ServiceReply::envelope(r);
}

class PostsFeedPage : public zrcore::testing::SignedInFixture {
 protected:
  void SetUp() override {
    SignedInFixture::SetUp();
    sign_in(std::nullopt);
    for (const bool following : {false, true}) {
      const std::string op = following ? "API_PostsListFollowing" : "API_PostsListAll";
      standin.on(op, [op, following](const ServiceCall& call) {
        return page_reply(op, following ? kFollowingPosts : kAllPosts, std::stoi(call.request->p3.at(0)));
      });
    }
    ctx.now = [this] { return clock; };
    service = std::make_shared<PostsFeedService>(ctx);
    root = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, {},
                                        std::make_unique<qc::testing::TestWidget>("root"));
    widgets = shell::mount_posts_section(c, root, cells, true, AppLanguage::En, false);
  }
  void pass() {
    shell::posts_section_frame(c, widgets, cells, service.get(), owner, shell::PixelRect{0, 0, 700, 800}, {700, 800});
  }
  // Passes until `done`, waiting for a task's wake-up between them.
  template <class F>
  bool passes_until(F done) {
    for (;;) {
      const std::size_t seen = services->waker->wakes();
      pass();
      if (done()) return true;
      if (!services->waker->wait_for_wakes(seen + 1, std::chrono::minutes(3))) {
        pass();
        return done();
      }
    }
  }
  bool idle() const { return !ctx.slots[0]->busy() && !ctx.slots[1]->busy(); }
  std::size_t held(std::uint8_t tab) const {
    std::lock_guard guard(ctx.store->lock);
    return ctx.store->tabs[tab].posts.size();
  }
  // The texts of a tab's rows: a card's text, or the trailing text.
  std::vector<std::string> rows(std::uint8_t tab) {
    std::vector<std::string> out;
    for (const qc::WidgetId id : qc::controller_copy_child_ids(c, widgets.lists[tab])) {
      qc::WidgetId text = id;
      if (dynamic_cast<daxo::quorrel_widgets::quorrel_card::QuorrelCard*>(c.widget(id))) {
        const std::vector<qc::WidgetId> inside = qc::controller_copy_child_ids(c, id);
        if (inside.empty()) continue;
        text = inside[0];
      }
      if (auto* t = dynamic_cast<daxo::quorrel_widgets::quorrel_text::QuorrelText*>(c.widget(text)))
        out.push_back(t->text);
    }
    return out;
  }
  float row_height(std::uint8_t tab, std::size_t row) {
    return c.node(qc::controller_copy_child_ids(c, widgets.lists[tab]).at(row))->params.max_height.value_or(-1);
  }
  void show_last_row(std::uint8_t tab, std::uint64_t last) {
    auto* view = lv::find_list_view(c, widgets.lists[tab]);
    ASSERT_TRUE(view && view->handle);
    lv::VisibleRange r;
    r.present = 1;
    r.first = last > 5 ? last - 5 : 0;
    r.last = last;
    r.count = r.last - r.first + 1;
    r.total = held(tab) + 1;
    lv::list_view_publish_visible_range(*view->handle, r);
  }
  // The windows the stand-in received, once `count` arrived (a request is
  // sent after the pass that started it).
  std::vector<std::vector<std::string>> windows(const char* op, std::size_t count = 0) {
    EXPECT_TRUE(standin.wait_for_calls(count, op, std::chrono::minutes(3)));
    std::vector<std::vector<std::string>> out;
    for (const ServiceCall& call : standin.calls_of(op)) out.push_back(call.request->p3);
    return out;
  }
  void advance(std::uint64_t nanos) { clock = qc::instant_add_nanos(clock, nanos); }

  PostsFeedContext ctx = posts_feed_context_new();
  std::shared_ptr<PostsFeedService> service;
  qc::Instant clock{1000, 0};
  std::string owner = "u-1";
  qc::Controller c{qc::ViewportMetrics{700, 800, 1}};
  qc::WidgetId root = 0;
  shell::PostsSectionCells cells;
  shell::PostsSectionWidgets widgets;
};

TEST_F(PostsFeedPage, SignedOutShowsHowToLoadAndSendsNothing) {
  ctx.session = [] { return zrcore::SessionCredentials{}; };
  service = std::make_shared<PostsFeedService>(ctx);
  owner.clear();
  pass();
  pass();
  for (std::uint8_t tab : {0, 1}) {
    EXPECT_EQ(rows(tab), (std::vector<std::string>{"Sign in to load posts.\nNo posts loaded yet",
                                                   "No posts in this feed."}));
    EXPECT_EQ(row_height(tab, 0), kPostsHeaderHeight);
    EXPECT_EQ(row_height(tab, 1), 92);
  }
  EXPECT_TRUE(standin.calls_of("API_PostsListAll").empty());
  EXPECT_TRUE(standin.calls_of("API_PostsListFollowing").empty());
}

TEST_F(PostsFeedPage, FirstLoadsThenTheNextPageNearTheEndOnly) {
  // Both first loads are under way (the first held while the rows are read).
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("API_PostsListAll", page_reply("API_PostsListAll", kAllPosts, 0).held_by(gate));
  pass();
  EXPECT_EQ(rows(0), (std::vector<std::string>{"Loading posts...\nLoading feed...", "Loading posts..."}));
  EXPECT_EQ(row_height(0, 1), 56);
  gate->release();
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 20; }));
  pass();
  std::vector<std::string> shown = rows(0);
  ASSERT_EQ(shown.size(), 21u);  // the header and 20 posts, no trailing row
  EXPECT_EQ(shown[0], "Loaded 20/57 posts.\nLoaded 20/57 posts");
  EXPECT_EQ(row_height(0, 1), kPostRowHeight);
  EXPECT_EQ(rows(1), (std::vector<std::string>{"No posts returned.\nNo posts loaded yet", "No posts in this feed."}));

  // Row 16 is visible: not yet; row 17: the next page from 20.
  show_last_row(0, 16);
  pass();
  EXPECT_EQ(windows("API_PostsListAll").size(), 1u);
  auto more = std::make_shared<ReplyGate>();
  standin.push_reply("API_PostsListAll", page_reply("API_PostsListAll", kAllPosts, 20).held_by(more));
  show_last_row(0, 17);
  pass();
  EXPECT_EQ(windows("API_PostsListAll", 2),
            (std::vector<std::vector<std::string>>{{"0", "20"}, {"20", "20"}}));
  // The load starts after the rows were built: the next pass shows it.
  pass();
  EXPECT_EQ(rows(0).front(), "Loading more posts... 20/57 loaded.\nLoaded 20/57 posts");
  EXPECT_EQ(rows(0).back(), "Loading more posts...");
  const PostsFeedBuildCounters before = service->counters();
  more->release();
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 40; }));
  pass();
  // The more page mounted only its own rows.
  EXPECT_EQ(service->counters().full_rebuilds, before.full_rebuilds);
  EXPECT_EQ(service->counters().rows_mounted, before.rows_mounted + 20);
  shown = rows(0);
  ASSERT_EQ(shown.size(), 41u);
  EXPECT_EQ(shown[0], "Loaded 40/57 posts.\nLoaded 40/57 posts");
  EXPECT_NE(shown[40].find("Post p39"), std::string::npos);

  // The last page, then nothing more however far the list is scrolled.
  show_last_row(0, 40);
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 57; }));
  show_last_row(0, 57);
  pass();
  pass();
  EXPECT_EQ(windows("API_PostsListAll", 3).size(), 3u);

  // A quiet pass changes nothing: no text written, no widget added or removed.
  const PostsFeedBuildCounters settled = service->counters();
  const std::uint64_t structure = c.structure_generation;
  pass();
  pass();
  EXPECT_EQ(service->counters().texts_written, settled.texts_written);
  EXPECT_EQ(service->counters().rows_mounted, settled.rows_mounted);
  EXPECT_EQ(c.structure_generation, structure);
}

TEST_F(PostsFeedPage, AFailedMorePageIsRetriedAtAPacedInterval) {
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 20; }));
  show_last_row(0, 19);
  // The next seven attempts fail.
  const std::uint64_t waits[] = {2, 4, 8, 16, 32, 60, 60};
  for (std::size_t i = 0; i < std::size(waits); ++i)
    standin.push_reply("API_PostsListAll", ServiceReply::fail("API_PostsListAll", "299999"));
  std::size_t sent = 1;
  for (std::size_t attempt = 0; attempt < std::size(waits); ++attempt) {
    SCOPED_TRACE(attempt);
    pass();
    ++sent;
    ASSERT_EQ(windows("API_PostsListAll", sent).size(), sent);
    ASSERT_TRUE(passes_until([&] { return idle(); }));
    pass();
    EXPECT_EQ(rows(0).front(), refused_status() + "\nLoaded 20/57 posts");
    // Many passes just before the retry is due send nothing.
    advance(waits[attempt] * 1'000'000'000 - 1);
    for (int i = 0; i < 5; ++i) pass();
    EXPECT_EQ(windows("API_PostsListAll").size(), sent);
    ASSERT_TRUE(posts_next_retry(ctx));
    EXPECT_EQ(*posts_next_retry(ctx), qc::instant_add_nanos(clock, 1));
    advance(1);
  }
  // The eighth attempt succeeds, and the pacing starts over.
  pass();
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 40; }));
  EXPECT_FALSE(posts_next_retry(ctx));
  standin.push_reply("API_PostsListAll", ServiceReply::fail("API_PostsListAll", "299999"));
  show_last_row(0, 39);
  pass();
  ASSERT_TRUE(passes_until([&] { return idle(); }));
  pass();
  ASSERT_TRUE(posts_next_retry(ctx));
  EXPECT_EQ(*posts_next_retry(ctx), qc::instant_add_nanos(clock, kPostsRetryFirstNanos));
  // An owner change ends the wait as well.
  owner = "u-2";
  pass();
  EXPECT_FALSE(posts_next_retry(ctx));
}

// A page that lands after the pass took the slot's outcome, before its
// load-more step: the step leaves it for the next pass instead of starting
// over it (which dropped it, and asked for a failed page again at once).
TEST_F(PostsFeedPage, AResultLandingWithinAPassWaitsForTheNext) {
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 20; }));
  show_last_row(0, 19);
  {
    std::lock_guard guard(ctx.slots[0]->lock);
    ctx.slots[0]->completed.emplace(
        posts::PostsTaskSlot::Completed{ClientTaskError{"landed late"}, ctx.slots[0]->generation});
  }
  service->load_more(c, 0, widgets.lists[0]);
  EXPECT_EQ(windows("API_PostsListAll").size(), 1u);
  ASSERT_TRUE(ctx.slots[0]->has_outcome());
  pass();
  EXPECT_FALSE(ctx.slots[0]->busy());
  pass();
  EXPECT_EQ(rows(0).front(), "Failed to load posts: landed late\nLoaded 20/57 posts");
  EXPECT_EQ(windows("API_PostsListAll").size(), 1u);  // paced: not asked again yet
}

TEST_F(PostsFeedPage, AnOwnerChangeClearsBothListsAndLoadsAgain) {
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 20; }));
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("API_PostsListAll", page_reply("API_PostsListAll", kAllPosts, 0).held_by(gate));
  owner = "u-2";
  pass();
  // Cleared, and both first loads started again at once.
  EXPECT_EQ(rows(0), (std::vector<std::string>{"Loading posts...\nLoading feed...", "Loading posts..."}));
  gate->release();
  EXPECT_EQ(windows("API_PostsListAll", 2).size(), 2u);
  EXPECT_EQ(windows("API_PostsListFollowing", 2).size(), 2u);
  ASSERT_TRUE(passes_until([&] { return idle() && held(0) == 20; }));

  // The host's account reset does the same.
  service->reset_feeds();
  EXPECT_EQ(held(0), 0u);
  pass();
  EXPECT_EQ(windows("API_PostsListAll", 3).size(), 3u);
}

TEST_F(PostsFeedPage, AResetDuringAHeldLoadDropsItsPage) {
  auto gate = std::make_shared<ReplyGate>();
  standin.on("API_PostsListAll", [gate](const ServiceCall&) {
    RObj r;
    r.req = "API_PostsListAll";
    r.p1 = "Success";
    r.p3 = {"1"};
    r.p6 = {post("old")};
    return ServiceReply::envelope(r).held_by(gate);
  });
  pass();
  ASSERT_TRUE(gate->wait_until_held());
  owner = "u-2";
  service->reset_feeds();
  const std::uint64_t generation = ctx.slots[0]->current_generation();
  // The new owner's first load is left alone by the old one's late page.
  standin.push_reply("API_PostsListAll", ServiceReply::fail("API_PostsListAll", "299999"));
  pass();
  EXPECT_GT(ctx.slots[0]->current_generation(), generation);
  gate->release();
  ASSERT_TRUE(passes_until([&] { return idle(); }));
  pass();
  EXPECT_EQ(held(0), 0u);
  EXPECT_EQ(rows(0).front(), refused_status() + "\nNo posts loaded yet");
  // A first load that failed is not tried again for the same owner.
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(windows("API_PostsListAll").size(), 2u);
}

}  // namespace
}  // namespace daxo_app_shared::pages
