/*
 * Records render passes and texture copies as closures in a GlCommandBuffer and hands that buffer
 * over in finish(). Nothing here calls GL while recording: each closure receives the GlCore when
 * the buffer runs, so target checks that need GL are reported then, while usage and nesting errors
 * are reported at record time. The encoder, its passes and the buffer share state through shared
 * pointers.
 */
#include "quorrel_renderer/gpu/gl_command_encoder.hpp"

#include <utility>

#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_render_pass.hpp"
#include "quorrel_renderer/gpu/gl_texture.hpp"
#include "quorrel_renderer/gpu/gl_texture_view.hpp"

namespace daxo::gpu::gles {

std::unique_ptr<RenderPass> GlCommandEncoder::begin_render_pass(const std::string& label,
                                                                const RenderPassColorAttachment& color) {
  if (*pass_open_) core_->report(ErrorKind::Validation, "render pass \"" + label + "\" begun inside another");
  // Each pass gets a flag of its own, so a pass begun earlier, which still holds the old flag,
  // cannot change the state of this one.
  pass_open_ = std::make_shared<bool>(true);
  auto view = std::static_pointer_cast<GlTextureView>(color.view);
  // The closure holds the view by shared pointer, which keeps the target alive until the buffer
  // has run and been dropped.
  buffer_->commands.push_back([view, clear = color.clear, label](GlCore& core) {
    auto& gl = core.gl;
    const auto& texture = *view->gl_texture();
    if (!attach(core, GL_DRAW_FRAMEBUFFER, texture)) {
      core.report(ErrorKind::Validation, "render pass \"" + label + "\": its target is not renderable");
      return;
    }
    const auto& size = texture.descriptor().size;
    gl.glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
    if (core.srgb_write_control) {
      if (view->srgb()) {
        gl.glEnable(GL_FRAMEBUFFER_SRGB_EXT);
      } else {
        gl.glDisable(GL_FRAMEBUFFER_SRGB_EXT);
      }
    }
    // glClear obeys the colour mask and the scissor box, so leftovers of an earlier pass would
    // leave part of the target uncleared.
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDisable(GL_SCISSOR_TEST);
    if (clear) {
      gl.glClearColor(static_cast<GLfloat>(clear->r), static_cast<GLfloat>(clear->g),
                      static_cast<GLfloat>(clear->b), static_cast<GLfloat>(clear->a));
      gl.glClear(GL_COLOR_BUFFER_BIT);
    }
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  });
  return std::make_unique<GlRenderPass>(core_, buffer_, pass_open_);
}

void GlCommandEncoder::copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                                               const std::shared_ptr<Texture>& destination, Extent3d size) {
  auto src = std::static_pointer_cast<GlTexture>(source);
  auto dst = std::static_pointer_cast<GlTexture>(destination);
  if ((src->descriptor().usage & texture_usage::COPY_SRC) == 0 ||
      (dst->descriptor().usage & texture_usage::COPY_DST) == 0) {
    core_->report(ErrorKind::Validation,
                  "texture copy needs COPY_SRC on the source and COPY_DST on the target");
    return;
  }
  buffer_->commands.push_back([src, dst, size](GlCore& core) {
    if (!attach(core, GL_READ_FRAMEBUFFER, *src) || !attach(core, GL_DRAW_FRAMEBUFFER, *dst)) {
      core.report(ErrorKind::Validation, "texture copy between formats GL cannot attach");
      return;
    }
    // A blit is clipped by the scissor of the draw framebuffer, and a render pass recorded earlier
    // leaves that test enabled.
    core.gl.glDisable(GL_SCISSOR_TEST);
    GLint w = static_cast<GLint>(size.width), h = static_cast<GLint>(size.height);
    core.gl.glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  });
}

std::shared_ptr<CommandBuffer> GlCommandEncoder::finish() {
  if (*pass_open_) core_->report(ErrorKind::Validation, "command encoder finished inside a render pass");
  // The encoder keeps a fresh, empty buffer, so later recording does not reach the one returned.
  return std::exchange(buffer_, std::make_shared<GlCommandBuffer>());
}

}  // namespace daxo::gpu::gles
