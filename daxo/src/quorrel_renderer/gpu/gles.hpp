// The OpenGL ES 3 back end of the GPU layer, through EGL. libEGL.so.1 is
// opened at run time and every GL entry point is fetched through it, so the
// program starts on machines without it. Headless only for now: one
// surfaceless (or 1x1 pbuffer) context, offscreen textures read back to RGBA8.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu {

// Fails when libEGL is missing or no OpenGL ES 3 context can be made.
Result<std::shared_ptr<Instance>> create_gles_instance();

}  // namespace daxo::gpu
