// SipHash-1-3 (keys default to zero): the stable 64-bit digest shared by the
// modules that need content keys inside the process (the UI's fragment ids,
// overlay batch ids and widget type identities among them). It is a keyed
// hash, not a checksum: with zero keys it offers no protection against
// chosen inputs, so digests never leave the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace daxo {

// Incremental hasher; bytes are fed in order, integers little-endian.
class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(const void* data, std::size_t len);
  void write_u8(std::uint8_t v) { write(&v, 1); }
  void write_u32(std::uint32_t v);
  void write_u64(std::uint64_t v);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::size_t length_ = 0;
};

std::uint64_t siphash13(const void* data, std::size_t len);
inline std::uint64_t siphash13(std::string_view s) { return siphash13(s.data(), s.size()); }

}  // namespace daxo
