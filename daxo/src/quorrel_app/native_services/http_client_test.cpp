// The HTTP client behind the network service, against real loopback servers:
// redirects, TLS verification, connection reuse, the body cap, cancellation
// of dropped tasks, and URL redaction.
#include "quorrel_app/native_services/http_client.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "quorrel_app/native_services/network.hpp"
#include "quorrel_async/runtime.hpp"
#include "quorrel_async/select.hpp"
#include "quorrel_async/test_runtime.hpp"
#include "quorrel_base/log.hpp"
#include "standin/http_server.hpp"
#include "standin/secret_addresses.hpp"
#include "standin/test_pki.hpp"

namespace daxo::quorrel_app::native_services {
namespace {

using namespace std::chrono_literals;
using standin::HttpServer;
using standin::RecordedRequest;
using standin::ScriptedReply;
using standin::ServerStats;
using standin::test_pki;

std::shared_ptr<async::Runtime> runtime() { return async::test_runtime(); }

std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
  auto c = HttpClient::create(std::move(options));
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

HttpClientOptions with_test_ca(std::string pem = test_pki().ca_cert_pem) {
  HttpClientOptions options;
  options.test_only_extra_ca_pem = std::move(pem);
  return options;
}

template <class T>
T run(async::Task<T> task) {
  return async::block_on(*runtime(), std::move(task));
}

HttpServer::TlsIdentity good_identity() { return {test_pki().server_cert_pem, test_pki().server_key_pem}; }

ScriptedReply ok_reply(const RecordedRequest&) { return ScriptedReply::text(200, "ok"); }

// POSTs "{}" to each path in turn from one task on the runtime; each reply's
// body, or the error's text.
std::vector<std::string> post_each(const std::shared_ptr<NativeNetwork>& net, const HttpServer& server,
                                   const std::vector<std::string>& paths) {
  std::vector<std::string> bodies;
  runtime()
      ->spawn([](std::shared_ptr<NativeNetwork> n, const HttpServer& srv, const std::vector<std::string>& ps,
                 std::vector<std::string>& out) -> async::Task<void> {
        for (const std::string& path : ps) {
          auto r = co_await n->request_json({"POST", srv.url(path), {}, "{}", 10s});
          out.push_back(r.ok() ? r->body : r.error().to_string());
        }
      }(net, server, paths, bodies))
      .join_blocking();
  return bodies;
}

// ----- loading ---------------------------------------------------------------

bool libcurl_mapped() {
  void* handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// In a process of its own (the other tests here have exchanged already):
// making a client opens no library; the first exchange opens libcurl. The
// exit status says which step failed (0: none).
int first_exchange_opens_libcurl() {
  if (libcurl_mapped()) return 2;
  auto c = client();
  if (libcurl_mapped()) return 3;
  HttpServer server;
  server.route("/x", ok_reply);
  HttpExchangeRequest request;
  request.url = server.url("/x");
  auto result = run(c->exchange(std::move(request)));
  auto* response = std::get_if<HttpExchangeResponse>(&result);
  if (response == nullptr || response->status != 200 || response->body != "ok") return 4;
  return libcurl_mapped() ? 0 : 5;
}

TEST(HttpLoading, LibcurlIsOpenedByTheFirstExchangeNotByMakingAClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 2: mapped at start, 3: by making a client, 4: the exchange failed, 5:
  // not mapped after the exchange.
  EXPECT_EXIT(std::exit(first_exchange_opens_libcurl()), ::testing::ExitedWithCode(0), "");
}

// ----- redirects -------------------------------------------------------------

TEST(HttpRedirects, MethodBodyAndHeadersPerStatusAndOrigin) {
  HttpServer a;
  HttpServer b;
  a.route("/target", ok_reply);
  b.route("/target", ok_reply);
  struct Case {
    unsigned status;
    std::string method;
    bool other_origin;
    std::string sent_method;  // at the target
    bool body_kept;
  };
  const std::vector<Case> cases = {
      {301, "POST", false, "GET", false},   {302, "POST", false, "GET", false},
      {303, "POST", false, "GET", false},   {303, "PUT", false, "GET", false},
      {301, "PUT", false, "PUT", true},     {307, "POST", false, "POST", true},
      {308, "PATCH", false, "PATCH", true}, {307, "POST", true, "POST", true},
      {302, "POST", true, "GET", false},
  };
  auto net = make_native_network(client());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method + (c.other_origin ? " to other origin" : ""));
    HttpServer& target = c.other_origin ? b : a;
    // Relative Location on the same origin, absolute on the other.
    std::string location = c.other_origin ? b.url("/target?to=b") : "/target?to=a";
    a.route("/start", [&](const RecordedRequest&) { return ScriptedReply::redirect(c.status, location); });
    const std::size_t before = target.requests().size();
    auto r = run(net->request_json(
        {c.method, a.url("/start"), {{"Authorization", "Bearer t"}, {"X-Trace", "7"}}, R"({"v":1})", 5s}));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
    auto seen = target.requests();
    ASSERT_EQ(seen.size(), before + (c.other_origin ? 1 : 2));
    const RecordedRequest& got = seen.back();
    EXPECT_EQ(got.path, "/target");
    EXPECT_EQ(got.method, c.sent_method);
    EXPECT_EQ(got.body, c.body_kept ? R"({"v":1})" : "");
    EXPECT_EQ(got.has_header("content-type"), c.body_kept);
    // Caller headers survive a same-origin hop and are dropped across origins.
    EXPECT_EQ(got.header("authorization").has_value(), !c.other_origin);
    EXPECT_EQ(got.header("x-trace").has_value(), !c.other_origin);
  }
}

TEST(HttpRedirects, FollowsTenAndFailsOnTheEleventh) {
  HttpServer server;
  server.set_fallback([](const RecordedRequest& req) {
    // /hop/N redirects to /hop/N+1 until /hop/<end>; /hop/... with end=N.
    int n = std::stoi(req.path.substr(5));
    int end = std::stoi(req.query.substr(4));
    if (n >= end) return ScriptedReply::text(200, "arrived at " + std::to_string(n));
    return ScriptedReply::redirect(302, "/hop/" + std::to_string(n + 1) + "?end=" + std::to_string(end));
  });
  auto net = make_native_network(client());

  auto ten = run(net->request_bytes({server.url("/hop/0?end=10"), {}, 5s}));
  ASSERT_TRUE(ten.ok()) << ten.error().to_string();
  EXPECT_EQ(ten->body, "arrived at 10");
  EXPECT_EQ(server.requests().size(), 11u);

  auto eleven = run(net->request_bytes({server.url("/hop/0?end=11"), {}, 5s}));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().message(), "HTTP byte request failed for " + server.url("/hop/0"));
  EXPECT_NE(eleven.error().to_string().find("too many redirects"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 22u);  // the first and ten followed hops, nothing more
}

TEST(HttpRedirects, NeverFromHttpsToHttp) {
  HttpServer plain;
  HttpServer secure(good_identity());
  plain.route("/up", [&](const RecordedRequest&) { return ScriptedReply::redirect(302, secure.url("/x")); });
  plain.route("/x", ok_reply);
  secure.route("/x", ok_reply);
  secure.route("/down",
               [&](const RecordedRequest&) { return ScriptedReply::redirect(307, plain.url("/x")); });
  auto net = make_native_network(client(with_test_ca()));

  auto up = run(net->request_bytes({plain.url("/up"), {}, 5s}));
  ASSERT_TRUE(up.ok()) << up.error().to_string();
  EXPECT_EQ(up->body, "ok");

  auto down = run(net->request_json({"POST", secure.url("/down?s=1"), {}, "{}", 5s}));
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().message(), "HTTP JSON request failed for " + secure.url("/down"));
  EXPECT_NE(down.error().to_string().find("refused redirect from https to http"), std::string::npos);
  auto plain_seen = plain.requests();
  ASSERT_EQ(plain_seen.size(), 1u);  // only "/up"
  EXPECT_EQ(plain_seen[0].path, "/up");
}

