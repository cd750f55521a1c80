/*
 * Computes the digest in three stages: 32-byte stripes feed four independent lanes, the remaining
 * bytes are folded in by ever smaller steps, and a last mix spreads the bits.
 */
#include "quorrel_base/xxhash64.hpp"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace daxo {

std::uint64_t xxhash64(const void* data, std::size_t size) {
  constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full, p3 = 0x165667B19E3779F9ull,
                          p4 = 0x85EBCA77C2B2AE63ull, p5 = 0x27D4EB2F165667C5ull;
  const auto* p = static_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  // memcpy allows reads at any alignment; the bytes are taken in the machine's own order.
  auto read64 = [](const unsigned char* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto round = [&](std::uint64_t acc, std::uint64_t input) { return std::rotl(acc + input * p2, 31) * p1; };
  std::uint64_t h;
  if (size >= 32) {
    std::uint64_t v1 = p1 + p2, v2 = p2, v3 = 0, v4 = 0 - p1;
    for (; end - p >= 32; p += 32) {
      v1 = round(v1, read64(p));
      v2 = round(v2, read64(p + 8));
      v3 = round(v3, read64(p + 16));
      v4 = round(v4, read64(p + 24));
    }
    h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    for (std::uint64_t v : {v1, v2, v3, v4}) h = (h ^ round(0, v)) * p1 + p4;
  } else {
    h = p5;
  }
  // Mixing in the length separates inputs that differ only in how many bytes they have.
  h += size;
  // At most 31 bytes are left here. For 47 bytes: one stripe, one 8-byte step, one 4-byte step and
  // three single bytes.
  for (; end - p >= 8; p += 8) h = std::rotl(h ^ round(0, read64(p)), 27) * p1 + p4;
  if (end - p >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    h = std::rotl(h ^ (std::uint64_t{v} * p1), 23) * p2 + p3;
    p += 4;
  }
  for (; p < end; ++p) h = std::rotl(h ^ (std::uint64_t{*p} * p5), 11) * p1;
  h ^= h >> 33;
  h *= p2;
  h ^= h >> 29;
  h *= p3;
  h ^= h >> 32;
  return h;
}

}  // namespace daxo
