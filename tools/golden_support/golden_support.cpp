#include "golden_support/golden_support.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace daxo::golden {

bool write_png_rgba(const std::string& path, std::uint32_t width, std::uint32_t height,
                    const std::vector<std::uint8_t>& pixels) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = width;
  p.height = height;
  p.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&p, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

bool read_png_rgba(const std::string& path, std::uint32_t& width, std::uint32_t& height,
                   std::vector<std::uint8_t>& pixels) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path.c_str())) return false;
  p.format = PNG_FORMAT_RGBA;
  width = p.width;
  height = p.height;
  pixels.resize(PNG_IMAGE_SIZE(p));
  return png_image_finish_read(&p, nullptr, pixels.data(), 0, nullptr) != 0;
}

int report_failure(std::string_view tool, const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(tool.size()), tool.data(), message.c_str());
  return 1;
}

int compare_with_golden(std::string_view tool, const std::string& path, std::uint32_t width,
                        std::uint32_t height, const std::vector<std::uint8_t>& pixels, int tolerance) {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> want;
  if (!read_png_rgba(path, w, h, want)) return report_failure(tool, "cannot read golden " + path);
  if (w != width || h != height || want.size() != pixels.size())
    return report_failure(tool, "golden size differs");
  std::size_t bad = 0;
  int worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int d = std::abs(int(want[i]) - int(pixels[i]));
    worst = std::max(worst, d);
    if (d > tolerance) ++bad;
  }
  if (bad == 0) return 0;
  std::fprintf(stderr, "%.*s: differs in %zu channels (worst %d/255)\n", static_cast<int>(tool.size()),
               tool.data(), bad, worst);
  return 1;
}

Result<std::vector<std::uint8_t>> HeadlessFrameRig::finish_and_read() {
  frame::FrameRenderer& r = *renderer;
  if (auto waited = r.gpu->device->wait(std::nullopt); !waited) return waited.error();
  auto read = r.gpu->device->read_texture_rgba8(surface->current_texture());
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
