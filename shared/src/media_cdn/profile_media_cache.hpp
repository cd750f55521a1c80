// The profile media cache: downloaded profile pictures (file bytes) and the
// images decoded from them, shared by the app menu's profile header and the
// profile pages. At most 40 pictures are kept; inserting past that evicts
// the least recently used keys with every image decoded from them. The
// cache has no lock: its owner holds its own lock around every call.
//
// Keys: "profile-small-pic:", "profile-pic:" or "profile-banner:" followed
// by the user key. An image key is the media key itself (a picture decoded
// for the header) or the media key, "::" and a suffix (a fitted decode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorrel_image/image.hpp"

namespace daxo_app_shared::media {

using daxo::quorrel_image::SharedImage;

inline constexpr std::size_t kProfileMediaCapacity = 40;
inline constexpr std::string_view kSmallPictureKeyPrefix = "profile-small-pic:";

struct ProfileMediaCache {
  // Least recently used first; a key occurs once.
  std::deque<std::string> recency;
  std::unordered_map<std::string, std::vector<std::uint8_t>> media;
  std::unordered_map<std::string, SharedImage> images;
  std::size_t capacity = kProfileMediaCapacity;
};

// A blank key or no images: none. Does not touch the recency.
std::optional<SharedImage> profile_image_cache_get(const ProfileMediaCache& cache, std::string_view key);
// A copy of the bytes under `key`, which then becomes the most recently used.
std::optional<std::vector<std::uint8_t>> profile_media_cache_get(ProfileMediaCache& cache, std::string_view key);
bool profile_media_cache_contains(const ProfileMediaCache& cache, std::string_view key);
// Moves `key` to the back of the recency (appends it when absent).
void profile_media_cache_touch(ProfileMediaCache& cache, std::string_view key);
// Stores (or replaces) an image; a blank key stores nothing. Media and
// recency stay as they are.
void profile_image_cache_insert(ProfileMediaCache& cache, std::string key, SharedImage image);
// Cuts the recency to `length` keys, dropping from the back.
void profile_media_cache_truncate(ProfileMediaCache& cache, std::size_t length);
// Removes every image of `key`: under the key itself or the key and "::".
void profile_media_cache_drop_images(ProfileMediaCache& cache, std::string_view key);
// Stores the bytes under `key` (a blank key or empty bytes: nothing
// changes), replaces the key's images by `images`, makes the key the most
// recently used and evicts from the front beyond the capacity.
void profile_media_cache_insert(ProfileMediaCache& cache, std::string key, std::vector<std::uint8_t> bytes,
                                std::vector<std::pair<std::string, SharedImage>> images);
// Removes the bytes, the images and the recency entry of `key`.
void profile_media_cache_remove(ProfileMediaCache& cache, std::string_view key);

}  // namespace daxo_app_shared::media