TEST(HttpRedirects, RedirectWithoutUsableLocationIsTheAnswer) {
  HttpServer server;
  server.route("/no-location", [](const RecordedRequest&) { return ScriptedReply::text(302, "moved?"); });
  server.route("/not-http",
               [](const RecordedRequest&) { return ScriptedReply::redirect(301, "file:///etc/passwd"); });
  auto net = make_native_network(client());
  auto r = run(net->request_bytes({server.url("/no-location"), {}, 5s}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->body, "moved?");
  auto f = run(net->request_bytes({server.url("/not-http"), {}, 5s}));
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().to_string().find("redirect"), std::string::npos);
}

// ----- TLS -------------------------------------------------------------------

TEST(HttpTls, VerifiesIssuerAndHostName) {
  HttpServer good(good_identity());
  HttpServer wrong_host({test_pki().wrong_host_cert_pem, test_pki().wrong_host_key_pem});
  good.set_fallback(ok_reply);
  wrong_host.set_fallback(ok_reply);

  // Trusted through the test CA; reached by name, the name is sent as SNI.
  auto trusted = make_native_network(client(with_test_ca()));
  auto r = run(trusted->request_bytes({"https://localhost:" + std::to_string(good.port()) + "/a", {}, 5s}));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(good.sni_names(), std::vector<std::string>{"localhost"});
  auto by_ip = run(trusted->request_bytes({good.url("/b"), {}, 5s}));
  ASSERT_TRUE(by_ip.ok()) << by_ip.error().to_string();

  struct Case {
    std::string name;
    std::shared_ptr<NativeNetwork> net;
    HttpServer* server;
  };
  const std::vector<Case> failing = {
      {"system store only: unknown issuer", make_native_network(client()), &good},
      {"unrelated CA", make_native_network(client(with_test_ca(test_pki().other_ca_cert_pem))), &good},
      {"certificate for another host", trusted, &wrong_host},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    const std::size_t before = c.server->stats().requests;
    auto f = run(c.net->request_json({"POST", c.server->url("/secret?k=v"), {}, "{}", 5s}));
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message(), "HTTP JSON request failed for " + c.server->url("/secret"));
    EXPECT_NE(f.error().to_string().find("tls"), std::string::npos) << f.error().to_string();
    EXPECT_EQ(c.server->stats().requests, before);  // nothing was sent
  }

  // Easy handles kept from a transfer of the same shape carry no CA over:
  // requests alike but for their client's CA alternate.
  auto unrelated = failing[1].net;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto trusted_post = run(trusted->request_json({"POST", good.url("/c"), {}, "{}", 5s}));
    ASSERT_TRUE(trusted_post.ok()) << trusted_post.error().to_string();
    auto refused = run(unrelated->request_json({"POST", good.url("/c"), {}, "{}", 5s}));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().to_string().find("tls"), std::string::npos) << refused.error().to_string();
  }
}

