// The own profile page's image refresh and the pushed picture and banner
// changes: a reference without its file is downloaded in the page's task
// slot, a pushed change replaces the reference (the page's, or the
// session copy's while no profile is shown), a deletion removes the file,
// and the small picture the app menu shows follows its pushes.
//
// Threads: UI thread (inside the host update), except the reload task. The
// page state, the task slot, the client state and the media cache are each
// locked alone and released before the next one; nothing is downloaded or
// decoded under a lock. A change never replaces fields the user is editing.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app/page_context.hpp"
#include "host/app/profile_pages.hpp"

namespace daxo_app_shared::host {

// What the image steps reach: the session group (its cache holds the header
// profile), the media cache with the session's profile copy, the pages.
struct ProfileImageHandles {
  SessionGroup session;
  ProfileMediaHandle media;
  ProfilePages pages;
};

// The download's decode bound: 512 for the picture, 1024 for the banner.
std::uint32_t profile_image_bound(ProfileImageTarget target);

// The reference of a pushed change: URL `p2` trimmed (blank: none); token
// `p4[0][0]`, else `p3[0]`; header `p4[0][1]`, else `p3[1]`, blank:
// "x-tovra-token".
std::optional<MediaCdnRequest> pushed_media_request(const RObj& push);
// A banner push's anchors: `p3` texts 0 and 1 by full match, 0.5 each when
// missing or unreadable; no range (consumers clamp).
std::pair<float, float> pushed_banner_anchors(const std::vector<std::string>& p3);
// The small-picture reply a "SAPI_ProfileSmallPicEdit" push gives: none for
// a blank URL; else "API_ProfileSmallPic", "Success", "200000", and the
// texts (token, header or "x-tovra-token", URL).
std::optional<RObj> pushed_small_picture_reply(const RObj& push);

// The session copy's reference of `target` replaced (the file of it
// removed, the other file kept without its images); false without a header
// profile. Anchors both exactly 0 become 0.5.
bool profile_cache_set_image_ref(const ProfileImageHandles& h, ProfileImageTarget target,
                                 std::optional<MediaCdnRequest> request, std::pair<float, float> anchors);

// A pushed new reference: into the shown profile (file and image dropped,
// "Profile image updated.", the copy stored) or, with no profile shown,
// into the session copy. True when anything changed.
bool apply_pushed_profile_image(const ProfileImageHandles& h, ProfileImageTarget target,
                                std::optional<MediaCdnRequest> request, std::pair<float, float> anchors);
// A deleted image: the small picture dropped for the picture, the file out
// of the shown profile ("Profile image deleted.", the copy stored) or out of
// the session copy, the target's pending mark cleared. True on a change.
bool profile_apply_image_result(const ProfileImageHandles& h, ProfileImageTarget target);

// Starts downloading the first file the shown profile lacks (the picture,
// else the banner) in the page's slot, "Loading profile image...". Nothing
// while a task of the page runs or waits, or when no file is missing; a
// start refused by the slot yields its text.
std::optional<std::string> profile_begin_image_load(const ProfilePages& pages);

// The push dispatch of the signed-in user's profile media changes (replies
// with `p1` "Success"); true when the header profile is to be rebuilt.
bool apply_profile_reply(const ProfileImageHandles& h, const RObj& push);

}  // namespace daxo_app_shared::host
