// The realtime WebSocket service against the loopback WebSocket stand-in.
#include "quorrel_app/native_services/realtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorrel_async/runtime.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "standin/test_pki.hpp"
#include "standin/websocket_server.hpp"

namespace daxo::quorrel_app::native_services {
namespace {

using namespace std::chrono_literals;
using standin::WebSocketServer;
using standin::WsAction;
using standin::WsFrame;
using standin::WsScript;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 5s;

// ----- a listener that records everything --------------------------------

std::mutex g_live_lock;
std::condition_variable g_live_changed;
int g_live_listeners = 0;

class RecordingListener final : public RealtimeListener {
 public:
  struct Event {
    std::string text;  // "state 2", "text hi", "error ...", "close 1 4003 bye", "control 0"
    Clock::time_point at;
  };

  RecordingListener() {
    std::lock_guard guard(g_live_lock);
    ++g_live_listeners;
  }
  ~RecordingListener() override {
    {
      std::lock_guard guard(g_live_lock);
      --g_live_listeners;
    }
    g_live_changed.notify_all();
  }

  // Runs inside on_text, on the connection's thread, before it is recorded.
  std::function<void(const std::string&)> text_hook;

  void on_state(RealtimeState state) override { record("state " + std::to_string(static_cast<int>(state))); }
  void on_text(std::string text) override {
    if (text_hook) text_hook(text);
    record("text " + text);
  }
  void on_error(std::string message) override { record("error " + message); }
  void on_close(bool has_frame, std::uint16_t code, std::string reason) override {
    // Without a frame the code is meaningless; it is not recorded.
    record("close " + (has_frame ? std::to_string(code) + " " + reason : std::string("none")));
  }
  void on_control(RealtimeControlKind kind) override {
    record("control " + std::to_string(static_cast<int>(kind)));
  }

  std::vector<Event> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  // All events joined by "|".
  std::string summary() const {
    std::lock_guard guard(lock_);
    std::string out;
    for (const auto& e : events_) {
      if (!out.empty()) out += '|';
      out += e.text;
    }
    return out;
  }
  std::optional<Clock::time_point> time_of(const std::string& text) const {
    std::lock_guard guard(lock_);
    for (const auto& e : events_) {
      if (e.text == text) return e.at;
    }
    return std::nullopt;
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = kWait) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const Event& e) { return e.text == text; });
    });
  }
  bool wait_ended(std::chrono::milliseconds limit = kWait) const { return wait_for("state 0", limit); }

 private:
  void record(std::string text) {
    {
      std::lock_guard guard(lock_);
      events_.push_back({std::move(text), Clock::now()});
    }
    changed_.notify_all();
  }
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    async::Runtime::Options options;
    options.worker_threads = 4;
    runtime_ = async::Runtime::create(options);
    realtime_ = make_native_realtime(runtime_);
  }

  // Every connection task must have ended (and released its listener) before
  // the runtime goes; the stand-ins are gone by now, so none can hang.
  void TearDown() override {
    realtime_.reset();
    {
      std::unique_lock guard(g_live_lock);
      EXPECT_TRUE(g_live_changed.wait_for(guard, 10s, [] { return g_live_listeners == 0; }))
          << g_live_listeners << " connection task(s) still running";
    }
    runtime_.reset();
  }

  std::shared_ptr<RealtimeConnection> open(NativeRealtime& service, std::string url,
                                           const std::shared_ptr<RecordingListener>& listener,
                                           std::optional<std::chrono::nanoseconds> heartbeat = std::nullopt,
                                           std::vector<std::string> protocols = {}) {
    RealtimeConnectRequest request;
    request.url = std::move(url);
    request.protocols = std::move(protocols);
    request.connect_timeout = 3s;
    request.heartbeat_interval = heartbeat;
    auto opened = service.open(std::move(request), listener);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().to_string());
    return opened.ok() ? opened.value() : nullptr;
  }
  std::shared_ptr<RealtimeConnection> open(std::string url,
                                           const std::shared_ptr<RecordingListener>& listener,
                                           std::optional<std::chrono::nanoseconds> heartbeat = std::nullopt) {
    return open(*realtime_, std::move(url), listener, heartbeat);
  }

  std::shared_ptr<async::Runtime> runtime_;
  std::shared_ptr<NativeRealtime> realtime_;
};