// ----- connections -----------------------------------------------------------

TEST(HttpConnections, SequentialRequestsReuseOneConnectionAcrossClients) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto first = make_native_network(client());
  auto second = make_native_network(client());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(run(first->request_json({"POST", server.url("/j"), {}, "{}", 5s})).ok());
    ASSERT_TRUE(run(second->request_bytes({server.url("/b"), {}, 5s})).ok());
    ASSERT_TRUE(run(first->upload_bytes({"PUT", server.url("/u"), {}, "data", 5s})).ok());
  }
  EXPECT_EQ(server.stats().requests, 12u);
  EXPECT_EQ(server.stats().accepted_connections, 1u);
}

// Transfers reuse curl's handles of ended ones: nothing of a request (method,
// headers, body, target) reaches the one after it.
TEST(HttpConnections, AReusedHandleCarriesNothingOfTheRequestBefore) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto c = client();
  struct Step {
    std::string method;
    std::string path;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
  };
  const std::vector<Step> steps = {
      {"PUT", "/a", {{"X-Only-First", "1"}}, "first body"},
      {"GET", "/b", {}, std::nullopt},
      {"DELETE", "/a", {}, std::nullopt},
      {"POST", "/c?q=1", {{"Content-Type", "text/plain"}}, "third"},
      {"HEAD", "/a", {}, std::nullopt},
      {"GET", "/a", {}, std::nullopt},
      // Header lists that begin alike: each request sends its own lines only.
      {"GET", "/d", {{"X-A", "1"}, {"X-B", "2"}}, std::nullopt},
      {"GET", "/d", {{"X-A", "1"}}, std::nullopt},
      {"GET", "/d", {{"X-A", "1"}, {"X-B", "3"}}, std::nullopt},
      {"GET", "/d", {{"X-A", "1"}, {"X-B", "2"}}, std::nullopt},
      {"POST", "/d", {{"X-A", "1"}, {"X-B", "2"}}, "with a body"},
      {"POST", "/d", {{"X-A", "1"}, {"X-B", "2"}, {"Content-Type", "text/plain"}}, "typed"},
      {"POST", "/d", {{"X-A", "1"}, {"X-B", "2"}}, "untyped again"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method + " " + step.path);
    HttpExchangeRequest request;
    request.method = step.method;
    request.url = server.url(step.path);
    request.headers = step.headers;
    request.body = step.body;
    auto result = run(c->exchange(std::move(request)));
    ASSERT_TRUE(std::holds_alternative<HttpExchangeResponse>(result));
    const RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.method, step.method);
    EXPECT_EQ(sent.target, step.path);
    EXPECT_EQ(sent.body, step.body.value_or(""));
    EXPECT_EQ(sent.has_header("x-only-first"), !step.headers.empty() && step.headers[0].name == "X-Only-First");
    std::vector<std::string> expected_x, sent_x;
    std::optional<std::string> expected_type;
    for (const HttpHeader& h : step.headers) {
      if (h.name.rfind("X-", 0) == 0) expected_x.push_back(h.name + ": " + h.value);
      if (h.name == "Content-Type") expected_type = h.value;
    }
    for (const auto& h : sent.headers) {
      if (h.name.rfind("X-", 0) == 0) sent_x.push_back(h.name + ": " + h.value);
    }
    EXPECT_EQ(sent_x, expected_x);
    // No form type of curl's own on a body without one.
    EXPECT_EQ(sent.header("content-type"), expected_type);
  }
  EXPECT_EQ(server.stats().accepted_connections, 1u);
}

