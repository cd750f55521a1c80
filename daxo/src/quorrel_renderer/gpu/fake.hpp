// A recording fake of the GPU layer for unit tests: every object keeps its
// descriptor, every queue write and draw is logged, and the tests choose the
// adapter, its limits, the surface's capabilities and the acquire results.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu::fake {

struct FakeConfig {
  AdapterInfo adapter_info{Backend::Fake, "fake adapter", "fake driver", "1.0", DeviceType::Cpu};
  Limits adapter_limits = [] {
    Limits l;
    l.max_texture_dimension_2d = 8192;
    l.max_bind_groups = 4;
    l.max_dynamic_uniform_buffers_per_pipeline_layout = 8;
    l.max_sampled_textures_per_shader_stage = 16;
    l.max_samplers_per_shader_stage = 16;
    l.max_uniform_buffers_per_shader_stage = 12;
    l.max_uniform_buffer_binding_size = 65536;
    l.min_uniform_buffer_offset_alignment = 256;
    l.max_vertex_buffers = 8;
    l.max_vertex_attributes = 16;
    l.max_vertex_buffer_array_stride = 2048;
    l.max_inter_stage_shader_components = 64;
    l.max_color_attachments = 8;
    l.max_buffer_size = 268435456;
    return l;
  }();
  bool adapter_available = true;
  bool surface_compatible = true;
  SurfaceCapabilities surface_capabilities{{TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm},
                                           {PresentMode::Fifo},
                                           {CompositeAlphaMode::Opaque},
                                           texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_DST};
  // Reported through the uncaptured-error handler at the next configure.
  std::optional<GpuError> error_on_configure;
  // Render pipelines with these labels cannot be made: out of memory,
  // reported through the uncaptured-error handler too, as a driver does.
  std::vector<std::string> refused_pipelines;
  // Further acquires return these in order, then Success.
  std::deque<AcquireStatus> acquire_script;
  // Whether acquired surface textures keep their contents (the surface has
  // one texture per configuration either way).
  bool surface_keeps_contents = false;
};

// Everything the fake saw, in order.
struct Recording {
  std::mutex mutex;
  std::vector<std::string> calls;  // "create_buffer daxo image instances 128 usage=40", "draw 4 1 0 0", ...
  std::vector<BufferDescriptor> buffers;
  std::vector<TextureDescriptor> textures;
  std::vector<SamplerDescriptor> samplers;
  std::vector<BindGroupLayoutDescriptor> bind_group_layouts;
  std::vector<BindGroupDescriptor> bind_groups;
  std::vector<std::string> pipeline_layouts;
  std::vector<std::vector<std::string>> pipeline_layout_groups;
  std::vector<ShaderModuleDescriptor> shader_modules;
  std::vector<RenderPipelineDescriptor> pipelines;
  std::vector<SurfaceConfiguration> configurations;
  std::vector<DeviceDescriptor> device_requests;
  std::vector<std::vector<std::uint32_t>> dynamic_offsets;
  int presented = 0;
  int dropped = 0;
  // The damage of each presented surface texture: x, y, width, height, or
  // none when the frame did not say.
  std::vector<std::optional<std::array<std::uint32_t, 4>>> presented_damage;
  void log(std::string line);
  bool contains(const std::string& prefix);
  // The calls logged after position `cursor`; moves `cursor` past them, so
  // the next call returns only what came later.
  std::vector<std::string> calls_since(std::size_t& cursor);
};

// The calls of `calls` that start with `prefix`, in order, and their number.
std::vector<std::string> calls_with_prefix(const std::vector<std::string>& calls, const std::string& prefix);
std::size_t count_with_prefix(const std::vector<std::string>& calls, const std::string& prefix);

class FakeInstance;

// Shared state between the fake instance, its devices and surfaces.
struct FakeWorld {
  FakeConfig config;
  Recording recording;
  std::mutex handler_mutex;
  UncapturedErrorHandler error_handler;
  DeviceLostCallback lost_callback;
  std::uint64_t pending_submissions = 0;

  // Test hooks: behave as the GPU would.
  void raise_error(GpuError error);
  void lose_device(DeviceLostReason reason, std::string message);
};

std::shared_ptr<Instance> make_fake_instance(std::shared_ptr<FakeWorld> world);
// A surface of the fake instance with the world's capabilities.
std::shared_ptr<Surface> make_fake_surface(std::shared_ptr<FakeWorld> world);

// A device that passes every call to another one. Tests derive from it and
// override the calls they want to fail or watch (e.g. refuse buffers while a
// flag is set), keeping the recording of the device underneath.
class ForwardingDevice : public Device {
 public:
  explicit ForwardingDevice(std::shared_ptr<Device> inner) : inner_(std::move(inner)) {}

  const Limits& limits() const override { return inner_->limits(); }
  std::shared_ptr<Queue> queue() override { return inner_->queue(); }
  Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& d) override {
    return inner_->create_buffer(d);
  }
  Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& d) override {
    return inner_->create_texture(d);
  }
  Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& d) override {
    return inner_->create_sampler(d);
  }
  Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(
      const BindGroupLayoutDescriptor& d) override {
    return inner_->create_bind_group_layout(d);
  }
  Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& d) override {
    return inner_->create_bind_group(d);
  }
  Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(const PipelineLayoutDescriptor& d) override {
    return inner_->create_pipeline_layout(d);
  }
  Result<std::shared_ptr<ShaderModule>> create_shader_module(const ShaderModuleDescriptor& d) override {
    return inner_->create_shader_module(d);
  }
  Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(const RenderPipelineDescriptor& d) override {
    return inner_->create_render_pipeline(d);
  }
  std::unique_ptr<CommandEncoder> create_command_encoder(const std::string& label) override {
    return inner_->create_command_encoder(label);
  }
  void set_uncaptured_error_handler(UncapturedErrorHandler h) override {
    inner_->set_uncaptured_error_handler(std::move(h));
  }
  void set_device_lost_callback(DeviceLostCallback c) override {
    inner_->set_device_lost_callback(std::move(c));
  }
  PollResult poll() override { return inner_->poll(); }
  Status wait(std::optional<SubmissionIndex> s) override { return inner_->wait(s); }
  Result<std::vector<std::uint8_t>> read_texture_rgba8(const std::shared_ptr<Texture>& t) override {
    return inner_->read_texture_rgba8(t);
  }

 protected:
  const std::shared_ptr<Device>& inner() const { return inner_; }

 private:
  std::shared_ptr<Device> inner_;
};

}  // namespace daxo::gpu::fake
