/*
 * Maps a texture format to the storage format, transfer format and component type that GL needs,
 * with a flag asking for a red and blue swap. The sRGB entries differ from their linear partners
 * only in the storage format.
 */
#include "quorrel_renderer/gpu/gl_format_info.hpp"

namespace daxo::gpu::gles {

std::optional<FormatInfo> format_info(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm:
      return FormatInfo{GL_R8, GL_RED, GL_UNSIGNED_BYTE, false};
    case TextureFormat::Rgba8Unorm:
      return FormatInfo{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    case TextureFormat::Rgba8UnormSrgb:
      return FormatInfo{GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    // OpenGL ES has no BGRA storage in core: kept as RGBA, swizzled on upload.
    case TextureFormat::Bgra8Unorm:
      return FormatInfo{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true};
    case TextureFormat::Bgra8UnormSrgb:
      return FormatInfo{GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, true};
    case TextureFormat::Rgba16Float:
      return FormatInfo{GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false};
    case TextureFormat::Rgb10a2Unorm:
      // The reversed packed type puts red in the lowest ten bits and alpha in the top two.
      return FormatInfo{GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, false};
    case TextureFormat::Undefined:
      break;
  }
  return std::nullopt;
}

}  // namespace daxo::gpu::gles
