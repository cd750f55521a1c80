#include "quorrel_renderer/gpu/vk_command_buffer_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"

namespace daxo::gpu::vulkan {

VkCommandBufferImpl::~VkCommandBufferImpl() {
  // Never submitted: free it now. A submitted one is taken over by the queue.
  if (cb != VK_NULL_HANDLE) core_->free_commands(cb);
}

}  // namespace daxo::gpu::vulkan
