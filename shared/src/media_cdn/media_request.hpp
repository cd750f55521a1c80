// The media request named by a picture reply: where the new profile picture
// or banner can be fetched from and with which access token in which header.
//
// The reply comes from the network, and the request it names carries an
// access token, so it is only accepted when sending that token is safe: the
// header is one of the two the media service reads ("x-tovra-token",
// "X-Media-Token", any case), and the URL is https (plain http only on a
// loopback host) on the configured media host or on the host of a configured
// service address. The download checks the same again right before it sends
// the token (media_request_allowed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/robj/robj.hpp"
#include "core/zrSockets/url.hpp"
#include "core/zrSockets/service_settings.hpp"

namespace daxo_app_shared {

inline constexpr std::string_view kDefaultMediaTokenHeader = "x-tovra-token";

struct MediaRequest {
  std::string url;
  std::string token;
  std::string header_name;
  friend bool operator==(const MediaRequest&, const MediaRequest&) = default;
};

// The request as the reply names it, before any safety check: url = p2
// trimmed (blank: none); token = p4[0][0], else p3[0], else empty; header =
// p4[0][1], else p3[1], else (or when blank) "x-tovra-token".
std::optional<MediaRequest> media_request_fields_from_reply(const RObj& reply);

// Whether the token may be sent as `request` says, under `settings`.
bool media_request_allowed(const MediaRequest& request, const ServiceSettings& settings);
// Its two halves: the header is one the media service reads (any case, no
// blanks around it); the parsed address is https (http only on loopback),
// without user-info, on the media host or a service host.
bool media_token_header_known(std::string_view header_name);
bool media_address_allowed(const ParsedUrl& url, const ServiceSettings& settings);

// The checked request, under the process's service settings; none when the
// reply names none or names one that is not allowed.
std::optional<MediaRequest> media_request_from_reply(const RObj& reply);
std::optional<MediaRequest> media_request_from_reply(const RObj& reply, const ServiceSettings& settings);

}  // namespace daxo_app_shared
