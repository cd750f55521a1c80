/*
 * Builds a real renderer over a headless surface and drives it one frame at a time, so that a
 * drawn scene comes back as pixels. Creation makes every pipeline kind up front and hooks error
 * collection into the device; after that a caller uploads buffers and texture pages and passes a
 * draw callback to the render step. That step runs in a fixed order: write the transform, acquire,
 * record, submit, present, wait, read back. The rig and the renderer share the surface, which is
 * how the rig gets at the finished texture.
 */
#include "quorrel_renderer/gpu/frame_rig.hpp"

#include <atomic>
#include <cstring>
#include <utility>

#include "quorrelGlyph/engine.hpp"

namespace daxo::renderer {

namespace {
// Incremented before use, so the first rig gets 0xF000000000000001. Being atomic, it gives
// distinct ids to rigs made on different threads.
std::atomic<std::uint64_t> g_rig_context_ids{0xF000000000000000ull};
}

Result<std::unique_ptr<FrameRig>> FrameRig::create(std::shared_ptr<gpu::Instance> instance,
                                                   std::vector<gpu::TextureFormat> formats,
                                                   std::uint32_t width, std::uint32_t height,
                                                   bool load_fonts) {
  auto surface = std::make_shared<gpu::HeadlessSurface>(std::move(formats));
  CreateRendererInputs inputs;
  inputs.instance = instance;
  inputs.surface = surface;
  inputs.width = width;
  inputs.height = height;
  inputs.context_id = ++g_rig_context_ids;
  inputs.error_slot = std::make_shared<RenderErrorSlot>();
  // The replacement loader returns a null engine, so a rig made this way has no glyph engine to
  // draw text with.
  if (!load_fonts) inputs.load_fonts = [] { return std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine>(); };
  auto renderer = create_renderer_blocking(std::move(inputs));
  if (!renderer) return std::move(renderer).error();
  std::unique_ptr<FrameRig> rig(new FrameRig());
  rig->renderer_ = std::move(renderer).value();
  // The rig's users draw with any pipeline directly, not through frames.
  for (std::size_t i = 0; i < kPipelineKindCount; ++i) {
    auto made = ensure_render_pipeline(*rig->renderer_->device, rig->renderer_->pipelines,
                                       static_cast<PipelineKind>(i));
    // Returning here destroys the half-built rig, whose destructor waits on the device and drops
    // the renderer.
    if (!made) return std::move(made).error();
  }
  rig->surface_ = std::move(surface);
  // Keep the renderer's own health reporting and also collect every message.
  auto reporter = rig->renderer_->context.reporter();
  auto errors = rig->errors_;
  // The handler holds its own shared references to the reporter and the message list and never
  // touches the rig, so a call that arrives after the rig is gone still has a list to write to.
  rig->renderer_->device->set_uncaptured_error_handler([reporter, errors](const gpu::GpuError& e) {
    errors->push_back(e.display());
    report_gpu_error(reporter, e);
  });
  return rig;
}

FrameRig::~FrameRig() {
  // The wait comes before the renderer is dropped, so submitted work is not still using its
  // resources. Its status is discarded because a destructor cannot return it.
  if (renderer_) (void)renderer_->device->wait(std::nullopt);
  drop_renderer(std::move(renderer_));
}

// Both rectangles are stored as min and max corners: a 100 by 50 target gives a clip of -1, -1,
// 101, 51 and bounds of 0, 0, 100, 50.
MeshTransform FrameRig::full_transform() const {
  MeshTransform t{};
  float w = static_cast<float>(renderer_->width);
  float h = static_cast<float>(renderer_->height);
  // The clip reaches a pixel past the target so its smoothed edge does not
  // darken the outermost pixels; the bounds are the target itself.
  float rect[4] = {-1, -1, w + 1, h + 1};
  float bounds[4] = {0, 0, w, h};
  std::memcpy(t.viewport_clip_rect, rect, sizeof rect);
  std::memcpy(t.viewport_bounds, bounds, sizeof bounds);
  return t;
}

std::shared_ptr<gpu::Buffer> FrameRig::upload(std::span<const std::uint8_t> bytes, std::uint32_t usage,
                                              const char* label) {
  // Rounds up to a multiple of 4: 5 bytes become 8, and 8 stay 8. Empty input stays 0 here, but
  // the buffer is still made with 4 bytes so that its size is never zero.
  std::uint64_t size = (bytes.size() + 3) / 4 * 4;
  auto buffer =
      renderer_->device->create_buffer({label, size == 0 ? 4 : size, usage | gpu::buffer_usage::COPY_DST});
  if (!buffer) return nullptr;
  // The write covers the rounded size, so the bytes are copied and zero-filled first; writing
  // straight from the caller's span would read past its end.
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  padded.resize(size, 0);
  renderer_->queue->write_buffer(buffer.value(), 0, padded);
  return buffer.value();
}

std::shared_ptr<gpu::BindGroup> FrameRig::texture_page(gpu::TextureFormat format, std::uint32_t width,
                                                       std::uint32_t height,
                                                       std::span<const std::uint8_t> texels) {
  gpu::TextureDescriptor d;
  d.label = "daxo rig texture page";
  d.size = {width, height, 1};
  d.format = format;
  d.usage = gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST;
  auto texture = renderer_->device->create_texture(d);
  if (!texture) return nullptr;
  // Rows are passed as tightly packed, so `texels` must hold width times bytes per texel for each
  // row: 64 bytes for a 16-pixel RGBA8 row.
  renderer_->queue->write_texture(texture.value(), 0, 0, texels,
                                  width * gpu::texture_format_bytes_per_texel(format), d.size);
  auto view = texture.value()->create_view({});
  if (!view) return nullptr;
  gpu::BindGroupDescriptor g;
  g.label = "daxo rig texture bind group";
  g.layout = renderer_->pipelines.image_layout;
  // Binding 0 is the texture view and binding 1 the renderer's linear sampler; both must agree
  // with the image layout.
  g.entries = {{0, nullptr, 0, 0, view.value(), nullptr},
               {1, nullptr, 0, 0, nullptr, renderer_->linear_sampler}};
  auto group = renderer_->device->create_bind_group(g);
  if (!group) return nullptr;
  return group.value();
}

void FrameRig::bind_transform(gpu::RenderPass& pass, std::uint32_t group) {
  // The transform group takes one dynamic offset. Zero selects the first slot, the one that
  // render() fills.
  const std::uint32_t offset = 0;
  pass.set_bind_group(group, renderer_->transform_table.bind_group, {&offset, 1});
}

Result<RgbaImage> FrameRig::render(const MeshTransform& transform, gpu::Color clear, const DrawFn& draw) {
  Renderer& r = *renderer_;
  r.queue->write_buffer(r.transform_table.buffer, 0,
                        {reinterpret_cast<const std::uint8_t*>(&transform), sizeof transform});
  auto acquired = r.surface->acquire();
  if (acquired.status != gpu::AcquireStatus::Success) {
    return make_error_owned("acquire failed: " + std::string(gpu::acquire_status_name(acquired.status)));
  }
  gpu::TextureViewDescriptor vd;
  // Follows the override pipelines when they are set, because a pipeline's target format has to
  // match the view it draws into.
  vd.format = pipelines().target_format;
  auto view = acquired.texture->texture()->create_view(vd);
  if (!view) return std::move(view).error();
  auto encoder = r.device->create_command_encoder("daxo rig encoder");
  if (!encoder) return make_error_static("no command encoder");
  {
    // The pass is ended and destroyed in this scope, before the encoder is finished below.
    auto pass = encoder->begin_render_pass("daxo rig pass", {view.value(), clear});
    draw(*pass, *this);
    pass->end();
  }
  auto submission = r.queue->submit({encoder->finish()});
  acquired.texture->present();
  // The pixels are read only once this submission has completed, and a failed wait returns its
  // error instead of an image.
  auto waited = r.device->wait(submission);
  if (!waited) return waited.error();
  auto pixels = r.device->read_texture_rgba8(surface_->current_texture());
  if (!pixels) return std::move(pixels).error();
  return RgbaImage{r.width, r.height, std::move(pixels).value()};
}

}  // namespace daxo::renderer