// A request whose kept connection is closed before any reply is sent again
// by the transport at once, on another connection; one asked on a fresh
// connection is sent once and fails, so its caller decides when to retry.
TEST(HttpConnections, AFreshConnectionRequestIsNeverSentAgainByTheTransport) {
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "fresh connection" : "kept connection");
    HttpServer server;
    std::atomic<int> drops{0};
    server.set_fallback([&drops](const RecordedRequest& r) {
      if (r.target != "/change") return ScriptedReply::text(200, "ok");
      ScriptedReply dropped = ScriptedReply::text(200, "");
      dropped.drop_connection = true;
      ++drops;
      return dropped;
    });
    auto network = make_native_network(client());
    ASSERT_TRUE(run(network->request_json({"POST", server.url("/read"), {}, "{}", 5s})).ok());
    HttpRequest change("POST", server.url("/change"), {}, "{}", 5s);
    change.fresh_connection = fresh;
    EXPECT_FALSE(run(network->request_json(std::move(change))).ok());
    if (fresh) {
      EXPECT_EQ(drops.load(), 1) << "the transport sent the change again";
    } else {
      EXPECT_GE(drops.load(), 2) << "the kept connection was not retried (the library changed?)";
    }
    // A request after it keeps connections as before.
    ASSERT_TRUE(run(network->request_json({"POST", server.url("/read"), {}, "{}", 5s})).ok());
  }
}

TEST(HttpConnections, ConcurrentRequestsOnTheRuntime) {
  HttpServer server;
  server.set_fallback([](const RecordedRequest& req) {
    ScriptedReply r = ScriptedReply::text(200, "echo " + req.query);
    r.head_delay = 20ms;  // keeps the requests in flight together
    return r;
  });
  auto net = make_native_network(client());
  constexpr int kCount = 8;
  std::vector<std::string> bodies(kCount);
  std::vector<async::JoinHandle> handles;
  for (int i = 0; i < kCount; ++i) {
    handles.push_back(runtime()->spawn(
        [](std::shared_ptr<NativeNetwork> n, std::string url, std::string& out) -> async::Task<void> {
          auto r = co_await n->request_bytes({url, {}, 5s});
          out = r.ok() ? r->body : r.error().to_string();
        }(net, server.url("/c?i=" + std::to_string(i)), bodies[i])));
  }
  for (auto& h : handles) h.join_blocking();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(bodies[i], "echo i=" + std::to_string(i));
  EXPECT_GT(server.stats().accepted_connections, 1u);
}

// A task on a strand of the runtime waits for its reply on its own thread
// first; a reply later than that wait comes through the engine's thread, and
// the few requests after such a miss do not wait so. Whoever watched it, the
// one kept connection serves every request.
TEST(HttpConnections, RepliesWithinAndAfterTheInlineWaitShareOneConnection) {
  HttpServer server;
  server.route("/fast", ok_reply);
  server.route("/slow", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, "late");
    r.head_delay = 30ms;  // far beyond the inline wait
    return r;
  });
  auto net = make_native_network(client());
  const std::vector<std::string> paths = {"/fast", "/slow", "/fast", "/fast", "/fast", "/slow",
                                          "/slow", "/fast", "/fast", "/fast", "/fast", "/fast"};
  const std::vector<std::string> bodies = post_each(net, server, paths);
  std::vector<std::string> expected;
  for (const std::string& path : paths) expected.push_back(path == "/slow" ? "late" : "ok");
  EXPECT_EQ(bodies, expected);
  EXPECT_EQ(server.stats().accepted_connections, 1u);
}

// The engine is process-wide; the runtimes whose tasks await it are not.
TEST(HttpConnections, RuntimesComeAndGoWhileOneConnectionServesThemAll) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = make_native_network(client());
  for (int round = 0; round < 3; ++round) {
    async::Runtime::Options options;
    options.worker_threads = 1;
    std::shared_ptr<async::Runtime> rt = async::Runtime::create(options);
    auto blocked = async::block_on(*rt, net->request_json({"POST", server.url("/j"), {}, "{}", 5s}));
    ASSERT_TRUE(blocked.ok()) << blocked.error().to_string();
    std::string spawned;
    rt->spawn([](std::shared_ptr<NativeNetwork> n, std::string url, std::string& out) -> async::Task<void> {
        auto r = co_await n->request_bytes({url, {}, 5s});
        out = r.ok() ? r->body : r.error().to_string();
      }(net, server.url("/b"), spawned))
        .join_blocking();
    EXPECT_EQ(spawned, "ok");
    rt->shutdown();
    rt.reset();
  }
  ASSERT_TRUE(run(net->request_bytes({server.url("/after"), {}, 5s})).ok());
  EXPECT_EQ(server.stats().requests, 7u);
  EXPECT_EQ(server.stats().accepted_connections, 1u);
}

