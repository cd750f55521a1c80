#include "core/zrSockets/transport.hpp"

#include <limits>
#include <mutex>
#include <utility>

#include "async_runtime/ui_wake.hpp"
#include "core/zrSockets/service_settings.hpp"
#include "core/zrSockets/url.hpp"
#include "languages/response_messages.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared {

namespace ns = daxo::quorrel_app::native_services;

namespace {

constexpr std::string_view kLogTarget = "daxo_app_shared::zrsockets";

struct NoticeSlot {
  std::mutex lock;
  std::optional<std::string> notice;
};

NoticeSlot& notice_slot() {
  static NoticeSlot* s = new NoticeSlot();
  return *s;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Plain http is allowed only to loopback hosts; everything else must be https.
bool transport_allowed(const ParsedUrl& url) {
  return url.scheme == "https" || (url.scheme == "http" && is_loopback_host(url.host));
}

daxo::Result<std::string> url_with_path(std::string_view base_url, std::string_view path,
                                        std::string_view what) {
  std::string_view trimmed = daxo::trim_unicode_whitespace(base_url);
  if (trimmed.empty()) {
    return daxo::make_error_with_context(
        "zrSockets base_url is empty",
        daxo::make_error_owned("no service address is configured: set the DAXO_*_URL variables or "
                               "tovracal/services.json in the configuration folder"));
  }
  // A base that does not parse is not echoed (it may be a password split
  // somewhere else): the parser's reason says what is wrong.
  auto base = parse_absolute_url(trimmed);
  if (!base.ok()) return daxo::make_error_with_context("invalid base URL", base.error());
  auto resolved = resolve_absolute_path(*base, path);
  if (!resolved.ok()) {
    return daxo::make_error_with_context("failed to build API URL for " + std::string(what),
                                         resolved.error());
  }
  if (!transport_allowed(*resolved)) {
    return daxo::make_error_with_context(
        "invalid base URL: " + daxo::shown_address(trimmed),
        daxo::make_error_static("https is required (plain http only on a loopback address)"));
  }
  return resolved->serialize();
}

}  // namespace

ServiceClient make_app_service_client() { return ServiceClient{service_settings().app_server, 30}; }

std::string zrsockets_service_path(std::string_view operation) {
  std::string_view prefix = "/api/";
  if (starts_with(operation, "VHAPI_Auth_")) {
    prefix = "/api/auth/";
  } else if (starts_with(operation, "VHAPI_Directory_")) {
    prefix = "/api/pendrix/";
  } else if (starts_with(operation, "VHAPI_UserSettings_")) {
    prefix = "/api/usersettings/";
  } else if (starts_with(operation, "EAAPI_")) {
    prefix = "/api/auth/";
  } else if (starts_with(operation, "VAPI_")) {
    prefix = "/api/veltan/";
  }
  std::string path(prefix);
  path += operation;
  return path;
}

daxo::Result<std::string> zrsockets_service_url(std::string_view base_url, std::string_view operation) {
  return url_with_path(base_url, zrsockets_service_path(operation), operation);
}

daxo::Result<std::string> zrsockets_api_url(std::string_view base_url) {
  return url_with_path(base_url, "/api", "/api");
}

daxo::async::Task<daxo::Result<HttpJsonResponse>> zrsockets_http_post(ServiceClient client, std::string url,
                                                                      std::string body,
                                                                      std::vector<HttpHeader> headers,
                                                                      std::string operation,
                                                                      std::string description) {
  return zrsockets_http_post(std::move(client), std::move(url), std::move(body), std::move(headers),
                             std::move(operation), std::move(description), std::numeric_limits<std::size_t>::max());
}

daxo::async::Task<daxo::Result<HttpJsonResponse>> zrsockets_http_post(ServiceClient client, std::string url,
                                                                      std::string body,
                                                                      std::vector<HttpHeader> headers,
                                                                      std::string operation,
                                                                      std::string description,
                                                                      std::size_t max_body_bytes,
                                                                      bool fresh_connection) {
  // The handle is held until the request ends.
  std::shared_ptr<const ns::NativeServices> services = native_services();
  if (!services || !services->network) {
    co_return daxo::make_error_static("DAXO runtime network service is unavailable");
  }
  const std::string shown = daxo::shown_address(url);
  // Last guard before anything leaves the process: no plain http beyond loopback.
  if (auto parsed = parse_absolute_url(url); !parsed.ok() || !transport_allowed(*parsed)) {
    co_return daxo::make_error_with_context(
        "HTTP POST failed for " + shown,
        parsed.ok() ? daxo::make_error_static("https is required (plain http only on a loopback address)")
                    : parsed.error());
  }
  ns::HttpRequest request("POST", std::move(url), std::move(headers), std::move(body),
                          std::chrono::seconds(client.timeout_secs));
  if (max_body_bytes != std::numeric_limits<std::size_t>::max()) request.max_body_bytes = max_body_bytes;
  request.fresh_connection = fresh_connection;
  const auto started = std::chrono::steady_clock::now();
  daxo::Result<HttpJsonResponse> response = co_await services->network->request_json(std::move(request));
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  if (!response.ok()) {
    DAXO_LOG(Debug, kLogTarget,
             "post failed op=" + operation + " elapsed_ms=" + std::to_string(elapsed_ms) + " request=\"" +
                 description + "\" error=\"" + response.error().to_string() + "\"");
    co_return daxo::make_error_with_context("HTTP POST failed for " + shown, std::move(response).error());
  }
  DAXO_LOG(Debug, kLogTarget,
           "post op=" + operation + " status=" + std::to_string(response->status) +
               " elapsed_ms=" + std::to_string(elapsed_ms) + " request=\"" + description + "\"");
  co_return response;
}

daxo::async::Task<daxo::Result<HttpJsonResponse>> zrsockets_post_robj(ServiceClient client, std::string url,
                                                                      std::string body, std::string operation,
                                                                      std::string description) {
  return zrsockets_http_post(std::move(client), std::move(url), std::move(body), {}, std::move(operation),
                             std::move(description));
}

std::optional<std::string> update_required_notice(const RObj& reply) {
  if (reply.p1 != "Fail") return std::nullopt;
  if (reply.p2 != "APP_UPDATE_REQUIRED" && reply.p2 != "200014" && reply.p2 != "210001") return std::nullopt;
  std::string notice = "APP_UPDATE_REQUIRED:";
  if (!reply.p3.empty()) notice += reply.p3.front();
  return notice;
}

void note_app_update_required(const RObj& reply) {
  std::optional<std::string> notice = update_required_notice(reply);
  if (!notice) return;
  {
    std::lock_guard guard(notice_slot().lock);
    notice_slot().notice = std::move(notice);
  }
  wake_ui_thread();
}

std::optional<std::string> take_app_update_required_notice() {
  std::lock_guard guard(notice_slot().lock);
  return std::exchange(notice_slot().notice, std::nullopt);
}

bool app_update_required_notice_waiting() {
  std::lock_guard guard(notice_slot().lock);
  return notice_slot().notice.has_value();
}

std::string response_message_for_code_in(const RObj& reply, std::string_view fallback, AppLanguage language) {
  if (reply.p1 != "Fail") return std::string(fallback);
  std::string_view code = daxo::trim_unicode_whitespace(reply.p2);
  if (code.size() != 6) return std::string(fallback);
  for (char c : code) {
    if (c < '0' || c > '9') return std::string(fallback);
  }
  if (response_kind_for_code(code) == ResponseKind::Failure) {
    if (std::optional<std::string_view> text = response_text_for_code(code, language))
      return std::string(*text);
  }
  std::string out(generic_failure_text(language));
  out += language == AppLanguage::En ? " (code " : " (";
  out += code;
  out += ")";
  return out;
}

std::string response_message_for_code(const RObj& reply, std::string_view fallback) {
  return response_message_for_code_in(reply, fallback, local_settings().language);
}

}  // namespace daxo_app_shared
