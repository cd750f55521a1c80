#include "quorrel_renderer/gpu/gl_texture.hpp"

#include <string>

#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_texture_view.hpp"

namespace daxo::gpu::gles {

GlTexture::~GlTexture() {
  GlCore::Current c(*core_);
  core_->gl.glDeleteTextures(1, &id_);
}

Result<std::shared_ptr<TextureView>> GlTexture::create_view(const TextureViewDescriptor& descriptor) {
  TextureFormat format = descriptor.format == TextureFormat::Undefined ? d_.format : descriptor.format;
  bool listed = format == d_.format;
  for (auto f : d_.view_formats) listed = listed || f == format;
  if (!listed) {
    return core_->invalid("texture view format " + std::string(texture_format_name(format)) +
                          " is neither the texture's format nor one of its view formats");
  }
  // OpenGL ES has no texture views: the storage was made in the sRGB form
  // when an sRGB view was asked for. A plain view of it needs both sRGB
  // controls; an sRGB view of plain storage is never possible.
  bool srgb_view = texture_format_is_srgb(format);
  bool srgb_storage = texture_format_is_srgb(storage_format_);
  if (srgb_view != srgb_storage && (srgb_view || !core_->srgb_write_control || !core_->srgb_decode_control)) {
    return core_->invalid("the OpenGL ES back end cannot view " +
                          std::string(texture_format_name(storage_format_)) + " storage as " +
                          std::string(texture_format_name(format)));
  }
  return std::shared_ptr<TextureView>(std::make_shared<GlTextureView>(shared_from_this(), format));
}

bool attach(GlCore& core, GLenum target, const GlTexture& texture) {
  GLuint fbo = target == GL_READ_FRAMEBUFFER ? core.read_fbo : core.draw_fbo;
  core.gl.glBindFramebuffer(target, fbo);
  core.gl.glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id(), 0);
  return core.gl.glCheckFramebufferStatus(target) == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace daxo::gpu::gles
