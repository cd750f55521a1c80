// The network service against a real loopback server: request building and
// validation, statuses, Retry-After, time-outs and error texts.
#include "quorrel_app/native_services/network.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "quorrel_async/runtime.hpp"
#include "quorrel_async/test_runtime.hpp"
#include "standin/http_server.hpp"

namespace daxo::quorrel_app::native_services {
namespace {

using namespace std::chrono_literals;
using standin::HttpServer;
using standin::RecordedRequest;
using standin::ScriptedReply;

std::shared_ptr<async::Runtime> runtime() { return async::test_runtime(); }

std::shared_ptr<NativeNetwork> network(HttpClientOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client.ok());
  return make_native_network(std::move(client).value());
}

template <class T>
T run(async::Task<T> task) {
  return async::block_on(*runtime(), std::move(task));
}

ScriptedReply ok_reply(const RecordedRequest&) { return ScriptedReply::text(200, "ok"); }

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// ----- validation --------------------------------------------------------

TEST(NetworkValidation, InvalidHeadersFailAtFirstAwaitWithoutSending) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = network();
  struct Case {
    std::vector<HttpHeader> headers;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"X Bad", "v"}}, "invalid HTTP header name: X Bad"},
      {{{"  X Bad\t", "v"}}, "invalid HTTP header name:   X Bad\t"},  // untrimmed in the text
      {{{"Bad:Name", "v"}}, "invalid HTTP header name: Bad:Name"},
      {{{"X-Fine", "ok"}, {"X-Line", "a\nb"}}, "invalid HTTP header value for x-line"},
      {{{"X-Del", "a\x7f"}}, "invalid HTTP header value for x-del"},
      {{{"X-Nul", std::string("a\0b", 3)}}, "invalid HTTP header value for x-nul"},
      // A bad value is reported before a bad name that follows it.
      {{{"X-Cr", "a\rb"}, {"Bad Name", "v"}}, "invalid HTTP header value for x-cr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto json = run(net->request_json({"POST", server.url("/j"), c.headers, "{}", std::nullopt}));
    ASSERT_FALSE(json.ok());
    EXPECT_EQ(json.error().to_string(), c.message);
    EXPECT_EQ(json.error().source(), nullptr);
    auto bytes = run(net->request_bytes({server.url("/b"), c.headers, std::nullopt}));
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().to_string(), c.message);
    auto upload = run(net->upload_bytes({"PUT", server.url("/u"), c.headers, "x", std::nullopt}));
    ASSERT_FALSE(upload.ok());
    EXPECT_EQ(upload.error().to_string(), c.message);
  }
  // Every request failed before sending; this one proves the server was up.
  ASSERT_TRUE(run(net->request_bytes({server.url("/probe"), {}, std::nullopt})).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/probe");
}

TEST(NetworkValidation, MethodIsTrimmedTokenWithCaseKept) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = network();
  struct Case {
    std::string given;
    std::string sent;  // empty: rejected
  };
  const std::vector<Case> cases = {
      {" POST ", "POST"},
      {"post", "post"},
      {"PATCH", "PATCH"},
      {"X-Sync", "X-Sync"},
      {"\tDELETE\n", "DELETE"},
      // Unicode white space around it (no-break and ideographic spaces).
      {"\xC2\xA0PUT\xE3\x80\x80", "PUT"},
      {"GET\xC2\xA0", "GET"},
      {"PO ST", ""},
      {"", ""},
      {"   ", ""},
      {"GET/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method '" + c.given + "'");
    for (bool upload : {false, true}) {
      std::size_t before = server.stats().requests;
      Result<std::uint16_t> status = make_error_static("unset");
      if (upload) {
        auto r = run(net->upload_bytes({c.given, server.url("/m"), {}, "body", std::nullopt}));
        status = r ? Result<std::uint16_t>(r->status) : Result<std::uint16_t>(r.error());
      } else {
        auto r = run(net->request_json({c.given, server.url("/m"), {}, "{}", std::nullopt}));
        status = r ? Result<std::uint16_t>(r->status) : Result<std::uint16_t>(r.error());
      }
      if (c.sent.empty()) {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().to_string(), "invalid HTTP method: " + c.given);
        EXPECT_EQ(server.stats().requests, before);
      } else {
        ASSERT_TRUE(status.ok()) << status.error().to_string();
        EXPECT_EQ(server.requests().back().method, c.sent);
      }
    }
  }
}

