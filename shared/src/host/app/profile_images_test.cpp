// The own page's image refresh and the pushed picture and banner changes,
// with real page states, session copy and media cache, and downloads from a
// loopback media server.
#include "host/app/profile_images.hpp"

#include <gtest/gtest.h>

#include "host/app/tests/slot_wait_test_support.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "session_cache/client_state.hpp"
#include "standin/http_server.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::host {
namespace {

using daxo::standin::RecordedRequest;
using daxo::standin::ScriptedReply;

// Makes a one-coloured image of the given size. The width is widened before multiplying, so the
// byte count is computed in size_t. A failed encoding yields an empty string, which would show up
// later as a missing decoded image.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x60);
  auto encoded = daxo::quorrel_image_processing::encode_png_rgba(rgba, w, h);
  return encoded.ok() ? std::string(encoded->begin(), encoded->end()) : std::string();
}

// Builds a successful push; a test that needs a refused one overwrites `p1` afterwards.
RObj push(std::string op, std::string p2 = "", std::vector<std::string> p3 = {},
          std::vector<std::vector<std::string>> p4 = {}) {
  RObj r;
  r.req = std::move(op);
  r.p1 = "Success";
  r.p2 = std::move(p2);
  r.p3 = std::move(p3);
  r.p4 = std::move(p4);
  return r;
}

TEST(ProfilePushReaders, ReferencesAnchorsAndTheSmallPicture) {
  // A URL of blanks alone gives no reference at all.
  EXPECT_FALSE(pushed_media_request(push("SAPI_ProfilePicEdit", "  ")).has_value());
  // With both sources filled, the `p4` row wins over the `p3` texts, and the URL loses its
  // surrounding blanks.
  EXPECT_EQ(pushed_media_request(push("x", " https://m/p.png ", {"t3", "h3"}, {{"t4", "X-Media-Token"}})),
            (MediaCdnRequest{"https://m/p.png", "t4", "X-Media-Token"}));
  // The row has a token but no header, so the two values come from different places.
  EXPECT_EQ(pushed_media_request(push("x", "u", {"t3", "h3"}, {{"t4"}})), (MediaCdnRequest{"u", "t4", "h3"}));
  // An empty first row counts as no row, so the token comes from `p3`, and the blank header there
  // becomes the default.
  EXPECT_EQ(pushed_media_request(push("x", "u", {"t3", " "}, {{}})), (MediaCdnRequest{"u", "t3", "x-tovra-token"}));
  // No texts and no rows: an empty token and the default header.
  EXPECT_EQ(pushed_media_request(push("x", "u")), (MediaCdnRequest{"u", "", "x-tovra-token"}));

  // Covers a leading blank that spoils the match, missing texts, values outside 0 to 1 that pass
  // unchanged, and an unreadable word with nothing after it.
  const std::pair<std::vector<std::string>, std::pair<float, float>> anchors[] = {
      {{" 0.3", "0.7"}, {0.5f, 0.7f}}, {{}, {0.5f, 0.5f}}, {{"40", "-2"}, {40.0f, -2.0f}}, {{"nope"}, {0.5f, 0.5f}}};
  for (const auto& [texts, want] : anchors) {
    const auto got = pushed_banner_anchors(texts);
    EXPECT_FLOAT_EQ(got.first, want.first);
    EXPECT_FLOAT_EQ(got.second, want.second);
  }
  // Infinity and not-a-number count as readable, so they are passed on and not replaced by 0.5.
  std::pair<float, float> inf = pushed_banner_anchors({"INF", "nan"});
  EXPECT_TRUE(std::isinf(inf.first));
  EXPECT_TRUE(std::isnan(inf.second));

  EXPECT_FALSE(pushed_small_picture_reply(push("SAPI_ProfileSmallPicEdit", " ", {"t"})).has_value());
  // The blank header gives the default name and the URL is trimmed, ending up as the last of the
  // three texts.
  const std::optional<RObj> small = pushed_small_picture_reply(push("SAPI_ProfileSmallPicEdit", " u ", {"t", "  "}));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->req, "API_ProfileSmallPic");
  EXPECT_EQ(small->p2, "200000");
  EXPECT_EQ(small->p3, (std::vector<std::string>{"t", "x-tovra-token", "u"}));
}

