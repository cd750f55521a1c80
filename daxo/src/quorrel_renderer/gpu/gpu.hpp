// The GPU layer: a small WebGPU-shaped interface with exactly what the
// renderer and the render dispatch use. Back ends: Vulkan (primary) and a
// recording fake for unit tests. Objects are shared handles; releasing the
// last handle of a GPU object defers its destruction until the GPU has
// finished every submission that used it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorrel_base/error.hpp"

namespace daxo::gpu {

// ----- enumerations and their printable names ---------------------------

enum class Backend : std::uint8_t { Vulkan, Gl, Fake };
std::string_view backend_name(Backend backend);

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view device_type_name(DeviceType type);

enum class TextureFormat : std::uint8_t {
  Undefined,
  R8Unorm,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Rgba16Float,
  Rgb10a2Unorm,
};
std::string_view texture_format_name(TextureFormat format);
bool texture_format_is_srgb(TextureFormat format);
// "rgba8unorm" -> "rgba8unorm-srgb", "bgra8unorm" -> "bgra8unorm-srgb"; others unchanged.
TextureFormat texture_format_srgb_form(TextureFormat format);
std::uint32_t texture_format_bytes_per_texel(TextureFormat format);

enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
std::string_view present_mode_name(PresentMode mode);

enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
std::string_view alpha_mode_name(CompositeAlphaMode mode);

namespace texture_usage {
inline constexpr std::uint32_t COPY_SRC = 1u << 0;
inline constexpr std::uint32_t COPY_DST = 1u << 1;
inline constexpr std::uint32_t TEXTURE_BINDING = 1u << 2;
inline constexpr std::uint32_t STORAGE_BINDING = 1u << 3;
inline constexpr std::uint32_t RENDER_ATTACHMENT = 1u << 4;
}  // namespace texture_usage

namespace buffer_usage {
inline constexpr std::uint32_t MAP_READ = 1u << 0;
inline constexpr std::uint32_t COPY_SRC = 1u << 2;
inline constexpr std::uint32_t COPY_DST = 1u << 3;
inline constexpr std::uint32_t INDEX = 1u << 4;
inline constexpr std::uint32_t VERTEX = 1u << 5;
inline constexpr std::uint32_t UNIFORM = 1u << 6;
}  // namespace buffer_usage

namespace shader_stage {
inline constexpr std::uint32_t VERTEX = 1u << 0;
inline constexpr std::uint32_t FRAGMENT = 1u << 1;
}  // namespace shader_stage

// ----- errors ------------------------------------------------------------

enum class ErrorKind : std::uint8_t { Validation, OutOfMemory, Internal };
std::string_view error_kind_name(ErrorKind kind);

struct GpuError {
  ErrorKind kind = ErrorKind::Validation;
  std::string message;
  // Display text, e.g. "Validation Error: buffer size 0".
  std::string display() const;
  // Device loss, out-of-memory and internal errors may be cured by creating a
  // new device; a validation error is a fault of one command.
  bool recoverable() const { return kind != ErrorKind::Validation; }
};

enum class DeviceLostReason : std::uint8_t { Unknown, Destroyed };
std::string_view device_lost_reason_name(DeviceLostReason reason);

using UncapturedErrorHandler = std::function<void(const GpuError&)>;
using DeviceLostCallback = std::function<void(DeviceLostReason, std::string)>;

// ----- limits -----------------------------------------------------------

// Only the limits the renderer relies on: checked against the adapter
// instead of the full WebGPU default table.
struct Limits {
  std::uint32_t max_texture_dimension_2d = 2048;
  std::uint32_t max_bind_groups = 2;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 1;
  std::uint32_t max_sampled_textures_per_shader_stage = 1;
  std::uint32_t max_samplers_per_shader_stage = 1;
  std::uint32_t max_uniform_buffers_per_shader_stage = 1;
  std::uint64_t max_uniform_buffer_binding_size = 80;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t max_vertex_buffers = 1;
  std::uint32_t max_vertex_attributes = 16;
  std::uint32_t max_vertex_buffer_array_stride = 208;
  std::uint32_t max_inter_stage_shader_components = 60;
  std::uint32_t max_color_attachments = 1;
  std::uint64_t max_buffer_size = 256ull << 20;
};
// The names of the limits in `required` the adapter's `supported` falls short
// of; empty when the adapter fits. The alignment counts as met when the
// adapter's alignment is at most the required one (a divisor).
std::vector<std::string> limits_shortfall(const Limits& supported, const Limits& required);

// ----- descriptors ------------------------------------------------------

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
};

struct Extent3d {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;
  std::vector<TextureFormat> view_formats;
};

struct TextureViewDescriptor {
  std::string label;
  // Undefined: the texture's own format. Otherwise one of its view formats.
  TextureFormat format = TextureFormat::Undefined;
};

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : std::uint8_t { Nearest, Linear };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::uint16_t anisotropy_clamp = 1;
};

