/*
 * Puts a loopback TCP relay in front of a WebSocket server and plays the realtime service on it.
 * Clients connect to the relay, where one pump thread per connection copies bytes both ways and
 * can hold back the server's side. A discovery thread follows the server's connections by index
 * and starts a watcher for each, which answers handshakes and records acknowledgements and other
 * texts. lock_ guards the settings and records, and changed_ wakes the threads and callers waiting
 * on them; the relay's stop and freeze flags are read without the lock.
 */
#include "standin/services/realtime_standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace daxo::standin {

namespace {
// How long a watcher waits for news before it looks at the stop flag again.
constexpr std::chrono::milliseconds kWatchSlice{20};
}  // namespace

// Port 0 lets the system choose a free relay port; url() then reports the chosen one.
RealtimeStandIn::RealtimeStandIn(std::uint16_t relay_port) : refusal_text_(kVessaRefusalTexts[2]) {
  server_.set_script(WsScript::accept(/*echo=*/false));
  relay_listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (relay_listen_fd_ < 0) throw std::runtime_error("realtime stand-in: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(relay_port);
  socklen_t length = sizeof(address);
  // A fixed port may still have old connections in TIME_WAIT from an earlier run, and without this
  // option the bind could fail on them. A port chosen by the system does not need it.
  if (relay_port != 0) {
    const int on = 1;
    ::setsockopt(relay_listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  // getsockname comes after the bind and overwrites address with the port really in use, which is
  // how a request for port 0 learns its number.
  if (::bind(relay_listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(relay_listen_fd_, 16) != 0 ||
      ::getsockname(relay_listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(relay_listen_fd_);
    // The destructor does not run when a constructor throws, so the socket is closed before this.
    throw std::runtime_error("realtime stand-in: relay listen failed");
  }
  relay_port_ = ntohs(address.sin_port);
  // The threads start last because they use the listening socket at once, and a throw after a
  // thread had started would end the process.
  relay_acceptor_ = std::thread([this] { relay_accept(); });
  discoverer_ = std::thread([this] { discover(); });
}

// Stops each producer before what it produces: the discovery thread is joined before the watchers
// it adds, and the acceptor before the pumps it adds, so neither list can grow after it is taken.
// The joins happen outside the lock because the threads need it to finish.
RealtimeStandIn::~RealtimeStandIn() {
  {
    // Setting the flag under the lock keeps a thread in wait_while_held from testing it, missing
    // the notification and then sleeping on.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  discoverer_.join();
  std::vector<std::thread> watchers;
  {
    std::lock_guard guard(lock_);
    watchers.swap(watchers_);
  }
  for (auto& t : watchers) t.join();
  relay_stopping_.store(true);
  relay_acceptor_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard guard(lock_);
    pumps.swap(pumps_);
  }
  for (auto& t : pumps) t.join();
  ::close(relay_listen_fd_);
}

// Names the relay's port, not the server's, so that freezing affects the clients that use this
// address.
std::string RealtimeStandIn::url() const { return "ws://127.0.0.1:" + std::to_string(relay_port_) + "/ws"; }

void RealtimeStandIn::stop_answering() { frozen_.store(true); }
void RealtimeStandIn::resume_answering() { frozen_.store(false); }

// Accepts the client's connections and connects each to the server before
// accepting the next, so the relay's and the server's connections keep the
// same order.
void RealtimeStandIn::relay_accept() {
  while (!relay_stopping_.load()) {
    pollfd waiting{relay_listen_fd_, POLLIN, 0};
    // The short timeout lets the loop see the stop flag within about 20 ms; a timeout and a poll
    // error both just go round again.
    if (::poll(&waiting, 1, static_cast<int>(kWatchSlice.count())) <= 0) continue;
    const int client = ::accept4(relay_listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Read before connecting: with connections made one at a time, the new one takes this index.
    const std::size_t index = server_.connection_count();
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server_.port());
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      if (upstream >= 0) ::close(upstream);
      ::close(client);
      continue;
    }
    // Wait until the server has taken the connection, so indices match.
    (void)server_.wait_connection(index);
    std::lock_guard guard(lock_);
    // The pump thread now owns both descriptors and closes them when it ends.
    pumps_.emplace_back([this, client, upstream] { relay_pump(client, upstream); });
  }
}

namespace {
// Moves what is readable on `from` to `to`; false at the end of either side.
bool pass_bytes(int from, int to) {
  char buffer[16 * 1024];
  const ssize_t got = ::recv(from, buffer, sizeof(buffer), 0);
  // Zero means the peer closed its side. An interrupted or not yet ready read returns true, so the
  // pump polls again.
  if (got <= 0) return got < 0 && (errno == EINTR || errno == EAGAIN);
  // send may take only part of the data: if 10000 of 16384 bytes go out, the next round sends the
  // other 6384.
  for (ssize_t sent = 0; sent < got;) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default end
    // the whole process.
    const ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += n;
  }
  return true;
}
}  // namespace

void RealtimeStandIn::relay_pump(int client_fd, int server_fd) {
  while (!relay_stopping_.load()) {
    // Read once per round, so the poll request and the tests after it agree even if the flag
    // changes meanwhile.
    const bool frozen = frozen_.load();
    // While frozen, the server's bytes stay unread in the socket and go out after resuming, while
    // the client's bytes still pass. With no events requested, poll still reports a hang-up or an
    // error.
    pollfd fds[2] = {{client_fd, POLLIN, 0}, {server_fd, static_cast<short>(frozen ? 0 : POLLIN), 0}};
    if (::poll(fds, 2, static_cast<int>(kWatchSlice.count())) <= 0) continue;
    // A hang-up is also handled by reading, so bytes that arrived before it are passed on first.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pass_bytes(client_fd, server_fd)) break;
    if (!frozen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pass_bytes(server_fd, client_fd))
      break;
    // If the server's side goes away during a freeze, both sockets are closed and the bytes held
    // back are not delivered.
    if (frozen && (fds[1].revents & (POLLHUP | POLLERR))) break;
  }
  ::close(client_fd);
  ::close(server_fd);
}

void RealtimeStandIn::set_handshake_reply(HandshakeReply reply, std::string refusal_text) {
  std::lock_guard guard(lock_);
  reply_ = reply;
  refusal_text_ = std::move(refusal_text);
}

void RealtimeStandIn::set_credential_check(CredentialCheck check) {
  std::lock_guard guard(lock_);
  credential_check_ = std::move(check);
}

void RealtimeStandIn::set_session_key_source(SessionKeySource source) {
  std::lock_guard guard(lock_);
  key_source_ = std::move(source);
}

void RealtimeStandIn::set_message_observer(MessageObserver observer) {
  std::lock_guard guard(lock_);
  observer_ = std::move(observer);
}

// The indices are copied so that looking up connections and sending happen without the lock. Only
// connections whose handshake was acknowledged are targets, and those that have ended are skipped.
std::size_t RealtimeStandIn::push_event_to_all(const std::string& event_json) {
  std::vector<std::size_t> targets;
  {
    std::lock_guard guard(lock_);
    targets = acknowledged_connections_;
  }
  std::size_t sent = 0;
  for (std::size_t index : targets) {
    // A zero limit is enough: an acknowledged connection is already known to the server.
    auto connection = server_.wait_connection(index, std::chrono::milliseconds(0));
    if (!connection || connection->ended()) continue;
    push_event(index, event_json);
    ++sent;
  }
  return sent;
}

void RealtimeStandIn::refuse_upgrades(int status, std::string reason) {
  server_.set_script(WsScript::reject(status, std::move(reason)));
}

void RealtimeStandIn::accept_then_close(std::uint16_t code) {
  WsScript script = WsScript::accept(/*echo=*/false);
  script.after_accept.push_back(WsAction::close(code, ""));
  server_.set_script(std::move(script));
}

void RealtimeStandIn::accept_upgrades() { server_.set_script(WsScript::accept(/*echo=*/false)); }

void RealtimeStandIn::hold_acknowledgements() {
  std::lock_guard guard(lock_);
  hold_ = true;
}

void RealtimeStandIn::release_acknowledgements() {
  {
    std::lock_guard guard(lock_);
    hold_ = false;
  }
  changed_.notify_all();
}

// held_ only grows, so count means replies held since the start, not those held now. After one
// hold and release, waiting for the next one needs a count of 2.
bool RealtimeStandIn::wait_acknowledgement_held(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return held_ >= count; });
}

// Numbers start at 1, so the first acknowledged handshake gets "vessa-key-1".
std::string RealtimeStandIn::issued_key(std::size_t n) { return "vessa-key-" + std::to_string(n); }

std::shared_ptr<WsServerConnection> RealtimeStandIn::wait_connection(std::size_t index,
                                                                     std::chrono::milliseconds limit) {
  return server_.wait_connection(index, limit);
}

std::vector<RealtimeHandshake> RealtimeStandIn::handshakes() const {
  std::lock_guard guard(lock_);
  return handshakes_;
}

bool RealtimeStandIn::wait_handshakes(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  // Returns at once if enough handshakes are already recorded, and false if the limit passes
  // first.
  return changed_.wait_for(guard, limit, [&] { return handshakes_.size() >= count; });
}

std::vector<std::string> RealtimeStandIn::acknowledged() const {
  std::lock_guard guard(lock_);
  return acknowledged_;
}

bool RealtimeStandIn::wait_acknowledged(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return acknowledged_.size() >= count; });
}

