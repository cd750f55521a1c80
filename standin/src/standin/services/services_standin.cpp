/*
 * Answers service calls on a loopback server for tests. The server hands each request to one
 * fallback, which decodes the body, derives the operation from the path or the envelope, records
 * the call and picks a reply: a queued one first, then the operation's handler, else a 404. One
 * lock guards the scripts, the recorded calls and the known gates, while handlers, the call
 * observer and the wait at a gate run without it. stop() opens the gates before it stops the
 * server, because a held request only wakes when its gate is released.
 */
#include "standin/services/services_standin.hpp"

#include <algorithm>

namespace daxo::standin {

// ----- gate ---------------------------------------------------------------

void ReplyGate::release() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock, so a request that has just found the gate closed in hold() is already
    // waiting when the notification comes and cannot miss it.
    released_ = true;
  }
  changed_.notify_all();
}

void ReplyGate::abandon() { release(); }

bool ReplyGate::wait_until_held(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return held_ >= count; });
}

std::size_t ReplyGate::held_count() const {
  std::lock_guard guard(lock_);
  return held_;
}

void ReplyGate::hold() {
  std::unique_lock guard(lock_);
  // Counted even when the gate is already open, and not counted down again, so wait_until_held()
  // also sees requests that passed straight through. The notification wakes the waiting test and
  // the other held requests alike, as both sleep on changed_; the latter find released_ unset and
  // wait on.
  ++held_;
  changed_.notify_all();
  changed_.wait(guard, [&] { return released_; });
}

// ----- replies ------------------------------------------------------------

ServiceReply ServiceReply::envelope(const RObj& envelope, unsigned status) {
  ServiceReply reply;
  reply.status = status;
  auto body = daxo_app_shared::robj_encode_to_string(envelope);
  reply.body = body.ok() ? std::move(body).value() : std::string();
  reply.headers.push_back({"Content-Type", "application/json"});
  return reply;
}

ServiceReply ServiceReply::success(std::string operation, std::vector<std::string> p3) {
  RObj r;
  r.req = std::move(operation);
  r.p1 = "Success";
  r.p3 = std::move(p3);
  return envelope(r);
}

ServiceReply ServiceReply::fail(std::string operation, std::string code, std::vector<std::string> p3) {
  RObj r;
  r.req = std::move(operation);
  r.p1 = "Fail";
  r.p2 = std::move(code);
  r.p3 = std::move(p3);
  return envelope(r);
}

ServiceReply ServiceReply::malformed(std::string body, unsigned status) {
  ServiceReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers.push_back({"Content-Type", "application/json"});
  return reply;
}

ServiceReply ServiceReply::http_status(unsigned status) {
  ServiceReply reply;
  reply.status = status;
  return reply;
}

ServiceReply ServiceReply::too_many_requests(std::optional<std::string> retry_after) {
  ServiceReply reply;
  reply.status = 429;
  if (retry_after) reply.headers.push_back({"Retry-After", std::move(*retry_after)});
  return reply;
}

ServiceReply ServiceReply::dropped() {
  ServiceReply reply;
  reply.drop_connection = true;
  return reply;
}

// Returns a reference to the reply it was called on, so a chain such as success(op).held_by(gate)
// has to be consumed in the same expression; a reference kept beyond it would outlive the
// temporary.
ServiceReply&& ServiceReply::with_delay(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

ServiceReply&& ServiceReply::held_by(std::shared_ptr<ReplyGate> g) && {
  gate = std::move(g);
  return std::move(*this);
}

// ----- stand-in -----------------------------------------------------------

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string ServicesStandIn::service_path(std::string_view operation) {
  std::string_view prefix = "/api/";
  if (starts_with(operation, "VHAPI_Auth_") || starts_with(operation, "EAAPI_")) {
    prefix = "/api/auth/";
  } else if (starts_with(operation, "VHAPI_Directory_")) {
    prefix = "/api/pendrix/";
  } else if (starts_with(operation, "VHAPI_UserSettings_")) {
    prefix = "/api/usersettings/";
  } else if (starts_with(operation, "VAPI_")) {
    prefix = "/api/veltan/";
  }
  return std::string(prefix) + std::string(operation);
}

ServicesStandIn::ServicesStandIn() : server_(std::make_unique<HttpServer>()) { install(); }

ServicesStandIn::ServicesStandIn(std::uint16_t port) : server_(std::make_unique<HttpServer>(port)) { install(); }

ServicesStandIn::ServicesStandIn(HttpServer::TlsIdentity tls)
    : server_(std::make_unique<HttpServer>(std::move(tls))) {
  install();
}

ServicesStandIn::~ServicesStandIn() { stop(); }

void ServicesStandIn::install() {
  server_->set_fallback([this](const RecordedRequest& request) { return answer(request); });
}

std::string ServicesStandIn::base_url() const { return server_->base_url(); }

void ServicesStandIn::on(std::string operation, OperationHandler handler) {
  std::lock_guard guard(lock_);
  for (auto& [name, h] : handlers_) {
    if (name == operation) {
      h = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(std::move(operation), std::move(handler));
}

void ServicesStandIn::push_reply(std::string operation, ServiceReply reply) {
  std::lock_guard guard(lock_);
  // Several entries may share a name: answer() searches from the front and erases what it takes,
  // so they are used oldest first, one per call.
  queued_.emplace_back(std::move(operation), std::move(reply));
}

void ServicesStandIn::set_call_observer(CallObserver observer) {
  std::lock_guard guard(lock_);
  // Shared so that a call which already picked up the old observer can finish with it after a
  // replacement. An empty function becomes null, the one state answer() tests for.
  observer_ = observer ? std::make_shared<const CallObserver>(std::move(observer)) : nullptr;
}

void ServicesStandIn::keep_calls(bool keep) {
  std::lock_guard guard(lock_);
  keep_calls_ = keep;
}

std::vector<ServiceCall> ServicesStandIn::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::vector<ServiceCall> ServicesStandIn::calls_of(std::string_view operation) const {
  std::lock_guard guard(lock_);
  std::vector<ServiceCall> out;
  for (const ServiceCall& c : calls_) {
    if (c.operation == operation) out.push_back(c);
  }
  return out;
}

bool ServicesStandIn::wait_for_calls(std::size_t count, std::string_view operation,
                                     std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [&] {
    if (operation.empty()) return calls_.size() >= count;
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const ServiceCall& c) {
             return c.operation == operation;
           })) >= count;
  });
}

