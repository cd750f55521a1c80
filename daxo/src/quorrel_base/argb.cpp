#include "quorrel_base/argb.hpp"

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
      out[0] = static_cast<std::uint8_t>(argb >> 16);
      out[1] = static_cast<std::uint8_t>(argb >> 8);
      out[2] = static_cast<std::uint8_t>(argb);
      out[3] = static_cast<std::uint8_t>(argb >> 24);
      out += 4;
    }
  }
}

}  // namespace daxo
