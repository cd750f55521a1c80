#include "media_cdn/profile_media_cache.hpp"

#include <algorithm>

#include "quorrel_base/text.hpp"

namespace daxo_app_shared::media {

namespace {

bool blank(std::string_view key) { return daxo::trim_unicode_whitespace(key).empty(); }

void forget_recency(ProfileMediaCache& cache, std::string_view key) {
  cache.recency.erase(std::remove(cache.recency.begin(), cache.recency.end(), key), cache.recency.end());
}

}  // namespace

std::optional<SharedImage> profile_image_cache_get(const ProfileMediaCache& cache, std::string_view key) {
  if (blank(key) || cache.images.empty()) return std::nullopt;
  auto it = cache.images.find(std::string(key));
  if (it == cache.images.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::uint8_t>> profile_media_cache_get(ProfileMediaCache& cache, std::string_view key) {
  if (blank(key) || cache.media.empty()) return std::nullopt;
  auto it = cache.media.find(std::string(key));
  if (it == cache.media.end()) return std::nullopt;
  std::vector<std::uint8_t> copy = it->second;
  profile_media_cache_touch(cache, key);
  return copy;
}

bool profile_media_cache_contains(const ProfileMediaCache& cache, std::string_view key) {
  return !blank(key) && cache.media.contains(std::string(key));
}

void profile_media_cache_touch(ProfileMediaCache& cache, std::string_view key) {
  forget_recency(cache, key);
  cache.recency.emplace_back(key);
}

void profile_image_cache_insert(ProfileMediaCache& cache, std::string key, SharedImage image) {
  if (blank(key)) return;
  cache.images.insert_or_assign(std::move(key), std::move(image));
}

void profile_media_cache_truncate(ProfileMediaCache& cache, std::size_t length) {
  if (length < cache.recency.size()) cache.recency.resize(length);
}

void profile_media_cache_drop_images(ProfileMediaCache& cache, std::string_view key) {
  const std::string prefix = std::string(key) + "::";
  std::erase_if(cache.images, [&](const auto& entry) {
    return entry.first == key || std::string_view(entry.first).starts_with(prefix);
  });
}

void profile_media_cache_insert(ProfileMediaCache& cache, std::string key, std::vector<std::uint8_t> bytes,
                                std::vector<std::pair<std::string, SharedImage>> images) {
  if (blank(key) || bytes.empty()) return;
  cache.media.insert_or_assign(key, std::move(bytes));
  profile_media_cache_drop_images(cache, key);
  for (auto& [image_key, image] : images) profile_image_cache_insert(cache, std::move(image_key), std::move(image));
  profile_media_cache_touch(cache, key);
  while (cache.media.size() > cache.capacity && !cache.recency.empty()) {
    std::string oldest = std::move(cache.recency.front());
    cache.recency.pop_front();
    cache.media.erase(oldest);
    profile_media_cache_drop_images(cache, oldest);
  }
}

void profile_media_cache_remove(ProfileMediaCache& cache, std::string_view key) {
  if (blank(key)) return;
  cache.media.erase(std::string(key));
  profile_media_cache_drop_images(cache, key);
  forget_recency(cache, key);
}

}  // namespace daxo_app_shared::media
