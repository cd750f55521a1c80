// The WebSocket stand-in checked with a hand-written client on raw sockets, so
// that what it records does not depend on the WebSocket code it is used to
// test.
#include "standin/websocket_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace daxo::standin {
namespace {

using namespace std::chrono_literals;

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(); }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // One send may accept just a part of the bytes, so the loop goes on from where the last one
  // stopped. MSG_NOSIGNAL turns a write to a closed peer into an error result instead of a SIGPIPE
  // that would end the test program. ASSERT_GT needs a function returning void, and on failure it
  // leaves this helper, not the calling test.
  void send_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads until `count` bytes arrived; fewer when `limit` passed or the peer closed.
  std::string read_exact(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
    std::string out;
    // The deadline is fixed once, before the loop, so the limit covers the whole read and a slow
    // trickle of bytes cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Leaving at zero or below also keeps a negative timeout away from poll, which would take it
      // as waiting without end.
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[1];
      ssize_t n = ::recv(fd_, buf, 1, 0);
      // Zero means the peer closed its side, a negative value an error. Both end the read with
      // what has arrived so far, so callers judge by the length, and a timeout looks the same to
      // them as a close.
      if (n <= 0) break;
      out.push_back(buf[0]);
    }
    return out;
  }

  std::string read_http_head() {
    // The blank line that ends the head stays in the result. Each byte is a read_exact call of its
    // own, so the default limit of 5 seconds applies per byte here, not to the whole head.
    std::string out;
    while (out.find("\r\n\r\n") == std::string::npos) {
      std::string byte = read_exact(1);
      if (byte.empty()) break;
      out += byte;
    }
    return out;
  }

  // A masked client frame with a short payload.
  void send_frame(std::uint8_t opcode, const std::string& payload) {
    std::string frame;
    // The top bit marks a final, unfragmented frame and the low four bits carry the opcode, so
    // text (0x1) is sent as 0x81.
    frame.push_back(static_cast<char>(0x80 | opcode));
    // The top bit says that a mask follows, and the other seven hold the length: "hi" gives 0x82.
    // Payloads must stay at 125 bytes or fewer, since 126 and 127 announce a longer length field
    // that is not written here.
    frame.push_back(static_cast<char>(0x80 | payload.size()));
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    // Clients must mask their payload by XOR with the four mask bytes in turn: 'h' (0x68) with
    // 0x11 gives 0x79, 'i' (0x69) with 0x22 gives 0x4b.
    for (std::size_t i = 0; i < payload.size(); ++i)
      frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    send_all(frame);
  }

  // An unmasked server frame with a short payload: opcode and payload.
  std::pair<int, std::string> read_frame() {
    std::string head = read_exact(2);
    // No real opcode is negative, so a timeout or a close compares unequal to every frame a test
    // expects.
    if (head.size() < 2) return {-1, {}};
    // Drops the final-frame bit and the reserved bits, so 0x8A on the wire is reported as 0xA.
    const int opcode = static_cast<unsigned char>(head[0]) & 0x0f;
    const std::size_t len = static_cast<unsigned char>(head[1]) & 0x7f;
    return {opcode, read_exact(len)};
  }

 private:
  // Going back to -1 after a close makes close() repeatable. Without it the destructor would close
  // the same number again, which may by then belong to another socket.
  int fd_ = -1;
  bool connected_ = false;
};

// The first test counts on exactly six headers, with Host first and X-Probe last, so a header
// added or moved here changes its expectations.
const char* kUpgradeRequest =
    "GET /ws?room=1 HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "X-Probe: yes\r\n"
    "\r\n";

