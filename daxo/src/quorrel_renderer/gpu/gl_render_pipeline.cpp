/*
 * Deletes the linked program with the core's context current, as GL requires.
 */
#include "quorrel_renderer/gpu/gl_render_pipeline.hpp"

#include "quorrel_renderer/gpu/gl_core.hpp"

namespace daxo::gpu::gles {

GlRenderPipeline::~GlRenderPipeline() {
  GlCore::Current c(*core_);
  core_->gl.glDeleteProgram(program_);
}

}  // namespace daxo::gpu::gles
