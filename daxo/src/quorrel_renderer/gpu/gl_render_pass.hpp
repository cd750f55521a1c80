// A render pass of an OpenGL ES command encoder: its draws recorded as GL
// calls into the encoder's command buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quorrel_renderer/gpu/gl_command_buffer.hpp"
#include "quorrel_renderer/gpu/gl_draw_state.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

// Holds the state that the next draw will copy, and appends to a command buffer it co-owns.
// Setters may come in any order, but a pipeline must be set before a draw, and an index buffer as
// well before an indexed one.
class GlRenderPass final : public RenderPass {
 public:
  GlRenderPass(std::shared_ptr<GlCore> core, std::shared_ptr<GlCommandBuffer> out, std::shared_ptr<bool> open)
      : core_(std::move(core)), out_(std::move(out)), open_(std::move(open)) {}
  ~GlRenderPass() override;

  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) override;
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                      std::span<const std::uint32_t> dynamic_offsets) override;
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                         std::uint64_t) override;
  // Indices are always read as 16-bit values; the offset is in bytes and the size is ignored.
  void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::uint64_t) override;
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;
  void clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                  const Color& c) override;
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
            std::uint32_t first_instance) override;
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                    std::int32_t base_vertex, std::uint32_t first_instance) override;
  void end() override;

 private:
  // Used while recording only to report invalid calls; the closures get their core as an argument.
  std::shared_ptr<GlCore> core_;
  // Shared with the encoder, so a pass outliving it records into nothing freed.
  std::shared_ptr<GlCommandBuffer> out_;
  // Shared with whoever created the pass; it turns false when the pass ends.
  std::shared_ptr<bool> open_;
  // Keeps the destructor from ending the pass a second time.
  bool ended_ = false;
  // Belongs to this pass alone, so a new pass starts without any pipeline or buffers from the
  // previous one.
  DrawState state_;
};

}  // namespace daxo::gpu::gles
