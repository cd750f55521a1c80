// A pipeline layout of a Vulkan device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

class VkPipelineLayoutImpl final : public PipelineLayout {
 public:
  VkPipelineLayoutImpl(std::shared_ptr<DeviceCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  ~VkPipelineLayoutImpl() override;
  const std::string& label() const override { return label_; }
  // Null at construction; a handle stored here belongs to this object, whose destructor destroys
  // it.
  VkPipelineLayout layout = VK_NULL_HANDLE;
  // Shared ownership keeps these alive as long as this layout.
  std::vector<std::shared_ptr<BindGroupLayout>> groups;

 private:
  // Holds the device and entry points the destructor calls.
  std::shared_ptr<DeviceCore> core_;
  std::string label_;
};

}  // namespace daxo::gpu::vulkan
