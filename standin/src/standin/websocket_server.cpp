/*
 * Runs a loopback WebSocket server on one io_context thread and mirrors what happens into records
 * that tests read. Impl accepts sockets, copies the current script and gives each socket a
 * ServerSession, which does the I/O, and a WsServerConnection, which holds the results under its
 * own mutex. Results flow from session to record through the record_ methods; commands flow back
 * through a weak pointer and are posted to the server's thread, so session state needs no lock.
 * Shutdown joins that thread first and only then closes the sessions from the calling thread.
 */
#include "standin/websocket_server.hpp"

#include <utility>  // before Asio (Boost 1.74)

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <thread>
#include <type_traits>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/text.hpp"

namespace daxo::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace detail {

// The server side of one connection, as seen by its WsServerConnection.
struct WsConnectionControl {
  virtual ~WsConnectionControl() = default;
  virtual void post_action(WsAction action) = 0;
  virtual void post_release() = 0;
  // Closes the connection at once; only called while the server's thread is stopped.
  virtual void force_close() = 0;
};

}  // namespace detail

// ----- WsServerConnection -------------------------------------------------

std::string WsServerConnection::request_target() const {
  std::lock_guard guard(lock_);
  return target_;
}

std::vector<std::pair<std::string, std::string>> WsServerConnection::request_headers() const {
  std::lock_guard guard(lock_);
  return headers_;
}

std::optional<std::string> WsServerConnection::request_header(std::string_view name) const {
  std::lock_guard guard(lock_);
  const std::string wanted = ascii_lowercase(name);
  for (const auto& [field, value] : headers_) {
    if (ascii_lowercase(field) == wanted) return value;
  }
  return std::nullopt;
}

bool WsServerConnection::request_received() const {
  std::lock_guard guard(lock_);
  return request_received_;
}

bool WsServerConnection::upgraded() const {
  std::lock_guard guard(lock_);
  return upgraded_;
}

WsClock::time_point WsServerConnection::upgraded_at() const {
  std::lock_guard guard(lock_);
  return upgraded_at_;
}

bool WsServerConnection::ended() const {
  std::lock_guard guard(lock_);
  return ended_;
}

std::vector<WsFrame> WsServerConnection::frames() const {
  std::lock_guard guard(lock_);
  return frames_;
}

std::vector<WsFrame> WsServerConnection::frames_of(WsFrame::Kind kind) const {
  std::lock_guard guard(lock_);
  std::vector<WsFrame> out;
  for (const auto& f : frames_) {
    if (f.kind == kind) out.push_back(f);
  }
  return out;
}

// Runs the predicate with the mutex free, since the accessors would deadlock on it otherwise. If
// version_ is 4 when the check starts and a frame raises it to 5 while done() runs, the wait below
// returns at once instead of sleeping through the change. The predicate can run many times, on the
// caller's thread.
bool WsServerConnection::wait_until(const Predicate& done, std::chrono::milliseconds limit) const {
  const auto deadline = WsClock::now() + limit;
  std::unique_lock guard(lock_);
  for (;;) {
    // The predicate reads through the public accessors, which take the lock;
    // the version tells whether anything changed while it ran.
    const std::uint64_t seen = version_;
    guard.unlock();
    if (done(*this)) return true;
    guard.lock();
    if (!changed_.wait_until(guard, deadline, [&] { return version_ != seen; })) {
      // Time is up without a version change; one last check still counts a change that lands just
      // after the deadline.
      guard.unlock();
      return done(*this);
    }
  }
}

// Counts all frames of the kind since the connection began, so after one text frame, waiting for
// the next means asking for 2.
bool WsServerConnection::wait_frames(WsFrame::Kind kind, std::size_t count,
                                     std::chrono::milliseconds limit) const {
  return wait_until([&](const WsServerConnection& c) { return c.frames_of(kind).size() >= count; }, limit);
}

bool WsServerConnection::wait_request(std::chrono::milliseconds limit) const {
  return wait_until([](const WsServerConnection& c) { return c.request_received(); }, limit);
}

bool WsServerConnection::wait_upgraded(std::chrono::milliseconds limit) const {
  return wait_until([](const WsServerConnection& c) { return c.upgraded(); }, limit);
}

