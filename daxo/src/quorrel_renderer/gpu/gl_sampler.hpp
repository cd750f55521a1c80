// A sampler of an OpenGL ES device.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

// Owns the GL sampler name it is given and deletes it on destruction, so no other object may
// delete that id.
class GlSampler final : public Sampler {
 public:
  GlSampler(std::shared_ptr<GlCore> core, GLuint id, SamplerDescriptor d)
      : core_(std::move(core)), id_(id), d_(std::move(d)) {}
  ~GlSampler() override;
  const SamplerDescriptor& descriptor() const override { return d_; }
  GLuint id() const { return id_; }

 private:
  // Keeps the core alive until the destructor has used it.
  std::shared_ptr<GlCore> core_;
  GLuint id_;
  SamplerDescriptor d_;
};

}  // namespace daxo::gpu::gles
