#include "pages/posts/posts_feed.hpp"

#include <algorithm>
#include <utility>

#include "quorrel_controller/activity.hpp"
#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_texts/translations.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/text/text_widget.hpp"
#include "shell/placement.hpp"

namespace daxo_app_shared::pages {

namespace {

namespace qw = daxo::quorrel_widgets;
namespace lv = qw::quorrel_list_view;

constexpr TextId kWaitingForData{13, 22};  // "Waiting for data."
constexpr TextId kLoadingPosts{13, 1215};  // "Loading posts..."
constexpr TextId kLoadingMorePosts{13, 1216};  // "Loading more posts..."
constexpr TextId kSignInToLoad{13, 1217};  // "Sign in to load posts."
constexpr TextId kNoPostsLoadedYet{13, 1218};  // "No posts loaded yet"
constexpr TextId kLoadingFeed{13, 1219};  // "Loading feed..."
constexpr TextId kLoadedSummary{13, 1220};  // "Loaded {}/{} posts"
constexpr TextId kLoadedStatus{13, 1221};  // "Loaded {}/{} posts."
constexpr TextId kReachedEnd{13, 1222};  // "Reached end of feed at {}/{} posts."
constexpr TextId kFailedToLoad{13, 1223};  // "Failed to load posts: {}"
constexpr TextId kNoPostsReturned{13, 1224};  // "No posts returned."
constexpr TextId kNoPostsInFeed{13, 1225};  // "No posts in this feed."
constexpr TextId kLoadingMoreStatus{13, 1226};  // "Loading more posts... {}/{} loaded."
constexpr TextId kUnknownAuthor{13, 1227};  // "Unknown author"
constexpr TextId kNoPostText{13, 1228};  // "[No post text]"
constexpr TextId kCountsLine{13, 1229};  // "Likes {}  Support {}  Laugh {}  Comments {}  Impressions {}"
constexpr TextId kPostLine{13, 1230};  // "Post {}  Created {}"

// The text with its "{}" filled left to right; a value is never read again.
std::string filled(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  std::size_t from = 0;
  for (const std::string_view value : values) {
    const std::size_t at = text.find("{}", from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + 2;
  }
  out.append(text.substr(from));
  return out;
}

// A task in flight, or its result not taken yet: a result that lands after
// the pass took the slot's outcome waits for the next pass (a start now
// would drop it, and a failed page would be asked for again at once).
bool tab_busy(const PostsFeedContext& ctx, std::uint8_t tab) { return ctx.slots[tab]->busy(); }

qc::Instant now_of(const PostsFeedContext& ctx) { return ctx.now ? ctx.now() : qc::monotonic_now(); }

zrcore::SessionCredentials session_of(const PostsFeedContext& ctx) {
  return ctx.session ? ctx.session() : session_credentials_clone();
}

}  // namespace

void posts_store_tab_clear(PostsStoreTab& tab) {
  if (tab.posts.empty() && tab.total == 0) return;
  tab.posts.clear();
  tab.ids.clear();
  tab.total = 0;
  ++tab.revision;
  ++tab.epoch;
}

std::string posts_store_merge(PostsStoreTab& tab, posts::PostsPage page) {
  // 1, 2. Cut to the page's offset; only a cut reads the held ids again.
  if (page.offset < tab.posts.size()) {
    tab.posts.resize(static_cast<std::size_t>(page.offset));
    tab.ids.clear();
    for (const auto& post : tab.posts) {
      const std::string_view id = posts::post_id(*post);
      if (!id.empty()) tab.ids.emplace(id);
    }
    ++tab.epoch;
  }
  // 3. The new posts, each id once.
  std::uint64_t added = 0;
  for (posts::PostRecord& post : page.posts) {
    const std::string_view id = posts::post_id(post);
    if (!id.empty() && !tab.ids.emplace(id).second) continue;
    tab.posts.push_back(std::make_shared<const posts::PostRecord>(std::move(post)));
    added = qc::sat_add(added, 1);
  }
  // 4. The total: a page without posts marks the end of the list.
  const std::uint64_t length = tab.posts.size();
  tab.total = page.posts.empty() ? length : std::max(length, page.total);
  ++tab.revision;
  // 5. The status.
  if (tab.total == 0) return ui_string(kNoPostsReturned);
  const std::string n = std::to_string(length), total = std::to_string(tab.total);
  return filled(ui_text(added > 0 ? kLoadedStatus : kReachedEnd), {n, total});
}

PostsFeedContext posts_feed_context_new() {
  PostsFeedContext ctx;
  ctx.state = std::make_shared<PostsFeedState>();
  for (PostsFeedTabState& t : ctx.state->tabs) t.status_text = ui_string(kWaitingForData);
  ctx.store = std::make_shared<PostsStore>();
  for (auto& slot : ctx.slots) slot = make_client_task_slot<posts::PostsPage>();
  return ctx;
}

void set_posts_tab_status(PostsFeedState& state, std::uint8_t tab, std::string text) {
  std::lock_guard guard(state.lock);
  state.tabs[tab].status_text = std::move(text);
}

void posts_feed_reset_tabs(const PostsFeedContext& ctx) {
  {
    std::lock_guard guard(ctx.state->lock);
    for (PostsFeedTabState& t : ctx.state->tabs) {
      t.status_text = ui_string(kWaitingForData);
      t.initial_load_requested = false;
      t.retry_at.reset();
      t.retry_delay_nanos = 0;
    }
  }
  for (const auto& slot : ctx.slots) posts::posts_feed_reset(*slot);
  std::lock_guard guard(ctx.store->lock);
  for (PostsStoreTab& t : ctx.store->tabs) posts_store_tab_clear(t);
}

void apply_posts_result(const PostsFeedContext& ctx, std::uint8_t tab) {
  std::optional<posts::PostsTaskResult> taken = ctx.slots[tab]->take_outcome();
  if (!taken) return;
  if (auto* error = std::get_if<ClientTaskError>(&*taken)) {
    // The held posts stay; a "more" load waits before it is tried again.
    std::lock_guard guard(ctx.state->lock);
    PostsFeedTabState& t = ctx.state->tabs[tab];
    t.status_text = filled(ui_text(kFailedToLoad), {error->text});
    t.retry_delay_nanos =
        t.retry_delay_nanos == 0 ? kPostsRetryFirstNanos : std::min(t.retry_delay_nanos * 2, kPostsRetryMostNanos);
    t.retry_at = qc::instant_add_nanos(now_of(ctx), t.retry_delay_nanos);
    return;
  }
  std::string status;
  {
    std::lock_guard guard(ctx.store->lock);
    status = posts_store_merge(ctx.store->tabs[tab], std::move(std::get<posts::PostsPage>(*taken)));
  }
  std::lock_guard guard(ctx.state->lock);
  PostsFeedTabState& t = ctx.state->tabs[tab];
  t.status_text = std::move(status);
  t.retry_at.reset();
  t.retry_delay_nanos = 0;
}

void ensure_posts_loaded(const PostsFeedContext& ctx, std::uint8_t tab) {
  if (tab_busy(ctx, tab)) return;
  const zrcore::SessionCredentials session = session_of(ctx);
  if (!posts::posts_session_complete(session)) {
    set_posts_tab_status(*ctx.state, tab, ui_string(kSignInToLoad));
    return;
  }
  bool empty = false;
  {
    std::lock_guard guard(ctx.store->lock);
    empty = ctx.store->tabs[tab].posts.empty() && ctx.store->tabs[tab].total == 0;
  }
  bool requested_before = false;
  {
    std::lock_guard guard(ctx.state->lock);
    requested_before = std::exchange(ctx.state->tabs[tab].initial_load_requested, true);
  }
  if (!empty || requested_before) return;
  set_posts_tab_status(*ctx.state, tab, ui_string(kLoadingPosts));
  // A refusal is left to the status line.
  (void)posts::start_posts_load(ctx.slots[tab], [session] { return session; }, tab, 0);
}

void load_more_posts(const PostsFeedContext& ctx, std::uint8_t tab, const std::optional<lv::VisibleRange>& visible) {
  if (tab_busy(ctx, tab)) return;
  const zrcore::SessionCredentials session = session_of(ctx);
  if (!posts::posts_session_complete(session)) return;
  std::uint64_t n = 0, total = 0;
  {
    std::lock_guard guard(ctx.store->lock);
    n = ctx.store->tabs[tab].posts.size();
    total = ctx.store->tabs[tab].total;
  }
  if (n == 0 || n >= total) return;
  if (!visible || !visible->present) return;
  if (visible->last <= (n < 4 ? 0 : n - 4)) return;
  {
    std::lock_guard guard(ctx.state->lock);
    PostsFeedTabState& t = ctx.state->tabs[tab];
    if (t.retry_at && now_of(ctx) < *t.retry_at) return;
    t.retry_at.reset();
    t.status_text = filled(ui_text(kLoadingMoreStatus), {std::to_string(n), std::to_string(total)});
  }
  (void)posts::start_posts_load(ctx.slots[tab], [session] { return session; }, tab, n);
}

std::optional<qc::Instant> posts_next_retry(const PostsFeedContext& ctx) {
  std::optional<qc::Instant> at;
  std::lock_guard guard(ctx.state->lock);
  for (const PostsFeedTabState& t : ctx.state->tabs) at = qc::earlier_deadline(at, t.retry_at);
  return at;
}

PostsTabLines posts_tab_lines(const PostsFeedContext& ctx, std::uint8_t tab) {
  PostsTabLines out;
  const bool busy = tab_busy(ctx, tab);
  {
    std::lock_guard guard(ctx.state->lock);
    out.status = ctx.state->tabs[tab].status_text;
  }
  std::uint64_t n = 0, total = 0;
  {
    std::lock_guard guard(ctx.store->lock);
    n = ctx.store->tabs[tab].posts.size();
    total = ctx.store->tabs[tab].total;
  }
  if (total != 0) {
    out.summary = filled(ui_text(kLoadedSummary), {std::to_string(n), std::to_string(total)});
  } else {
    out.summary = ui_string(busy ? kLoadingFeed : kNoPostsLoadedYet);
  }
  if (busy) {
    out.trailing = ui_string(n == 0 ? kLoadingPosts : kLoadingMorePosts);
    out.trailing_height = 56;
  } else if (n == 0) {
    out.trailing = ui_string(kNoPostsInFeed);
    out.trailing_height = 92;
  }
  return out;
}

std::string post_text_block(const posts::PostRecord& post) {
  std::string out;
  const std::string_view author = posts::post_author(post);
  out += author.empty() ? ui_text(kUnknownAuthor) : author;
  if (const std::string_view second = posts::post_author_line(post); !second.empty()) {
    out += '\n';
    out += second;
  }
  out += '\n';
  const std::string_view body = posts::post_body(post);
  out += body.empty() ? ui_text(kNoPostText) : body;
  out += '\n';
  out += filled(ui_text(kCountsLine), {posts::post_count(post, 0, 0), posts::post_count(post, 0, 1),
                              posts::post_count(post, 0, 2), posts::post_count(post, 1, 0),
                              posts::post_count(post, 1, 2)});
  const std::string_view id = posts::post_id(post), created = posts::post_created(post);
  if (!id.empty() || !created.empty()) {
    out += '\n';
    out += filled(ui_text(kPostLine), {id, created});
  }
  return out;
}

// ---- the service ----

namespace {

qc::WidgetId add_fixed(qc::Controller& c, qc::WidgetId parent, float height,
                       std::unique_ptr<qc::QuorrelWidget> widget) {
  qc::LayoutParams p;
  p.min_height = p.max_height = height;
  return qc::controller_add_child_widget(c, parent, {}, p, std::move(widget));
}

std::unique_ptr<qw::quorrel_text::QuorrelText> row_text(std::string text, float size, float line_height,
                                                        bool muted) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto t = std::make_unique<qw::quorrel_text::QuorrelText>(std::move(text));
  t->font_size = size;
  t->line_height = line_height;
  t->colour = muted ? theme.text_muted.word : theme.text.word;
  t->wrap = 1;
  t->vertical_align = 0;
  return t;
}

// A card of the theme with its text; gives the text's id.
qc::WidgetId add_card(qc::Controller& c, qc::WidgetId list, float height,
                      std::unique_ptr<qw::quorrel_text::QuorrelText> text) {
  const appthemes::ThemeSnapshot theme = appthemes::current_theme();
  auto card = std::make_unique<qw::quorrel_card::QuorrelCard>();
  card->padding = {12, 12, 10, 10};
  card->style.fill_tag = 1;
  card->style.fill = shell::linear_rgba(theme.panel_fill, theme.panel_fill.a);
  card->style.border = daxo::quorrel_renderer::solid_box_border(
      shell::linear_rgba(theme.panel_border, theme.panel_border.a), 1.0f, std::max(theme.panel_radius, 0.0f));
  const qc::WidgetId card_id = add_fixed(c, list, height, std::move(card));
  return qc::controller_add_child_widget(c, card_id, {}, {}, std::move(text));
}

}  // namespace

PostsFeedService::PostsFeedService(PostsFeedContext ctx) : ctx_(std::move(ctx)) {}

void PostsFeedService::reset_feeds() { posts_feed_reset_tabs(ctx_); }
void PostsFeedService::apply_result(std::size_t feed) { apply_posts_result(ctx_, static_cast<std::uint8_t>(feed)); }
void PostsFeedService::start_first_load(std::size_t feed) {
  ensure_posts_loaded(ctx_, static_cast<std::uint8_t>(feed));
}

void PostsFeedService::build_feed(qc::Controller& c, std::size_t feed, qc::WidgetId list) {
  const auto tab = static_cast<std::uint8_t>(feed);
  BuiltTab& b = built_[tab];
  const PostsTabLines lines = posts_tab_lines(ctx_, tab);
  std::string header = lines.status + "\n" + lines.summary;
  // What the store holds now: its revision and epoch, and only on a change
  // the posts not mounted yet (or all of them after a cut).
  std::uint64_t revision = 0, epoch = 0;
  const bool same_view = b.built && b.controller_serial == c.controller_serial && b.list == list;
  std::vector<std::shared_ptr<const posts::PostRecord>> fresh;
  bool full = !same_view;
  {
    std::lock_guard guard(ctx_.store->lock);
    const PostsStoreTab& t = ctx_.store->tabs[tab];
    revision = t.revision;
    epoch = t.epoch;
    if (!full && epoch != b.epoch) full = true;
    if (full) {
      fresh = t.posts;
    } else if (revision != b.revision && t.posts.size() > b.post_rows.size()) {
      fresh.assign(t.posts.begin() + static_cast<std::ptrdiff_t>(b.post_rows.size()), t.posts.end());
    }
  }
  const bool rows_change = full || !fresh.empty();
  const bool trailing_change = lines.trailing != b.trailing_text || lines.trailing_height != b.trailing_height;
  if (!full && !rows_change && !trailing_change && header == b.header) return;

  if (full) {
    std::optional<qc::WidgetId> pinned;
    if (auto* view = lv::find_list_view(c, list); view && view->button_row) pinned = view->button_row->mounted_row;
    for (const qc::WidgetId child : qc::controller_copy_child_ids(c, list)) {
      if (child != pinned) qc::controller_remove_widget(c, child);
    }
    (void)lv::list_view_set_empty_state(c, list, false);
    b = BuiltTab{};
    b.controller_serial = c.controller_serial;
    b.list = list;
    b.header_text = add_card(c, list, kPostsHeaderHeight, row_text(header, 12, 16, true));
    b.header = header;
    ++counters_.full_rebuilds;
    ++counters_.texts_written;
  } else if (header != b.header) {
    (void)shell::put_label_text(c, b.header_text, header);
    b.header = std::move(header);
    ++counters_.texts_written;
  }
  // The trailing row goes after the new posts: it is mounted again below.
  if (b.trailing != 0 && (rows_change || trailing_change)) {
    qc::controller_remove_widget(c, b.trailing);
    b.trailing = 0;
  }
  for (const auto& post : fresh) {
    b.post_rows.push_back(add_card(c, list, kPostRowHeight, row_text(post_text_block(*post), 13, 18, false)));
    ++counters_.rows_mounted;
  }
  if (lines.trailing && b.trailing == 0) {
    auto t = row_text(*lines.trailing, 12, 16, true);
    t->align = 1;
    t->vertical_align = 1;
    b.trailing = add_fixed(c, list, lines.trailing_height, std::move(t));
    ++counters_.texts_written;
  }
  b.trailing_text = lines.trailing;
  b.trailing_height = lines.trailing_height;
  b.revision = revision;
  b.epoch = epoch;
  b.built = true;
}

void PostsFeedService::load_more(qc::Controller& c, std::size_t feed, qc::WidgetId list) {
  std::optional<lv::VisibleRange> visible;
  if (auto* view = lv::find_list_view(c, list); view && view->handle) {
    visible = lv::list_view_read_visible_range(*view->handle);
  }
  load_more_posts(ctx_, static_cast<std::uint8_t>(feed), visible);
}

}  // namespace daxo_app_shared::pages