bool WsServerConnection::wait_ended(std::chrono::milliseconds limit) const {
  return wait_until([](const WsServerConnection& c) { return c.ended(); }, limit);
}

// The mutex covers only the copy of control_. The shared_ptr then keeps the session alive during
// the call, and a session already destroyed turns the call into a no-op.
void WsServerConnection::release_upgrade() {
  std::shared_ptr<detail::WsConnectionControl> control;
  {
    std::lock_guard guard(lock_);
    control = control_.lock();
  }
  if (control) control->post_release();
}

void WsServerConnection::send(WsAction action) {
  std::shared_ptr<detail::WsConnectionControl> control;
  {
    std::lock_guard guard(lock_);
    control = control_.lock();
  }
  if (control) control->post_action(std::move(action));
}

void WsServerConnection::attach(std::weak_ptr<detail::WsConnectionControl> control) {
  std::lock_guard guard(lock_);
  control_ = std::move(control);
}

// The record_ methods share one pattern: change the state and raise version_ under the lock, then
// notify after freeing it. A change that left version_ alone would not wake wait_until().
void WsServerConnection::record_request(std::string target,
                                        std::vector<std::pair<std::string, std::string>> headers) {
  {
    std::lock_guard guard(lock_);
    target_ = std::move(target);
    headers_ = std::move(headers);
    request_received_ = true;
    ++version_;
  }
  changed_.notify_all();
}

void WsServerConnection::record_upgraded() {
  {
    std::lock_guard guard(lock_);
    upgraded_ = true;
    upgraded_at_ = WsClock::now();
    ++version_;
  }
  changed_.notify_all();
}

void WsServerConnection::record_frame(WsFrame frame) {
  {
    std::lock_guard guard(lock_);
    frames_.push_back(std::move(frame));
    ++version_;
  }
  changed_.notify_all();
}

void WsServerConnection::record_ended() {
  {
    std::lock_guard guard(lock_);
    if (ended_) return;
    ended_ = true;
    ++version_;
  }
  changed_.notify_all();
}

// ----- one connection on the server's thread -----------------------------

namespace {

using PlainWs = websocket::stream<beast::tcp_stream, false>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>, false>;

// Drives one connection by callbacks: optional TLS handshake, request, refusal or upgrade, then a
// read loop beside a write queue. Handlers of pending operations hold a shared_ptr to the session,
// so it outlives whatever is in flight. The flags are plain bools because they are touched only on
// the server's thread, or by force_close() after that thread has been joined.
template <class Ws>
class ServerSession final : public detail::WsConnectionControl,
                            public std::enable_shared_from_this<ServerSession<Ws>> {
 public:
  static constexpr bool kTls = std::is_same_v<Ws, TlsWs>;

  ServerSession(tcp::socket socket, ssl::context* tls, WsScript script,
                std::shared_ptr<WsServerConnection> record)
      : ws_(make_stream(std::move(socket), tls)), script_(std::move(script)), record_(std::move(record)) {}

  void start() {
    // Checked before the handshake, so a TLS client gets no answer to its hello either.
    if (script_.mode == WsScript::Mode::Silent) {
      read_and_discard();
      return;
    }
    // Decided at compile time, because the plain stream's next layer has no async_handshake.
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(ssl::stream_base::server,
                                       [self = this->shared_from_this()](const beast::error_code& ec) {
                                         if (ec) return self->end();
                                         self->read_request();
                                       });
    } else {
      read_request();
    }
  }

