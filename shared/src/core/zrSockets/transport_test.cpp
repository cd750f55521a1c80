// The transport against the services stand-in over real HTTP: service URLs,
// raw replies whatever the status, failures, the update-required notice and
// the texts of failed replies.
#include "core/zrSockets/transport.hpp"

#include <gtest/gtest.h>

#include "core/zrSockets/service_settings.hpp"
#include "languages/response_messages.hpp"
#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_async/runtime.hpp"
#include "standin/secret_addresses.hpp"
#include "standin/services/services_standin.hpp"
#include "standin/services/test_native_services.hpp"

namespace daxo_app_shared {
namespace {

using daxo::standin::ServiceReply;

TEST(ServiceUrl, PathTableAndBaseHandling) {
  struct Case {
    const char* operation;
    const char* path;
  } cases[] = {
      {"VHAPI_Auth_SignOut", "/api/auth/VHAPI_Auth_SignOut"},
      {"VHAPI_Directory_ListMyWorkspaces", "/api/pendrix/VHAPI_Directory_ListMyWorkspaces"},
      {"VHAPI_UserSettings_ListMySettings", "/api/usersettings/VHAPI_UserSettings_ListMySettings"},
      {"EAAPI_GetAccountIdentity", "/api/auth/EAAPI_GetAccountIdentity"},
      {"VAPI_CreateEvent", "/api/veltan/VAPI_CreateEvent"},
      {"API_ProfileBasic", "/api/API_ProfileBasic"},
      {"VHAPI_Other", "/api/VHAPI_Other"},
      {"VAPI_", "/api/veltan/VAPI_"},
      {"vapi_lower", "/api/vapi_lower"},
  };
  for (const Case& c : cases) {
    auto url = zrsockets_service_url("https://cal.example", c.operation);
    ASSERT_TRUE(url.ok()) << c.operation;
    EXPECT_EQ(*url, std::string("https://cal.example") + c.path);
  }
  EXPECT_EQ(*zrsockets_service_url("https://cal.example:8443/base/x?q=1#f", "VAPI_ListCalendars"),
            "https://cal.example:8443/api/veltan/VAPI_ListCalendars");
  EXPECT_EQ(*zrsockets_service_url("  https://cal.example/\n", "VAPI_ListCalendars"),
            "https://cal.example/api/veltan/VAPI_ListCalendars");

  auto empty = zrsockets_service_url(" \t", "VAPI_X");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "zrSockets base_url is empty");
  auto bare = zrsockets_service_url("cal.example", "VAPI_X");
  ASSERT_FALSE(bare.ok());
  // A base that does not parse is not echoed; the parser says why.
  EXPECT_EQ(bare.error().to_string(), "invalid base URL: relative URL without a base");
  auto mail = zrsockets_service_url("mailto:a@b", "VAPI_X");
  ASSERT_FALSE(mail.ok());
  EXPECT_EQ(mail.error().message(), "failed to build API URL for VAPI_X");
  // Plain http only on loopback; the shown base has no user-info.
  auto plain = zrsockets_service_url("http://u:secret@cal.example", "VAPI_X");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "invalid base URL: http://cal.example");
  EXPECT_TRUE(zrsockets_service_url("http://127.0.0.1:9", "VAPI_X").ok());
  EXPECT_EQ(*zrsockets_api_url("https://id.example/ignored?x"), "https://id.example/api");
}

TEST(UpdateRequired, NoticeRulesAndTheSlotKeepsTheLatest) {
  RObj r;
  r.p1 = "Fail";
  r.p2 = "210001";
  r.p3 = {"3.1.0", "x"};
  EXPECT_EQ(update_required_notice(r), "APP_UPDATE_REQUIRED:3.1.0");
  r.p3.clear();
  r.p2 = "APP_UPDATE_REQUIRED";
  EXPECT_EQ(update_required_notice(r), "APP_UPDATE_REQUIRED:");
  r.p2 = " 200014";
  EXPECT_EQ(update_required_notice(r), std::nullopt);
  r.p2 = "200014";
  r.p1 = "Success";
  EXPECT_EQ(update_required_notice(r), std::nullopt);

  daxo::standin::TestNativeServices test;
  install_native_services(test.services);
  (void)take_app_update_required_notice();
  RObj a;
  a.p1 = "Fail";
  a.p2 = "200014";
  a.p3 = {"1.0"};
  RObj b = a;
  b.p3 = {"2.0"};
  RObj none = a;
  none.p2 = " 200014";
  const std::size_t wakes = test.waker->wakes();
  note_app_update_required(a);
  note_app_update_required(b);
  note_app_update_required(none);
  EXPECT_EQ(test.waker->wakes(), wakes + 2);
  EXPECT_EQ(take_app_update_required_notice(), "APP_UPDATE_REQUIRED:2.0");
  EXPECT_EQ(take_app_update_required_notice(), std::nullopt);
  clear_native_services();
}

