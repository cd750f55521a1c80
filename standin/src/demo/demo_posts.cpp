// The demo's posts: "All Posts" and "Following" ("API_PostsListAll",
// "API_PostsListFollowing"), a page at a time. The request carries the
// caller's user UUID and session token in p1/p2 and the offset and page size
// in p3; only a signed-in caller is answered. The reply's p3 holds the
// list's total and p6 one envelope per post: p3 = kind, id, author UUID,
// text, creation time; p4 = the likes, support and laugh counts, then the
// comments, shares and impressions, an empty row, then the author's name and
// handle line.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "demo/demo_services.hpp"

namespace daxo::standin::demo {

namespace {

constexpr const char* kPostsRefused = "200003";
constexpr const char* kPostsMalformed = "Malformed posts request";
constexpr std::uint64_t kMostPerPage = 50;

struct DemoAuthor {
  const char* uuid;
  const char* name;
  const char* handle;
  bool followed;
};

constexpr DemoAuthor kAuthors[] = {
    {"0190d3a0-7c1e-7000-8000-00000000b101", "Mira Lindqvist", "@mira", true},
    {"0190d3a0-7c1e-7000-8000-00000000b102", "Tomás Herrera", "@tomas.h", false},
    {"0190d3a0-7c1e-7000-8000-00000000b103", "Priya Raman", "@priya", true},
    {"0190d3a0-7c1e-7000-8000-00000000b104", "Jonas Becker", "", false},
    {"0190d3a0-7c1e-7000-8000-00000000b105", "Aiko Tanaka", "@aiko", true},
};

constexpr const char* kTexts[] = {
    "Blocked two mornings a week for deep work. The calendar looks calmer already.",
    "Team offsite moved to Thursday, the room is booked from nine.",
    "Finally tried the weekly view with colours per calendar. Much easier to scan.",
    "Reminder to self: the quarterly review needs the numbers by Friday.",
    "Ran 5 km before the stand-up. Habit streak: 12 days.",
    "Shared the family calendar with my sister, school holidays are in.",
    "Lunch break moved to 13:00 so the afternoon meetings line up.",
    "Booked the dentist for next month and set a reminder a day before.",
};

// The demo's posts, newest first: 57 in all, those of followed authors in
// the "Following" list.
std::vector<RObj> demo_posts(bool following) {
  std::vector<RObj> out;
  constexpr int kPosts = 57;
  for (int i = 0; i < kPosts; ++i) {
    const DemoAuthor& a = kAuthors[i % std::size(kAuthors)];
    if (following && !a.followed) continue;
    RObj post;
    post.req = "Post";
    post.p1 = "Success";
    const int day = 28 - (i / 3) % 28, hour = 8 + (i * 5) % 10;
    char created[32];
    std::snprintf(created, sizeof created, "2026-12-%02d %02d:%02d", day, hour, (i * 17) % 60);
    post.p3 = {"post", "demo-post-" + std::to_string(1000 + kPosts - i), a.uuid, kTexts[i % std::size(kTexts)],
               created};
    post.p4 = {{std::to_string((i * 7) % 40), std::to_string((i * 3) % 9), std::to_string(i % 5)},
               {std::to_string((i * 11) % 17), "0", std::to_string(120 + i * 13)},
               {},
               {a.name, a.handle}};
    out.push_back(std::move(post));
  }
  return out;
}

// A count as the client writes it: decimal digits only.
std::optional<std::uint64_t> count_of(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint64_t v = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

}  // namespace

void DemoServices::install_posts() {
  for (const bool following : {false, true}) {
    const std::string op = following ? "API_PostsListFollowing" : "API_PostsListAll";
    services_.on(op, [this, op, posts = demo_posts(following)](const ServiceCall& call) {
      if (!session_ok(*call.request)) return ServiceReply::fail(op, kPostsRefused);
      const std::vector<std::string>& p3 = call.request->p3;
      if (p3.size() != 2) return ServiceReply::fail(op, kPostsMalformed);
      const std::optional<std::uint64_t> offset = count_of(p3[0]), limit = count_of(p3[1]);
      if (!offset || !limit || *limit == 0 || *limit > kMostPerPage) return ServiceReply::fail(op, kPostsMalformed);
      RObj r;
      r.req = op;
      r.p1 = "Success";
      r.p3 = {std::to_string(posts.size())};
      for (std::uint64_t i = *offset; i < posts.size() && i < *offset + *limit; ++i) r.p6.push_back(posts[i]);
      return ServiceReply::envelope(r);
    });
  }
}

}  // namespace daxo::standin::demo
