// The driver calls behind a device's memory allocator (vk_memory.hpp).
#pragma once

#include "quorrel_renderer/gpu/vk_memory.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

// The driver calls behind the memory allocator.
class CoreMemoryApi final : public DeviceMemoryApi {
 public:
  explicit CoreMemoryApi(DeviceCore& core) : core_(core) {}
  VkResult allocate(std::uint32_t memory_type, VkDeviceSize size, VkDeviceMemory* out) override;
  void free(VkDeviceMemory memory) override;
  VkResult map(VkDeviceMemory memory, void** out) override;
  void unmap(VkDeviceMemory memory) override;

 private:
  DeviceCore& core_;
};

}  // namespace daxo::gpu::vulkan
