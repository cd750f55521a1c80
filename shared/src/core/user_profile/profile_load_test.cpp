// The own and peer profile loads against the services stand-in: the real
// authenticated request path, the real media download and decoder.
#include "core/user_profile/profile_load.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/zrCore/account/tests/account_test_session.hpp"
#include "session_cache/tests/test_sign_in.hpp"
#include "quorrel_image_processing/processing.hpp"

namespace daxo_app_shared::user_profile {
namespace {

using daxo::standin::RecordedRequest;
using daxo::standin::ReplyGate;
using daxo::standin::ScriptedReply;
using daxo::standin::ServiceReply;

// The width is widened before multiplying, so the buffer size is not computed in 32 bits. A failed
// encoding gives an empty string.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x80);
  auto encoded = daxo::quorrel_image_processing::encode_png_rgba(rgba, w, h);
  return encoded.ok() ? std::string(encoded->begin(), encoded->end()) : std::string();
}

// The outcome comes last because it is rarely changed; a "Fail" reply therefore has to spell out
// p4 as well.
RObj envelope(std::string op, std::vector<std::string> p3, std::vector<std::vector<std::string>> p4 = {},
              std::string outcome = "Success") {
  RObj r;
  r.req = std::move(op);
  r.p1 = std::move(outcome);
  r.p3 = std::move(p3);
  r.p4 = std::move(p4);
  return r;
}

class ProfileLoad : public zrcore::testing::AccountTestSession {
 protected:
  void SetUp() override {
    AccountTestSession::SetUp();
    {
      // The lock covers the copy alone and is released before the client is redirected.
      SessionStateLock session = lock_session_state();
      saved_client_ = session->service_client;
    }
    testing::point_service_client_at(standin.base_url());
    sign_in(ready_checkpoint());
    ServiceSettings settings;
    settings.media_host = standin.base_url();
    set_service_settings_for_tests(settings);
    // The sizes exceed the decoder bounds, so scaling shows: the 800 pixel picture comes out 512
    // wide for the own profile and 720 for a peer, and the 1800 pixel banner 1024 wide for the own
    // profile.
    serve("/m/pic.png", png(800, 800), "pt");
    serve("/m/banner.png", png(1800, 600), "bt");
    // Answered with status 200 and an image type, so the download succeeds and the decoding is
    // what fails.
    serve("/m/broken.png", "not an image", "bt");
  }
  void TearDown() override {
    set_service_settings_for_tests(std::nullopt);
    // The cache is shared by the whole process. A picture left in it could satisfy a later test
    // without a download and upset its count.
    profile_picture_cache_clear();
    {
      SessionStateLock session = lock_session_state();
      session->service_client = saved_client_;
    }
    AccountTestSession::TearDown();
  }
  void serve(const std::string& path, std::string bytes, std::string token) {
    // The counter exists before the server can touch it.
    std::atomic<int>* count = &media_gets[path];
    // The handler keeps copies of the bytes and the token but a pointer to the counter. The
    // pointer holds because std::map does not move its elements when others are added.
    standin.http().route(path, [count, bytes, token](const RecordedRequest& r) {
      // Counted before the token check, so refused downloads are included.
      ++*count;
      if (r.header("x-tovra-token") != token) return ScriptedReply::text(403, "refused");
      return ScriptedReply::text(200, bytes, "image/png");
    });
  }
  std::string url(const std::string& path) const { return standin.base_url() + path; }
  // The "u-1" has to match the signed-in user; the Failures test shows an identity for "u-2" being
  // rejected.
  void serve_identity(std::string handle = "ann", std::string name = "Ann Public", std::string state = "complete") {
    standin.push_reply("EAAPI_GetPublicIdentity",
                       ServiceReply::envelope(envelope("EAAPI_GetPublicIdentity", {"u-1", handle, name, "4", state})));
  }
  // The p4 rows are, in order, the picture, the banner, an empty row and the description. The
  // banner row is address, token, blank header name and the two anchors. The blank name must end
  // up as the default header, since the routes check the token there.
  RObj profile_all_with_rows() {
    return envelope("API_ProfileAll", {"u-1", "Ann", "", "Head", "a@x", "1", "w", "", "", "ex"},
                    {{url("/m/pic.png"), "pt"}, {url("/m/banner.png"), "bt", "", "0.25", "0.75"}, {}, {"Bio"}});
  }
  daxo::Result<ProfileRecord> load() { return run(load_own_profile(session_credentials_clone())); }

