/*
 * Opens the Vulkan library on the first call and fetches the entry points that can be had without
 * an instance; the static makes concurrent first calls wait for one result.
 */
#include "quorrel_renderer/gpu/vk_loader.hpp"

#include <dlfcn.h>

#include "quorrel_base/runtime_library.hpp"

namespace daxo::gpu::vulkan {

const Loader* loader() {
  static const Loader* instance = [] {
    auto* l = new Loader();
    l->library = dlopen(runtime_library_soname(RuntimeLibraryName::vulkan), RTLD_NOW | RTLD_LOCAL);
    // The Loader is returned even when the library is absent, so callers must test the entry
    // points in it, not the returned pointer.
    if (l->library == nullptr) return l;
    l->vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(l->library, "vkGetInstanceProcAddr"));
    if (l->vkGetInstanceProcAddr != nullptr) {
      l->vkCreateInstance =
          reinterpret_cast<PFN_vkCreateInstance>(l->vkGetInstanceProcAddr(nullptr, "vkCreateInstance"));
      l->vkEnumerateInstanceVersion = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
          l->vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceVersion"));
      l->vkEnumerateInstanceExtensionProperties =
          reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
              l->vkGetInstanceProcAddr(nullptr, "vkEnumerateInstanceExtensionProperties"));
    }
    return l;
  }();
  return instance;
}

}  // namespace daxo::gpu::vulkan
