/*
 * Brings up a GPU device for one surface and returns a Renderer with its fixed resources at their
 * starting sizes. Control runs through GpuInitFuture::poll, which requests an adapter, then a
 * device, and then calls Impl::finish once to do the rest in one pass. The choice functions turn
 * surface capabilities into a configuration. Device callbacks and creation share one error slot,
 * which finish checks after configuring the surface and again at the end. Once the render context
 * is registered, every return from finish either releases it or hands it to the Renderer.
 */
#include "quorrel_renderer/gpu/renderer.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"
#include "quorrel_base/text.hpp"
#include "quorrel_events/runtime_event.hpp"

namespace daxo::renderer {

namespace {

constexpr const char* kRuntimeTarget = "daxo::quorrel_renderer::runtime";

// The static is filled on the first call, so later changes to the environment have no effect.
// Impl::metrics comes here only when the inputs carry no explicit switch.
bool metrics_enabled_from_env() {
  static const bool on = env_switch_on("DAXO_ENABLE_METRICS");
  return on;
}


// Joins the names of a list for the init line, looking up each through the given function. Two
// items give "[a, b]" and an empty list gives "[]".
template <class T>
std::string bracket_list(const std::vector<T>& items, std::string_view (*name)(T)) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += name(items[i]);
  }
  return out + "]";
}

}  // namespace

std::optional<gpu::TextureFormat> choose_surface_format(const std::vector<gpu::TextureFormat>& formats) {
  // The whole list is searched for an sRGB format before a plain one is considered, so
  // {Bgra8Unorm, Rgba8UnormSrgb} yields the second entry although the first is usable.
  for (auto f : formats) {
    if (gpu::texture_format_is_srgb(f)) return f;
  }
  // Between the two plain formats the surface's own order decides: {Bgra8Unorm, Rgba8Unorm} yields
  // Bgra8Unorm.
  for (auto f : formats) {
    if (f == gpu::TextureFormat::Rgba8Unorm || f == gpu::TextureFormat::Bgra8Unorm) return f;
  }
  return std::nullopt;
}

gpu::PresentMode choose_present_mode(const std::vector<gpu::PresentMode>& modes) {
  // The outer loop walks the preferences, so the order of the surface's list does not matter:
  // {Fifo, Mailbox} yields Mailbox.
  for (auto want : {gpu::PresentMode::Mailbox, gpu::PresentMode::FifoRelaxed, gpu::PresentMode::Fifo,
                    gpu::PresentMode::Immediate}) {
    if (std::find(modes.begin(), modes.end(), want) != modes.end()) return want;
  }
  // A non-empty list gets here only if it holds none of the four modes above. The test for empty
  // must come first because front() on an empty vector is undefined.
  return modes.empty() ? gpu::PresentMode::Fifo : modes.front();
}

gpu::CompositeAlphaMode choose_alpha_mode(const std::vector<gpu::CompositeAlphaMode>& modes) {
  // Same scheme as choose_present_mode. Opaque comes first, so a surface that also offers blending
  // with what lies behind it is still configured without it.
  for (auto want :
       {gpu::CompositeAlphaMode::Opaque, gpu::CompositeAlphaMode::Inherit, gpu::CompositeAlphaMode::Auto,
        gpu::CompositeAlphaMode::PostMultiplied, gpu::CompositeAlphaMode::PreMultiplied}) {
    if (std::find(modes.begin(), modes.end(), want) != modes.end()) return want;
  }
  return modes.empty() ? gpu::CompositeAlphaMode::Auto : modes.front();
}

gpu::TextureFormat render_target_format(gpu::TextureFormat surface_format) {
  // Uses the same conversion as the view format in surface_configuration_for. The two must agree,
  // or the pipelines would target a format that the surface texture cannot be viewed as.
  return gpu::texture_format_srgb_form(surface_format);
}