  std::map<std::string, std::atomic<int>> media_gets;

 private:
  std::shared_ptr<const ServiceClient> saved_client_;
};

// Both rows lead to a finished download, so neither fallback operation may be called.
TEST_F(ProfileLoad, ProfileRowsGiveBothImagesWithoutFallbacks) {
  standin.push_reply("API_ProfileAll", ServiceReply::envelope(profile_all_with_rows()));
  serve_identity("river7", "", "pending_public_identity");
  standin.push_reply("API_ProfileSmallPic", ServiceReply::envelope(envelope("API_ProfileSmallPic", {"t", "h", "u"})));
  daxo::Result<ProfileRecord> got = load();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const ProfileRecord& r = *got;
  // The identity merged: its (empty) display name, the handle in the header.
  EXPECT_EQ(r.fields.display_name, "");
  EXPECT_EQ(r.fields.headline, "Head");
  EXPECT_EQ(r.fields.description, "Bio");
  ASSERT_TRUE(r.fields.public_identity.has_value());
  // With an empty display name the handle fills both header texts.
  EXPECT_EQ(r.header_reply->p3[0], "@river7");
  EXPECT_EQ(r.header_reply->p3[1], "@river7");
  ASSERT_TRUE(r.small_picture_reply.has_value());
  ASSERT_TRUE(r.picture_bytes && r.picture_image);
  EXPECT_EQ(r.picture_image->width, 512u);
  ASSERT_TRUE(r.banner_bytes && r.banner_image);
  EXPECT_EQ(r.banner_image->width, 1024u);
  EXPECT_FLOAT_EQ(r.banner_anchor_x, 0.25f);
  EXPECT_FLOAT_EQ(r.banner_anchor_y, 0.75f);
  EXPECT_TRUE(standin.calls_of("API_ProfilePic").empty());
  EXPECT_TRUE(standin.calls_of("API_ProfileBanner").empty());
  // Every request went with the session's identity.
  for (const char* op : {"API_ProfileAll", "API_ProfileSmallPic"}) {
    auto calls = standin.calls_of(op);
    ASSERT_EQ(calls.size(), 1u) << op;
    EXPECT_EQ(calls[0].request->p1, "u-1");
    EXPECT_EQ(calls[0].request->p2, "tok-1");
  }
}

TEST_F(ProfileLoad, WithoutRowsTheFallbacksNameTheFiles) {
  // Without p4 rows the record names no files, which sends the load to both fallback operations.
  standin.push_reply("API_ProfileAll", ServiceReply::envelope(envelope("API_ProfileAll", {"u-1", "Ann"})));
  serve_identity();
  // A failing small picture does not fail the load.
  standin.push_reply("API_ProfileSmallPic", ServiceReply::http_status(503));
  // The header name is a single space, so the default header is used; the reference checked below
  // shows it filled in.
  standin.push_reply("API_ProfilePic", ServiceReply::envelope(envelope("API_ProfilePic", {"pt", " ", url("/m/pic.png")})));
  // The token "bt" sits in the p4 row because p3 begins with the anchors. "wide" is not a number
  // and turns into 0.5, the middle.
  standin.push_reply("API_ProfileBanner", ServiceReply::envelope(envelope("API_ProfileBanner",
                                                                          {"0.3", "wide", url("/m/broken.png")},
                                                                          {{"bt"}})));
  daxo::Result<ProfileRecord> got = load();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->fields.display_name, "Ann Public");
  EXPECT_FALSE(got->small_picture_reply.has_value());
  EXPECT_EQ(got->picture_ref, (MediaCdnRequest{url("/m/pic.png"), "pt", "x-tovra-token"}));
  EXPECT_TRUE(got->picture_image);
  // The banner's file does not decode: bytes kept, no image, its anchors.
  ASSERT_TRUE(got->banner_bytes);
  EXPECT_FALSE(got->banner_image);
  EXPECT_FLOAT_EQ(got->banner_anchor_x, 0.3f);
  EXPECT_FLOAT_EQ(got->banner_anchor_y, 0.5f);
  EXPECT_EQ(standin.calls_of("API_ProfilePic").size(), 1u);
  EXPECT_EQ(standin.calls_of("API_ProfileBanner").size(), 1u);
}

