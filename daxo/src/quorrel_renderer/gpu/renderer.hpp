// Renderer creation: adapter and device, render context, surface
// configuration, the twelve pipelines and the fixed GPU resources the retained
// scene, frame plan and atlases fill later.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/pipelines.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"

namespace daxo::quorrel_glyph {
class QuorrelGlyphEngine;
}

namespace daxo::renderer {

// ----- choice tables ------------------------------------------------------

// First sRGB-encoded format; else the first "rgba8unorm" or "bgra8unorm";
// else nothing.
std::optional<gpu::TextureFormat> choose_surface_format(const std::vector<gpu::TextureFormat>& formats);
// Mailbox, FIFO relaxed, FIFO, immediate, else the first listed.
gpu::PresentMode choose_present_mode(const std::vector<gpu::PresentMode>& modes);
// Opaque, inherit, auto, post-multiplied, pre-multiplied, else the first listed.
gpu::CompositeAlphaMode choose_alpha_mode(const std::vector<gpu::CompositeAlphaMode>& modes);
// The configuration for a chosen format and size.
gpu::SurfaceConfiguration surface_configuration_for(const gpu::SurfaceCapabilities& caps,
                                                    gpu::TextureFormat format, std::uint32_t width,
                                                    std::uint32_t height);
// The format the pipelines write: the sRGB form of an 8-bit unorm format.
gpu::TextureFormat render_target_format(gpu::TextureFormat surface_format);
// What the renderer asks of a device: only the limits it uses.
gpu::Limits renderer_required_limits();

// ----- the renderer ----------------------------------------------------------

struct AtlasPage {
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::TextureView> view;
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::uint32_t bytes_per_pixel = 1;
  std::uint32_t page_size = 2048;
  std::uint32_t shelf_x = 1;
  std::uint32_t shelf_top = 1;
  std::uint32_t shelf_height = 0;
};

struct GlyphAtlas {
  AtlasPage alpha_page;
  std::vector<AtlasPage> colour_pages;
};

struct ImageAssets {
  std::uint32_t page_count = 0;
  std::uint32_t max_pages = 8;
  std::uint64_t page_generation = 1;
  std::uint32_t page_side = 2048;
};

struct TransformTable {
  std::shared_ptr<gpu::Buffer> buffer;
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::uint64_t slot_size = 256;
  std::uint32_t slot_count = 1;
};

struct Renderer {
  gpu::AdapterInfo adapter_info;
  std::shared_ptr<gpu::Instance> instance;
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<gpu::Surface> surface;
  gpu::SurfaceConfiguration surface_config;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::PresentMode balanced_present_mode = gpu::PresentMode::Fifo;
  gpu::PresentMode interactive_present_mode = gpu::PresentMode::Fifo;
  std::uint32_t balanced_frame_latency = 1;
  std::uint32_t interactive_frame_latency = 1;

  RenderPipelines pipelines;
  std::shared_ptr<gpu::Sampler> linear_sampler;
  GlyphAtlas glyph_atlas;
  ImageAssets image_assets;
  TransformTable transform_table;
  std::shared_ptr<gpu::Buffer> image_instances;
  std::shared_ptr<gpu::Buffer> filtered_image_instances;
  std::shared_ptr<gpu::Buffer> glyph_instances;
  std::shared_ptr<gpu::Buffer> scene_vertices;
  std::shared_ptr<gpu::Buffer> rect_instances;
  std::shared_ptr<gpu::Buffer> scene_indices;
  std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine> fonts;

  bool plan_dirty = true;
  bool resources_changed = false;
  std::uint64_t scene_epoch = 0;
  std::uint64_t text_epoch = 0;
  std::uint64_t image_epoch = 0;
  std::chrono::steady_clock::time_point created_at;

  RenderContext context;

  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
};

// Releases the render context, then the surface, device, queue and GPU objects.
void drop_renderer(std::unique_ptr<Renderer> renderer);

// ----- creation ----------------------------------------------------------------

struct CreateRendererInputs {
  std::shared_ptr<gpu::Instance> instance;
  std::shared_ptr<gpu::Surface> surface;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t context_id = 0;
  std::shared_ptr<RenderErrorSlot> error_slot;
  // Test seams: the metrics switch (default: DAXO_ENABLE_METRICS) and the
  // font loader (default: load_embedded_font_faces).
  std::optional<bool> metrics_enabled;
  std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine> (*load_fonts)() = nullptr;
};

enum class CreateState : std::uint8_t { NotStarted, WaitingForAdapter, WaitingForDevice, Finished };

// A creation run. The layer's adapter and device requests finish at their
// first poll, so one poll of a fresh run normally goes all the way; a run
// can still be dropped in either waiting state (drop_gpu_init_future).
class GpuInitFuture {
 public:
  explicit GpuInitFuture(CreateRendererInputs inputs);
  ~GpuInitFuture();
  GpuInitFuture(GpuInitFuture&&) noexcept;
  GpuInitFuture& operator=(GpuInitFuture&&) noexcept;

  CreateState state() const;
  // Advances as far as the requests allow; the result once finished.
  std::optional<Result<std::unique_ptr<Renderer>>> poll();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

GpuInitFuture create_renderer(CreateRendererInputs inputs);
// Drives a run to completion on the calling thread.
Result<std::unique_ptr<Renderer>> create_renderer_blocking(CreateRendererInputs inputs);
// Abandons an unfinished run: the pending request, surface and handles go.
void drop_gpu_init_future(GpuInitFuture future);

// The poll-probe switch DAXO_RENDER_POLL_PROBE, read once.
bool render_poll_probe_enabled();

// The two set-up lines (exposed for tests).
std::string renderer_init_line(const gpu::AdapterInfo& info, const gpu::SurfaceCapabilities& caps,
                               const gpu::SurfaceConfiguration& config, gpu::PresentMode interactive);
std::string renderer_cache_config_line();

}  // namespace daxo::renderer