TEST(NetworkValidation, BlankHeadersAreSkippedOthersSentInOrderAfterJsonContentType) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = network();
  std::vector<HttpHeader> headers = {
      {"X-A", "1"},
      {"   ", "name is blank"},
      {"X-Blank", " \t "},
      {"X-Empty", ""},
      {"Content-Type", "text/plain"},
      {"X-Tab", "a\tb"},
      {"X-High", "caf\xC3\xA9"},
      {" X-B ", "  2  "},
      {"X-Wide", "\xE3\x80\x80wide\xC2\xA0"},
      {"X-A", "3"},
  };
  auto r = run(net->request_json({"POST", server.url("/h"), headers, R"({"k":1})", std::nullopt}));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const RecordedRequest got = server.requests().at(0);
  EXPECT_EQ(got.body, R"({"k":1})");
  EXPECT_EQ(got.header_values("content-type"),
            (std::vector<std::string>{"application/json; charset=UTF-8", "text/plain"}));
  EXPECT_FALSE(got.has_header("x-blank"));
  EXPECT_FALSE(got.has_header("x-empty"));
  // Caller headers keep their order relative to each other.
  std::vector<std::string> order;
  for (const auto& h : got.headers) {
    if (h.name.rfind("X-", 0) == 0) order.push_back(h.name + "=" + h.value);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"X-A=1", "X-Tab=a\tb", "X-High=caf\xC3\xA9", "X-B=2", "X-Wide=wide", "X-A=3"}));
}

TEST(NetworkValidation, OperationsAreLazyUntilFirstAwait) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = network();
  auto first = net->request_json({"POST", server.url("/first"), {}, "{}", std::nullopt});
  auto never = net->request_bytes({server.url("/never"), {}, std::nullopt});
  ASSERT_TRUE(run(net->request_bytes({server.url("/second"), {}, std::nullopt})).ok());
  never = {};  // dropped without being awaited: never sent
  ASSERT_TRUE(run(std::move(first)).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/second");
  EXPECT_EQ(seen[1].path, "/first");
}

// ----- bodies and statuses -------------------------------------------------

TEST(NetworkResponses, AnyStatusIsASuccessWithItsBody) {
  HttpServer server;
  server.route("/missing", [](const RecordedRequest&) { return ScriptedReply::text(404, "no such page"); });
  server.route("/broken", [](const RecordedRequest&) { return ScriptedReply::text(500, "server broke"); });
  server.route("/empty", [](const RecordedRequest&) { return ScriptedReply::text(200, ""); });
  server.route("/none", [](const RecordedRequest&) { return ScriptedReply::text(204, ""); });
  server.route("/binary",
               [](const RecordedRequest&) { return ScriptedReply::text(200, std::string("\0\xff\x01", 3)); });
  auto net = network();
  struct Case {
    std::string path;
    std::uint16_t status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{{"/missing", 404, "no such page"},
                                         {"/broken", 500, "server broke"},
                                         {"/empty", 200, ""},
                                         {"/none", 204, ""},
                                         {"/binary", 200, std::string("\0\xff\x01", 3)}}) {
    SCOPED_TRACE(c.path);
    auto json = run(net->request_json({"POST", server.url(c.path), {}, "", std::nullopt}));
    ASSERT_TRUE(json.ok()) << json.error().to_string();
    EXPECT_EQ(json->status, c.status);
    EXPECT_EQ(json->body, c.body);
    auto bytes = run(net->request_bytes({server.url(c.path), {}, std::nullopt}));
    ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
    EXPECT_EQ(bytes->status, c.status);
    EXPECT_EQ(bytes->body, c.body);
  }
}

TEST(NetworkResponses, BodiesAndMethodsPerOperation) {
  HttpServer server;
  server.set_fallback(ok_reply);
  auto net = network();
  const std::string binary("\x89PNG\0\r\n\x1a\xff", 9);
  ASSERT_TRUE(
      run(net->upload_bytes(
              {"PUT", server.url("/up?sig=1"), {{"Content-Type", "image/png"}}, binary, std::nullopt}))
          .ok());
  ASSERT_TRUE(run(net->upload_bytes({"POST", server.url("/raw"), {}, "", std::nullopt})).ok());
  ASSERT_TRUE(run(net->request_bytes({server.url("/get?x=1"), {{"Accept", "image/*"}}, std::nullopt})).ok());
  ASSERT_TRUE(run(net->request_json({"POST", server.url("/json"), {}, "", std::nullopt})).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);

  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].query, "sig=1");
  EXPECT_EQ(seen[0].body, binary);
  EXPECT_EQ(seen[0].header_values("content-type"), std::vector<std::string>{"image/png"});

  // An upload adds no content type of its own; an empty body is sent as one.
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].has_header("content-type"));
  EXPECT_EQ(seen[1].header("content-length"), "0");

  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_FALSE(seen[2].has_header("content-length"));
  EXPECT_EQ(seen[2].header("accept"), "image/*");

  EXPECT_EQ(seen[3].header_values("content-type"),
            std::vector<std::string>{"application/json; charset=UTF-8"});
  EXPECT_FALSE(seen[3].has_header("expect"));
}

TEST(NetworkResponses, RetryAfterOnlyWhenVisibleAscii) {
  HttpServer server;
  struct Case {
    std::optional<std::string> sent;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"120", "120"},
      {"Wed, 21 Oct 2015 07:28:00 GMT", "Wed, 21 Oct 2015 07:28:00 GMT"},
      {"1\t2", "1\t2"},
      {"caf\xC3\xA9", std::nullopt},
      {"12\x80", std::nullopt},
  };
  std::atomic<std::size_t> index{0};
  server.set_fallback([&](const RecordedRequest&) {
    ScriptedReply reply = ScriptedReply::text(503, "busy");
    if (cases[index].sent) reply.headers.push_back({"Retry-After", *cases[index].sent});
    return reply;
  });
  auto net = network();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    index = i;
    auto r = run(net->request_json({"POST", server.url("/busy"), {}, "{}", std::nullopt}));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->retry_after, cases[i].expected);
  }
}

