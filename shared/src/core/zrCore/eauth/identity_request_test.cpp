#include "core/zrCore/eauth/identity_request.hpp"

#include "quorrel_texts/translations.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/zrSockets/transport.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/http_server.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared::zrcore {
namespace {

constexpr std::int64_t kNow = 1700000000;

DeviceDescription fake_device(std::string_view metadata) {
  return device_description_from(metadata, "install-1", "digest-1");
}

TEST(IdentityRequestPreparation, SignInOperationsCarryTheDeviceRowWithTheVersion) {
  RObj login;
  login.p3 = {"ann@example.com", "secret"};
  auto prepared = prepare_identity_request("EAAPI_Login", login, fake_device);
  EXPECT_EQ(prepared.req, "EAAPI_Login");
  ASSERT_EQ(prepared.p4.size(), 1u);
  EXPECT_EQ(prepared.p4[0], (RObj::Row{"{}", "install-1", "Desktop linux", "desktop", "linux", "2.4.4",
                                       "digest-1", "tovra-client-cal"}));

  // A row the caller filled is kept, lengthened to six columns, version set.
  RObj own;
  own.p4 = {{"{\"a\":1}", "x", "y"}, {"second"}};
  prepared = prepare_identity_request("EAAPI_RefreshSession", own, fake_device);
  EXPECT_EQ(prepared.p4[0], (RObj::Row{"{\"a\":1}", "x", "y", "", "", "2.4.4"}));
  EXPECT_EQ(prepared.p4[1], RObj::Row{"second"});
  own.p4 = {{"m", "i", "l", "t", "o", "9.9.9", "p", "c"}};
  EXPECT_EQ(prepare_identity_request("EAAPI_LoginWithGoogleDesktop", own, fake_device).p4[0][5], "2.4.4");

  // Other operations and near names are left alone.
  for (const char* op : {"EAAPI_ListDevices", "EAAPI_login", "EAAPI_Login2"}) {
    auto other = prepare_identity_request(op, own, fake_device);
    EXPECT_EQ(other.p4, own.p4) << op;
    EXPECT_EQ(other.req, op);
  }
  EXPECT_TRUE(prepare_identity_request("EAAPI_ListDevices", RObj{}, fake_device).p4.empty());
}

TEST(RedactedRequestLabel, IdentityOperationsHideEveryArgumentAndAllHideTokens) {
  RObj login;
  login.p1 = "u1";
  login.p2 = "session-token";
  login.p3 = {"ann@example.com", "hunter2"};
  login.token = "jwt";
  login = prepare_identity_request("EAAPI_Login", login, fake_device);
  std::string label = redacted_request_label("EAAPI_Login", login);
  EXPECT_EQ(label.rfind("EAAPI_Login send: {\"req\":\"EAAPI_Login\",\"p1\":\"u1\",\"p2\":\"[redacted]\"", 0),
            0u)
      << label;
  for (const char* secret :
       {"session-token", "ann@example.com", "hunter2", "jwt\"", "install-1", "digest-1"}) {
    EXPECT_EQ(label.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(label.find("\"Token\":\"[redacted]\""), std::string::npos);

  RObj deletion;
  deletion.p4 = {{"reason", "password"}};
  EXPECT_EQ(redacted_request_label("VHAPI_Auth_ExchangeIdentitySession", deletion).find("password"),
            std::string::npos);

  // Other services: credentials in p2 and Token only; absent or empty stay so.
  RObj calendar;
  calendar.p3 = {"cal-1"};
  std::string plain = redacted_request_label("VAPI_ListEvents", calendar);
  EXPECT_NE(plain.find("\"p2\":\"\""), std::string::npos);
  EXPECT_NE(plain.find("\"cal-1\""), std::string::npos);
  EXPECT_EQ(plain.find("Token"), std::string::npos);
}

TEST(RetryAfter, BackOffTable) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t expected;
  };
  const std::uint64_t now = kNow;
  const Case cases[] = {
      {"120", now + 120},
      {"+0", now},
      {"0", now},
      {std::nullopt, now + 60},
      {"soon", now + 60},
      {"+", now + 60},
      {"-", now + 60},
      {"-5", now + 60},
      {"12 ", now + 60},
      {"++1", now + 60},
      {"99999999999999999999", now + 60},    // beyond 64 bits: not a date either
      {"18446744073709551615", UINT64_MAX},  // the sum saturates
      {"Tue, 14 Nov 2023 22:23:20 +0000", now + 600},
      {"14 Nov 2023 23:23:20 +0100", now + 600},
      {"Tue, 14 Nov 2023 22:13:20 GMT", now},
      {"Mon, 13 Nov 2023 10:00:00 GMT", now},         // in the past
      {"Wed, 14 Nov 2023 22:23:20 GMT", now + 60},    // wrong weekday
      {"Tue, 14 Nov 2023 22:23:20 +2400", now + 60},  // offset beyond a day
      {"Tue, 14 Nov 2023 22:23:20", now + 60},        // no zone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(login_retry_not_before_from(c.header, kNow), c.expected) << c.header.value_or("<none>");
  }
  // A clock before 1970 counts as 1970.
  EXPECT_EQ(login_retry_not_before_from(std::string("5"), -100), 5u);
}

TEST(RetryAfter, Rfc2822Dates) {
  EXPECT_EQ(parse_rfc2822_date("Tue, 15 Nov 1994 08:12:31 GMT"), 784887151);
  EXPECT_EQ(parse_rfc2822_date("15 Nov 1994 08:12:31 -0500"), 784887151 + 5 * 3600);
  EXPECT_EQ(parse_rfc2822_date("tue, 15 nov 1994 08:12 EST"), 784887120 + 5 * 3600);
  EXPECT_EQ(parse_rfc2822_date("Thu, 01 Jan 1970 00:00:00 +2359"), -(23 * 3600 + 59 * 60));
  EXPECT_EQ(parse_rfc2822_date("29 Feb 2024 00:00:00 +0000"), 1709164800);
  EXPECT_EQ(parse_rfc2822_date("29 Feb 2023 00:00:00 +0000"), std::nullopt);
  EXPECT_EQ(parse_rfc2822_date("15 Nov 1994 24:00:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_rfc2822_date("15 Nov 1994 08:12:31 +0060"), std::nullopt);
  EXPECT_EQ(parse_rfc2822_date("15 Nov 1994 08:12:31 GMT x"), std::nullopt);
  EXPECT_EQ(parse_rfc2822_date(""), std::nullopt);
  EXPECT_EQ(parse_rfc2822_date("   "), std::nullopt);
  // The weekday must match the date; years beyond the supported dates fail.
  EXPECT_EQ(parse_rfc2822_date("Wed, 15 Nov 1994 08:12:31 GMT"), std::nullopt);
  EXPECT_EQ(parse_rfc2822_date("Mon, 01 Jan 2024 00:00:00 GMT"), 1704067200);
  EXPECT_EQ(parse_rfc2822_date("Mon, 31 Dec 262142 23:59:59 GMT"), 8210266876799);
  EXPECT_EQ(parse_rfc2822_date("01 Jan 262143 00:00:00 GMT"), std::nullopt);
}

HttpJsonResponse response(std::uint16_t status, std::string body, std::optional<std::string> retry = {}) {
  HttpJsonResponse r;
  r.status = status;
  r.body = std::move(body);
  r.retry_after = std::move(retry);
  return r;
}

TEST(IdentityReply, StatusAndShapeTable) {
  std::atomic<std::uint64_t> back_off{7};

  auto limited = identity_reply_from_response("EAAPI_Login", response(429, "", "120"), kNow, back_off);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(), ui_text(kTooManySignIns));
  EXPECT_EQ(back_off.load(), static_cast<std::uint64_t>(kNow + 120));

  back_off = 7;
  auto other_429 =
      identity_reply_from_response("EAAPI_CreateAccount", response(429, "", "120"), kNow, back_off);
  ASSERT_FALSE(other_429.ok());
  EXPECT_EQ(other_429.error().message(), "EAAPI_CreateAccount HTTP 429");
  EXPECT_EQ(back_off.load(), 7u);

  auto server_error = identity_reply_from_response(
      "EAAPI_ListDevices", response(500, R"({"req":"EAAPI_ListDevices","p1":"Fail"})"), kNow, back_off);
  ASSERT_FALSE(server_error.ok());
  EXPECT_EQ(server_error.error().message(), "EAAPI_ListDevices HTTP 500");

  auto echo_filled =
      identity_reply_from_response("EAAPI_ListDevices", response(200, R"({"p1":"Success"})"), kNow, back_off);
  ASSERT_TRUE(echo_filled.ok());
  EXPECT_EQ(echo_filled->req, "EAAPI_ListDevices");
  EXPECT_EQ(echo_filled->p1, "Success");

  auto failed_reply = identity_reply_from_response(
      "EAAPI_Login", response(200, R"({"req":"EAAPI_Login","p1":"Fail","p2":"210183"})"), kNow, back_off);
  ASSERT_TRUE(failed_reply.ok());
  EXPECT_EQ(failed_reply->p2, "210183");

  auto other_op = identity_reply_from_response(
      "EAAPI_GetAccountIdentity", response(200, R"({"req":"EAAPI_SignOut","p1":"Success"})"), kNow, back_off);
  ASSERT_FALSE(other_op.ok());
  EXPECT_EQ(other_op.error().message(), kOtherOperationReply);

  auto garbage = identity_reply_from_response("EAAPI_SignOut", response(200, "<html>"), kNow, back_off);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().message(), "failed to decode EAAPI_SignOut Identity response");
  ASSERT_NE(garbage.error().source(), nullptr);
  EXPECT_EQ(garbage.error().source()->message(), "failed to decode RObj from JSON");
}

TEST(NativeAuthError, TextOfAFailedReply) {
  RObj update;
  update.p1 = "Fail";
  update.p2 = "APP_UPDATE_REQUIRED";
  update.p3 = {"3.0.0"};
  EXPECT_EQ(native_auth_error(update, "fallback"), "APP_UPDATE_REQUIRED:3.0.0");

  RObj coded;
  coded.p1 = "Fail";
  coded.p2 = " 210183 ";
  std::string text = native_auth_error(coded, "fallback");
  EXPECT_EQ(text, response_message_for_code(coded, "fallback"));
  EXPECT_NE(text, "fallback");
  EXPECT_NE(text, coded.p2);

  RObj blank;
  blank.p1 = "Fail";
  blank.p2 = "  ";
  EXPECT_EQ(native_auth_error(blank, "fallback"), "fallback");

  RObj message;
  message.p1 = "Fail";
  message.p2 = " Account locked ";
  EXPECT_EQ(native_auth_error(message, "fallback"), " Account locked ");
  message.p2 = "12345";
  EXPECT_EQ(native_auth_error(message, "fallback"), "12345");
}

class IdentityRequestTest : public ::testing::Test {
 protected:
  struct Seen {
    std::string url;
    std::string body;
    std::uint64_t timeout = 0;
    std::string operation;
    std::string label;
    int calls = 0;
  };

