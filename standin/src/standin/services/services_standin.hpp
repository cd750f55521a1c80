// A loopback stand-in of the maker's services for tests.
//
// It listens on 127.0.0.1 (plain HTTP, or HTTPS with the test PKI) and
// answers RObj envelopes the way the services do:
// - the identity server's "/api", where the operation is the request's `req`;
// - the application server's service paths, "/api/<service>/<operation>",
//   where an operation is served only on the path its prefix belongs to
//   ("/api/veltan/" for VAPI_, "/api/auth/" for EAAPI_ and VHAPI_Auth_,
//   "/api/pendrix/" for VHAPI_Directory_, "/api/usersettings/" for
//   VHAPI_UserSettings_, "/api/" for the rest); a request on any other path
//   gets 404.
//
// Replies come from per-test scripts (queued replies, taken in order) or from
// a handler per operation (which may keep in-memory state in its closure).
// Every call is recorded with its decoded envelope. Failures can be injected:
// any status, a malformed body, a delay, a dropped connection, 429 with
// Retry-After. A reply can be held until the test releases it, so races are
// played out deterministically.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/robj/robj.hpp"
#include "standin/http_server.hpp"

namespace daxo::standin {

using daxo_app_shared::RObj;

// A reply held back until the test releases it. One gate holds every request
// whose reply refers to it; release() lets all of them (and later ones) go.
class ReplyGate {
 public:
  // Lets held replies go; later requests pass straight through.
  void release();
  // Waits until at least `count` requests are being held (or were held), at
  // most `limit`; returns whether they were.
  bool wait_until_held(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::size_t held_count() const;

  // Server side: blocks until released or `abandon` is called.
  void hold();
  // Releases everything for good (the stand-in's stop).
  void abandon();

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  std::size_t held_ = 0;
};

struct ServiceReply {
  unsigned status = 200;
  // The body as sent: the envelope's JSON, or any bytes for a malformed reply.
  std::string body;
  std::vector<RecordedHeader> headers;
  std::chrono::milliseconds delay{0};
  bool drop_connection = false;
  std::shared_ptr<ReplyGate> gate;

  // 200 with `envelope`.
  static ServiceReply envelope(const RObj& envelope, unsigned status = 200);
  // 200 with req = operation, p1 = "Success", p3 = values.
  static ServiceReply success(std::string operation, std::vector<std::string> p3 = {});
  // 200 with req = operation, p1 = "Fail", p2 = code, p3 = values.
  static ServiceReply fail(std::string operation, std::string code, std::vector<std::string> p3 = {});
  // `status` with a body that is not an envelope.
  static ServiceReply malformed(std::string body, unsigned status = 200);
  // `status` with an empty body.
  static ServiceReply http_status(unsigned status);
  // 429 with the Retry-After header (when given) and an empty body.
  static ServiceReply too_many_requests(std::optional<std::string> retry_after);
  // The connection is closed without any reply.
  static ServiceReply dropped();

  ServiceReply&& with_delay(std::chrono::milliseconds d) &&;
  ServiceReply&& held_by(std::shared_ptr<ReplyGate> g) &&;
};

struct ServiceCall {
  std::string path;
  // The operation served: the last path segment, or `req` on "/api".
  std::string operation;
  // The decoded request, or nullopt when the body was not an envelope (then
  // `decode_error` says why and the stand-in answered 400).
  std::optional<RObj> request;
  std::string decode_error;
  RecordedRequest http;
};

using OperationHandler = std::function<ServiceReply(const ServiceCall&)>;

class ServicesStandIn {
 public:
  ServicesStandIn();
  // Plain HTTP on 127.0.0.1:`port` (0: a free port).
  explicit ServicesStandIn(std::uint16_t port);
  explicit ServicesStandIn(HttpServer::TlsIdentity tls);
  ~ServicesStandIn();
  ServicesStandIn(const ServicesStandIn&) = delete;
  ServicesStandIn& operator=(const ServicesStandIn&) = delete;

  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;
  HttpServer& http() noexcept { return *server_; }

  // The handler of an operation (replaces an earlier one).
  void on(std::string operation, OperationHandler handler);
  // Queues one reply for the operation; queued replies are used first, in
  // order, before the handler.
  void push_reply(std::string operation, ServiceReply reply);

  // Told about every answered call once its reply is made (before a gate
  // holds it), with the time the answer took; runs on the connection's
  // thread, outside the stand-in's lock.
  using CallObserver = std::function<void(const ServiceCall&, const ServiceReply&, std::chrono::microseconds)>;
  void set_call_observer(CallObserver observer);
  // Whether calls are kept for calls() (default true); a long-running
  // stand-in turns it off so its memory does not grow with every request.
  void keep_calls(bool keep);

  std::vector<ServiceCall> calls() const;
  std::vector<ServiceCall> calls_of(std::string_view operation) const;
  // Waits until `count` calls of `operation` (all calls when empty) were
  // recorded, at most `limit`.
  bool wait_for_calls(std::size_t count, std::string_view operation = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Releases every gate and stops the server. Idempotent; the destructor
  // calls it.
  void stop();

  // The path an operation is served on.
  static std::string service_path(std::string_view operation);

 private:
  void install();
  ScriptedReply answer(const RecordedRequest& request);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<ServiceCall> calls_;
  bool keep_calls_ = true;
  std::shared_ptr<const CallObserver> observer_;
  std::vector<std::pair<std::string, OperationHandler>> handlers_;
  std::vector<std::pair<std::string, ServiceReply>> queued_;
  std::vector<std::shared_ptr<ReplyGate>> gates_;
  bool stopped_ = false;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace daxo::standin
