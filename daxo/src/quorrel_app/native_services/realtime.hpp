// The realtime WebSocket service: one WebSocket connection per open() call,
// driven by its own connection task on the native task runtime.
//
// The service is a pure transport. It connects (ws:// only to a loopback
// host, wss:// with the peer's certificate and host name checked), answers
// pings, sends the caller's texts in order and its own heartbeat pings, and
// reports states, received texts, control frames, the peer's close and errors
// to the caller's listener. It never reconnects; a new connection is a new
// open() call.
//
// Asio and Beast live in realtime.cpp only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::async {
class Runtime;
}

namespace daxo::quorrel_app::native_services {

enum class RealtimeState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

enum class RealtimeControlKind : std::uint8_t { PingReceived = 0, PongSent = 1, PongReceived = 2 };

struct RealtimeConnectRequest {
  // "ws://" or "wss://" address. Plain ws:// is accepted for loopback hosts only.
  std::string url;
  // Requested subprotocols. They are not offered in the handshake.
  std::vector<std::string> protocols;
  // Limit on resolving, connecting, TLS and the opening handshake together;
  // none means no limit.
  std::optional<std::chrono::nanoseconds> connect_timeout;
  // Period of the client's pings, the first one interval after connecting;
  // none means no pings. Must be greater than zero.
  std::optional<std::chrono::nanoseconds> heartbeat_interval;
};

// Receives what happens on one connection. Called from the connection task's
// worker thread (and once, on_state(Connecting), from the thread calling
// open()); every operation must be callable from any thread and return
// quickly.
class RealtimeListener {
 public:
  virtual ~RealtimeListener() = default;
  virtual void on_state(RealtimeState state) = 0;
  // One received message (a text frame, or a binary frame holding UTF-8).
  virtual void on_text(std::string text) = 0;
  // The connection is ending because of this error (its outermost message).
  virtual void on_error(std::string message) = 0;
  // The peer closed. `has_frame` is false when the stream simply ended or the
  // close frame had no body; `code` is then meaningless and `reason` empty.
  virtual void on_close(bool has_frame, std::uint16_t code, std::string reason) = 0;
  virtual void on_control(RealtimeControlKind kind) = 0;
};

// The caller's handle on one connection; share it freely between threads.
// Releasing the last copy closes the connection (a close frame is sent and
// the listener then gets on_state(Disconnected)).
class RealtimeConnection {
 public:
  virtual ~RealtimeConnection() = default;
  // Queues one text message; texts go out in queue order once connected.
  // Fails with "DAXO realtime connection send queue is closed" once the
  // connection has ended.
  virtual Status send_text(std::string text) = 0;
  // Asks the connection to close; state() reads Disconnected at once.
  virtual void close() = 0;
  virtual RealtimeState state() const = 0;
};

class NativeRealtime {
 public:
  virtual ~NativeRealtime() = default;
  // Reports on_state(Connecting) before it returns, then connects in the
  // background. Fails at once (without calling the listener) only when the
  // request's durations are invalid; connection failures reach the listener.
  virtual Result<std::shared_ptr<RealtimeConnection>> open(RealtimeConnectRequest request,
                                                           std::shared_ptr<RealtimeListener> listener) = 0;
};

struct NativeRealtimeOptions {
  // Tests only: a PEM certificate authority trusted in addition to the
  // system's store (for the loopback TLS stand-in).
  std::string test_only_extra_ca_pem;
};

// The service on `runtime`, which runs every connection task.
std::shared_ptr<NativeRealtime> make_native_realtime(std::shared_ptr<daxo::async::Runtime> runtime,
                                                     NativeRealtimeOptions options = {});

}  // namespace daxo::quorrel_app::native_services
