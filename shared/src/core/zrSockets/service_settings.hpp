// The addresses of the maker's services and the Google client identity.
//
// Each value is read once per process: from its DAXO_ environment variable
// when that is set and not blank, else from the JSON file
// "$XDG_CONFIG_HOME/tovracal/services.json" (XDG_CONFIG_HOME unset or not
// absolute: "$HOME/.config"). A missing file is no error: its values are
// empty. A file that cannot be read or parsed is reported once, as one line
// on standard error that names the file and to the log, and treated as empty, so a broken file never stops the program; requests that
// need an address that is not configured then fail with a clear message.
//
// Addresses must use https (wss for the WebSocket); plain http (ws) is
// accepted only for loopback hosts, which the tests use. Addresses shown in
// errors and logs go through daxo::redacted_address: never their user-info,
// query or fragment, and an address that does not parse is not shown at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared {

struct ServiceSettings {
  std::string app_server;              // DAXO_APP_SERVER_URL, "app_server"
  std::string identity_server;         // DAXO_IDENTITY_SERVER_URL, "identity_server"
  std::string notification_websocket;  // DAXO_NOTIFICATION_WS_URL, "notification_websocket"
  std::string media_host;              // DAXO_MEDIA_HOST_URL, "media_host"
  std::string google_client_id;        // DAXO_GOOGLE_CLIENT_ID, "google_client_id"
  std::string google_client_secret;    // DAXO_GOOGLE_CLIENT_SECRET, "google_client_secret"
  // Google's OAuth and Calendar endpoints; blank means Google's published
  // address (`service_address_default`).
  std::string google_authorization_endpoint;  // DAXO_GOOGLE_AUTHORIZATION_ENDPOINT
  std::string google_token_endpoint;          // DAXO_GOOGLE_TOKEN_ENDPOINT
  std::string google_userinfo_endpoint;       // DAXO_GOOGLE_USERINFO_ENDPOINT
  std::string google_calendar_api_base;       // DAXO_GOOGLE_CALENDAR_API_BASE (no trailing "/")
  // The notification service's request address (its "/api"), a setting of
  // its own: it is not derived from the application server's address.
  std::string notification_api;  // DAXO_NOTIFICATION_API_URL, "notification_api"
  friend bool operator==(const ServiceSettings&, const ServiceSettings&) = default;
};

// Values are the settings' positions in the field table (4 and 5 are the
// client id and secret).
enum class ServiceAddress {
  AppServer = 0,
  IdentityServer = 1,
  NotificationWebSocket = 2,
  MediaHost = 3,
  GoogleAuthorization = 6,
  GoogleToken = 7,
  GoogleUserinfo = 8,
  GoogleCalendarApi = 9,
  NotificationApi = 10,
};
// The address used when the setting is blank: Google's published endpoints
// for the four Google addresses, empty (not configured) for the others.
std::string_view service_address_default(ServiceAddress which) noexcept;

// The environment variable and the file key of an address.
std::string_view service_address_variable(ServiceAddress which) noexcept;
std::string_view service_address_file_key(ServiceAddress which) noexcept;
const std::string& service_address_value(const ServiceSettings& settings, ServiceAddress which) noexcept;

// Reads one environment variable; nullopt when unset.
using ServiceEnvironment = std::function<std::optional<std::string>(const char* name)>;

// The settings file's path for an environment; nullopt without HOME and
// without an absolute XDG_CONFIG_HOME.
std::optional<std::string> service_settings_file_path(const ServiceEnvironment& environment);

// Parses the settings file's text: one JSON object whose known keys hold
// strings (or null); unknown keys are skipped; duplicates, other types and
// malformed JSON fail with the line and column.
daxo::Result<ServiceSettings> parse_service_settings_file(std::string_view text);

// Reads the settings from an environment and the file it points at. Problems
// with the file are returned as `file_problem` (and the file's values are then
// empty); the environment still applies.
struct ServiceSettingsLoad {
  ServiceSettings settings;
  std::optional<daxo::Error> file_problem;
};
ServiceSettingsLoad load_service_settings(const ServiceEnvironment& environment);

// The process's settings, read on the first call from the process environment
// (the program makes that call at start, so a broken file is reported then).
ServiceSettings service_settings();
// Test support: replaces the process's settings (read no more from the
// environment), or with nullopt forgets them so the next call reads again.
void set_service_settings_for_tests(std::optional<ServiceSettings> settings);

// Whether a host (as in a URL's authority, lower case, IPv6 in brackets) is a
// loopback address: "localhost", 127.0.0.0/8 in dotted decimal, or [::1].
bool is_loopback_host(std::string_view host) noexcept;

// A configured address checked for use: trimmed, absolute, https (or wss when
// `websocket`), or http (ws) on a loopback host. Fails with a message that
// names the setting when the address is not configured or not allowed.
daxo::Result<std::string> checked_service_address(const ServiceSettings& settings, ServiceAddress which);

}  // namespace daxo_app_shared
