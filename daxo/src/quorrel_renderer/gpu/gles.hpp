// The OpenGL ES 3 back end of the GPU layer, through EGL. libEGL.so.1 is
// opened at run time and every GL entry point is fetched through it, so the
// program starts on machines without it. The instance's own context is
// surfaceless (or on a 1x1 pbuffer) and draws offscreen textures read back
// to RGBA8; each X11 or Wayland window surface brings a context on the
// window's EGL display, and the adapter asked for with that surface runs on it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu {

// Fails when libEGL is missing or no OpenGL ES 3 context can be made.
Result<std::shared_ptr<Instance>> create_gles_instance();

// The EGL swap interval for a present mode on a surface allowing intervals
// min..max: FIFO waits for one vertical blank, immediate for none; mailbox
// and relaxed FIFO cannot be asked of EGL. Nothing when not possible.
std::optional<int> gl_swap_interval(PresentMode mode, int min_interval, int max_interval);

// The submissions of a GL device whose fences it still holds (those that
// finished are let go at the next submit or poll); nothing for devices of
// other back ends.
std::optional<std::size_t> gles_held_submissions(Device& device);

}  // namespace daxo::gpu
