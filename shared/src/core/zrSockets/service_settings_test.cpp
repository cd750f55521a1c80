// Service settings: environment over file, the file's strict form, address
// checks (https except loopback) and user-info kept out of shown texts.
#include "core/zrSockets/service_settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/zrSockets/url.hpp"
#include "standin/temp_dir.hpp"

namespace daxo_app_shared {
namespace {

ServiceEnvironment env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ServiceSettings, EnvironmentOverridesTheFileAndBlankVariablesDoNot) {
  daxo::standin::TempDir dir;
  write_file(
      dir.path() / "cfg/tovracal/services.json",
      R"({"app_server":"https://file.example","identity_server":"https://id.example","media_host":null,"extra":[1]})");
  auto load = load_service_settings(env_of({{"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
                                            {"DAXO_APP_SERVER_URL", "https://env.example"},
                                            {"DAXO_IDENTITY_SERVER_URL", "   "}}));
  EXPECT_FALSE(load.file_problem.has_value());
  EXPECT_EQ(load.settings.app_server, "https://env.example");
  EXPECT_EQ(load.settings.identity_server, "https://id.example");
  EXPECT_EQ(load.settings.media_host, "");
}

TEST(ServiceSettings, GoogleAuthorizationHostFromFileOrEnvironmentElseGoogles) {
  daxo::standin::TempDir dir;
  write_file(dir.path() / "cfg/tovracal/services.json", R"({"google_auth_host":" auth.example.org "})");
  auto load = load_service_settings(env_of({{"XDG_CONFIG_HOME", (dir.path() / "cfg").string()}}));
  EXPECT_EQ(google_auth_host(load.settings), "auth.example.org");
  load = load_service_settings(env_of({{"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
                                       {"DAXO_GOOGLE_AUTH_HOST", "127.0.0.1"}}));
  EXPECT_EQ(google_auth_host(load.settings), "127.0.0.1");
  EXPECT_EQ(google_auth_host(ServiceSettings{}), "accounts.google.com");
}

TEST(ServiceSettings, FileLocationFallsBackToHomeAndAMissingFileIsNoProblem) {
  EXPECT_EQ(service_settings_file_path(env_of({{"HOME", "/h"}})), "/h/.config/tovracal/services.json");
  EXPECT_EQ(service_settings_file_path(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "relative"}})),
            "/h/.config/tovracal/services.json");
  EXPECT_EQ(service_settings_file_path(env_of({})), std::nullopt);
  daxo::standin::TempDir dir;
  auto load = load_service_settings(env_of({{"HOME", dir.path().string()}}));
  EXPECT_FALSE(load.file_problem.has_value());
  EXPECT_EQ(load.settings, ServiceSettings{});
}

TEST(ServiceSettings, BrokenFileIsReportedAndIgnoredButTheEnvironmentStillApplies) {
  daxo::standin::TempDir dir;
  for (const char* text : {R"({"app_server":"https://a","app_server":"https://b"})", R"({"app_server":5})",
                           "[\"https://a\"]", "{\"app_server\":\"https://a\"} x", "{"}) {
    write_file(dir.path() / ".config/tovracal/services.json", text);
    auto load = load_service_settings(
        env_of({{"HOME", dir.path().string()}, {"DAXO_MEDIA_HOST_URL", "https://media.example"}}));
    ASSERT_TRUE(load.file_problem.has_value()) << text;
    EXPECT_EQ(load.settings.app_server, "") << text;
    EXPECT_EQ(load.settings.media_host, "https://media.example");
  }
  // A folder where the file should be: a read error, not a crash.
  std::filesystem::remove(dir.path() / ".config/tovracal/services.json");
  std::filesystem::create_directories(dir.path() / ".config/tovracal/services.json");
  auto load = load_service_settings(env_of({{"HOME", dir.path().string()}}));
  EXPECT_TRUE(load.file_problem.has_value());
}

// Standard error of the calls in between, captured in a file.
class StderrCapture {
 public:
  explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string take() {
    restore();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

// The process's settings tell the user about a broken file once, on standard
// error, naming the file; logging is off in the program.
TEST(ServiceSettings, BrokenFileIsToldOnStandardErrorOnceNamingTheFile) {
  daxo::standin::TempDir dir;
  const std::filesystem::path file = dir.path() / "cfg" / "tovracal" / "services.json";
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = saved_config ? std::optional<std::string>(saved_config) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
  for (const char* text : {"{\"app_server\": \"https://a.example\",", "not json", "{\"app_server\":5}"}) {
    write_file(file, text);
    set_service_settings_for_tests(std::nullopt);
    StderrCapture capture(dir.path() / "stderr.txt");
    const ServiceSettings first = service_settings();
    (void)service_settings();
    const std::string told = capture.take();
    EXPECT_EQ(first.app_server, "") << text;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_EQ(told.rfind("ignoring " + file.string() + ": the service settings file is not", 0), 0u) << told;
  }
  // A good file and a missing one say nothing.
  for (bool present : {true, false}) {
    if (present) write_file(file, R"({"app_server":"https://a.example"})");
    else std::filesystem::remove(file);
    set_service_settings_for_tests(std::nullopt);
    StderrCapture capture(dir.path() / "stderr.txt");
    EXPECT_EQ(service_settings().app_server, present ? "https://a.example" : "");
    EXPECT_EQ(capture.take(), "") << present;
  }
  set_service_settings_for_tests(std::nullopt);
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST(ServiceSettings, AddressChecks) {
  ServiceSettings s;
  auto check = [&](std::string value, ServiceAddress which = ServiceAddress::AppServer) {
    s.app_server = s.notification_websocket = std::move(value);
    return checked_service_address(s, which);
  };
  EXPECT_TRUE(check("https://cal.example").ok());
  EXPECT_TRUE(check("http://127.0.0.1:8080").ok());
  EXPECT_TRUE(check("http://127.9.0.1").ok());
  EXPECT_TRUE(check("http://localhost:1").ok());
  EXPECT_TRUE(check("http://[::1]:9").ok());
  EXPECT_TRUE(check("wss://rt.example/ws", ServiceAddress::NotificationWebSocket).ok());
  EXPECT_TRUE(check("ws://127.0.0.1:5/ws", ServiceAddress::NotificationWebSocket).ok());

  auto empty = check("  ");
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().to_string().find("DAXO_APP_SERVER_URL"), std::string::npos);
  auto plain = check("http://user:secret@cal.example");
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.error().to_string().find("must use https"), std::string::npos);
  EXPECT_EQ(plain.error().to_string().find("secret"), std::string::npos);
  EXPECT_FALSE(check("http://128.0.0.1").ok());
  EXPECT_FALSE(check("http://127.0.0.1.evil.example").ok());
  EXPECT_FALSE(check("ws://rt.example", ServiceAddress::NotificationWebSocket).ok());
  EXPECT_FALSE(check("https://rt.example", ServiceAddress::NotificationWebSocket).ok());
  EXPECT_FALSE(check("cal.example").ok());
}

TEST(ServiceSettings, ErrorsNameTheSettingAndNeverEchoAnAddressThatDoesNotParse) {
  auto check = [](std::string value, ServiceAddress which) {
    ServiceSettings settings;
    settings.app_server = settings.notification_websocket = std::move(value);
    return checked_service_address(settings, which);
  };
  struct Case {
    const char* value;
    ServiceAddress which;
    const char* text;
  } cases[] = {
      // The password's "#" ends the authority early: the text does not parse.
      {"http://user:p#w@cal.example/", ServiceAddress::AppServer,
       "DAXO_APP_SERVER_URL is not a valid address: invalid port number"},
      {"cal.example", ServiceAddress::AppServer,
       "DAXO_APP_SERVER_URL is not a valid address: relative URL without a base"},
      {"mailto:a@b", ServiceAddress::AppServer,
       "DAXO_APP_SERVER_URL is not a valid address: the address has no host"},
      // Parsed, but not allowed: shown without user-info, query and fragment.
      {"http://user:secret@cal.example/p?sig=1#access_token=2", ServiceAddress::AppServer,
       "DAXO_APP_SERVER_URL must use https (plain http only on a loopback address): http://cal.example/p"},
      {"ws://u:p@rt.example/ws?k=1", ServiceAddress::NotificationWebSocket,
       "DAXO_NOTIFICATION_WS_URL must use wss (plain ws only on a loopback address): ws://rt.example/ws"},
      // Parsed, but an "@" after the host: a password split by its "/" would
      // go out as the path. Refused, and not shown.
      {"https://user:12/Qv7@cal.example/", ServiceAddress::AppServer,
       "DAXO_APP_SERVER_URL is not a valid address: it cannot be read without doubt (percent-encode \"@\", "
       "\"/\", \"?\" and \"#\" in the user name and password)"},
      {"wss://rt.example/x?next=p@w", ServiceAddress::NotificationWebSocket,
       "DAXO_NOTIFICATION_WS_URL is not a valid address: it cannot be read without doubt (percent-encode "
       "\"@\", \"/\", \"?\" and \"#\" in the user name and password)"},
  };
  for (const Case& c : cases) {
    auto checked = check(c.value, c.which);
    ASSERT_FALSE(checked.ok()) << c.value;
    EXPECT_EQ(checked.error().to_string(), c.text);
  }
}

TEST(Url, ParsesAndResolvesLikeTheUrlStandardForServiceAddresses) {
  auto u = parse_absolute_url("HTTPS://User:Pw@Cal.Example:443/base/path?q=1#frag");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "cal.example");
  EXPECT_EQ(u->port, std::nullopt);  // the default port is dropped
  auto r = resolve_absolute_path(*u, "/api/x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->serialize(), "https://User:Pw@cal.example/api/x");
  EXPECT_EQ(parse_absolute_url("http://h:8080")->serialize(), "http://h:8080/");
  EXPECT_FALSE(parse_absolute_url("http://h:99999").ok());
  EXPECT_FALSE(parse_absolute_url("http://").ok());
  EXPECT_FALSE(parse_absolute_url("http://a b").ok());
  EXPECT_FALSE(parse_absolute_url("/relative").ok());
  auto mail = parse_absolute_url("mailto:someone@example.com");
  ASSERT_TRUE(mail.ok());
  EXPECT_FALSE(resolve_absolute_path(*mail, "/api").ok());
}

}  // namespace
}  // namespace daxo_app_shared
