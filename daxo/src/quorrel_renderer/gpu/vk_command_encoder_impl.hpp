// A command encoder of a Vulkan device.
#pragma once

#include <memory>
#include <string>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_encoder_state.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

class VkCommandEncoderImpl final : public CommandEncoder {
 public:
  explicit VkCommandEncoderImpl(std::shared_ptr<DeviceCore> core, VkCommandBuffer cb);
  ~VkCommandEncoderImpl() override;

  std::unique_ptr<RenderPass> begin_render_pass(const std::string&,
                                                const RenderPassColorAttachment& color) override;

  void copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                               const std::shared_ptr<Texture>& destination, Extent3d size) override;

  std::shared_ptr<CommandBuffer> finish() override;

 private:
  VkEncoderState state_;
};

}  // namespace daxo::gpu::vulkan
