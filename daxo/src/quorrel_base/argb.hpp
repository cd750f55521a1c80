// Pixel conversion shared by the code that draws with cairo.
#pragma once

#include <cstddef>
#include <cstdint>

namespace daxo {

// Converts `width` × `height` pixels of cairo's ARGB32 layout (premultiplied
// alpha, one native-endian 32-bit word per pixel, rows `src_stride` bytes
// apart) into premultiplied RGBA bytes, rows `dst_stride` bytes apart.
void argb32_to_rgba(const unsigned char* src, std::size_t src_stride, std::uint32_t width,
                    std::uint32_t height, std::uint8_t* dst, std::size_t dst_stride) noexcept;

}  // namespace daxo