// ----- handshake ------------------------------------------------------------

std::mutex g_log_lock;
std::vector<std::string> g_log_lines;
void capture_log(std::string_view line) {
  std::lock_guard guard(g_log_lock);
  g_log_lines.emplace_back(line);
}
int protocol_log_lines() {
  std::lock_guard guard(g_log_lock);
  return static_cast<int>(std::count_if(g_log_lines.begin(), g_log_lines.end(), [](const std::string& l) {
    return l.find("DAXO native websocket protocols are not yet negotiated by this backend") !=
               std::string::npos &&
           l.find("daxo::quorrel_app::native_services") != std::string::npos;
  }));
}

TEST_F(RealtimeTest, HandshakeSendsOnlyTheUpgradeHeadersAndNeverOffersProtocols) {
  log::set_sink(&capture_log);
  log::set_filter("daxo::quorrel_app::native_services=debug");
  WebSocketServer server;

  for (bool with_protocols : {true, false}) {
    SCOPED_TRACE(with_protocols ? "with protocols" : "without protocols");
    const int lines_before = protocol_log_lines();
    auto listener = std::make_shared<RecordingListener>();
    std::vector<std::string> protocols;
    if (with_protocols) protocols = {"notify.v2", "notify.v1"};
    auto connection =
        open(*realtime_, server.url("/ws?channel=a"), listener, std::nullopt, std::move(protocols));
    ASSERT_TRUE(listener->wait_for("state 2")) << listener->summary();
    EXPECT_EQ(connection->state(), RealtimeState::Connected);
    EXPECT_EQ(listener->summary(), "state 1|state 2");
    EXPECT_EQ(protocol_log_lines() - lines_before, with_protocols ? 1 : 0);

    auto conn = server.wait_connection(server.connection_count() - 1);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->request_target(), "/ws?channel=a");
    std::vector<std::string> names;
    for (const auto& [name, value] : conn->request_headers()) names.push_back(ascii_lowercase(name));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key",
                                               "sec-websocket-version", "upgrade"}));
    EXPECT_EQ(conn->request_header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(conn->request_header("Connection"), "Upgrade");
    EXPECT_EQ(conn->request_header("Upgrade"), "websocket");
    EXPECT_EQ(conn->request_header("Sec-WebSocket-Version"), "13");
    // 16 random bytes in base64.
    const std::string key = conn->request_header("Sec-WebSocket-Key").value_or("");
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
  }
  log::set_filter("off");
  log::set_sink(nullptr);
}

TEST_F(RealtimeTest, TextsQueuedDuringTheHandshakeGoOutInOrderOnceConnected) {
  WebSocketServer server;
  WsScript script = WsScript::accept(/*echo=*/true);
  script.hold_upgrade = true;
  server.set_script(script);
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener);
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->wait_request());

  for (const char* text : {"auth {\"token\":1}", "second", "third"})
    EXPECT_TRUE(connection->send_text(text).ok());
  EXPECT_EQ(connection->state(), RealtimeState::Connecting);
  conn->release_upgrade();

  ASSERT_TRUE(listener->wait_for("text third")) << listener->summary();
  EXPECT_EQ(listener->summary(), "state 1|state 2|text auth {\"token\":1}|text second|text third");
  const auto texts = conn->frames_of(WsFrame::Kind::Text);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].payload, "auth {\"token\":1}");
  EXPECT_EQ(texts[1].payload, "second");
  EXPECT_EQ(texts[2].payload, "third");
  // No heartbeat was asked for.
  EXPECT_TRUE(conn->frames_of(WsFrame::Kind::Ping).empty());
}

// ----- control frames and heartbeat ----------------------------------------