  IdentityRequestContext context(daxo::Result<HttpJsonResponse> answer) {
    IdentityRequestContext c;
    auto seen = seen_;
    auto shared_answer = std::make_shared<daxo::Result<HttpJsonResponse>>(std::move(answer));
    c.post = [seen, shared_answer](std::string url, std::string body, std::uint64_t timeout,
                                   std::string operation,
                                   std::string label) -> daxo::async::Task<daxo::Result<HttpJsonResponse>> {
      seen->url = std::move(url);
      seen->body = std::move(body);
      seen->timeout = timeout;
      seen->operation = std::move(operation);
      seen->label = std::move(label);
      seen->calls += 1;
      co_return *shared_answer;
    };
    c.device_description = fake_device;
    c.now_secs = [] { return kNow; };
    c.login_retry_not_before = &back_off_;
    return c;
  }

  daxo::Result<RObj> run(IdentityEndpoint endpoint, std::string operation, RObj request,
                         IdentityRequestContext c) {
    return daxo::async::block_on(*runtime_, identity_request(std::move(endpoint), std::move(operation),
                                                             std::move(request), std::move(c)));
  }

  std::shared_ptr<daxo::async::Runtime> runtime_ =
      daxo::async::Runtime::create(daxo::async::Runtime::Options{"identity-test", 1});
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::atomic<std::uint64_t> back_off_{0};
};

TEST_F(IdentityRequestTest, PostsThePreparedEnvelopeToApiWithARedactedLabel) {
  RObj login;
  login.p3 = {"ann@example.com", "hunter2"};
  auto reply = run(IdentityEndpoint("http://user:pw@127.0.0.1:8443/base/path?q=1"), "EAAPI_Login", login,
                   context(response(200, R"({"req":"","p1":"Success","p3":["s"]})")));
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->req, "EAAPI_Login");
  EXPECT_EQ(reply->p3, std::vector<std::string>{"s"});
  EXPECT_EQ(seen_->calls, 1);
  EXPECT_EQ(seen_->url, "http://user:pw@127.0.0.1:8443/api");
  EXPECT_EQ(seen_->timeout, 30u);
  EXPECT_EQ(seen_->operation, "EAAPI_Login");
  auto sent = robj_decode(seen_->body);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(*sent, prepare_identity_request("EAAPI_Login", login, fake_device));
  EXPECT_TRUE(seen_->label.ends_with(" url=http://127.0.0.1:8443/api")) << seen_->label;
  EXPECT_EQ(seen_->label.find("hunter2"), std::string::npos);
  EXPECT_EQ(seen_->label.find("pw@"), std::string::npos);
}

