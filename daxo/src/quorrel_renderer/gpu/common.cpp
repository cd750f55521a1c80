// Names, limit checks and the texture-backed headless surface shared by all
// back ends.
#include "quorrel_renderer/gpu/headless_surface.hpp"

#include <utility>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::gpu {

// The switch has no default, so compilers that check enum switches can warn when an enumerator is
// added without a name. The return after it covers values outside the enum; the other name
// functions built this way do the same with their own fallback.
std::string_view backend_name(Backend backend) {
  switch (backend) {
    case Backend::Vulkan:
      return "Vulkan";
    case Backend::Gl:
      return "Gl";
    case Backend::Fake:
      return "Fake";
  }
  return "Unknown";
}

std::string_view device_type_name(DeviceType type) {
  switch (type) {
    case DeviceType::Other:
      return "Other";
    case DeviceType::IntegratedGpu:
      return "IntegratedGpu";
    case DeviceType::DiscreteGpu:
      return "DiscreteGpu";
    case DeviceType::VirtualGpu:
      return "VirtualGpu";
    case DeviceType::Cpu:
      return "Cpu";
  }
  return "Other";
}

// Uses WebGPU's lowercase spelling, not the enumerator's. These strings end up in
// HeadlessSurface's error text and in the fake back end's call log, so changing one changes what
// comparisons against that log see.
std::string_view texture_format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::Undefined:
      return "undefined";
    case TextureFormat::R8Unorm:
      return "r8unorm";
    case TextureFormat::Rgba8Unorm:
      return "rgba8unorm";
    case TextureFormat::Rgba8UnormSrgb:
      return "rgba8unorm-srgb";
    case TextureFormat::Bgra8Unorm:
      return "bgra8unorm";
    case TextureFormat::Bgra8UnormSrgb:
      return "bgra8unorm-srgb";
    case TextureFormat::Rgba16Float:
      return "rgba16float";
    case TextureFormat::Rgb10a2Unorm:
      return "rgb10a2unorm";
  }
  return "undefined";
}

bool texture_format_is_srgb(TextureFormat format) {
  return format == TextureFormat::Rgba8UnormSrgb || format == TextureFormat::Bgra8UnormSrgb;
}

// Formats without an sRGB partner come back unchanged, as do those already sRGB. R8Unorm stays
// R8Unorm, so a caller that needs an sRGB result has to check it with texture_format_is_srgb.
TextureFormat texture_format_srgb_form(TextureFormat format) {
  if (format == TextureFormat::Rgba8Unorm) return TextureFormat::Rgba8UnormSrgb;
  if (format == TextureFormat::Bgra8Unorm) return TextureFormat::Bgra8UnormSrgb;
  return format;
}

// Rgba16Float has four channels of 16 bits, hence 8 bytes. The default covers the 32-bit formats,
// including Rgb10a2Unorm with 10+10+10+2 bits. A newly added format would also land there and get
// 4, so one of another size needs its own case. Undefined gives 0, which must not be used as a
// divisor.
std::uint32_t texture_format_bytes_per_texel(TextureFormat format) {
  switch (format) {
    case TextureFormat::Undefined:
      return 0;
    case TextureFormat::R8Unorm:
      return 1;
    case TextureFormat::Rgba16Float:
      return 8;
    default:
      return 4;
  }
}

std::string_view present_mode_name(PresentMode mode) {
  switch (mode) {
    case PresentMode::AutoVsync:
      return "AutoVsync";
    case PresentMode::AutoNoVsync:
      return "AutoNoVsync";
    case PresentMode::Fifo:
      return "Fifo";
    case PresentMode::FifoRelaxed:
      return "FifoRelaxed";
    case PresentMode::Immediate:
      return "Immediate";
    case PresentMode::Mailbox:
      return "Mailbox";
  }
  return "Fifo";
}

std::string_view alpha_mode_name(CompositeAlphaMode mode) {
  switch (mode) {
    case CompositeAlphaMode::Auto:
      return "Auto";
    case CompositeAlphaMode::Opaque:
      return "Opaque";
    case CompositeAlphaMode::PreMultiplied:
      return "PreMultiplied";
    case CompositeAlphaMode::PostMultiplied:
      return "PostMultiplied";
    case CompositeAlphaMode::Inherit:
      return "Inherit";
  }
  return "Auto";
}

// These are phrases meant for messages, unlike the other name functions that mirror enumerators or
// formats.
std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Validation:
      return "Validation Error";
    case ErrorKind::OutOfMemory:
      return "Out of Memory";
    case ErrorKind::Internal:
      return "Internal Error";
  }
  return "Internal Error";
}

