// A texture of a Vulkan device: an image in memory of the device's allocator,
// or a swapchain's image (owned by its swapchain).
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_memory.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

class VkTextureImpl final : public Texture, public std::enable_shared_from_this<VkTextureImpl> {
 public:
  VkTextureImpl(std::shared_ptr<DeviceCore> core, TextureDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkTextureImpl() override;
  const TextureDescriptor& descriptor() const override { return desc_; }
  Result<std::shared_ptr<TextureView>> create_view(const TextureViewDescriptor& descriptor) override;

  Status init();

  VkImage image = VK_NULL_HANDLE;
  MemoryAllocation memory;  // empty for swapchain images
  // Set once the first submission moved the image into GENERAL.
  bool initialised = false;
  // Swapchain images belong to their swapchain.
  bool owns_image = true;

 private:
  std::shared_ptr<DeviceCore> core_;
  TextureDescriptor desc_;
};

}  // namespace daxo::gpu::vulkan
