/*
 * Splits the text of a web address into normalised parts, joins them again, and reads form-encoded
 * pairs from a query. parse_web_url moves one index from left to right over a cleaned copy:
 * scheme, authority, path, query, fragment. The host goes through parse_host, which chooses
 * between IPv6, IPv4 and a domain name. Parts are encoded as they are stored, so href only joins
 * them, and a query stays encoded until decode_form reads it. The one thing kept between calls is
 * the ICU handle in uts46.
 */
#include "loopback_oauth/web_url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstring>
#include <mutex>

#include "quorrel_base/text.hpp"

namespace daxo_app_shared::loopback_oauth {

namespace {

daxo::Error url_error(std::string_view why) { return daxo::make_error_owned("invalid URL: " + std::string(why)); }

// Also serves as the list of accepted schemes: parse_web_url refuses a scheme that has no entry
// here. The scheme must be in lower case already.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so an escape already in the input passes through unchanged and is
// not encoded twice; "%zz" is kept as it stands too.
bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and all bytes from 0x80 up are encoded in every set, so a UTF-8 character comes
  // out as one escape for each of its bytes.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path: return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    // The range from "[" to "^" takes in "[", "\", "]" and "^".
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    // Unsigned, so that a byte such as 0xe9 gives the table indexes 14 and 9 and not negative
    // ones.
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // An escape needs two more characters, so the last place it can start is the third from the
    // end. A "%" without two hexadecimal digits behind it is copied as it is.
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int hi = daxo::ascii_hex_digit(bytes[i + 1]);
      const int lo = daxo::ascii_hex_digit(bytes[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

// ----- IPv4 -----------------------------------------------------------

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part, as in "1..2", is not a number and makes the whole address invalid.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Nothing left after the prefix means zero, so "0x" reads as 0. A single "0" does not come here:
  // it is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16) {
      digit = daxo::ascii_hex_digit(c);
    } else if (is_digit(static_cast<unsigned char>(c))) {
      digit = c - '0';
      if (digit >= radix) digit = -1;
    }
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Holding the value at this ceiling keeps a long run of digits from wrapping round to a small,
    // valid-looking number. The ceiling is above 2^32, so parse_ipv4 still refuses it.
    if (value > 0xffffffffull * 256) value = 0xffffffffull * 256;  // beyond any valid part
  }
  return value;
}

// The host's labels between dots (an empty text gives one empty label).
std::vector<std::string_view> dot_parts(std::string_view host) {
  // The views point into `host`, which must outlive them.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether the host's last label reads as a number, so the host is an IPv4
// address (or invalid).
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = dot_parts(host);
  if (parts.back().empty()) {
    // One trailing dot is allowed, so "127.0.0.1." is judged by its "1"; an empty host is not a
    // number.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
    // Digits alone are enough, even when they are no valid number: "a.09" is sent to parse_ipv4
    // and refused there, not taken as a domain.
    if (digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (daxo::ascii_hex_digit(c) < 0) return false;
    return true;
  }
  return false;
}

daxo::Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = dot_parts(host);
  // Drops the empty label after a trailing dot, as ends_in_number does, so the two agree on which
  // part is the last.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return url_error("an IPv4 address of more than four parts");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = ipv4_number(part);
    if (!n) return url_error("an IPv4 address part that is not a number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return url_error("an IPv4 address part above 255");
  std::uint64_t limit = 1;
  // The last part fills all bytes the others leave: with n parts it must be below 256^(5 - n).
  // Four parts leave it one byte (256), a single part the whole address (2^32).
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return url_error("an IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// ----- IPv6 -----------------------------------------------------------

daxo::Result<std::string> parse_ipv6(std::string_view input) {
  // `piece` counts the 16-bit pieces filled, and `compress` holds the index just after the "::",
  // where the pieces to its right begin.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  // Gives -1 past the end, so the checks below can look ahead without testing the length each
  // time.
  const auto at = [&](std::size_t k) -> int { return k < input.size() ? static_cast<unsigned char>(input[k]) : -1; };
  const daxo::Error bad = url_error("an invalid IPv6 address");
  if (at(i) == ':') {
    if (at(i + 1) != ':') return bad;
    i += 2;
    compress = ++piece;
  }
  while (at(i) != -1) {
    if (piece == 8) return bad;
    if (at(i) == ':') {
      // A second "::" would leave the number of zeros on each side open, so "1::2::3" is refused.
      if (compress) return bad;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && at(i) != -1 && daxo::ascii_hex_digit(static_cast<char>(at(i))) >= 0) {
      value = value * 16 + static_cast<unsigned>(daxo::ascii_hex_digit(static_cast<char>(at(i))));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return bad;
      // The digits just read were taken as hexadecimal, but a dot shows that they begin an IPv4
      // tail, so the index goes back to read them again as decimal.
      i -= length;
      // The tail fills two pieces, so at most six may come before it.
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(i) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return bad;
          }
        }
        if (at(i) == -1 || !is_digit(static_cast<unsigned char>(at(i)))) return bad;
        while (at(i) != -1 && is_digit(static_cast<unsigned char>(at(i)))) {
          const int number = at(i) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero: "01" is refused here, while parse_ipv4 reads it as
            // octal.
            return bad;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return bad;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon at the end, as in "1:2:", promises a piece that does not follow.
      if (at(i) == -1) return bad;
    } else if (at(i) != -1) {
      return bad;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the "::" to the end and leaves zeros between. For "::1", `piece` is 2
    // and `compress` 1, so one swap takes the 1 from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best = 8, best_length = 1;
  for (std::size_t k = 0; k < 8;) {
    if (address[k] != 0) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < 8 && address[end] == 0) ++end;
    // Strictly longer, with a start value of 1: a single zero is never shortened, and of two equal
    // runs the first wins. If there is none, `best` stays 8, which no index reaches.
    if (end - k > best_length) {
      best = k;
      best_length = end - k;
    }
    k = end;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t k = 0; k < 8; ++k) {
    if (ignore0 && address[k] == 0) continue;
    ignore0 = false;
    if (k == best) {
      // A piece before the run has already written its own colon, so one more completes the "::";
      // at index 0 both are needed.
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string piece_text;
    unsigned v = address[k];
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece_text;
    if (k != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ----- domains --------------------------------------------------------

const UIDNA* uts46() {
  // Opened once, on first use, and kept for the life of the process; C++ makes this initialisation
  // safe across threads. A failure is kept too, as a null handle that domain_to_ascii reports as
  // an error.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_FAILURE(status) ? nullptr : made;
  }();
  return idna;
}

daxo::Result<std::string> domain_to_ascii(const std::string& domain) {
  const UIDNA* idna = uts46();
  if (!idna) return url_error("IDNA is unavailable");
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU functions return at once when they are given a failed status, so it must be cleared
    // before the second call. The first call's `length` is the size needed.
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(length) + 1, '\0');
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return url_error("a host that IDNA refuses");
  // Hyphen placement and DNS lengths are not checked by browsers.
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults of the name itself in `info.errors` and not in `status`, so both have to be
  // checked.
  if ((info.errors & ~ignored) != 0) return url_error("a host that IDNA refuses");
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return url_error("an empty host");
  return out;
}

// Applied after decoding and IDNA, so it also catches what an escape hid: "ex%2Fmple.com" fails on
// "/", and "ex%zzmple.com" on the "%" that could not be decoded.
bool forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  return std::strchr("#%/:<>?@[\\]^|", c) != nullptr && c != 0;
}

daxo::Result<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return url_error("an unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // The order matters: escapes are decoded first, then IDNA maps the name, and only its ASCII
  // result is checked and tested for a number. An address written with escaped or full-width
  // digits is thus still read as IPv4.
  const std::string domain = daxo::repair_utf8(percent_decode(input));
  daxo::Result<std::string> ascii = domain_to_ascii(domain);
  if (!ascii.ok()) return ascii.error();
  for (char c : *ascii)
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return url_error("a host with a forbidden character");
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || daxo::ascii_eq_ignore_case(s, "%2e"); }
// The escaped spellings count as dots as well, in either case, so "%2E%2e" climbs one level just
// as ".." does.
bool double_dot(std::string_view s) {
  return s == ".." || daxo::ascii_eq_ignore_case(s, ".%2e") || daxo::ascii_eq_ignore_case(s, "%2e.") ||
         daxo::ascii_eq_ignore_case(s, "%2e%2e");
}

}  // namespace

std::string WebUrl::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  // A query that is present but empty still writes its "?", unlike one that is absent; the
  // fragment follows the same rule.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

daxo::Result<WebUrl> parse_web_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go
  // anywhere; what is not UTF-8 reads as U+FFFD.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  const std::string text = daxo::repair_utf8(cleaned);
  // All views below point into `text`, so it must live until the parts have been copied into
  // `url`.
  const std::string_view in = text;

  WebUrl url;
  std::size_t i = 0;
  if (in.empty() || !is_alpha(static_cast<unsigned char>(in[0]))) return url_error("no scheme");
  while (i < in.size() && (is_alpha(static_cast<unsigned char>(in[i])) || is_digit(static_cast<unsigned char>(in[i])) ||
                           in[i] == '+' || in[i] == '-' || in[i] == '.'))
    ++i;
  if (i >= in.size() || in[i] != ':') return url_error("no scheme");
  url.scheme = daxo::ascii_lowercase(in.substr(0, i));
  const std::optional<std::uint16_t> scheme_port = default_port(url.scheme);
  if (!scheme_port) return url_error("a scheme other than http, https, ws, wss or ftp");
  ++i;
  // Any run of slashes (either way) before the authority.
  while (i < in.size() && (in[i] == '/' || in[i] == '\\')) ++i;

  // The authority ends at "/", "\", "?" or "#"; user-info ends at its last "@".
  std::size_t end = i;
  while (end < in.size() && in[end] != '/' && in[end] != '\\' && in[end] != '?' && in[end] != '#') ++end;
  std::string_view authority = in.substr(i, end - i);
  i = end;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return url_error("user-info without a host");
    // Every "@" but the last is part of the user-info.
    const std::size_t colon = info.find(':');
    append_encoded(url.username, info.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, info.substr(colon + 1), EncodeSet::Userinfo);
  }
  // The port follows the last ":" outside brackets.
  std::size_t port_colon = std::string_view::npos;
  bool bracket = false;
  // Stops at the first such colon. A second one stays among the port's digits and is refused
  // there, as in "host:1:2". Colons inside "[::1]" are skipped.
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') bracket = true;
    if (authority[k] == ']') bracket = false;
    if (authority[k] == ':' && !bracket) {
      port_colon = k;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return url_error("an empty host");
  daxo::Result<std::string> host = parse_host(host_text);
  if (!host.ok()) return host.error();
  url.host = std::move(host).value();
  if (port_colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(port_colon + 1);
    std::uint64_t port = 0;
    for (char c : digits) {
      if (!is_digit(static_cast<unsigned char>(c))) return url_error("a port that is not a number");
      port = port * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after each digit, so the number cannot overflow however long the text is; leading
      // zeros do no harm.
      if (port > 65535) return url_error("a port above 65535");
    }
    // An empty port ("host:") and the scheme's default both leave `port` unset, so equal addresses
    // get the same text.
    if (!digits.empty() && port != *scheme_port) url.port = static_cast<std::uint16_t>(port);
  }

  // The path: segments split at "/" or "\", dot segments resolved.
  std::size_t path_end = i;
  while (path_end < in.size() && in[path_end] != '?' && in[path_end] != '#') ++path_end;
  std::vector<std::string> segments;
  {
    const std::string_view path = in.substr(i, path_end - i);
    // The path after the authority starts with a separator (or is empty).
    std::size_t p = path.empty() ? 0 : 1;
    if (path.empty()) {
      segments.emplace_back();
    } else {
      // "/a/./b/../c" goes [a], [a], [a, b], [a], [a, c] and ends as "/a/c". The last segment
      // always leaves an entry, so the path is never empty.
      for (;;) {
        std::size_t q = p;
        while (q < path.size() && path[q] != '/' && path[q] != '\\') ++q;
        const std::string_view segment = path.substr(p, q - p);
        const bool last = q >= path.size();
        if (double_dot(segment)) {
          // At the root there is nothing to remove, so extra ".." segments have no effect.
          if (!segments.empty()) segments.pop_back();
          // A dot segment at the end names a directory: "/a/.." becomes "/" and "/a/." becomes
          // "/a/".
          if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
          if (last) segments.emplace_back();
        } else {
          std::string encoded;
          append_encoded(encoded, segment, EncodeSet::Path);
          segments.push_back(std::move(encoded));
        }
        if (last) break;
        p = q + 1;
      }
    }
  }
  for (const std::string& segment : segments) url.path += "/" + segment;
  i = path_end;
  if (i < in.size() && in[i] == '?') {
    std::size_t q = in.find('#', i);
    if (q == std::string_view::npos) q = in.size();
    url.query.emplace();
    append_encoded(*url.query, in.substr(i + 1, q - i - 1), EncodeSet::SpecialQuery);
    i = q;
  }
  if (i < in.size() && in[i] == '#') {
    url.fragment.emplace();
    append_encoded(*url.fragment, in.substr(i + 1), EncodeSet::Fragment);
  }
  return url;
}

FormPairs decode_form(std::string_view query) {
  FormPairs pairs;
  std::size_t start = 0;
  // The bound includes the length itself, so an empty query enters once and leaves through the
  // empty-piece branch. "&&a=1&&b=&c&=d&" gives a=1, b and c with empty values, and an empty name
  // with "d".
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty()) {
      if (amp == query.size()) break;
      continue;
    }
    // Only the first "=" divides, so "a=1=2" has the value "1=2".
    const std::size_t eq = piece.find('=');
    const auto decode = [](std::string_view part) {
      // "+" turns into a space before the escapes are decoded; the other way round, the plus sign
      // meant by "%2B" would be lost. "%2B+%25" reads as "+ %".
      std::string plus(part);
      for (char& c : plus)
        if (c == '+') c = ' ';
      return daxo::repair_utf8(percent_decode(plus));
    };
    pairs.emplace_back(decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
    if (amp == query.size()) break;
  }
  return pairs;
}

std::optional<std::string> query_param(const WebUrl& url, std::string_view name) {
  if (!url.query) return std::nullopt;
  // Names are compared after decoding and case by case, so "st%61te" matches "state" but "State"
  // does not. The value is moved out of the temporary list, which lives until the loop ends.
  for (auto& [key, value] : decode_form(*url.query))
    if (key == name) return std::move(value);
  return std::nullopt;
}

std::string query_param_or_empty(const WebUrl& url, std::string_view name) {
  return query_param(url, name).value_or(std::string());
}

// Takes the bare query without its "?", and returns the first "state" pair with name and value
// decoded.
std::optional<std::pair<std::string, std::string>> state_query_pair(std::string_view query) {
  for (auto& pair : decode_form(query))
    if (pair.first == "state") return std::move(pair);
  return std::nullopt;
}

}  // namespace daxo_app_shared::loopback_oauth
