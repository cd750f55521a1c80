#include "media_cdn/profile_media_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace daxo_app_shared::media {
namespace {

using daxo::quorrel_controller::DecodedImage;

SharedImage image() { return std::make_shared<DecodedImage>(); }
std::vector<std::uint8_t> bytes(std::uint8_t b) { return {b, b}; }
std::string key(int i) { return "profile-pic:user" + std::to_string(i); }

TEST(ProfileMediaCache, TheFortyFirstInsertEvictsTheLeastRecentlyUsedKeyWithItsImages) {
  ProfileMediaCache cache;
  for (int i = 0; i < 40; ++i) profile_media_cache_insert(cache, key(i), bytes(1), {{key(i) + "::fit:512", image()}});
  // Reading key 0 makes key 1 the oldest.
  ASSERT_TRUE(profile_media_cache_get(cache, key(0)));
  SharedImage held = *profile_image_cache_get(cache, key(1) + "::fit:512");
  profile_media_cache_insert(cache, key(40), bytes(2), {{key(40), image()}});
  EXPECT_EQ(cache.media.size(), 40u);
  EXPECT_FALSE(cache.media.contains(key(1)));
  EXPECT_FALSE(profile_image_cache_get(cache, key(1) + "::fit:512"));
  EXPECT_TRUE(cache.media.contains(key(0)));
  EXPECT_EQ(cache.recency.back(), key(40));
  EXPECT_EQ(std::count(cache.recency.begin(), cache.recency.end(), key(0)), 1);
  // A decoded image outlives its entry while a widget holds it.
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ProfileMediaCache, ReinsertingReplacesBytesAndImagesButSparesLongerKeys) {
  ProfileMediaCache cache;
  profile_media_cache_insert(cache, "profile-pic:bob", bytes(1), {{"profile-pic:bob", image()},
                                                                  {"profile-pic:bob::fit:512", image()}});
  profile_image_cache_insert(cache, "profile-pic:bobby::fit:512", image());
  profile_media_cache_insert(cache, "profile-pic:other", bytes(3), {});
  profile_media_cache_insert(cache, "profile-pic:bob", bytes(2), {{"profile-pic:bob::fit:64", image()}});
  EXPECT_EQ(cache.media.at("profile-pic:bob"), bytes(2));
  EXPECT_FALSE(profile_image_cache_get(cache, "profile-pic:bob"));
  EXPECT_FALSE(profile_image_cache_get(cache, "profile-pic:bob::fit:512"));
  EXPECT_TRUE(profile_image_cache_get(cache, "profile-pic:bob::fit:64"));
  EXPECT_TRUE(profile_image_cache_get(cache, "profile-pic:bobby::fit:512"));
  EXPECT_EQ(cache.recency.back(), "profile-pic:bob");
  EXPECT_EQ(cache.recency.size(), 2u);
}

TEST(ProfileMediaCache, BlankKeysAndEmptyBytesChangeNothing) {
  ProfileMediaCache cache;
  SharedImage given = image();
  profile_media_cache_insert(cache, "  ", bytes(1), {{"  ", given}});
  profile_media_cache_insert(cache, "profile-pic:a", {}, {{"profile-pic:a", given}});
  profile_image_cache_insert(cache, " ", given);
  EXPECT_TRUE(cache.media.empty());
  EXPECT_TRUE(cache.images.empty());
  EXPECT_TRUE(cache.recency.empty());
  EXPECT_EQ(given.use_count(), 1);  // every copy was released
  EXPECT_FALSE(profile_media_cache_get(cache, ""));
}

TEST(ProfileMediaCache, ReadsTouchOnceAndTruncateOnlyShortens) {
  ProfileMediaCache cache;
  for (int i = 0; i < 3; ++i) profile_media_cache_insert(cache, key(i), bytes(1), {});
  ASSERT_TRUE(profile_media_cache_get(cache, key(0)));
  ASSERT_TRUE(profile_media_cache_get(cache, key(0)));
  EXPECT_EQ(cache.recency, (std::deque<std::string>{key(1), key(2), key(0)}));
  // A miss leaves the order alone.
  EXPECT_FALSE(profile_media_cache_get(cache, key(9)));
  profile_media_cache_truncate(cache, 3);
  profile_media_cache_truncate(cache, 7);
  EXPECT_EQ(cache.recency.size(), 3u);
  profile_media_cache_truncate(cache, 1);
  EXPECT_EQ(cache.recency, (std::deque<std::string>{key(1)}));
  profile_media_cache_remove(cache, key(1));
  EXPECT_FALSE(cache.media.contains(key(1)));
  EXPECT_TRUE(cache.recency.empty());
}

}  // namespace
}  // namespace daxo_app_shared::media