gpu::SurfaceConfiguration surface_configuration_for(const gpu::SurfaceCapabilities& caps,
                                                    gpu::TextureFormat format, std::uint32_t width,
                                                    std::uint32_t height) {
  gpu::SurfaceConfiguration c;
  c.usage = gpu::texture_usage::RENDER_ATTACHMENT;
  // Copying into the surface is optional, so it is requested only when the capabilities list it.
  // Asking for an unsupported usage would make configuration fail.
  if (caps.usages & gpu::texture_usage::COPY_DST) c.usage |= gpu::texture_usage::COPY_DST;
  c.format = format;
  c.width = width;
  c.height = height;
  c.present_mode = choose_present_mode(caps.present_modes);
  c.desired_maximum_frame_latency = 1;
  c.alpha_mode = choose_alpha_mode(caps.alpha_modes);
  // A plain 8-bit surface is drawn through an sRGB view, and a view in a format other than the
  // texture's own has to be declared here in advance. A surface that is already sRGB needs no
  // extra entry.
  if (format == gpu::TextureFormat::Rgba8Unorm || format == gpu::TextureFormat::Bgra8Unorm) {
    c.view_formats = {gpu::texture_format_srgb_form(format)};
  }
  return c;
}

// The device is requested with these limits and validates against them. A new bind group, a wider
// vertex record or a larger binding therefore needs its limit raised here first, or creating the
// resource fails.
gpu::Limits renderer_required_limits() {
  gpu::Limits l;
  l.max_texture_dimension_2d = 2048;  // the glyph atlas page
  l.max_bind_groups = 2;              // image pipelines: page + transform
  l.max_dynamic_uniform_buffers_per_pipeline_layout = 1;
  l.max_sampled_textures_per_shader_stage = 1;
  l.max_samplers_per_shader_stage = 1;
  l.max_uniform_buffers_per_shader_stage = 1;
  // Matches the binding size finish gives the transform table, which covers one MeshTransform and
  // not its padded slot.
  l.max_uniform_buffer_binding_size = sizeof(MeshTransform);
  l.min_uniform_buffer_offset_alignment = 256;
  l.max_vertex_buffers = 1;
  l.max_vertex_attributes = 16;                                      // the filtered image record
  l.max_vertex_buffer_array_stride = sizeof(FilteredImageInstance);  // 208, the largest record
  l.max_inter_stage_shader_components = 60;
  l.max_color_attachments = 1;
  // The shift gives 256 * 1,048,576 = 268,435,456 bytes, or 256 MiB, as the ceiling for a single
  // buffer.
  l.max_buffer_size = 256ull << 20;
  return l;
}

// The format printed is the surface's own, not the pipelines' target. A Bgra8Unorm surface
// therefore logs surface_srgb=false even though drawing goes through its sRGB form. The
// interactive mode is a separate argument because the configuration holds only the balanced one.
std::string renderer_init_line(const gpu::AdapterInfo& info, const gpu::SurfaceCapabilities& caps,
                               const gpu::SurfaceConfiguration& config, gpu::PresentMode interactive) {
  std::string line = "daxo-renderer init: backend=";
  line += gpu::backend_name(info.backend);
  line += " gpu=\"" + info.name + "\"";
  line += " driver=\"" + info.driver + " " + info.driver_info + "\"";
  line += " device_type=" + std::string(gpu::device_type_name(info.device_type));
  line += " surface_format=" + std::string(gpu::texture_format_name(config.format));
  line += std::string(" surface_srgb=") + (gpu::texture_format_is_srgb(config.format) ? "true" : "false");
  line += " alpha_mode=" + std::string(gpu::alpha_mode_name(config.alpha_mode));
  line += " present_mode(balanced=" + std::string(gpu::present_mode_name(config.present_mode)) +
          ", interactive=" + std::string(gpu::present_mode_name(interactive)) + ")";
  // These numbers are literal text, not read from the configuration. They have to be kept in step
  // with desired_maximum_frame_latency in surface_configuration_for and the two latency defaults
  // in Renderer.
  line += " frame_latency(balanced=1, interactive=1)";
  line += " available_formats=" + bracket_list(caps.formats, &gpu::texture_format_name);
  line += " available_alpha_modes=" + bracket_list(caps.alpha_modes, &gpu::alpha_mode_name);
  line += " available_present_modes=" + bracket_list(caps.present_modes, &gpu::present_mode_name);
  return line;
}

