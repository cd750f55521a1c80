// Ending a signed-in session on this device: forgetting it (sign-out, account
// deletion, device actions, rejected sessions, failed restores) and ending it
// remotely when the notification service says so (a sign-out push, a rejected
// WebSocket upgrade, close code 4001 or 4003).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/zrCore/push_envelope/push_envelope.hpp"
#include "quorrel_texts/text_id.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared {

inline constexpr TextId kRestrictedNotice{
    13, 45};  // "This account or device is restricted. Contact support before signing in again."
inline constexpr TextId kEmailVerifiedNotice{13, 43};  // "Email verified. Please sign in to continue."
inline constexpr TextId kProgressSavedNotice{
    13, 47};  // "Your account progress is saved. Please sign in to continue."

// Brings the realtime channel in line with the client state (its credentials,
// `session_phase` and `account_state`). Called with the client-state lock held
// and the session-state lock released; it takes the session-state lock itself.
// The realtime channel client installs it; until then nothing runs.
using RealtimeSync = std::function<void(const ClientState&)>;
void set_realtime_sync(RealtimeSync sync);
// Runs the installed realtime sync, if any, on `client`.
void run_realtime_sync(const ClientState& client);

// Forgets the session: the client state as after start-up except the two
// texts kept at its start, the generation advanced, both stored records
// removed, the realtime channel stopped. Wakes nobody.
void zrcore_forget_session(ClientStateLock& client);

// Ends the session with the login page's notice, keeping the checkpoint (its
// progress SignInRequired or Restricted, its refresh token emptied) and
// removing the stored session; then notifies the pages. Releases `client`
// before the records are written; a failed checkpoint write is then added to
// the notice (and `checkpoint_unsaved` set) under the lock taken again, when
// the sign-in and the checkpoint are still the ones just ended.
void end_session_with_notice(ClientStateLock& client, bool restricted);

struct RemoteSignOut {
  std::string transition;
  std::string reconnect_policy;
  std::string text;
  friend bool operator==(const RemoteSignOut&, const RemoteSignOut&) = default;
};

// Whether a push signs this device out; `calendar_session_id` is the first
// text of the client state's calendar session record, copied under its lock.
std::optional<RemoteSignOut> is_remote_sign_out(const zrcore::PushEnvelope& push,
                                                std::string_view calendar_session_id);

// Whether a transition or reconnect policy from the server means the account
// or device is restricted: a transition containing "block" or "suspend", or
// the reconnect policy "blocked" (any letter case).
bool remote_end_is_restricted(std::string_view transition, std::string_view reconnect_policy);

// The realtime channel's reaction to a remote end from realtime epoch
// `epoch`. Takes the client-state lock itself; call it with no state lock
// held. Nothing happens when the epoch is no longer current or the session is
// not complete.
void end_session_remotely(std::uint64_t epoch, std::string_view transition, std::string_view reconnect_policy,
                          std::string_view text);

// Empties the first two of the client state's three queues.
void client_state_clear_queues();

}  // namespace daxo_app_shared
