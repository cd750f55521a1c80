// The realtime WebSocket service over Boost.Beast. Every Beast and Asio use of
// the service lives in this file.
//
// Shape of one connection:
// - The caller's handle (Connection) holds the sending end of the outgoing
//   text queue, the writing end of the close signal and the shared state
//   byte. Releasing its last copy ends the queue and the signal.
// - The connection task (a daxo::async::Task spawned on the native runtime)
//   connects, then loops: it waits for the first of the close signal, the
//   heartbeat, the next queued text and the next received item, chosen
//   fairly (daxo::async::race starts at a random branch), and acts on it.
// - The socket belongs to a Session driven by Asio callbacks on its own Asio
//   strand. A Beast read must never be cancelled half-way (that breaks the
//   stream), so the task never awaits a read: the session's reader delivers
//   received items into a mailbox and the task waits on that mailbox, which
//   can be dropped at any time. The reader starts the next read only after
//   the task took the previous message, so a fast peer cannot fill memory.
// - Writes (texts, pings, pongs, the close frame) are awaited one at a time
//   by the task. Dropping an awaited operation (the connect time-out, or the
//   whole task) shuts the session down: the socket is closed, pending
//   callbacks complete with "aborted" and never resume the dropped frame.
#include "quorrel_app/native_services/realtime.hpp"

#include <utility>  // before Asio (Boost 1.74)

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <type_traits>

#include "quorrel_async/asio_bridge.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::quorrel_app::native_services {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using daxo::quorrel_app::runtime::request_ui_wake;

constexpr const char* kLogTarget = "daxo::quorrel_app::native_services";

// How long the closing handshake may take before the socket is simply closed.
constexpr std::chrono::seconds kCloseHandshakeLimit{5};

// ----- addresses ------------------------------------------------------------

struct WsUrl {
  bool secure = false;
  std::string host;         // lower case, IPv6 without brackets
  bool host_is_ip = false;  // an IPv4 or IPv6 literal
  std::string port;         // decimal
  std::string host_header;  // "host[:port]" as sent in the Host field
  std::string target;       // path and query, at least "/"
};

Error invalid_url(std::string_view why) {
  return make_error_owned("invalid DAXO realtime websocket url: " + std::string(why));
}

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// ws[s]://host[:port][/path][?query]. User information and fragments are
// refused; bytes outside ASCII in the target are percent-encoded; controls
// and spaces are refused (they would corrupt the request line).
Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return invalid_url("missing scheme");
  const std::string scheme = ascii_lowercase(url.substr(0, scheme_end));
  if (scheme == "ws") {
    out.secure = false;
  } else if (scheme == "wss") {
    out.secure = true;
  } else {
    return invalid_url("the scheme must be ws or wss");
  }
  std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return invalid_url("user information is not allowed");
  if (tail.find('#') != std::string_view::npos) return invalid_url("fragments are not allowed");

  std::string_view host;
  std::optional<std::string_view> port_text;
  bool bracketed = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid_url("unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid_url("unexpected text after the IPv6 address");
      port_text = after.substr(1);
    }
    bracketed = true;
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    } else {
      host = authority;
    }
  }
  if (host.empty()) return invalid_url("missing host");
  out.host = ascii_lowercase(host);
  if (bracketed) {
    boost::system::error_code ec;
    asio::ip::make_address_v6(out.host, ec);
    if (ec) return invalid_url("invalid IPv6 address");
    out.host_is_ip = true;
  } else {
    for (char c : out.host) {
      if (!is_host_name_char(c)) return invalid_url("invalid host");
    }
    boost::system::error_code ec;
    asio::ip::make_address_v4(out.host, ec);
    out.host_is_ip = !ec;
  }

  const char* default_port = out.secure ? "443" : "80";
  if (port_text) {
    if (port_text->empty() || port_text->size() > 5) return invalid_url("invalid port");
    unsigned value = 0;
    for (char c : *port_text) {
      if (c < '0' || c > '9') return invalid_url("invalid port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return invalid_url("invalid port");
    out.port = std::to_string(value);
  } else {
    out.port = default_port;
  }
  out.host_header = bracketed ? "[" + out.host + "]" : out.host;
  if (out.port != default_port) out.host_header += ":" + out.port;

  if (tail.empty() || tail.front() == '?') out.target = "/";
  for (char c : tail) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return invalid_url("control characters or spaces in the path");
    if (byte >= 0x80) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out.target += escaped;
    } else {
      out.target += c;
    }
  }
  return out;
}

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(const WsUrl& url) {
  if (url.host == "localhost") return true;
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(url.host, ec);
  if (ec) return false;
  if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
  return address.to_v6().is_loopback();
}

