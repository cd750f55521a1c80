// The OpenGL ES 3 back end. One EGL context serves the instance; every GL
// call runs inside a `Current` scope that holds the context's lock, makes the
// context current on the calling thread and releases it again, so any thread
// may use the layer. Command encoders record closures that run at submit,
// after the queue's staged writes, which keeps WebGPU's ordering.
//
// Coordinates: vertex shaders negate gl_Position.y, so the top row of the
// picture lands in framebuffer row 0. Textures then hold their rows top row
// first exactly like the Vulkan back end's, gl_FragCoord is already in
// pixels with origin top-left and y down, scissor rectangles pass unchanged,
// and read-back needs no flip.
//
// The back end's parts live in files of their own (gl_*.hpp, one class
// each); this file holds the entry points of gles.hpp.
#include "quorrel_renderer/gpu/gles.hpp"

#include <utility>

#include "quorrel_renderer/gpu/gl_context.hpp"
#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_device.hpp"
#include "quorrel_renderer/gpu/gl_instance.hpp"

namespace daxo::gpu {

using gles::GlCore;
using gles::GlDevice;
using gles::GlInstance;

Result<std::shared_ptr<Instance>> create_gles_instance() {
  auto core = std::make_shared<GlCore>();
  if (auto s = load_egl(*core); !s) return std::move(s).error();
  if (auto s = open_context(*core); !s)
    return make_error_with_context("opening OpenGL ES through EGL", std::move(s).error());
  if (auto s = load_gl(*core); !s) return std::move(s).error();
  if (auto s = set_up(*core); !s)
    return make_error_with_context("setting up OpenGL ES", std::move(s).error());
  return std::shared_ptr<Instance>(std::make_shared<GlInstance>(std::move(core)));
}

std::optional<std::size_t> gles_held_submissions(Device& device) {
  auto* gl = dynamic_cast<GlDevice*>(&device);
  if (gl == nullptr) return std::nullopt;
  return gl->held_fences();
}

std::optional<int> gl_swap_interval(PresentMode mode, int min_interval, int max_interval) {
  int wanted = 1;
  switch (mode) {
    case PresentMode::Fifo:
    case PresentMode::AutoVsync:
      wanted = 1;
      break;
    case PresentMode::Immediate:
      wanted = 0;
      break;
    case PresentMode::AutoNoVsync:
      // Without vsync when the surface allows it, else with.
      wanted = min_interval <= 0 ? 0 : 1;
      break;
    case PresentMode::Mailbox:
    case PresentMode::FifoRelaxed:
      // EGL has no way to ask for either.
      return std::nullopt;
  }
  if (wanted < min_interval || wanted > max_interval) return std::nullopt;
  return wanted;
}

}  // namespace daxo::gpu
