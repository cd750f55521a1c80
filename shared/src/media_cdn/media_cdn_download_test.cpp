#include "media_cdn/media_cdn_download.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/http_server.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared {
namespace {

namespace ns = daxo::quorrel_app::native_services;
using daxo::standin::RecordedRequest;
using daxo::standin::ScriptedReply;
using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(MediaCdnHeaders, TokenHeaders) {
  struct Case {
    const char* token;
    const char* header;
    Headers expected;
  } cases[] = {
      {"  ", "x-tovra-token", {{"Accept", "*/*"}}},
      {" tok ", "", {{"Accept", "*/*"}, {"x-tovra-token", "tok"}, {"X-Media-Token", "tok"}}},
      {"tok", " X-Tovra-Token ", {{"Accept", "*/*"}, {"X-Tovra-Token", "tok"}, {"X-Media-Token", "tok"}}},
      {"tok", "X-MEDIA-TOKEN", {{"Accept", "*/*"}, {"X-MEDIA-TOKEN", "tok"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(media_cdn_headers(c.token, c.header), c.expected) << c.header;
  EXPECT_EQ(media_token_header_name("  "), "x-tovra-token");
  EXPECT_EQ(media_token_header_name(" X-Media-Token "), "x-media-token");
  const MediaCdnRequest r = media_cdn_request("u", "t");
  EXPECT_EQ(r.header_name, "x-tovra-token");
}

class MediaCdn : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(native.services);
    profile_picture_cache_clear();
    media.route("/p/a.png", [this](const RecordedRequest&) {
      ++served;
      return ScriptedReply::text(200, "picture-a", "image/png");
    });
    media.route("/p/none", [](const RecordedRequest&) { return ScriptedReply::text(204, ""); });
    media.route("/p/same", [](const RecordedRequest&) { return ScriptedReply::text(304, ""); });
    media.route("/p/gone", [](const RecordedRequest&) { return ScriptedReply::text(404, "no"); });
    media.route("/p/big", [](const RecordedRequest&) {
      return ScriptedReply::text(200, std::string(4096, 'x'), "image/png");
    });
    media.route("/p/away", [this](const RecordedRequest&) {
      return ScriptedReply::redirect(302, foreign.url("/stolen"));
    });
    media.set_fallback([this](const RecordedRequest& r) {
      ++served;
      if (failing.load()) return ScriptedReply::text(500, "down");
      return ScriptedReply::text(200, "bytes of " + r.path, "image/png");
    });
    foreign.set_fallback([](const RecordedRequest&) { return ScriptedReply::text(200, "stolen", "image/png"); });
    settings.media_host = media.base_url();
  }
  void TearDown() override {
    profile_picture_cache_clear();
    clear_native_services();
  }
  template <class T>
  T run(daxo::async::Task<T> task) {
    return daxo::async::block_on(*ns::native_runtime(), std::move(task));
  }
  daxo::Result<std::string> download(MediaCdnRequest r, MediaDownloadOptions o = {}) {
    return run(media_cdn_download(std::move(r), settings, o));
  }
  PictureBytes fetch(std::string url, std::string token = "tok", std::string header = "x-tovra-token") {
    return run(fetch_profile_picture(MediaCdnRequest{std::move(url), std::move(token), std::move(header)}, settings));
  }

  daxo::standin::TestNativeServices native;
  daxo::standin::HttpServer media;
  daxo::standin::HttpServer foreign;
  ServiceSettings settings;
  std::atomic<int> served{0};
  std::atomic<bool> failing{false};
};

TEST_F(MediaCdn, SendsTheTrimmedTokenUnderItsHeadersToTheParsedAddress) {
  auto body = download(MediaCdnRequest{"  " + media.url("/p/a.png") + "\n", " tok ", "X-Tovra-Token"});
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "picture-a");
  const auto seen = media.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  EXPECT_EQ(seen[0].header_values("x-tovra-token"), std::vector<std::string>{"tok"});
  EXPECT_EQ(seen[0].header_values("X-Media-Token"), std::vector<std::string>{"tok"});
  // X-Media-Token as the header: once, under its own name.
  ASSERT_TRUE(download(MediaCdnRequest{media.url("/p/a.png"), "tok", "x-media-TOKEN"}).ok());
  EXPECT_EQ(media.requests()[1].header_values("X-Media-Token").size(), 1u);
  EXPECT_FALSE(media.requests()[1].has_header("x-tovra-token"));
  // A blank token sends no token header.
  ASSERT_TRUE(download(MediaCdnRequest{media.url("/p/a.png"), " ", "x-tovra-token"}).ok());
  EXPECT_FALSE(media.requests()[2].has_header("x-tovra-token"));
  EXPECT_FALSE(media.requests()[2].has_header("X-Media-Token"));
}

TEST_F(MediaCdn, FailuresNameTheShownAddressOnly) {
  const std::string secret_url = "http://user:pw@127.0.0.1:1/p?sig=secret";
  struct Case {
    MediaCdnRequest request;
    std::string message;
  } cases[] = {
      {{" \t", "tok", ""}, "CDN URL missing"},
      {{media.url("/p/none"), "tok", ""}, "CDN GET returned no bytes"},
      {{media.url("/p/same"), "tok", ""}, "CDN GET returned HTTP 304"},
      {{media.url("/p/gone"), "tok", ""}, "CDN GET returned HTTP 404"},
      {{foreign.url("/p/a.png"), "tok", ""}, "CDN URL not allowed: " + foreign.url("/p/a.png")},
      {{foreign.url("/p/a.png"), "", ""}, "CDN URL not allowed: " + foreign.url("/p/a.png")},
      {{media.url("/p/a.png?sig=secret"), "tok", "Authorization"}, "CDN URL not allowed: " + media.url("/p/a.png")},
      {{secret_url, "tok", ""}, "CDN URL not allowed: http://127.0.0.1:1/p"},
      {{"notaurl?sig=secret", "tok", ""}, "invalid CDN URL: "},
  };
  for (const Case& c : cases) {
    auto body = download(c.request);
    ASSERT_FALSE(body.ok()) << c.request.url;
    const std::string shown = body.error().to_string();
    EXPECT_TRUE(shown.starts_with(c.message)) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("pw"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("tok"), std::string::npos) << shown;
  }
  // Plain http to a host that is not loopback never carries the token.
  settings.media_host = "http://media.example";
  EXPECT_FALSE(download(MediaCdnRequest{"http://media.example/p.png", "tok", ""}).ok());
  EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(MediaCdn, ARedirectToAnotherOriginCarriesNoToken) {
  auto body = download(MediaCdnRequest{media.url("/p/away"), "tok", "x-tovra-token"});
  ASSERT_TRUE(body.ok()) << body.error().message();
  const auto seen = foreign.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("x-tovra-token"));
  EXPECT_FALSE(seen[0].has_header("X-Media-Token"));
}

TEST_F(MediaCdn, ABodyAboveTheLimitFails) {
  auto body = download(MediaCdnRequest{media.url("/p/big"), "tok", ""}, MediaDownloadOptions{.body_limit = 1024});
  ASSERT_FALSE(body.ok());
  EXPECT_NE(body.error().to_string().find("1024"), std::string::npos) << body.error().to_string();
  EXPECT_TRUE(download(MediaCdnRequest{media.url("/p/big"), "tok", ""}).ok());
}

TEST_F(MediaCdn, CacheKeysAndFailures) {
  const std::string a = media.url("/p/a.png");
  ASSERT_TRUE(fetch(a, "t1"));
  ASSERT_TRUE(fetch(a, "t2"));  // another token: another entry
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(profile_picture_cache_usage().entries, 2u);
  // The header name's case and blanks around the parts name the same entry.
  PictureBytes first = fetch(" " + a + " ", " t1 ", "X-TOVRA-TOKEN");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "picture-a");
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(profile_picture_cache_get(a, "t1", "").get(), first.get());  // shared, not copied
  EXPECT_FALSE(profile_picture_cache_get(a, "T1", ""));                 // the token's case counts
  // A failure is not cached: the next fetch asks again.
  failing = true;
  EXPECT_FALSE(fetch(media.url("/p/f.png")));
  EXPECT_FALSE(fetch(media.url("/p/f.png")));
  EXPECT_EQ(served.load(), 4);
  failing = false;
  EXPECT_TRUE(fetch(media.url("/p/f.png")));
  EXPECT_EQ(served.load(), 5);
  EXPECT_FALSE(fetch("   "));
  EXPECT_FALSE(fetch(foreign.url("/x")));
  EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(MediaCdn, TheOldestGoFirstAndALookupIsAUse) {
  const auto url = [&](int i) { return media.url("/p/" + std::to_string(i)); };
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(fetch(url(i)));
  EXPECT_EQ(served.load(), 128);
  ASSERT_TRUE(profile_picture_cache_get(url(0), "tok", ""));  // 0 is now the most recent
  ASSERT_TRUE(fetch(url(128)));                               // 1 goes
  EXPECT_EQ(profile_picture_cache_usage().entries, 128u);
  EXPECT_TRUE(profile_picture_cache_get(url(0), "tok", ""));
  EXPECT_FALSE(profile_picture_cache_get(url(1), "tok", ""));
  const int before = served.load();
  ASSERT_TRUE(fetch(url(1)));  // downloaded again
  EXPECT_EQ(served.load(), before + 1);
}

TEST(PictureCache, KeepsWithinItsByteBudget) {
  profile_picture_cache_clear();
  const auto big = std::make_shared<const std::string>(40u * 1024u * 1024u, 'p');
  for (int i = 0; i < 4; ++i) profile_picture_cache_insert("https://m/" + std::to_string(i), "t", "", big);
  const PictureCacheUsage usage = profile_picture_cache_usage();
  EXPECT_EQ(usage.entries, 3u);
  EXPECT_LE(usage.bytes, kPictureCacheBytes);
  EXPECT_FALSE(profile_picture_cache_get("https://m/0", "t", ""));
  EXPECT_TRUE(profile_picture_cache_get("https://m/3", "t", ""));
  // The same key replaces, never doubles.
  profile_picture_cache_insert("https://m/3", "t", "X-TOVRA-TOKEN", big);
  EXPECT_EQ(profile_picture_cache_usage().entries, 3u);
  profile_picture_cache_insert("https://m/e", "t", "", std::make_shared<const std::string>());
  EXPECT_FALSE(profile_picture_cache_get("https://m/e", "t", ""));
  profile_picture_cache_clear();
  EXPECT_EQ(profile_picture_cache_usage().bytes, 0u);
}

}  // namespace
}  // namespace daxo_app_shared
