// The posts client: one page of one of the two feeds ("All Posts",
// "Following") from the application server, asked for in a client task and
// delivered to the feed's task slot.
//
// Requests carry the session's user UUID and token in `p1`/`p2` and the
// offset and page size in `p3`. They go through the authenticated request
// executor, so a reply that rejects the session runs the rejected-session
// step for the credentials the request was sent with: a late rejection of an
// older session never signs a newer account out. Nothing is retried here.
//
// Locks: the client-state lock only to copy the session, the slot's lock only
// to change the slot; none across the network wait.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_task/client_task.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::posts {

inline constexpr std::string_view kPostsListAll = "API_PostsListAll";
inline constexpr std::string_view kPostsListFollowing = "API_PostsListFollowing";
inline constexpr std::uint64_t kPostsPageSize = 20;
// Tab 0: "All Posts"; tab 1: "Following".
inline constexpr std::uint8_t kPostsTabCount = 2;

inline constexpr std::string_view kPostsClientNotAuthenticated = "Posts client is not authenticated";

// The operation of a tab (anything but 1 is "All Posts").
std::string_view posts_operation(std::uint8_t tab) noexcept;

// What a posts request is made with.
struct PostsClient {
  zrcore::SessionCredentials session;
  ServiceClient service;
};

// One post: the server's envelope, read by position. Texts are trimmed of
// surrounding white space when read; a missing position reads as empty.
using PostRecord = RObj;

std::string_view post_id(const PostRecord& post);           // p3[1]: also the duplicate key
std::string_view post_body(const PostRecord& post);         // p3[3]
std::string_view post_created(const PostRecord& post);      // p3[4]
std::string_view post_author(const PostRecord& post);       // p4[3][0]
std::string_view post_author_line(const PostRecord& post);  // p4[3][1]
// p4[row][text]: likes (0,0), support (0,1), laugh (0,2), comments (1,0),
// impressions (1,2).
std::string_view post_count(const PostRecord& post, std::size_t row, std::size_t text);

// The successful result of one list task.
struct PostsPage {
  std::vector<PostRecord> posts;  // in reply order
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = kPostsPageSize;
  std::uint8_t tab = 0;
};

using PostsTaskSlot = ClientTaskSlot<PostsPage>;
using PostsTaskSlotHandle = ClientTaskSlotHandle<PostsPage>;
using PostsTaskResult = ClientTaskOutcome<PostsPage>;

// A list's total as the server writes it: an optional "+" and decimal digits
// only; anything else (empty, a sign, white space, beyond 64 bits) reads 0.
std::uint64_t posts_total_from_text(std::string_view text) noexcept;

// Sends `operation` with `p3` for the client's session and yields the reply
// when it is a "Success" echo of the operation (an empty `req` counts as the
// echo). Fails with "Posts client is not authenticated" (nothing sent) for an
// incomplete session, with the executor's errors, or with the reply's
// response message ("<operation> failed" when it has none).
daxo::async::Task<daxo::Result<RObj>> posts_call(PostsClient client, std::string operation,
                                                 std::vector<std::string> p3);

// The page of a reply: its posts moved out of `p6`, its total from `p3[0]`.
PostsPage posts_page_from_reply(RObj reply, std::uint64_t offset, std::uint64_t limit);

// The list task's job: one page of `tab` from `offset`.
daxo::async::Task<daxo::Result<PostsPage>> posts_list(PostsClient client, std::uint8_t tab, std::uint64_t offset);

// Where the signed-in session is read from (default: the client state's).
using PostsSessionSource = std::function<zrcore::SessionCredentials()>;
// Whether a session has a login identifier, a token and a user UUID.
bool posts_session_complete(const zrcore::SessionCredentials& session) noexcept;

// Starts a page load of `tab` from `offset` in `slot` with the status
// "Loading posts..." (offset 0) or "Loading more posts...". Refused with
// "Posts require a ready signed-in session." for an incomplete session and
// with "task already in progress" while the slot's task runs (which is left
// alone).
daxo::Status start_posts_load(const PostsTaskSlotHandle& slot, const PostsSessionSource& session, std::uint8_t tab,
                              std::uint64_t offset);

// Abandons the slot's task and result; an idle, empty slot is left alone and
// nobody is woken.
void posts_feed_reset(PostsTaskSlot& slot);

}  // namespace daxo_app_shared::posts
