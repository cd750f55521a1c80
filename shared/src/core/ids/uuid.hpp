// Identifiers made by this program: version-7 UUIDs (time-ordered, RFC 9562)
// for request and event ids, and version-4 UUIDs for installation identifiers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorrel_base/error.hpp"

namespace daxo_app_shared::ids {

using UuidBytes = std::array<std::uint8_t, 16>;

// Fills `out` from the operating system's random source.
daxo::Status fill_random(std::uint8_t* out, std::size_t size);

// Version 7: the 48-bit Unix time in milliseconds (big-endian), version 0111,
// variant 10, and the other 74 bits from `random`.
UuidBytes uuid_v7_from(std::uint64_t unix_ms, const UuidBytes& random);
// Version 4: `random` with version 0100 and variant 10 set.
UuidBytes uuid_v4_from(const UuidBytes& random);

// Lower-case hexadecimal with hyphens (36 characters).
std::string uuid_text(const UuidBytes& uuid);

// Version 8 made from a digest: its first 16 bytes with version 1000 and
// variant 10 set. Used for request identities derived from content, so the
// same content always names the same request.
UuidBytes uuid_v8_from_digest(const std::uint8_t* digest, std::size_t size);

// Version 5 (RFC 9562): the first 16 bytes of SHA-1 over the namespace's 16
// bytes and the name's bytes, with version 0101 and variant 10 set.
UuidBytes uuid_v5_from_name(const UuidBytes& name_space, std::string_view name);
// The URL namespace, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
inline constexpr UuidBytes kUuidNamespaceUrl = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// The one reader of UUID texts: exactly 36 characters, hyphens at 8, 13, 18
// and 23, hexadecimal digits of either case elsewhere. Errors describe the
// fault ("invalid UUID length: expected 36 characters, found N", "invalid
// UUID character `c` at position N", "invalid UUID group separator at
// position N"; positions count from 0).
daxo::Result<UuidBytes> parse_uuid_text(std::string_view text);
// A UUID in any of its four standard textual forms: hyphenated (36
// characters), 32 plain hexadecimal digits, either of these in braces, or a
// URN ("urn:uuid:" in any case, then the hyphenated form). For texts a
// peer hands over; the program's own texts are read with `parse_uuid_text`.
// Errors: "invalid UUID length: expected one of [36, 32, 34, 38, 45], found N",
// or the hyphenated reader's error on the form's inner text.
daxo::Result<UuidBytes> parse_uuid_any_form(std::string_view text);

// A new version-7 UUID for `unix_ms` (0: the current wall clock), as text.
daxo::Result<std::string> new_uuid_v7_text(std::uint64_t unix_ms);
daxo::Result<UuidBytes> new_uuid_v4();

}  // namespace daxo_app_shared::ids
