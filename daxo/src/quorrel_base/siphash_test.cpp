/*
 * Checks the hasher against fixed digests, then checks that neither the way input is split nor the
 * integer helpers alter the byte stream, and that the key matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorrel_base/siphash.hpp"

namespace daxo {
namespace {

// Known answers of SipHash-1-3 with both keys zero.
TEST(SipHash13, KnownAnswers) {
  // With no input, only the final block made by finish() is mixed in.
  EXPECT_EQ(siphash13(""), 0xd1fba762150c532cULL);
  EXPECT_EQ(siphash13("a"), 0x407448d2b89b1813ULL);
  EXPECT_EQ(siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);  // exactly one block
  // Sixteen bytes make two full words and leave an empty tail.
  EXPECT_EQ(siphash13("hello world, sip"), 0x7fc0b9d0d55312c4ULL);
  unsigned char bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(siphash13(bytes, sizeof bytes), 0x75e05fd5bbc870c6ULL);
}

TEST(SipHash13, IncrementalWritesEqualOneShot) {
  const std::string text = "hello world, sip";
  for (std::size_t split = 0; split <= text.size(); ++split) {
    SipHasher13 h;
    h.write(text.data(), split);
    h.write(text.data() + split, text.size() - split);
    EXPECT_EQ(h.finish(), siphash13(text)) << split;
  }
  // Three pieces of the 64 known bytes: a partial word topped up, whole
  // words, a tail.
  unsigned char bytes[64];
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(i);
  // Each pair gives two cut points. {3, 19} writes 3, 16 and 45 bytes: the last write tops up a
  // 3-byte tail with 5, then compresses five whole words. {0, 0} and {64, 64} include empty
  // writes.
  for (const auto& [a, b] : {std::pair{0, 0}, std::pair{3, 3}, std::pair{3, 19}, std::pair{8, 40}, std::pair{5, 63},
                             std::pair{13, 64}, std::pair{64, 64}}) {
    SipHasher13 h;
    h.write(bytes, a);
    h.write(bytes + a, b - a);
    h.write(bytes + b, 64 - b);
    EXPECT_EQ(h.finish(), 0x75e05fd5bbc870c6ULL) << a << " " << b;
  }
  SipHasher13 le;
  le.write_u64(0x0706050403020100ULL);
  // The explicit length is needed because the literal starts with a zero byte, which would
  // otherwise end the view at once.
  EXPECT_EQ(le.finish(), siphash13(std::string_view("\x00\x01\x02\x03\x04\x05\x06\x07", 8)));
  SipHasher13 le32;
  le32.write_u32(0x03020100U);
  le32.write_u8(4);
  EXPECT_EQ(le32.finish(), siphash13(std::string_view("\x00\x01\x02\x03\x04", 5)));
}

TEST(SipHash13, KeysChangeTheDigest) {
  SipHasher13 keyed(1, 0);
  keyed.write("a", 1);
  EXPECT_NE(keyed.finish(), siphash13("a"));
  // Explicit zero keys must match the defaults used by the one-shot function.
  SipHasher13 zero(0, 0);
  zero.write("a", 1);
  EXPECT_EQ(zero.finish(), siphash13("a"));
}

}  // namespace
}  // namespace daxo
