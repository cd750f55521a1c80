// The removal of the signed-in user's picture or banner at the application
// server. Runs inside a client task; takes no lock.
#pragma once

#include <string_view>

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::user_profile {

inline constexpr std::string_view kProfilePicDelete = "API_ProfilePicDelete";
inline constexpr std::string_view kProfileBannerDelete = "API_ProfileBannerDelete";
inline constexpr std::string_view kProfileRequestFailed = "Profile request failed.";

// Sends the deletion (`banner`: the banner's, else the picture's). Fails with
// the transport or session error, or "<operation> failed: <response text>"
// when the reply is not a "Success" echo of the operation.
daxo::async::Task<daxo::Status> delete_profile_image(zrcore::SessionCredentials session, bool banner);

}  // namespace daxo_app_shared::user_profile
