#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "quorrel_base/xxhash64.hpp"

namespace daxo {
namespace {

std::uint64_t digest(std::string_view text) { return xxhash64(text.data(), text.size()); }

// Known answers of xxHash64 with seed zero, across the algorithm's paths:
// empty, the byte tail, a 4-byte step, 8-byte steps, the 32-byte stripes with
// and without a tail.
TEST(XxHash64, KnownAnswers) {
  EXPECT_EQ(digest(""), 0xef46db3751d8e999ULL);
  EXPECT_EQ(digest("a"), 0xd24ec4f1a98c6e5bULL);
  EXPECT_EQ(digest("abc"), 0x44bc2cf5ad770999ULL);
  EXPECT_EQ(digest("0123456789abcdef0123456789abcde"), 0x1fdfc63febacfde7ULL);  // 31: no stripe
  std::vector<unsigned char> bytes(1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(xxhash64(bytes.data(), 37), 0xd93fa2dfee5c24c9ULL);  // one stripe, 8 + 4 + 1 after it
  EXPECT_EQ(xxhash64(bytes.data(), bytes.size()), 0x6f3914f18fe4df57ULL);
}

// Every one-byte change of a run, at every position, changes the digest.
TEST(XxHash64, EveryByteCounts) {
  std::vector<unsigned char> bytes(70);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  const std::uint64_t base = xxhash64(bytes.data(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] ^= 1;
    EXPECT_NE(xxhash64(bytes.data(), bytes.size()), base) << i;
    bytes[i] ^= 1;
  }
  EXPECT_NE(xxhash64(bytes.data(), bytes.size() - 1), base);
}

}  // namespace
}  // namespace daxo