std::string renderer_cache_config_line() {
  // The text is built once per process by the lambda, so it shows the environment as it was at the
  // first call. The second argument of each lookup is the default.
  static const std::string line = [] {
    char quantum[32];
    // Two decimals turn the default 2.0 into "2.00". A very large float can need more than 31
    // characters, in which case snprintf cuts the text short and does not overrun the buffer.
    std::snprintf(quantum, sizeof quantum, "%.2f",
                  env_float_or("DAXO_TEXT_LAYOUT_CACHE_QUANTUM_PHYSICAL", 2.0f));
    return "renderer cache config: text_soft_limit=" +
           std::to_string(env_usize_or("DAXO_TEXT_LAYOUT_CACHE_SOFT_LIMIT", 1024)) +
           " text_retention_epochs=" +
           std::to_string(env_u64_or("DAXO_TEXT_LAYOUT_CACHE_RETENTION_EPOCHS", 16)) +
           " text_layout_quantum_physical=" + quantum +
           " gpu_image_soft_limit=" + std::to_string(env_usize_or("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT", 256)) +
           " gpu_image_retention_epochs=" +
           std::to_string(env_u64_or("DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS", 1200)) +
           " gpu_glyph_soft_limit=" + std::to_string(env_usize_or("DAXO_GPU_GLYPH_CACHE_SOFT_LIMIT", 4096)) +
           " gpu_glyph_retention_epochs=" +
           std::to_string(env_u64_or("DAXO_GPU_GLYPH_CACHE_RETENTION_EPOCHS", 180)) +
           " resource_cleanup_poll=" +
           (env_flag_or("DAXO_RENDER_RESOURCE_CLEANUP_POLL", true) ? "true" : "false") +
           " drain_polls=" + std::to_string(env_u64_or("DAXO_RENDER_RESOURCE_DRAIN_POLLS", 2));
  }();
  return line;
}

bool render_poll_probe_enabled() {
  static const bool on = env_flag_or("DAXO_RENDER_POLL_PROBE", false);
  return on;
}

// ----- renderer ----------------------------------------------------------------

Renderer::Renderer() : created_at(std::chrono::steady_clock::now()) {}

// A renderer destroyed before finish has assigned its context has a null active pointer, hence the
// null test before the load. A context whose flag is already false is left alone.
Renderer::~Renderer() {
  // A renderer dropped without drop_renderer still leaves the registry.
  if (context.active && context.active->load()) render_context_release(context);
}

// A null pointer is a no-op. The context is released while its device and queue handles are still
// set, and only then are they dropped. Pipelines, buffers and textures go last, with the object
// itself.
void drop_renderer(std::unique_ptr<Renderer> r) {
  if (!r) return;
  render_context_release(r->context);
  r->context.device.reset();
  r->context.queue.reset();
  r->instance.reset();
  r->surface.reset();
  r->device.reset();
  r->queue.reset();
  r.reset();
}

// ----- creation ----------------------------------------------------------------

struct GpuInitFuture::Impl {
  CreateRendererInputs inputs;
  // Only poll changes this, and it only moves forward, ending in Finished on success and on
  // failure alike.
  CreateState state = CreateState::NotStarted;
  std::unique_ptr<gpu::Request<std::shared_ptr<gpu::Adapter>>> adapter_request;
  // Kept after the device request starts because finish still needs the adapter for the surface
  // capabilities and the adapter info.
  std::shared_ptr<gpu::Adapter> adapter;
  std::unique_ptr<gpu::Request<std::shared_ptr<gpu::Device>>> device_request;

  Result<std::unique_ptr<Renderer>> finish(std::shared_ptr<gpu::Device> device);
  bool metrics() const {
    return inputs.metrics_enabled ? *inputs.metrics_enabled : metrics_enabled_from_env();
  }
};

// A caller that does not want to watch errors may leave the slot null. One is made here so that
// the callbacks and checks in finish have a slot to work with. Nothing is requested until the
// first poll.
GpuInitFuture::GpuInitFuture(CreateRendererInputs inputs) : impl_(std::make_unique<Impl>()) {
  impl_->inputs = std::move(inputs);
  if (!impl_->inputs.error_slot) impl_->inputs.error_slot = std::make_shared<RenderErrorSlot>();
}
GpuInitFuture::~GpuInitFuture() = default;
GpuInitFuture::GpuInitFuture(GpuInitFuture&&) noexcept = default;
GpuInitFuture& GpuInitFuture::operator=(GpuInitFuture&&) noexcept = default;

