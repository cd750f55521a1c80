#include "quorrel_renderer/gpu/gl_window_surface.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_device.hpp"
#include "quorrel_renderer/gpu/gl_strings.hpp"
#include "quorrel_renderer/gpu/gl_texture.hpp"
#include "quorrel_renderer/gpu/gl_window_texture.hpp"
#include "quorrel_renderer/gpu/gles.hpp"

namespace daxo::gpu::gles {

namespace {

// The texture formats a window surface offers: the picture is rendered into
// an RGBA8 texture and copied to the window at present.
const std::vector<TextureFormat>& window_formats() {
  static const std::vector<TextureFormat> formats = {TextureFormat::Rgba8UnormSrgb,
                                                     TextureFormat::Rgba8Unorm};
  return formats;
}

}  // namespace

GlWindowSurface::GlWindowSurface(std::shared_ptr<GlCore> core, bool wayland)
    : core_(std::move(core)), wayland_(wayland) {
  if (wayland_) return;
  GlCore::Current c(*core_);
  if (c.ok()) size_back_buffer();
}

SurfaceCapabilities GlWindowSurface::capabilities(const Adapter&) const {
  SurfaceCapabilities out;
  out.formats = window_formats();
  if (core_->max_swap_interval >= 1) out.present_modes.push_back(PresentMode::Fifo);
  if (core_->min_swap_interval <= 0) out.present_modes.push_back(PresentMode::Immediate);
  out.alpha_modes = {CompositeAlphaMode::Opaque};
  out.usages = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC | texture_usage::COPY_DST |
               texture_usage::TEXTURE_BINDING;
  return out;
}

Status GlWindowSurface::configure(Device& device, const SurfaceConfiguration& c) {
  auto* gl_device = dynamic_cast<GlDevice*>(&device);
  if (gl_device == nullptr || gl_device->core() != core_) {
    return make_error_static("the surface was configured with a device of another adapter");
  }
  const auto& formats = window_formats();
  if (std::find(formats.begin(), formats.end(), c.format) == formats.end()) {
    return core_->invalid("surface format " + std::string(texture_format_name(c.format)) +
                          " is not offered by this window");
  }
  for (auto f : c.view_formats) {
    if (f != c.format && f != texture_format_srgb_form(c.format)) {
      return core_->invalid("surface view format " + std::string(texture_format_name(f)) + " does not fit " +
                            std::string(texture_format_name(c.format)));
    }
  }
  if (c.alpha_mode != CompositeAlphaMode::Opaque && c.alpha_mode != CompositeAlphaMode::Auto) {
    return core_->invalid("alpha mode " + std::string(alpha_mode_name(c.alpha_mode)) +
                          " is not offered by this window");
  }
  auto interval = gl_swap_interval(c.present_mode, core_->min_swap_interval, core_->max_swap_interval);
  if (!interval) {
    return core_->invalid("present mode " + std::string(present_mode_name(c.present_mode)) +
                          " is not offered by this window");
  }
  if (c.width == 0 || c.height == 0) return make_error_static("the window has no area to present to");
  TextureDescriptor d;
  d.label = "daxo window image";
  d.size = {c.width, c.height, 1};
  d.format = c.format;
  d.usage = c.usage | texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
  d.view_formats = c.view_formats;
  auto texture = device.create_texture(d);
  if (!texture) return make_error_with_context("creating the window image", std::move(texture).error());
  if (auto s = apply_swap_interval(*interval); !s) return s;
  std::lock_guard<std::mutex> lock(mutex_);
  texture_ = std::move(texture).value();
  configuration_ = c;
  // An image acquired under the old configuration is neither shown nor
  // counted any more.
  ++generation_;
  acquired_ = false;
  return {};
}

Status GlWindowSurface::set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) {
  auto* gl_device = dynamic_cast<GlDevice*>(&device);
  if (gl_device == nullptr || gl_device->core() != core_) {
    return make_error_static("the surface was configured with a device of another adapter");
  }
  if (!configuration_) return make_error_static("surface is not configured");
  auto interval = gl_swap_interval(mode, core_->min_swap_interval, core_->max_swap_interval);
  if (!interval) {
    return core_->invalid("present mode " + std::string(present_mode_name(mode)) +
                          " is not offered by this window");
  }
  if (auto s = apply_swap_interval(*interval); !s) return s;
  std::lock_guard<std::mutex> lock(mutex_);
  // EGL has no frame-latency control; the value is kept for the record.
  configuration_->present_mode = mode;
  configuration_->desired_maximum_frame_latency = frame_latency;
  return {};
}

