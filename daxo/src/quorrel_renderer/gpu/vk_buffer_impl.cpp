#include "quorrel_renderer/gpu/vk_buffer_impl.hpp"

#include "quorrel_renderer/gpu/vk_device_core.hpp"
#include "quorrel_renderer/gpu/vk_types.hpp"

namespace daxo::gpu::vulkan {

VkBufferImpl::~VkBufferImpl() {
  if (buffer != VK_NULL_HANDLE) core_->vkDestroyBuffer(core_->device, buffer, nullptr);
  core_->allocator->free(memory);
}

Status VkBufferImpl::init(VkBufferUsageFlags usage, bool host_visible) {
  auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = desc_.size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult r = core_->vkCreateBuffer(core_->device, &info, nullptr, &buffer);
  if (r != VK_SUCCESS) return core_->fail(r, "vkCreateBuffer");
  VkMemoryRequirements req;
  core_->vkGetBufferMemoryRequirements(core_->device, buffer, &req);
  constexpr VkMemoryPropertyFlags host =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  auto mem = host_visible
                 ? core_->allocate(req, host, host, MemoryUse::Linear, true)
                 : core_->allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, MemoryUse::Linear, false);
  if (!mem) return std::move(mem).error();
  memory = mem.value();
  r = core_->vkBindBufferMemory(core_->device, buffer, memory.memory, memory.offset);
  if (r != VK_SUCCESS) return core_->fail(r, "vkBindBufferMemory");
  return ok_status();
}

}  // namespace daxo::gpu::vulkan
