/*
 * Downloads media objects over the network service and keeps fetched pictures in one process-wide,
 * mutex-guarded list. A cached fetch looks in the list first; on a miss it goes through the plain
 * download, which unwraps the step-by-step GET, and then inserts the body. The GET runs its checks
 * in a fixed order and stops at the first that fails, so nothing is sent until the address and
 * header have passed. The lock is taken only inside the cache functions and is never held across a
 * co_await.
 */
#include "media_cdn/media_cdn_download.hpp"

#include <list>
#include <mutex>

#include "core/zrSockets/url.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_app/native_services/network.hpp"
#include "quorrel_base/address.hpp"
#include "quorrel_base/text.hpp"

namespace daxo_app_shared {

namespace ns = daxo::quorrel_app::native_services;

namespace {

constexpr std::string_view kMediaTokenHeader = "X-Media-Token";

// Works on ASCII alone, whatever the locale: 'Q' (81) gives 81 - 65 + 97 = 113, 'q', and bytes
// outside A-Z come back unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The trimmed header name, or the default when it is blank; letter case as
// given.
std::string_view header_or_default(std::string_view header_name) {
  // The result is a view into the argument or the constant, so the caller's string must outlive
  // it.
  std::string_view name = daxo::trim_unicode_whitespace(header_name);
  return name.empty() ? kDefaultMediaTokenHeader : name;
}

// ----- the cache ---------------------------------------------------------------

// An entry keeps the key's parts as the lookup compares them: the trimmed
// URL and token and the lower-case header name.
struct CacheEntry {
  std::string url;
  // Part of the key, so the same URL under a new token is a miss and is downloaded again.
  std::string token;
  std::string header;
  // Never null or empty, because the insert refuses such buffers; the byte accounting dereferences
  // it without a check.
  PictureBytes bytes;
};

// `lock` guards both other members. `bytes` equals the sum of the entries' buffer sizes, so
// whatever adds or removes an entry must adjust it under the same lock. No two entries share a
// key, since an insert first takes out the old one.
struct PictureCache {
  std::mutex lock;
  std::list<CacheEntry> entries;  // newest first
  std::size_t bytes = 0;
};

PictureCache& picture_cache() {
  // Initialised once even when threads race to the first call. The object is never deleted, so
  // code still running during static destruction finds a usable lock and list.
  static PictureCache* cache = new PictureCache();  // lives to the process's end
  return *cache;
}

// The entry for the key's parts (url and token trimmed, header any form).
std::list<CacheEntry>::iterator find_entry(PictureCache& cache, std::string_view url, std::string_view token,
                                           std::string_view header) {
  // Gives the lookup the same default as the stored name: a blank header finds entries stored
  // under the default, and " X-Foo " finds "x-foo". The caller must hold the cache's lock, also
  // for as long as it uses the iterator.
  const std::string_view h = header_or_default(header);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    // URL and token must match byte for byte; only the header name ignores case.
    if (it->url == url && it->token == token && ascii_iequals(it->header, h)) return it;
  }
  return cache.entries.end();
}

}  // namespace

MediaCdnRequest media_cdn_request(std::string url, std::string token) {
  return MediaCdnRequest{std::move(url), std::move(token), std::string(kDefaultMediaTokenHeader)};
}

std::string media_token_header_name(std::string_view header_name) {
  // This is the form the cache stores; the request itself sends the name in the case it was given.
  return daxo::ascii_lowercase(header_or_default(header_name));
}