TEST_F(IdentityRequestTest, FailuresBeforeAndAfterThePost) {
  auto bad_base =
      run(IdentityEndpoint("not a url"), "EAAPI_ListDevices", RObj{}, context(response(200, "{}")));
  ASSERT_FALSE(bad_base.ok());
  EXPECT_EQ(seen_->calls, 0);

  auto transport = run(IdentityEndpoint("http://127.0.0.1:1"), "EAAPI_ListDevices", RObj{},
                       context(daxo::make_error_static("HTTP POST failed for http://127.0.0.1:1/api")));
  ASSERT_FALSE(transport.ok());
  EXPECT_EQ(transport.error().message(), "HTTP POST failed for http://127.0.0.1:1/api");

  auto limited = run(IdentityEndpoint("http://127.0.0.1:1"), "EAAPI_Login", RObj{},
                     context(response(429, "", std::string("Tue, 14 Nov 2023 22:23:20 +0000"))));
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(), ui_text(kTooManySignIns));
  EXPECT_EQ(back_off_.load(), static_cast<std::uint64_t>(kNow + 600));

  IdentityRequestContext no_post = context(response(200, "{}"));
  no_post.post = nullptr;
  EXPECT_FALSE(run(IdentityEndpoint("http://127.0.0.1:1"), "EAAPI_ListDevices", RObj{}, no_post).ok());
}

}  // namespace
}  // namespace daxo_app_shared::zrcore

