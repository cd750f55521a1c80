// SipHash-1-3 with 128-bit key, streaming; content digests of the program use
// both key halves zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace daxo::quorrel_glyph {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;
  void write(const void* data, std::size_t len) noexcept;
  void write_u8(std::uint8_t v) noexcept { write(&v, 1); }
  void write_u32_le(std::uint32_t v) noexcept;
  void write_u64_le(std::uint64_t v) noexcept;
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t m) noexcept;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

}  // namespace daxo::quorrel_glyph