// ----- failures ----------------------------------------------------------------

TEST(NetworkFailures, TimeOutBeforeHeadVersusWhileBodyArrives) {
  HttpServer server;
  server.route("/late-head", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, "late");
    r.head_delay = 10s;  // cut short when the server stops
    return r;
  });
  server.route("/drip", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, std::string(2000, 'x'));
    r.drip_chunk = 10;
    r.drip_interval = 20ms;  // four seconds in all
    return r;
  });
  auto net = network();

  auto head = run(net->request_json({"POST", server.url("/late-head?token=t"), {}, "{}", 150ms}));
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().message(), "HTTP JSON request failed for " + server.url("/late-head"));
  ASSERT_NE(head.error().source(), nullptr);
  EXPECT_NE(head.error().source()->to_string().find("timed out"), std::string::npos);
  EXPECT_NE(head.error().source()->to_string().find("timeout"), std::string::npos);
  EXPECT_NE(head.error().debug_string().find("context: \"HTTP JSON request failed for "), std::string::npos);
  EXPECT_NE(head.error().debug_string().find("source: Error"), std::string::npos);

  auto body = run(net->request_json({"POST", server.url("/drip"), {}, "{}", 500ms}));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message(), "failed reading HTTP JSON response body");
  ASSERT_NE(body.error().source(), nullptr);
  EXPECT_NE(body.error().source()->to_string().find("timed out"), std::string::npos);

  auto bytes = run(net->request_bytes({server.url("/drip"), {}, 500ms}));
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(), "failed reading HTTP byte response body");
  auto upload = run(net->upload_bytes({"PUT", server.url("/drip"), {}, "x", 500ms}));
  ASSERT_FALSE(upload.ok());
  EXPECT_EQ(upload.error().message(), "failed reading HTTP byte upload response body");
  auto upload_head = run(net->upload_bytes({"PUT", server.url("/late-head"), {}, "x", 100ms}));
  ASSERT_FALSE(upload_head.ok());
  EXPECT_EQ(upload_head.error().message(), "HTTP byte upload failed for " + server.url("/late-head"));
}

TEST(NetworkFailures, ClientTimeOutAppliesWhenRequestHasNone) {
  HttpServer server;
  server.route("/late-head", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, "late");
    r.head_delay = 10s;
    return r;
  });
  HttpClientOptions options;
  options.total_timeout = 150ms;
  auto net = network(options);
  auto r = run(net->request_bytes({server.url("/late-head"), {}, std::nullopt}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "HTTP byte request failed for " + server.url("/late-head"));
  EXPECT_NE(r.error().to_string().find("timed out"), std::string::npos);
}

TEST(NetworkFailures, ErrorTextsNameTheUrlWithoutCredentials) {
  auto net = network();
  const std::string port = std::to_string(closed_port());
  auto refused = run(net->upload_bytes(
      {"PUT", "http://user:secret@127.0.0.1:" + port + "/pic.png?X-Sig=abc&Expires=1#part", {}, "img", 2s}));
  ASSERT_FALSE(refused.ok());
  // No user-info, query or fragment (a fragment can carry an access token).
  EXPECT_EQ(refused.error().message(), "HTTP byte upload failed for http://127.0.0.1:" + port + "/pic.png");
  ASSERT_NE(refused.error().source(), nullptr);
  const std::string source = refused.error().source()->to_string();
  EXPECT_NE(source.find("connection refused"), std::string::npos) << source;
  EXPECT_NE(source.find("connect"), std::string::npos) << source;
  const std::string all = refused.error().debug_string();
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_EQ(all.find("X-Sig"), std::string::npos) << all;

  auto bad = run(net->request_json({"POST", "not a url", {}, "{}", std::nullopt}));
  ASSERT_FALSE(bad.ok());
  // A text that is no address is not echoed: it may be a mistyped secret.
  EXPECT_EQ(bad.error().message(), "HTTP JSON request failed for [address not shown]");
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_NE(bad.error().source()->to_string().find("invalid URL"), std::string::npos);

  auto scheme = run(net->request_bytes({"ftp://127.0.0.1/file", {}, std::nullopt}));
  ASSERT_FALSE(scheme.ok());
  EXPECT_EQ(scheme.error().message(), "HTTP byte request failed for ftp://127.0.0.1/file");
}

TEST(NetworkFailures, BodyCutShortIsABodyReadFailure) {
  HttpServer server;
  server.route("/short", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, "only part");
    r.declared_length = 1000;
    return r;
  });
  auto net = network();
  auto r = run(net->request_json({"POST", server.url("/short"), {}, "{}", 5s}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed reading HTTP JSON response body");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_NE(r.error().source()->to_string().find("network"), std::string::npos);
}

}  // namespace
}  // namespace daxo::quorrel_app::native_services
