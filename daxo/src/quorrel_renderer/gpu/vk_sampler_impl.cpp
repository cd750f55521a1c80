/*
 * Destroys the VkSampler with its wrapper, unless the handle is still null.
 */
#include "quorrel_renderer/gpu/vk_sampler_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"

namespace daxo::gpu::vulkan {

VkSamplerImpl::~VkSamplerImpl() {
  if (sampler != VK_NULL_HANDLE) core_->vkDestroySampler(core_->device, sampler, nullptr);
}

}  // namespace daxo::gpu::vulkan
