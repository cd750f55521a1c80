/*
 * Decides whether the program renders through Vulkan or OpenGL ES and opens the matching instance,
 * with or without a surface for a window. The two apply functions write environment variables, so
 * they have to run before the environment is read here and before a driver starts. A parsed choice
 * then goes to create_instance or open_window_gpu. Under Auto a Vulkan failure is kept while
 * OpenGL ES is tried, so that a final error can report both causes.
 */
#include "quorrel_renderer/gpu/backend.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/gpu/gles.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu {

// Falls back to Auto instead of failing, so a misspelt value such as "vulcan" behaves like an
// unset variable. " GL " is trimmed and lowercased to "gl" and selects Gl.
BackendChoice parse_backend_choice(const std::optional<std::string>& value) {
  if (!value) return BackendChoice::Auto;
  std::string v = ascii_lowercase(trim_unicode_whitespace(*value));
  if (v == "vulkan") return BackendChoice::Vulkan;
  if (v == "gl") return BackendChoice::Gl;
  return BackendChoice::Auto;
}

// A backend variable that is already present wins over the override. The value is not trimmed
// here, unlike in parse_backend_choice: "1" and "TRUE" apply, " 1" does not.
bool force_gl_override_applies(bool backend_set, const std::optional<std::string>& force_gl) {
  if (backend_set || !force_gl || !is_valid_utf8(*force_gl)) return false;
  return *force_gl == "1" || ascii_lowercase(*force_gl) == "true";
}

std::string force_gl_notice() {
  return std::string("DAXO_FORCE_GL enabled: forcing ") + kBackendVariable + "=gl for experiment\n";
}

void apply_force_gl_override(std::FILE* err) {
  bool backend_set = std::getenv(kBackendVariable) != nullptr;
  const char* raw = std::getenv("DAXO_FORCE_GL");
  std::optional<std::string> force_gl;
  // Copied into an owned string, because the pointer from getenv may stop being valid once setenv
  // changes the environment.
  if (raw != nullptr) force_gl = std::string(raw);
  if (!force_gl_override_applies(backend_set, force_gl)) return;
  if (setenv(kBackendVariable, "gl", 1) != 0) {
    abort_with(std::string("setting ") + kBackendVariable + " failed: " + std::strerror(errno));
  }
  std::string notice = force_gl_notice();
  std::fwrite(notice.data(), 1, notice.size(), err);
  // Flushed at once so that the notice is not left in a buffer if the program stops early.
  std::fflush(err);
}

// With the cap of 4, 16 processors give "4" and 2 processors give "2".
std::optional<std::string> software_rasteriser_threads(bool variable_set, unsigned processors) {
  if (variable_set || processors == 0) return std::nullopt;
  return std::to_string(std::min(processors, kSoftwareRasteriserThreads));
}

void apply_software_rasteriser_threads() {
  constexpr const char* kVariable = "LP_NUM_THREADS";
  // hardware_concurrency returns 0 when the count cannot be determined, and
  // software_rasteriser_threads turns that into "leave the variable alone".
  const auto value = software_rasteriser_threads(std::getenv(kVariable) != nullptr, std::thread::hardware_concurrency());
  if (!value) return;
  if (setenv(kVariable, value->c_str(), 1) != 0) {
    abort_with(std::string("setting ") + kVariable + " failed: " + std::strerror(errno));
  }
}

Result<std::shared_ptr<Instance>> create_instance(BackendChoice choice) {
  if (choice == BackendChoice::Gl) {
    auto gl = create_gles_instance();
    if (!gl)
      return make_error_with_context("DAXO_GPU_BACKEND=gl: no OpenGL ES back end", std::move(gl).error());
    return gl;
  }
  auto vulkan = create_vulkan_instance();
  // Handles success under either remaining choice and failure under an explicit Vulkan choice.
  // Past this block the choice is Auto and Vulkan has failed, with its error not yet moved from,
  // so the combined message below can still read it.
  if (vulkan || choice == BackendChoice::Vulkan) {
    if (!vulkan) return make_error_with_context("no usable GPU back end", std::move(vulkan).error());
    return vulkan;
  }
  // Unset: OpenGL ES when Vulkan cannot be opened at all.
  auto gl = create_gles_instance();
  if (!gl) {
    return make_error_with_context(
        "no usable GPU back end",
        make_error_owned("Vulkan: " + vulkan.error().to_string() + "; OpenGL ES: " + gl.error().to_string()));
  }
  return gl;
}