std::vector<std::string> RealtimeStandIn::other_messages() const {
  std::lock_guard guard(lock_);
  return other_;
}

void RealtimeStandIn::push_event(std::size_t index, std::string event_json) {
  daxo_app_shared::RObj push;
  push.req = "VESSAAPI_Event";
  push.p3 = {std::move(event_json)};
  auto text = daxo_app_shared::robj_encode_to_string(push);
  // If the event cannot be encoded, nothing is sent.
  if (text.ok()) send_text(index, std::move(text).value());
}

void RealtimeStandIn::send_text(std::size_t index, std::string text) {
  // If the connection does not turn up in time, the text is dropped without a report.
  if (auto connection = server_.wait_connection(index)) connection->send(WsAction::text(std::move(text)));
}

void RealtimeStandIn::close(std::size_t index, std::uint16_t code, std::string reason) {
  if (auto connection = server_.wait_connection(index))
    connection->send(WsAction::close(code, std::move(reason)));
}

// The index moves on only when a connection was found, so each one gets exactly one watcher, in
// the server's order.
void RealtimeStandIn::discover() {
  for (std::size_t next = 0;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
    }
    auto connection = server_.wait_connection(next, kWatchSlice);
    if (!connection) continue;
    ++next;
    std::lock_guard guard(lock_);
    // Stopping may have begun during the wait, so the flag is read again before a new thread
    // starts.
    if (stopping_) return;
    watchers_.emplace_back([this, connection] { watch(connection); });
  }
}

