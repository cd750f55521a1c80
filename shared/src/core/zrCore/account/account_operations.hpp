// The single entry for identity operations a page sends on behalf of the
// signed-in user (account identity, devices, public identity, display name,
// device actions, account deletion): it waits its turn behind every other
// identity operation, checks that the page's session still is the current
// sign-in of the same user, makes sure a checkpoint exists so an expired
// identity credential can be refreshed, and sends the operation with a fresh
// credential.
#pragma once

#include <string>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared::zrcore {

// Runs `operation` with `request` (everything but `req`, `p1` and `p2`) for
// the session of `credentials`, the copy the page took when it loaded. The
// reply comes back whatever its `p1`; the caller judges it. Fails with
// "Sign-in changed; this earlier operation was cancelled" when the sign-in
// changed before or while it waited, or the page's session is an earlier
// sign-in's or another user's (nothing is sent then); with the checkpoint
// save's error; or with the flow's error. The busy mark and the lock are
// released on every path, cancellation included.
daxo::async::Task<daxo::Result<RObj>> native_auth_recover(RObj request, SessionCredentials credentials,
                                                          std::string operation);

}  // namespace daxo_app_shared::zrcore