TEST_F(RealtimeTest, PingIsAnsweredWithItsPayloadAndPongsAreReported) {
  WebSocketServer server;
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener);
  ASSERT_TRUE(listener->wait_for("state 2"));
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);

  conn->send(WsAction::ping("abc"));
  ASSERT_TRUE(listener->wait_for("control 1")) << listener->summary();
  ASSERT_TRUE(conn->wait_frames(WsFrame::Kind::Pong, 1));
  conn->send(WsAction::pong("xyz"));
  ASSERT_TRUE(listener->wait_for("control 2")) << listener->summary();
  EXPECT_EQ(listener->summary(), "state 1|state 2|control 0|control 1|control 2");
  // The explicit pong (the stream may add an answer of its own) carries the
  // ping's payload.
  for (const auto& pong : conn->frames_of(WsFrame::Kind::Pong)) EXPECT_EQ(pong.payload, "abc");
}

TEST_F(RealtimeTest, FirstHeartbeatComesOneIntervalAfterConnectingWithEmptyPayloads) {
  WebSocketServer server;
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener, 50ms);
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->wait_frames(WsFrame::Kind::Ping, 3));
  const auto connected_at = listener->time_of("state 2");
  ASSERT_TRUE(connected_at.has_value());
  const auto pings = conn->frames_of(WsFrame::Kind::Ping);
  EXPECT_GE(pings[0].at - *connected_at, 50ms);
  for (const auto& ping : pings) EXPECT_EQ(ping.payload, "");
  // The ticks themselves are not reported; the peer's answers are pongs.
  const auto events = listener->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].text, "state 1");
  EXPECT_EQ(events[1].text, "state 2");
  for (std::size_t i = 2; i < events.size(); ++i) EXPECT_EQ(events[i].text, "control 2");
}

TEST_F(RealtimeTest, HeartbeatTicksMissedWhileBusyFireBackToBack) {
  constexpr auto kInterval = 200ms;
  WebSocketServer server;
  WsScript script = WsScript::accept(false);
  script.after_accept = {WsAction::text("busy")};
  server.set_script(script);
  auto listener = std::make_shared<RecordingListener>();
  std::atomic<Clock::rep> unblocked_at{0};
  // The connection task is kept busy for 4.3 intervals: four ticks fall due
  // meanwhile.
  listener->text_hook = [&](const std::string&) {
    std::this_thread::sleep_for(kInterval * 43 / 10);
    unblocked_at = Clock::now().time_since_epoch().count();
  };
  auto connection = open(server.url(), listener, kInterval);
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->wait_frames(WsFrame::Kind::Ping, 6));
  const Clock::time_point unblocked{Clock::duration(unblocked_at.load())};
  std::vector<Clock::time_point> after;
  for (const auto& ping : conn->frames_of(WsFrame::Kind::Ping)) {
    EXPECT_GE(ping.at, unblocked) << "a ping went out while the task was busy";
    if (ping.at >= unblocked) after.push_back(ping.at);
  }
  // The four missed ticks go out one after another, not an interval apart:
  // the gaps between them are compared with the interval, not with a fixed
  // window after the task was freed, so a busy machine that delays the whole
  // burst does not fail the test.
  ASSERT_GE(after.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_LT(after[i] - after[i - 1], kInterval / 2) << "gap " << i;
}

// ----- how connections end --------------------------------------------------