// A transfer and its handle are kept for the next exchange. One dropped while
// its reply arrives leaves nothing behind: the next exchange of the same kind
// on the same thread (which takes the kept one) gets exactly its own status,
// headers and body, and the dropped one's connection is closed, not reused.
TEST(HttpConnections, AKeptTransferDroppedMidReplyServesTheNextExchangeCleanly) {
  HttpServer server;
  server.route("/slow", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, std::string(100000, 'x'));
    r.headers.push_back({"X-Dropped", "1"});
    r.drip_chunk = 100;
    r.drip_interval = 5ms;  // about five seconds in all
    return r;
  });
  server.route("/after", [](const RecordedRequest&) { return ScriptedReply::text(201, "after"); });
  auto c = client();
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto [slow_finished, after] = run([](std::shared_ptr<HttpClient> c, const HttpServer& srv)
                                          -> async::Task<std::pair<bool, HttpExchangeResult>> {
      HttpExchangeRequest slow;
      slow.url = srv.url("/slow");
      // Dropped once part of its body has come.
      const bool finished = (co_await async::timeout(200ms, c->exchange(std::move(slow)))).has_value();
      HttpExchangeRequest next;
      next.url = srv.url("/after");
      co_return std::pair<bool, HttpExchangeResult>(finished, co_await c->exchange(std::move(next)));
    }(c, server));
    EXPECT_FALSE(slow_finished);
    auto* response = std::get_if<HttpExchangeResponse>(&after);
    ASSERT_NE(response, nullptr) << std::get<HttpExchangeFailure>(after).error.to_string();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "after");
    EXPECT_FALSE(response->header("x-dropped").has_value());
    EXPECT_EQ(response->header("content-type"), "text/plain");
    ASSERT_TRUE(server.wait_for([&](const ServerStats& s) { return s.closed_connections >= round; }));
  }
  EXPECT_EQ(server.stats().accepted_connections, 4u);
}

// Every reply here closes its connection, so each request opens a socket,
// mostly with the number of the one just closed. The engine keeps the watch
// of a socket number across transfers: one the reactor watched when the peer
// closed, and one never handed to it, each serve the next socket of that
// number. Replies alternate between within and after the inline wait.
TEST(HttpConnections, SocketWatchesServeTheNextSocketAfterThePeerCloses) {
  HttpServer server;
  auto closing = [](std::chrono::milliseconds delay, std::string body) {
    return [delay, body](const RecordedRequest&) {
      ScriptedReply r = ScriptedReply::text(200, body);
      r.head_delay = delay;  // 30 ms: far beyond the inline wait
      r.close_connection = true;
      return r;
    };
  };
  server.route("/fast", closing(0ms, "fast"));
  server.route("/slow", closing(30ms, "slow"));
  auto net = make_native_network(client());
  const std::vector<std::string> paths = {"/fast", "/fast", "/slow", "/fast", "/slow",
                                          "/slow", "/fast", "/fast", "/slow", "/fast"};
  const std::vector<std::string> bodies = post_each(net, server, paths);
  std::vector<std::string> expected;
  for (const std::string& path : paths) expected.push_back(path.substr(1));
  EXPECT_EQ(bodies, expected);
  EXPECT_EQ(server.stats().accepted_connections, paths.size());
}

// A reply that comes while its thread waits for it continues the task at
// once, in the job that thread is running; every so often one goes through
// the task's scheduler instead, so a job posted to that scheduler meanwhile
// runs while the task is still sending requests.
TEST(HttpConnections, ATaskSendingRequestAfterRequestLetsItsSchedulersOtherJobsRun) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = make_native_network(client());
  constexpr int kRequests = 64;
  std::atomic<int> sent{0};
  std::atomic<int> seen_at{-1};
  runtime()
      ->spawn([](std::shared_ptr<NativeNetwork> n, std::string url, std::atomic<int>& count,
                 std::atomic<int>& seen) -> async::Task<void> {
        std::shared_ptr<async::Scheduler> scheduler = co_await async::current_scheduler();
        for (int i = 0; i < kRequests; ++i) {
          if (i == 1) scheduler->post([&count, &seen] { seen = count.load(); });
          auto r = co_await n->request_json({"POST", url, {}, "{}", 10s});
          if (!r.ok()) co_return;
          ++count;
        }
      }(net, server.url("/j"), sent, seen_at))
      .join_blocking();
  EXPECT_EQ(sent.load(), kRequests);
  EXPECT_GE(seen_at.load(), 1);
  EXPECT_LT(seen_at.load(), kRequests) << "the posted job waited for the whole series";
}

