// The refresh of the signed-in user's small profile picture reference
// (`profile_small_picture` of the client state): the realtime channel starts
// it when the picture may have changed; it stores the new reply only when
// neither the realtime epoch, nor the sign-in, nor the stored value changed
// meanwhile.
#pragma once

#include <cstdint>
#include <optional>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_async/task.hpp"

namespace daxo_app_shared {

// The value a reply gives: the reply when its `req` is exactly
// "API_ProfileSmallPic" and its `p1` exactly "Success"; else none.
std::optional<RObj> small_picture_value_of(const RObj& reply);

// Sends "API_ProfileSmallPic" for `credentials` and, when the request
// succeeded, `epoch` is still the realtime epoch, the client state still
// holds that complete session (same generation, user UUID and session token)
// and its stored value still equals `expected`, replaces the stored value
// with the new one if it differs (a picture can be cleared this way). Wakes
// the UI after a store only. No lock is held across the request.
daxo::async::Task<void> profile_small_picture_job(zrcore::SessionCredentials credentials,
                                                  std::optional<RObj> expected, std::uint64_t epoch);

// The same with the expected value copied from the client state now, under
// its lock: the form the realtime channel's hook takes.
daxo::async::Task<void> profile_small_picture_job_from_current(zrcore::SessionCredentials credentials,
                                                               std::uint64_t epoch);

}  // namespace daxo_app_shared