namespace daxo_app_shared::zrcore {
namespace {

// The whole road over loopback HTTP: request preparation, the transport's POST
// through the installed network service, and the reply reading.
class IdentityOverLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override { install_native_services(test.services); }
  void TearDown() override {
    server.stop();
    clear_native_services();
  }

  daxo::standin::TestNativeServices test;
  daxo::standin::HttpServer server;
};

TEST_F(IdentityOverLoopbackTest, ReplyAndFailureStatusesComeBackThroughTheTransport) {
  std::atomic<int> calls{0};
  server.route("/api", [&](const daxo::standin::RecordedRequest& request) {
    int n = ++calls;
    if (n == 1) {
      auto sent = robj_decode(request.body);
      RObj reply;
      reply.p1 = sent.ok() && sent->req == "EAAPI_Login" && sent->p4.size() == 1 ? "Success" : "Fail";
      return daxo::standin::ScriptedReply::text(200, *robj_encode_to_string(reply), "application/json");
    }
    auto limited = daxo::standin::ScriptedReply::text(429, "{}", "application/json");
    limited.headers.push_back({"Retry-After", "120"});
    return limited;
  });
  IdentityRequestContext context = default_identity_request_context();
  context.device_description = fake_device;
  context.now_secs = [] { return kNow; };
  std::atomic<std::uint64_t> back_off{0};
  context.login_retry_not_before = &back_off;

  RObj login;
  login.p3 = {"ann@example.com", "hunter2"};
  auto runtime = daxo::quorrel_app::native_services::native_runtime();
  auto reply = daxo::async::block_on(
      *runtime, identity_request(IdentityEndpoint(server.base_url()), "EAAPI_Login", login, context));
  ASSERT_TRUE(reply.ok()) << reply.error().to_string();
  EXPECT_EQ(reply->req, "EAAPI_Login");
  EXPECT_EQ(reply->p1, "Success");

  auto limited = daxo::async::block_on(
      *runtime, identity_request(IdentityEndpoint(server.base_url()), "EAAPI_Login", login, context));
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(), ui_text(kTooManySignIns));
  EXPECT_EQ(back_off.load(), static_cast<std::uint64_t>(kNow + 120));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api");
}

}  // namespace
}  // namespace daxo_app_shared::zrcore