TEST_F(ProfileLoad, AFallbackWithoutAUsableUrlMeansNoFile) {
  // The profile's own picture row fails to download (refused token): the
  // fallback is asked, answers without a URL, and the load still succeeds.
  standin.push_reply("API_ProfileAll", ServiceReply::envelope(envelope("API_ProfileAll", {"u-1", "Ann"},
                                                                       {{url("/m/pic.png"), "wrong"}})));
  serve_identity();
  // Three texts are present, but the address is just spaces, which counts as no file.
  standin.push_reply("API_ProfilePic", ServiceReply::envelope(envelope("API_ProfilePic", {"pt", "", "  "})));
  // The echo is right and the outcome is "Fail", so this too means no file and does not fail the
  // load.
  standin.push_reply("API_ProfileBanner", ServiceReply::envelope(envelope("API_ProfileBanner", {}, {}, "Fail")));
  daxo::Result<ProfileRecord> got = load();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_FALSE(got->picture_bytes);
  // The reference from the profile row survives, since the fallback offered nothing to replace it.
  EXPECT_EQ(got->picture_ref->token, "wrong");
  EXPECT_FALSE(got->banner_ref.has_value());
  // The one download is the refused attempt; the fallback started no second.
  EXPECT_EQ(media_gets["/m/pic.png"], 1);
}

TEST_F(ProfileLoad, Failures) {
  // An empty optional queues nothing, for a request whose answer the case does not depend on or
  // does not reach. `text` is a part of the expected error.
  struct Case {
    const char* name;
    std::optional<ServiceReply> all, identity, pic;
    std::string text;
  };
  // Without rows there is no picture download, so the load goes straight to the picture fallback
  // that the last two cases break.
  const RObj no_rows = envelope("API_ProfileAll", {"u-1"});
  const RObj identity = envelope("EAAPI_GetPublicIdentity", {"u-1", "ann", "Ann", "4", "complete"});
  // The rows follow the load's own order: the profile is refused, the identity belongs to another
  // user, the fallback echoes a foreign operation, the fallback request fails.
  const Case cases[] = {
      {"refused", ServiceReply::envelope(envelope("API_ProfileAll", {}, {}, "Fail")), ServiceReply::envelope(identity), {},
       "API_ProfileAll failed: "},
      {"identity", ServiceReply::envelope(no_rows),
       ServiceReply::envelope(envelope("EAAPI_GetPublicIdentity", {"u-2", "ann", "Ann", "4", "complete"})), {},
       "Invalid public identity response"},
      {"wrong echo", ServiceReply::envelope(no_rows), ServiceReply::envelope(identity),
       ServiceReply::envelope(envelope("API_Other", {})), "API_ProfilePic failed: unexpected response API_Other"},
      {"fallback transport", ServiceReply::envelope(no_rows), ServiceReply::envelope(identity),
       ServiceReply::http_status(503), "API_ProfilePic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.all) standin.push_reply("API_ProfileAll", *c.all);
    if (c.identity) standin.push_reply("EAAPI_GetPublicIdentity", *c.identity);
    if (c.pic) standin.push_reply("API_ProfilePic", *c.pic);
    daxo::Result<ProfileRecord> got = load();
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().to_string().find(c.text), std::string::npos) << got.error().to_string();
  }
  // The picture fallback comes before the banner's and its error ends the load, so the banner is
  // not asked for in any case.
  EXPECT_TRUE(standin.calls_of("API_ProfileBanner").empty());
}