// Gives each test a fresh page state, session and media cache, with a loopback server in place of
// the media host. User "uuid-a" owns the header profile, the shown page and the applied results,
// so the owner checks in the code under test pass.
class ProfileImages : public ::testing::Test {
 protected:
  void SetUp() override {
    install_native_services(test.services);
    ServiceSettings settings;
    settings.media_host = media.base_url();
    set_service_settings_for_tests(settings);
    for (const char* path : {"/new-pic.png", "/new-banner.png"}) {
      const bool banner = std::string(path) == "/new-banner.png";
      // Both images are larger than their decode bounds, so the widths checked later, 512 and
      // 1024, prove that the fitting took place.
      const std::string bytes = banner ? png(1800, 600) : png(800, 800);
      media.route(path, [bytes](const RecordedRequest& r) {
        // The server refuses a request without the right token in the default header, so a
        // successful download also proves that the reference's token and header name were sent.
        if (r.header("x-tovra-token") != "mt") return ScriptedReply::text(403, "no");
        return ScriptedReply::text(200, bytes, "image/png");
      });
    }
    media.route("/broken", [](const RecordedRequest&) { return ScriptedReply::text(500, "down"); });
    {
      // Without a header profile the session copy cannot be changed, and pushes with no profile
      // shown would report no change.
      std::lock_guard g(h.session.cache->lock);
      HeaderProfile header;
      header.user_key = "uuid-a";
      h.session.cache->value.account_header = header;
    }
  }
  void TearDown() override {
    // The service settings and the client state are reached through global functions, not through
    // the fixture, so they are put back here for the next test.
    set_service_settings_for_tests(std::nullopt);
    {
      ClientStateLock client = lock_client_state();
      client->profile_small_picture.reset();
    }
    clear_native_services();
  }
  void show(ProfileRecord record, bool edited = false) {
    std::lock_guard g(h.pages.own->lock);
    ProfilePageState& s = h.pages.own->value;
    s.owner_key = "uuid-a";
    // The fields are copied before the record is moved into the page at the end.
    s.fields = record.fields;
    if (edited) {
      // A headline that differs from the record's makes it visible whether a change overwrote the
      // user's typing.
      s.fields.headline = "typed, not saved";
      s.fields_edited = true;
    }
    s.profile = std::move(record);
  }
  // Both references come with their bytes, so nothing counts as missing until a test or a push
  // drops one. The addresses "old-pic" and "old-banner" are therefore not fetched.
  static ProfileRecord shown() {
    ProfileRecord r;
    r.fields.display_name = "Ada";
    r.fields.headline = "Saved";
    r.picture_ref = MediaCdnRequest{"old-pic", "t", "x-tovra-token"};
    r.picture_bytes = std::make_shared<const std::string>("old picture");
    r.banner_ref = MediaCdnRequest{"old-banner", "t", "x-tovra-token"};
    r.banner_bytes = std::make_shared<const std::string>("old banner");
    // Away from the 0.5 default, so a reset of the anchors can be seen.
    r.banner_anchor_x = 0.2f;
    return r;
  }
  std::string url(const std::string& path) const { return media.base_url() + path; }
  ProfilePageState page() { return h.pages.own->get(); }
  // Waits for the page task and applies its result as the host update does.
  void apply_task() {
    // The outcome has to be waited for first, since take_profile_results returns false while the
    // slot has none. Null overlays keep failures from opening a dialog.
    wait_for_outcome(h.pages.own_task, *test.waker);
    ProfilePagesPort port;
    port.store_profile_copy = [this](const ProfileRecord& r) { profile_seed_from_session(h.session, h.media, r); };
    EXPECT_TRUE(take_profile_results(h.pages, port, nullptr, "uuid-a"));
  }

  daxo::standin::TestNativeServices test;
  daxo::standin::HttpServer media;
  ProfileImageHandles h{SessionGroup{}, profile_media_new(), ProfilePages{}};
};

// Follows one push through its whole path: new reference, dropped file, session copy, download,
// and the finished image, with the typed headline checked before and after the download.
TEST_F(ProfileImages, APushedPictureReplacesTheReferenceKeepsEditsAndDownloads) {
  show(shown(), true);
  EXPECT_TRUE(apply_profile_reply(h, push("SAPI_ProfilePicEdit", url("/new-pic.png"), {"mt", ""})));
  ProfilePageState s = page();
  EXPECT_EQ(s.profile->picture_ref, (MediaCdnRequest{url("/new-pic.png"), "mt", "x-tovra-token"}));
  // The old bytes must be gone at once, as their absence is what starts the download.
  EXPECT_FALSE(s.profile->picture_bytes);
  EXPECT_EQ(s.fields.headline, "typed, not saved");
  EXPECT_EQ(s.status_text, "Profile image updated.");
  // The session copy follows; the reload runs in the page's slot.
  std::optional<user_profile::OwnProfileCacheEntry> copy = cached_own_profile(h.session, h.media);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->profile.picture_ref->url, url("/new-pic.png"));
  EXPECT_EQ(shared_status_snapshot(*h.pages.own_task).status, "Loading profile image...");
  apply_task();
  s = page();
  ASSERT_TRUE(s.profile->picture_image);
  // The 800 by 800 source fitted to the picture's bound.
  EXPECT_EQ(s.profile->picture_image->width, 512u);
  EXPECT_EQ(s.fields.headline, "typed, not saved");
  // The file and its fitted image are in the media cache now.
  std::optional<std::vector<std::uint8_t>> file = profile_media_lookup(h.media, "profile-pic:uuid-a");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(profile_image_cached_decode(h.media, "profile-pic:uuid-a", *file, 512), s.profile->picture_image);
  // A blank address changes nothing and starts nothing.
  const std::uint64_t revision = page().revision;
  EXPECT_FALSE(apply_profile_reply(h, push("SAPI_ProfilePicEdit", "  ")));
  // An unchanged revision shows that the page was not touched, not even its status text.
  EXPECT_EQ(page().revision, revision);
  EXPECT_FALSE(h.pages.own_task->busy());
}

