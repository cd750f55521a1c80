// A window surface of the OpenGL ES back end (X11 or Wayland, through EGL).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorrel_renderer/gpu/egl_functions.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

// A window surface on its own context: EGL contexts belong to one display, and
// the window's display (X11 or Wayland) is not the instance's surfaceless one,
// so the surface brings the context its adapter and device are made on.
// Frames are rendered top row first into an offscreen texture like every
// other target; present copies it to the window's back buffer upside down
// (GL's default framebuffer has its origin at the bottom-left) and swaps.
//
// The EGL surface's size comes from the window system in two ways:
// - X11: EGL asks the server for the window's geometry, so the surface size
//   is the window's. The next back buffer is sized right after each swap.
// - Wayland: EGL takes the `wl_egl_window`'s size (which the UI thread
//   changes) only while it holds no back buffer. It allocates one whenever
//   the surface is made current after a swap (every GL call scope does), and
//   keeps that buffer's size until the next swap releases it. So a window
//   resized between frames usually finds a buffer of the old size held, and
//   only a present can release it: acquire answers Suboptimal, the frame is
//   drawn at the configured size and copied into the held buffer (top-left,
//   clipped), and the swap frees it; the next acquire has the new size.
//   Answering Outdated there would ask for the new size again and again
//   while nothing ever released the buffer.
class GlWindowSurface final : public Surface, public std::enable_shared_from_this<GlWindowSurface> {
 public:
  GlWindowSurface(std::shared_ptr<GlCore> core, bool wayland);

  const std::shared_ptr<GlCore>& core() const { return core_; }

  SurfaceCapabilities capabilities(const Adapter&) const override;

  Status configure(Device& device, const SurfaceConfiguration& c) override;

  const std::optional<SurfaceConfiguration>& configuration() const override { return configuration_; }

  Status set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) override;

  // Success with the window's image; Timeout while the previous image is
  // held; Outdated before configuration and, on X11, whenever the window's
  // size no longer matches the configuration (the dispatch reconfigures to
  // the new size, like a Vulkan swapchain that is out of date); Lost once
  // the window surface failed. On Wayland a size that differs is presented
  // through once, Suboptimal (see above): the dispatch reconfigures after
  // it, and the swap lets EGL take the window's size.
  AcquireResult acquire() override;

  void finish(std::uint64_t generation, bool show);

 private:
  Status apply_swap_interval(int interval);

  // Makes EGL size the next back buffer now (a one-pixel clear of it, which
  // the next present overwrites) and records the height it got. Inside a
  // scope with the context current.
  void size_back_buffer();

  std::pair<EGLint, EGLint> window_size() const;

  bool surface_matches_configuration() const;

  void present_locked();

  std::shared_ptr<GlCore> core_;
  const bool wayland_;
  std::mutex mutex_;
  std::optional<SurfaceConfiguration> configuration_;
  std::shared_ptr<Texture> texture_;
  std::uint64_t generation_ = 0;
  bool acquired_ = false;
  bool lost_ = false;
  // The height of the back buffer the next present copies into.
  EGLint buffer_height_ = 0;
};

}  // namespace daxo::gpu::gles
