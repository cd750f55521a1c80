/*
 * Builds 16-byte UUIDs from random bytes, a clock time or a hash, and converts them to and from
 * text. The bytes are kept in text order, so the high half of byte 6 is the version digit and the
 * top two bits of byte 8 are the variant. The makers fill the array first and stamp those bits
 * last, because filling afterwards would overwrite them. The functions that need randomness get it
 * from fill_random and pass on its error; the rest depend only on their arguments.
 */
#include "core/ids/uuid.hpp"

#include "core/ids/digest.hpp"

#include <chrono>
#include "quorrel_base/text.hpp"
#include "quorrel_base/wall_clock.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace daxo_app_shared::ids {

// getrandom may deliver fewer bytes than asked for, so the loop goes on from `done` until the
// buffer is full. A call interrupted by a signal is repeated; another failure returns an error,
// and `out` may then be partly filled.
daxo::Status fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return daxo::make_error_owned(std::string("random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(got);
  }
  return daxo::ok_status();
}

UuidBytes uuid_v7_from(std::uint64_t unix_ms, const UuidBytes& random) {
  UuidBytes out = random;
  // Most significant byte first: for 0x018bcfe56800 the shifts 40, 32, ... 0 give 01 8b cf e5 68
  // 00. Text order therefore follows the time down to the millisecond; within one millisecond the
  // random bits decide. The cast drops bits above the low 48.
  for (int i = 0; i < 6; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  out[6] = static_cast<std::uint8_t>(0x70 | (out[6] & 0x0F));
  out[8] = static_cast<std::uint8_t>(0x80 | (out[8] & 0x3F));
  return out;
}

UuidBytes uuid_v4_from(const UuidBytes& random) {
  UuidBytes out = random;
  // Keeps the low half of the byte and replaces the high half: 0xAB becomes 0x4B.
  out[6] = static_cast<std::uint8_t>(0x40 | (out[6] & 0x0F));
  out[8] = static_cast<std::uint8_t>(0x80 | (out[8] & 0x3F));
  return out;
}

std::string uuid_text(const UuidBytes& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 split the 32 digits into groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[uuid[i] >> 4]);
    out.push_back(kHex[uuid[i] & 0xF]);
  }
  return out;
}

UuidBytes uuid_v8_from_digest(const std::uint8_t* digest, std::size_t size) {
  UuidBytes out{};
  // A digest shorter than 16 bytes leaves the remaining bytes zero; bytes past the sixteenth are
  // ignored.
  for (std::size_t i = 0; i < out.size() && i < size; ++i) out[i] = digest[i];
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x80);
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
  return out;
}

namespace {

}  // namespace

daxo::Result<UuidBytes> parse_uuid_text(std::string_view text) {
  // The length is checked first because the loop below reads text[i + 1] without a bounds check.
  // The groups have even digit counts, so a pair never straddles a hyphen and the 32 digits fill
  // exactly 16 bytes. Version and variant are not examined.
  if (text.size() != 36) {
    return daxo::make_error_owned("invalid UUID length: expected 36 characters, found " +
                                  std::to_string(text.size()));
  }
  UuidBytes out{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') {
        return daxo::make_error_owned("invalid UUID group separator at position " + std::to_string(i));
      }
      ++i;
      continue;
    }
    const int hi = daxo::ascii_hex_digit(text[i]);
    if (hi < 0) {
      return daxo::make_error_owned(std::string("invalid UUID character `") + text[i] + "` at position " +
                                    std::to_string(i));
    }
    const int lo = daxo::ascii_hex_digit(text[i + 1]);
    if (lo < 0) {
      return daxo::make_error_owned(std::string("invalid UUID character `") + text[i + 1] + "` at position " +
                                    std::to_string(i + 1));
    }
    out[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

UuidBytes uuid_v5_from_name(const UuidBytes& name_space, std::string_view name) {
  // The length is passed explicitly because a namespace may contain zero bytes, as the URL
  // namespace does.
  std::string input(reinterpret_cast<const char*>(name_space.data()), name_space.size());
  input += name;
  const auto digest = sha1_digest(input);
  UuidBytes out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x50);
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
  return out;
}

daxo::Result<UuidBytes> parse_uuid_any_form(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // 45 is the 9 characters of the prefix plus 36. Error positions from the inner reader count from
  // after the prefix.
  if (text.size() == 45 && daxo::ascii_eq_ignore_case(text.substr(0, kUrn.size()), kUrn))
    return parse_uuid_text(text.substr(kUrn.size()));
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_uuid_text(text.substr(1, 36));
  // Braced hex digits alone, as some writers spell them.
  if (text.size() == 34 && text.front() == '{' && text.back() == '}') text = text.substr(1, 32);
  // Plain digits and the braced digits unwrapped above both arrive here, so positions count within
  // the 32 digits.
  if (text.size() == 32) {
    UuidBytes out{};
    for (std::size_t i = 0; i < 32; i += 2) {
      const int hi = daxo::ascii_hex_digit(text[i]);
      const int lo = daxo::ascii_hex_digit(text[i + 1]);
      if (hi < 0 || lo < 0) {
        const std::size_t at = hi < 0 ? i : i + 1;
        return daxo::make_error_owned(std::string("invalid UUID character `") + text[at] + "` at position " +
                                      std::to_string(at));
      }
      out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
  }
  if (text.size() == 36) return parse_uuid_text(text);
  return daxo::make_error_owned("invalid UUID length: expected one of [36, 32, 34, 38, 45], found " +
                                std::to_string(text.size()));
}

daxo::Result<std::string> new_uuid_v7_text(std::uint64_t unix_ms) {
  // 0 asks for the current wall clock: request ids made in one run are then
  // in time order (they all began at 1970 before).
  if (unix_ms == 0)
    unix_ms = static_cast<std::uint64_t>(daxo::wall_clock_ms());
  UuidBytes random{};
  if (auto st = fill_random(random.data(), random.size()); !st) return st.error();
  return uuid_text(uuid_v7_from(unix_ms, random));
}

daxo::Result<UuidBytes> new_uuid_v4() {
  UuidBytes random{};
  if (auto st = fill_random(random.data(), random.size()); !st) return st.error();
  return uuid_v4_from(random);
}

}  // namespace daxo_app_shared::ids
