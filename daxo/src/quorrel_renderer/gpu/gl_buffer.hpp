// A buffer of an OpenGL ES device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorrel_renderer/gpu/gl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

// Owns an existing GL buffer name and deletes it on destruction. The shared core reference keeps
// the core alive until then, whatever order the device and its buffers are released in.
class GlBuffer final : public Buffer {
 public:
  GlBuffer(std::shared_ptr<GlCore> core, GLuint id, BufferDescriptor d)
      : core_(std::move(core)), id_(id), d_(std::move(d)) {}
  ~GlBuffer() override;
  // Size, usage and label come from the stored descriptor, so reading them makes no GL call.
  std::uint64_t size() const override { return d_.size; }
  std::uint32_t usage() const override { return d_.usage; }
  const std::string& label() const override { return d_.label; }
  GLuint id() const { return id_; }

 private:
  std::shared_ptr<GlCore> core_;
  GLuint id_;
  BufferDescriptor d_;
};

}  // namespace daxo::gpu::gles