// Holding the shared pointer by value keeps the connection alive for as long as this thread uses
// it.
void RealtimeStandIn::watch(std::shared_ptr<WsServerConnection> connection) {
  std::size_t seen = 0;
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
    }
    connection->wait_until(
        [&](const WsServerConnection& c) {
          // seen is the number of texts already answered. With seen at 2 and four texts present,
          // texts 2 and 3 are answered next, and one that arrives during answering is found in the
          // next round.
          return c.frames_of(WsFrame::Kind::Text).size() > seen || c.ended();
        },
        kWatchSlice);
    const std::vector<WsFrame> texts = connection->frames_of(WsFrame::Kind::Text);
    for (; seen < texts.size(); ++seen) answer(*connection, texts[seen].payload);
    // Checked after answering, so texts that came in just before the close are still recorded.
    if (connection->ended()) return;
  }
}

// Blocks only the calling watcher, so other connections go on, but later messages on this one wait
// as well. stopping_ also ends the wait; without it the destructor would wait forever to join this
// thread.
void RealtimeStandIn::wait_while_held() {
  std::unique_lock guard(lock_);
  if (!hold_) return;
  ++held_;
  // Wakes wait_acknowledgement_held, which counts on held_ having been raised first.
  changed_.notify_all();
  changed_.wait(guard, [&] { return !hold_ || stopping_; });
}

