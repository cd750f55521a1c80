// The own profile's loaded or saved result, put into effect before the host
// writes the page: only for the user signed in now (a profile whose public
// identity names another user is dropped), its two service replies kept in
// the client state, the header profile rebuilt, the small picture fetched
// when not held, the profile copied into the session cache and the page's
// image-update marks cleared.
//
// What the profile pages own (the profile's fields beyond the replies, the
// session cache copy, the picture fetch) is reached through the ports.
// UI thread (inside the host update); the client state's lock is held for
// the checks and the two writes only, the page state's lock alone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/zrCore/public_identity/public_identity.hpp"
#include "host/app/profile_pages.hpp"

namespace daxo_app_shared::pages {

struct OwnProfileResultPorts {
  // The public identity the loaded profile's fields carry (none: none).
  std::function<std::optional<zrcore::PublicIdentity>(const host::OwnProfileOutcome&)> public_identity;
  // Rebuilds the header profile from the client state.
  std::function<void()> sync_header_profile;
  // Fetches the small profile picture into the session cache when not held.
  std::function<void()> fetch_small_profile_picture;
  // A copy of the profile, with its picture and banner, into the session cache.
  std::function<void(const host::OwnProfileOutcome&)> store_profile_in_session_cache;
  // The page whose image-update marks are cleared.
  host::CellHandle<host::OwnProfileState> page;
};

// The profile pages port's `apply_profile_replies`: false (nothing changed)
// when nobody is signed in, `owner_key` is no longer the signed-in user's, or
// the profile's public identity names another user (bytes compared).
bool apply_own_profile_replies(const OwnProfileResultPorts& ports, const host::OwnProfileOutcome& outcome,
                               const std::string& owner_key);

}  // namespace daxo_app_shared::pages
