// The stand-in itself: routing by service path, scripts before handlers,
// recorded envelopes, injected failures and held replies, over real HTTP.
#include "standin/services/services_standin.hpp"

#include <gtest/gtest.h>

#include <utility>  // before Asio (Boost 1.74)

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

namespace daxo::standin {
namespace {

namespace asio = boost::asio;

// One raw HTTP/1.1 POST; returns the whole answer text ("" when the
// connection closed without one).
std::string raw_post(std::uint16_t port, const std::string& path, const std::string& body) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  std::string request =
      "POST " + path +
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  // The request asks for Connection: close, so reading runs until the server ends the stream. The
  // end of stream lands in ec instead of being thrown, which is how a dropped connection comes
  // back as an empty text.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

std::string envelope_text(const std::string& req) {
  RObj r;
  r.req = req;
  return *daxo_app_shared::robj_encode_to_string(r);
}

TEST(ServicesStandIn, ServesOperationsOnlyOnTheirPath) {
  ServicesStandIn standin;
  standin.on("VAPI_ListCalendars",
             [](const ServiceCall& call) { return ServiceReply::success(call.operation, {"one"}); });
  std::uint16_t port = standin.http().port();
  std::string ok = raw_post(port, "/api/veltan/VAPI_ListCalendars", envelope_text("VAPI_ListCalendars"));
  EXPECT_NE(ok.find("200 OK"), std::string::npos);
  EXPECT_NE(ok.find("\"p1\":\"Success\""), std::string::npos);
  std::string wrong = raw_post(port, "/api/auth/VAPI_ListCalendars", envelope_text("VAPI_ListCalendars"));
  EXPECT_NE(wrong.find("404"), std::string::npos);
  // The body does not decode, yet the path is valid, so the answer is 400 and not 404, and the
  // call is still recorded as the third one with its decode error.
  std::string bad = raw_post(port, "/api/veltan/VAPI_ListCalendars", "{not json");
  EXPECT_NE(bad.find("400"), std::string::npos);

  auto calls = standin.calls();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_TRUE(calls[0].request.has_value());
  EXPECT_EQ(calls[0].request->req, "VAPI_ListCalendars");
  EXPECT_FALSE(calls[2].request.has_value());
  EXPECT_NE(calls[2].decode_error.find("failed to decode RObj"), std::string::npos);
}

TEST(ServicesStandIn, QueuedRepliesComeFirstThenTheHandlerAndIdentityUsesReq) {
  ServicesStandIn standin;
  int handled = 0;
  standin.on("EAAPI_RecordDesktopAnalytics", [&](const ServiceCall& call) {
    ++handled;
    return ServiceReply::success(call.operation);
  });
  // Two queued replies serve the first two posts and only the third reaches the handler, hence one
  // handled call against three recorded ones.
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::too_many_requests("7"));
  standin.push_reply("EAAPI_RecordDesktopAnalytics", ServiceReply::malformed("[1,", 200));
  std::uint16_t port = standin.http().port();
  std::string body = envelope_text("EAAPI_RecordDesktopAnalytics");
  // On "/api" the operation comes from the envelope's req, so its usual "/api/auth/" path plays no
  // part.
  std::string first = raw_post(port, "/api", body);
  EXPECT_NE(first.find("429"), std::string::npos);
  EXPECT_NE(first.find("Retry-After: 7"), std::string::npos);
  // The blank line ends the headers, so the match shows the broken text at the very start of the
  // body.
  EXPECT_NE(raw_post(port, "/api", body).find("\r\n\r\n[1,"), std::string::npos);
  EXPECT_NE(raw_post(port, "/api", body).find("Success"), std::string::npos);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(standin.calls_of("EAAPI_RecordDesktopAnalytics").size(), 3u);
}

TEST(ServicesStandIn, DroppedConnectionSendsNothing) {
  ServicesStandIn standin;
  // A queued reply is enough by itself: the operation has no handler here.
  standin.push_reply("API_ProfileBasic", ServiceReply::dropped());
  EXPECT_EQ(raw_post(standin.http().port(), "/api/API_ProfileBasic", envelope_text("API_ProfileBasic")), "");
}

TEST(ServicesStandIn, HeldReplyWaitsForReleaseAndStopFreesIt) {
  ServicesStandIn standin;
  auto gate = std::make_shared<ReplyGate>();
  standin.push_reply("VAPI_Ping", ServiceReply::success("VAPI_Ping").held_by(gate));
  std::string answer;
  std::thread client(
      [&] { answer = raw_post(standin.http().port(), "/api/veltan/VAPI_Ping", envelope_text("VAPI_Ping")); });
  // Returns once the server thread has reached the gate; releasing earlier would let the request
  // pass without ever being held.
  ASSERT_TRUE(gate->wait_until_held(1));
  EXPECT_EQ(answer, "");  // still held: the client thread has no answer yet
  gate->release();
  // Joined before answer is read again, as the client thread writes it.
  client.join();
  EXPECT_NE(answer.find("Success"), std::string::npos);

  // A reply still held when the stand-in stops is let go instead of hanging.
  auto never = std::make_shared<ReplyGate>();
  standin.push_reply("VAPI_Ping", ServiceReply::success("VAPI_Ping").held_by(never));
  std::thread late(
      [&] { (void)raw_post(standin.http().port(), "/api/veltan/VAPI_Ping", envelope_text("VAPI_Ping")); });
  ASSERT_TRUE(never->wait_until_held(1));
  // Nothing releases this gate, so stop() has to come before the join, which would otherwise wait
  // forever. The reply has already left the queue, so stop() finds its gate through the list
  // answer() keeps.
  standin.stop();
  late.join();
}

}  // namespace
}  // namespace daxo::standin
