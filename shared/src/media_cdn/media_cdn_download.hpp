// The program's one media GET and the process-wide picture cache over it.
//
// A picture (a profile picture, a banner, another user's avatar) is named by
// a URL on the media service and protected by the media access token the
// service handed out with it. `media_cdn_download` fetches one such object:
// the URL is parsed once, the media check (media_request_allowed) runs on
// that parse before any token leaves, and the network service gets the
// parse's serialised form. `fetch_profile_picture` is the cached form: hits
// come from the picture cache, failures yield none and are not cached.
//
// The cache: at most 128 pictures and 128 MiB, newest first; a lookup makes
// the key the most recent; the oldest go first. Picture bytes are shared
// immutable buffers, so a hit hands out a reference, never a copy, and no
// caller decodes under the cache's lock. A lookup compares the trimmed parts
// in place and allocates nothing.
//
// Texts never carry a token or a header value; an address is shown as
// daxo::shown_address gives it (no user-info, no query).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/zrSockets/service_settings.hpp"
#include "media_cdn/media_request.hpp"
#include "quorrel_async/task.hpp"
#include "quorrel_base/error.hpp"

namespace daxo_app_shared {

// One download request: the URL as received (blanks around it ignored), the
// media token (blank: none is sent) and the name of the header that carries
// it (`header_name`; blank: "x-tovra-token").
using MediaCdnRequest = MediaRequest;

// Downloaded bytes, shared and never changed once made.
using PictureBytes = std::shared_ptr<const std::string>;

// A media body above this many bytes fails the download.
inline constexpr std::size_t kMediaBodyLimitBytes = 32u * 1024u * 1024u;
inline constexpr std::chrono::seconds kMediaDownloadTimeout{600};
inline constexpr std::size_t kPictureCacheEntries = 128;
inline constexpr std::size_t kPictureCacheBytes = 128u * 1024u * 1024u;

// The request with the default header name.
MediaCdnRequest media_cdn_request(std::string url, std::string token);

// The header name trimmed; blank gives "x-tovra-token", anything else its
// ASCII lower case.
std::string media_token_header_name(std::string_view header_name);

// The request headers in order: "Accept: */*"; when the trimmed token is not
// blank, the token under the trimmed header name (blank: "x-tovra-token"),
// then under "X-Media-Token" unless that is the name already (any case).
std::vector<std::pair<std::string, std::string>> media_cdn_headers(std::string_view token,
                                                                   std::string_view header_name);

struct MediaDownloadOptions {
  std::chrono::nanoseconds timeout = kMediaDownloadTimeout;
  std::size_t body_limit = kMediaBodyLimitBytes;
};

// Where a download stopped, for callers that report failures in their own
// words; `error` is the download's own text (over the transport's error).
struct MediaCdnFailure {
  enum class Step { Missing, InvalidUrl, NotAllowed, NoNetwork, Transport, Status, Empty, TooLarge };
  Step step = Step::Missing;
  std::uint16_t status = 0;
  daxo::Error error;
};
using MediaCdnOutcome = std::variant<std::string, MediaCdnFailure>;
daxo::async::Task<MediaCdnOutcome> media_cdn_get(MediaCdnRequest request, ServiceSettings settings,
                                                 MediaDownloadOptions options = {});

// The download. Fails with "CDN URL missing" (blank URL), "invalid CDN URL:
// {}" over the parse error, "CDN URL not allowed: {}" (the media check
// refuses the address or the header), "DAXO runtime network service is
// unavailable", "CDN GET failed for {}" over the transport error, "CDN GET
// returned HTTP {status}", "CDN GET returned no bytes" and "CDN GET returned
// more than {limit} bytes"; {} is the shown address.
daxo::async::Task<daxo::Result<std::string>> media_cdn_download(MediaCdnRequest request, ServiceSettings settings,
                                                                MediaDownloadOptions options = {});

// The cached download: none for a blank URL or any failure.
daxo::async::Task<PictureBytes> fetch_profile_picture(MediaCdnRequest request, ServiceSettings settings);

// The cached picture of a request, made the most recent; none on a miss.
PictureBytes profile_picture_cache_get(std::string_view url, std::string_view token, std::string_view header_name);
// Stores a downloaded picture (replacing the same key), then drops the
// oldest beyond the entry and byte budgets. Empty bytes are not stored.
void profile_picture_cache_insert(std::string_view url, std::string_view token, std::string_view header_name,
                                  PictureBytes bytes);
// Empties the cache (another user signed in).
void profile_picture_cache_clear();

struct PictureCacheUsage {
  std::size_t entries = 0;
  std::size_t bytes = 0;
};
PictureCacheUsage profile_picture_cache_usage();

}  // namespace daxo_app_shared
