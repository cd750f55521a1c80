// Choosing the GPU layer's back end: the layer's own variable
// DAXO_GPU_BACKEND ("vulkan" or "gl"; unset = Vulkan first), and the program
// entry's DAXO_FORCE_GL override that sets it.
#pragma once

#include <cstdio>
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

// Opens an instance for the chosen back end. Auto tries Vulkan first and
// OpenGL ES when no Vulkan instance can be made; a failure of the chosen
// back end names the variable.
Result<std::shared_ptr<Instance>> create_instance(BackendChoice choice);
Result<std::shared_ptr<Instance>> create_instance_from_environment();

}  // namespace daxo::gpu
