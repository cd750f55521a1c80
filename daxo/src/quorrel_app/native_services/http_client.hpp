// The process's HTTP client, over libcurl.
//
// Design: one process-wide transfer engine serves every HttpClient. It owns
// one curl multi handle, driven through curl's socket interface under one
// mutex, and a reactor thread of its own ("daxo-http") that watches curl's
// sockets and runs curl's timer. All transfers share the multi handle's
// connection cache, so connections are reused across requests and across
// clients (curl only reuses a connection whose TLS settings match). The
// engine is started by the first exchange, which opens libcurl (it is not
// linked, so a run without HTTP never maps it or its TLS libraries), and
// stopped at process exit (before OpenSSL's own clean-up runs).
//
// A request costs as few thread hand-offs as the task model allows: the
// awaiting task adds its transfer and drives curl itself, so the request is
// written on the task's own thread. When the task's scheduler lets its thread
// wait (async::Scheduler::may_wait_inline: a strand of a runtime with several
// workers, or the thread blocked in block_on, with nothing else queued), that
// thread then waits for the transfer's own sockets for up to a millisecond
// and reads the reply itself; the task then goes on at once, in the job this
// thread is running, when the scheduler allows it
// (async::Scheduler::may_continue_inline), else through the task's Resumer,
// fired there: a near service's reply continues the task on the same
// thread, with no hand-off at all. Otherwise,
// and when the reply comes later, the reactor thread reads the bytes and a
// finished transfer fires the task's Resumer, so the task continues on its
// own scheduler. After a wait that ran out, the next transfers (1, 2, 4, ...
// up to 64 after misses in a row) do not wait so. The engine never touches a
// task runtime's reactor, so runtimes may come and go while it runs.
//
// Dropping an awaiting task cancels its transfer: the awaiter's destructor
// removes the transfer from the multi handle at once (curl closes its
// connection when it was mid-exchange), and the task is never resumed.
//
// Redirects are followed here, not by curl: at most `max_redirects` hops,
// never from https to http, and every caller-supplied header is dropped when
// the origin (scheme, host, port) changes. 301 and 302 turn a POST into a
// GET without body, 303 turns every method but GET and HEAD into one (as
// browsers do); 307 and 308 keep method and body. A redirect that is refused
// fails the exchange before any response head is returned.
//
// TLS: peers are verified against the system store (plus, for tests only, an
// extra CA in PEM form), with SNI and the host-name check on. The total
// time-out (the request's, else the client's) covers connecting, sending,
// every redirect hop and reading the whole body. Bodies are held in memory up
// to `max_body_bytes`.
//
// Failure texts name the failure's kind with the words callers classify by:
// "timeout"/"timed out", "dns", "connect", "connection refused", "tls",
// "network".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo::quorrel_app::native_services {

// The request records below have constructors on purpose: g++ 12 destroys an
// aggregate temporary twice when it is built inside a co_await expression
// (`co_await net->request_json({...})` would free its strings twice), while
// class temporaries with a constructor are handled correctly. (A braced list
// of headers inside a co_await expression does not compile with g++ 12; build
// the header list before the co_await.)
struct HttpHeader {
  std::string name;
  std::string value;

  HttpHeader() = default;
  HttpHeader(std::string name_, std::string value_) : name(std::move(name_)), value(std::move(value_)) {}
};

struct HttpClientOptions {
  // Time limit of every exchange made with this client, unless the request
  // gives a shorter one. None: no limit.
  std::optional<std::chrono::nanoseconds> total_timeout;
  // Time limit of establishing a connection (TCP and TLS). None: curl's default.
  std::optional<std::chrono::nanoseconds> connect_timeout;
  // Largest response body kept; a larger one fails the exchange.
  std::size_t max_body_bytes = 64u * 1024u * 1024u;
  // Redirects followed per exchange; one more fails it.
  std::size_t max_redirects = 10;
  // Tests only: a CA certificate (PEM) trusted in addition to the system store.
  std::string test_only_extra_ca_pem;
};

// One exchange as the client sends it. Headers are sent as given, in order;
// the caller has validated them (token names, no CR/LF in values). Not an
// aggregate (see HttpHeader): fill in a named value, then move it in.
struct HttpExchangeRequest {
  HttpExchangeRequest() = default;

  std::string method = "GET";
  std::string url;
  // Headers the caller supplied; dropped when a redirect changes the origin.
  std::vector<HttpHeader> headers;
  // Headers of the caller's own service (such as an Authorization); sent
  // before `headers`, kept across origins; body headers among them are
  // dropped with the body.
  std::vector<HttpHeader> own_headers;
  // Sends "Content-Type: application/json; charset=UTF-8" first, before
  // `own_headers`, while the exchange sends its body: kept across origins,
  // dropped with the body.
  bool json_content_type = false;
  std::optional<std::string> body;  // none: no body at all
  // Sent instead of `body` when set (never copied).
  std::shared_ptr<const std::vector<std::uint8_t>> body_bytes;
  std::optional<std::chrono::nanoseconds> timeout;
  // Largest response body of this exchange; the smaller of it and the
  // client's `max_body_bytes` holds. None: the client's.
  std::optional<std::size_t> max_body_bytes;
  // On a new connection (see HttpRequest::fresh_connection).
  bool fresh_connection = false;
};

struct HttpExchangeResponse {
  std::uint16_t status = 0;
  // The final response's headers, in order, values without surrounding blanks.
  std::vector<HttpHeader> headers;
  std::string body;
  // First value of `name` (ASCII case-insensitive), if present.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpExchangeFailure {
  enum class Phase {
    BeforeHead,   // URL, connection, DNS, TLS, redirect or time-out before the final head
    ReadingBody,  // the final head arrived; reading its body failed
  };
  Phase phase;
  Error error;
  // The request's URL as it was given (the request's own is moved into the
  // exchange), for the caller's error texts.
  std::string url;
};

using HttpExchangeResult = std::variant<HttpExchangeResponse, HttpExchangeFailure>;

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Makes no connection and loads nothing: libcurl is opened by the first
  // exchange, whose failure says when it cannot be loaded or initialised. Fails
  // only with a test CA when libcurl cannot be loaded.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const noexcept { return options_; }

  // Runs one exchange, following redirects. Lazy: nothing is sent before the
  // task is first awaited. Dropping the task stops the transfer. The task
  // holds a shared handle to this client.
  async::Task<HttpExchangeResult> exchange(HttpExchangeRequest request);

  struct Tls;

 private:
  explicit HttpClient(HttpClientOptions options);
  HttpClientOptions options_;
  std::shared_ptr<const Tls> tls_;
};

}  // namespace daxo::quorrel_app::native_services
