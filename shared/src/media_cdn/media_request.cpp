#include "media_cdn/media_request.hpp"

#include "core/zrSockets/url.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared {

std::optional<MediaRequest> media_request_fields_from_reply(const RObj& reply) {
  std::string_view url = daxo::trim_unicode_whitespace(reply.p2);
  if (url.empty()) return std::nullopt;
  const RObj::Row* row = reply.p4.empty() ? nullptr : &reply.p4.front();
  MediaRequest out;
  out.url = std::string(url);
  if (row && !row->empty()) {
    out.token = (*row)[0];
  } else if (!reply.p3.empty()) {
    out.token = reply.p3[0];
  }
  std::optional<std::string> header;
  if (row && row->size() >= 2) {
    header = (*row)[1];
  } else if (reply.p3.size() >= 2) {
    header = reply.p3[1];
  }
  if (!header || daxo::trim_unicode_whitespace(*header).empty())
    header = std::string(kDefaultMediaTokenHeader);
  out.header_name = std::move(*header);
  return out;
}

bool media_token_header_known(std::string_view header_name) {
  const std::string header = daxo::ascii_lowercase(header_name);
  return header == "x-tovra-token" || header == "x-media-token";
}

bool media_address_allowed(const ParsedUrl& url, const ServiceSettings& settings) {
  if (!url.hierarchical || url.host.empty() || !url.user_info.empty()) return false;
  if (url.scheme != "https" && !(url.scheme == "http" && is_loopback_host(url.host))) return false;
  for (ServiceAddress which :
       {ServiceAddress::MediaHost, ServiceAddress::AppServer, ServiceAddress::IdentityServer}) {
    auto allowed = checked_service_address(settings, which);
    if (!allowed.ok()) continue;
    auto base = parse_absolute_url(*allowed);
    if (base.ok() && base->host == url.host && base->port == url.port && base->scheme == url.scheme) return true;
  }
  return false;
}

bool media_request_allowed(const MediaRequest& request, const ServiceSettings& settings) {
  if (!media_token_header_known(request.header_name)) return false;
  auto url = parse_absolute_url(request.url);
  return url.ok() && media_address_allowed(*url, settings);
}

std::optional<MediaRequest> media_request_from_reply(const RObj& reply, const ServiceSettings& settings) {
  std::optional<MediaRequest> request = media_request_fields_from_reply(reply);
  if (!request || !media_request_allowed(*request, settings)) return std::nullopt;
  return request;
}

std::optional<MediaRequest> media_request_from_reply(const RObj& reply) {
  return media_request_from_reply(reply, service_settings());
}

}  // namespace daxo_app_shared
