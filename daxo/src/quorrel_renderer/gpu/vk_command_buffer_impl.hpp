// A finished recording of a Vulkan device: its command buffer (taken over by
// the queue at submit), the objects it uses and the textures it touches.
#pragma once

#include <memory>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_keepalive.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;
class VkTextureImpl;

class VkCommandBufferImpl final : public CommandBuffer {
 public:
  VkCommandBufferImpl(std::shared_ptr<DeviceCore> core, VkCommandBuffer cb, Keepalive keep,
                      std::vector<std::shared_ptr<VkTextureImpl>> textures)
      : core_(std::move(core)), cb(cb), keep(std::move(keep)), textures(std::move(textures)) {}
  ~VkCommandBufferImpl() override;
  std::shared_ptr<DeviceCore> core_;
  VkCommandBuffer cb;
  Keepalive keep;
  std::vector<std::shared_ptr<VkTextureImpl>> textures;
};

}  // namespace daxo::gpu::vulkan
