// After the public identity (display name and handle) was completed at the
// identity service: the identity session is refreshed and, for an account
// that was waiting for its public identity, the calendar and notification
// services are connected by the exchange. One identity operation from start
// to end (it holds `auth_operation_lock` throughout, also when dropped).
#pragma once

#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "core/zrCore/sign_in/sign_in.hpp"

namespace daxo_app_shared::zrcore {

inline constexpr TextId kPublicIdentityRequired{13, 350};  // "Public identity completion required"
// {error}: the failure's display text.
inline constexpr TextId kIdentityRefreshFailed{20, 133};  // "Public details were saved, but session refresh failed: …"
inline constexpr std::string_view kIdentityOnlyAudience = "tovra-identity";
inline constexpr std::string_view kAllAudiences = "tovra-identity,tovra-veltan,tovra-vessa";

// For the sign-in `snapshot` was taken from. The exchange's restoration is
// not kept.
daxo::async::Task<daxo::Status> reconnect_services_after_identity_completion(SessionCredentials snapshot);

// The public identity store's text for a failed reconnection.
daxo::Error identity_completion_refresh_error(daxo::Error error);

}  // namespace daxo_app_shared::zrcore