void RealtimeStandIn::answer(WsServerConnection& connection, const std::string& text) {
  auto decoded = daxo_app_shared::robj_decode(text);
  // A text that does not decode is kept raw beside unknown requests; ok() is tested first because
  // decoded->req needs a value.
  if (!decoded.ok() || (decoded->req != "VESSAAPI_OpenWebSocket" && decoded->req != "VESSAAPI_AckEvent")) {
    {
      std::lock_guard guard(lock_);
      other_.push_back(text);
    }
    changed_.notify_all();
    return;
  }
  const daxo_app_shared::RObj& message = decoded.value();
  if (message.req == "VESSAAPI_AckEvent") {
    MessageObserver observer;
    {
      std::lock_guard guard(lock_);
      // An acknowledgement without an item is recorded as empty text, so the count that
      // wait_acknowledged checks still rises.
      acknowledged_.push_back(message.p3.empty() ? std::string() : message.p3.front());
      observer = observer_;
    }
    changed_.notify_all();
    // Called without the lock, so the observer may use this object. The acknowledgement is already
    // recorded by then.
    if (observer) observer(message.req, "accepted");
    return;
  }

  HandshakeReply reply;
  std::string refusal;
  MessageObserver observer;
  {
    std::lock_guard guard(lock_);
    RealtimeHandshake handshake{connection.index(), message.p3.size() > 0 ? message.p3[0] : "",
                                message.p3.size() > 1 ? message.p3[1] : ""};
    reply = reply_;
    // Runs with lock_ held, so the check must not call methods that take it. A refusal here
    // overrides the configured reply, even Never.
    if (credential_check_ && !credential_check_(handshake.credential_name, handshake.credential_value))
      reply = HandshakeReply::RefuseCredential;
    handshakes_.push_back(std::move(handshake));
    refusal = refusal_text_;
    observer = observer_;
    // Listed before the reply goes out, so push_event_to_all can reach a connection whose
    // acknowledgement is still held.
    if (reply == HandshakeReply::Acknowledge) acknowledged_connections_.push_back(connection.index());
  }
  // The observer hears the outcome before any reply is sent or held. Only Acknowledge counts as
  // "accepted"; WithoutSessionKey is told as "refused" although its reply says "Success".
  if (observer) observer(message.req, reply == HandshakeReply::Acknowledge ? "accepted" : "refused");
  changed_.notify_all();
  // The handshake has been recorded and observed by now; the client just gets no answer.
  if (reply == HandshakeReply::Never) return;
  wait_while_held();

  daxo_app_shared::RObj answer_message;
  answer_message.req = "VESSAAPI_OpenWebSocket";
  switch (reply) {
    case HandshakeReply::Acknowledge: {
      std::size_t n = 0;
      SessionKeySource source;
      {
        std::lock_guard guard(lock_);
        // Counts even when a key source supplies the key: after two such handshakes, the third
        // without a source gets "vessa-key-3".
        n = ++issued_;
        source = key_source_;
      }
      answer_message.p1 = "Success";
      // The key source is called outside the lock. Its text goes into the JSON unescaped, so it
      // must hold no quotes or backslashes.
      answer_message.p3 = {"{\"session_key\":\"" + (source ? source() : issued_key(n)) + "\"}"};
      break;
    }
    case HandshakeReply::WithoutSessionKey:
      answer_message.p1 = "Success";
      answer_message.p3 = {"{}"};
      break;
    case HandshakeReply::RefuseCredential:
      answer_message.p1 = "Fail";
      // Uses the text copied when the handshake arrived, so changing it while the reply is held
      // has no effect on this one.
      answer_message.p2 = refusal;
      break;
    case HandshakeReply::Never:
      return;
  }
  auto encoded = daxo_app_shared::robj_encode_to_string(answer_message);
  if (encoded.ok()) connection.send(WsAction::text(std::move(encoded).value()));
}

}  // namespace daxo::standin