// Joins kind and message, for example "Validation Error: view format not allowed".
std::string GpuError::display() const {
  std::string text(error_kind_name(kind));
  text += ": ";
  text += message;
  return text;
}

std::string_view device_lost_reason_name(DeviceLostReason reason) {
  return reason == DeviceLostReason::Destroyed ? "Destroyed" : "Unknown";
}

std::string_view acquire_status_name(AcquireStatus status) {
  switch (status) {
    case AcquireStatus::Success:
      return "Success";
    case AcquireStatus::Suboptimal:
      return "Suboptimal";
    case AcquireStatus::Timeout:
      return "Timeout";
    case AcquireStatus::Occluded:
      return "Occluded";
    case AcquireStatus::Outdated:
      return "Outdated";
    case AcquireStatus::Lost:
      return "Lost";
    case AcquireStatus::Other:
      return "Other";
  }
  return "Other";
}

std::string PollResult::to_string() const {
  return status == PollStatus::QueueEmpty ? "QueueEmpty" : "WorkPending";
}

// Returns the names of the limits that fall short, in the fixed order of the checks below; an
// empty list means the request can be met. FakeAdapter puts just the first name in its error, so
// the order decides which one is reported.
std::vector<std::string> limits_shortfall(const Limits& supported, const Limits& required) {
  std::vector<std::string> missing;
  // Takes 64-bit values so that narrower and wider limits go through the same comparison without
  // truncation.
  auto at_least = [&](const char* name, std::uint64_t have, std::uint64_t need) {
    if (have < need) missing.emplace_back(name);
  };
  at_least("max_texture_dimension_2d", supported.max_texture_dimension_2d, required.max_texture_dimension_2d);
  at_least("max_bind_groups", supported.max_bind_groups, required.max_bind_groups);
  at_least("max_dynamic_uniform_buffers_per_pipeline_layout",
           supported.max_dynamic_uniform_buffers_per_pipeline_layout,
           required.max_dynamic_uniform_buffers_per_pipeline_layout);
  at_least("max_sampled_textures_per_shader_stage", supported.max_sampled_textures_per_shader_stage,
           required.max_sampled_textures_per_shader_stage);
  at_least("max_samplers_per_shader_stage", supported.max_samplers_per_shader_stage,
           required.max_samplers_per_shader_stage);
  at_least("max_uniform_buffers_per_shader_stage", supported.max_uniform_buffers_per_shader_stage,
           required.max_uniform_buffers_per_shader_stage);
  at_least("max_uniform_buffer_binding_size", supported.max_uniform_buffer_binding_size,
           required.max_uniform_buffer_binding_size);
  // Alignment works the other way round: a smaller supported value is better, and offsets aligned
  // to the required value must also be aligned to the supported one. Supported 64 with required
  // 256 passes, supported 256 with required 64 fails, and supported 64 with required 96 fails
  // because 96 % 64 is 32. The zero test has to stay first, since it keeps the modulo from
  // dividing by zero.
  if (supported.min_uniform_buffer_offset_alignment == 0 ||
      supported.min_uniform_buffer_offset_alignment > required.min_uniform_buffer_offset_alignment ||
      required.min_uniform_buffer_offset_alignment % supported.min_uniform_buffer_offset_alignment != 0) {
    missing.emplace_back("min_uniform_buffer_offset_alignment");
  }
  at_least("max_vertex_buffers", supported.max_vertex_buffers, required.max_vertex_buffers);
  at_least("max_vertex_attributes", supported.max_vertex_attributes, required.max_vertex_attributes);
  at_least("max_vertex_buffer_array_stride", supported.max_vertex_buffer_array_stride,
           required.max_vertex_buffer_array_stride);
  at_least("max_inter_stage_shader_components", supported.max_inter_stage_shader_components,
           required.max_inter_stage_shader_components);
  at_least("max_color_attachments", supported.max_color_attachments, required.max_color_attachments);
  at_least("max_buffer_size", supported.max_buffer_size, required.max_buffer_size);
  return missing;
}

// ----- headless surface --------------------------------------------------