std::vector<std::pair<std::string, std::string>> media_cdn_headers(std::string_view token,
                                                                   std::string_view header_name) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Accept", "*/*");
  const std::string_view value = daxo::trim_unicode_whitespace(token);
  if (value.empty()) return headers;
  const std::string_view name = header_or_default(header_name);
  headers.emplace_back(std::string(name), std::string(value));
  // With token " abc " and header "X-Foo" the list is Accept, X-Foo: abc, X-Media-Token: abc. With
  // header "x-media-token" the value is sent once, under that spelling.
  if (!ascii_iequals(name, kMediaTokenHeader)) headers.emplace_back(std::string(kMediaTokenHeader), std::string(value));
  return headers;
}

// The parameters are taken by value, so they live in the coroutine's frame and the views into
// `request` stay valid while the GET is suspended.
daxo::async::Task<MediaCdnOutcome> media_cdn_get(MediaCdnRequest request, ServiceSettings settings,
                                                 MediaDownloadOptions options) {
  using Step = MediaCdnFailure::Step;
  // The status stays 0 except for the Status step, the one that passes the server's code.
  const auto fail = [](Step step, daxo::Error error, std::uint16_t status = 0) {
    return MediaCdnOutcome(MediaCdnFailure{step, status, std::move(error)});
  };
  const std::string_view trimmed = daxo::trim_unicode_whitespace(request.url);
  if (trimmed.empty()) co_return fail(Step::Missing, daxo::make_error_static("CDN URL missing"));
  daxo::Result<ParsedUrl> parsed = parse_absolute_url(trimmed);
  if (!parsed.ok()) {
    co_return fail(Step::InvalidUrl, daxo::make_error_with_context("invalid CDN URL: " + daxo::shown_address(request.url),
                                                                   std::move(parsed).error()));
  }
  const std::string address = parsed->serialize();
  const std::string shown = daxo::shown_address(address);
  // The token leaves only for the media service's own hosts, under a header
  // it reads; an address that is not one of them is not fetched at all.
  const bool sends_token = !daxo::trim_unicode_whitespace(request.token).empty();
  // The address is checked even when there is no token; the header name matters only when a token
  // will be sent.
  if (!media_address_allowed(*parsed, settings) ||
      (sends_token && !media_token_header_known(header_or_default(request.header_name)))) {
    co_return fail(Step::NotAllowed, daxo::make_error_owned("CDN URL not allowed: " + shown));
  }
  const auto services = native_services();
  if (!services || !services->network)
    co_return fail(Step::NoNetwork, daxo::make_error_static("DAXO runtime network service is unavailable"));
  std::vector<ns::HttpHeader> headers;
  // The temporary list lives until the loop ends, so its strings can be moved out rather than
  // copied.
  for (auto& [name, value] : media_cdn_headers(request.token, request.header_name))
    headers.emplace_back(std::move(name), std::move(value));
  ns::HttpGetRequest get(address, std::move(headers), options.timeout);
  get.max_body_bytes = options.body_limit;
  daxo::Result<ns::HttpResponse> response = co_await services->network->request_bytes(std::move(get));
  if (!response.ok()) {
    co_return fail(Step::Transport, daxo::make_error_with_context("CDN GET failed for " + shown, std::move(response).error()));
  }
  // A 3xx that reaches this point is a failure too. A 204 without a body passes here and ends as
  // Empty below.
  if (response->status < 200 || response->status > 299) {
    co_return fail(Step::Status, daxo::make_error_owned("CDN GET returned HTTP " + std::to_string(response->status)),
                   response->status);
  }
  if (response->body.empty()) co_return fail(Step::Empty, daxo::make_error_static("CDN GET returned no bytes"));
  // Checked here as well as passed to the network service, so the limit holds for the result
  // however the service applies it. A body of exactly `body_limit` bytes is accepted.
  if (response->body.size() > options.body_limit) {
    co_return fail(Step::TooLarge, daxo::make_error_owned("CDN GET returned more than " +
                                                          std::to_string(options.body_limit) + " bytes"));
  }
  co_return MediaCdnOutcome(std::move(response->body));
}

daxo::async::Task<daxo::Result<std::string>> media_cdn_download(MediaCdnRequest request, ServiceSettings settings,
                                                                MediaDownloadOptions options) {
  MediaCdnOutcome outcome = co_await media_cdn_get(std::move(request), std::move(settings), options);
  // Only the error text goes on; callers that need the step or status use media_cdn_get directly.
  if (auto* failure = std::get_if<MediaCdnFailure>(&outcome)) co_return std::move(failure->error);
  co_return std::move(std::get<std::string>(outcome));
}

daxo::async::Task<PictureBytes> fetch_profile_picture(MediaCdnRequest request, ServiceSettings settings) {
  if (daxo::trim_unicode_whitespace(request.url).empty()) co_return nullptr;
  if (PictureBytes hit = profile_picture_cache_get(request.url, request.token, request.header_name)) co_return hit;
  // Copied before the request is moved into the download, because the insert afterwards needs the
  // same key.
  const std::string url = request.url;
  const std::string token = request.token;
  const std::string header = request.header_name;
  daxo::Result<std::string> body = co_await media_cdn_download(std::move(request), std::move(settings));
  if (!body.ok()) co_return nullptr;
  auto bytes = std::make_shared<const std::string>(std::move(body).value());
  // The cache and the caller share this one buffer, so a later eviction leaves the caller's
  // picture intact.
  profile_picture_cache_insert(url, token, header, bytes);
  co_return bytes;
}

PictureBytes profile_picture_cache_get(std::string_view url, std::string_view token, std::string_view header_name) {
  const std::string_view u = daxo::trim_unicode_whitespace(url);
  if (u.empty()) return nullptr;
  const std::string_view t = daxo::trim_unicode_whitespace(token);
  PictureCache& cache = picture_cache();
  std::lock_guard guard(cache.lock);
  auto it = find_entry(cache, u, t, header_name);
  if (it == cache.entries.end()) return nullptr;
  // A hit is the most recent use: it moves to the front.
  cache.entries.splice(cache.entries.begin(), cache.entries, it);
  // The shared pointer is copied before the guard releases the lock, so the entry can't be evicted
  // in between.
  return it->bytes;
}

void profile_picture_cache_insert(std::string_view url, std::string_view token, std::string_view header_name,
                                  PictureBytes bytes) {
  const std::string_view u = daxo::trim_unicode_whitespace(url);
  if (u.empty() || !bytes || bytes->empty()) return;
  const std::string_view t = daxo::trim_unicode_whitespace(token);
  // Built before the lock is taken; an evicted picture is freed after it.
  std::list<CacheEntry> fresh;
  fresh.push_back(CacheEntry{std::string(u), std::string(t), media_token_header_name(header_name), std::move(bytes)});
  // Must stay declared above the guard: locals are destroyed in reverse order, so the lock is
  // released before these buffers are freed.
  std::list<CacheEntry> dropped;
  PictureCache& cache = picture_cache();
  std::lock_guard guard(cache.lock);
  auto old = find_entry(cache, u, t, header_name);
  if (old != cache.entries.end()) {
    // Subtracted before the new size is added, so replacing a 3 MiB picture with a 2 MiB one
    // lowers the total by 1 MiB.
    cache.bytes -= old->bytes->size();
    dropped.splice(dropped.end(), cache.entries, old);
  }
  // Read before the splice, which leaves `fresh` empty.
  cache.bytes += fresh.front().bytes->size();
  cache.entries.splice(cache.entries.begin(), fresh);
  // Five pictures of 32 MiB make 160 MiB; dropping the oldest leaves 128 MiB, which is not above
  // the budget, so the loop stops. The size test keeps the newest picture even if it alone exceeds
  // the byte budget, and the list is never emptied here.
  while (cache.entries.size() > kPictureCacheEntries ||
         (cache.bytes > kPictureCacheBytes && cache.entries.size() > 1)) {
    cache.bytes -= cache.entries.back().bytes->size();
    dropped.splice(dropped.end(), cache.entries, std::prev(cache.entries.end()));
  }
}

void profile_picture_cache_clear() {
  std::list<CacheEntry> dropped;
  PictureCache& cache = picture_cache();
  std::lock_guard guard(cache.lock);
  // The swap takes constant time under the lock; the buffers are released after it, and those a
  // caller still holds live on.
  dropped.swap(cache.entries);
  cache.bytes = 0;
}

PictureCacheUsage profile_picture_cache_usage() {
  PictureCache& cache = picture_cache();
  std::lock_guard guard(cache.lock);
  // Both numbers are read under one lock, so they describe the same moment.
  return PictureCacheUsage{cache.entries.size(), cache.bytes};
}

}  // namespace daxo_app_shared
