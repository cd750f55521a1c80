// A render pipeline of a Vulkan device.
#pragma once

#include <memory>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_pipeline_layout_impl.hpp"

namespace daxo::gpu::vulkan {

// Pairs a VkPipeline with its descriptor and frees it on destruction.
struct DeviceCore;

class VkRenderPipelineImpl final : public RenderPipeline {
 public:
  VkRenderPipelineImpl(std::shared_ptr<DeviceCore> core, RenderPipelineDescriptor desc)
      : core_(std::move(core)), desc_(std::move(desc)) {}
  ~VkRenderPipelineImpl() override;
  const RenderPipelineDescriptor& descriptor() const override { return desc_; }
  // Filled in from outside after construction; the destructor leaves null alone.
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Needs a non-null layout made by this back end, as the cast is unchecked.
  VkPipelineLayout layout() const { return static_cast<VkPipelineLayoutImpl&>(*desc_.layout).layout; }

 private:
  // Keeps the device core alive for the destructor.
  std::shared_ptr<DeviceCore> core_;
  RenderPipelineDescriptor desc_;
};

}  // namespace daxo::gpu::vulkan
