/*
 * Destroys the VkImageView in the destructor body, before the members release the texture and
 * device core.
 */
#include "quorrel_renderer/gpu/vk_texture_view_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_texture_impl.hpp"

namespace daxo::gpu::vulkan {

VkTextureViewImpl::~VkTextureViewImpl() {
  if (view != VK_NULL_HANDLE) core_->vkDestroyImageView(core_->device, view, nullptr);
}

}  // namespace daxo::gpu::vulkan