TEST_F(ProfileImages, APushDuringAnImageChangeWaitsForTheSlot) {
  ProfileRecord r = shown();
  // The reference stays and the bytes go, which makes the picture due for loading.
  r.picture_bytes.reset();
  r.picture_ref = MediaCdnRequest{url("/new-pic.png"), "mt", "x-tovra-token"};
  show(r);
  {
    std::lock_guard g(h.pages.own->lock);
    h.pages.own->value.avatar_update_pending = true;
  }
  // Both references lack their files: the picture is loaded first.
  EXPECT_FALSE(profile_begin_image_load(h.pages).has_value());
  // The banner push arrives while that load runs: the page shows its new
  // reference, no second task starts.
  EXPECT_TRUE(apply_profile_reply(h, push("SAPI_ProfileBannerEdit", url("/new-banner.png"), {"0.25", "0.75"},
                                          {{"mt", "x-tovra-token"}})));
  // The anchors come from `p3` while token and header come from the `p4` row, so a banner push can
  // carry both.
  EXPECT_FLOAT_EQ(page().profile->banner_anchor_x, 0.25f);
  apply_task();
  ProfilePageState s = page();
  EXPECT_TRUE(s.profile->picture_image);
  // Applying the finished picture clears the mark that was set by hand above.
  EXPECT_FALSE(s.avatar_update_pending);
  // The push found the slot busy, so the banner has its new reference but still no file.
  EXPECT_FALSE(s.profile->banner_bytes);
  // The next refresh takes the banner.
  EXPECT_FALSE(profile_begin_image_load(h.pages).has_value());
  apply_task();
  s = page();
  ASSERT_TRUE(s.profile->banner_image);
  // The source of 1800 by 600 is limited by its width, which comes down to 1024.
  EXPECT_EQ(s.profile->banner_image->width, 1024u);
  EXPECT_FLOAT_EQ(s.profile->banner_anchor_y, 0.75f);
  // Nothing is missing any more.
  EXPECT_FALSE(profile_begin_image_load(h.pages).has_value());
  EXPECT_FALSE(h.pages.own_task->busy());
}

TEST_F(ProfileImages, AFailedReloadClearsTheMarkAndSaysWhere) {
  ProfileRecord r = shown();
  r.picture_bytes.reset();
  // The query stands for a signed address, whose signature must not reach the status text.
  r.picture_ref = MediaCdnRequest{media.base_url() + "/broken?sig=secret", "mt", "x-tovra-token"};
  show(r);
  {
    std::lock_guard g(h.pages.own->lock);
    h.pages.own->value.avatar_update_pending = true;
  }
  // An empty result here means that the start was accepted; the server's refusal arrives later, as
  // the task's outcome.
  EXPECT_FALSE(profile_begin_image_load(h.pages).has_value());
  apply_task();
  const ProfilePageState s = page();
  EXPECT_FALSE(s.avatar_update_pending);
  // The status code has to survive into the text, so the user can see what went wrong.
  EXPECT_NE(s.status_text.find("500"), std::string::npos) << s.status_text;
  // The address is shown without its query.
  EXPECT_EQ(s.status_text.find("secret"), std::string::npos) << s.status_text;
}

