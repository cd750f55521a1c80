// Choosing the GPU layer's back end: the layer's own variable
// DAXO_GPU_BACKEND ("vulkan" or "gl"; unset = Vulkan first), and the program
// entry's DAXO_FORCE_GL override that sets it.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu {

inline constexpr const char* kBackendVariable = "DAXO_GPU_BACKEND";

enum class BackendChoice : std::uint8_t { Auto, Vulkan, Gl };

// "vulkan" or "gl" in any case after trimming; unset or anything else is Auto.
BackendChoice parse_backend_choice(const std::optional<std::string>& value);

// The program entry's graphics override, run before any other thread exists.
// `backend_set` says whether DAXO_GPU_BACKEND is present with any value;
// `force_gl` is DAXO_FORCE_GL's raw bytes. Returns true when the override
// applies: the caller then sets the variable to "gl" and prints the notice.
bool force_gl_override_applies(bool backend_set, const std::optional<std::string>& force_gl);
// The notice line, with its line feed.
std::string force_gl_notice();
// Reads the environment, sets DAXO_GPU_BACKEND=gl and writes the notice to
// `err` when the override applies. Setting the variable failing stops the program.
void apply_force_gl_override(std::FILE* err = stderr);

// The software rasteriser's thread count (LP_NUM_THREADS, read by lavapipe
// and the GL driver's llvmpipe when they start), run by the program entry
// before any other thread exists. The driver's own default is one thread a
// processor, and each frame wakes every one of them however little it
// draws: on 16 processors the sign-in page's small animated rectangle paid
// about a sixth of its processor time in those wake-ups. Four keep
// whole-window frames parallel. Returns the value to set: none when the
// variable is present (the user's choice stands, even empty) or the number
// of processors is unknown (0), else the smaller of 4 and `processors`.
inline constexpr unsigned kSoftwareRasteriserThreads = 4;
std::optional<std::string> software_rasteriser_threads(bool variable_set, unsigned processors);
// Reads the environment and sets LP_NUM_THREADS as above; setting it
// failing stops the program.
void apply_software_rasteriser_threads();

// Opens an instance for the chosen back end. Auto tries Vulkan first and
// OpenGL ES when no Vulkan instance can be made; a failure of the chosen
// back end names the variable.
Result<std::shared_ptr<Instance>> create_instance(BackendChoice choice);
Result<std::shared_ptr<Instance>> create_instance_from_environment();

// The native handles of the window the program draws into; Wayland is used
// when its handles are present, else X11.
struct NativeWindow {
  std::optional<X11WindowHandle> x11;
  std::optional<WaylandWindowHandle> wayland;
};

// An instance with a surface for the window that at least one of its
// adapters can present to.
struct WindowGpu {
  std::shared_ptr<Instance> instance;
  std::shared_ptr<Surface> surface;
};

// Opens the chosen back end for a window. Auto tries Vulkan first and falls
// back to OpenGL ES when Vulkan cannot be opened, cannot make a surface for
// the window, or has no adapter that can present to it. `adapter_filter` is
// a seam: when set, Vulkan adapters it rejects count as unable to present.
Result<WindowGpu> open_window_gpu(BackendChoice choice, const NativeWindow& window,
                                  std::function<bool(const AdapterInfo&)> adapter_filter = {});
Result<WindowGpu> open_window_gpu_from_environment(const NativeWindow& window);

}  // namespace daxo::gpu
