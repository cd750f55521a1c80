// An OpenGL ES device: makes the layer's objects on its core and hands out its
// one queue.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gl_queue.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::gles {

class GlCore;

// Holds one GlCore and one queue for its whole life, and what it hands out shares ownership of
// them.
class GlDevice final : public Device {
 public:
  // The queue is built from core_, not from the parameter, which has been moved from by then.
  // Members initialise in declaration order, so core_ has to stay declared above queue_; otherwise
  // the queue would be given an empty pointer.
  GlDevice(std::shared_ptr<GlCore> core, Limits limits)
      : core_(std::move(core)), limits_(limits), queue_(std::make_shared<GlQueue>(core_)) {}

  const Limits& limits() const override { return limits_; }
  std::shared_ptr<Queue> queue() override { return queue_; }
  const std::shared_ptr<GlCore>& core() const { return core_; }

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

  // The queue answers true once no fence is left, and that maps to QueueEmpty; a single unfinished
  // submission gives WorkPending. This never blocks.
  PollResult poll() override { return {queue_->poll() ? PollStatus::QueueEmpty : PollStatus::WorkPending}; }
  // Blocks up to and including the given submission, or until all fenced work is done when none is
  // given.
  Status wait(std::optional<SubmissionIndex> submission) override { return queue_->wait(submission); }
  std::size_t held_fences() { return queue_->held_fences(); }

  Result<std::vector<std::uint8_t>> read_texture_rgba8(const std::shared_ptr<Texture>& texture) override;

 private:
  std::shared_ptr<GlCore> core_;
  Limits limits_;
  // Shared with callers of queue(), so it can outlive the device.
  std::shared_ptr<GlQueue> queue_;
};

}  // namespace daxo::gpu::gles