// A moved-from future has no Impl and reports Finished, which agrees with poll returning nothing
// for it.
CreateState GpuInitFuture::state() const { return impl_ ? impl_->state : CreateState::Finished; }

// The state blocks fall through, so one call can go from NotStarted to a result when both requests
// are ready. An empty return means either still waiting or already finished, and state() tells the
// two apart. The instance and surface in the inputs must not be null.
std::optional<Result<std::unique_ptr<Renderer>>> GpuInitFuture::poll() {
  if (!impl_ || impl_->state == CreateState::Finished) return std::nullopt;
  Impl& s = *impl_;
  if (s.state == CreateState::NotStarted) {
    gpu::RequestAdapterOptions options;
    options.power_preference = gpu::PowerPreference::HighPerformance;
    options.force_fallback_adapter = false;
    options.compatible_surface = s.inputs.surface.get();
    s.adapter_request = s.inputs.instance->request_adapter(options);
    s.state = CreateState::WaitingForAdapter;
  }
  if (s.state == CreateState::WaitingForAdapter) {
    auto r = s.adapter_request->poll();
    if (!r) return std::nullopt;
    // The result has already been moved into r, so the request can go before the outcome is
    // examined.
    s.adapter_request.reset();
    if (!r->ok()) {
      s.state = CreateState::Finished;
      return Result<std::unique_ptr<Renderer>>(
          make_error_with_context("failed to request GPU adapter", std::move(*r).error()));
    }
    s.adapter = std::move(*r).value();
    s.device_request = s.adapter->request_device({"daxo device", renderer_required_limits()});
    s.state = CreateState::WaitingForDevice;
  }
  // Only WaitingForDevice gets this far, since the blocks above either return or advance to it, so
  // device_request is set.
  auto r = s.device_request->poll();
  if (!r) return std::nullopt;
  s.device_request.reset();
  // Set before finish runs, so the result is delivered exactly once and a failed set-up cannot be
  // retried by polling again.
  s.state = CreateState::Finished;
  if (!r->ok()) {
    return Result<std::unique_ptr<Renderer>>(
        make_error_with_context("failed to create GPU device", std::move(*r).error()));
  }
  return s.finish(std::move(*r).value());
}

