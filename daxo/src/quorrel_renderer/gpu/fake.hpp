// A recording fake of the GPU layer for unit tests: every object keeps its
// descriptor, every queue write and draw is logged, and the tests choose the
// adapter, its limits, the surface's capabilities and the acquire results.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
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
  // Further acquires return these in order, then Success.
  std::deque<AcquireStatus> acquire_script;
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
  void log(std::string line);
  bool contains(const std::string& prefix);
};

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

}  // namespace daxo::gpu::fake