TEST_F(ProfileImages, DeletionsAndPushesWithoutAShownProfile) {
  {
    ClientStateLock client = lock_client_state();
    // Something must be in this place, or the later deletion could not show that it drops it.
    client->profile_small_picture = push("API_ProfileSmallPic", "u");
  }
  // No profile shown: the picture push goes to the session copy only; an
  // empty copy's anchors become 0.5.
  EXPECT_TRUE(apply_profile_reply(h, push("SAPI_ProfilePicEdit", url("/new-pic.png"), {"mt"})));
  EXPECT_FALSE(page().profile);
  std::optional<user_profile::OwnProfileCacheEntry> copy = cached_own_profile(h.session, h.media);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->profile.picture_ref->url, url("/new-pic.png"));
  // The new entry starts with both anchors at 0, and the pair 0 and 0 is stored as 0.5.
  EXPECT_FLOAT_EQ(copy->profile.banner_anchor_x, 0.5f);
  // The push reported a change, yet no download follows, because the loader works for a shown
  // profile alone.
  EXPECT_FALSE(h.pages.own_task->busy());
  // The picture deleted while no profile is shown: the copy loses its
  // reference, the mark goes, and so does the small picture.
  {
    // The deletion has to clear this mark even though there is no profile to change.
    std::lock_guard g(h.pages.own->lock);
    h.pages.own->value.avatar_update_pending = true;
  }
  EXPECT_TRUE(apply_profile_reply(h, push("SAPI_ProfilePicDelete")));
  EXPECT_FALSE(cached_own_profile(h.session, h.media)->profile.picture_ref.has_value());
  EXPECT_FALSE(page().avatar_update_pending);
  {
    ClientStateLock client = lock_client_state();
    EXPECT_FALSE(client->profile_small_picture.has_value());
  }

  // A shown profile: the banner deleted, anchors back to 0.5, the picture
  // and the typed headline stay.
  show(shown(), true);
  // No download follows this either: the banner has no reference any more and the picture still
  // has its bytes.
  EXPECT_TRUE(apply_profile_reply(h, push("SAPI_ProfileBannerDelete")));
  const ProfilePageState s = page();
  EXPECT_FALSE(s.profile->banner_ref || s.profile->banner_bytes);
  // It was 0.2 in the shown record, so the deletion has reset it.
  EXPECT_FLOAT_EQ(s.profile->banner_anchor_x, 0.5f);
  EXPECT_EQ(*s.profile->picture_bytes, "old picture");
  EXPECT_EQ(s.fields.headline, "typed, not saved");
  EXPECT_EQ(s.status_text, "Profile image deleted.");
  // The small picture's own pushes.
  EXPECT_TRUE(apply_profile_reply(h, push("SAPI_ProfileSmallPicEdit", "https://m/s.png", {"t", ""})));
  {
    ClientStateLock client = lock_client_state();
    ASSERT_TRUE(client->profile_small_picture.has_value());
    // The push carried an empty header text, so the stored reply names the default.
    EXPECT_EQ(client->profile_small_picture->p3[1], "x-tovra-token");
  }
  EXPECT_TRUE(apply_profile_reply(h, push("SAPI_ProfileSmallPicDelete")));
  RObj failed = push("SAPI_ProfilePicDelete");
  // Only `p1` differs from a valid deletion, so the refusal must come from that check.
  failed.p1 = "Fail";
  EXPECT_FALSE(apply_profile_reply(h, failed));
}

// After a header profile change the session copy follows the kept basic
// reply; a refused reply changes nothing.
TEST_F(ProfileImages, TheSessionCopyFollowsTheKeptBasicReply) {
  ProfileRecord r = shown();
  // Puts the record into the session copy first, giving the follow-up calls something to change.
  profile_seed_from_session(h.session, h.media, r);
  {
    ClientStateLock client = lock_client_state();
    RObj basic = push("API_ProfileBasic", "", {"@ada", "Ada L", "", "Mathematician"});
    // The reply already holds the new texts, so an unchanged headline proves that its refused
    // state was respected.
    basic.p1 = "Fail";
    client->profile_basic = basic;
  }
  own_profile_copy_follow_basic_reply(h.media);
  EXPECT_EQ(cached_own_profile(h.session, h.media)->profile.fields.headline, "Saved");
  {
    ClientStateLock client = lock_client_state();
    // The same reply is now accepted; nothing but this text differs between the two calls.
    client->profile_basic->p1 = "Success";
  }
  own_profile_copy_follow_basic_reply(h.media);
  const std::optional<user_profile::OwnProfileCacheEntry> copy = cached_own_profile(h.session, h.media);
  // The last text of the reply becomes the headline and the second one the display name.
  EXPECT_EQ(copy->profile.fields.headline, "Mathematician");
  EXPECT_EQ(copy->profile.fields.display_name, "Ada L");
  // The basic reply carries no picture, and the copy's reference must survive it.
  EXPECT_EQ(copy->profile.picture_ref->url, "old-pic");
  {
    ClientStateLock client = lock_client_state();
    // The fixture's teardown resets the small picture but not this reply, so the test removes it
    // itself.
    client->profile_basic.reset();
  }
}

}  // namespace
}  // namespace daxo_app_shared::host