  // post never runs the handler inline, so the queue is changed only on the server's thread.
  // `mutable` lets the action be moved out of the closure.
  void post_action(WsAction action) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), action = std::move(action)]() mutable {
      self->enqueue(std::move(action));
    });
  }

  // Release and request can come in either order. If the release is first, released_ makes
  // on_request() go straight on; if the request is already waiting, accept() runs from here.
  // Clearing waiting_for_release_ keeps a second release from accepting twice.
  void post_release() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->released_ = true;
      if (self->waiting_for_release_) {
        self->waiting_for_release_ = false;
        self->accept();
      }
    });
  }

  void force_close() override { end(); }

 private:
  static Ws make_stream(tcp::socket socket, ssl::context* tls) {
    if constexpr (kTls) {
      return Ws(std::move(socket), *tls);
    } else {
      (void)tls;
      return Ws(std::move(socket));
    }
  }

  // Reads from the TCP socket beneath TLS and WebSocket, overwriting scratch_ each round, until an
  // error or the peer's close ends the session.
  void read_and_discard() {
    beast::get_lowest_layer(ws_).socket().async_read_some(
        asio::buffer(scratch_), [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
          if (ec) return self->end();
          self->read_and_discard();
        });
  }

  // The HTTP request is read separately from the WebSocket handshake, so its target and headers
  // can be recorded and the reply chosen before async_accept runs.
  void read_request() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                       if (ec) return self->end();
                       self->on_request();
                     });
  }

  void on_request() {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& field : request_) {
      headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // Recorded before the hold check, so a test can wait for the request and then call
    // release_upgrade().
    record_->record_request(std::string(request_.target()), std::move(headers));
    if (script_.mode == WsScript::Mode::Reject) return reject();
    if (script_.hold_upgrade && !released_) {
      waiting_for_release_ = true;
      return;
    }
    accept();
  }

  // The handler captures the shared response because async_write needs it alive until the write
  // completes. 11 stands for HTTP/1.1, and keep_alive(false) announces the close that follows
  // whether or not the write succeeds.
  void reject() {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(script_.reject_status), 11);
    res->reason(script_.reject_reason);
    res->set(http::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = script_.reject_reason;
    res->prepare_payload();
    http::async_write(
        ws_.next_layer(), *res,
        [self = this->shared_from_this(), res](const beast::error_code&, std::size_t) { self->end(); });
  }

  void accept() {
    // Installed before the upgrade so that no control frame goes unrecorded. Beast calls it from
    // its read operation, so read_message() must keep a read pending for pings and closes to be
    // noticed. It captures a bare `this` because the stream is a member of the session; a
    // shared_ptr stored there would keep the session alive through itself.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      WsFrame frame;
      frame.payload = std::string(payload);
      frame.at = WsClock::now();
      switch (kind) {
        case websocket::frame_type::ping:
          frame.kind = WsFrame::Kind::Ping;
          break;
        case websocket::frame_type::pong:
          frame.kind = WsFrame::Kind::Pong;
          break;
        case websocket::frame_type::close:
          frame.kind = WsFrame::Kind::Close;
          // The callback's arguments carry no close code, so it is taken from the reason the
          // stream has stored.
          frame.close_code = static_cast<std::uint16_t>(ws_.reason().code);
          frame.payload = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
          break;
      }
      record_->record_frame(std::move(frame));
    });
    ws_.async_accept(request_, [self = this->shared_from_this()](const beast::error_code& ec) {
      if (ec) return self->end();
      // This opens the gate in pump(). Actions a test queued while the upgrade was held are
      // already in pending_, so they go out ahead of the script's after_accept actions.
      self->upgraded_ = true;
      self->record_->record_upgraded();
      for (auto& action : self->script_.after_accept) self->pending_.push_back(std::move(action));
      self->script_.after_accept.clear();
      self->read_message();
      self->pump();
    });
  }

  // Each handler starts the next read, so one read is pending at a time. An error ends the loop
  // and the session; Beast also reports a completed close handshake as an error.
  void read_message() {
    ws_.async_read(message_, [self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return self->end();
      WsFrame frame;
      frame.kind = self->ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
      frame.payload = beast::buffers_to_string(self->message_.data());
      frame.at = WsClock::now();
      // async_read appends to the buffer; without this, the next payload would begin with the
      // bytes of this one.
      self->message_.consume(self->message_.size());
      // Recorded before the echo goes out, so a test that saw the echo finds
      // the frame recorded.
      std::optional<WsAction> echo;
      if (self->script_.echo) {
        // The payload is copied here because the frame is moved into the record below.
        echo = frame.kind == WsFrame::Kind::Text ? WsAction::text(frame.payload)
                                                 : WsAction::binary(frame.payload);
      }
      self->record_->record_frame(std::move(frame));
      if (echo) self->enqueue(std::move(*echo));
      self->read_message();
    });
  }

  void enqueue(WsAction action) {
    pending_.push_back(std::move(action));
    pump();
  }

  // Runs queued actions one at a time once the connection is upgraded.
  void pump() {
    // Beast permits one outstanding async_write per stream, and writing_ enforces that. If three
    // sends arrive in quick succession, the first starts, the pump() calls of the other two return
    // here, and each completion starts the next.
    if (!upgraded_ || writing_ || ended_ || pending_.empty()) return;
    // Kept in a member because asio::buffer only refers to the payload, which must stay in place
    // until the write completes.
    current_ = std::move(pending_.front());
    pending_.pop_front();
    writing_ = true;
    // The defaulted size lets one handler serve async_write, which passes a byte count, and ping,
    // pong and close, which do not. Its error is ignored, since a broken connection ends the
    // session through the pending read.
    auto done = [self = this->shared_from_this()](const beast::error_code&, std::size_t = 0) {
      self->writing_ = false;
      self->pump();
    };
    switch (current_.kind) {
      case WsAction::Kind::Text:
      case WsAction::Kind::Binary:
        ws_.text(current_.kind == WsAction::Kind::Text);
        ws_.async_write(asio::buffer(current_.payload), done);
        break;
      case WsAction::Kind::Ping:
        ws_.async_ping(control_payload(current_.payload), done);
        break;
      case WsAction::Kind::Pong:
        ws_.async_pong(control_payload(current_.payload), done);
        break;
      case WsAction::Kind::Close: {
        websocket::close_reason reason;
        // With code 0 the payload is ignored too, as a close frame cannot carry a reason without a
        // code.
        if (current_.close_code != 0) {
          reason.code = current_.close_code;
          reason.reason = control_payload(current_.payload);
        }
        ws_.async_close(reason, done);
        break;
      }
      case WsAction::Kind::Drop:
        // `done` is not called for a drop, so writing_ stays true and actions queued behind it
        // never run.
        end();
        break;
    }
  }

  // Control frames carry at most 125 bytes; longer test payloads are cut.
  static websocket::ping_data control_payload(const std::string& text) {
    // A close frame's 125 bytes include its 2-byte code, which leaves 123 for the reason. Pings
    // and pongs share that cut, so a 125-byte ping loses its last 2 bytes.
    return websocket::ping_data(text.substr(0, std::min<std::size_t>(text.size(), 123)));
  }

  // Reached from failed operations, a finished rejection, a drop and force_close(); ended_ turns
  // repeats into no-ops. Closing the socket makes pending operations complete with an error, and
  // their handlers then let go of the session. The TCP socket is closed directly, with no TLS or
  // WebSocket closing exchange.
  void end() {
    if (ended_) return;
    ended_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    record_->record_ended();
  }

  Ws ws_;
  WsScript script_;
  std::shared_ptr<WsServerConnection> record_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  beast::flat_buffer message_;
  std::array<char, 4096> scratch_{};
  std::deque<WsAction> pending_;
  WsAction current_;
  bool upgraded_ = false;
  bool writing_ = false;
  bool ended_ = false;
  bool released_ = false;
  bool waiting_for_release_ = false;
};

}  // namespace

