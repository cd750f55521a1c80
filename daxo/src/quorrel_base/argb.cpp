#include "quorrel_base/argb.hpp"

#include <bit>
#include <cstring>

namespace daxo {

void argb32_to_rgba(const unsigned char* src, std::size_t src_stride, std::uint32_t width,
                    std::uint32_t height, std::uint8_t* dst, std::size_t dst_stride) noexcept {
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char* in = src + static_cast<std::size_t>(y) * src_stride;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * dst_stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t argb;
      std::memcpy(&argb, in + static_cast<std::size_t>(x) * 4, 4);
      if constexpr (std::endian::native == std::endian::little) {
        // R, G, B, A bytes in memory: one word with red and blue swapped.
        const std::uint32_t rgba = (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
        std::memcpy(out + static_cast<std::size_t>(x) * 4, &rgba, 4);
      } else {
        std::uint8_t* o = out + static_cast<std::size_t>(x) * 4;
        o[0] = static_cast<std::uint8_t>(argb >> 16);
        o[1] = static_cast<std::uint8_t>(argb >> 8);
        o[2] = static_cast<std::uint8_t>(argb);
        o[3] = static_cast<std::uint8_t>(argb >> 24);
      }
    }
  }
}

}  // namespace daxo
