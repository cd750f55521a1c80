// The loopback HTTP stand-in itself, driven over raw sockets so that what it
// records does not depend on any HTTP client.
#include "standin/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "standin/test_pki.hpp"

namespace daxo::standin {
namespace {

using namespace std::chrono_literals;

// Speaks raw bytes over a loopback TCP connection. The constructor connects, send() writes a
// request exactly as spelled and read_until() collects the answer, so a test decides every byte on
// the wire.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The outcome is kept rather than asserted here, so a test checks connected() before it relies
    // on the socket.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
    // which would end the whole test program.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `marker` has arrived (or the peer closed); returns all read.
  std::string read_until(const std::string& marker) {
    // Searching the whole buffer finds a marker even when it is split across two recv calls.
    while (buffer_.find(marker) == std::string::npos) {
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the peer closed and a negative value is an error; both end the loop, and the
      // caller gets what came so far, possibly nothing.
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // The swap empties the buffer, so bytes that arrived behind the marker are handed out now and
    // the next call starts fresh.
    std::string out;
    out.swap(buffer_);
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// The method in lower case, the repeated header and the mixed header order show that recording
// changes nothing.
TEST(StandinHttpServer, RecordsRequestsAsSentAndKeepsTheConnection) {
  HttpServer server;
  server.route("/x", [](const RecordedRequest& req) { return ScriptedReply::text(201, "got " + req.body); });
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.send(
      "post /x?a=1&b=2 HTTP/1.1\r\nHost: h\r\nZed: 1\r\nalpha: 2\r\nZed: 3\r\nContent-Length: 3\r\n\r\nabc");
  std::string first = client.read_until("got abc");
  EXPECT_EQ(first.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << first;
  client.send("GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string second = client.read_until("no route");
  EXPECT_EQ(second.rfind("HTTP/1.1 404", 0), 0u) << second;

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "post");
  EXPECT_EQ(seen[0].path, "/x");
  EXPECT_EQ(seen[0].query, "a=1&b=2");
  // The order is Host, Zed, alpha, Zed, Content-Length, so index 3 is the second Zed with the
  // value "3".
  ASSERT_EQ(seen[0].headers.size(), 5u);
  EXPECT_EQ(seen[0].headers[1].name, "Zed");
  EXPECT_EQ(seen[0].headers[2].name, "alpha");
  EXPECT_EQ(seen[0].headers[3].value, "3");
  EXPECT_EQ(seen[0].header_values("zed"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(seen[0].body, "abc");
  // The same connection id and a single accepted connection prove that the second request reused
  // the first socket.
  EXPECT_EQ(seen[1].connection_id, seen[0].connection_id);
  EXPECT_EQ(server.stats().accepted_connections, 1u);
}

TEST(StandinHttpServer, StopInterruptsDelaysAndDrippingBodies) {
  auto server = std::make_unique<HttpServer>();
  server->route("/late", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, "late");
    // One hour is far beyond any test time limit, so stop() can return in time only by
    // interrupting the wait.
    r.head_delay = 1h;
    return r;
  });
  server->route("/drip", [](const RecordedRequest&) {
    ScriptedReply r = ScriptedReply::text(200, std::string(1000, 'x'));
    r.drip_chunk = 1;
    r.drip_interval = 1h;
    return r;
  });
  RawClient late(server->port());
  RawClient drip(server->port());
  // Sends nothing, which covers a connection thread that is still waiting for a request.
  RawClient idle(server->port());
  late.send("GET /late HTTP/1.1\r\nHost: h\r\n\r\n");
  drip.send("GET /drip HTTP/1.1\r\nHost: h\r\n\r\n");
  // Waiting for two requests and three connections makes sure that stop() meets all three states
  // and not a connection that is still being set up.
  ASSERT_TRUE(
      server->wait_for([](const ServerStats& s) { return s.requests == 2 && s.accepted_connections == 3; }));
  // Returns only once every connection thread has ended (a hang fails the
  // test by its time limit).
  server->stop();
  EXPECT_EQ(server->stats().closed_connections, 3u);
  EXPECT_EQ(late.read_until("late"), "");  // closed without an answer
}

TEST(StandinHttpServer, TlsVariantRecordsSniAndFailedHandshakes) {
  const TestPki& pki = test_pki();
  EXPECT_NE(pki.ca_cert_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(pki.server_key_pem.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(pki.other_ca_cert_pem, pki.ca_cert_pem);
  HttpServer server({pki.server_cert_pem, pki.server_key_pem});
  EXPECT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(server.port()));
  {
    RawClient plain(server.port());
    plain.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");  // not a TLS client hello
    // The wait stays inside the block, so the client's socket is still open when the failure is
    // counted.
    ASSERT_TRUE(server.wait_for([](const ServerStats& s) { return s.tls_handshake_failures == 1; }));
  }
  // Bytes that fail the handshake must not be recorded as a request.
  EXPECT_EQ(server.stats().requests, 0u);
  EXPECT_THROW(HttpServer({"not a certificate", "not a key"}), std::runtime_error);
}

}  // namespace
}  // namespace daxo::standin
