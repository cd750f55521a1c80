// A buffer of a Vulkan device, in memory of the device's allocator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_memory.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

class VkBufferImpl final : public Buffer {
 public:
  VkBufferImpl(std::shared_ptr<DeviceCore> core, BufferDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  // Runs once no submission in flight holds the buffer, so its memory range
  // may be handed out again at once.
  ~VkBufferImpl() override;
  std::uint64_t size() const override { return desc_.size; }
  std::uint32_t usage() const override { return desc_.usage; }
  const std::string& label() const override { return desc_.label; }

  Status init(VkBufferUsageFlags usage, bool host_visible);
  // Host address of a host-visible buffer (persistently mapped).
  std::uint8_t* mapped() const { return static_cast<std::uint8_t*>(memory.mapped); }

  VkBuffer buffer = VK_NULL_HANDLE;
  MemoryAllocation memory;

 private:
  std::shared_ptr<DeviceCore> core_;
  BufferDescriptor desc_;
};

}  // namespace daxo::gpu::vulkan
