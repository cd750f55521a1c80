// The realtime channel client: one WebSocket channel to the notification
// service, open while the signed-in session allows it.
//
// `realtime_sync` brings the channel in line with the client state: it starts
// a channel task for a new realtime epoch, keeps the running one, or stops it.
// The channel task opens the connection through the realtime service of the
// installed native services, sends the handshake with the session's
// notification credential, supervises the authentication and heartbeat
// time-outs and reconnects with a back-off of 1, 2, 4, 8, 16 and then 30
// seconds. Every push is acknowledged, and every message after the handshake
// is queued in `SessionState` for the host, which takes the whole queue with
// `realtime_take_messages`.
//
// Pushes that sign the user out, a rejected upgrade (HTTP 401) and the close
// codes 4001 and 4003 end the session through `end_session_remotely`. A
// refused credential starts the notification recovery job once per back-off
// step; refusals and connections the server closes at once count toward the
// back-off, so a misbehaving server never makes the client reconnect in a
// tight loop.
//
// Locks: `realtime_sync` is called with the client-state lock held and takes
// the session-state lock itself. The channel's handlers take the
// session-state lock for their own checks and release it before they take
// the client-state lock. Jobs are spawned and the UI is woken after the locks
// are released.
//
// Time comes from a `RealtimeTiming` (the monotonic clock and the sleeps of
// the back-off and supervision), replaceable for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict_json.hpp"
#include "core/robj/robj.hpp"
#include "core/zrCore/session_records/client_session_fields.hpp"
#include "core/zrCore/session_snapshot/session_snapshot.hpp"
#include "quorrel_app/native_services/realtime.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"
#include "session_cache/client_state.hpp"

