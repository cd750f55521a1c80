// SHA-256 (and, for name-based UUIDs, SHA-1) digests of byte texts and their lower-case hexadecimal form, for
// keys and file names derived from content.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace daxo_app_shared::ids {

// SHA-1 of `bytes` (only for name-based version-5 UUIDs, which define it).
std::array<std::uint8_t, 20> sha1_digest(std::string_view bytes);
// SHA-256 of `bytes`.
std::array<std::uint8_t, 32> sha256_digest(std::string_view bytes);
// Two lower-case hexadecimal digits per byte.
std::string lower_hex(const std::uint8_t* bytes, std::size_t size);
// The 64 lower-case hexadecimal digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace daxo_app_shared::ids
