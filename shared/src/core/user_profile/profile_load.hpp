// The own and the peer profile loads: client tasks that ask the application
// server for the profile, fetch the picture and the banner and decode them
// with the bounded decoder. No lock is held while a request or a download
// waits; the record is handed over whole when the task finishes.
//
// Every request goes through the session's authenticated request path, so a
// reply that rejects the session signs it out with the credentials that
// were sent.
#pragma once

#include <string_view>

#include "client_task/client_task.hpp"
#include "core/user_profile/profile_records.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::user_profile {

inline constexpr std::string_view kProfileAll = "API_ProfileAll";
inline constexpr std::string_view kProfileSmallPic = "API_ProfileSmallPic";
inline constexpr std::string_view kProfilePic = "API_ProfilePic";
inline constexpr std::string_view kProfileBanner = "API_ProfileBanner";
inline constexpr std::string_view kPeerProfile = "API_PeerProfile";
inline constexpr std::string_view kProfileNetworkLog = "daxo_app_shared::pages::profile::network";

// The signed-in user's profile: "API_ProfileAll", the public identity and
// "API_ProfileSmallPic" at once, the identity merged in, then the picture
// and the banner the profile names; a file still missing is asked for with
// "API_ProfilePic" / "API_ProfileBanner" (one after the other). Fails with
// the transport or session error of the profile request, the identity's
// error, "API_ProfileAll failed: {}" for a refused reply, and the fallback
// requests' errors ("API_ProfilePic failed: unexpected response {}"). A
// download that fails is logged (the address as shown, never a token) and
// leaves that image out; a small-picture failure is ignored.
daxo::async::Task<daxo::Result<ProfileRecord>> load_own_profile(zrcore::SessionCredentials session);

// Another user's profile: "API_PeerProfile" for the target's key, then the
// picture through the process-wide picture cache and the banner without it.
// Fails with the transport or session error or "API_PeerProfile failed: {}";
// a missing or undecodable image only leaves it out.
daxo::async::Task<daxo::Result<PeerProfileRecord>> load_peer_profile(zrcore::SessionCredentials session,
                                                                     PeerProfileTarget target);

}  // namespace daxo_app_shared::user_profile
