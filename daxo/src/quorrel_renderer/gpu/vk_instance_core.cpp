/*
 * Tears down the shared instance: the messenger goes first, because Vulkan requires an instance's
 * children to be destroyed before it.
 */
#include "quorrel_renderer/gpu/vk_instance_core.hpp"

#include "quorrel_renderer/gpu/vk_validation_sink.hpp"

namespace daxo::gpu::vulkan {

InstanceCore::~InstanceCore() {
  if (messenger != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  if (instance != VK_NULL_HANDLE && vkDestroyInstance != nullptr) vkDestroyInstance(instance, nullptr);
}

}  // namespace daxo::gpu::vulkan
