/*
 * Chooses the context an adapter stands for and creates the surfaces. A headless surface has no
 * context of its own and works with the instance's core, while each window surface opens a new
 * core and carries it. A later adapter request naming that window surface picks its core up again,
 * so the window should be created before the adapter is requested. Failures come back as error
 * results.
 */
#include "quorrel_renderer/gpu/gl_instance.hpp"

#include "quorrel_renderer/gpu/gl_adapter.hpp"
#include "quorrel_renderer/gpu/gl_context.hpp"
#include "quorrel_renderer/gpu/gl_core.hpp"
#include "quorrel_renderer/gpu/gl_window_surface.hpp"
#include "quorrel_renderer/gpu/headless_surface.hpp"

namespace daxo::gpu::gles {

// The answer is settled before returning, so the request is ready at once. The core must be chosen
// first, since the fallback test and the filter both read its info.
std::unique_ptr<Request<std::shared_ptr<Adapter>>> GlInstance::request_adapter(
    const RequestAdapterOptions& options) {
  using R = ReadyRequest<std::shared_ptr<Adapter>>;
  // A window surface brings its own context: the adapter is that context's.
  std::shared_ptr<GlCore> core = core_;
  if (options.compatible_surface != nullptr) {
    if (const auto* window = dynamic_cast<const GlWindowSurface*>(options.compatible_surface)) {
      core = window->core();
    } else if (dynamic_cast<const HeadlessSurface*>(options.compatible_surface) == nullptr) {
      return std::make_unique<R>(make_error_static("the surface belongs to another GPU back end"));
    }
  }
  // No other adapter is searched for: the request succeeds only if the chosen context already runs
  // on the CPU.
  if (options.force_fallback_adapter && core->info.device_type != DeviceType::Cpu) {
    return std::make_unique<R>(
        make_error_owned("no software GL adapter: the context runs on \"" + core->info.name + "\""));
  }
  if (options.adapter_filter && !options.adapter_filter(core->info)) {
    return std::make_unique<R>(make_error_static("no OpenGL ES adapter fits the request"));
  }
  return std::make_unique<R>(std::shared_ptr<Adapter>(std::make_shared<GlAdapter>(core)));
}

Result<std::shared_ptr<Surface>> GlInstance::create_headless_surface(std::vector<TextureFormat> formats) {
  return std::shared_ptr<Surface>(std::make_shared<HeadlessSurface>(std::move(formats)));
}

Result<std::shared_ptr<Surface>> GlInstance::create_x11_surface(const X11WindowHandle& handle) {
  if (handle.display == nullptr || handle.window == 0) return make_error_static("no X11 window to draw to");
  // EGL's X11 platform takes a pointer to the window's XID.
  unsigned long window = handle.window;
  // The address is that of a local variable, so it is valid only during this call.
  auto core = open_window_core(WindowPlatform::X11, handle.display, &window, handle.visual_id);
  if (!core) return make_error_with_context("creating an OpenGL ES surface for the X11 window", core.error());
  return std::shared_ptr<Surface>(std::make_shared<GlWindowSurface>(std::move(core).value(), false));
}

Result<std::shared_ptr<Surface>> GlInstance::create_wayland_surface(const WaylandWindowHandle& handle) {
  if (handle.display == nullptr || handle.egl_window == nullptr) {
    return make_error_static("no Wayland EGL window to draw to");
  }
  // The Wayland EGL window is already a pointer and is passed as it is, unlike the X11 id. Wayland
  // has no visual ids, hence the 0.
  auto core = open_window_core(WindowPlatform::Wayland, handle.display, handle.egl_window, 0);
  if (!core) {
    return make_error_with_context("creating an OpenGL ES surface for the Wayland window", core.error());
  }
  return std::shared_ptr<Surface>(std::make_shared<GlWindowSurface>(std::move(core).value(), true));
}

}  // namespace daxo::gpu::gles