// Takes one connection through its whole life: upgrade, echo, ping in both directions, an unasked
// pong and the closing handshake, and then checks the server's record of it.
TEST(WebSocketStandin, AcceptsRecordsHeadersAndFramesAndEchoes) {
  WebSocketServer server;
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.send_all(kUpgradeRequest);
  const std::string head = client.read_http_head();
  // rfind with position 0 can match just at the start, which makes it a prefix test.
  EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  // The accept value for the sample key of RFC 6455.
  EXPECT_NE(head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << head;

  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->wait_upgraded());
  EXPECT_EQ(conn->request_target(), "/ws?room=1");
  const auto headers = conn->request_headers();
  ASSERT_EQ(headers.size(), 6u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>("Host", "127.0.0.1")));
  EXPECT_EQ(headers[5], (std::pair<std::string, std::string>("X-Probe", "yes")));
  // Sent as X-Probe and asked for as x-probe: the lookup ignores case, while the recorded list
  // keeps the spelling that was sent.
  EXPECT_EQ(conn->request_header("x-probe"), "yes");

  client.send_frame(0x1, "hi");
  EXPECT_EQ(client.read_frame(), (std::pair<int, std::string>(0x1, "hi")));
  client.send_frame(0x9, "p1");
  EXPECT_EQ(client.read_frame(), (std::pair<int, std::string>(0xA, "p1")));
  // A pong calls for no answer, so the next frame the client reads must be the server's own ping.
  client.send_frame(0xA, "unsolicited");
  conn->send(WsAction::ping("srv"));
  EXPECT_EQ(client.read_frame(), (std::pair<int, std::string>(0x9, "srv")));
  // The first two payload bytes are the status code, high byte first: 0x0f * 256 + 0xa3 = 3840 +
  // 163. The explicit length of 2 takes just those bytes before the reason is appended.
  client.send_frame(0x8, std::string("\x0f\xa3", 2) + "bye");  // 4003

  // The close is the last frame the client sends, so once it is recorded the three before it are
  // as well.
  ASSERT_TRUE(conn->wait_frames(WsFrame::Kind::Close, 1));
  const auto frames = conn->frames();
  // Just the frames from the client are counted: text, ping, pong and close. The server's echo,
  // pong and ping do not appear in the list.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].kind, WsFrame::Kind::Text);
  EXPECT_EQ(frames[0].payload, "hi");
  EXPECT_EQ(frames[1].kind, WsFrame::Kind::Ping);
  EXPECT_EQ(frames[1].payload, "p1");
  EXPECT_EQ(frames[2].kind, WsFrame::Kind::Pong);
  EXPECT_EQ(frames[2].payload, "unsolicited");
  EXPECT_EQ(frames[3].kind, WsFrame::Kind::Close);
  EXPECT_EQ(frames[3].close_code, 4003);
  EXPECT_EQ(frames[3].payload, "bye");
  // Equal times are accepted, since two frames may arrive within one tick of the clock.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i - 1].at, frames[i].at);
  // The server answers the close; the connection ends once both sides closed.
  EXPECT_EQ(client.read_frame().first, 0x8);
  EXPECT_EQ(client.read_exact(1, 2000ms), "");  // the server's TCP end
  client.close();
  EXPECT_TRUE(conn->wait_ended());
}

TEST(WebSocketStandin, RejectsWithTheScriptedStatus) {
  WebSocketServer server;
  server.set_script(WsScript::reject(401, "Unauthorized"));
  RawClient client(server.port());
  client.send_all(kUpgradeRequest);
  const std::string head = client.read_http_head();
  EXPECT_EQ(head.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << head;
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->wait_ended());
  // A refused request still counts as received, which sets this case apart from the silent
  // listener.
  EXPECT_TRUE(conn->request_received());
  EXPECT_FALSE(conn->upgraded());
}

TEST(WebSocketStandin, SilentListenerNeverAnswersAndSeesTheClientLeave) {
  WebSocketServer server;
  server.set_script(WsScript::silent());
  RawClient client(server.port());
  client.send_all(kUpgradeRequest);
  // Silence can be shown only by waiting out the limit, so this line costs the full 100 ms on each
  // passing run.
  EXPECT_EQ(client.read_exact(1, 100ms), "");
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  // Checked before the client closes, so that the end seen afterwards can be put down to its
  // leaving.
  EXPECT_FALSE(conn->ended());
  client.close();
  EXPECT_TRUE(conn->wait_ended());
  // The request was sent in full, yet it is not reported as received under the silent script.
  EXPECT_FALSE(conn->request_received());
}

TEST(WebSocketStandin, HeldUpgradeWaitsForRelease) {
  WebSocketServer server;
  WsScript script = WsScript::accept(false);
  script.hold_upgrade = true;
  script.after_accept = {WsAction::text("first"), WsAction::close(1000, "done")};
  server.set_script(script);
  RawClient client(server.port());
  client.send_all(kUpgradeRequest);
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  // Without this wait, the 50 ms of silence below could just mean that the request had not arrived
  // yet, rather than that the answer is held back.
  ASSERT_TRUE(conn->wait_request());
  EXPECT_EQ(client.read_exact(1, 50ms), "");
  conn->release_upgrade();
  EXPECT_EQ(client.read_http_head().rfind("HTTP/1.1 101", 0), 0u);
  EXPECT_EQ(client.read_frame(), (std::pair<int, std::string>(0x1, "first")));
  // 1000 is 0x03e8, since 3 * 256 + 232 = 1000. The scripted actions must arrive in the order
  // listed, the text before the close.
  EXPECT_EQ(client.read_frame(), (std::pair<int, std::string>(0x8, std::string("\x03\xe8", 2) + "done")));
}

}  // namespace
}  // namespace daxo::standin