TEST_F(ProfileLoad, TheFirstThreeRequestsRunTogether) {
  // Two of the three first replies share this gate. The identity is left free, so the test can see
  // it answered while the others wait.
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("API_ProfileAll", ServiceReply::envelope(profile_all_with_rows()).held_by(gate));
  serve_identity();
  standin.push_reply("API_ProfileSmallPic",
                     ServiceReply::envelope(envelope("API_ProfileSmallPic", {})).held_by(gate));
  std::optional<daxo::Result<ProfileRecord>> got;
  // The load blocks until it is done, so it needs its own thread while this one opens the gate.
  // The checks before the join do not stop the test: returning early would destroy a joinable
  // thread, which terminates the process.
  std::thread loader([&] { got = load(); });
  // Both held replies are waiting while the identity has been answered.
  EXPECT_TRUE(gate->wait_until_held(2));
  EXPECT_TRUE(standin.wait_for_calls(1, "EAAPI_GetPublicIdentity"));
  gate->release();
  loader.join();
  // Read after the join, so the loader's write to `got` is complete.
  ASSERT_TRUE(got && got->ok());
}

// Reuses the media routes, the sign-in and the clean-up of ProfileLoad for the other load.
class PeerLoad : public ProfileLoad {
 protected:
  daxo::Result<PeerProfileRecord> load_peer(const PeerProfileTarget& target) {
    return run(load_peer_profile(session_credentials_clone(), target));
  }
};

TEST_F(PeerLoad, PictureThroughTheCacheBannerDirect) {
  // The target supplies texts the reply leaves empty: its "Designer" becomes the headline, while
  // the reply's "Bo Lind" wins over "Bo".
  const PeerProfileTarget target{"u-7", "Bo", "Designer", {}};
  // This reply is flat: p3[10] and p3[11] are the picture's address and token, p3[12] and p3[13]
  // the banner's, and the anchors follow. The anchor "25" is read as a percentage and gives 0.25.
  const RObj reply = envelope("API_PeerProfile", {"u-7", "Bo Lind", "", "", "", "", "", "", "", "", url("/m/pic.png"),
                                                  "pt", url("/m/broken.png"), "bt", "25", "0.5"});
  // Queued twice because the profile itself is requested on each load; what the second load saves
  // is the picture download.
  standin.push_reply("API_PeerProfile", ServiceReply::envelope(reply));
  standin.push_reply("API_PeerProfile", ServiceReply::envelope(reply));
  for (int i = 0; i < 2; ++i) {
    daxo::Result<PeerProfileRecord> got = load_peer(target);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got->display_name, "Bo Lind");
    EXPECT_EQ(got->headline, "Designer");
    ASSERT_TRUE(got->picture_image);
    EXPECT_EQ(got->picture_image->width, 720u);
    // The banner downloads but does not decode: no image, no error.
    EXPECT_FALSE(got->banner_image);
    EXPECT_FLOAT_EQ(got->banner_anchor_x, 0.25f);
  }
  // The second load took the picture from the cache; the banner is fetched
  // each time.
  EXPECT_EQ(media_gets["/m/pic.png"], 1);
  EXPECT_EQ(media_gets["/m/broken.png"], 2);
  auto calls = standin.calls_of("API_PeerProfile");
  ASSERT_EQ(calls.size(), 2u);
  // The target's key is the request's sole argument.
  EXPECT_EQ(calls[0].request->p3, std::vector<std::string>{"u-7"});
}

TEST_F(PeerLoad, RefusedReplyFails) {
  standin.push_reply("API_PeerProfile", ServiceReply::envelope(envelope("API_PeerProfile", {}, {}, "Fail")));
  daxo::Result<PeerProfileRecord> got = load_peer(PeerProfileTarget{"u-7", "", "", {}});
  ASSERT_FALSE(got.ok());
  // rfind with position 0 can match at the start alone, so this checks that the error begins with
  // the text.
  EXPECT_EQ(got.error().to_string().rfind("API_PeerProfile failed: ", 0), 0u) << got.error().to_string();
}

}  // namespace
}  // namespace daxo_app_shared::user_profile