// ----- mailboxes ------------------------------------------------------------

// A one-producer, one-consumer queue whose wait only reports readiness; the
// consumer takes the item afterwards. The loop's branches race, and a losing
// branch that was already woken may still run before it is dropped: a wait
// that took the item there would lose it.
template <class T>
struct MailboxState {
  std::mutex lock;
  std::deque<T> items;
  bool producer_alive = true;
  bool consumer_alive = true;
  std::shared_ptr<async::Resumer> waiter;
};

template <class T>
class MailboxProducer {
 public:
  explicit MailboxProducer(std::shared_ptr<MailboxState<T>> state) : state_(std::move(state)) {}
  MailboxProducer(MailboxProducer&&) noexcept = default;
  MailboxProducer& operator=(MailboxProducer&&) = delete;
  ~MailboxProducer() {
    if (!state_) return;
    std::shared_ptr<async::Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      state_->producer_alive = false;
      waiter = std::move(state_->waiter);
    }
    if (waiter) waiter->fire();
  }

  // Never blocks; false (and the item dropped) once the consumer is gone.
  bool push(T item) {
    std::shared_ptr<async::Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      if (!state_->consumer_alive) return false;
      state_->items.push_back(std::move(item));
      waiter = std::move(state_->waiter);
    }
    if (waiter) waiter->fire();
    return true;
  }

 private:
  std::shared_ptr<MailboxState<T>> state_;
};

template <class T>
class MailboxConsumer {
 public:
  explicit MailboxConsumer(std::shared_ptr<MailboxState<T>> state) : state_(std::move(state)) {}
  MailboxConsumer(MailboxConsumer&&) noexcept = default;
  MailboxConsumer& operator=(MailboxConsumer&&) = delete;
  ~MailboxConsumer() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->consumer_alive = false;
    state_->items.clear();
  }

  std::optional<T> try_take() {
    std::lock_guard guard(state_->lock);
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  class Ready : public async::ResumerAwaiterBase {
   public:
    explicit Ready(MailboxState<T>* state) : state_(state) {}
    bool await_ready() {
      std::lock_guard guard(state_->lock);
      return ready_locked();
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      std::lock_guard guard(state_->lock);
      if (ready_locked()) return false;
      state_->waiter = make_resumer(h);
      return true;
    }
    void await_resume() noexcept {}

   private:
    bool ready_locked() const { return !state_->items.empty() || !state_->producer_alive; }
    MailboxState<T>* state_;
  };

  // Completes when an item waits or the producer is gone; takes nothing.
  Ready ready() { return Ready(state_.get()); }

 private:
  std::shared_ptr<MailboxState<T>> state_;
};

template <class T>
std::pair<MailboxProducer<T>, MailboxConsumer<T>> make_mailbox() {
  auto state = std::make_shared<MailboxState<T>>();
  return {MailboxProducer<T>(state), MailboxConsumer<T>(state)};
}

// ----- the session: socket, TLS and WebSocket on one Asio strand ------------

// One item from the WebSocket stream, delivered to the task in wire order.
struct Incoming {
  enum class Kind { Text, Binary, Ping, Pong, Close, End, Failed };
  Kind kind = Kind::End;
  std::string data;  // message bytes, ping/pong payload or close reason
  bool has_frame = false;
  std::uint16_t code = 0;
  std::optional<Error> error;
};

enum class Outgoing { Text, Ping, Pong, Close };

using Done = async::UniqueFunction<void(Status)>;

Error cancelled_error() { return make_error_static("websocket operation cancelled"); }

class Session : public std::enable_shared_from_this<Session> {
 public:
  virtual ~Session() = default;
  // Resolve, TCP, TLS for wss, then the opening handshake; `done` runs on the strand.
  virtual void connect(Done done) = 0;
  // Starts delivering received items into `sink`; the next message is read
  // only after read_next().
  virtual void start_reading(MailboxProducer<Incoming> sink) = 0;
  virtual void read_next() = 0;
  virtual void send(Outgoing kind, std::string payload, Done done) = 0;
  // Cancels everything pending and closes the socket. Any thread, any time.
  virtual void shutdown() = 0;
};