// Bodies far larger than a socket buffer: curl waits for the socket to
// become writable while sending and reads the reply over many wake-ups.
TEST(HttpBodies, LargeBodiesBothWays) {
  HttpServer server;
  server.route("/echo", [](const RecordedRequest& req) { return ScriptedReply::text(200, req.body); });
  auto net = make_native_network(client());
  std::string body(8u * 1024u * 1024u, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7919u) % 26u);
  auto r = run(net->upload_bytes({"PUT", server.url("/echo"), {}, body, 30s}));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == body) << "echoed body differs; size " << r->body.size();
}

// A handed-over byte buffer is what goes out, on every hop that keeps the
// body (a 307), and an empty one is a body of length 0, not none.
TEST(HttpBodies, HandedOverBytesAreSentOnEveryHop) {
  HttpServer server;
  server.route("/moved", [&](const RecordedRequest&) { return ScriptedReply::redirect(307, server.url("/echo")); });
  server.route("/echo", [](const RecordedRequest& req) {
    return ScriptedReply::text(200, req.method + " " + std::to_string(req.body.size()) + " " + req.body.substr(0, 4));
  });
  auto net = make_native_network(client());
  for (const std::string path : {"/echo", "/moved"}) {
    SCOPED_TRACE(path);
    std::vector<std::uint8_t> bytes(3u * 1024u * 1024u);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>('a' + (i * 7919u) % 26u);
    HttpRequest put("PUT", server.url(path), {}, "ignored", 30s);
    put.body_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    auto r = run(net->upload_bytes(std::move(put)));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->body, "PUT 3145728 apet");
  }
  HttpRequest empty("PUT", server.url("/echo"), {}, "ignored", 30s);
  empty.body_bytes = std::make_shared<const std::vector<std::uint8_t>>();
  auto r = run(net->upload_bytes(std::move(empty)));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->body, "PUT 0 ");
}

struct FrameProbe {
  std::atomic<int>* dropped;
  ~FrameProbe() { ++*dropped; }
};

TEST(HttpConnections, DroppedTaskStopsItsTransferMidBodyAndIsNeverResumed) {
  HttpServer server;
  server.route("/slow", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, std::string(100000, 'x'));
    r.drip_chunk = 100;
    r.drip_interval = 5ms;  // about five seconds in all
    return r;
  });
  auto net = make_native_network(client());
  std::atomic<int> dropped{0};
  std::atomic<bool> resumed{false};
  async::JoinHandle h = runtime()->spawn([](std::shared_ptr<NativeNetwork> n, std::string url,
                                            std::atomic<int>& d, std::atomic<bool>& r) -> async::Task<void> {
    FrameProbe probe{&d};
    auto result = co_await n->request_bytes({url, {}, std::nullopt});
    r = true;
  }(net, server.url("/slow"), dropped, resumed));

  ASSERT_TRUE(server.wait_for([](const ServerStats& s) { return s.body_bytes_sent >= 500; }));
  h.abort();
  h.join_blocking();
  EXPECT_FALSE(h.completed());
  EXPECT_EQ(dropped.load(), 1);
  // The client closed the connection: the server's next writes fail.
  ASSERT_TRUE(server.wait_for([](const ServerStats& s) { return s.closed_connections >= 1; }));
  EXPECT_LT(server.stats().body_bytes_sent, 100000u);
  EXPECT_FALSE(resumed.load());

  // The engine goes on serving other requests.
  server.route("/after", ok_reply);
  auto after = async::block_on(*runtime(), net->request_bytes({server.url("/after"), {}, 5s}));
  ASSERT_TRUE(after.ok()) << after.error().to_string();
  EXPECT_FALSE(resumed.load());
}

// A text body is read by curl from the exchange's own frame: a task dropped
// while its upload is on the wire stops the transfer before that text goes
// (the address checker sees any later read), and the engine serves the next
// request. An upload asked for on a fresh connection gets one.
TEST(HttpBodies, ADroppedUploadStopsBeforeItsTextIsFreed) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = make_native_network(client());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t accepted = server.stats().accepted_connections;
    async::JoinHandle h = runtime()->spawn([](std::shared_ptr<NativeNetwork> n, std::string url) -> async::Task<void> {
      // On a connection of its own, so the drop finds it mid-upload.
      HttpRequest post("POST", std::move(url), {}, std::string(32u * 1024u * 1024u, 'u'), std::nullopt);
      post.fresh_connection = true;
      auto result = co_await n->upload_bytes(std::move(post));
    }(net, server.url("/up")));
    // Each upload opens a connection of its own, though one is kept.
    ASSERT_TRUE(server.wait_for([&](const ServerStats& s) { return s.accepted_connections > accepted; }));
    h.abort();
    h.join_blocking();
    auto after = async::block_on(*runtime(), net->request_bytes({server.url("/after"), {}, 10s}));
    ASSERT_TRUE(after.ok()) << after.error().to_string();
    EXPECT_EQ(after->body, "ok");
  }
}

