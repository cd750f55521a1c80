// The posts feed: per tab ("All Posts", "Following") the posts loaded so far
// and the total the server reported, the first load of an empty tab, the
// next page when the user nears the end of the list, each page merged
// without duplicates, and the tab's rows: a header card (status, summary),
// one card per post and a trailing status row.
//
// Everything here runs on the UI thread; only the list tasks run elsewhere
// and reach the feed through the tabs' slots. Locks are taken one at a time
// and held briefly (the slot's, the store's, the feed state's); none while
// rows are built. The rows are rebuilt only when what they show changed; a
// "more" page mounts only its new rows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/posts/client/posts_client.hpp"
#include "quorrel_controller/controller.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"
#include "shell/pages/posts_section.hpp"

namespace daxo_app_shared::pages {

namespace qc = daxo::quorrel_controller;

// The posts of one tab. Posts are shared and never changed once held, so a
// copy of the list copies pointers only. `revision` moves on every change;
// `epoch` only when held posts were dropped (a cut or an emptying), so a
// builder that saw the same epoch may mount the new posts at the end alone.
struct PostsStoreTab {
  std::vector<std::shared_ptr<const posts::PostRecord>> posts;
  std::unordered_set<std::string> ids;  // the non-blank ids of `posts`
  std::uint64_t total = 0;              // 0: nothing known
  std::uint64_t revision = 0;
  std::uint64_t epoch = 0;
};

struct PostsStore {
  mutable std::mutex lock;
  std::array<PostsStoreTab, posts::kPostsTabCount> tabs;
};

// Empties a tab (no posts, total 0).
void posts_store_tab_clear(PostsStoreTab& tab);

// Merges a page into `tab` and gives the tab's new status: the list is cut to
// the page's offset, the page's posts are appended but for those whose
// non-blank id is already held, and the total becomes the larger of the
// length and the page's total (the length when the page brought nothing).
std::string posts_store_merge(PostsStoreTab& tab, posts::PostsPage page);

// The retry pacing of a failed load: 2 s after the first failure, doubling
// up to 60 s, on the monotonic clock.
inline constexpr std::uint64_t kPostsRetryFirstNanos = 2'000'000'000;
inline constexpr std::uint64_t kPostsRetryMostNanos = 60'000'000'000;

struct PostsFeedTabState {
  std::string status_text;
  bool initial_load_requested = false;
  // A failed load: the next "more" load waits until then.
  std::optional<qc::Instant> retry_at;
  std::uint64_t retry_delay_nanos = 0;  // 0: no failure since the last success
};

// The feed's own state. Whose session the feed was filled for is the
// shell's owner check (the session's user key), which resets the tabs on a
// change.
struct PostsFeedState {
  mutable std::mutex lock;
  std::array<PostsFeedTabState, posts::kPostsTabCount> tabs;
};

// The feed's handles.
struct PostsFeedContext {
  std::shared_ptr<PostsFeedState> state;
  std::shared_ptr<PostsStore> store;
  std::array<posts::PostsTaskSlotHandle, posts::kPostsTabCount> slots;
  // The signed-in session (default: the client state's).
  posts::PostsSessionSource session;
  // The monotonic clock (default: the controller's).
  std::function<qc::Instant()> now;
};

// Fresh handles: both statuses "Waiting for data.", nothing requested.
PostsFeedContext posts_feed_context_new();

// Replaces a tab's status text.
void set_posts_tab_status(PostsFeedState& state, std::uint8_t tab, std::string text);
// Starts both tabs over (a new owner, an account change): statuses "Waiting
// for data.", first loads not requested, no retry pending, both slots reset
// and both store tabs emptied.
void posts_feed_reset_tabs(const PostsFeedContext& ctx);

// Takes a finished result out of the tab's slot and merges it.
void apply_posts_result(const PostsFeedContext& ctx, std::uint8_t tab);
// Starts the first load of an empty tab, once per session.
void ensure_posts_loaded(const PostsFeedContext& ctx, std::uint8_t tab);
// Starts the next page when the published visible range's last row is past
// the held posts' count less 4 (the header is row 0), the list is not
// complete and no retry is pending.
void load_more_posts(const PostsFeedContext& ctx, std::uint8_t tab,
                     const std::optional<daxo::quorrel_widgets::quorrel_list_view::VisibleRange>& visible);

// When the earliest pending retry falls due (none: no retry pending).
std::optional<qc::Instant> posts_next_retry(const PostsFeedContext& ctx);

// What a tab's header and trailing row say.
struct PostsTabLines {
  std::string status;
  std::string summary;
  std::optional<std::string> trailing;
  float trailing_height = 0;
};
PostsTabLines posts_tab_lines(const PostsFeedContext& ctx, std::uint8_t tab);
// The text of one post card.
std::string post_text_block(const posts::PostRecord& post);

inline constexpr float kPostsHeaderHeight = 72;
inline constexpr float kPostRowHeight = 164;

// Activity of a feed's row building, for its tests and benchmarks.
struct PostsFeedBuildCounters {
  std::uint64_t full_rebuilds = 0;
  std::uint64_t rows_mounted = 0;
  std::uint64_t texts_written = 0;
};

// The program's posts page over `ctx`.
class PostsFeedService final : public shell::PostsService {
 public:
  explicit PostsFeedService(PostsFeedContext ctx);
  void reset_feeds() override;
  void apply_result(std::size_t feed) override;
  void start_first_load(std::size_t feed) override;
  void build_feed(qc::Controller& c, std::size_t feed, qc::WidgetId list) override;
  void load_more(qc::Controller& c, std::size_t feed, qc::WidgetId list) override;

  const PostsFeedContext& context() const { return ctx_; }
  const PostsFeedBuildCounters& counters() const { return counters_; }

 private:
  struct BuiltTab {
    std::uint64_t controller_serial = 0;
    qc::WidgetId list = 0;
    qc::WidgetId header_text = 0;
    qc::WidgetId trailing = 0;
    std::vector<qc::WidgetId> post_rows;
    std::uint64_t revision = 0;
    std::uint64_t epoch = 0;
    std::string header;
    std::optional<std::string> trailing_text;
    float trailing_height = 0;
    bool built = false;
  };
  PostsFeedContext ctx_;
  std::array<BuiltTab, posts::kPostsTabCount> built_;
  PostsFeedBuildCounters counters_;
};

}  // namespace daxo_app_shared::pages
