/*
 * Computes a keyed 64-bit hash over bytes that may arrive in several pieces. Writes pack bytes
 * into an eight-byte word, full words are mixed into the state, and finishing folds in the
 * remainder. How the input is split between writes does not change the result.
 */
#include "quorrelGlyph/siphash.hpp"

#include <bit>

namespace daxo::quorrel_glyph {

namespace {
inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}
}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t len) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  length_ += len;
  for (std::size_t i = 0; i < len; ++i) {
    // The first byte takes the low bits on any host; ntail_ is 0 to 7 here, so the shift stays at
    // 56 or less.
    tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

void SipHasher13::write_u32_le(std::uint32_t v) noexcept {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write(b, 4);
}

void SipHasher13::write_u64_le(std::uint64_t v) noexcept {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write(b, 8);
}

// Works on copies of the state, so writing can continue afterwards.
std::uint64_t SipHasher13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes are pending, leaving the top byte for the length modulo 256: after 11
  // bytes it holds 11 above three tail bytes.
  const std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
  SipHasher13 h(k0, k1);
  h.write(bytes.data(), bytes.size());
  return h.finish();
}

}  // namespace daxo::quorrel_glyph
