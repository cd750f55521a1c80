/*
 * Turns the text columns of service replies into own and peer profile records, and lays a newer
 * basic reply over a cached own profile. Plain texts go through `reply_text`, so a missing column
 * and the null marker both come out empty, while image references and banner anchors have their
 * own readers. The own record finds its description, references and anchors in the rows of p4; the
 * peer record reads them from p3 and falls back on the target for name and headline.
 */
#include "core/user_profile/profile_records.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "quorrel_base/text.hpp"

namespace daxo_app_shared::user_profile {

namespace {

std::string_view trimmed(std::string_view s) { return daxo::trim_unicode_whitespace(s); }

// Sizes are compared first so that std::equal cannot run past the end of `b`. The casts matter
// because std::tolower is undefined for negative values, which bytes above 127 become where char
// is signed.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Digits, an optional fraction and an optional exponent; at least one digit
// before the exponent.
bool plain_decimal(std::string_view s) {
  // Digits on both sides of the point share one count, so ".5" and "5." pass while "." fails with
  // a count of zero.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Leftover characters reject the text: "5x" and "0x1p3" both stop at the x. strtof alone would
  // accept the first as 5 and read the second as hexadecimal.
  return i == s.size();
}

const std::string* text_ptr(const std::vector<std::string>& texts, std::size_t index) {
  if (index >= texts.size() || texts[index] == kNullMarker) return nullptr;
  return &texts[index];
}

}  // namespace

// The view points into `texts` and must not outlive it; the record readers below copy or parse it
// at once.
std::string_view reply_text(const std::vector<std::string>& texts, std::size_t index) {
  const std::string* t = text_ptr(texts, index);
  return t ? std::string_view(*t) : std::string_view();
}

std::optional<float> parse_anchor_f32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    // One sign at most is removed, so "--1" reaches `plain_decimal` as "-1" and is refused there.
    body.remove_prefix(1);
  }
  const float sign = negative ? -1.0f : 1.0f;
  if (iequals(body, "inf") || iequals(body, "infinity")) return sign * std::numeric_limits<float>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  if (!plain_decimal(body)) return std::nullopt;
  // The checked text is read by the C library, which rounds correctly and
  // reports overflow as ±HUGE_VALF and underflow as a value near 0.
  const std::string copy(body);
  // strtof does not reset errno, so an ERANGE left by an earlier call would turn a good 0.25 into
  // 0 below.
  errno = 0;
  float value = std::strtof(copy.c_str(), nullptr);
  // ERANGE covers both ends of the range, and the magnitude tells them apart: "1e39" gives
  // infinity and is kept, "1e-50" becomes exactly 0.
  if (errno == ERANGE && std::fabs(value) < 1.0f) value = 0.0f;
  return sign * value;
}

// The text is not trimmed here, so " 0.25" gives 0.5, while `peer_anchor` reads it as 0.25.
float own_anchor(const std::string* text) {
  if (!text || *text == kNullMarker) return kUnknownAnchor;
  return parse_anchor_f32(*text).value_or(kUnknownAnchor);
}

float peer_anchor(std::string_view text) {
  std::optional<float> v = parse_anchor_f32(trimmed(text));
  // NaN has to be caught before the clamp, which would let it through because its comparisons with
  // NaN are false.
  if (!v || std::isnan(*v)) return kUnknownAnchor;
  float value = *v;
  // "50" becomes 0.5 and "250" becomes 2.5, which the clamp cuts to 1. Exactly "1" is not scaled
  // and means the full extent, not one percent.
  if (value > 1.0f) value /= 100.0f;
  return std::clamp(value, 0.0f, 1.0f);
}

std::optional<MediaCdnRequest> media_request_from_row(const std::vector<std::string>& row) {
  if (row.empty() || trimmed(row[0]).empty()) return std::nullopt;
  MediaCdnRequest r;
  r.url = std::string(trimmed(row[0]));
  if (row.size() >= 2) r.token = row[1];
  // The blank test looks at the trimmed text, but a header that passes is stored with its blanks.
  r.header_name = row.size() >= 3 && !trimmed(row[2]).empty() ? row[2] : std::string(kDefaultMediaTokenHeader);
  return r;
}

