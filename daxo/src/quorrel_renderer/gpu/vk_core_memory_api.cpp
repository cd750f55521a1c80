#include "quorrel_renderer/gpu/vk_core_memory_api.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

VkResult CoreMemoryApi::allocate(std::uint32_t memory_type, VkDeviceSize size, VkDeviceMemory* out) {
  if (core_.options.refuse_memory && core_.options.refuse_memory(size)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  auto info = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  info.allocationSize = size;
  info.memoryTypeIndex = memory_type;
  return core_.vkAllocateMemory(core_.device, &info, nullptr, out);
}

void CoreMemoryApi::free(VkDeviceMemory memory) { core_.vkFreeMemory(core_.device, memory, nullptr); }

VkResult CoreMemoryApi::map(VkDeviceMemory memory, void** out) {
  return core_.vkMapMemory(core_.device, memory, 0, VK_WHOLE_SIZE, 0, out);
}

void CoreMemoryApi::unmap(VkDeviceMemory memory) { core_.vkUnmapMemory(core_.device, memory); }

}  // namespace daxo::gpu::vulkan
