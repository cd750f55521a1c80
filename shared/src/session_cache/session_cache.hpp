// The process-wide identity and realtime state: `ClientState` (who is signed
// in) and `SessionState` (the realtime channel and the shared service client),
// each one record behind its own mutex, created with its first value on first
// use from any thread and kept until the process ends.
//
// Lock order: the ClientState mutex before the SessionState mutex; no code
// takes ClientState while it holds SessionState, and neither is held across
// an await.
//
// The records hold the fields the identity core defines so far; the identity
// and realtime code adds the records it owns (checkpoint, device and account
// records) beside these fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/robj/robj.hpp"
#include "core/zrSockets/transport.hpp"
#include "quorrel_app/native_services/realtime.hpp"

namespace daxo_app_shared {

enum class ServiceReachability : std::uint8_t { Unknown = 0, Online = 1, Offline = 2, Degraded = 3 };

struct ClientState {
  std::string primary_login_identifier;
  std::string session_token;
  std::string user_uuid;
  std::string account_email;
  std::string account_state_detail;
  std::string identity_refresh_token;
  std::string vessa_session_key;
  std::string vessa_identity_token;
  std::string user_meta_json;
  std::string auth_method_json;
  std::string device_json;
  std::string session_json;
  std::string account_state;
  std::string status_message;
  std::uint64_t sign_in_generation = 0;
  std::uint64_t identity_details_revision = 0;
  bool auth_operation_busy = false;
  bool restored_session_confirmed = false;
  bool identity_completion_pending = false;
  bool checkpoint_unsaved = false;
  std::optional<RObj> profile_small_picture;
  ServiceReachability service_reachability = ServiceReachability::Unknown;
  // 0 signed out (no usable session), 3 awaiting services, 4 ready.
  std::uint8_t session_phase = 0;
};

struct ClientStateCell {
  std::mutex lock;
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
  std::mutex lock;
  SessionState state;
};

// The process-wide cells; the first call (from any thread) creates them with
// their first values, concurrent first callers wait for it.
ClientStateCell& lazy_init_client_state();
SessionStateCell& lazy_init_session_state();

}  // namespace daxo_app_shared