// The order matters: the context is registered and the callbacks installed before the surface is
// configured, so that errors raised by configuring reach the slot. After registration an early
// return has to go through fail, or through resource_error once the renderer exists.
Result<std::unique_ptr<Renderer>> GpuInitFuture::Impl::finish(std::shared_ptr<gpu::Device> device) {
  // 3. The render context, registered under its key.
  RenderContext context;
  context.device = device;
  context.queue = device->queue();
  context.active = std::make_shared<std::atomic<bool>>(true);
  context.error_slot = inputs.error_slot;
  context.context_id = inputs.context_id;
  render_context_register(context);
  auto fail = [&](Error e) -> Result<std::unique_ptr<Renderer>> {
    render_context_release(context);
    return e;
  };

  // 4, 5. Device loss and uncaptured errors go to the context's slot.
  DeviceHealthReporter reporter = context.reporter();
  // The reporter is captured by value because the device can call back long after the local
  // context here is gone.
  device->set_device_lost_callback([reporter](gpu::DeviceLostReason reason, std::string message) {
    report_device_lost(reporter, reason, message);
  });
  device->set_uncaptured_error_handler([reporter](const gpu::GpuError& e) { report_gpu_error(reporter, e); });

  // 6-10. Surface capabilities, choices and configuration.
  gpu::SurfaceCapabilities caps = inputs.surface->capabilities(*adapter);
  auto format = choose_surface_format(caps.formats);
  if (!format) return fail(make_error_static("surface exposes no sRGB-compatible texture format"));
  gpu::SurfaceConfiguration config = surface_configuration_for(caps, *format, inputs.width, inputs.height);
  // Takes the same list through the same function as config.present_mode, so both modes start out
  // equal.
  gpu::PresentMode interactive = choose_present_mode(caps.present_modes);
  auto configured = inputs.surface->configure(*device, config);
  if (!configured)
    return fail(make_error_with_context("failed to configure GPU surface", configured.error()));

  // 11. The set-up line.
  if (metrics() && log::enabled(kRuntimeTarget, log::Level::Info)) {
    log::write(kRuntimeTarget, log::Level::Info,
               renderer_init_line(adapter->info(), caps, config, interactive));
  }
  // 12. An error reported while configuring ends creation with its text.
  if (auto pending = take_render_error(context.error_slot)) return fail(make_error_owned(pending->message));

  // 13. Shader modules and layouts; each of the twelve pipelines is made before
  // the first frame that draws with it.
  gpu::TextureFormat target = render_target_format(*format);
  // Built for the sRGB form rather than the surface format itself, matching the view that frames
  // are drawn through.
  auto pipelines = create_render_pipelines(*device, target, PipelineCreation::OnFirstUse);
  if (!pipelines)
    return fail(make_error_with_context("failed to create render pipelines", pipelines.error()));

  // 14. Sampler, glyph atlas page, transform table and the six buffers.
  auto renderer = std::make_unique<Renderer>();
  Renderer& r = *renderer;
  auto resource_error = [&](const char* what, const Error& e) {
    // The renderer must not release the context a second time in its destructor.
    r.context = RenderContext{};
    return fail(make_error_with_context(what, e));
  };
  gpu::SamplerDescriptor sampler_desc;
  sampler_desc.label = "daxo linear image sampler";
  sampler_desc.mag_filter = sampler_desc.min_filter = sampler_desc.mipmap_filter = gpu::FilterMode::Linear;
  sampler_desc.lod_min_clamp = 0.0f;
  sampler_desc.lod_max_clamp = 32.0f;
  sampler_desc.anisotropy_clamp = 1;
  auto sampler = device->create_sampler(sampler_desc);
  if (!sampler) return resource_error("failed to create the image sampler", sampler.error());
  r.linear_sampler = sampler.value();

  gpu::TextureDescriptor atlas_desc;
  atlas_desc.label = "daxo glyph alpha atlas texture";
  // The side equals max_texture_dimension_2d in the required limits. At one byte per texel the
  // page takes 2048 * 2048 = 4,194,304 bytes.
  atlas_desc.size = {2048, 2048, 1};
  atlas_desc.format = gpu::TextureFormat::R8Unorm;
  atlas_desc.usage = gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST;
  auto atlas = device->create_texture(atlas_desc);
  if (!atlas) return resource_error("failed to create the glyph atlas", atlas.error());
  auto atlas_view = atlas.value()->create_view({});
  if (!atlas_view) return resource_error("failed to create the glyph atlas view", atlas_view.error());
  gpu::BindGroupDescriptor atlas_group;
  atlas_group.label = "daxo glyph atlas bind group";
  atlas_group.layout = pipelines->image_layout;
  // Binding 0 is the page view and binding 1 the sampler, which is why the sampler is created
  // before the atlas.
  atlas_group.entries = {{0, nullptr, 0, 0, atlas_view.value(), nullptr},
                         {1, nullptr, 0, 0, nullptr, r.linear_sampler}};
  auto atlas_bind = device->create_bind_group(atlas_group);
  if (!atlas_bind) return resource_error("failed to create the glyph atlas bind group", atlas_bind.error());
  // The trailing numbers are one byte per pixel, the page side, and an empty shelf that starts at
  // (1, 1) with height 0.
  r.glyph_atlas.alpha_page = {atlas.value(), atlas_view.value(), atlas_bind.value(), 1, 2048, 1, 1, 0};

  // The lower bound of 1 keeps the rounding below from dividing by zero if the device reports no
  // alignment.
  const std::uint64_t alignment =
      std::max<std::uint64_t>(1, device->limits().min_uniform_buffer_offset_alignment);
  // Rounds the record up to a whole number of alignment steps, so each slot starts at a valid
  // uniform offset. With alignment 256, a record of 80 bytes gives 335 / 256 * 256 = 256, and one
  // of 300 gives 512.
  const std::uint64_t slot = (sizeof(MeshTransform) + alignment - 1) / alignment * alignment;
  auto table = device->create_buffer(
      {"daxo retained transform table", slot, gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST});
  if (!table) return resource_error("failed to create the transform table", table.error());
  gpu::BindGroupDescriptor table_group;
  table_group.label = "daxo retained transform table bind group";
  table_group.layout = pipelines->mesh_transform_layout;
  table_group.entries = {{0, table.value(), 0, sizeof(MeshTransform), nullptr, nullptr}};
  auto table_bind = device->create_bind_group(table_group);
  if (!table_bind)
    return resource_error("failed to create the transform table bind group", table_bind.error());
  r.transform_table = {table.value(), table_bind.value(), slot, 1};

  const std::uint32_t vertex = gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST;
  struct BufferSpec {
    std::shared_ptr<gpu::Buffer>* slot;
    const char* label;
    std::uint64_t size;
    std::uint32_t usage;
  };
  // Each vertex buffer starts with room for one record and the index buffer with 4 bytes, so all
  // six handles are valid before there is any scene data.
  const BufferSpec buffers[] = {
      {&r.image_instances, "daxo image instances", sizeof(ImageInstance), vertex},
      {&r.filtered_image_instances, "daxo filtered image instances", sizeof(FilteredImageInstance), vertex},
      {&r.glyph_instances, "daxo phased glyph instances", sizeof(GlyphInstance), vertex},
      {&r.scene_vertices, "daxo scene vertices", sizeof(MeshVertex), vertex},
      {&r.rect_instances, "daxo rounded rect instances", sizeof(RectInstance), vertex},
      {&r.scene_indices, "daxo scene indices", 4, gpu::buffer_usage::INDEX | gpu::buffer_usage::COPY_DST},
  };
  for (const auto& b : buffers) {
    auto created = device->create_buffer({b.label, b.size, b.usage});
    if (!created) return resource_error("failed to create a renderer buffer", created.error());
    *b.slot = created.value();
  }

  // 15. The embedded font set.
  r.fonts = inputs.load_fonts != nullptr ? inputs.load_fonts() : quorrel_glyph::load_embedded_font_faces();

  // 16. The rest of the initial state.
  r.adapter_info = adapter->info();
  r.instance = inputs.instance;
  r.device = device;
  r.queue = device->queue();
  r.surface = inputs.surface;
  r.surface_config = config;
  r.width = inputs.width;
  r.height = inputs.height;
  r.balanced_present_mode = config.present_mode;
  r.interactive_present_mode = interactive;
  // Moved only now because the bind groups above read their layouts from it.
  r.pipelines = std::move(pipelines).value();
  // Clamps the image page side to 1..2048: a device limit of 8192 gives 2048, 1024 stays 1024, and
  // 0 becomes 1.
  r.image_assets.page_side =
      std::max<std::uint32_t>(1, std::min<std::uint32_t>(2048, device->limits().max_texture_dimension_2d));
  r.plan_dirty = true;
  // From here the renderer is responsible for releasing the context. A failure after this line
  // must drop the renderer and not call fail, which would release the same context twice.
  r.context = context;

  // 17. The cache configuration line.
  if (metrics() && log::enabled(kRuntimeTarget, log::Level::Info)) {
    log::write(kRuntimeTarget, log::Level::Info, renderer_cache_config_line());
  }
  // 18. A late error drops the assembled renderer.
  if (auto pending = take_render_error(context.error_slot)) {
    drop_renderer(std::move(renderer));
    return make_error_owned(pending->message);
  }
  // Posted only on success, after the last error check, so a run that fails sends no such event.
  quorrel_app::runtime::post_runtime_event(context.context_id, true);
  return renderer;
}

GpuInitFuture create_renderer(CreateRendererInputs inputs) { return GpuInitFuture(std::move(inputs)); }

Result<std::unique_ptr<Renderer>> create_renderer_blocking(CreateRendererInputs inputs) {
  // The run is local and the loop leaves on its first result, so it never polls a finished run,
  // which would return nothing forever. It does not sleep between polls.
  GpuInitFuture future(std::move(inputs));
  for (;;) {
    auto r = future.poll();
    if (r) return std::move(*r);
  }
}

void drop_gpu_init_future(GpuInitFuture future) {
  // Destroying the run drops the pending request, the adapter, the surface
  // and the instance handle it holds.
  (void)future;
}

}  // namespace daxo::renderer
