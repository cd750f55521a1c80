// A bind group of a Vulkan device: a descriptor set in a pool of its own,
// keeping the resources it binds alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_keepalive.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

class VkBindGroupImpl final : public BindGroup {
 public:
  VkBindGroupImpl(std::shared_ptr<DeviceCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  ~VkBindGroupImpl() override;
  const std::string& label() const override { return label_; }
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint32_t dynamic_count = 0;
  Keepalive resources;

 private:
  std::shared_ptr<DeviceCore> core_;
  std::string label_;
};

}  // namespace daxo::gpu::vulkan
