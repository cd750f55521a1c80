// A view of an OpenGL ES texture: OpenGL ES has no texture views, so a view is
// its texture and the format it is read and written as.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gl_texture.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlTextureView final : public TextureView {
 public:
  GlTextureView(std::shared_ptr<GlTexture> texture, TextureFormat format)
      : texture_(std::move(texture)), format_(format) {}
  TextureFormat format() const override { return format_; }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  // Whether the stored bytes are read and written as sRGB through this view.
  bool srgb() const { return texture_format_is_srgb(format_); }
  const std::shared_ptr<GlTexture>& gl_texture() const { return texture_; }

 private:
  std::shared_ptr<GlTexture> texture_;
  TextureFormat format_;
};

}  // namespace daxo::gpu::gles