TEST(ResponseMessage, CodesNoticesAndFallbacks) {
  RObj r;
  r.p1 = "Fail";
  r.p2 = " 200003\n";
  EXPECT_EQ(response_message_for_code_in(r, "fb", AppLanguage::En),
            "Your session is invalid or expired. Sign in again.");
  r.p2 = "12345";
  EXPECT_EQ(response_message_for_code_in(r, "fb", AppLanguage::En), "fb");
  r.p2 = "12345a";
  EXPECT_EQ(response_message_for_code_in(r, "fb", AppLanguage::En), "fb");
  r.p2 = "999999";
  const std::string generic(generic_failure_text(AppLanguage::En));
  EXPECT_EQ(response_message_for_code_in(r, "fb", AppLanguage::En), generic + " (code 999999)");
  EXPECT_EQ(response_message_for_code_in(r, "fb", AppLanguage::De),
            std::string(generic_failure_text(AppLanguage::De)) + " (999999)");
  // Every other language: its own texts for a known code and for an unknown
  // one.
  for (std::size_t l = 0; l < kAppLanguageCount; ++l) {
    const auto language = static_cast<AppLanguage>(l);
    if (language == AppLanguage::En) continue;
    r.p2 = "200003";
    std::string known = response_message_for_code_in(r, "fb", language);
    EXPECT_EQ(known, *response_text_for_code("200003", language));
    EXPECT_NE(known, response_message_for_code_in(r, "fb", AppLanguage::En));
    r.p2 = "999999";
    std::string unknown = response_message_for_code_in(r, "fb", language);
    EXPECT_EQ(unknown, std::string(generic_failure_text(language)) + " (999999)");
    EXPECT_NE(generic_failure_text(language), generic_failure_text(AppLanguage::En));
  }
  r.p2 = "999999";
  // A "Fail" reply never shows a success or operator message as its outcome.
  for (const char* code : {"200000", "210075", "210134", "210332"}) {
    r.p2 = code;
    EXPECT_EQ(response_message_for_code_in(r, "fb", AppLanguage::En), generic + " (code " + code + ")")
        << code;
  }
  r.p1 = "Success";
  r.p2 = "200003";
  EXPECT_EQ(response_message_for_code_in(r, "fb", AppLanguage::En), "fb");
  // Without native services the settings language is English.
  r.p1 = "Fail";
  r.p2 = "999999";
  EXPECT_EQ(response_message_for_code(r, "fb"), generic + " (code 999999)");
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { install_native_services(test.services); }
  void TearDown() override { clear_native_services(); }

  daxo::Result<HttpJsonResponse> post(const std::string& operation, const RObj& request,
                                      std::uint64_t timeout_secs = 30) {
    auto url = zrsockets_service_url(standin.base_url(), operation);
    EXPECT_TRUE(url.ok());
    auto body = robj_encode_to_string(request);
    return daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(),
                                 zrsockets_post_robj(ServiceClient{standin.base_url(), timeout_secs}, *url,
                                                     std::move(*body), operation, operation + " send"));
  }

  daxo::standin::TestNativeServices test;
  daxo::standin::ServicesStandIn standin;
};

TEST_F(TransportTest, PostsTheEnvelopeAndReturnsAnyStatusRaw) {
  standin.push_reply("VAPI_ListCalendars", ServiceReply::success("VAPI_ListCalendars", {"c1"}));
  RObj fail;
  fail.req = "VAPI_ListCalendars";
  fail.p1 = "Fail";
  fail.p2 = "210001";
  fail.p3 = {"9.9.9"};
  standin.push_reply("VAPI_ListCalendars", ServiceReply::envelope(fail, 500));
  RObj request;
  request.req = "VAPI_ListCalendars";
  request.p1 = "user";
  request.token = "";

  auto ok = post("VAPI_ListCalendars", request);
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(robj_decode(ok->body)->p3, std::vector<std::string>{"c1"});

  auto failed = post("VAPI_ListCalendars", request);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, 500);
  auto decoded = robj_decode(failed->body);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, fail);
  // The caller's next step: the reply's update-required notice reaches the host's slot.
  (void)take_app_update_required_notice();
  note_app_update_required(*decoded);
  EXPECT_EQ(take_app_update_required_notice(), "APP_UPDATE_REQUIRED:9.9.9");
  EXPECT_EQ(response_message_for_code(*decoded, "fb"), "A newer app version is required to continue.");

  auto calls = standin.calls_of("VAPI_ListCalendars");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/api/veltan/VAPI_ListCalendars");
  EXPECT_EQ(calls[0].http.method, "POST");
  EXPECT_EQ(calls[0].request, request);
  EXPECT_EQ(calls[0].http.body, *robj_encode_to_string(request));
  // No header of the transport's own beyond the JSON content type.
  EXPECT_FALSE(calls[0].http.has_header("Authorization"));
  EXPECT_NE(calls[0].http.header("Content-Type").value_or("").find("application/json"), std::string::npos);
}

