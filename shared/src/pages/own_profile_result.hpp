// The own profile's loaded or saved result, put into effect before the host
// writes the page: only for the user signed in now (a profile whose public
// identity names another user is dropped), its two service replies kept in
// the client state, the header profile rebuilt, the small picture fetched
// when not held and the page's image-update marks cleared. The host then
// puts the record into the page and stores the session's copy.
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
  // Rebuilds the header profile from the client state.
  std::function<void()> sync_header_profile;
  // Fetches the small profile picture into the session cache when not held.
  std::function<void()> fetch_small_profile_picture;
  // The page whose image-update marks are cleared.
  host::CellHandle<host::ProfilePageState> page;
};

// The profile pages port's `apply_profile_replies`: false (nothing changed)
// when nobody is signed in, `owner_key` is no longer the signed-in user's, or
// the record's public identity names another user (bytes compared). The
// record's header reply and small-picture reply become the client state's
// basic profile and small picture (an absent one leaves the kept one).
bool apply_own_profile_replies(const OwnProfileResultPorts& ports, const host::ProfileRecord& record,
                               const std::string& owner_key);

}  // namespace daxo_app_shared::pages