using PlainWs = websocket::stream<beast::tcp_stream, false>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>, false>;

template <class Ws>
class SessionImpl final : public Session {
 public:
  static constexpr bool kTls = std::is_same_v<Ws, TlsWs>;

  SessionImpl(asio::io_context& io, WsUrl url, std::shared_ptr<ssl::context> tls)
      : strand_(asio::make_strand(io)),
        resolver_(strand_),
        tls_(std::move(tls)),
        ws_(make_stream(strand_, tls_.get())),
        url_(std::move(url)) {}

  void connect(Done done) override {
    asio::post(strand_, [self = me(), done = std::move(done)]() mutable {
      if (self->closed_) return done(cancelled_error());
      self->resolver_.async_resolve(
          self->url_.host, self->url_.port,
          [self, done = std::move(done)](const boost::system::error_code& ec,
                                         const tcp::resolver::results_type& results) mutable {
            self->on_resolved(ec, results, std::move(done));
          });
    });
  }

  void start_reading(MailboxProducer<Incoming> sink) override {
    asio::post(strand_, [self = me(), sink = std::move(sink)]() mutable {
      if (self->closed_) return;
      self->sink_.emplace(std::move(sink));
      // Control frames are reported while a read is in progress. The stream
      // answers pings by itself too; the task sends its own pong as well.
      SessionImpl* raw = self.get();
      raw->ws_.control_callback([raw](websocket::frame_type kind, beast::string_view payload) {
        if (!raw->sink_ || kind == websocket::frame_type::close) return;
        Incoming item;
        item.kind = kind == websocket::frame_type::ping ? Incoming::Kind::Ping : Incoming::Kind::Pong;
        item.data = std::string(payload);
        raw->sink_->push(std::move(item));
      });
      self->read();
    });
  }

  void read_next() override {
    asio::post(strand_, [self = me()] { self->read(); });
  }

  void send(Outgoing kind, std::string payload, Done done) override {
    asio::post(strand_, [self = me(), kind, payload = std::move(payload), done = std::move(done)]() mutable {
      if (self->closed_) return done(cancelled_error());
      auto body = std::make_shared<std::string>(std::move(payload));
      auto finish = [self, body, done = std::move(done)](const boost::system::error_code& ec,
                                                         std::size_t = 0) mutable {
        if (ec) return done(make_error_owned("websocket send failed: " + ec.message()));
        done(ok_status());
      };
      switch (kind) {
        case Outgoing::Text:
          self->ws_.text(true);
          self->ws_.async_write(asio::buffer(*body), std::move(finish));
          break;
        case Outgoing::Ping:
          self->ws_.async_ping(websocket::ping_data(body->data(), body->size()), std::move(finish));
          break;
        case Outgoing::Pong:
          self->ws_.async_pong(websocket::ping_data(body->data(), body->size()), std::move(finish));
          break;
        case Outgoing::Close:
          // A close frame without code or reason; completes once the peer
          // answered it and the connection is torn down.
          self->ws_.async_close(websocket::close_reason(), std::move(finish));
          break;
      }
    });
  }

  void shutdown() override {
    asio::post(strand_, [self = me()] {
      self->closed_ = true;
      self->resolver_.cancel();
      beast::get_lowest_layer(self->ws_).close();
      self->sink_.reset();
    });
  }

 private:
  static Ws make_stream(const asio::strand<asio::io_context::executor_type>& strand, ssl::context* tls) {
    if constexpr (kTls) {
      return Ws(strand, *tls);
    } else {
      (void)tls;
      return Ws(strand);
    }
  }

  std::shared_ptr<SessionImpl> me() { return std::static_pointer_cast<SessionImpl>(shared_from_this()); }

  void on_resolved(const boost::system::error_code& ec, const tcp::resolver::results_type& results,
                   Done done) {
    if (closed_) return done(cancelled_error());
    if (ec)
      return done(make_error_owned("failed to resolve websocket host " + url_.host + ": " + ec.message()));
    beast::get_lowest_layer(ws_).async_connect(
        results, [self = me(), done = std::move(done)](const boost::system::error_code& ec,
                                                       const tcp::endpoint&) mutable {
          self->on_connected(ec, std::move(done));
        });
  }

