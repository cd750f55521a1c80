/*
 * Records the work of a pass as closures in the command buffer, which are handed the GlCore when
 * they run later. The pipeline, group and buffer setters only change state_; a draw copies that
 * state into its closure, so later setter calls leave earlier draws alone. Scissors and clears
 * carry plain numbers and become commands at once. Calls refused while recording are reported
 * through the core and add no command. Ending the pass clears the open flag it shares.
 */
#include "quorrel_renderer/gpu/gl_render_pass.hpp"

#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gl_core.hpp"

namespace daxo::gpu::gles {

namespace {

// Anything other than a strip is drawn as a plain triangle list.
GLenum topology(PrimitiveTopology t) {
  return t == PrimitiveTopology::TriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
}

}  // namespace

GlRenderPass::~GlRenderPass() {
  // A pass dropped without end() still has to clear the shared flag; one already ended must not
  // touch it again.
  if (!ended_) end();
}

// The cast is unchecked, so the pipeline must be one made by this back end; the same holds for the
// groups and buffers below.
void GlRenderPass::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  state_.pipeline = std::static_pointer_cast<GlRenderPipeline>(pipeline);
}

void GlRenderPass::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                                  std::span<const std::uint32_t> dynamic_offsets) {
  if (index >= state_.groups.size()) {
    core_->report(ErrorKind::Validation, "bind group index " + std::to_string(index) + " is out of range");
    return;
  }
  // The offsets are copied because the caller's span need not outlive this call, while the draws
  // run later.
  state_.groups[index] = {std::static_pointer_cast<GlBindGroup>(group),
                          std::vector<std::uint32_t>(dynamic_offsets.begin(), dynamic_offsets.end())};
}

void GlRenderPass::set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                                     std::uint64_t offset, std::uint64_t) {
  if (slot != 0) {
    core_->report(ErrorKind::Validation, "only vertex buffer slot 0 is supported");
    return;
  }
  // The offset is kept in bytes beside the buffer, and the size argument is ignored.
  state_.vertex_buffer = std::static_pointer_cast<GlBuffer>(buffer);
  state_.vertex_offset = offset;
}

void GlRenderPass::set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                        std::uint64_t) {
  state_.index_buffer = std::static_pointer_cast<GlBuffer>(buffer);
  state_.index_offset = offset;
}

void GlRenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height) {
  // The rectangle goes to GL without a flip: vertex shaders negate y, so row 0 is the top row here
  // too.
  out_->commands.push_back([x, y, width, height](GlCore& core) {
    core.gl.glScissor(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                      static_cast<GLsizei>(height));
  });
}

void GlRenderPass::clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                              const Color& c) {
  if (width == 0 || height == 0) return;
  out_->commands.push_back([x, y, width, height, c](GlCore& core) {
    auto& gl = core.gl;
    // The scissor test is on inside a pass; a clear honours it.
    gl.glScissor(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height));
    // glClear obeys the colour mask, so a mask left by an earlier draw would keep some channels
    // from being cleared.
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glClearColor(static_cast<GLfloat>(c.r), static_cast<GLfloat>(c.g), static_cast<GLfloat>(c.b),
                    static_cast<GLfloat>(c.a));
    gl.glClear(GL_COLOR_BUFFER_BIT);
  });
}

void GlRenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                        std::uint32_t first_instance) {
  if (!state_.pipeline) {
    core_->report(ErrorKind::Validation, "draw without a pipeline");
    return;
  }
  // Copying state_ also copies its shared pointers, which keeps the pipeline and buffers alive
  // until the closure is destroyed.
  out_->commands.push_back(
      [s = state_, vertex_count, instance_count, first_vertex, first_instance](GlCore& core) {
        // GL takes first_vertex directly, so the base vertex is 0; the instanced call has no
        // first-instance argument, so that value goes through the draw state. If the state cannot
        // be applied, the draw is skipped.
        if (!apply_draw_state(core, s, first_instance, 0)) return;
        core.gl.glDrawArraysInstanced(topology(s.pipeline->descriptor().topology),
                                      static_cast<GLint>(first_vertex), static_cast<GLsizei>(vertex_count),
                                      static_cast<GLsizei>(instance_count));
      });
}

void GlRenderPass::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                                std::uint32_t first_index, std::int32_t base_vertex,
                                std::uint32_t first_instance) {
  if (!state_.pipeline || !state_.index_buffer) {
    core_->report(ErrorKind::Validation, "indexed draw without a pipeline or an index buffer");
    return;
  }
  if (base_vertex < 0) {
    core_->report(ErrorKind::Validation, "a negative base vertex is not supported");
    return;
  }
  out_->commands.push_back([s = state_, index_count, instance_count, first_index, base_vertex,
                            first_instance](GlCore& core) {
    if (!apply_draw_state(core, s, first_instance, base_vertex)) return;
    // The element array binding belongs to the current vertex array object, so it is made after
    // the draw state is applied.
    core.gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.index_buffer->id());
    // Indices are 16 bits wide, so offset 64 with first_index 6 gives byte 64 + 6 * 2 = 76. The
    // sum is done in 64 bits to keep a large first_index from wrapping.
    std::uint64_t at = s.index_offset + std::uint64_t{first_index} * 2;
    core.gl.glDrawElementsInstanced(
        topology(s.pipeline->descriptor().topology), static_cast<GLsizei>(index_count), GL_UNSIGNED_SHORT,
        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)), static_cast<GLsizei>(instance_count));
  });
}

void GlRenderPass::end() {
  ended_ = true;
  *open_ = false;
}

}  // namespace daxo::gpu::gles
