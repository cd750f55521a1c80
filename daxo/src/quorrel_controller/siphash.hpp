// SipHash-1-3 with both keys zero: the 64-bit digest behind every content key
// of the UI (fragment ids, overlay batch ids, type identities). The digests
// never leave the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace daxo::quorrel_controller {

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

}  // namespace daxo::quorrel_controller
