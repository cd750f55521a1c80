/*
 * Turns an address into a form fit to display, without user info, query or fragment, or refuses it
 * whole. The address is cut into scheme, authority and path; each part must pass its character
 * check before the output is built from the parts. Any doubt yields nullopt, which shown_address
 * replaces with a fixed text, so callers of that function always get a string.
 */
#include "quorrel_base/address.hpp"

namespace daxo {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every "%" is followed by two hex digits.
bool percent_escapes_well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // The bound is tested first, so a cut-off escape such as "%4" (i = 0, size 2) fails without
    // reading past the end.
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool valid_reg_name(std::string_view host) {
  for (char c : host) {
    if (!is_unreserved(c) && c != '%') return false;
  }
  return percent_escapes_well_formed(host);
}

bool valid_ip_literal(std::string_view inner) {
  if (inner.empty()) return false;
  for (char c : inner) {
    if (!is_hex(c) && c != ':' && c != '.' && c != '%' && c != '_' && c != '-' && c != '~' && !is_alpha(c))
      return false;
  }
  return true;
}

bool valid_path(std::string_view path) {
  for (char c : path) {
    if (!is_unreserved(c) && !is_sub_delim(c) && c != '%' && c != ':' && c != '/') return false;
  }
  return percent_escapes_well_formed(path);
}

}  // namespace

std::optional<std::string> redacted_address(std::string_view address) {
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned cast makes bytes from 0x80 up compare as large values even where char is
    // signed; spaces, control characters and non-ASCII all end here.
    if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
  }
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then "://".
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(address[0])) return std::nullopt;
  for (char c : address.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  if (address.substr(colon, 3) != "://") return std::nullopt;
  const std::string_view scheme = address.substr(0, colon);
  const std::size_t authority_start = colon + 3;
  std::size_t authority_end = address.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = address.size();
  std::string_view authority = address.substr(authority_start, authority_end - authority_start);
  const std::string_view rest = address.substr(authority_end);
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  // The last "@" counts, so user info that itself contains "@" is dropped entirely.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !valid_ip_literal(authority.substr(1, close - 1)))
      return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Splitting at the first colon leaves any further one in the port, where the digit check
    // refuses it: "a:1:2" gives port "1:2".
    if (std::size_t port_colon = authority.find(':'); port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    if (host.empty() || !valid_reg_name(host)) return std::nullopt;
  }
  if (port.size() > 5) return std::nullopt;
  for (char c : port) {
    if (!is_digit(c)) return std::nullopt;
  }

  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (!valid_path(path)) return std::nullopt;

  std::string out;
  out.reserve(scheme.size() + 3 + host.size() + 1 + port.size() + path.size());
  out.append(scheme);
  out.append("://");
  out.append(host);
  if (!port.empty()) {
    out += ':';
    out.append(port);
  }
  out.append(path);
  return out;
}

std::string shown_address(std::string_view address) {
  std::optional<std::string> shown = redacted_address(address);
  return shown ? std::move(*shown) : std::string(kAddressNotShown);
}

}  // namespace daxo
