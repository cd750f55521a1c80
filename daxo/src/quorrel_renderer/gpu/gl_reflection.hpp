// The bindings of a pipeline's two entry points as spirv-cross's reflection
// names them: each uniform block, texture and sampler with its (set, binding).
#pragma once

#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gl_render_pipeline.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlShaderModule;

struct Reflected {
  std::string name;
  BindingRef ref;
};
struct Reflection {
  std::vector<Reflected> ubos, images, samplers;
};

// Reads spirv-cross's reflection of both entries into one list per kind
// (a block both stages use appears once).
Result<Reflection> reflected_bindings(const GlShaderModule& vs_module, const std::string& vs_entry,
                                      const GlShaderModule& fs_module, const std::string& fs_entry);

}  // namespace daxo::gpu::gles