void ServicesStandIn::stop() {
  std::vector<std::shared_ptr<ReplyGate>> gates;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    gates = gates_;
    // Replies still queued may be picked up while the server winds down, so their gates are opened
    // too.
    for (auto& [name, reply] : queued_) {
      if (reply.gate) gates.push_back(reply.gate);
    }
  }
  for (auto& g : gates) g->abandon();
  server_->stop();
}

ScriptedReply ServicesStandIn::answer(const RecordedRequest& request) {
  const auto began = std::chrono::steady_clock::now();
  ServiceCall call;
  call.path = request.path;
  call.http = request;
  auto decoded = daxo_app_shared::robj_decode(request.body);
  if (decoded.ok()) {
    call.request = std::move(decoded).value();
  } else {
    call.decode_error = decoded.error().to_string();
  }
  if (request.path == "/api") {
    call.operation = call.request ? call.request->req : std::string();
  } else if (starts_with(request.path, "/api/")) {
    // "/api/veltan/VAPI_Ping" gives "VAPI_Ping". That name is then mapped back through
    // service_path(), so the same operation under "/api/auth/" does not match its own path and
    // gets 404.
    call.operation = request.path.substr(request.path.rfind('/') + 1);
  }

  ServiceReply reply;
  std::shared_ptr<const CallObserver> observer;
  bool known_path =
      request.method == "POST" &&
      (request.path == "/api" || (!call.operation.empty() && service_path(call.operation) == request.path));
  {
    std::unique_lock guard(lock_);
    // Recorded before a reply is chosen, so refused calls count too and wait_for_calls() can
    // return while the answer is still being made.
    if (keep_calls_) calls_.push_back(call);
    observer = observer_;
    changed_.notify_all();
    if (!known_path) {
      reply = ServiceReply::malformed("no such service path", 404);
    } else if (!call.request) {
      reply = ServiceReply::malformed("request body is not an envelope", 400);
    } else {
      auto queued = std::find_if(queued_.begin(), queued_.end(),
                                 [&](const auto& q) { return q.first == call.operation; });
      if (queued != queued_.end()) {
        reply = std::move(queued->second);
        queued_.erase(queued);
      } else {
        auto handler = std::find_if(handlers_.begin(), handlers_.end(),
                                    [&](const auto& h) { return h.first == call.operation; });
        if (handler == handlers_.end()) {
          reply = ServiceReply::malformed("no such operation", 404);
        } else {
          // A copy, because on() may replace the handler or grow the list while the lock is open.
          OperationHandler h = handler->second;
          // Handlers run outside the lock: they may call back into the stand-in.
          guard.unlock();
          reply = h(call);
          guard.lock();
        }
      }
    }
    if (reply.gate) {
      // Kept so stop() can find a gate whose reply has left the queue. A handler may return one
      // after stop() collected its list; the check of stopped_ opens that gate here.
      gates_.push_back(reply.gate);
      if (stopped_) reply.gate->abandon();
    }
  }
  if (observer) {
    (*observer)(call, reply,
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began));
  }
  // Runs with the lock released: other calls, and stop() itself, need that lock to get this
  // request going again.
  if (reply.gate) reply.gate->hold();

  ScriptedReply out;
  out.status = reply.status;
  out.headers = std::move(reply.headers);
  out.body = std::move(reply.body);
  out.head_delay = reply.delay;
  out.drop_connection = reply.drop_connection;
  return out;
}

}  // namespace daxo::standin