TEST_F(RealtimeTest, PeerCloseCodesReachOnCloseWithoutAnError) {
  struct Case {
    WsAction action;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {WsAction::close(1000, "normal"), "close 1000 normal"},
      {WsAction::close(1001, "going away"), "close 1001 going away"},
      {WsAction::close(1008, "policy"), "close 1008 policy"},
      {WsAction::close(1011, "server error"), "close 1011 server error"},
      {WsAction::close(1013, "try again"), "close 1013 try again"},
      {WsAction::close(3000, "registered"), "close 3000 registered"},
      {WsAction::close(4001, "session expired"), "close 4001 session expired"},
      {WsAction::close(4003, "forbidden"), "close 4003 forbidden"},
      {WsAction::close(4999, ""), "close 4999 "},
      {WsAction::close(0, ""), "close none"},  // close frame without a body
      {WsAction::drop(), "close none"},        // the stream just ends
  };
  WebSocketServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    WsScript script = WsScript::accept(false);
    script.after_accept = {c.action};
    server.set_script(script);
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open(server.url(), listener);
    ASSERT_TRUE(listener->wait_ended()) << listener->summary();
    EXPECT_EQ(listener->summary(), "state 1|state 2|" + c.expected + "|state 0");
    EXPECT_EQ(connection->state(), RealtimeState::Disconnected);
  }
}

TEST_F(RealtimeTest, ConnectTimesOutAgainstASilentListenerAndClosesTheSocket) {
  WebSocketServer server;
  server.set_script(WsScript::silent());
  auto listener = std::make_shared<RecordingListener>();
  RealtimeConnectRequest request;
  request.url = server.url();
  request.connect_timeout = 200ms;
  auto opened = realtime_->open(request, listener);
  ASSERT_TRUE(opened.ok());
  const auto started = Clock::now();
  ASSERT_TRUE(listener->wait_ended()) << listener->summary();
  EXPECT_GE(Clock::now() - started, 150ms);
  EXPECT_EQ(listener->summary(), "state 1|error DAXO realtime websocket connect timed out|state 0");
  EXPECT_EQ(opened.value()->state(), RealtimeState::Disconnected);
  // The abandoned attempt's socket was closed.
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->wait_ended());
}

TEST_F(RealtimeTest, RejectedUpgradeReportsStatusAndReason) {
  struct Case {
    int status;
    std::string reason;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {401, "Unauthorized", "websocket upgrade rejected: HTTP 401 Unauthorized"},
      {403, "Forbidden", "websocket upgrade rejected: HTTP 403 Forbidden"},
      {503, "Service Unavailable", "websocket upgrade rejected: HTTP 503 Service Unavailable"},
      {200, "OK", "websocket upgrade rejected: HTTP 200 OK"},
  };
  WebSocketServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    server.set_script(WsScript::reject(c.status, c.reason));
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open(server.url(), listener);
    ASSERT_TRUE(listener->wait_ended()) << listener->summary();
    EXPECT_EQ(listener->summary(), "state 1|error " + c.expected + "|state 0");
  }
}

TEST_F(RealtimeTest, BinaryUtf8IsTextAndInvalidDataEndsTheConnection) {
  WebSocketServer server;
  struct Case {
    std::vector<WsAction> actions;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{WsAction::binary("gr\xc3\xbc\xc3\x9f"
                         "e"),
        WsAction::text("plain"), WsAction::binary("\xff")},
       "state 1|state 2|text gr\xc3\xbc\xc3\x9f"
       "e|text plain|error failed to decode DAXO websocket binary frame as "
       "UTF-8|state 0"},
  };
  for (const auto& c : cases) {
    WsScript script = WsScript::accept(false);
    script.after_accept = c.actions;
    server.set_script(script);
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open(server.url(), listener);
    ASSERT_TRUE(listener->wait_ended()) << listener->summary();
    EXPECT_EQ(listener->summary(), c.expected);
    const Status late = connection->send_text("late");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().to_string(), "DAXO realtime connection send queue is closed");
  }

  // A text frame that is not UTF-8 is a stream error of the WebSocket layer.
  WsScript script = WsScript::accept(false);
  script.after_accept = {WsAction::text("\xff\xfe")};
  server.set_script(script);
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener);
  ASSERT_TRUE(listener->wait_ended()) << listener->summary();
  const auto events = listener->events();
  ASSERT_EQ(events.size(), 4u) << listener->summary();
  EXPECT_EQ(events[2].text.rfind("error websocket stream error: ", 0), 0u) << events[2].text;
  EXPECT_EQ(events[3].text, "state 0");
}

