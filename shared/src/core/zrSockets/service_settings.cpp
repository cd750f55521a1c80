#include "core/zrSockets/service_settings.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json/strict_json.hpp"
#include "core/zrSockets/url.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared {

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::service_settings";

struct SettingField {
  const char* variable;
  std::string_view file_key;
  std::string ServiceSettings::*member;
};

constexpr std::array<SettingField, 13> kFields{{
    {"DAXO_APP_SERVER_URL", "app_server", &ServiceSettings::app_server},
    {"DAXO_IDENTITY_SERVER_URL", "identity_server", &ServiceSettings::identity_server},
    {"DAXO_NOTIFICATION_WS_URL", "notification_websocket", &ServiceSettings::notification_websocket},
    {"DAXO_MEDIA_HOST_URL", "media_host", &ServiceSettings::media_host},
    {"DAXO_GOOGLE_CLIENT_ID", "google_client_id", &ServiceSettings::google_client_id},
    {"DAXO_GOOGLE_CLIENT_SECRET", "google_client_secret", &ServiceSettings::google_client_secret},
    {"DAXO_GOOGLE_AUTHORIZATION_ENDPOINT", "google_authorization_endpoint",
     &ServiceSettings::google_authorization_endpoint},
    {"DAXO_GOOGLE_TOKEN_ENDPOINT", "google_token_endpoint", &ServiceSettings::google_token_endpoint},
    {"DAXO_GOOGLE_USERINFO_ENDPOINT", "google_userinfo_endpoint", &ServiceSettings::google_userinfo_endpoint},
    {"DAXO_GOOGLE_CALENDAR_API_BASE", "google_calendar_api_base", &ServiceSettings::google_calendar_api_base},
    {"DAXO_EXPORT_FOOTER_URL", "export_footer_url", &ServiceSettings::export_footer_url},
    {"DAXO_GOOGLE_AUTH_HOST", "google_auth_host", &ServiceSettings::google_auth_host},
    {"DAXO_NOTIFICATION_API_URL", "notification_api", &ServiceSettings::notification_api},
}};

std::size_t address_index(ServiceAddress which) noexcept { return static_cast<std::size_t>(which); }

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

struct ProcessSettings {
  std::mutex lock;
  std::optional<ServiceSettings> settings;
};

ProcessSettings& process_settings() {
  static ProcessSettings* s = new ProcessSettings();
  return *s;
}

}  // namespace

std::string_view service_address_variable(ServiceAddress which) noexcept {
  return kFields[address_index(which)].variable;
}

std::string_view service_address_file_key(ServiceAddress which) noexcept {
  return kFields[address_index(which)].file_key;
}

std::string_view service_address_default(ServiceAddress which) noexcept {
  switch (which) {
    case ServiceAddress::GoogleAuthorization: return "https://accounts.google.com/o/oauth2/v2/auth";
    case ServiceAddress::GoogleToken: return "https://oauth2.googleapis.com/token";
    case ServiceAddress::GoogleUserinfo: return "https://openidconnect.googleapis.com/v1/userinfo";
    case ServiceAddress::GoogleCalendarApi: return "https://www.googleapis.com/calendar/v3";
    default: return {};
  }
}

std::string google_auth_host(const ServiceSettings& settings) {
  const std::string_view host = daxo::trim_unicode_whitespace(settings.google_auth_host);
  return std::string(host.empty() ? kDefaultGoogleAuthHost : host);
}

const std::string& service_address_value(const ServiceSettings& settings, ServiceAddress which) noexcept {
  return settings.*(kFields[address_index(which)].member);
}

std::optional<std::string> service_settings_file_path(const ServiceEnvironment& environment) {
  std::optional<std::string> config = environment("XDG_CONFIG_HOME");
  if (!config || config->empty() || (*config)[0] != '/') {
    std::optional<std::string> home = environment("HOME");
    if (!home || home->empty()) return std::nullopt;
    config = *home + "/.config";
  }
  return *config + "/tovracal/services.json";
}

std::optional<std::string> service_data_home(const ServiceEnvironment& environment) {
  auto absolute = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = environment(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return value;
  };
  if (auto data = absolute("XDG_DATA_HOME")) return data;
  if (auto home = absolute("HOME")) return *home + "/.local/share";
  return std::nullopt;
}

