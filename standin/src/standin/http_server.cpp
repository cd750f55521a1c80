#include "standin/http_server.hpp"

#include <utility>  // before Asio (Boost 1.74)

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quorrel_base/text.hpp"

namespace daxo::standin {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// ----- recorded requests and replies -----------------------------------

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  const std::string wanted = ascii_lowercase(name);
  for (const RecordedHeader& h : headers) {
    if (ascii_lowercase(h.name) == wanted) out.push_back(h.value);
  }
  return out;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = ascii_lowercase(name);
  for (const RecordedHeader& h : headers) {
    if (ascii_lowercase(h.name) == wanted) return h.value;
  }
  return std::nullopt;
}

ScriptedReply ScriptedReply::text(unsigned status, std::string body, std::string content_type) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers.push_back({"Content-Type", std::move(content_type)});
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::redirect(unsigned status, std::string location) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers.push_back({"Location", std::move(location)});
  reply.body = "redirecting";
  return reply;
}

// ----- request parser -----------------------------------------------------

// Records a request exactly as it arrives: Beast's own field container keeps
// fields of one name together, so the fields are taken from the parser's
// callbacks instead, in arrival order.
class RecordingParser final : public http::basic_parser<true> {
 public:
  RecordedRequest request;

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

  void on_request_impl(http::verb, string_view method, string_view target, int, error_code&) override {
    request.method = std::string(method);
    request.target = std::string(target);
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(http::field, string_view name, string_view value, error_code&) override {
    request.headers.push_back({std::string(name), std::string(value)});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) request.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(string_view body, error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

// ----- server ------------------------------------------------------------

struct HttpServer::Impl {
  asio::io_context io;  // only carries the sockets; all I/O here is blocking
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::thread accept_thread;

  mutable std::mutex lock;
  mutable std::condition_variable changed;  // any counter changed, or stopping
  bool stopping = false;
  bool stopped = false;
  std::map<std::string, RequestHandler> routes;
  RequestHandler fallback;
  std::vector<RecordedRequest> requests;
  ServerStats stats;
  std::vector<std::string> sni_names;
  std::map<std::size_t, int> open_fds;  // connection id -> socket, for stop()
  std::vector<std::thread> connection_threads;

  void listen(std::uint16_t port = 0) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    if (port != 0) acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    accept_thread = std::thread([this] { accept_loop(); });
  }

  // Waits `d` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return !is_stopping();
    std::unique_lock guard(lock);
    return !changed.wait_for(guard, d, [&] { return stopping; });
  }

  bool is_stopping() const {
    std::lock_guard guard(lock);
    return stopping;
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard guard(lock);
      if (stopping) return;  // `socket` closes on the way out
      if (ec) continue;
      std::size_t id = ++stats.accepted_connections;
      open_fds[id] = socket.native_handle();
      connection_threads.emplace_back(
          [this, id, s = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
            serve(id, std::move(*s));
          });
      changed.notify_all();
    }
  }

  void forget(std::size_t id) {
    std::lock_guard guard(lock);
    open_fds.erase(id);
    ++stats.closed_connections;
    changed.notify_all();
  }

