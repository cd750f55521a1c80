#include "core/zrSockets/url.hpp"

#include <charconv>

#include "quorrel_base/text.hpp"

namespace daxo_app_shared {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool forbidden_host_char(char c) {
  switch (c) {
    case ' ':
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  }
}

daxo::Error url_error(std::string message) { return daxo::make_error_owned(std::move(message)); }

}  // namespace

std::string ParsedUrl::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string ParsedUrl::serialize() const {
  std::string out = scheme + ":";
  if (hierarchical) {
    out += "//";
    if (!user_info.empty()) out += user_info + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

daxo::Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return url_error("invalid character in URL");
  }
  if (text.empty() || !is_alpha(text[0])) return url_error("relative URL without a base");
  std::size_t colon = 0;
  while (colon < text.size() && text[colon] != ':') {
    char c = text[colon];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return url_error("relative URL without a base");
    }
    ++colon;
  }
  if (colon == text.size()) return url_error("relative URL without a base");

  ParsedUrl url;
  url.scheme = daxo::ascii_lowercase(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // Fragment and query are split off first; they never hold the authority.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.substr(0, 2) != "//") {
    if (is_special(url.scheme)) return url_error("empty host");
    url.path = std::string(rest);
    return url;
  }
  url.hierarchical = true;
  rest.remove_prefix(2);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  if (url.path.empty() && is_special(url.scheme)) url.path = "/";

  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.user_info = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return url_error("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view inner = host.substr(1, host.size() - 2);
    if (inner.empty()) return url_error("invalid IPv6 address");
    for (char c : inner) {
      if (!is_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.') {
        return url_error("invalid IPv6 address");
      }
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return url_error("invalid port number");
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    has_port = true;
    port_text = authority.substr(c + 1);
  }
  if (host.empty()) {
    if (is_special(url.scheme) && url.scheme != "file") return url_error("empty host");
  }
  if (host.empty() || host[0] != '[') {
    for (char c : host) {
      if (forbidden_host_char(c)) return url_error("invalid domain character");
    }
  }
  url.host = daxo::ascii_lowercase(host);
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return url_error("invalid port number");
    }
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      return url_error("invalid port number");
    }
    if (default_port(url.scheme) != static_cast<std::uint16_t>(value))
      url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

daxo::Result<ParsedUrl> resolve_absolute_path(const ParsedUrl& base, std::string_view absolute_path) {
  if (!base.hierarchical) return url_error("relative URL with a cannot-be-a-base base");
  ParsedUrl out = base;
  out.path = std::string(absolute_path);
  out.query.reset();
  out.fragment.reset();
  return out;
}

}  // namespace daxo_app_shared
