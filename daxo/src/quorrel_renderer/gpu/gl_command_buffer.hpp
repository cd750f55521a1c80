// A finished recording of an OpenGL ES command encoder: the GL calls it
// makes, run in order at submit.
#pragma once

#include <functional>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

class GlCommandBuffer final : public CommandBuffer {
 public:
  std::vector<std::function<void(GlCore&)>> commands;
};

}  // namespace daxo::gpu::gles