namespace {

// One acquired frame of a HeadlessSurface. It reports back at most once, as presented or as
// dropped, and destroying it unreported counts as a drop. The surface is held weakly, so a frame
// that outlives its surface reports to nobody, while the texture itself stays alive through the
// frame.
class HeadlessSurfaceTexture final : public SurfaceTexture {
 public:
  HeadlessSurfaceTexture(std::shared_ptr<Texture> texture, std::weak_ptr<HeadlessSurface> owner,
                         std::uint64_t generation, bool keeps_contents)
      : texture_(std::move(texture)), owner_(owner), generation_(generation), keeps_contents_(keeps_contents) {}
  // The class is final, so this virtual call in the destructor runs the version below.
  ~HeadlessSurfaceTexture() override {
    if (!done_) drop_unpresented();
  }
  std::shared_ptr<Texture> texture() const override { return texture_; }
  bool suboptimal() const override { return false; }
  bool keeps_contents() const override { return keeps_contents_; }
  void present() override {
    if (done_) return;
    // Set before the report, so a later present, drop or destructor cannot count the frame a
    // second time.
    done_ = true;
    if (auto owner = owner_.lock()) owner->finish_acquire(generation_, true);
  }
  void drop_unpresented() override {
    if (done_) return;
    done_ = true;
    if (auto owner = owner_.lock()) owner->finish_acquire(generation_, false);
  }

 private:
  std::shared_ptr<Texture> texture_;
  std::weak_ptr<HeadlessSurface> owner_;
  // The surface's configuration count at the time of the acquire; finish_acquire uses it to
  // recognise frames from before a reconfigure.
  std::uint64_t generation_;
  bool keeps_contents_;
  bool done_ = false;
};

}  // namespace

HeadlessSurface::HeadlessSurface(std::vector<TextureFormat> formats) : formats_(std::move(formats)) {}

// The adapter does not matter here: the formats come from the constructor and the rest is fixed.
SurfaceCapabilities HeadlessSurface::capabilities(const Adapter&) const {
  SurfaceCapabilities caps;
  caps.formats = formats_;
  caps.present_modes = {PresentMode::Fifo};
  caps.alpha_modes = {CompositeAlphaMode::Opaque};
  caps.usages = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_DST | texture_usage::COPY_SRC |
                texture_usage::TEXTURE_BINDING;
  return caps;
}

// Validates and creates the new texture before touching any member, so a failed call leaves the
// earlier texture, configuration and acquire state in use.
Status HeadlessSurface::configure(Device& device, const SurfaceConfiguration& configuration) {
  if (configuration.width == 0 || configuration.height == 0) {
    return make_error_static("surface size must not be zero");
  }
  bool listed = false;
  for (TextureFormat f : formats_) listed = listed || f == configuration.format;
  if (!listed)
    return make_error_owned("surface format " + std::string(texture_format_name(configuration.format)) +
                            " is not supported by the surface");
  TextureDescriptor desc;
  desc.label = "daxo headless surface texture";
  desc.size = {configuration.width, configuration.height, 1};
  desc.format = configuration.format;
  // COPY_SRC is added so that the texture can be copied from even if the configuration did not ask
  // for it. The stored configuration keeps the usage as it was given.
  desc.usage = configuration.usage | texture_usage::COPY_SRC;
  desc.view_formats = configuration.view_formats;
  auto texture = device.create_texture(desc);
  if (!texture) return std::move(texture).error();
  texture_ = std::move(texture).value();
  configuration_ = configuration;
  // Makes frames that are still out stale. If a frame was acquired at generation 1 and configure
  // moves to 2, its late present is ignored and cannot release a frame acquired since.
  ++generation_;
  acquired_ = false;
  return ok_status();
}

Status HeadlessSurface::set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) {
  if (!configuration_) return make_error_static("surface is not configured");
  // Edits a copy, so the stored configuration changes only if configure succeeds. The reconfigure
  // also replaces the texture, and with it what was drawn so far.
  SurfaceConfiguration next = *configuration_;
  next.present_mode = mode;
  next.desired_maximum_frame_latency = frame_latency;
  return configure(device, next);
}

// Hands out one frame at a time: Outdated before the first successful configure, and Timeout while
// an earlier frame is neither presented nor dropped. The surface must be owned by a shared_ptr,
// because otherwise weak_from_this yields an empty pointer, the frame could not report back, and
// later acquires would keep timing out.
AcquireResult HeadlessSurface::acquire() {
  if (!texture_) return {AcquireStatus::Outdated, nullptr};
  if (acquired_) return {AcquireStatus::Timeout, nullptr};
  acquired_ = true;
  return {AcquireStatus::Success,
          std::make_shared<HeadlessSurfaceTexture>(texture_, weak_from_this(), generation_, keeps_contents_)};
}

void HeadlessSurface::finish_acquire(std::uint64_t generation, bool presented) {
  // A stale frame changes neither the acquired flag nor the counters, so frames cut off by a
  // reconfigure count as neither presented nor dropped.
  if (generation != generation_) return;
  acquired_ = false;
  if (presented) {
    ++presented_count_;
  } else {
    ++dropped_count_;
  }
}

}  // namespace daxo::gpu
