// A texture of an OpenGL ES device: its storage (in the sRGB form when an
// sRGB view of it was asked for), and attaching it to a framebuffer.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gl_format_info.hpp"
#include "quorrel_renderer/gpu/gl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

class GlTexture final : public Texture, public std::enable_shared_from_this<GlTexture> {
 public:
  GlTexture(std::shared_ptr<GlCore> core, GLuint id, TextureDescriptor d, FormatInfo storage,
            TextureFormat storage_format)
      : core_(std::move(core)),
        id_(id),
        d_(std::move(d)),
        storage_(storage),
        storage_format_(storage_format) {}
  ~GlTexture() override;
  const TextureDescriptor& descriptor() const override { return d_; }
  Result<std::shared_ptr<TextureView>> create_view(const TextureViewDescriptor& descriptor) override;
  GLuint id() const { return id_; }
  const FormatInfo& storage() const { return storage_; }
  TextureFormat storage_format() const { return storage_format_; }

 private:
  std::shared_ptr<GlCore> core_;
  GLuint id_;
  TextureDescriptor d_;
  FormatInfo storage_;
  TextureFormat storage_format_;
};

// Attaches `texture` to the core's draw (or read) framebuffer.
bool attach(GlCore& core, GLenum target, const GlTexture& texture);

}  // namespace daxo::gpu::gles
