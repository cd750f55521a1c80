// A render pipeline of an OpenGL ES device: its linked program and where each
// uniform block binding point and texture unit takes its resource from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorrel_renderer/gpu/gl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

// Where a pipeline's uniform block and combined sampler come from.
struct BindingRef {
  std::uint32_t group = 0;
  std::uint32_t binding = 0;
};
struct UniformSlot {
  BindingRef ref;
  // Which of its group's dynamic offsets applies (they follow binding order).
  std::optional<std::size_t> dynamic_index;
};
struct TextureSlot {
  BindingRef texture;
  BindingRef sampler;
};

class GlRenderPipeline final : public RenderPipeline {
 public:
  GlRenderPipeline(std::shared_ptr<GlCore> core, GLuint program, RenderPipelineDescriptor d)
      : core_(std::move(core)), program_(program), d_(std::move(d)) {}
  ~GlRenderPipeline() override;
  const RenderPipelineDescriptor& descriptor() const override { return d_; }
  GLuint program() const { return program_; }
  // Uniform block binding point i holds uniforms[i]; texture unit i holds textures[i].
  std::vector<UniformSlot> uniforms;
  std::vector<TextureSlot> textures;

 private:
  std::shared_ptr<GlCore> core_;
  GLuint program_;
  RenderPipelineDescriptor d_;
};

}  // namespace daxo::gpu::gles
