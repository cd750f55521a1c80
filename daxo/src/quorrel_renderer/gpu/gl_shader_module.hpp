// A shader module of an OpenGL ES device: the GLSL ES text and binding
// reflection of each entry point, made into a program when a pipeline is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlShaderModule final : public ShaderModule {
 public:
  explicit GlShaderModule(ShaderModuleDescriptor d);
  const std::string& label() const override { return d_.label; }
  // The entry's GLSL ES text made ready for this back end, or nothing.
  std::optional<std::string_view> reflection(const std::string& entry, bool vertex) const;
  std::optional<std::string> source(const std::string& entry, bool vertex) const;

 private:
  ShaderModuleDescriptor d_;
  std::vector<std::string> sources_;
};

}  // namespace daxo::gpu::gles