// ----- body cap --------------------------------------------------------------

TEST(HttpBodies, BodyCapIsAClearBodyReadFailure) {
  HttpServer server;
  server.route("/at",
               [](const RecordedRequest&) { return ScriptedReply::text(200, std::string(1024, 'a')); });
  server.route("/over",
               [](const RecordedRequest&) { return ScriptedReply::text(200, std::string(1025, 'a')); });
  HttpClientOptions options;
  options.max_body_bytes = 1024;
  auto net = make_native_network(client(options));
  auto at = run(net->request_bytes({server.url("/at"), {}, 5s}));
  ASSERT_TRUE(at.ok()) << at.error().to_string();
  EXPECT_EQ(at->body.size(), 1024u);
  auto over = run(net->request_json({"POST", server.url("/over"), {}, "{}", 5s}));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "failed reading HTTP JSON response body");
  EXPECT_EQ(over.error().source()->to_string(), "response body exceeds the limit of 1024 bytes");
  EXPECT_EQ(client().get()->options().max_body_bytes, 64u * 1024u * 1024u);
  EXPECT_TRUE(http_body_too_large(over.error()));
}

TEST(HttpBodies, PerRequestCapTakesTheSmallerLimit) {
  HttpServer server;
  server.route("/b", [](const RecordedRequest&) { return ScriptedReply::text(200, std::string(600, 'a')); });
  HttpClientOptions options;
  options.max_body_bytes = 1024;
  auto net = make_native_network(client(options));
  struct Case {
    std::optional<std::size_t> cap;
    bool ok;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{600, true}, Case{599, false}, Case{4096, true}}) {
    HttpRequest request("POST", server.url("/b"), {}, "{}", 5s);
    request.max_body_bytes = c.cap;
    auto reply = run(net->request_json(std::move(request)));
    EXPECT_EQ(reply.ok(), c.ok) << (c.cap ? *c.cap : 0);
    if (!c.ok) {
      EXPECT_TRUE(http_body_too_large(reply.error()));
      EXPECT_EQ(reply.error().source()->to_string(), "response body exceeds the limit of 599 bytes");
    }
  }
  // The client's cap still holds under a larger per-request one.
  server.route("/big", [](const RecordedRequest&) { return ScriptedReply::text(200, std::string(2000, 'a')); });
  HttpRequest big("POST", server.url("/big"), {}, "{}", 5s);
  big.max_body_bytes = 4096;
  auto reply = run(net->request_json(std::move(big)));
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(http_body_too_large(reply.error()));
  EXPECT_FALSE(http_body_too_large(daxo::make_error_static("connect error: connection refused")));
}

// Several tasks send request after request at once, each its own mix: replies
// within and after the inline wait, connections the server drops or closes,
// fresh and kept connections, and requests whose own time-out ends them (only
// curl's timer ends those), some after a pause with no transfer at all. Each
// request ends with its own answer: none is left unsent or unanswered, none
// gets another's reply.
TEST(HttpConnections, ManyTasksWithMixedRepliesEachGetTheirOwnAnswer) {
  HttpServer server;
  server.route("/fast",
               [](const RecordedRequest& req) { return ScriptedReply::text(200, "fast " + req.query); });
  server.route("/slow", [](const RecordedRequest& req) {
    ScriptedReply r = ScriptedReply::text(200, "slow " + req.query);
    r.head_delay = 15ms;  // beyond the inline wait
    return r;
  });
  server.route("/close", [](const RecordedRequest& req) {
    ScriptedReply r = ScriptedReply::text(200, "close " + req.query);
    r.close_connection = true;
    return r;
  });
  server.route("/drop", [](const RecordedRequest&) {
    ScriptedReply r;
    r.drop_connection = true;
    return r;
  });
  server.route("/stall", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, "stalled");
    r.head_delay = 2s;  // far beyond the request's own time-out
    return r;
  });
  auto net = make_native_network(client());
  constexpr int kTasks = 4;
  constexpr int kEach = 120;
  struct Outcome {
    std::vector<std::string> got, expected;
  };
  std::vector<Outcome> outcomes(kTasks);
  auto sender = [](std::shared_ptr<NativeNetwork> n, const HttpServer& srv, unsigned seed,
                   Outcome& out) -> async::Task<void> {
    unsigned x = seed;
    for (int i = 0; i < kEach; ++i) {
      x = x * 1103515245u + 12345u;
      const unsigned pick = (x >> 16) % 16;
      const std::string path = pick < 7    ? "/fast"
                               : pick < 10 ? "/slow"
                               : pick < 12 ? "/close"
                               : pick < 14 ? "/drop"
                                           : "/stall";
      const std::string query = "t=" + std::to_string(seed) + "&i=" + std::to_string(i);
      const bool stall = path == "/stall";
      HttpRequest request{"POST",
                          srv.url(path + "?" + query),
                          {},
                          "{}",
                          stall ? std::chrono::nanoseconds(50ms) : std::chrono::nanoseconds(30s)};
      request.fresh_connection = (x >> 8) % 3 == 0;
      auto r = co_await n->request_json(std::move(request));
      if (r.ok()) {
        out.got.push_back(r->body);
      } else {
        const std::string text = r.error().to_string();
        out.got.push_back(text.find("timed out") != std::string::npos ? "timed out" : "failed");
      }
      out.expected.push_back(stall ? "timed out" : path == "/drop" ? "failed" : path.substr(1) + " " + query);
      // Now and then a pause with no transfer running.
      if ((x >> 4) % 8 == 0) co_await async::sleep_for(std::chrono::milliseconds((x >> 12) % 30));
    }
  };
  std::vector<async::JoinHandle> handles;
  for (int k = 0; k < kTasks; ++k) {
    handles.push_back(runtime()->spawn(sender(net, server, 1000u + static_cast<unsigned>(k), outcomes[k])));
  }
  for (auto& h : handles) h.join_blocking();
  for (int k = 0; k < kTasks; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(outcomes[k].got, outcomes[k].expected);
  }
}

