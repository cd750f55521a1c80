#include "host/app/page_context.hpp"

#include <algorithm>
#include <unordered_set>

#include "quorrel_base/text.hpp"
#include "session_cache/client_state.hpp"
#include "quorrel_image/image.hpp"

namespace daxo_app_shared::host {

const daxo::LockRank kProfileMediaLockRank{72, "profile media cache"};

namespace {

// The header's avatar is 80 logical pixels: decoded to fit 256 it stays
// sharp up to a display scale of 3.
constexpr std::uint32_t kHeaderAvatarBound = 256;

std::optional<media::SharedImage> decode_bounded(const std::vector<std::uint8_t>& bytes, std::uint32_t bound) {
  auto decoded = daxo::quorrel_image::image_decode_bounded(bytes, bound);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

}  // namespace

ProfileMediaHandle profile_media_new() {
  return std::make_shared<LockedCell<ProfileMediaState, ProfileMediaMutex>>();
}

PageContext page_context_new(const HostHandles& handles, shell::ShellHandle shell) {
  PageContext context;
  context.session = handles.session;
  context.shell = std::move(shell);
  return context;
}

PageContext page_context_clone(const PageContext& context) { return context; }

std::optional<HeaderProfile> header_profile_snapshot(const SessionGroup& session) {
  if (!session.cache) return std::nullopt;
  std::lock_guard guard(session.cache->lock);
  return session.cache->value.account_header;
}

void profile_state_reset(const PageContext& context) {
  ProfileMediaState old;
  {
    std::lock_guard guard(context.profile_media->lock);
    old = std::exchange(context.profile_media->value, ProfileMediaState{});
  }
  // The old pictures are released here, with the lock released.
}

void profile_media_cache_trim(const ProfileMediaHandle& media) {
  std::lock_guard guard(media->lock);
  media::ProfileMediaCache& cache = media->value.cache;
  media::profile_media_cache_truncate(cache, cache.capacity);
  if (cache.media.size() <= cache.recency.size()) return;
  const std::unordered_set<std::string> kept(cache.recency.begin(), cache.recency.end());
  std::vector<std::string> dropped;
  for (const auto& [key, bytes] : cache.media)
    if (!kept.contains(key)) dropped.push_back(key);
  for (const std::string& key : dropped) media::profile_media_cache_remove(cache, key);
}

std::optional<media::SharedImage> header_profile_avatar(const PageContext& context) {
  std::string key;
  std::optional<daxo::quorrel_controller::Instant> loaded_at;
  {
    std::lock_guard guard(context.session.cache->lock);
    const SessionCache& c = context.session.cache->value;
    if (!c.account_header || c.account_header->user_key.empty() || c.account_header->small_picture_key.empty())
      return std::nullopt;
    key = c.account_header->small_picture_key;
    if (c.profile_image && c.profile_image->key == key) loaded_at = c.profile_image_loaded_at;
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  bool fresh_download = false;
  {
    std::lock_guard guard(context.profile_media->lock);
    ProfileMediaState& m = context.profile_media->value;
    fresh_download = loaded_at && m.small_picture_loaded_at != loaded_at;
    if (!fresh_download) {
      if (auto hit = media::profile_image_cache_get(m.cache, key)) return hit;
      bytes = media::profile_media_cache_get(m.cache, key);
    }
  }
  if (!bytes) {
    // A download not yet in the media cache moves there (replacing older
    // bytes of the key and their images); copied once per download.
    {
      std::lock_guard guard(context.session.cache->lock);
      const SessionCache& c = context.session.cache->value;
      if (c.profile_image && c.profile_image->key == key) {
        bytes = c.profile_image->bytes;
        loaded_at = c.profile_image_loaded_at;
      }
    }
    if (!bytes || bytes->empty()) return std::nullopt;
    std::lock_guard guard(context.profile_media->lock);
    ProfileMediaState& m = context.profile_media->value;
    media::profile_media_cache_insert(m.cache, key, *bytes, {});
    m.small_picture_loaded_at = loaded_at;
  }
  std::optional<media::SharedImage> decoded = decode_bounded(*bytes, kHeaderAvatarBound);
  if (!decoded) return std::nullopt;
  std::lock_guard guard(context.profile_media->lock);
  media::ProfileMediaCache& cache = context.profile_media->value.cache;
  // Another build may have decoded it meanwhile, or the picture may have
  // been replaced or evicted: an image is only kept beside its bytes.
  if (auto hit = media::profile_image_cache_get(cache, key)) return hit;
  if (media::profile_media_cache_contains(cache, key)) media::profile_image_cache_insert(cache, key, *decoded);
  return decoded;
}

std::optional<std::vector<std::uint8_t>> profile_media_lookup(const ProfileMediaHandle& media, const std::string& key) {
  std::lock_guard guard(media->lock);
  return media::profile_media_cache_get(media->value.cache, key);
}

std::optional<media::SharedImage> profile_image_cached_decode(const ProfileMediaHandle& media, const std::string& key,
                                                              const std::vector<std::uint8_t>& bytes,
                                                              std::uint32_t bound) {
  const std::string image_key = key + "::fit:" + std::to_string(bound);
  {
    std::lock_guard guard(media->lock);
    if (auto hit = media::profile_image_cache_get(media->value.cache, image_key)) return hit;
  }
  std::optional<media::SharedImage> decoded = decode_bounded(bytes, bound);
  if (!decoded) return std::nullopt;
  std::lock_guard guard(media->lock);
  if (auto hit = media::profile_image_cache_get(media->value.cache, image_key)) return hit;
  if (media::profile_media_cache_contains(media->value.cache, key))
    media::profile_image_cache_insert(media->value.cache, image_key, *decoded);
  return decoded;
}

std::optional<user_profile::OwnProfileCacheEntry> cached_own_profile(const SessionGroup& session,
                                                                     const ProfileMediaHandle& media) {
  std::optional<HeaderProfile> header = header_profile_snapshot(session);
  if (!header) return std::nullopt;
  std::lock_guard guard(media->lock);
  const auto& entry = media->value.own_profile;
  if (!entry || entry->owner_key != header->user_key) return std::nullopt;
  return entry;
}

void own_profile_copy_follow_basic_reply(const ProfileMediaHandle& media) {
  std::optional<RObj> basic;
  {
    ClientStateLock client = lock_client_state();
    basic = client->profile_basic;
  }
  if (!basic || basic->req != "API_ProfileBasic" || basic->p1 != "Success") return;
  std::lock_guard guard(media->lock);
  if (media->value.own_profile) user_profile::cached_profile_apply_basic_reply(*media->value.own_profile, *basic);
}

void profile_media_cache_put(media::ProfileMediaCache& cache, const std::string& key, const PictureBytes& bytes,
                             std::uint32_t bound, const media::SharedImage& image) {
  std::vector<std::pair<std::string, media::SharedImage>> fitted;
  if (image) fitted.emplace_back(key + "::fit:" + std::to_string(bound), image);
  std::vector<std::uint8_t> copy;
  if (bytes) copy.assign(bytes->begin(), bytes->end());
  media::profile_media_cache_insert(cache, key, std::move(copy), std::move(fitted));
}

void profile_cache_store(const ProfileMediaHandle& media, user_profile::OwnProfileCacheEntry entry,
                         const PictureBytes& picture, const PictureBytes& banner, const media::SharedImage& picture_image,
                         const media::SharedImage& banner_image) {
  if (daxo::trim_unicode_whitespace(entry.owner_key).empty()) return;
  const std::string picture_key = std::string("profile-pic:") + entry.owner_key;
  const std::string banner_key = std::string("profile-banner:") + entry.owner_key;
  std::optional<user_profile::OwnProfileCacheEntry> replaced;  // released after the lock
  std::lock_guard guard(media->lock);
  media::ProfileMediaCache& cache = media->value.cache;
  replaced = std::exchange(media->value.own_profile, std::move(entry));
  if (picture && !picture->empty()) {
    profile_media_cache_put(cache, picture_key, picture, user_profile::kOwnPictureBound, picture_image);
  } else {
    media::profile_media_cache_remove(cache, picture_key);
  }
  if (banner && !banner->empty()) {
    profile_media_cache_put(cache, banner_key, banner, user_profile::kOwnBannerBound, banner_image);
  } else {
    media::profile_media_cache_remove(cache, banner_key);
  }
}

void profile_seed_from_session(const SessionGroup& session, const ProfileMediaHandle& media,
                               const user_profile::ProfileRecord& record) {
  std::optional<HeaderProfile> header = header_profile_snapshot(session);
  if (!header) return;
  user_profile::OwnProfileCacheEntry entry;
  entry.owner_key = header->user_key;
  entry.profile = record;
  entry.profile.picture_bytes.reset();
  entry.profile.banner_bytes.reset();
  entry.profile.picture_image.reset();
  entry.profile.banner_image.reset();
  profile_cache_store(media, std::move(entry), record.picture_bytes, record.banner_bytes, record.picture_image,
                      record.banner_image);
}

}  // namespace daxo_app_shared::host
