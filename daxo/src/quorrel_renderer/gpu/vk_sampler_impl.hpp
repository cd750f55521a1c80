// A sampler of a Vulkan device.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

// Pairs a VkSampler with its descriptor and owns the handle.
struct DeviceCore;

class VkSamplerImpl final : public Sampler {
 public:
  VkSamplerImpl(std::shared_ptr<DeviceCore> core, SamplerDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkSamplerImpl() override;
  const SamplerDescriptor& descriptor() const override { return desc_; }
  // Set from outside after construction; the destructor skips null.
  VkSampler sampler = VK_NULL_HANDLE;

 private:
  // Shared so the core outlasts the destructor's Vulkan call.
  std::shared_ptr<DeviceCore> core_;
  SamplerDescriptor desc_;
};

}  // namespace daxo::gpu::vulkan