// ----- the server ----------------------------------------------------------

struct WebSocketServer::Impl {
  // Declared before the reactor so that it outlives every TLS stream.
  std::optional<ssl::context> tls;
  // The hint of 1 tells Asio that a single thread runs this context.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  // Guards the script and both lists, which the server's thread shares with calling threads.
  mutable std::mutex lock;
  std::condition_variable accepted;
  WsScript script;
  std::vector<std::shared_ptr<WsServerConnection>> connections;
  std::vector<std::shared_ptr<detail::WsConnectionControl>> sessions;

  void start() {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if those before it succeeded, so `ec` holds the first failure.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) abort_with("standin websocket server cannot listen on 127.0.0.1: " + ec.message());
    // Binding to port 0 let the system choose the port. It is stored before the thread starts and
    // not changed afterwards, so port() and url() read it without the lock.
    port = acceptor.local_endpoint().port();
    // Queued before io.run(), which would return at once if it had no work.
    accept_next();
    thread = std::thread([this] { io.run(); });
  }

  // Starts the next accept after success and failure alike, so one failed accept does not end the
  // server. Only operation_aborted, the result of closing the acceptor, stops the chain.
  void accept_next() {
    acceptor.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) on_accepted(std::move(socket));
      accept_next();
    });
  }

  void on_accepted(tcp::socket socket) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<WsServerConnection> record;
    WsScript current;
    {
      std::lock_guard guard(lock);
      // The index is the position the record will take in `connections`. The lock is released in
      // between, but only this thread appends, so the two still match.
      record = std::make_shared<WsServerConnection>(connections.size());
      current = script;
    }
    std::shared_ptr<detail::WsConnectionControl> control;
    if (tls) {
      auto session =
          std::make_shared<ServerSession<TlsWs>>(std::move(socket), &*tls, std::move(current), record);
      control = session;
      // Attached before the record is published below, so a test can send as soon as
      // wait_connection() returns it.
      record->attach(control);
      session->start();
    } else {
      auto session =
          std::make_shared<ServerSession<PlainWs>>(std::move(socket), nullptr, std::move(current), record);
      control = session;
      record->attach(control);
      session->start();
    }
    {
      // Sessions stay listed until stop(), even when their connection has ended. A send() to an
      // ended one is therefore still queued, but pump() never writes it.
      std::lock_guard guard(lock);
      connections.push_back(record);
      sessions.push_back(control);
    }
    accepted.notify_all();
  }

  // io.stop() lets run() return without waiting for outstanding operations, so queued actions may
  // go unsent. force_close() then marks each record ended, which wakes tests blocked in
  // wait_ended().
  void stop() {
    io.stop();
    if (thread.joinable()) thread.join();
    // The reactor's thread is gone: nothing else touches the sessions now.
    beast::error_code ignored;
    acceptor.close(ignored);
    std::vector<std::shared_ptr<detail::WsConnectionControl>> all;
    {
      std::lock_guard guard(lock);
      all.swap(sessions);
    }
    for (auto& s : all) s->force_close();
  }
};