  void serve(std::size_t id, tcp::socket socket) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (!tls) {
      serve_stream(id, socket);
      forget(id);
      return;
    }
    ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) {
      std::lock_guard guard(lock);
      ++stats.tls_handshake_failures;
      changed.notify_all();
    } else {
      if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        std::lock_guard guard(lock);
        sni_names.emplace_back(name);
      }
      serve_stream(id, stream);
    }
    forget(id);
  }

  RequestHandler handler_for(const std::string& path) {
    std::lock_guard guard(lock);
    auto it = routes.find(path);
    return it != routes.end() ? it->second : fallback;
  }

  template <class Stream>
  void serve_stream(std::size_t id, Stream& stream) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      RecordingParser parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(1ull << 30);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      const bool keep_alive = parser.keep_alive();

      RecordedRequest rec = std::move(parser.request);
      std::size_t q = rec.target.find('?');
      rec.path = rec.target.substr(0, q);
      if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
      rec.connection_id = id;

      {
        std::lock_guard guard(lock);
        requests.push_back(rec);
        ++stats.requests;
        changed.notify_all();
      }
      RequestHandler handler = handler_for(rec.path);
      ScriptedReply reply = handler ? handler(rec) : ScriptedReply::text(404, "no route");
      if (reply.drop_connection) {
        pause(reply.head_delay);
        return;
      }
      const bool closing = !keep_alive || reply.close_connection || reply.declared_length.has_value();
      if (!write_reply(stream, reply, rec.method == "HEAD", closing)) return;
      if (closing) return;
    }
  }

  void count_body_bytes(std::size_t n) {
    std::lock_guard guard(lock);
    stats.body_bytes_sent += n;
    changed.notify_all();
  }

  template <class Stream>
  bool write_reply(Stream& stream, const ScriptedReply& reply, bool head_only, bool closing) {
    if (!pause(reply.head_delay)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    head += std::string(http::obsolete_reason(static_cast<http::status>(reply.status)));
    head += "\r\n";
    for (const RecordedHeader& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
    const bool no_body_status = reply.status < 200 || reply.status == 204 || reply.status == 304;
    if (!no_body_status) {
      head += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
    }
    if (closing) head += "Connection: close\r\n";
    head += "\r\n";
    const std::string_view body =
        (head_only || no_body_status) ? std::string_view() : std::string_view(reply.body);

    boost::system::error_code ec;
    if (reply.drip_chunk == 0 || body.empty()) {
      std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body.data(), body.size())};
      asio::write(stream, buffers, ec);
      if (ec) return false;
      count_body_bytes(body.size());
      return true;
    }
    asio::write(stream, asio::buffer(head), ec);
    if (ec) return false;
    for (std::size_t at = 0; at < body.size(); at += reply.drip_chunk) {
      if (!pause(reply.drip_interval)) return false;
      std::size_t n = std::min(reply.drip_chunk, body.size() - at);
      asio::write(stream, asio::buffer(body.data() + at, n), ec);
      if (ec) return false;
      count_body_bytes(n);
    }
    return true;
  }

  void stop() {
    {
      std::lock_guard guard(lock);
      if (stopped) return;
      stopped = true;
      stopping = true;
      // Wakes connection threads blocked in a read or write; their sockets
      // are closed by the threads themselves.
      for (const auto& [id, fd] : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    changed.notify_all();
    // Wakes the blocking accept (Linux returns EINVAL from it).
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    if (accept_thread.joinable()) accept_thread.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard guard(lock);
      threads.swap(connection_threads);
    }
    for (std::thread& t : threads) t.join();
    boost::system::error_code ec;
    acceptor.close(ec);
  }
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  impl_->listen();
  port_ = impl_->acceptor.local_endpoint().port();
}

HttpServer::HttpServer(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->listen(port);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("loopback HTTP server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             e.code().message());
  }
  port_ = impl_->acceptor.local_endpoint().port();
}

HttpServer::HttpServer(TlsIdentity identity) : impl_(std::make_unique<Impl>()) {
  try {
    ssl::context ctx(ssl::context::tls_server);
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3);
    ctx.use_certificate_chain(asio::buffer(identity.cert_pem));
    ctx.use_private_key(asio::buffer(identity.key_pem), ssl::context::pem);
    impl_->tls.emplace(std::move(ctx));
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(std::string("loopback TLS server: identity does not load: ") + e.what());
  }
  impl_->listen();
  port_ = impl_->acceptor.local_endpoint().port();
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() { impl_->stop(); }

bool HttpServer::is_tls() const noexcept { return impl_->tls.has_value(); }

std::string HttpServer::base_url() const {
  return std::string(is_tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

void HttpServer::route(std::string path, RequestHandler handler) {
  std::lock_guard guard(impl_->lock);
  impl_->routes[std::move(path)] = std::move(handler);
}

void HttpServer::set_fallback(RequestHandler handler) {
  std::lock_guard guard(impl_->lock);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->requests;
}

ServerStats HttpServer::stats() const {
  std::lock_guard guard(impl_->lock);
  return impl_->stats;
}

std::vector<std::string> HttpServer::sni_names() const {
  std::lock_guard guard(impl_->lock);
  return impl_->sni_names;
}

bool HttpServer::wait_for(const std::function<bool(const ServerStats&)>& condition,
                          std::chrono::milliseconds limit) const {
  std::unique_lock guard(impl_->lock);
  return impl_->changed.wait_for(guard, limit, [&] { return condition(impl_->stats); });
}

}  // namespace daxo::standin
