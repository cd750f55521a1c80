#include "media_cdn/media_request.hpp"

#include <gtest/gtest.h>

namespace daxo_app_shared {
namespace {

RObj reply(std::string p2, std::vector<std::string> p3 = {}, std::vector<RObj::Row> p4 = {}) {
  RObj r;
  r.req = "API_UpdateProfilePic";
  r.p1 = "Success";
  r.p2 = std::move(p2);
  r.p3 = std::move(p3);
  r.p4 = std::move(p4);
  return r;
}

const char* kUrl = "https://media.example/p/1.jpg";

TEST(MediaRequest, FieldsFromReply) {
  struct Case {
    RObj reply;
    std::optional<MediaRequest> expected;
  } cases[] = {
      {reply("  ", {"t", "X-Media-Token"}, {{"t2", "h2"}}), std::nullopt},
      {reply(std::string(" ") + kUrl + "\n", {"p3t", "p3h"}, {{"tok", "X-Media-Token"}}),
       MediaRequest{kUrl, "tok", "X-Media-Token"}},
      {reply(kUrl, {"only"}), MediaRequest{kUrl, "only", "x-tovra-token"}},
      {reply(kUrl, {"p3t", "X-Media-Token"}, {{}}), MediaRequest{kUrl, "p3t", "X-Media-Token"}},
      // One column in p4: token from p4, header from p3's second text.
      {reply(kUrl, {"p3t", "X-Media-Token"}, {{" tok "}}), MediaRequest{kUrl, " tok ", "X-Media-Token"}},
      {reply(kUrl, {"t", "   "}), MediaRequest{kUrl, "t", "x-tovra-token"}},
      {reply(kUrl, {"t", " X-Media-Token "}), MediaRequest{kUrl, "t", " X-Media-Token "}},
      {reply(kUrl), MediaRequest{kUrl, "", "x-tovra-token"}},
  };
  for (const Case& c : cases) EXPECT_EQ(media_request_fields_from_reply(c.reply), c.expected) << c.reply.p2;
}

TEST(MediaRequest, TokenGoesOnlyToConfiguredHostsInAKnownHeader) {
  ServiceSettings s;
  s.media_host = "https://media.example";
  s.app_server = "https://cal.example:8443/base";
  s.identity_server = "http://127.0.0.1:9000";
  struct Case {
    const char* url;
    const char* header;
    bool allowed;
  } cases[] = {
      {"https://media.example/p/1.jpg", "x-tovra-token", true},
      {"https://MEDIA.example:443/p/1.jpg", "X-TOVRA-TOKEN", true},
      {"https://media.example/p/1.jpg", "x-media-token", true},
      {"https://cal.example:8443/pic", "X-Media-Token", true},
      {"http://127.0.0.1:9000/pic", "x-tovra-token", true},
      {"https://media.example/p/1.jpg", "Authorization", false},
      {"https://media.example/p/1.jpg", " x-tovra-token ", false},
      {"http://media.example/p/1.jpg", "x-tovra-token", false},
      {"https://evil.example/p/1.jpg", "x-tovra-token", false},
      {"https://media.example.evil.example/p", "x-tovra-token", false},
      {"https://cal.example/pic", "x-tovra-token", false},  // other port
      {"https://u@media.example/p", "x-tovra-token", false},
      {"http://127.0.0.1:9001/pic", "x-tovra-token", false},
      {"not a url", "x-tovra-token", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_request_allowed(MediaRequest{c.url, "tok", c.header}, s), c.allowed)
        << c.url << " " << c.header;
  }
  EXPECT_EQ(media_request_from_reply(reply(kUrl, {"tok"}), s), (MediaRequest{kUrl, "tok", "x-tovra-token"}));
  EXPECT_EQ(media_request_from_reply(reply("https://evil.example/x", {"tok"}), s), std::nullopt);
  // Nothing configured: nothing is allowed.
  EXPECT_EQ(media_request_from_reply(reply(kUrl, {"tok"}), ServiceSettings{}), std::nullopt);
}

}  // namespace
}  // namespace daxo_app_shared
