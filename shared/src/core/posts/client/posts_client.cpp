#include "core/posts/client/posts_client.hpp"

#include <limits>
#include <utility>

#include "core/zrCore/auth_executor/auth_executor.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_texts/translations.hpp"
#include "session_cache/client_state.hpp"
#include "session_cache/shared_service_client.hpp"
#include "quorrel_base/try.hpp"

namespace daxo_app_shared::posts {

namespace {

constexpr TextId kPostsNeedSession{13, 1231};  // "Posts require a ready signed-in session."
constexpr TextId kLoadingPosts{13, 1215};      // "Loading posts..."
constexpr TextId kLoadingMorePosts{13, 1216};  // "Loading more posts..."

std::string_view text_at(const std::vector<std::string>& texts, std::size_t i) {
  return i < texts.size() ? daxo::trim_unicode_whitespace(texts[i]) : std::string_view();
}

}  // namespace

std::string_view posts_operation(std::uint8_t tab) noexcept { return tab == 1 ? kPostsListFollowing : kPostsListAll; }

std::string_view post_id(const PostRecord& post) { return text_at(post.p3, 1); }
std::string_view post_body(const PostRecord& post) { return text_at(post.p3, 3); }
std::string_view post_created(const PostRecord& post) { return text_at(post.p3, 4); }
std::string_view post_count(const PostRecord& post, std::size_t row, std::size_t text) {
  return row < post.p4.size() ? text_at(post.p4[row], text) : std::string_view();
}
std::string_view post_author(const PostRecord& post) { return post_count(post, 3, 0); }
std::string_view post_author_line(const PostRecord& post) { return post_count(post, 3, 1); }

std::uint64_t posts_total_from_text(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

bool posts_session_complete(const zrcore::SessionCredentials& session) noexcept {
  return !session.primary_login_identifier.empty() && !session.session_token.empty() && !session.user_uuid.empty();
}

daxo::async::Task<daxo::Result<RObj>> posts_call(PostsClient client, std::string operation,
                                                 std::vector<std::string> p3) {
  if (!posts_session_complete(client.session))
    co_return daxo::make_error_owned(std::string(kPostsClientNotAuthenticated));
  RObj request;
  request.req = operation;
  request.p1 = client.session.user_uuid;
  request.p2 = client.session.session_token;
  request.p3 = std::move(p3);
  // The executor runs the rejected-session step for the identity in p1/p2,
  // both for a rejecting status reply and for a "Fail" below HTTP 400.
  daxo::Result<RObj> reply = co_await zrcore::zrcore_request(std::move(client.service), operation, std::move(request));
  DAXO_CO_TRY_STATUS(reply);
  if (reply->req == operation && reply->p1 == "Success") co_return std::move(reply).value();
  co_return daxo::make_error_owned(response_message_for_code(*reply, operation + " failed"));
}

PostsPage posts_page_from_reply(RObj reply, std::uint64_t offset, std::uint64_t limit) {
  PostsPage page;
  page.total = reply.p3.empty() ? 0 : posts_total_from_text(reply.p3[0]);
  page.posts = std::move(reply.p6);
  page.offset = offset;
  page.limit = limit;
  return page;
}

daxo::async::Task<daxo::Result<PostsPage>> posts_list(PostsClient client, std::uint8_t tab, std::uint64_t offset) {
  std::vector<std::string> window;
  window.push_back(std::to_string(offset));
  window.push_back(std::to_string(kPostsPageSize));
  daxo::Result<RObj> reply =
      co_await posts_call(std::move(client), std::string(posts_operation(tab)), std::move(window));
  DAXO_CO_TRY_STATUS(reply);
  PostsPage page = posts_page_from_reply(std::move(reply).value(), offset, kPostsPageSize);
  page.tab = tab;
  co_return page;
}

daxo::Status start_posts_load(const PostsTaskSlotHandle& slot, const PostsSessionSource& session, std::uint8_t tab,
                              std::uint64_t offset) {
  zrcore::SessionCredentials copy = session ? session() : session_credentials_clone();
  if (!posts_session_complete(copy)) return daxo::make_error_owned(ui_string(kPostsNeedSession));
  PostsClient client{std::move(copy), shared_service_client()};
  return spawn_client_task(slot, ui_string(offset == 0 ? kLoadingPosts : kLoadingMorePosts),
                           posts_list(std::move(client), tab, offset));
}

void posts_feed_reset(PostsTaskSlot& slot) { client_task_slot_reset(slot); }

}  // namespace daxo_app_shared::posts