  void on_connected(const boost::system::error_code& ec, Done done) {
    if (closed_) return done(cancelled_error());
    if (ec) {
      return done(make_error_owned("websocket connect to " + url_.host_header + " failed: " + ec.message()));
    }
    // Messages are small and interactive: send each at once.
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (kTls) {
      SSL* handle = ws_.next_layer().native_handle();
      // SNI is for names only; the certificate must match the name or the
      // address that was asked for.
      if (!url_.host_is_ip && SSL_set_tlsext_host_name(handle, url_.host.c_str()) != 1) {
        return done(make_error_static("failed to set the TLS server name"));
      }
      X509_VERIFY_PARAM* param = SSL_get0_param(handle);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      const int set = url_.host_is_ip
                          ? X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), url_.host.size());
      if (set != 1) return done(make_error_static("failed to set the TLS host name check"));
      ws_.next_layer().async_handshake(
          ssl::stream_base::client,
          [self = me(), done = std::move(done)](const boost::system::error_code& ec) mutable {
            if (self->closed_) return done(cancelled_error());
            if (ec) {
              std::string text = "TLS handshake with " + self->url_.host + " failed: " + ec.message();
              const long verify = SSL_get_verify_result(self->ws_.next_layer().native_handle());
              if (verify != X509_V_OK)
                text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
              return done(make_error_owned(std::move(text)));
            }
            self->handshake(std::move(done));
          });
    } else {
      handshake(std::move(done));
    }
  }

  void handshake(Done done) {
    // Only Host, Connection, Upgrade, Sec-WebSocket-Version and
    // Sec-WebSocket-Key go out: no agent, no subprotocols, no credentials.
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.erase(http::field::user_agent);
      request.set(http::field::connection, "Upgrade");
    }));
    ws_.async_handshake(
        response_, url_.host_header, url_.target,
        [self = me(), done = std::move(done)](const boost::system::error_code& ec) mutable {
          if (self->closed_) return done(cancelled_error());
          if (ec == websocket::error::upgrade_declined) {
            std::string reason(self->response_.reason());
            if (reason.empty()) reason = std::string(http::obsolete_reason(self->response_.result()));
            return done(make_error_owned("websocket upgrade rejected: HTTP " +
                                         std::to_string(self->response_.result_int()) + " " + reason));
          }
          if (ec) return done(make_error_owned("websocket handshake failed: " + ec.message()));
          done(ok_status());
        });
  }

  void read() {
    if (closed_ || !sink_ || reading_) return;
    reading_ = true;
    ws_.async_read(buffer_,
                   [self = me()](const boost::system::error_code& ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const boost::system::error_code& ec) {
    reading_ = false;
    if (!sink_) return;
    Incoming item;
    if (!ec) {
      item.kind = ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
      item.data = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      sink_->push(std::move(item));
      return;  // the next read waits for read_next()
    }
    if (ec == websocket::error::closed) {
      const websocket::close_reason& reason = ws_.reason();
      item.kind = Incoming::Kind::Close;
      if (reason.code != websocket::close_code::none) {
        item.has_frame = true;
        item.code = static_cast<std::uint16_t>(reason.code);
        item.data = std::string(reason.reason.data(), reason.reason.size());
      }
    } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      item.kind = Incoming::Kind::End;
    } else {
      item.kind = Incoming::Kind::Failed;
      item.error = make_error_owned("websocket stream error: " + ec.message());
    }
    sink_->push(std::move(item));
    sink_.reset();  // the reader is done: the task sees the mailbox end
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::resolver resolver_;
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
  Ws ws_;
  WsUrl url_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  std::optional<MailboxProducer<Incoming>> sink_;
  bool closed_ = false;
  bool reading_ = false;
};

Result<std::shared_ptr<Session>> make_session(asio::io_context& io, WsUrl url,
                                              const std::string& extra_ca_pem) {
  if (!url.secure)
    return std::shared_ptr<Session>(std::make_shared<SessionImpl<PlainWs>>(io, std::move(url), nullptr));
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  // A missing system store is not fatal here: verification then fails with a
  // clear TLS error.
  tls->set_default_verify_paths(ec);
  if (!extra_ca_pem.empty()) {
    tls->add_certificate_authority(asio::buffer(extra_ca_pem), ec);
    if (ec) return make_error_owned("invalid extra TLS certificate authority: " + ec.message());
  }
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  tls->set_verify_mode(ssl::verify_peer);
  return std::shared_ptr<Session>(std::make_shared<SessionImpl<TlsWs>>(io, std::move(url), std::move(tls)));
}

// Shuts the session down when the connection's run ends, however it ends.
struct SessionGuard {
  std::shared_ptr<Session> session;
  ~SessionGuard() { session->shutdown(); }
};

// Awaits one session operation: the connect, or one send. Dropped before
// completion (time-out, task dropped), it shuts the session down; the
// operation then completes "cancelled" and resumes nothing.
//
// The operation's arguments are members, not lambda captures: captures of
// coroutine parameters are not reliably moved by the compiler in use.
class SessionOp : public async::ResumerAwaiterBase {
 public:
  explicit SessionOp(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  SessionOp(std::shared_ptr<Session> session, Outgoing kind, std::string payload)
      : session_(std::move(session)), kind_(kind), payload_(std::move(payload)) {}
  SessionOp(SessionOp&&) = delete;
  ~SessionOp() {
    if (started_ && !finished_) session_->shutdown();
  }

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto resumer = make_resumer(h);
    started_ = true;
    Done done = [slot = slot_, resumer](Status status) {
      slot->result = std::move(status);
      resumer->fire();
    };
    if (kind_) {
      session_->send(*kind_, std::move(payload_), std::move(done));
    } else {
      session_->connect(std::move(done));
    }
  }
  Status await_resume() {
    finished_ = true;
    return std::move(*slot_->result);
  }

 private:
  struct Slot {
    std::optional<Status> result;
  };
  std::shared_ptr<Session> session_;
  std::optional<Outgoing> kind_;  // none: connect
  std::string payload_;
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
  bool started_ = false;
  bool finished_ = false;
};

async::Task<Status> connect_session(std::shared_ptr<Session> session) {
  co_return co_await SessionOp(std::move(session));
}

async::Task<Status> send_on(std::shared_ptr<Session> session, Outgoing kind, std::string payload) {
  co_return co_await SessionOp(std::move(session), kind, std::move(payload));
}

// Sends a close frame without code or reason; its failure is ignored, and a
// peer that never answers is cut off after kCloseHandshakeLimit.
async::Task<void> send_close_frame(std::shared_ptr<Session> session) {
  (void)co_await async::timeout(kCloseHandshakeLimit,
                                send_on(std::move(session), Outgoing::Close, std::string()));
}

// ----- the close signal -------------------------------------------------------

// A boolean with change notification: every write bumps a version and wakes
// the reader's waiter. The handle writes, the task reads.
struct CloseSignalState {
  std::mutex lock;
  bool value = false;
  std::uint64_t version = 0;
  bool writer_alive = true;
  bool reader_alive = true;
  std::shared_ptr<async::Resumer> waiter;
};

class CloseSignalWriter {
 public:
  explicit CloseSignalWriter(std::shared_ptr<CloseSignalState> state) : state_(std::move(state)) {}
  CloseSignalWriter(CloseSignalWriter&&) noexcept = default;
  CloseSignalWriter& operator=(CloseSignalWriter&&) = delete;
  ~CloseSignalWriter() {
    if (!state_) return;
    std::shared_ptr<async::Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      state_->writer_alive = false;
      waiter = std::move(state_->waiter);
    }
    if (waiter) waiter->fire();
  }

  // Writes only while the reader still exists.
  void set(bool value) {
    std::shared_ptr<async::Resumer> waiter;
    {
      std::lock_guard guard(state_->lock);
      if (!state_->reader_alive) return;
      state_->value = value;
      ++state_->version;
      waiter = std::move(state_->waiter);
    }
    if (waiter) waiter->fire();
  }

 private:
  std::shared_ptr<CloseSignalState> state_;
};

