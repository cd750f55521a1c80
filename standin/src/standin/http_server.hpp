// A scriptable HTTP/1.1 server on 127.0.0.1 for tests and benchmarks.
//
// It listens on 127.0.0.1 only, on an ephemeral port unless one is given, serves each accepted
// connection on its own thread with keep-alive, and records every request
// exactly as it arrived: the method token unchanged (also non-standard ones
// such as "post"), the target split into path and query, every header in
// arrival order with repeats, and the body. Tests script the replies per path
// (status, headers in order, body, a delay before the head, a body dripped
// in pieces, a body cut short, redirects) and watch counters (accepted and
// closed connections, failed TLS handshakes, body bytes sent) through
// wait_for(), which waits for an event with a limit instead of sleeping.
//
// The TLS variant takes a certificate and key in PEM form (see test_pki.hpp)
// and records the server name (SNI) each client sent.
//
// Built on Boost.Beast with blocking I/O: a request line is recorded as sent
// (cpp-httplib's server answers unknown method tokens with 400 before any
// handler runs and keeps headers sorted by name, so it cannot record what the
// tests must see). stop() (and the destructor) wakes every blocked thread by
// shutting the sockets down, interrupts scripted delays, and joins all
// threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace daxo::standin {

struct RecordedHeader {
  std::string name;  // as sent, case kept
  std::string value;
};

struct RecordedRequest {
  std::string method;  // the token as sent
  std::string target;  // path and query as sent
  std::string path;    // target before "?"
  std::string query;   // target after "?", without it; empty when absent
  std::vector<RecordedHeader> headers;
  std::string body;
  std::size_t connection_id = 0;  // 1 for the first accepted connection, ...

  // Values of every header named `name` (ASCII case-insensitive), in order.
  std::vector<std::string> header_values(std::string_view name) const;
  // First value of `name`, if present.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

struct ScriptedReply {
  unsigned status = 200;
  // Sent in this order, repeats allowed, bytes unchanged. Content-Length is
  // added by the server unless `declared_length` says otherwise.
  std::vector<RecordedHeader> headers;
  std::string body;
  // Wait this long before sending anything (interrupted by stop()).
  std::chrono::milliseconds head_delay{0};
  // When > 0: send the head, then the body in pieces of this many bytes with
  // `drip_interval` before each piece.
  std::size_t drip_chunk = 0;
  std::chrono::milliseconds drip_interval{0};
  // When set, announce this Content-Length instead of the body's size and
  // close the connection after sending the body (a cut-short body when larger).
  std::optional<std::uint64_t> declared_length;
  // Close the connection after this reply.
  bool close_connection = false;
  // Close the connection at once without sending anything (a dropped
  // connection; `head_delay` still applies first).
  bool drop_connection = false;

  static ScriptedReply text(unsigned status, std::string body, std::string content_type = "text/plain");
  // A redirect to `location` (absolute or relative) with the given 3xx status.
  static ScriptedReply redirect(unsigned status, std::string location);
};

using RequestHandler = std::function<ScriptedReply(const RecordedRequest&)>;

// Counters, as one consistent snapshot.
struct ServerStats {
  std::size_t accepted_connections = 0;
  std::size_t closed_connections = 0;
  std::size_t requests = 0;
  std::size_t tls_handshake_failures = 0;
  std::size_t body_bytes_sent = 0;  // dripped and whole bodies alike
};

class HttpServer {
 public:
  struct TlsIdentity {
    std::string cert_pem;  // certificate (chain) in PEM form
    std::string key_pem;   // its private key in PEM form
  };

  // A plain HTTP server, listening when the constructor returns.
  HttpServer();
  // A plain HTTP server on 127.0.0.1:`port` (0: a free port). Throws
  // std::runtime_error when the port cannot be taken.
  explicit HttpServer(std::uint16_t port);
  // An HTTPS server with the given identity, listening when the constructor
  // returns. Throws std::runtime_error when the identity does not load.
  explicit HttpServer(TlsIdentity tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Stops accepting, wakes and joins every thread. Idempotent.
  void stop();

  std::uint16_t port() const noexcept { return port_; }
  bool is_tls() const noexcept;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;
  // base_url() + path_and_query (which starts with "/").
  std::string url(std::string_view path_and_query) const;

  // Replies for an exact path (query ignored). Replaces an earlier route.
  void route(std::string path, RequestHandler handler);
  // Replies for every path without a route. Default: 404 "no route".
  void set_fallback(RequestHandler handler);

  std::vector<RecordedRequest> requests() const;
  ServerStats stats() const;
  // Server names (SNI) sent by TLS clients, one per handshake that sent one.
  std::vector<std::string> sni_names() const;

  // Waits until `condition` holds for the counters, at most `limit`; returns
  // whether it held.
  bool wait_for(const std::function<bool(const ServerStats&)>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace daxo::standin
