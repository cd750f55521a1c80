#include "quorrel_renderer/gpu/vk_bind_group_layout_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"

namespace daxo::gpu::vulkan {

VkBindGroupLayoutImpl::~VkBindGroupLayoutImpl() {
  if (layout != VK_NULL_HANDLE) core_->vkDestroyDescriptorSetLayout(core_->device, layout, nullptr);
}

}  // namespace daxo::gpu::vulkan
