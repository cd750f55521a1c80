#include "quorrel_renderer/gpu/backend.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quorrel_base/abort.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_renderer/gpu/gles.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu {

BackendChoice parse_backend_choice(const std::optional<std::string>& value) {
  if (!value) return BackendChoice::Auto;
  std::string v = ascii_lowercase(trim_unicode_whitespace(*value));
  if (v == "vulkan") return BackendChoice::Vulkan;
  if (v == "gl") return BackendChoice::Gl;
  return BackendChoice::Auto;
}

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
  if (raw != nullptr) force_gl = std::string(raw);
  if (!force_gl_override_applies(backend_set, force_gl)) return;
  if (setenv(kBackendVariable, "gl", 1) != 0) {
    abort_with(std::string("setting ") + kBackendVariable + " failed: " + std::strerror(errno));
  }
  std::string notice = force_gl_notice();
  std::fwrite(notice.data(), 1, notice.size(), err);
  std::fflush(err);
}

Result<std::shared_ptr<Instance>> create_instance(BackendChoice choice) {
  if (choice == BackendChoice::Gl) {
    auto gl = create_gles_instance();
    if (!gl)
      return make_error_with_context("DAXO_GPU_BACKEND=gl: no OpenGL ES back end", std::move(gl).error());
    return gl;
  }
  auto vulkan = create_vulkan_instance();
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

Result<std::shared_ptr<Instance>> create_instance_from_environment() {
  return create_instance(parse_backend_choice(env_text(kBackendVariable)));
}

}  // namespace daxo::gpu
