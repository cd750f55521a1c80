#include "quorrel_renderer/gpu/vk_bind_group_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"

namespace daxo::gpu::vulkan {

VkBindGroupImpl::~VkBindGroupImpl() {
  if (pool != VK_NULL_HANDLE) core_->vkDestroyDescriptorPool(core_->device, pool, nullptr);
}

}  // namespace daxo::gpu::vulkan
