// The app menu's header profile, rebuilt from what the client state keeps:
// the signed-in session's texts (the user metadata JSON among them), the
// kept basic-profile reply and the kept small-picture reply. The session
// cache holds the built profile; a rebuild that differs replaces it, is
// republished and trims the profile media cache.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/user_profile/header_profile.hpp"
#include "host/app/host_handles.hpp"

namespace daxo_app_shared::host {

// What the rebuild reads, copied under the client-state lock.
struct HeaderProfileSources {
  // The session's user key (the user UUID, else the primary login
  // identifier; empty when signed out).
  std::string user_key;
  std::string user_meta_json;
  std::optional<RObj> basic_profile;
  std::optional<RObj> small_picture;
};

// The ten profile fields of a kept basic-profile reply: its first ten p3
// texts (missing ones empty); none unless `req` is "API_ProfileBasic" and
// `p1` "Success".
std::optional<std::array<std::string, 10>> basic_profile_fields(const RObj& reply);
// Whether a kept small-picture reply can be shown: `req`
// "API_ProfileSmallPic", `p1` "Success", at least three p3 texts and the
// third not blank after trimming.
bool small_picture_usable(const RObj& reply);
// The string elements of the metadata object's member `name` when it is an
// array (other elements skipped); empty for anything else, including text
// that is not a JSON object.
std::vector<std::string> user_metadata_strings(std::string_view meta_json, std::string_view name);

// The header profile of `sources`; none when no user is signed in.
std::optional<HeaderProfile> build_header_profile(const HeaderProfileSources& sources);
// Copies the sources from the client state (takes its lock).
HeaderProfileSources read_header_profile_sources();

// Rebuilds the header profile from the client state and, when it differs from
// the cached one, replaces it (bumping `account_header_revision`),
// republishes the calendar list and runs `trim_media_cache` (the profile
// media cache's owner; skipped when unset). True when it changed.
bool refresh_account_header_profile(const SessionGroup& group, const std::function<void()>& trim_media_cache);

}  // namespace daxo_app_shared::host
