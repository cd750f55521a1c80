// The posts feed's rows and merge:
// - with 1,000 posts held, a quiet pass (nothing changed) against a full
//   rebuild of the rows (target: at most 1 %), and a 20-post "more" page
//   (its rows mounted) against the same rebuild (at most 10 %);
// - merging one 20-post page into 10,000 held posts against merging it into
//   100 (at most 2x).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "pages/posts/posts_feed.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"

namespace {

namespace pg = daxo_app_shared::pages;
namespace ps = daxo_app_shared::posts;
namespace qc = daxo::quorrel_controller;
namespace lv = daxo::quorrel_widgets::quorrel_list_view;

ps::PostsPage page_of(std::uint64_t offset, std::uint64_t count, std::uint64_t total) {
  ps::PostsPage page;
  page.offset = offset;
  page.total = total;
  for (std::uint64_t i = offset; i < offset + count; ++i) {
    ps::PostRecord p;
    p.p3 = {"post", "post-" + std::to_string(i), "author", "A post of a few words, number " + std::to_string(i),
            "2026-12-01 10:00"};
    p.p4 = {{"1", "2", "3"}, {"4", "0", "5"}, {}, {"Mira Lindqvist", "@mira"}};
    page.posts.push_back(std::move(p));
  }
  return page;
}

struct Feed {
  pg::PostsFeedContext ctx = pg::posts_feed_context_new();
  pg::PostsFeedService service{ctx};
  qc::Controller c{qc::ViewportMetrics{700, 800, 1}};
  qc::WidgetId list = 0;
  explicit Feed(std::uint64_t held) {
    qc::LayoutParams p;
    p.clip = true;
    list = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {2, 2}}, p, std::make_unique<lv::QuorrelListView>());
    {
      std::lock_guard guard(ctx.store->lock);
      (void)pg::posts_store_merge(ctx.store->tabs[0], page_of(0, held, 100'000));
    }
    service.build_feed(c, 0, list);
  }
  void build() { service.build_feed(c, 0, list); }
};

void BM_PostsFeedFullRebuildOf1000(benchmark::State& state) {
  Feed feed(1000);
  for (auto _ : state) {
    {
      // What a cut of the list does: every row is built again.
      std::lock_guard guard(feed.ctx.store->lock);
      ++feed.ctx.store->tabs[0].epoch;
      ++feed.ctx.store->tabs[0].revision;
    }
    feed.build();
  }
}

void BM_PostsFeedQuietPassWith1000(benchmark::State& state) {
  Feed feed(1000);
  for (auto _ : state) feed.build();
}

void BM_PostsFeedMorePageOf20After1000(benchmark::State& state) {
  Feed feed(1000);
  std::uint64_t held = 1000;
  for (auto _ : state) {
    {
      std::lock_guard guard(feed.ctx.store->lock);
      (void)pg::posts_store_merge(feed.ctx.store->tabs[0], page_of(held, 20, 100'000));
    }
    held += 20;
    feed.build();
  }
}

void BM_PostsMergeOnePageInto(benchmark::State& state) {
  const auto held = static_cast<std::uint64_t>(state.range(0));
  pg::PostsStoreTab tab;
  (void)pg::posts_store_merge(tab, page_of(0, held, 100'000));
  const ps::PostsPage next = page_of(held, 20, 100'000);
  for (auto _ : state) {
    state.PauseTiming();
    ps::PostsPage page = next;
    for (const ps::PostRecord& p : next.posts) tab.ids.erase(std::string(ps::post_id(p)));
    tab.posts.resize(static_cast<std::size_t>(held));
    state.ResumeTiming();
    benchmark::DoNotOptimize(pg::posts_store_merge(tab, std::move(page)));
  }
}

}  // namespace

BENCHMARK(BM_PostsFeedFullRebuildOf1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostsFeedQuietPassWith1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostsFeedMorePageOf20After1000)->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_PostsMergeOnePageInto)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