daxo::Result<ServiceSettings> parse_service_settings_file(std::string_view text) {
  std::array<json::FieldSpec, kFields.size()> specs{};
  for (std::size_t i = 0; i < kFields.size(); ++i) specs[i] = json::FieldSpec{kFields[i].file_key, false};
  ServiceSettings out;
  json::JsonReader reader(text);
  if (reader.peek() != json::TokenKind::Object) {
    return daxo::make_error_with_context("the service settings file is not a JSON object",
                                         reader.type_error("a JSON object"));
  }
  daxo::Status read = json::read_object_fields(reader, specs, [&](std::size_t index) -> daxo::Status {
    if (reader.peek() == json::TokenKind::Null) return reader.read_null();
    if (reader.peek() != json::TokenKind::String) return reader.type_error("a string");
    return reader.read_string(out.*(kFields[index].member));
  });
  if (read.ok()) read = reader.expect_end();
  if (!read.ok())
    return daxo::make_error_with_context("the service settings file is not valid", read.error());
  return out;
}

ServiceSettingsLoad load_service_settings(const ServiceEnvironment& environment) {
  ServiceSettingsLoad load;
  if (std::optional<std::string> path = service_settings_file_path(environment)) {
    std::ifstream file(*path, std::ios::binary);
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      if (file.bad()) {
        load.file_problem = daxo::make_error_owned("could not read " + *path);
      } else if (auto parsed = parse_service_settings_file(text.str()); parsed.ok()) {
        load.settings = std::move(parsed).value();
      } else {
        load.file_problem = daxo::make_error_with_context("ignoring " + *path, parsed.error());
      }
    } else if (errno != ENOENT) {
      load.file_problem = daxo::make_error_owned("could not open " + *path + ": " + std::strerror(errno));
    }
  }
  for (const SettingField& field : kFields) {
    if (std::optional<std::string> value = environment(field.variable)) {
      if (!daxo::trim_unicode_whitespace(*value).empty()) load.settings.*(field.member) = std::move(*value);
    }
  }
  return load;
}

ServiceSettings service_settings() {
  ProcessSettings& p = process_settings();
  std::lock_guard guard(p.lock);
  if (!p.settings) {
    ServiceSettingsLoad load = load_service_settings(process_environment);
    if (load.file_problem) {
      const std::string problem = load.file_problem->to_string();
      DAXO_LOG(Warn, kLogTarget, "service settings file problem=\"" + problem + "\"");
      // Logging is normally off, and a user who wrote the file must learn
      // that it counts for nothing: one line on standard error, whatever
      // the path holds.
      std::string line = problem;
      for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      }
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
    p.settings = std::move(load.settings);
  }
  return *p.settings;
}

void set_service_settings_for_tests(std::optional<ServiceSettings> settings) {
  ProcessSettings& p = process_settings();
  std::lock_guard guard(p.lock);
  p.settings = std::move(settings);
}

bool is_loopback_host(std::string_view host) noexcept {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.a.b.c in dotted decimal, each part 0 to 255.
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    std::size_t dot = host.find('.', at);
    std::string_view part =
        host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > 3) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

daxo::Result<std::string> checked_service_address(const ServiceSettings& settings, ServiceAddress which) {
  const std::string_view variable = service_address_variable(which);
  const std::string_view key = service_address_file_key(which);
  std::string_view value = daxo::trim_unicode_whitespace(service_address_value(settings, which));
  if (value.empty()) value = service_address_default(which);
  if (value.empty()) {
    return daxo::make_error_owned("the service address is not configured: set " + std::string(variable) +
                                  " or \"" + std::string(key) + "\" in tovracal/services.json");
  }
  // An address that does not parse is never echoed: it may be a password
  // the parser split somewhere else. The setting and the reason are named.
  auto parsed = parse_absolute_url(value);
  if (!parsed.ok()) {
    return daxo::make_error_with_context(std::string(variable) + " is not a valid address", parsed.error());
  }
  const bool websocket = which == ServiceAddress::NotificationWebSocket;
  const std::string_view secure = websocket ? "wss" : "https";
  const std::string_view plain = websocket ? "ws" : "http";
  if (!parsed->hierarchical || parsed->host.empty()) {
    return daxo::make_error_with_context(std::string(variable) + " is not a valid address",
                                         daxo::make_error_static("the address has no host"));
  }
  // An address that cannot be shown is one whose user-info may have been
  // split by an unencoded "/", "?" or "#" (an "@" follows the authority): used
  // as it stands, the rest of the password would go out as path or query.
  const std::optional<std::string> shown = daxo::redacted_address(value);
  if (!shown) {
    return daxo::make_error_with_context(
        std::string(variable) + " is not a valid address",
        daxo::make_error_static(
            "it cannot be read without doubt (percent-encode \"@\", \"/\", \"?\" and \"#\" "
            "in the user name and password)"));
  }
  if (parsed->scheme != secure && !(parsed->scheme == plain && is_loopback_host(parsed->host))) {
    return daxo::make_error_owned(std::string(variable) + " must use " + std::string(secure) + " (plain " +
                                  std::string(plain) + " only on a loopback address): " + *shown);
  }
  return std::string(value);
}

}  // namespace daxo_app_shared
