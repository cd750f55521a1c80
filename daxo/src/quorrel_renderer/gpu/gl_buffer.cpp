/*
 * Deletes the GL buffer while a GlCore::Current for its core is in scope.
 */
#include "quorrel_renderer/gpu/gl_buffer.hpp"

#include "quorrel_renderer/gpu/gl_core.hpp"

namespace daxo::gpu::gles {

GlBuffer::~GlBuffer() {
  GlCore::Current c(*core_);
  core_->gl.glDeleteBuffers(1, &id_);
}

}  // namespace daxo::gpu::gles
