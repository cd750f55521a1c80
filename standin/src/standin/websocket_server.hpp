// A scriptable loopback WebSocket server for tests (ws:// or wss://).
//
// It listens on 127.0.0.1 on an ephemeral port and serves every accepted
// connection on one background thread by the script that is current when the
// TCP connection is accepted: complete the upgrade (optionally held until the
// test releases it), refuse it with an HTTP status, or accept TCP and never
// answer. After the upgrade the test drives each connection through its
// WsServerConnection handle (send text, binary, ping, pong, close, or drop the
// TCP connection) and reads back what it recorded: the upgrade request's
// headers as received and every frame that arrived, control frames included,
// each with its payload and arrival time.
//
// Boost.Beast stays inside websocket_server.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace daxo::standin {

using WsClock = std::chrono::steady_clock;

// One frame the server received.
struct WsFrame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  // Message bytes, ping/pong payload, or the close reason.
  std::string payload;
  // Close only: the code, 0 when the close frame carried no body.
  std::uint16_t close_code = 0;
  WsClock::time_point at{};
};

// Something the server sends (or does) on an upgraded connection.
struct WsAction {
  enum class Kind { Text, Binary, Ping, Pong, Close, Drop };
  Kind kind = Kind::Text;
  std::string payload;
  // Close only: 0 sends a close frame without a body.
  std::uint16_t close_code = 0;

  static WsAction text(std::string payload) { return {Kind::Text, std::move(payload), 0}; }
  static WsAction binary(std::string payload) { return {Kind::Binary, std::move(payload), 0}; }
  static WsAction ping(std::string payload) { return {Kind::Ping, std::move(payload), 0}; }
  static WsAction pong(std::string payload) { return {Kind::Pong, std::move(payload), 0}; }
  static WsAction close(std::uint16_t code, std::string reason) {
    return {Kind::Close, std::move(reason), code};
  }
  // Closes the TCP connection at once, without a close frame.
  static WsAction drop() { return {Kind::Drop, {}, 0}; }
};

// How the server treats the connections it accepts.
struct WsScript {
  enum class Mode {
    Accept,  // complete the upgrade
    Reject,  // answer the upgrade request with `reject_status` and close
    Silent,  // accept TCP, read and discard everything, never answer
  };
  Mode mode = Mode::Accept;
  int reject_status = 401;
  std::string reject_reason = "Unauthorized";
  // Accept: read the upgrade request, then wait for release_upgrade().
  bool hold_upgrade = false;
  // Accept: send every text or binary message back as it came.
  bool echo = true;
  // Accept: sent in order right after the upgrade.
  std::vector<WsAction> after_accept;

  static WsScript accept(bool echo = true) {
    WsScript s;
    s.echo = echo;
    return s;
  }
  static WsScript reject(int status, std::string reason) {
    WsScript s;
    s.mode = Mode::Reject;
    s.reject_status = status;
    s.reject_reason = std::move(reason);
    return s;
  }
  static WsScript silent() {
    WsScript s;
    s.mode = Mode::Silent;
    return s;
  }
};

namespace detail {
struct WsConnectionControl;
}

// The test's view of one accepted TCP connection. Safe to use from any thread,
// also after the server is gone (sending then does nothing).
class WsServerConnection {
 public:
  using Predicate = std::function<bool(const WsServerConnection&)>;
  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  // Index among the server's accepted connections, from 0.
  std::size_t index() const noexcept { return index_; }

  // The upgrade request (empty until it arrived): target and the header
  // fields in arrival order, names as sent.
  std::string request_target() const;
  std::vector<std::pair<std::string, std::string>> request_headers() const;
  // The first field of that name (compared without regard to case).
  std::optional<std::string> request_header(std::string_view name) const;
  bool request_received() const;

  bool upgraded() const;
  WsClock::time_point upgraded_at() const;
  // True once the TCP connection is closed (by either side).
  bool ended() const;

  std::vector<WsFrame> frames() const;
  std::vector<WsFrame> frames_of(WsFrame::Kind kind) const;

  // Blocks until `done(*this)` holds or `limit` passes; false on time-out.
  bool wait_until(const Predicate& done, std::chrono::milliseconds limit = kDefaultWait) const;
  bool wait_frames(WsFrame::Kind kind, std::size_t count,
                   std::chrono::milliseconds limit = kDefaultWait) const;
  bool wait_request(std::chrono::milliseconds limit = kDefaultWait) const;
  bool wait_upgraded(std::chrono::milliseconds limit = kDefaultWait) const;
  bool wait_ended(std::chrono::milliseconds limit = kDefaultWait) const;

  // Lets a held upgrade go ahead.
  void release_upgrade();
  // Queues an action; actions run one at a time in order, after the upgrade.
  void send(WsAction action);

  // ----- used by the server --------------------------------------------
  explicit WsServerConnection(std::size_t index) : index_(index) {}
  void attach(std::weak_ptr<detail::WsConnectionControl> control);
  void record_request(std::string target, std::vector<std::pair<std::string, std::string>> headers);
  void record_upgraded();
  void record_frame(WsFrame frame);
  void record_ended();

 private:
  const std::size_t index_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::uint64_t version_ = 0;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool request_received_ = false;
  bool upgraded_ = false;
  WsClock::time_point upgraded_at_{};
  bool ended_ = false;
  std::vector<WsFrame> frames_;
  std::weak_ptr<detail::WsConnectionControl> control_;
};

class WebSocketServer {
 public:
  // A certificate chain and its private key, both PEM.
  struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
  };

  // Plain ws:// server.
  WebSocketServer();
  // wss:// server presenting `identity`.
  explicit WebSocketServer(TlsIdentity identity);
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  std::uint16_t port() const noexcept;
  bool tls() const noexcept;
  // "ws://127.0.0.1:<port><path>" (or wss://); `host` replaces 127.0.0.1.
  std::string url(std::string_view path = "/ws", std::string_view host = "127.0.0.1") const;

  // The script for connections accepted from now on (default: accept and echo).
  void set_script(WsScript script);

  // The `index`-th accepted connection (from 0), waiting up to `limit` for it.
  std::shared_ptr<WsServerConnection> wait_connection(
      std::size_t index, std::chrono::milliseconds limit = WsServerConnection::kDefaultWait);
  std::size_t connection_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace daxo::standin
