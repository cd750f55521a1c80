// What the objects of a Vulkan instance share: the instance, its options,
// its entry points and the validation layer's messenger.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::gpu::vulkan {

struct ValidationSink;

struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  VulkanOptions options;
  // Set when the validation layer is on; outlives the instance (its
  // messages during vkDestroyInstance still arrive).
  std::shared_ptr<ValidationSink> validation;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PFN_vkDestroyDebugUtilsMessengerEXT vkDestroyDebugUtilsMessengerEXT = nullptr;
#define DAXO_DECLARE(name) PFN_##name name = nullptr;
  DAXO_VK_INSTANCE_FUNCS(DAXO_DECLARE)
  DAXO_VK_SURFACE_FUNCS(DAXO_DECLARE)
#undef DAXO_DECLARE
  PFN_daxoCreateXlibSurface vkCreateXlibSurfaceKHR = nullptr;
  PFN_daxoCreateWaylandSurface vkCreateWaylandSurfaceKHR = nullptr;
  ~InstanceCore();
};

}  // namespace daxo::gpu::vulkan