AcquireResult GlWindowSurface::acquire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_) return {AcquireStatus::Lost, nullptr};
  if (!configuration_ || !texture_) return {AcquireStatus::Outdated, nullptr};
  if (acquired_) return {AcquireStatus::Timeout, nullptr};
  AcquireStatus status = AcquireStatus::Success;
  if (!surface_matches_configuration()) {
    if (!wayland_) return {AcquireStatus::Outdated, nullptr};
    status = AcquireStatus::Suboptimal;
  }
  acquired_ = true;
  return {status, std::make_shared<GlWindowTexture>(shared_from_this(), generation_, texture_,
                                                    status == AcquireStatus::Suboptimal)};
}

void GlWindowSurface::finish(std::uint64_t generation, bool show) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_) return;
  acquired_ = false;
  if (show) present_locked();
}

Status GlWindowSurface::apply_swap_interval(int interval) {
  GlCore::Current c(*core_);
  if (!c.ok()) return make_error_static("the GL context could not be made current");
  if (core_->egl.eglSwapInterval(core_->display, interval) != EGL_TRUE) {
    return make_error_owned("eglSwapInterval failed: " + egl_error_text(core_->egl.eglGetError()));
  }
  return {};
}

void GlWindowSurface::size_back_buffer() {
  auto& gl = core_->gl;
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glScissor(0, 0, 1, 1);
  gl.glClearColor(0, 0, 0, 1);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  gl.glDisable(GL_SCISSOR_TEST);
  buffer_height_ = window_size().second;
}

std::pair<EGLint, EGLint> GlWindowSurface::window_size() const {
  EGLint w = 0, h = 0;
  core_->egl.eglQuerySurface(core_->display, core_->draw_surface, EGL_WIDTH, &w);
  core_->egl.eglQuerySurface(core_->display, core_->draw_surface, EGL_HEIGHT, &h);
  return {w, h};
}

bool GlWindowSurface::surface_matches_configuration() const {
  auto [w, h] = window_size();
  return w == static_cast<EGLint>(configuration_->width) && h == static_cast<EGLint>(configuration_->height);
}

void GlWindowSurface::present_locked() {
  GlCore::Current c(*core_);
  if (!c.ok()) {
    core_->report(ErrorKind::Internal, "the GL context could not be made current for present");
    return;
  }
  auto& gl = core_->gl;
  const auto& t = static_cast<const GlTexture&>(*texture_);
  if (!attach(*core_, GL_READ_FRAMEBUFFER, t)) {
    core_->report(ErrorKind::Validation, "the window image cannot be read for present");
    return;
  }
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.glDisable(GL_SCISSOR_TEST);
  // The texture already holds the encoded bytes: with sRGB writes off, the
  // copy moves them unchanged (no decode on read, no encode on write).
  if (core_->srgb_write_control) gl.glDisable(GL_FRAMEBUFFER_SRGB_EXT);
  GLint w = static_cast<GLint>(t.descriptor().size.width);
  GLint h = static_cast<GLint>(t.descriptor().size.height);
  // EGL sizes the back buffer when it is first used after a swap (or after
  // the surface was made), so after a resize it may still have the old
  // size: buffer_height_ is the window's height when that happened (on
  // Wayland the buffer is sized here, and the surface keeps its size while
  // it is held). Texture row 0 is the top row and the window's top row is
  // GL row buffer_h - 1, so destination y running from buffer_h down to
  // buffer_h - h flips the copy and keeps the picture at the window's
  // top-left whichever size the buffer has.
  if (wayland_) size_back_buffer();
  GLint buffer_h = buffer_height_;
  gl.glBlitFramebuffer(0, 0, w, h, 0, buffer_h, w, buffer_h - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (core_->egl.eglSwapBuffers(core_->display, core_->draw_surface) == EGL_TRUE) {
    // On Wayland the buffer is sized (and its height read) at the next
    // present, so a resize until then is taken when EGL allows it.
    if (!wayland_) size_back_buffer();
    return;
  }
  EGLint code = core_->egl.eglGetError();
  std::string text = "eglSwapBuffers failed: " + egl_error_text(code);
  if (code == EGL_CONTEXT_LOST) {
    core_->report_lost(std::move(text));
  } else if (code == EGL_BAD_SURFACE || code == EGL_BAD_NATIVE_WINDOW) {
    lost_ = true;
  } else {
    core_->report(ErrorKind::Internal, std::move(text));
  }
}

}  // namespace daxo::gpu::gles
