// The browser's reading of a web address, for the addresses a sign-in hands
// to the browser and the ones the browser sends back: the URL Standard's
// parser for absolute URLs of the special schemes "http", "https", "ws",
// "wss" and "ftp" (no relative references, no "file", no other schemes),
// and its application/x-www-form-urlencoded reader of a query.
//
// What the parser does as a browser does: it strips leading and trailing
// C0 controls and spaces and drops tabs and line breaks anywhere; it takes
// a backslash for a slash and skips any run of slashes after the scheme; it
// splits user-info at the last "@"; it maps the host through IDNA (UTS 46,
// non-transitional, through ICU), reads IPv4 in its decimal, octal, hex and
// shortened forms and IPv6 with compression; it drops the scheme's default
// port; it resolves "." and ".." segments (also percent-encoded); and it
// percent-encodes what each part may not hold. The serialisation (`href`)
// is what a browser would go to, so the host a caller checked is the host
// the browser opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::loopback_oauth {

struct WebUrl {
  std::string scheme;                 // lower case, without ":"
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::string host;                   // serialised: domain, dotted IPv4, or "[v6]"
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                   // percent-encoded, starts with "/"
  std::optional<std::string> query;   // without "?"; none when there was no "?"
  std::optional<std::string> fragment;  // without "#"

  // The URL's serialisation.
  std::string href() const;
  friend bool operator==(const WebUrl&, const WebUrl&) = default;
};

// Parses an absolute URL. Failures name the fault ("invalid URL: …").
daxo::Result<WebUrl> parse_web_url(std::string_view input);

// The query read as form data: split at "&" (empty pieces skipped), each
// piece split at its first "=", "+" read as a space, percent escapes
// decoded to bytes, and bytes that are not UTF-8 replaced by U+FFFD.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs decode_form(std::string_view query);

// The value of the first pair of the URL's query named `name` (compared
// byte for byte after decoding), or none.
std::optional<std::string> query_param(const WebUrl& url, std::string_view name);
// The same, or the empty text.
std::string query_param_or_empty(const WebUrl& url, std::string_view name);
// The first pair named "state" of a query, decoded.
std::optional<std::pair<std::string, std::string>> state_query_pair(std::string_view query);

}  // namespace daxo_app_shared::loopback_oauth
