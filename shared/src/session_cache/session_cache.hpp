// The process-wide identity and realtime state: `ClientState` (who is signed
// in) and `SessionState` (the realtime channel and the shared service client),
// each one record behind its own mutex, created with its first value on first
// use from any thread and kept until the process ends.
//
// Lock order: the ClientState mutex before the SessionState mutex; no code
// takes ClientState while it holds SessionState, and neither is held across
// an await.
//
// Take the cells through the RAII locks of client_state.hpp
// (`lock_client_state`, `lock_session_state`): in debug builds they check this
// order on every lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrCore/session_records/client_session_fields.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_base/lock_order.hpp"
#include "quorrel_app/native_services/realtime.hpp"

namespace daxo_app_shared {

enum class ServiceReachability : std::uint8_t { Unknown = 0, Online = 1, Offline = 2, Degraded = 3 };

// The peer whose profile the peer profile page shows next: the user UUID, the
// name, the line under it and the picture request (reference, access token
// and the token's header name).
struct PeerProfileTarget {
  std::string user_uuid;
  std::string display_name;
  std::string second_line;
  std::string picture_reference;
  std::string picture_token;
  std::string token_header;
  friend bool operator==(const PeerProfileTarget&, const PeerProfileTarget&) = default;
};

// The client state: the session fields the identity records and snapshots
// read (`ClientSessionFields`), plus the records only the sign-in flows and
// the other subsystems use. The fifth session text, `identity_credential`,
// holds the identity credential JWT (the seventh text of a refresh reply).
struct ClientState : zrcore::ClientSessionFields {
  // Two texts the sign-in flows fill; forgetting keeps them.
  std::string sign_in_flow_text_first;
  std::string sign_in_flow_text_second;
  // One further text the sign-in flows fill; forgetting empties it.
  std::string sign_in_flow_text_after_credentials;
  bool identity_completion_pending = false;
  std::optional<RObj> profile_small_picture;
  // The last "API_ProfileBasic" reply kept for the signed-in user.
  std::optional<RObj> profile_basic;
  ServiceReachability service_reachability = ServiceReachability::Unknown;
  // Records of the sign-in and calendar flows; their owners give them their
  // content. The calendar session record's first text is the calendar service
  // session id that the remote sign-out rule compares.
  std::optional<std::array<std::string, 4>> calendar_session;
  std::optional<RObj> device_record;
  std::optional<RObj> device_session;
  std::optional<RObj> account_record;
  std::optional<RObj> cached_service_reply;
  std::optional<RObj> user_metadata;
  std::array<std::deque<RObj>, 3> queues;
  std::uint32_t account_value = 0;
  // Set by a click on a contact; another user's sign-in clears it.
  std::optional<PeerProfileTarget> pending_peer_profile_target;
};

// Lock ranks: the client state before the session state (and before the
// host's session cache).
extern const daxo::LockRank kClientStateLockRank;
extern const daxo::LockRank kSessionStateLockRank;

struct ClientStateCell {
  daxo::RankedMutex lock{kClientStateLockRank};
  ClientState state;
};

struct SessionState {
  std::vector<RObj> pending_messages;
  std::uint64_t push_sequence = 0;
  std::optional<std::string> channel_identity;
  std::optional<std::string> credential_name;
  std::optional<std::string> credential_value;
  std::optional<std::string> active_session_key;
  std::optional<std::string> last_error;
  std::optional<std::chrono::steady_clock::time_point> opened_at;
  std::optional<std::chrono::steady_clock::time_point> last_heartbeat_at;
  std::uint64_t epoch = 0;
  std::shared_ptr<daxo::quorrel_app::native_services::RealtimeConnection> connection;
  bool running = false;
  bool recovery_pending = false;
  std::uint32_t failures = 0;
  std::uint8_t state = 0;       // 0 disconnected, 1 connecting, 2 authenticated
  std::uint8_t retry_mode = 0;  // 0 no delay, 1 after 1 second, 2 with back-off
  bool inactive = false;
  bool wanted = false;
  // The application server's base address (a setting) and 30 seconds.
  std::shared_ptr<const ServiceClient> service_client;
};

struct SessionStateCell {
  daxo::RankedMutex lock{kSessionStateLockRank};
  SessionState state;
};

// The process-wide cells; the first call (from any thread) creates them with
// their first values, concurrent first callers wait for it.
ClientStateCell& lazy_init_client_state();
SessionStateCell& lazy_init_session_state();

}  // namespace daxo_app_shared
