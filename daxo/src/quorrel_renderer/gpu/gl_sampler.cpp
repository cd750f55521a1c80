/*
 * Deletes the sampler object while the core's context is current.
 */
#include "quorrel_renderer/gpu/gl_sampler.hpp"

#include "quorrel_renderer/gpu/gl_core.hpp"

namespace daxo::gpu::gles {

GlSampler::~GlSampler() {
  GlCore::Current c(*core_);
  core_->gl.glDeleteSamplers(1, &id_);
}

}  // namespace daxo::gpu::gles