enum class CloseSignalChange { Written, WriterGone };

class CloseSignalReader {
 public:
  explicit CloseSignalReader(std::shared_ptr<CloseSignalState> state) : state_(std::move(state)) {}
  CloseSignalReader(CloseSignalReader&&) noexcept = default;
  CloseSignalReader& operator=(CloseSignalReader&&) = delete;
  ~CloseSignalReader() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->reader_alive = false;
  }

  bool value() const {
    std::lock_guard guard(state_->lock);
    return state_->value;
  }

  class Changed : public async::ResumerAwaiterBase {
   public:
    explicit Changed(CloseSignalReader* reader) : reader_(reader) {}
    bool await_ready() {
      std::lock_guard guard(reader_->state_->lock);
      return ready_locked();
    }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
      std::lock_guard guard(reader_->state_->lock);
      if (ready_locked()) return false;
      reader_->state_->waiter = make_resumer(h);
      return true;
    }
    CloseSignalChange await_resume() {
      std::lock_guard guard(reader_->state_->lock);
      if (reader_->state_->version != reader_->seen_) {
        reader_->seen_ = reader_->state_->version;
        return CloseSignalChange::Written;
      }
      return CloseSignalChange::WriterGone;
    }

   private:
    bool ready_locked() const {
      return reader_->state_->version != reader_->seen_ || !reader_->state_->writer_alive;
    }
    CloseSignalReader* reader_;
  };

  // Completes on the next write not yet seen, or when the writer is gone.
  Changed changed() { return Changed(this); }

 private:
  std::shared_ptr<CloseSignalState> state_;
  std::uint64_t seen_ = 0;
};