TEST_F(RealtimeTest, ReleasingTheLastHandleSendsACloseFrame) {
  WebSocketServer server;
  server.set_script(WsScript::accept(false));
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener);
  ASSERT_TRUE(listener->wait_for("state 2"));
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);

  auto copy = connection;
  connection.reset();
  // A remaining copy keeps the connection open and usable.
  ASSERT_TRUE(copy->send_text("still here").ok());
  ASSERT_TRUE(conn->wait_frames(WsFrame::Kind::Text, 1));
  EXPECT_EQ(copy->state(), RealtimeState::Connected);

  copy.reset();
  ASSERT_TRUE(conn->wait_frames(WsFrame::Kind::Close, 1));
  EXPECT_EQ(conn->frames_of(WsFrame::Kind::Close)[0].close_code, 0);  // no code, no reason
  ASSERT_TRUE(listener->wait_ended());
  EXPECT_EQ(listener->summary(), "state 1|state 2|state 0");
  EXPECT_TRUE(conn->wait_ended());
}

TEST_F(RealtimeTest, CloseReadsDisconnectedAtOnceAndLaterSendsFail) {
  WebSocketServer server;
  server.set_script(WsScript::accept(false));
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener);
  ASSERT_TRUE(listener->wait_for("state 2"));
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);

  connection->close();
  EXPECT_EQ(connection->state(), RealtimeState::Disconnected);
  ASSERT_TRUE(listener->wait_ended());
  EXPECT_EQ(listener->summary(), "state 1|state 2|state 0");
  ASSERT_TRUE(conn->wait_frames(WsFrame::Kind::Close, 1));
  EXPECT_EQ(conn->frames_of(WsFrame::Kind::Close)[0].close_code, 0);

  const Status late = connection->send_text("late");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().to_string(), "DAXO realtime connection send queue is closed");
  connection->close();  // harmless once ended
  EXPECT_EQ(connection->state(), RealtimeState::Disconnected);
  EXPECT_TRUE(conn->wait_ended());
  EXPECT_TRUE(conn->frames_of(WsFrame::Kind::Text).empty());
}

TEST_F(RealtimeTest, CloseDuringTheHandshakeConnectsThenClosesAtOnce) {
  WebSocketServer server;
  WsScript script = WsScript::accept(false);
  script.hold_upgrade = true;
  server.set_script(script);
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener);
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->wait_request());
  connection->close();
  EXPECT_EQ(connection->state(), RealtimeState::Disconnected);
  conn->release_upgrade();
  ASSERT_TRUE(listener->wait_ended());
  EXPECT_EQ(listener->summary(), "state 1|state 2|state 0");
  EXPECT_TRUE(conn->wait_frames(WsFrame::Kind::Close, 1));
}

// ----- addresses and requests -----------------------------------------------

TEST_F(RealtimeTest, PlainWsIsRefusedUnlessTheHostIsLoopback) {
  const std::string refused =
      "state 1|error DAXO realtime refuses plain ws:// to a host that is not loopback; use wss://|state 0";
  for (const char* url : {"ws://example.com/ws", "WS://notify.example.org:8080/ws", "ws://10.1.2.3:9000/ws",
                          "ws://192.168.1.1/ws", "ws://[2001:db8::1]:80/ws", "ws://127.0.0.1.example.com/ws",
                          "ws://localhost.example.com/ws"}) {
    SCOPED_TRACE(url);
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open(url, listener);
    ASSERT_TRUE(listener->wait_ended());
    EXPECT_EQ(listener->summary(), refused);
  }

  WebSocketServer server;
  for (const std::string host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    SCOPED_TRACE(host);
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open(server.url("/ws", host), listener);
    ASSERT_TRUE(listener->wait_for("state 2")) << listener->summary();
  }
  // Other loopback addresses pass the check (nothing listens there, so the
  // attempt fails at the connect instead).
  for (const std::string host : {"127.0.0.2", "[::1]"}) {
    SCOPED_TRACE(host);
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open("ws://" + host + ":1/ws", listener);
    ASSERT_TRUE(listener->wait_ended());
    const auto events = listener->events();
    ASSERT_EQ(events.size(), 3u) << listener->summary();
    EXPECT_EQ(events[1].text.rfind("error websocket connect to ", 0), 0u) << events[1].text;
    if (host == "127.0.0.2") {
      EXPECT_NE(ascii_lowercase(events[1].text).find("connection refused"), std::string::npos)
          << events[1].text;
    }
  }
}

