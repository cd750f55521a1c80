/*
 * Destroys the VkPipeline together with its wrapper, skipping a handle that was not filled in.
 */
#include "quorrel_renderer/gpu/vk_render_pipeline_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"

namespace daxo::gpu::vulkan {

VkRenderPipelineImpl::~VkRenderPipelineImpl() {
  if (pipeline != VK_NULL_HANDLE) core_->vkDestroyPipeline(core_->device, pipeline, nullptr);
}

}  // namespace daxo::gpu::vulkan
