// Presentation to a real X11 window on the Vulkan back end: the frame read
// back from the swapchain image and the window's own pixels agree, so the
// present path keeps orientation and sRGB encoding.
#include <gtest/gtest.h>

#include <cstring>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"
#include "quorrel_renderer/gpu/tests/rig_test_support.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"
#include "x11_window.hpp"

namespace daxo::renderer {
namespace {

constexpr int kW = 64;
constexpr int kH = 48;

using test_support::set4;

RectInstance block(float l, float t, float r, float b, float red, float green, float blue) {
  RectInstance in{};
  set4(in.rect_ndc, 2 * l / kW - 1, 1 - 2 * t / kH, 2 * r / kW - 1, 1 - 2 * b / kH);
  set4(in.rect, l, t, r, b);
  set4(in.fill, red, green, blue, 1);
  set4(in.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);
  return in;
}

TEST(VulkanWindow, PresentedFrameMatchesTheOffscreenReadBack) {
  auto window = testing_x11::open_window(kW, kH);
  ASSERT_NE(window.display, nullptr) << "no X display";
  // Kept until the process ends (destroying it unloads the driver, and leak
  // reports then lose their library names).
  static auto* held = new Result<std::shared_ptr<gpu::Instance>>(gpu::create_vulkan_instance());
  auto& instance = *held;
  ASSERT_TRUE(instance.ok()) << instance.error().to_string();
  auto surface = instance.value()->create_x11_surface({window.display, window.window, window.visual_id});
  ASSERT_TRUE(surface.ok()) << surface.error().to_string();
  std::vector<std::uint8_t> presented, window_pixels;
  {
    CreateRendererInputs in;
    in.instance = instance.value();
    in.surface = surface.value();
    in.width = kW;
    in.height = kH;
    in.context_id = 0xA11CE;
    in.error_slot = std::make_shared<RenderErrorSlot>();
    in.load_fonts = [] { return std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine>(); };
    auto created = create_renderer_blocking(std::move(in));
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    auto renderer = std::move(created).value();
    EXPECT_TRUE(gpu::texture_format_is_srgb(renderer->pipelines.target_format));

    MeshTransform t{};
    set4(t.viewport_clip_rect, -1, -1, kW + 1, kH + 1);
    set4(t.viewport_bounds, 0, 0, kW, kH);
    renderer->queue->write_buffer(renderer->transform_table.buffer, 0,
                                  {reinterpret_cast<const std::uint8_t*>(&t), sizeof t});
    std::vector<RectInstance> rects = {block(0, 0, 20, 12, 1, 0, 0), block(40, 30, 64, 48, 0, 0, 1),
                                       block(20, 20, 40, 28, 0.5f, 0.5f, 0.5f)};
    auto buffer = renderer->device->create_buffer({"daxo test rects", sizeof(RectInstance) * rects.size(),
                                                   gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST});
    ASSERT_TRUE(buffer.ok());
    renderer->queue->write_buffer(
        buffer.value(), 0, {reinterpret_cast<const std::uint8_t*>(rects.data()), sizeof(RectInstance) * 3});
    auto acquired = renderer->surface->acquire();
    ASSERT_TRUE(acquired.status == gpu::AcquireStatus::Success ||
                acquired.status == gpu::AcquireStatus::Suboptimal);
    gpu::TextureViewDescriptor vd;
    vd.format = renderer->pipelines.target_format;
    auto view = acquired.texture->texture()->create_view(vd);
    ASSERT_TRUE(view.ok());
    auto encoder = renderer->device->create_command_encoder("daxo test encoder");
    {
      auto pass = encoder->begin_render_pass("daxo test pass", {view.value(), gpu::Color{0, 0.2, 0, 1}});
      pass->set_pipeline(renderer->pipelines.rectangular_solid_pipeline);
      const std::uint32_t offset = 0;
      pass->set_bind_group(0, renderer->transform_table.bind_group, {&offset, 1});
      pass->set_vertex_buffer(0, buffer.value(), 0, buffer.value()->size());
      pass->draw(4, 3, 0, 0);
      pass->end();
    }
    renderer->queue->submit({encoder->finish()});
    auto pixels = renderer->device->read_texture_rgba8(acquired.texture->texture());
    ASSERT_TRUE(pixels.ok());
    presented = std::move(pixels).value();
    acquired.texture->present();
    ASSERT_TRUE(renderer->device->wait(std::nullopt).ok());
    window_pixels = testing_x11::read_window(window, kW, kH);
    EXPECT_FALSE(take_render_error(renderer->context.error_slot).has_value());
    drop_renderer(std::move(renderer));
  }
  surface = make_error_static("released");
  testing_x11::close_window(window);

  ASSERT_EQ(presented.size(), window_pixels.size());
  // Orientation: red at the top-left, blue at the bottom-right, on both.
  EXPECT_EQ(presented[(2 * kW + 2) * 4 + 0], 255);
  EXPECT_EQ(presented[((kH - 2) * kW + kW - 2) * 4 + 2], 255);
  int worst = 0;
  for (std::size_t i = 0; i < presented.size(); i += 4) {
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(presented[i + c] - window_pixels[i + c]));
  }
  EXPECT_LE(worst, 2);
  // The 0.5 grey block is sRGB-encoded once on the way to the screen.
  EXPECT_NEAR(window_pixels[(24 * kW + 30) * 4], 188, 1);
}

}  // namespace
}  // namespace daxo::renderer
