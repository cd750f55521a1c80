/*
 * Ends a window frame exactly once: the first present or drop reports to the surface, later ones
 * do nothing.
 */
#include "quorrel_renderer/gpu/gl_window_texture.hpp"

#include "quorrel_renderer/gpu/gl_window_surface.hpp"

namespace daxo::gpu::gles {

void GlWindowTexture::present() {
  if (done_) return;
  done_ = true;
  owner_->finish(generation_, true);
}

void GlWindowTexture::drop_unpresented() {
  if (done_) return;
  done_ = true;
  owner_->finish(generation_, false);
}

}  // namespace daxo::gpu::gles