enum class BindingKind : std::uint8_t { UniformBuffer, SampledTexture, FilteringSampler };

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // shader_stage bits
  BindingKind kind = BindingKind::UniformBuffer;
  bool has_dynamic_offset = false;
  std::uint64_t min_binding_size = 0;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

class Buffer;
class Texture;
class TextureView;
class Sampler;
class BindGroupLayout;
class BindGroup;
class PipelineLayout;
class ShaderModule;
class RenderPipeline;
class CommandBuffer;

struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::shared_ptr<Buffer> buffer;  // uniform buffer binding
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::shared_ptr<TextureView> texture_view;
  std::shared_ptr<Sampler> sampler;
};

struct BindGroupDescriptor {
  std::string label;
  std::shared_ptr<BindGroupLayout> layout;
  std::vector<BindGroupEntry> entries;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
};

// A compiled program: SPIR-V words for Vulkan and GLSL ES texts for GL, one
// per entry point; the layer picks what its back end needs.
struct ShaderEntry {
  std::string name;  // "vs_main", "fs_rgba", ...
  bool vertex = true;
  std::span<const std::uint32_t> spirv;
  std::string_view gles_source;
  // spirv-cross's JSON reflection of the entry: the names of its uniform
  // blocks, textures and samplers with their (set, binding).
  std::string_view gles_reflection;
};

struct ShaderModuleDescriptor {
  std::string label;
  std::vector<ShaderEntry> entries;
  // Specialisation constant 0: the render target does the sRGB encoding.
  bool output_target_is_srgb = true;
};

enum class VertexFormat : std::uint8_t { Float32x2, Float32x4 };
enum class VertexStepMode : std::uint8_t { Vertex, Instance };

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x4;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

enum class PrimitiveTopology : std::uint8_t { TriangleList, TriangleStrip };
enum class BlendFactor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha };
enum class BlendOperation : std::uint8_t { Add };

struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
  bool operator==(const BlendComponent&) const = default;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  bool operator==(const BlendState&) const = default;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;
  std::shared_ptr<ShaderModule> vertex_module;
  std::string vertex_entry;
  std::shared_ptr<ShaderModule> fragment_module;
  std::string fragment_entry;
  std::vector<VertexBufferLayout> buffers;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  TextureFormat color_format = TextureFormat::Rgba8UnormSrgb;
  std::optional<BlendState> blend;
  // Fixed for every pipeline here: all channels written, counter-clockwise
  // front faces, no culling, one sample, no depth or stencil.
};

// ----- objects ----------------------------------------------------------

class Buffer {
 public:
  virtual ~Buffer() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::uint32_t usage() const = 0;
  virtual const std::string& label() const = 0;
};

class Texture {
 public:
  virtual ~Texture() = default;
  virtual const TextureDescriptor& descriptor() const = 0;
  virtual Result<std::shared_ptr<TextureView>> create_view(const TextureViewDescriptor& descriptor) = 0;
};

class TextureView {
 public:
  virtual ~TextureView() = default;
  virtual TextureFormat format() const = 0;
  virtual std::shared_ptr<Texture> texture() const = 0;
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual const SamplerDescriptor& descriptor() const = 0;
};

class BindGroupLayout {
 public:
  virtual ~BindGroupLayout() = default;
  virtual const BindGroupLayoutDescriptor& descriptor() const = 0;
};

class BindGroup {
 public:
  virtual ~BindGroup() = default;
  virtual const std::string& label() const = 0;
};

class PipelineLayout {
 public:
  virtual ~PipelineLayout() = default;
  virtual const std::string& label() const = 0;
};

class ShaderModule {
 public:
  virtual ~ShaderModule() = default;
  virtual const std::string& label() const = 0;
};

class RenderPipeline {
 public:
  virtual ~RenderPipeline() = default;
  virtual const RenderPipelineDescriptor& descriptor() const = 0;
};

class CommandBuffer {
 public:
  virtual ~CommandBuffer() = default;
};

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

struct RenderPassColorAttachment {
  std::shared_ptr<TextureView> view;
  // Clear to this colour, or keep the contents when absent.
  std::optional<Color> clear;
};

class RenderPass {
 public:
  virtual ~RenderPass() = default;
  virtual void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) = 0;
  virtual void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group,
                              std::span<const std::uint32_t> dynamic_offsets) = 0;
  virtual void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                                 std::uint64_t offset, std::uint64_t size) = 0;
  virtual void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                    std::uint64_t size) = 0;
  virtual void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height) = 0;
  // Sets the pixels of the rectangle (in scissor coordinates) to `color`, as
  // the pass's clear does for the whole target. The scissor rectangle is
  // unspecified afterwards: set it before the next draw.
  virtual void clear_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                          const Color& color) = 0;
  virtual void draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                    std::uint32_t first_instance) = 0;
  virtual void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                            std::uint32_t first_index, std::int32_t base_vertex,
                            std::uint32_t first_instance) = 0;
  // Ends the pass; the encoder accepts new commands afterwards.
  virtual void end() = 0;
};