std::optional<MediaCdnRequest> media_request_from_columns(const std::vector<std::string>& texts,
                                                          std::size_t url_index, std::size_t token_index) {
  if (url_index >= texts.size() || trimmed(texts[url_index]).empty()) return std::nullopt;
  MediaCdnRequest r;
  r.url = std::string(trimmed(texts[url_index]));
  if (token_index < texts.size()) r.token = texts[token_index];
  r.header_name = std::string(kDefaultMediaTokenHeader);
  return r;
}

ProfileRecord profile_record_from_reply(const RObj& reply) {
  ProfileRecord record;
  ProfileFields& f = record.fields;
  const auto& p3 = reply.p3;
  f.display_name = reply_text(p3, 1);
  f.headline = reply_text(p3, 3);
  f.public_email = reply_text(p3, 4);
  f.telephone = reply_text(p3, 5);
  f.website = reply_text(p3, 6);
  f.extra_detail = reply_text(p3, 9);
  if (reply.p4.size() >= 4 && !reply.p4[3].empty()) f.description = reply.p4[3][0];
  if (!reply.p4.empty()) record.picture_ref = media_request_from_row(reply.p4[0]);
  if (reply.p4.size() >= 2) {
    const auto& banner = reply.p4[1];
    record.banner_ref = media_request_from_row(banner);
    // Columns 0 to 2 hold URL, token and header, so the anchors start at 3. A shorter row passes
    // null and gets 0.5, and the anchors are read even when the row yields no reference.
    record.banner_anchor_x = own_anchor(banner.size() > 3 ? &banner[3] : nullptr);
    record.banner_anchor_y = own_anchor(banner.size() > 4 ? &banner[4] : nullptr);
  }
  RObj header;
  header.req = "API_ProfileBasic";
  header.p1 = "Success";
  // The texts are carried over raw, null markers included; p4 is not copied.
  header.p3 = p3;
  record.header_reply = std::move(header);
  return record;
}

PeerProfileRecord peer_profile_record_from_reply(const RObj& reply, const PeerProfileTarget& target) {
  PeerProfileRecord record;
  record.target = target;
  const auto& p3 = reply.p3;
  const auto or_else = [](std::string_view value, std::string_view fallback) {
    return std::string(value.empty() ? fallback : value);
  };
  // The name is chosen in three steps: text 1 of the reply, then the target's trimmed name, then
  // the user key. With text 1 empty, "  Bo Lind " gives "Bo Lind" and a blank name gives the key.
  std::string_view name_fallback = trimmed(target.display_name);
  if (name_fallback.empty()) name_fallback = target.user_key;
  record.display_name = or_else(reply_text(p3, 1), name_fallback);
  record.headline = or_else(reply_text(p3, 3), trimmed(target.subtitle));
  record.public_email = reply_text(p3, 4);
  record.telephone = reply_text(p3, 5);
  record.website = reply_text(p3, 6);
  record.description = reply_text(p3, 8);
  record.picture_ref = media_request_from_columns(p3, 10, 11);
  record.banner_ref = media_request_from_columns(p3, 12, 13);
  record.banner_anchor_x = peer_anchor(reply_text(p3, 14));
  record.banner_anchor_y = peer_anchor(reply_text(p3, 15));
  return record;
}

void cached_profile_apply_basic_reply(OwnProfileCacheEntry& entry, const RObj& basic_reply) {
  ProfileFields& f = entry.profile.fields;
  const auto& p3 = basic_reply.p3;
  if (!f.public_identity) f.display_name = reply_text(p3, 1);
  // These fields are overwritten, not merged: a reply with four texts empties the e-mail,
  // telephone, website and extra detail.
  f.headline = reply_text(p3, 3);
  f.public_email = reply_text(p3, 4);
  f.telephone = reply_text(p3, 5);
  f.website = reply_text(p3, 6);
  f.extra_detail = reply_text(p3, 9);
  entry.profile.header_reply = basic_reply;
}

}  // namespace daxo_app_shared::user_profile