WebSocketServer::WebSocketServer() : impl_(std::make_unique<Impl>()) { impl_->start(); }

// The context must be filled before start(): on_accepted() picks the session type by whether `tls`
// is set, and the server's thread reads it without a lock.
WebSocketServer::WebSocketServer(TlsIdentity identity) : impl_(std::make_unique<Impl>()) {
  impl_->tls.emplace(ssl::context::tls_server);
  beast::error_code ec;
  impl_->tls->use_certificate_chain(asio::buffer(identity.cert_pem), ec);
  if (!ec) impl_->tls->use_private_key(asio::buffer(identity.key_pem), ssl::context::pem, ec);
  if (ec) abort_with("standin websocket server: unusable TLS identity: " + ec.message());
  impl_->start();
}

WebSocketServer::~WebSocketServer() { impl_->stop(); }

std::uint16_t WebSocketServer::port() const noexcept { return impl_->port; }

bool WebSocketServer::tls() const noexcept { return impl_->tls.has_value(); }

// The path is appended as given and must bring its own leading slash: with port 5000, "ws" would
// end the URL in ":5000ws".
std::string WebSocketServer::url(std::string_view path, std::string_view host) const {
  std::string out = tls() ? "wss://" : "ws://";
  out += host;
  out += ':';
  out += std::to_string(impl_->port);
  out += path;
  return out;
}

void WebSocketServer::set_script(WsScript script) {
  std::lock_guard guard(impl_->lock);
  impl_->script = std::move(script);
}

// The list never shrinks, so indexes stay valid and count ended connections too. A time-out gives
// a null pointer, which callers must check.
std::shared_ptr<WsServerConnection> WebSocketServer::wait_connection(std::size_t index,
                                                                     std::chrono::milliseconds limit) {
  std::unique_lock guard(impl_->lock);
  if (!impl_->accepted.wait_for(guard, limit, [&] { return impl_->connections.size() > index; }))
    return nullptr;
  return impl_->connections[index];
}

std::size_t WebSocketServer::connection_count() const {
  std::lock_guard guard(impl_->lock);
  return impl_->connections.size();
}

}  // namespace daxo::standin