TEST_F(RealtimeTest, MalformedAddressesAreReportedThroughTheListener) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://127.0.0.1/ws", "the scheme must be ws or wss"},
      {"127.0.0.1/ws", "missing scheme"},
      {"ws:///ws", "missing host"},
      {"ws://127.0.0.1:0/ws", "invalid port"},
      {"ws://127.0.0.1:65536/ws", "invalid port"},
      {"ws://127.0.0.1:8x/ws", "invalid port"},
      {"wss://user:secret@notify.example.com/ws", "user information is not allowed"},
      {"ws://127.0.0.1/ws#frag", "fragments are not allowed"},
      {"ws://127.0.0.1/ws\r\nX-Injected: 1", "control characters or spaces in the path"},
      {"ws://bad host/ws", "invalid host"},
      {"ws://[::1/ws", "unterminated IPv6 address"},
  };
  for (const auto& [url, why] : cases) {
    SCOPED_TRACE(url);
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open(url, listener);
    ASSERT_TRUE(listener->wait_ended());
    EXPECT_EQ(listener->summary(), "state 1|error invalid DAXO realtime websocket url: " + why + "|state 0");
  }
}

TEST_F(RealtimeTest, InvalidDurationsAreRefusedByOpen) {
  const std::vector<std::pair<RealtimeConnectRequest, std::string>> cases = {
      {{"ws://127.0.0.1:1/ws", {}, 1s, std::chrono::nanoseconds(0)},
       "DAXO realtime heartbeat interval must be greater than zero"},
      {{"ws://127.0.0.1:1/ws", {}, 1s, -1ms}, "DAXO realtime heartbeat interval must be greater than zero"},
      {{"ws://127.0.0.1:1/ws", {}, -1ms, std::nullopt}, "DAXO realtime connect timeout must not be negative"},
  };
  for (const auto& [request, message] : cases) {
    auto listener = std::make_shared<RecordingListener>();
    auto opened = realtime_->open(request, listener);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().to_string(), message);
    EXPECT_EQ(listener->summary(), "");
  }
}

TEST_F(RealtimeTest, NonAsciiPathBytesArePercentEncoded) {
  WebSocketServer server;
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url("/caf\xc3\xa9?q=\xc3\xa9"), listener);
  ASSERT_TRUE(listener->wait_for("state 2")) << listener->summary();
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->request_target(), "/caf%C3%A9?q=%C3%A9");
}

// ----- UI wake-ups ----------------------------------------------------------