// ----- the caller's handle ----------------------------------------------------

using StateCell = std::atomic<std::uint8_t>;

RealtimeState decode_state(std::uint8_t stored) {
  switch (stored) {
    case 1:
      return RealtimeState::Connecting;
    case 2:
      return RealtimeState::Connected;
    default:
      return RealtimeState::Disconnected;
  }
}

class Connection final : public RealtimeConnection {
 public:
  Connection(MailboxProducer<std::string> queue, CloseSignalWriter close, std::shared_ptr<StateCell> state)
      : queue_(std::move(queue)), close_(std::move(close)), state_(std::move(state)) {}

  Status send_text(std::string text) override {
    if (!queue_.push(std::move(text)))
      return make_error_static("DAXO realtime connection send queue is closed");
    return ok_status();
  }

  void close() override {
    close_.set(true);
    state_->store(static_cast<std::uint8_t>(RealtimeState::Disconnected));
  }

  RealtimeState state() const override { return decode_state(state_->load()); }

 private:
  MailboxProducer<std::string> queue_;
  CloseSignalWriter close_;
  std::shared_ptr<StateCell> state_;
};

// ----- the connection task ----------------------------------------------------

// The task's ends of the handle's parts. The queue's and the signal's ends
// are released as soon as the run is over, before the end is reported.
struct TaskEnds {
  std::optional<MailboxConsumer<std::string>> queue;
  std::optional<CloseSignalReader> close;
  std::shared_ptr<StateCell> state;
};

struct LoopEvent {
  enum class Kind { CloseWritten, CloseWriterGone, HeartbeatDue, QueueReady, ReceivedReady };
  Kind kind = Kind::CloseWritten;
};

async::Task<LoopEvent> wait_close_signal(CloseSignalReader& reader) {
  const CloseSignalChange change = co_await reader.changed();
  co_return LoopEvent{change == CloseSignalChange::Written ? LoopEvent::Kind::CloseWritten
                                                           : LoopEvent::Kind::CloseWriterGone};
}

// Ready at once when the tick is already due, so late ticks fire back to back.
async::Task<LoopEvent> wait_heartbeat(async::Clock::time_point due) {
  if (async::Clock::now() < due) co_await async::sleep_until(due);
  co_return LoopEvent{LoopEvent::Kind::HeartbeatDue};
}

async::Task<LoopEvent> wait_queued_text(MailboxConsumer<std::string>& queue) {
  co_await queue.ready();
  co_return LoopEvent{LoopEvent::Kind::QueueReady};
}

async::Task<LoopEvent> wait_received(MailboxConsumer<Incoming>& received) {
  co_await received.ready();
  co_return LoopEvent{LoopEvent::Kind::ReceivedReady};
}