TEST_F(TransportTest, ExtraHeadersGoOutInTheCallersOrder) {
  standin.push_reply("VAPI_X", ServiceReply::success("VAPI_X"));
  std::vector<HttpHeader> headers;
  headers.emplace_back("X-B", "2");
  headers.emplace_back("X-A", "1");
  auto url = zrsockets_service_url(standin.base_url(), "VAPI_X");
  auto response = daxo::async::block_on(*daxo::quorrel_app::native_services::native_runtime(),
                                        zrsockets_http_post(ServiceClient(standin.base_url()), *url, "{}",
                                                            std::move(headers), "VAPI_X", "VAPI_X"));
  ASSERT_TRUE(response.ok());
  auto calls = standin.calls_of("VAPI_X");
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> names;
  for (const auto& h : calls[0].http.headers) {
    if (h.name == "X-A" || h.name == "X-B") names.push_back(h.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"X-B", "X-A"}));
}

TEST_F(TransportTest, NetworkFailuresAreErrorsWithTheUrlAndTheCause) {
  standin.push_reply("API_ProfileBasic", ServiceReply::dropped());
  standin.push_reply("API_ProfileBasic",
                     ServiceReply::success("API_ProfileBasic").with_delay(std::chrono::milliseconds(3000)));
  RObj request;
  request.req = "API_ProfileBasic";
  auto dropped = post("API_ProfileBasic", request);
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().message(),
            "HTTP POST failed for " + standin.base_url() + "/api/API_ProfileBasic");
  ASSERT_NE(dropped.error().source(), nullptr);

  // A one-second time-out of the service client ends the slow exchange.
  auto slow = post("API_ProfileBasic", request, 1);
  ASSERT_FALSE(slow.ok());
  const std::string text = slow.error().to_string();
  EXPECT_TRUE(text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos)
      << text;
}

TEST_F(TransportTest, MalformedReplyFailsToDecode) {
  standin.push_reply("VAPI_X", ServiceReply::malformed("{\"req\":1}"));
  RObj request;
  request.req = "VAPI_X";
  auto response = post("VAPI_X", request);
  ASSERT_TRUE(response.ok());
  auto decoded = robj_decode(response->body);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message(), "failed to decode RObj from JSON");
}

TEST(TransportWithoutServices, FailsAtOnceAndSendsNothing) {
  clear_native_services();
  daxo::standin::ServicesStandIn standin;
  auto runtime = daxo::quorrel_app::native_services::native_runtime();
  auto result = daxo::async::block_on(
      *runtime, zrsockets_post_robj(ServiceClient{standin.base_url(), 30},
                                    standin.base_url() + "/api/veltan/VAPI_X", "{}", "VAPI_X", "VAPI_X"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "DAXO runtime network service is unavailable");
  EXPECT_TRUE(standin.calls().empty());
}

TEST_F(TransportTest, RefusesPlainHttpBeyondLoopbackBeforeSending) {
  auto result = daxo::async::block_on(
      *daxo::quorrel_app::native_services::native_runtime(),
      zrsockets_post_robj(ServiceClient{"", 30}, "http://user:pw@cal.example/api/x", "{}", "API_x", "API_x"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "HTTP POST failed for http://cal.example/api/x");
}

// Every path of the transport and the settings that names an address: the
// settings check (every address setting), the service URL and the POST's last
// guard. None of their texts holds a secret of the address.
TEST_F(TransportTest, NoErrorTextShowsASecretOfTheAddress) {
  std::size_t failures = 0;
  for (const char* scheme : {"https", "http", "wss", "ws"}) {
    for (const char* host : {"cal.example", "127.0.0.1:8080"}) {
      for (const std::string& address : daxo::standin::addresses_with_secret_marker(scheme, host)) {
        auto no_marker = [&](const daxo::Error& error) {
          ++failures;
          EXPECT_EQ(error.to_string().find(daxo::standin::kSecretMarker), std::string::npos)
              << address << "\n"
              << error.to_string();
        };
        for (ServiceAddress which : {ServiceAddress::AppServer, ServiceAddress::IdentityServer,
                                     ServiceAddress::NotificationWebSocket, ServiceAddress::MediaHost}) {
          ServiceSettings settings;
          settings.app_server = settings.identity_server = settings.notification_websocket =
              settings.media_host = address;
          auto checked = checked_service_address(settings, which);
          if (!checked.ok()) no_marker(checked.error());
        }
        auto url = zrsockets_service_url(address, "VAPI_X");
        if (!url.ok()) no_marker(url.error());
        if (std::string_view(scheme) == "http" && std::string_view(host) == "cal.example") {
          auto posted = daxo::async::block_on(
              *daxo::quorrel_app::native_services::native_runtime(),
              zrsockets_post_robj(ServiceClient{"", 30}, address, "{}", "API_x", "API_x"));
          ASSERT_FALSE(posted.ok()) << address;
          no_marker(posted.error());
        }
      }
    }
  }
  EXPECT_GT(failures, 1000u);
}

}  // namespace
}  // namespace daxo_app_shared