TEST_F(RealtimeTest, UiIsWokenAfterConnectEachTextAndTheEnd) {
  // Shared with the channel's signal function: a connection thread that
  // cloned the sender before the test ends may still signal after it.
  struct Signals {
    std::mutex lock;
    std::condition_variable signalled;
    int count = 0;
  };
  auto signals = std::make_shared<Signals>();
  runtime::runtime_event_proxy_init_once();
  auto [sender, receiver] = runtime::make_runtime_event_channel([signals] {
    {
      std::lock_guard guard(signals->lock);
      ++signals->count;
    }
    signals->signalled.notify_all();
  });
  runtime::runtime_event_proxy_install(sender);
  runtime::clear_wake_pending();
  // Waits for the next Wake event and clears the pending flag, as the loop does.
  auto take_wake = [&, &receiver = receiver] {
    std::unique_lock guard(signals->lock);
    const bool woke = signals->signalled.wait_for(guard, kWait, [&] { return signals->count > 0; });
    signals->count = 0;
    guard.unlock();
    bool wake = false;
    while (auto event = receiver.try_recv())
      wake = wake || event->kind == runtime::RuntimeUserEventKind::Wake;
    runtime::clear_wake_pending();
    return woke && wake;
  };

  WebSocketServer server;
  server.set_script(WsScript::accept(false));
  auto listener = std::make_shared<RecordingListener>();
  auto connection = open(server.url(), listener);
  ASSERT_TRUE(listener->wait_for("state 2"));
  EXPECT_TRUE(take_wake());
  auto conn = server.wait_connection(0);
  ASSERT_NE(conn, nullptr);
  conn->send(WsAction::text("push"));
  ASSERT_TRUE(listener->wait_for("text push"));
  EXPECT_TRUE(take_wake());
  conn->send(WsAction::close(1000, ""));
  ASSERT_TRUE(listener->wait_ended());
  EXPECT_TRUE(take_wake());
  runtime::runtime_event_proxy_install(std::nullopt);
}

// ----- TLS ------------------------------------------------------------------

TEST_F(RealtimeTest, WssVerifiesTheServerCertificateAndHostName) {
  const standin::TestPki& pki = standin::test_pki();
  struct Case {
    std::string name;
    std::string cert_pem;
    std::string key_pem;
    std::string trusted_ca;  // besides the system store
    std::string host;
    std::string expected_error;  // empty: connects
  };
  const std::vector<Case> cases = {
      {"good certificate by IP", pki.server_cert_pem, pki.server_key_pem, pki.ca_cert_pem, "127.0.0.1", ""},
      {"good certificate by name", pki.server_cert_pem, pki.server_key_pem, pki.ca_cert_pem, "localhost", ""},
      {"wrong host by IP", pki.wrong_host_cert_pem, pki.wrong_host_key_pem, pki.ca_cert_pem, "127.0.0.1",
       "certificate verify failed (IP address mismatch)"},
      {"wrong host by name", pki.wrong_host_cert_pem, pki.wrong_host_key_pem, pki.ca_cert_pem, "localhost",
       "certificate verify failed (hostname mismatch)"},
      {"unknown CA", pki.server_cert_pem, pki.server_key_pem, pki.other_ca_cert_pem, "127.0.0.1",
       "certificate verify failed"},
      {"system store only", pki.server_cert_pem, pki.server_key_pem, "", "127.0.0.1",
       "certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketServer server(WebSocketServer::TlsIdentity{c.cert_pem, c.key_pem});
    NativeRealtimeOptions options;
    options.test_only_extra_ca_pem = c.trusted_ca;
    auto service = make_native_realtime(runtime_, options);
    auto listener = std::make_shared<RecordingListener>();
    auto connection = open(*service, server.url("/ws", c.host), listener);
    if (c.expected_error.empty()) {
      ASSERT_TRUE(listener->wait_for("state 2")) << listener->summary();
      ASSERT_TRUE(connection->send_text("over tls").ok());
      ASSERT_TRUE(listener->wait_for("text over tls")) << listener->summary();
      connection->close();
      ASSERT_TRUE(listener->wait_ended());
      EXPECT_EQ(listener->summary(), "state 1|state 2|text over tls|state 0");
      auto conn = server.wait_connection(0);
      ASSERT_NE(conn, nullptr);
      EXPECT_TRUE(conn->wait_frames(WsFrame::Kind::Close, 1));
    } else {
      ASSERT_TRUE(listener->wait_ended());
      const auto events = listener->events();
      ASSERT_EQ(events.size(), 3u) << listener->summary();
      EXPECT_EQ(events[1].text.rfind("error TLS handshake with " + c.host + " failed: ", 0), 0u)
          << events[1].text;
      EXPECT_NE(events[1].text.find(c.expected_error), std::string::npos) << events[1].text;
      EXPECT_EQ(events[2].text, "state 0");
    }
  }
}

}  // namespace
}  // namespace daxo::quorrel_app::native_services
