// How a texture format is stored in OpenGL ES.
#pragma once

#include <optional>

#include "quorrel_renderer/gpu/gl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

struct FormatInfo {
  GLenum internal = 0;
  GLenum format = 0;
  GLenum type = 0;
  bool swizzle_bgra = false;
};

// The storage of a format; none for formats GL cannot store.
std::optional<FormatInfo> format_info(TextureFormat f);

}  // namespace daxo::gpu::gles