class CommandEncoder {
 public:
  virtual ~CommandEncoder() = default;
  virtual std::unique_ptr<RenderPass> begin_render_pass(const std::string& label,
                                                        const RenderPassColorAttachment& color) = 0;
  // Whole-texture copy of the source's first mip into the destination at (0, 0).
  virtual void copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                                       const std::shared_ptr<Texture>& destination, Extent3d size) = 0;
  virtual std::shared_ptr<CommandBuffer> finish() = 0;
};

// Index of a submission; `Device::wait` blocks until it has completed.
using SubmissionIndex = std::uint64_t;

class Queue {
 public:
  virtual ~Queue() = default;
  // Staged now, executed at the start of the next submit, in call order.
  virtual void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::span<const std::uint8_t> data) = 0;
  // Tightly packed rows of `bytes_per_row` into the rectangle at (x, y).
  virtual void write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                             std::span<const std::uint8_t> data, std::uint32_t bytes_per_row,
                             Extent3d size) = 0;
  virtual SubmissionIndex submit(std::vector<std::shared_ptr<CommandBuffer>> buffers) = 0;
};

// Non-blocking poll: whether the queue is now empty.
enum class PollStatus : std::uint8_t { QueueEmpty, WorkPending };
struct PollResult {
  PollStatus status = PollStatus::QueueEmpty;
  std::string to_string() const;  // "QueueEmpty" or "WorkPending"
};

class Device {
 public:
  virtual ~Device() = default;
  virtual const Limits& limits() const = 0;
  virtual std::shared_ptr<Queue> queue() = 0;

  virtual Result<std::shared_ptr<Buffer>> create_buffer(const BufferDescriptor& descriptor) = 0;
  virtual Result<std::shared_ptr<Texture>> create_texture(const TextureDescriptor& descriptor) = 0;
  virtual Result<std::shared_ptr<Sampler>> create_sampler(const SamplerDescriptor& descriptor) = 0;
  virtual Result<std::shared_ptr<BindGroupLayout>> create_bind_group_layout(
      const BindGroupLayoutDescriptor& descriptor) = 0;
  virtual Result<std::shared_ptr<BindGroup>> create_bind_group(const BindGroupDescriptor& descriptor) = 0;
  virtual Result<std::shared_ptr<PipelineLayout>> create_pipeline_layout(
      const PipelineLayoutDescriptor& descriptor) = 0;
  virtual Result<std::shared_ptr<ShaderModule>> create_shader_module(
      const ShaderModuleDescriptor& descriptor) = 0;
  virtual Result<std::shared_ptr<RenderPipeline>> create_render_pipeline(
      const RenderPipelineDescriptor& descriptor) = 0;
  virtual std::unique_ptr<CommandEncoder> create_command_encoder(const std::string& label) = 0;

  // Both may be called from any thread by the layer.
  virtual void set_uncaptured_error_handler(UncapturedErrorHandler handler) = 0;
  virtual void set_device_lost_callback(DeviceLostCallback callback) = 0;

  // Frees what finished submissions no longer need; never blocks.
  virtual PollResult poll() = 0;
  // Blocks until the submission has completed (all of them when absent).
  virtual Status wait(std::optional<SubmissionIndex> submission) = 0;

  // Copies the texture's first mip to memory as tightly packed RGBA8 rows,
  // top row first (sRGB formats keep their encoded bytes; BGRA is swizzled).
  virtual Result<std::vector<std::uint8_t>> read_texture_rgba8(const std::shared_ptr<Texture>& texture) = 0;
};

// ----- surfaces ----------------------------------------------------------

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  std::uint32_t usages = 0;
};

struct SurfaceConfiguration {
  std::uint32_t usage = texture_usage::RENDER_ATTACHMENT;
  TextureFormat format = TextureFormat::Undefined;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PresentMode present_mode = PresentMode::Fifo;
  std::uint32_t desired_maximum_frame_latency = 1;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
  std::vector<TextureFormat> view_formats;
};

enum class AcquireStatus : std::uint8_t { Success, Suboptimal, Timeout, Occluded, Outdated, Lost, Other };
std::string_view acquire_status_name(AcquireStatus status);

class SurfaceTexture;

struct AcquireResult {
  AcquireStatus status = AcquireStatus::Other;
  // Present for Success and Suboptimal.
  std::shared_ptr<SurfaceTexture> texture;
};