namespace {

// A handle whose display is null counts as absent, so an engaged Wayland entry without a display
// still lets X11 be used.
Result<std::shared_ptr<Surface>> window_surface(Instance& instance, const NativeWindow& window) {
  if (window.wayland && window.wayland->display != nullptr)
    return instance.create_wayland_surface(*window.wayland);
  if (window.x11 && window.x11->display != nullptr) return instance.create_x11_surface(*window.x11);
  return make_error_static("the window has neither X11 nor Wayland handles");
}

// The instance's surface for the window, once an adapter that can present to
// it is known to exist.
Result<WindowGpu> open_on(std::shared_ptr<Instance> instance, const NativeWindow& window,
                          const std::function<bool(const AdapterInfo&)>& adapter_filter) {
  // The surface comes first because the adapter request is restricted to adapters compatible with
  // it. The options hold just a raw pointer to it; the local result keeps it alive during the
  // request.
  auto surface = window_surface(*instance, window);
  if (!surface) return std::move(surface).error();
  RequestAdapterOptions options;
  options.compatible_surface = surface.value().get();
  options.adapter_filter = adapter_filter;
  auto request = instance->request_adapter(options);
  // Polled once, without waiting: a request that is still pending is reported as an error.
  auto adapter = request->poll();
  if (!adapter) return make_error_static("the adapter request did not finish");
  if (!*adapter) {
    return make_error_with_context("no adapter can present to the window", std::move(*adapter).error());
  }
  // The adapter found above is proof only and is dropped here. The caller gets the instance and
  // surface and has to request an adapter of its own.
  return WindowGpu{std::move(instance), std::move(surface).value()};
}

}  // namespace

Result<WindowGpu> open_window_gpu(BackendChoice choice, const NativeWindow& window,
                                  std::function<bool(const AdapterInfo&)> adapter_filter) {
  if (choice == BackendChoice::Gl) {
    auto gl = create_instance(BackendChoice::Gl);
    if (!gl) return std::move(gl).error();
    auto opened = open_on(std::move(gl).value(), window, {});
    if (!opened) return make_error_with_context("DAXO_GPU_BACKEND=gl", std::move(opened).error());
    return opened;
  }
  // Surfaces of the window's own window system only.
  VulkanOptions vulkan_options;
  // The same test as in window_surface, so the surface support asked of Vulkan matches the kind of
  // surface created later. A window without any handles asks for Xlib here and then fails in
  // window_surface.
  const bool wayland_window = window.wayland && window.wayland->display != nullptr;
  vulkan_options.wayland_surfaces = wayland_window;
  vulkan_options.xlib_surfaces = !wayland_window;
  auto vulkan = create_vulkan_instance(vulkan_options);
  // Both paths that reach the OpenGL ES attempt fill this in, which is why it can be dereferenced
  // there without a check.
  std::optional<Error> vulkan_error;
  if (vulkan) {
    // The instance is moved in, so after a failure this function holds no reference to it when
    // OpenGL ES is opened.
    auto opened = open_on(std::move(vulkan).value(), window, adapter_filter);
    if (opened || choice == BackendChoice::Vulkan) {
      if (!opened) return make_error_with_context("DAXO_GPU_BACKEND=vulkan", std::move(opened).error());
      return opened;
    }
    vulkan_error = std::move(opened).error();
  } else {
    if (choice == BackendChoice::Vulkan)
      return make_error_with_context("no usable GPU back end", std::move(vulkan).error());
    vulkan_error = std::move(vulkan).error();
  }
  // Unset: OpenGL ES when Vulkan cannot present to this window.
  DAXO_LOG(Info, "daxo::gpu",
           "Vulkan cannot present to the window (" + vulkan_error->to_string() + "); using OpenGL ES");
  auto gl = create_gles_instance();
  if (!gl) {
    return make_error_with_context(
        "no usable GPU back end",
        make_error_owned("Vulkan: " + vulkan_error->to_string() + "; OpenGL ES: " + gl.error().to_string()));
  }
  // The filter is left empty because it applies to Vulkan adapters; passing it on could reject the
  // fallback too.
  auto opened = open_on(std::move(gl).value(), window, {});
  if (!opened) {
    return make_error_with_context("no usable GPU back end",
                                   make_error_owned("Vulkan: " + vulkan_error->to_string() +
                                                    "; OpenGL ES: " + opened.error().to_string()));
  }
  return opened;
}

Result<WindowGpu> open_window_gpu_from_environment(const NativeWindow& window) {
  return open_window_gpu(parse_backend_choice(env_text(kBackendVariable)), window);
}

Result<std::shared_ptr<Instance>> create_instance_from_environment() {
  return create_instance(parse_backend_choice(env_text(kBackendVariable)));
}

}  // namespace daxo::gpu
