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

// The one reader of UUID texts: exactly 36 characters, hyphens at 8, 13, 18
// and 23, hexadecimal digits of either case elsewhere. Errors describe the
// fault ("invalid UUID length: expected 36 characters, found N", "invalid
// UUID character `c` at position N", "invalid UUID group separator at
// position N"; positions count from 0).
daxo::Result<UuidBytes> parse_uuid_text(std::string_view text);

// The lenient reader, for texts that only have to name a UUID: the hyphenated
// 36-character form, 32 hexadecimal digits without hyphens, either of these
// in braces, or "urn:uuid:" (any letter case) followed by the hyphenated
// form; digits of either case. Nothing else (no blanks). Fails with
// "invalid UUID text".
daxo::Result<UuidBytes> parse_uuid_any_form(std::string_view text);

// A new version-7 UUID for `unix_ms` (0: the current wall clock), as text.
daxo::Result<std::string> new_uuid_v7_text(std::uint64_t unix_ms);
daxo::Result<UuidBytes> new_uuid_v4();

}  // namespace daxo_app_shared::ids