// One acquired image of a surface: present it or drop it unpresented.
class SurfaceTexture {
 public:
  virtual ~SurfaceTexture() = default;
  virtual std::shared_ptr<Texture> texture() const = 0;
  virtual bool suboptimal() const = 0;
  virtual void present() = 0;
  // Gives the image back without showing it; also what destruction does
  // when neither was called.
  virtual void drop_unpresented() = 0;
  // Before `present`: only this rectangle (pixels, top-left origin) differs
  // from the picture presented before it (empty: nothing differs). A surface
  // that keeps the window's picture may then send only the rectangle; the
  // others show the whole image as always. Without a call everything counts
  // as changed.
  virtual void set_damage(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    (void)x, (void)y, (void)width, (void)height;
  }
  // Whether the surface hands out one image that keeps what was last drawn
  // into it: each acquire of the same configuration gives the same texture,
  // holding what the last submitted frame drew (one dropped unpresented
  // included). A frame may then draw only what changed straight onto it.
  // Swapchain images promise nothing of the kind.
  virtual bool keeps_contents() const { return false; }
};

class Adapter;

class Surface {
 public:
  virtual ~Surface() = default;
  virtual SurfaceCapabilities capabilities(const Adapter& adapter) const = 0;
  virtual Status configure(Device& device, const SurfaceConfiguration& configuration) = 0;
  virtual const std::optional<SurfaceConfiguration>& configuration() const = 0;
  // Reconfigures with a new present mode (profile switch at run time).
  virtual Status set_present_mode(Device& device, PresentMode mode, std::uint32_t frame_latency) = 0;
  virtual AcquireResult acquire() = 0;
};

// Native window handles a surface is made from.
struct X11WindowHandle {
  void* display = nullptr;  // Display*
  unsigned long window = 0;
  unsigned long visual_id = 0;
};
struct WaylandWindowHandle {
  void* display = nullptr;     // wl_display*
  void* surface = nullptr;     // wl_surface*
  void* egl_window = nullptr;  // wl_egl_window*, for EGL
};

// ----- adapters and instance ---------------------------------------------

struct AdapterInfo {
  Backend backend = Backend::Vulkan;
  std::string name;
  std::string driver;
  std::string driver_info;
  DeviceType device_type = DeviceType::Other;
};

struct DeviceDescriptor {
  std::string label;
  Limits required_limits;
};

// An asynchronous request; it completes at the first poll after it was made
// (the adapter and device are opened synchronously inside that poll).
template <class T>
class Request {
 public:
  virtual ~Request() = default;
  // Nothing while pending; the result once finished (taken once).
  virtual std::optional<Result<T>> poll() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual const AdapterInfo& info() const = 0;
  virtual const Limits& limits() const = 0;
  virtual bool is_surface_supported(const Surface& surface) const = 0;
  virtual std::unique_ptr<Request<std::shared_ptr<Device>>> request_device(
      const DeviceDescriptor& descriptor) = 0;
};

enum class PowerPreference : std::uint8_t { LowPower, HighPerformance };

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::HighPerformance;
  // Software adapters (lavapipe, llvmpipe) are ordinary adapters here; this
  // only asks for them specifically when true.
  bool force_fallback_adapter = false;
  const Surface* compatible_surface = nullptr;
  // When set, only adapters it accepts are chosen (a seam for tests that
  // need an instance whose adapters cannot present).
  std::function<bool(const AdapterInfo&)> adapter_filter;
};

class Instance {
 public:
  virtual ~Instance() = default;
  virtual Backend backend() const = 0;
  virtual std::unique_ptr<Request<std::shared_ptr<Adapter>>> request_adapter(
      const RequestAdapterOptions& options) = 0;
  // A texture-backed surface with no window: acquire hands out an offscreen
  // texture that tests read back. `formats` is what it reports as supported.
  virtual Result<std::shared_ptr<Surface>> create_headless_surface(std::vector<TextureFormat> formats) = 0;
  // A window surface from native handles. Back ends without the platform say so.
  virtual Result<std::shared_ptr<Surface>> create_x11_surface(const X11WindowHandle&) {
    return make_error_static("this GPU back end has no X11 surfaces");
  }
  virtual Result<std::shared_ptr<Surface>> create_wayland_surface(const WaylandWindowHandle&) {
    return make_error_static("this GPU back end has no Wayland surfaces");
  }
};

// A request that is already finished (used by back ends that open
// synchronously); it hands its result out at the first poll.
template <class T>
class ReadyRequest : public Request<T> {
 public:
  explicit ReadyRequest(Result<T> result) : result_(std::move(result)) {}
  std::optional<Result<T>> poll() override {
    if (taken_) return std::nullopt;
    taken_ = true;
    return std::move(result_);
  }

 private:
  Result<T> result_;
  bool taken_ = false;
};

}  // namespace daxo::gpu
