// The page context: the shared handles the shell hands to its page, drawer
// and dialog builders, which copy it into every closure that outlives a
// build. A copy takes one more reference on each handle and refers to the
// same state.
//
// The profile state is the session cache's header profile (with its
// revision, the public names and the downloaded small picture) together
// with the profile media cache beside it: the decoded pictures of the app
// menu's header and the profile pages. Their locks are never held together.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/user_profile/header_profile.hpp"
#include "core/user_profile/profile_records.hpp"
#include "host/app/host_handles.hpp"
#include "host/shell/shell_state.hpp"
#include "media_cdn/profile_media_cache.hpp"
#include "quorrel_base/lock_order.hpp"

namespace daxo_app_shared::host {

// The media cache is taken after the session cache, never before it, and
// never while any other lock is held.
extern const daxo::LockRank kProfileMediaLockRank;
struct ProfileMediaMutex : daxo::RankedMutex {
  ProfileMediaMutex() noexcept : daxo::RankedMutex(kProfileMediaLockRank) {}
};
// The cache, and when the small picture it holds was downloaded (a newer
// download replaces it).
struct ProfileMediaState {
  media::ProfileMediaCache cache;
  // The session's copy of the own profile (its files are in `cache`).
  std::optional<user_profile::OwnProfileCacheEntry> own_profile;
  std::optional<daxo::quorrel_controller::Instant> small_picture_loaded_at;
};
using ProfileMediaHandle = std::shared_ptr<LockedCell<ProfileMediaState, ProfileMediaMutex>>;
ProfileMediaHandle profile_media_new();

struct PageContext {
  // The session group of `HostHandles` (the same seven handles): its cache
  // is the header profile's record.
  SessionGroup session;
  ProfileMediaHandle profile_media = profile_media_new();
  shell::ShellHandle shell;
  // The notifications page's unread count (none: no badge; the page's owner
  // sets it).
  std::function<std::uint64_t()> unread_notifications;
  // The ready session's credentials (login id, token, user UUID), read
  // through the client state; unset: signed out.
  std::function<std::optional<zrcore::SessionCredentials>()> ready_session;
};

PageContext page_context_new(const HostHandles& handles, shell::ShellHandle shell);
// Another holder of the same handles.
PageContext page_context_clone(const PageContext& context);

// A copy of the header profile, none when none is stored.
std::optional<HeaderProfile> header_profile_snapshot(const SessionGroup& session);

// The profile state after an account change: an empty media cache.
void profile_state_reset(const PageContext& context);
// After the header profile changed: the recency cut to the capacity and
// the pictures no longer in it dropped with their images.
void profile_media_cache_trim(const ProfileMediaHandle& media);

// The avatar of the signed-in user's header: the image decoded from the
// downloaded small picture. The picture's bytes move into the media cache;
// the decoding runs with no lock held and is stored unless another image
// appeared meanwhile. None without a small picture or when it does not
// decode (the next call tries again).
std::optional<media::SharedImage> header_profile_avatar(const PageContext& context);

// The profile pages' reach into the media cache: the bytes under a key
// (touching it), and the image decoded for a key and bound (decoded once,
// kept under "key::fit:bound").
std::optional<std::vector<std::uint8_t>> profile_media_lookup(const ProfileMediaHandle& media, const std::string& key);
std::optional<media::SharedImage> profile_image_cached_decode(const ProfileMediaHandle& media, const std::string& key,
                                                              const std::vector<std::uint8_t>& bytes,
                                                              std::uint32_t bound);

// The session's own profile copy when it belongs to the header profile's
// user (byte for byte); none otherwise or without a header profile.
std::optional<user_profile::OwnProfileCacheEntry> cached_own_profile(const SessionGroup& session,
                                                                     const ProfileMediaHandle& media);
// Stores `record` as the session's copy for the header profile's user
// (nothing without a header profile): the record without files, its
// picture under "profile-pic:" and its banner under "profile-banner:" with
// their fitted images ("::fit:512", "::fit:1024"); a file the record lacks
// is removed with its images.
void profile_seed_from_session(const SessionGroup& session, const ProfileMediaHandle& media,
                               const user_profile::ProfileRecord& record);
// After the header profile changed: the session copy follows the client
// state's kept basic-profile reply (when it is an accepted
// "API_ProfileBasic"). The client state and the media cell are locked one
// after the other.
void own_profile_copy_follow_basic_reply(const ProfileMediaHandle& media);
// The copy and its files in one store under the media lock (a blank owner
// stores nothing).
void profile_cache_store(const ProfileMediaHandle& media, user_profile::OwnProfileCacheEntry entry,
                         const PictureBytes& picture, const PictureBytes& banner, const media::SharedImage& picture_image,
                         const media::SharedImage& banner_image);
// One file with its fitted image (key, "::fit:", bound) into the cache,
// which the caller holds locked.
void profile_media_cache_put(media::ProfileMediaCache& cache, const std::string& key, const PictureBytes& bytes,
                             std::uint32_t bound, const media::SharedImage& image);

}  // namespace daxo_app_shared::host
