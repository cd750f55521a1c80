// A bind group layout of a Vulkan device: a descriptor set layout.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

class VkBindGroupLayoutImpl final : public BindGroupLayout {
 public:
  VkBindGroupLayoutImpl(std::shared_ptr<DeviceCore> core, BindGroupLayoutDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkBindGroupLayoutImpl() override;
  const BindGroupLayoutDescriptor& descriptor() const override { return desc_; }
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;

 private:
  std::shared_ptr<DeviceCore> core_;
  BindGroupLayoutDescriptor desc_;
};

}  // namespace daxo::gpu::vulkan