// Acts on one received item: nothing to continue, or how the run ends.
async::Task<std::optional<Status>> dispatch_incoming(Incoming item, std::shared_ptr<Session> session,
                                                     RealtimeListener& listener) {
  switch (item.kind) {
    case Incoming::Kind::Text:
      listener.on_text(std::move(item.data));
      request_ui_wake();
      session->read_next();
      co_return std::nullopt;
    case Incoming::Kind::Binary:
      if (!is_valid_utf8(item.data)) {
        co_return Status(make_error_with_context("failed to decode DAXO websocket binary frame as UTF-8",
                                                 make_error_static("invalid UTF-8 byte sequence")));
      }
      listener.on_text(std::move(item.data));
      request_ui_wake();
      session->read_next();
      co_return std::nullopt;
    case Incoming::Kind::Ping: {
      listener.on_control(RealtimeControlKind::PingReceived);
      Status sent = co_await send_on(session, Outgoing::Pong, std::move(item.data));
      if (!sent.ok()) co_return sent;
      listener.on_control(RealtimeControlKind::PongSent);
      co_return std::nullopt;
    }
    case Incoming::Kind::Pong:
      listener.on_control(RealtimeControlKind::PongReceived);
      co_return std::nullopt;
    case Incoming::Kind::Close:
      listener.on_close(item.has_frame, item.code, std::move(item.data));
      co_return ok_status();
    case Incoming::Kind::End:
      listener.on_close(false, 0, std::string());
      co_return ok_status();
    case Incoming::Kind::Failed:
      co_return Status(std::move(*item.error));
  }
  co_return std::nullopt;
}

// Connects and runs the connection until it ends; the result says how.
async::Task<Status> run_connection(const RealtimeConnectRequest& request, RealtimeListener& listener,
                                   TaskEnds& ends, const std::string& extra_ca_pem) {
  if (!request.protocols.empty()) {
    DAXO_LOG(Debug, kLogTarget, "DAXO native websocket protocols are not yet negotiated by this backend");
  }
  Result<WsUrl> url = parse_ws_url(request.url);
  if (!url.ok()) co_return url.error();
  // Plain ws:// would carry the session's tokens in clear: only loopback may.
  if (!url->secure && !is_loopback_host(*url)) {
    co_return make_error_static(
        "DAXO realtime refuses plain ws:// to a host that is not loopback; use wss://");
  }

  std::shared_ptr<async::Scheduler> scheduler = co_await async::current_scheduler();
  Result<std::shared_ptr<Session>> made =
      make_session(async::reactor_of(scheduler->runtime()), std::move(url.value()), extra_ca_pem);
  if (!made.ok()) co_return made.error();
  std::shared_ptr<Session> session = std::move(made.value());
  SessionGuard guard{session};

  Status connected;
  if (request.connect_timeout) {
    std::optional<Status> outcome =
        co_await async::timeout(*request.connect_timeout, connect_session(session));
    if (!outcome) co_return make_error_static("DAXO realtime websocket connect timed out");
    connected = std::move(*outcome);
  } else {
    connected = co_await connect_session(session);
  }
  if (!connected.ok()) co_return connected;

  ends.state->store(static_cast<std::uint8_t>(RealtimeState::Connected));
  listener.on_state(RealtimeState::Connected);
  request_ui_wake();

  // Ticks are due at fixed multiples of the interval from here; a tick found
  // late is due at once, so missed ticks are caught up back to back.
  std::optional<async::Clock::time_point> next_tick;
  if (request.heartbeat_interval) next_tick = async::Clock::now() + *request.heartbeat_interval;

  std::pair<MailboxProducer<Incoming>, MailboxConsumer<Incoming>> received = make_mailbox<Incoming>();
  session->start_reading(std::move(received.first));
  MailboxConsumer<Incoming>& received_rx = received.second;

  // Once the handle is gone, its close signal can no longer change; the
  // queue's end (released at the same moment) then ends the run.
  bool watch_close_signal = true;
  for (;;) {
    if (ends.close->value()) {
      co_await send_close_frame(session);
      co_return ok_status();
    }
    std::vector<async::Task<LoopEvent>> branches;
    if (watch_close_signal) branches.push_back(wait_close_signal(*ends.close));
    if (next_tick) branches.push_back(wait_heartbeat(*next_tick));
    branches.push_back(wait_queued_text(*ends.queue));
    branches.push_back(wait_received(received_rx));
    std::pair<std::size_t, LoopEvent> first = co_await async::race(std::move(branches));
    LoopEvent& event = first.second;

    switch (event.kind) {
      case LoopEvent::Kind::CloseWritten:
        break;  // the top of the loop reads the new value
      case LoopEvent::Kind::CloseWriterGone:
        watch_close_signal = false;
        break;
      case LoopEvent::Kind::HeartbeatDue: {
        *next_tick += *request.heartbeat_interval;
        Status sent = co_await send_on(session, Outgoing::Ping, std::string());
        if (!sent.ok()) co_return sent;
        break;
      }
      case LoopEvent::Kind::QueueReady: {
        std::optional<std::string> text = ends.queue->try_take();
        if (!text) {
          // Every copy of the handle is released.
          co_await send_close_frame(session);
          co_return ok_status();
        }
        Status sent = co_await send_on(session, Outgoing::Text, std::move(*text));
        if (!sent.ok()) co_return sent;
        break;
      }
      case LoopEvent::Kind::ReceivedReady: {
        std::optional<Incoming> item = received_rx.try_take();
        if (!item) {
          // The reader always delivers a last item before it stops; treat a
          // bare end like the stream ending.
          listener.on_close(false, 0, std::string());
          co_return ok_status();
        }
        std::optional<Status> end = co_await dispatch_incoming(std::move(*item), session, listener);
        if (end) co_return std::move(*end);
        break;
      }
    }
  }
}

