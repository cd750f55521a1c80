// A Vulkan device: makes the layer's objects on the device core and hands
// out its one queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/vk_loader.hpp"
#include "quorrel_renderer/gpu/vk_queue_impl.hpp"

namespace daxo::gpu::vulkan {

struct DeviceCore;

class VkDeviceImpl final : public Device {
 public:
  VkDeviceImpl(std::shared_ptr<DeviceCore> core, Limits limits)
      : core_(std::move(core)), limits_(limits), queue_(std::make_shared<VkQueueImpl>(core_)) {}
  ~VkDeviceImpl() override { (void)queue_->wait(std::nullopt); }

  const Limits& limits() const override { return limits_; }
  std::shared_ptr<Queue> queue() override { return queue_; }

  Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& d) override;

  Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& d) override;

  Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& d) override;

  Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(
      const BindGroupLayoutDescriptor& d) override;

  Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& d) override;

  Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(const PipelineLayoutDescriptor& d) override;

  Result<std::shared_ptr<ShaderModule>> create_shader_module(const ShaderModuleDescriptor& d) override;

  Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(const RenderPipelineDescriptor& d) override;

  std::unique_ptr<CommandEncoder> create_command_encoder(const std::string&) override;

  void set_uncaptured_error_handler(UncapturedErrorHandler handler) override;
  void set_device_lost_callback(DeviceLostCallback callback) override;

  const std::shared_ptr<DeviceCore>& core() const { return core_; }
  const std::shared_ptr<VkQueueImpl>& vk_queue() const { return queue_; }

  PollResult poll() override { return queue_->poll(); }
  Status wait(std::optional<SubmissionIndex> submission) override { return queue_->wait(submission); }

  Result<std::vector<std::uint8_t>> read_texture_rgba8(const std::shared_ptr<Texture>& texture) override;

 private:
  std::shared_ptr<DeviceCore> core_;
  Limits limits_;
  std::shared_ptr<VkQueueImpl> queue_;
};

}  // namespace daxo::gpu::vulkan
