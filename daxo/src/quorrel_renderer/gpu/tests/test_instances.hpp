// The GPU instances of a test program: one per back end for the whole run,
// kept until the process ends (destroying one unloads the driver, and leak
// reports then lose their library names). nullptr when the back end cannot
// open, with the reason on stderr.
#pragma once

#include <cstdio>
#include <memory>

#include "quorrel_renderer/gpu/gles.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu::testing {

namespace detail {
template <class Create>
std::shared_ptr<Instance> open_or_report(const char* name, Create create) {
  auto r = create();
  if (!r) std::fprintf(stderr, "no %s instance: %s\n", name, r.error().to_string().c_str());
  return r ? r.value() : nullptr;
}
}  // namespace detail

inline std::shared_ptr<Instance> vulkan_test_instance() {
  static auto* instance = new std::shared_ptr<Instance>(
      detail::open_or_report("Vulkan", [] { return create_vulkan_instance(); }));
  return *instance;
}

inline std::shared_ptr<Instance> gles_test_instance() {
  static auto* instance = new std::shared_ptr<Instance>(
      detail::open_or_report("OpenGL ES", [] { return create_gles_instance(); }));
  return *instance;
}

}  // namespace daxo::gpu::testing