namespace daxo_app_shared {

inline constexpr std::string_view kRealtimeHandshakeOperation = "VESSAAPI_OpenWebSocket";
inline constexpr std::string_view kRealtimeAckOperation = "VESSAAPI_AckEvent";
inline constexpr std::string_view kCredentialSessionKey = "session_key";
inline constexpr std::string_view kCredentialIdentityJwt = "identity_jwt";

// Channel states of `SessionState::state`.
inline constexpr std::uint8_t kChannelDisconnected = 0;
inline constexpr std::uint8_t kChannelConnecting = 1;
inline constexpr std::uint8_t kChannelAuthenticated = 2;
// Retry modes of `SessionState::retry_mode`.
inline constexpr std::uint8_t kRetryNow = 0;
inline constexpr std::uint8_t kRetryAfterOneSecond = 1;
inline constexpr std::uint8_t kRetryBackOff = 2;

// ----- time ------------------------------------------------------------

// The clock and sleeps of the channel. `now` must be monotonic; `sleep`
// completes `duration` after it is first awaited, and dropping the task
// cancels it.
class RealtimeTiming {
 public:
  virtual ~RealtimeTiming() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual daxo::async::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and the task runtime's timers.
std::shared_ptr<RealtimeTiming> system_realtime_timing();
// Replaces the timing for channel tasks started from now on; nullptr restores
// the system timing.
void set_realtime_timing(std::shared_ptr<RealtimeTiming> timing);

// What is handed to the realtime service when a channel is opened.
struct RealtimeChannelOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds ping_interval{std::chrono::seconds(30)};
  // How often the channel task checks its time-outs.
  std::chrono::milliseconds supervision_interval{250};
};
// Replaces the options for channels opened from now on (tests use a short
// ping interval).
void set_realtime_channel_options(RealtimeChannelOptions options);

// ----- calls into other parts of the program ----------------------------

// Operations of the identity core that the channel starts but does not own.
// Empty members do nothing.
struct RealtimeChannelHooks {
  // Brings back the notification credential of the signed-in session (under
  // the auth-operation lock) and calls `realtime_sync` with it. Its outcome
  // is discarded.
  std::function<daxo::async::Task<daxo::Status>()> reconnect_notifications;
  // Refreshes the profile picture after the channel is authenticated, with a
  // copy of the session credentials and the realtime epoch.
  std::function<daxo::async::Task<void>(zrcore::SessionCredentials, std::uint64_t)> profile_small_picture_job;
};
// Replaces both hooks.
void set_realtime_channel_hooks(RealtimeChannelHooks hooks);
// Replace one hook and keep the other (their owners install them apart).
void set_reconnect_notifications_hook(std::function<daxo::async::Task<daxo::Status>()> hook);
void set_profile_small_picture_job_hook(
    std::function<daxo::async::Task<void>(zrcore::SessionCredentials, std::uint64_t)> hook);

// Installs `realtime_sync` into the session-ending slot (`set_realtime_sync`),
// so forgetting and ending a session stop the channel. Idempotent.
void install_realtime_channel();

// ----- the channel -----------------------------------------------------

// Brings the channel in line with the client state's eight session texts,
// `session_phase` and `account_state`. Call it with the client-state lock
// held and the session-state lock released.
void realtime_sync(const zrcore::ClientSessionFields& client);

// The host's lifecycle: marks the application inactive (window closed,
// suspended) or active again, then syncs with the client state held by
// `client`. Starts no recovery job.
void realtime_set_inactive(ClientStateLock& client, bool inactive);

struct RealtimeMessages {
  std::vector<RObj> messages;
  std::uint64_t push_sequence = 0;
};
// The host takes every queued message, in arrival order, with the sequence.
RealtimeMessages realtime_take_messages();

// The connection of `epoch` when that epoch is current and connected.
std::shared_ptr<daxo::quorrel_app::native_services::RealtimeConnection> realtime_live_connection(
    std::uint64_t epoch);
// Whether `epoch` is the current realtime epoch.
bool realtime_is_current(std::uint64_t epoch);
// The current realtime epoch.
std::uint64_t realtime_current_epoch();

// Records a failed attempt of `epoch` (only when it is current): the
// connection released, last error := `text`, state 0, one more failure,
// retry with back-off while wanted and active; then the client state's
// service reachability becomes degraded.
void realtime_record_failure(std::uint64_t epoch, std::string_view text);
// The delay in whole seconds before the next attempt of `epoch`: 0 when the
// epoch is stale or in retry mode 0, 1 in mode 1, and with back-off
// min(2^min(max(failures - 1, 0), 5), 30).
std::uint32_t realtime_retry_delay(std::uint64_t epoch);
// The back-off delay in seconds after `failures` consecutive failures.
std::uint32_t realtime_back_off_seconds(std::uint32_t failures) noexcept;

// The member "session_key" of a handshake acknowledgement's JSON object: a
// text that is not blank after trimming, kept as it is.
std::optional<std::string> handshake_session_key(const json::JsonValue& value);

// The handshake message for a credential, and an event's acknowledgement.
RObj realtime_handshake_message(std::string_view credential_name, std::string_view credential_value);
RObj realtime_ack_message(std::string_view event_id);

// The notification recovery job: brings the notification credential back
// (`RealtimeChannelHooks::reconnect_notifications`), then, whatever happened,
// clears the recovery-pending flag; its outcome is discarded. Started with
// the channel's epoch when the server refused the credential: it then runs
// only while that epoch is current. Started without an epoch by
// `realtime_sync` for an eligible session that has no notification
// credential (a stopped channel's epoch moves with every later sync, so it
// cannot be checked there).
daxo::async::Task<void> reconnect_notifications_job(std::optional<std::uint64_t> epoch);

// Channel tasks that have started and not yet ended.
std::size_t realtime_channel_tasks_alive() noexcept;

// ----- host flags raised when the channel is authenticated ---------------

// Increased by one every time the channel is authenticated.
std::uint64_t host_reconnect_counter() noexcept;
// The two reload flags; taking one clears it and reports whether it was set.
bool take_user_metadata_reload() noexcept;
bool take_first_event_hint_reload() noexcept;

}  // namespace daxo_app_shared
