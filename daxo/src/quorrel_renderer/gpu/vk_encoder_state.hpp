// What a command encoder and its render passes record into: the command
// buffer, the objects it keeps alive, the textures it touches and the first
// validation failure.
#pragma once

#include <memory>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_keepalive.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;
class VkTextureImpl;

class VkEncoderState {
 public:
  std::shared_ptr<DeviceCore> core;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  Keepalive keep;
  std::vector<std::shared_ptr<VkTextureImpl>> textures;
  bool in_pass = false;
  Status failure;
};

}  // namespace daxo::gpu::vulkan
