/*
 * Sets up an offscreen frame renderer for the golden-image tools, builds the scene data it draws
 * and reads the pixels back. A caller makes a rig, runs a published frame through its renderer,
 * then calls finish_and_read, which ends the rig. GPU errors gather in a list shared with the
 * device's error handler, so they can still be read once the renderer is gone.
 */
#include "golden_support/golden_support.hpp"

namespace daxo::golden {

Result<std::vector<std::uint8_t>> HeadlessFrameRig::finish_and_read() {
  frame::FrameRenderer& r = *renderer;
  if (auto waited = r.gpu->device->wait(std::nullopt); !waited) return waited.error();
  auto read = r.gpu->device->read_texture_rgba8(surface->current_texture());
  // The read result, pixels or error, is held while the renderer is torn down; r dangles after the
  // reset below.
  renderer::drop_renderer(std::move(r.gpu));
  renderer.reset();
  return read;
}

Result<HeadlessFrameRig> make_headless_frame_rig(gpu::BackendChoice backend, std::uint32_t width,
                                                 std::uint32_t height) {
  static auto* instance = new Result<std::shared_ptr<gpu::Instance>>(gpu::create_instance(backend));
  if (!*instance) return instance->error();
  HeadlessFrameRig rig;
  rig.surface = std::make_shared<gpu::HeadlessSurface>(
      std::vector<gpu::TextureFormat>{gpu::TextureFormat::Rgba8UnormSrgb});
  renderer::CreateRendererInputs in;
  in.instance = instance->value();
  in.surface = rig.surface;
  in.width = width;
  in.height = height;
  in.context_id = 0xF00D;
  in.error_slot = std::make_shared<renderer::RenderErrorSlot>();
  in.metrics_enabled = false;
  auto created = renderer::create_renderer_blocking(std::move(in));
  if (!created) return created.error();
  // Set before create_frame_renderer, so that errors raised while it builds are collected too. The
  // lambda holds its own shared_ptr, which keeps the list alive as long as the handler.
  created.value()->device->set_uncaptured_error_handler(
      [errors = rig.errors](const gpu::GpuError& e) { errors->push_back(e.display()); });
  auto made = frame::create_frame_renderer(std::move(created).value(), frame::FrameRendererOptions{});
  if (!made) return made.error();
  rig.renderer = std::move(made).value();
  return rig;
}

quorrel_controller::SceneBatch whole_surface_batch(std::uint64_t id, std::uint64_t draw_order,
                                                   std::uint64_t group_key) {
  quorrel_controller::SceneBatch b;
  b.id = id;
  // The factor is odd, so distinct ids keep distinct signatures even when the product wraps; id 2
  // gives 209458.
  b.content_signature = id * 104729;
  b.draw_order = draw_order;
  b.group_key = group_key;
  b.fallback_clip = quorrel_controller::ClipShape::rect({{0, 0}, {2, 2}});
  return b;
}

retained::PublishedFrame first_published_frame(std::vector<quorrel_controller::SceneBatch> batches) {
  retained::PublishedFrame frame;
  frame.batches = std::make_shared<const std::vector<quorrel_controller::SceneBatch>>(std::move(batches));
  frame.non_resident_images = std::make_shared<const std::vector<std::uint64_t>>();
  frame.transform_offsets = std::make_shared<const retained::TransformOffsets>();
  frame.scene_epoch = 1;
  frame.translate_generation = 1;
  frame.clear_colour = {0.0f, 0.0f, 0.0f};
  return frame;
}

}  // namespace daxo::golden
