// A command encoder of an OpenGL ES device.
#pragma once

#include <memory>
#include <string>

#include "quorrel_renderer/gpu/gl_command_buffer.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

class GlCommandEncoder final : public CommandEncoder {
 public:
  explicit GlCommandEncoder(std::shared_ptr<GlCore> core)
      : core_(std::move(core)), buffer_(std::make_shared<GlCommandBuffer>()) {}

  std::unique_ptr<RenderPass> begin_render_pass(const std::string& label,
                                                const RenderPassColorAttachment& color) override;

  void copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                               const std::shared_ptr<Texture>& destination, Extent3d size) override;

  std::shared_ptr<CommandBuffer> finish() override;

 private:
  std::shared_ptr<GlCore> core_;
  // The buffer being recorded. Render passes hold it too and append to it, so their commands fall
  // in order with the encoder's own copies.
  std::shared_ptr<GlCommandBuffer> buffer_;
  // Shared with the current render pass; begin_render_pass replaces the flag instead of reusing
  // it, and finish() reads it to detect a pass still open.
  std::shared_ptr<bool> pass_open_ = std::make_shared<bool>(false);
};

}  // namespace daxo::gpu::gles
