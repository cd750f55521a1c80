/*
 * Computes SipHash-1-3 incrementally: input is gathered into 64-bit words, each mixed into four
 * state words with one round, and three more rounds finish the digest. Splitting the input
 * differently between writes does not change the result.
 */
#include "quorrel_base/siphash.hpp"

namespace daxo {
namespace {

// Needs b from 1 to 63, because a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

// Between calls ntail_ stays in 0 to 7 and the unused high bytes of tail_ are zero. After 3 bytes,
// a write of 16 uses 5 to fill the word, compresses 8 directly and leaves 3 in the tail.
void SipHasher13::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  std::size_t i = 0;
  // Bytes topping up a partial word, then whole words (little-endian, as the
  // bytes one by one make them), then the rest into the tail.
  while (ntail_ != 0 && i < len) {
    tail_ |= static_cast<std::uint64_t>(p[i++]) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= len; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(p[i + static_cast<std::size_t>(b)]) << (8 * b);
    compress(m);
  }
  for (; i < len; ++i) {
    tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * ntail_);
    ++ntail_;
  }
}

void SipHasher13::write_u32(std::uint32_t v) {
  unsigned char b[4];
  // Shifting fixes the byte order, so the digest is the same on any host.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 4);
}

void SipHasher13::write_u64(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

std::uint64_t SipHasher13::finish() const {
  // Works on copies, so more bytes may be written after a digest is read.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail fills at most the low 7 bytes, leaving the top one for the length modulo 256.
  const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(const void* data, std::size_t len) {
  SipHasher13 h;
  h.write(data, len);
  return h.finish();
}

}  // namespace daxo
