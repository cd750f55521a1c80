// A loopback stand-in of the notification service's WebSocket path "/ws".
//
// Built on WebSocketServer: every accepted connection is watched by a thread
// of the stand-in that reads the client's messages as RObj envelopes and
// answers them the way the service does:
// - "VESSAAPI_OpenWebSocket" (the handshake, p3 = credential name, value):
//   acknowledged with p1 "Success" and p3[0] = {"session_key": "<issued>"};
// - "VESSAAPI_AckEvent" (p3[0] = event id): recorded.
// The test pushes events, closes with any code, refuses upgrades with 401,
// and switches on the faults: never acknowledge, acknowledge without a
// session key, refuse the credential (with one of the service's three
// texts), accept the upgrade and close at once, stop answering (pings
// included). Acknowledgements can be held until the test releases them, so
// races play out deterministically.
//
// The client reaches the server through a small TCP relay of the stand-in.
// The server's WebSocket stream answers pings by itself, so "stop answering"
// is played by the relay: it stops passing the server's bytes to the client
// (they wait in the relay until `resume_answering`).
//
// Test support only; never linked into the program.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/robj/robj.hpp"
#include "standin/websocket_server.hpp"

namespace daxo::standin {

// The service's three texts for a credential it refuses.
inline constexpr std::array<std::string_view, 3> kVessaRefusalTexts = {
    "Vessa session is no longer valid", "Vessa session is invalid or expired",
    "Vessa credential is invalid or expired"};

struct RealtimeHandshake {
  std::size_t connection = 0;
  std::string credential_name;
  std::string credential_value;
};

class RealtimeStandIn {
 public:
  enum class HandshakeReply {
    Acknowledge,        // "Success" with a fresh session key
    Never,              // no reply at all
    WithoutSessionKey,  // "Success" with p3[0] = "{}"
    RefuseCredential,   // "Fail" with the refusal text as p2
  };

  // The client's address is 127.0.0.1:`relay_port` (0: a free port).
  explicit RealtimeStandIn(std::uint16_t relay_port = 0);
  ~RealtimeStandIn();
  RealtimeStandIn(const RealtimeStandIn&) = delete;
  RealtimeStandIn& operator=(const RealtimeStandIn&) = delete;

  // "ws://127.0.0.1:<port>/ws".
  std::string url() const;
  WebSocketServer& server() noexcept { return server_; }

  // How handshakes are answered from now on.
  void set_handshake_reply(HandshakeReply reply,
                           std::string refusal_text = std::string(kVessaRefusalTexts[2]));
  // Handshakes whose credential (name, value) this refuses are answered with
  // "Fail" and the refusal text, whatever reply is set; unset: any credential.
  using CredentialCheck = std::function<bool(const std::string& name, const std::string& value)>;
  void set_credential_check(CredentialCheck check);
  // The key acknowledgements issue from now on; unset: issued_key(n).
  using SessionKeySource = std::function<std::string()>;
  void set_session_key_source(SessionKeySource source);
  // Told about every handshake and acknowledgement as it is answered: the
  // operation and "accepted" or "refused" (never the credential).
  using MessageObserver = std::function<void(const std::string& operation, const std::string& outcome)>;
  void set_message_observer(MessageObserver observer);

  // Upgrades from now on are refused with `status` (401 by default).
  void refuse_upgrades(int status = 401, std::string reason = "Unauthorized");
  // Upgrades from now on are accepted and closed at once with `code`.
  void accept_then_close(std::uint16_t code = 1000);
  // Upgrades from now on are accepted normally (the default).
  void accept_upgrades();

  // The server's bytes (pongs, replies, pushes) stop reaching the client, and
  // flow again after `resume_answering`.
  void stop_answering();
  void resume_answering();

  // Acknowledgements wait until released (from now until release).
  void hold_acknowledgements();
  void release_acknowledgements();
  // Waits until at least `count` acknowledgements are being held.
  bool wait_acknowledgement_held(std::size_t count = 1,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The key the n-th acknowledgement issues (from 1).
  static std::string issued_key(std::size_t n);

  std::size_t connection_count() const { return server_.connection_count(); }
  std::shared_ptr<WsServerConnection> wait_connection(
      std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(10));

  std::vector<RealtimeHandshake> handshakes() const;
  bool wait_handshakes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Event ids the client acknowledged, in arrival order.
  std::vector<std::string> acknowledged() const;
  bool wait_acknowledged(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Texts that were neither handshake nor acknowledgement.
  std::vector<std::string> other_messages() const;

  // A push event on connection `index`: req "VESSAAPI_Event", p3[0] = `event_json`.
  void push_event(std::size_t index, std::string event_json);
  // The push on every connection that completed a handshake and is still
  // open; returns how many it went to.
  std::size_t push_event_to_all(const std::string& event_json);
  // Any text on connection `index`.
  void send_text(std::size_t index, std::string text);
  // A close frame with `code` and `reason` on connection `index`.
  void close(std::size_t index, std::uint16_t code, std::string reason = {});

 private:
  void discover();
  void watch(std::shared_ptr<WsServerConnection> connection);
  void answer(WsServerConnection& connection, const std::string& text);
  void wait_while_held();
  void relay_accept();
  void relay_pump(int client_fd, int server_fd);

  WebSocketServer server_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  HandshakeReply reply_ = HandshakeReply::Acknowledge;
  std::string refusal_text_;
  bool hold_ = false;
  std::size_t held_ = 0;
  std::size_t issued_ = 0;
  std::vector<RealtimeHandshake> handshakes_;
  CredentialCheck credential_check_;
  MessageObserver observer_;
  SessionKeySource key_source_;
  std::vector<std::size_t> acknowledged_connections_;
  std::vector<std::string> acknowledged_;
  std::vector<std::string> other_;
  bool stopping_ = false;
  std::vector<std::thread> watchers_;
  std::thread discoverer_;
  int relay_listen_fd_ = -1;
  std::uint16_t relay_port_ = 0;
  std::atomic<bool> frozen_{false};
  std::atomic<bool> relay_stopping_{false};
  std::thread relay_acceptor_;
  std::vector<std::thread> pumps_;  // under lock_
};

}  // namespace daxo::standin