// ----- redaction -------------------------------------------------------------

std::mutex g_log_lock;
std::string g_log;

void capture_log(std::string_view line) {
  std::lock_guard guard(g_log_lock);
  g_log.append(line);
  g_log += '\n';
}

// The host part of `address` as RFC 3986 splits it (after the last "@" of the
// authority, before a port).
std::string rfc_host(const std::string& address) {
  const std::size_t start = address.find("://") + 3;
  std::string authority = address.substr(start, address.find_first_of("/?#", start) - start);
  if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return authority.substr(0, authority.find(':'));
}

TEST(HttpRedaction, NoErrorOrLogTextShowsASecretOfTheAddress) {
  HttpServer server;
  server.set_fallback([](const RecordedRequest&) { return ScriptedReply::text(200, "not json"); });
  HttpServer secure(good_identity());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::vector<std::string> addresses;
  for (const std::string& address : standin::addresses_with_secret_marker("http", host, "127.0.0.1")) {
    // Only addresses that every reading sends to loopback: a name would cost
    // a DNS lookup.
    if (rfc_host(address) == "127.0.0.1") addresses.push_back(address);
  }
  ASSERT_GT(addresses.size(), 300u);
  {
    std::lock_guard guard(g_log_lock);
    g_log.clear();
  }
  log::set_sink(&capture_log);
  log::set_filter("trace");
  auto net = make_native_network(client(with_test_ca()));
  std::size_t answered = 0;
  for (const std::string& address : addresses) {
    auto r = run(net->request_json({"GET", address, {}, "", 5s}));
    if (r.ok()) {
      ++answered;
    } else {
      EXPECT_EQ(r.error().to_string().find(standin::kSecretMarker), std::string::npos)
          << address << "\n"
          << r.error().to_string();
    }
    auto bytes = run(net->request_bytes({address, {}, 5s}));
    if (!bytes.ok()) {
      EXPECT_EQ(bytes.error().to_string().find(standin::kSecretMarker), std::string::npos)
          << address << "\n"
          << bytes.error().to_string();
    }
  }
  // A redirect from https to one of them is refused with the target named.
  for (std::size_t i = 0; i < addresses.size(); i += 25) {
    secure.route("/go",
                 [&, i](const RecordedRequest&) { return ScriptedReply::redirect(302, addresses[i]); });
    auto r = run(net->request_bytes({secure.url("/go"), {}, 5s}));
    if (!r.ok()) {
      EXPECT_EQ(r.error().to_string().find(standin::kSecretMarker), std::string::npos)
          << addresses[i] << "\n"
          << r.error().to_string();
    }
  }
  log::set_filter("off");
  log::set_sink(nullptr);
  EXPECT_LT(answered, addresses.size());  // some do fail, so error texts were checked

  std::lock_guard guard(g_log_lock);
  EXPECT_NE(g_log.find("event=http_response"), std::string::npos) << "the requests reached the log";
  EXPECT_NE(g_log.find("event=http_failed"), std::string::npos);
  EXPECT_EQ(g_log.find(standin::kSecretMarker), std::string::npos) << g_log;
}

}  // namespace
}  // namespace daxo::quorrel_app::native_services
