/*
 * Destroys the layout handle through the shared device core, skipping one that was never set.
 */
#include "quorrel_renderer/gpu/vk_pipeline_layout_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"

namespace daxo::gpu::vulkan {

VkPipelineLayoutImpl::~VkPipelineLayoutImpl() {
  if (layout != VK_NULL_HANDLE) core_->vkDestroyPipelineLayout(core_->device, layout, nullptr);
}

}  // namespace daxo::gpu::vulkan