async::Task<void> realtime_connection_task(RealtimeConnectRequest request,
                                           std::shared_ptr<RealtimeListener> listener, TaskEnds ends,
                                           std::string extra_ca_pem) {
  const Status outcome = co_await run_connection(request, *listener, ends, extra_ca_pem);
  // Released before the end is reported, so that a send_text racing the end
  // fails instead of queueing a text nobody will send.
  ends.queue.reset();
  ends.close.reset();
  if (!outcome.ok()) listener->on_error(std::string(outcome.error().message()));
  ends.state->store(static_cast<std::uint8_t>(RealtimeState::Disconnected));
  listener->on_state(RealtimeState::Disconnected);
  request_ui_wake();
}

// ----- the service ----------------------------------------------------------

class RealtimeService final : public NativeRealtime {
 public:
  RealtimeService(std::shared_ptr<async::Runtime> runtime, NativeRealtimeOptions options)
      : runtime_(std::move(runtime)), options_(std::move(options)) {}

  Result<std::shared_ptr<RealtimeConnection>> open(RealtimeConnectRequest request,
                                                   std::shared_ptr<RealtimeListener> listener) override {
    if (!listener) abort_with("NativeRealtime::open called without a listener");
    // A zero (or negative) period would make every tick due at once forever.
    if (request.heartbeat_interval && request.heartbeat_interval->count() <= 0) {
      return make_error_static("DAXO realtime heartbeat interval must be greater than zero");
    }
    if (request.connect_timeout && request.connect_timeout->count() < 0) {
      return make_error_static("DAXO realtime connect timeout must not be negative");
    }
    auto [queue_tx, queue_rx] = make_mailbox<std::string>();
    auto close_state = std::make_shared<CloseSignalState>();
    auto state = std::make_shared<StateCell>(static_cast<std::uint8_t>(RealtimeState::Connecting));
    auto connection =
        std::make_shared<Connection>(std::move(queue_tx), CloseSignalWriter(close_state), state);

    listener->on_state(RealtimeState::Connecting);

    TaskEnds ends;
    ends.queue.emplace(std::move(queue_rx));
    ends.close.emplace(close_state);
    ends.state = state;
    // Detached: nobody joins it; it ends by itself and reports its end.
    (void)runtime_->spawn(realtime_connection_task(std::move(request), std::move(listener), std::move(ends),
                                                   options_.test_only_extra_ca_pem));
    return std::shared_ptr<RealtimeConnection>(std::move(connection));
  }

 private:
  std::shared_ptr<async::Runtime> runtime_;
  NativeRealtimeOptions options_;
};

}  // namespace

std::shared_ptr<NativeRealtime> make_native_realtime(std::shared_ptr<daxo::async::Runtime> runtime,
                                                     NativeRealtimeOptions options) {
  return std::make_shared<RealtimeService>(std::move(runtime), std::move(options));
}

}  // namespace daxo::quorrel_app::native_services
