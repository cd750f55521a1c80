// Presentation to real windows made by SDL2 under the test X server, on
// Vulkan and on OpenGL ES: the frame read back from the surface's image and
// the window's own pixels agree, so the present path keeps orientation (GL
// renders top row first and must flip on the way to the window) and sRGB
// encoding. Also the GL surface's acquire/present/drop rules, its present
// modes, and the fall-back to GL when no Vulkan adapter can present.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/gles.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"
#include "quorrel_renderer/gpu/tests/rig_test_support.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"
#include "sdl_window.hpp"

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

// Red at the top-left, blue at the bottom-right, 0.5 grey in the middle, on
// dark green: no flip or mirror of it looks the same.
std::vector<RectInstance> asymmetric_scene() {
  return {block(0, 0, 20, 12, 1, 0, 0), block(40, 30, 64, 48, 0, 0, 1),
          block(20, 20, 40, 28, 0.5f, 0.5f, 0.5f)};
}

const std::uint8_t* px(const std::vector<std::uint8_t>& image, int x, int y) {
  return &image[(static_cast<std::size_t>(y) * kW + x) * 4];
}

// A colour as RGB bytes, and the colour a window should show at each position.
using Rgb = std::array<int, 3>;
using PixelAt = std::function<Rgb(int x, int y)>;

PixelAt everywhere(Rgb colour) {
  return [colour](int, int) { return colour; };
}

// The pixels of an image of the window's size (RGBA bytes).
PixelAt image_pixels(std::vector<std::uint8_t> image) {
  if (image.size() != std::size_t{kW} * kH * 4) {
    ADD_FAILURE() << "an image of " << image.size() << " bytes to compare with";
    return everywhere({-1, -1, -1});
  }
  return [image = std::move(image)](int x, int y) {
    const std::uint8_t* p = px(image, x, y);
    return Rgb{p[0], p[1], p[2]};
  };
}

// `inside` within the rectangle (x, y, width, height), `outside` elsewhere.
PixelAt within(std::array<std::uint32_t, 4> r, PixelAt inside, PixelAt outside) {
  return [r, inside = std::move(inside), outside = std::move(outside)](int x, int y) {
    const bool in = x >= int(r[0]) && x < int(r[0] + r[2]) && y >= int(r[1]) && y < int(r[1] + r[3]);
    return in ? inside(x, y) : outside(x, y);
  };
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { video_error_ = testing_sdl::start_video("x11"); }
  static void TearDownTestSuite() {
    if (!video_error_) testing_sdl::stop_video();
  }

  void SetUp() override {
    ASSERT_FALSE(video_error_) << *video_error_;
    std::string why;
    auto w = testing_sdl::open_window(kW, kH, false, &why);
    ASSERT_TRUE(w) << why;
    window_ = *w;
  }
  void TearDown() override {
    if (renderer_) drop_renderer(std::move(renderer_));
    gpu_ = {};
    testing_sdl::close_window(window_);
  }

  // Opens the back end for the window and a renderer drawing into it.
  void open(gpu::BackendChoice choice, std::function<bool(const gpu::AdapterInfo&)> filter = {}) {
    auto opened = gpu::open_window_gpu(choice, window_.native, std::move(filter));
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    gpu_ = std::move(opened).value();
    CreateRendererInputs in;
    in.instance = gpu_.instance;
    in.surface = gpu_.surface;
    in.width = kW;
    in.height = kH;
    in.context_id = 0xA11CE;
    in.error_slot = std::make_shared<RenderErrorSlot>();
    in.load_fonts = [] { return std::unique_ptr<quorrel_glyph::QuorrelGlyphEngine>(); };
    auto created = create_renderer_blocking(std::move(in));
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    renderer_ = std::move(created).value();
    MeshTransform t{};
    set4(t.viewport_clip_rect, -1, -1, kW + 1, kH + 1);
    set4(t.viewport_bounds, 0, 0, kW, kH);
    renderer_->queue->write_buffer(renderer_->transform_table.buffer, 0,
                                   {reinterpret_cast<const std::uint8_t*>(&t), sizeof t});
  }

  // Records one pass that clears `image` to `clear` and draws `count`
  // rectangles from `rects` with the solid rectangle pipeline (made before);
  // no encoder when the image gives no view.
  std::unique_ptr<gpu::CommandEncoder> encode_rects(gpu::SurfaceTexture& image, gpu::Color clear,
                                                    const std::shared_ptr<gpu::Buffer>& rects, std::uint32_t count) {
    gpu::TextureViewDescriptor vd;
    vd.format = renderer_->pipelines.target_format;
    auto view = image.texture()->create_view(vd);
    EXPECT_TRUE(view.ok());
    if (!view.ok()) return {};
    auto encoder = renderer_->device->create_command_encoder("daxo test encoder");
    auto pass = encoder->begin_render_pass("daxo test pass", {view.value(), clear});
    pass->set_pipeline(renderer_->pipelines.rectangular_solid_pipeline);
    const std::uint32_t offset = 0;
    pass->set_bind_group(0, renderer_->transform_table.bind_group, {&offset, 1});
    pass->set_vertex_buffer(0, rects, 0, sizeof(RectInstance) * count);
    pass->draw(4, count, 0, 0);
    pass->end();
    return encoder;
  }

  // Draws `rects` on `clear` into an acquired image and returns it with the
  // image's pixels as rendered (not yet presented).
  std::pair<std::shared_ptr<gpu::SurfaceTexture>, std::vector<std::uint8_t>> draw(
      const std::vector<RectInstance>& rects, gpu::Color clear) {
    return draw_expecting(rects, clear, gpu::AcquireStatus::Success);
  }
  std::pair<std::shared_ptr<gpu::SurfaceTexture>, std::vector<std::uint8_t>> draw_expecting(
      const std::vector<RectInstance>& rects, gpu::Color clear, gpu::AcquireStatus expected) {
    auto acquired = renderer_->surface->acquire();
    EXPECT_EQ(acquired.status, expected) << gpu::acquire_status_name(acquired.status);
    if (!acquired.texture) return {};
    auto buffer = renderer_->device->create_buffer({"daxo test rects", sizeof(RectInstance) * rects.size(),
                                                    gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST});
    EXPECT_TRUE(buffer.ok());
    renderer_->queue->write_buffer(
        buffer.value(), 0,
        {reinterpret_cast<const std::uint8_t*>(rects.data()), sizeof(RectInstance) * rects.size()});
    const auto made =
        ensure_render_pipeline(*renderer_->device, renderer_->pipelines, PipelineKind::RectangularSolid);
    EXPECT_TRUE(made.ok());
    auto encoder =
        encode_rects(*acquired.texture, clear, buffer.value(), static_cast<std::uint32_t>(rects.size()));
    if (!encoder) return {};
    renderer_->queue->submit({encoder->finish()});
    auto pixels = renderer_->device->read_texture_rgba8(acquired.texture->texture());
    EXPECT_TRUE(pixels.ok());
    return {acquired.texture, pixels.ok() ? std::move(pixels).value() : std::vector<std::uint8_t>{}};
  }

  // Draws `frames` frames of 40 instances, each uploaded again, submitted
  // and presented without any poll or wait, calling `after_frame` after each
  // present; returns the bytes a frame uploads.
  std::uint64_t present_paced_frames(int frames, const std::function<void()>& after_frame) {
    EXPECT_TRUE(renderer_->device->wait(std::nullopt).ok());
    EXPECT_TRUE(
        ensure_render_pipeline(*renderer_->device, renderer_->pipelines, PipelineKind::RectangularSolid).ok());
    const std::vector<RectInstance> rects(40, block(0, 0, 64, 48, 0, 0, 1));
    const std::uint64_t frame_bytes = sizeof(RectInstance) * rects.size();
    auto buffer = renderer_->device->create_buffer(
        {"daxo test rects", frame_bytes, gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST});
    EXPECT_TRUE(buffer.ok());
    if (!buffer.ok()) return frame_bytes;
    for (int f = 0; f < frames; ++f) {
      auto acquired = renderer_->surface->acquire();
      EXPECT_EQ(acquired.status, gpu::AcquireStatus::Success) << "frame " << f;
      if (!acquired.texture) return frame_bytes;
      renderer_->queue->write_buffer(buffer.value(), 0,
                                     {reinterpret_cast<const std::uint8_t*>(rects.data()), frame_bytes});
      auto encoder = encode_rects(*acquired.texture, gpu::Color{0, 0, 0, 1}, buffer.value(),
                                  static_cast<std::uint32_t>(rects.size()));
      if (!encoder) return frame_bytes;
      renderer_->queue->submit({encoder->finish()});
      acquired.texture->present();
      after_frame();
    }
    EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
    return frame_bytes;
  }

  std::vector<std::uint8_t> window_pixels() {
    EXPECT_TRUE(renderer_->device->wait(std::nullopt).ok());
    return testing_sdl::read_x11_window(window_, kW, kH);
  }

  // Whether the window shows `want` at every position, byte for byte.
  ::testing::AssertionResult window_shows(const PixelAt& want) {
    const auto shown = window_pixels();
    if (shown.size() != std::size_t{kW} * kH * 4) return ::testing::AssertionFailure() << "no window pixels";
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const Rgb w = want(x, y);
        const std::uint8_t* p = px(shown, x, y);
        if (p[0] != w[0] || p[1] != w[1] || p[2] != w[2])
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << " is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                 << ", not " << w[0] << " " << w[1] << " " << w[2];
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Presents the asymmetric scene and checks the window shows exactly the
  // rendered image, upright, with 0.5 grey sRGB-encoded once.
  void expect_upright_present() {
    auto [image, rendered] = draw(asymmetric_scene(), {0, 0.2, 0, 1});
    ASSERT_TRUE(image);
    ASSERT_EQ(rendered.size(), std::size_t{kW} * kH * 4);
    image->present();
    auto shown = window_pixels();
    ASSERT_EQ(shown.size(), rendered.size());
    for (const auto* pixels : {&rendered, &shown}) {
      EXPECT_EQ(px(*pixels, 2, 2)[0], 255);
      EXPECT_EQ(px(*pixels, 2, 2)[2], 0);
      EXPECT_EQ(px(*pixels, kW - 2, kH - 2)[2], 255);
      EXPECT_EQ(px(*pixels, kW - 2, kH - 2)[0], 0);
      EXPECT_EQ(px(*pixels, kW - 2, 2)[0], 0);  // top-right is background
      EXPECT_NEAR(px(*pixels, 30, 24)[0], 188, 1);
    }
    int worst = 0;
    for (std::size_t i = 0; i < rendered.size(); i += 4) {
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(rendered[i + c] - shown[i + c]));
    }
    EXPECT_LE(worst, 2);
    EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
  }

  static inline std::optional<std::string> video_error_;
  testing_sdl::Window window_;
  gpu::WindowGpu gpu_;
  std::unique_ptr<Renderer> renderer_;
};

TEST_F(WindowTest, VulkanPresentsUpright) {
  open(gpu::BackendChoice::Vulkan);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Vulkan);
  EXPECT_TRUE(gpu::texture_format_is_srgb(renderer_->pipelines.target_format));
  expect_upright_present();
}

TEST_F(WindowTest, GlPresentsUprightThroughTheFlippedCopy) {
  open(gpu::BackendChoice::Gl);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Gl);
  EXPECT_TRUE(gpu::texture_format_is_srgb(renderer_->pipelines.target_format));
  expect_upright_present();
  // A second frame replaces the first (the back buffer is swapped each time).
  auto [image, rendered] = draw({block(0, 0, 64, 24, 0, 0, 1)}, {1, 0, 0, 1});
  ASSERT_TRUE(image);
  image->present();
  auto shown = window_pixels();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(px(shown, 10, 5)[2], 255);   // blue top half
  EXPECT_EQ(px(shown, 10, 40)[0], 255);  // red bottom half
}

TEST_F(WindowTest, GlImageRulesDroppedAndStaleImagesNeverShow) {
  open(gpu::BackendChoice::Gl);
  auto surface = renderer_->surface;
  auto [first, first_pixels] = draw(asymmetric_scene(), {0, 0.2, 0, 1});
  ASSERT_TRUE(first);
  first->present();
  const auto shown_before = window_pixels();
  ASSERT_FALSE(shown_before.empty());

  // While an image is held, a second acquire times out.
  auto held = surface->acquire();
  ASSERT_EQ(held.status, gpu::AcquireStatus::Success);
  EXPECT_EQ(surface->acquire().status, gpu::AcquireStatus::Timeout);
  held.texture->drop_unpresented();
  held.texture.reset();

  // A frame dropped unpresented leaves the window as it was.
  auto [dropped, dropped_pixels] = draw({block(0, 0, 64, 48, 1, 1, 1)}, {1, 1, 1, 1});
  ASSERT_TRUE(dropped);
  dropped->drop_unpresented();
  dropped->present();  // after a drop, present does nothing
  EXPECT_EQ(window_pixels(), shown_before);

  // An image acquired before a reconfiguration is stale: presenting it shows
  // nothing, and the surface hands out a new one at once.
  auto stale = surface->acquire();
  ASSERT_EQ(stale.status, gpu::AcquireStatus::Success);
  ASSERT_TRUE(surface->configure(*renderer_->device, *surface->configuration()).ok());
  stale.texture->present();
  EXPECT_EQ(window_pixels(), shown_before);
  auto fresh = surface->acquire();
  EXPECT_EQ(fresh.status, gpu::AcquireStatus::Success);
  EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
}

TEST_F(WindowTest, VulkanImagesDroppedUnpresentedComeBackAndTheNextFramePresents) {
  open(gpu::BackendChoice::Vulkan);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Vulkan);
  auto surface = renderer_->surface;
  expect_upright_present();
  const auto shown_before = window_pixels();
  // More images dropped than the swapchain holds: each acquire still gets
  // one (a dropped image stays acquired in Vulkan until the swapchain is
  // made again), and nothing dropped reaches the window.
  for (int i = 0; i < 8; ++i) {
    auto acquired = surface->acquire();
    ASSERT_EQ(acquired.status, gpu::AcquireStatus::Success) << "acquire " << i;
    acquired.texture->drop_unpresented();
  }
  EXPECT_EQ(window_pixels(), shown_before);
  auto [image, rendered] = draw({block(0, 0, 64, 48, 0, 0, 1)}, {0, 0, 1, 1});
  ASSERT_TRUE(image);
  image->present();
  auto shown = window_pixels();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(px(shown, 10, 10)[2], 255);
  EXPECT_EQ(px(shown, 10, 10)[0], 0);
  EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
}

// Frames paced only by presentation, as the window loop runs them (no poll,
// no wait between frames), each upload their instances and present. An
// image is acquired again only after the frame that drew into it finished,
// so only the submissions behind the latest images may still be held:
// finished ones are let go at the next write or submit, not at a poll.
TEST_F(WindowTest, VulkanPresentPacedFramesGiveBackFinishedUploads) {
  open(gpu::BackendChoice::Vulkan);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Vulkan);
  std::uint64_t most_held = 0;  // upload-ring bytes held after a frame, the most seen
  const std::uint64_t frame_bytes = present_paced_frames(64, [&] {
    most_held = std::max(most_held, gpu::vulkan_device_stats(*renderer_->device)->staging_ring_used_bytes);
  });
  const auto stats = gpu::vulkan_device_stats(*renderer_->device);
  ASSERT_TRUE(stats.has_value());
  // At most one frame per swapchain image (five at most here) and the frame
  // being made hold bytes, and the ring starts again at its beginning;
  // without the give-back all 64 frames would hold theirs.
  EXPECT_LE(most_held, 8 * frame_bytes);
  EXPECT_EQ(stats->staging_ring_grows, 0u);
  EXPECT_EQ(stats->one_off_staging_buffers, 0u);
}

TEST_F(WindowTest, GlPresentPacedFramesLetGoOfFinishedFences) {
  open(gpu::BackendChoice::Gl);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Gl);
  std::size_t most_held = 0;  // fences held after a frame, the most seen
  present_paced_frames(64, [&] { most_held = std::max(most_held, *gpu::gles_held_submissions(*renderer_->device)); });
  EXPECT_LE(most_held, 8u);  // without letting go: one per frame, 64
  EXPECT_FALSE(gpu::gles_held_submissions(*renderer_->device) == std::nullopt);
}

TEST_F(WindowTest, GlPresentModesMapToTheSwapInterval) {
  open(gpu::BackendChoice::Gl);
  auto surface = renderer_->surface;
  auto& device = *renderer_->device;
  auto caps = surface->capabilities(*gpu_.instance->request_adapter({})->poll()->value());
  ASSERT_FALSE(caps.present_modes.empty());
  for (auto mode : caps.present_modes) {
    EXPECT_TRUE(surface->set_present_mode(device, mode, 2).ok()) << gpu::present_mode_name(mode);
    EXPECT_EQ(surface->configuration()->present_mode, mode);
    EXPECT_EQ(surface->configuration()->desired_maximum_frame_latency, 2u);
  }
  // Frames still present after the changes.
  expect_upright_present();
  // Mailbox cannot be asked of EGL: refused, the configuration unchanged.
  auto before = surface->configuration()->present_mode;
  std::uint64_t validations = render_validation_error_count();
  EXPECT_FALSE(surface->set_present_mode(device, gpu::PresentMode::Mailbox, 1).ok());
  EXPECT_EQ(surface->configuration()->present_mode, before);
  // The refusal is reported as a validation message, which the context logs
  // and counts without ending rendering: the render error slot stays empty.
  EXPECT_EQ(render_validation_error_count(), validations + 1);
  EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
}

// A window resized after configuration: acquire reports the surface
// outdated; after reconfiguring to the new size every frame lands upright at
// the top-left (EGL may still hand out a back buffer of the old size once),
// and from the second frame on the whole window shows the image. Once with
// the resize before the first present, once after frames were shown.
TEST_F(WindowTest, GlResizedWindowIsOutdatedUntilReconfigured) {
  open(gpu::BackendChoice::Gl);
  auto surface = renderer_->surface;
  for (auto [w, h] : {std::pair{kW + 16, kH + 12}, std::pair{kW - 8, kH + 20}}) {
    testing_sdl::resize_window(window_, w, h);
    auto stale = surface->acquire();
    EXPECT_EQ(stale.status, gpu::AcquireStatus::Outdated);
    EXPECT_FALSE(stale.texture);
    auto config = *surface->configuration();
    config.width = w;
    config.height = h;
    ASSERT_TRUE(surface->configure(*renderer_->device, config).ok());
    for (int frame = 0; frame < 2; ++frame) {
      auto [image, rendered] = draw(asymmetric_scene(), {0, 0.2, 0, 1});
      ASSERT_TRUE(image);
      ASSERT_EQ(image->texture()->descriptor().size.width, static_cast<std::uint32_t>(w));
      image->present();
      ASSERT_TRUE(renderer_->device->wait(std::nullopt).ok());
      auto shown = testing_sdl::read_x11_window(window_, w, h);
      ASSERT_EQ(shown.size(), rendered.size());
      // Upright at the top-left on every frame: the red block's corner.
      EXPECT_EQ(shown[(2 * w + 2) * 4], 255) << w << "x" << h << " frame " << frame;
      EXPECT_EQ(shown[(2 * w + 2) * 4 + 1], 0) << w << "x" << h << " frame " << frame;
      if (frame == 1) {
        EXPECT_EQ(shown, rendered) << w << "x" << h;
      }
    }
  }
  EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
}

// DAXO_GPU_BACKEND picks the window's back end; unset means Vulkan first.
TEST_F(WindowTest, EnvironmentChoosesTheWindowBackend) {
  const char* saved = std::getenv(gpu::kBackendVariable);
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* value;
    gpu::Backend expected;
  };
  for (const Case& c : {Case{"gl", gpu::Backend::Gl}, Case{" Vulkan ", gpu::Backend::Vulkan},
                        Case{nullptr, gpu::Backend::Vulkan}}) {
    if (c.value != nullptr) {
      setenv(gpu::kBackendVariable, c.value, 1);
    } else {
      unsetenv(gpu::kBackendVariable);
    }
    auto opened = gpu::open_window_gpu_from_environment(window_.native);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    EXPECT_EQ(opened.value().instance->backend(), c.expected) << (c.value ? c.value : "(unset)");
  }
  if (restore) {
    setenv(gpu::kBackendVariable, restore->c_str(), 1);
  } else {
    unsetenv(gpu::kBackendVariable);
  }
}

// A CPU device (lavapipe here) presents without a swapchain: each present
// puts only the rectangle the frame says it changed, and the whole picture
// after the first frame, a frame given back unshown or an exposure.
TEST_F(WindowTest, VulkanOnACpuDeviceSendsOnlyTheChangedRectangle) {
  open(gpu::BackendChoice::Vulkan);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Vulkan);
  auto surface = renderer_->surface;
  ASSERT_TRUE(gpu::vulkan_host_present_counts(*surface)) << "lavapipe should present from the host";
  auto counts = [&] { return *gpu::vulkan_host_present_counts(*surface); };
  const PixelAt blue = everywhere({0, 0, 255}), red = everywhere({255, 0, 0}), white = everywhere({255, 255, 255}),
                black = everywhere({0, 0, 0}), yellow = everywhere({255, 255, 0});
  auto frame = [&](gpu::Color colour, std::optional<std::array<std::uint32_t, 4>> damage, bool present = true) {
    const auto c = [&](double v) { return static_cast<float>(v); };
    auto [image, rendered] = draw({block(0, 0, kW, kH, c(colour.r), c(colour.g), c(colour.b))}, colour);
    if (!image) return;
    if (damage) image->set_damage((*damage)[0], (*damage)[1], (*damage)[2], (*damage)[3]);
    if (present) image->present();
  };

  // The first frame goes out whole, whatever its damage says.
  frame({0, 0, 1, 1}, std::array<std::uint32_t, 4>{0, 0, 1, 1});
  EXPECT_TRUE(window_shows(blue));
  EXPECT_EQ(counts().presents, 1u);
  EXPECT_EQ(counts().pixels, std::uint64_t{kW} * kH);

  // Then only the damaged rectangle reaches the window.
  const std::array<std::uint32_t, 4> changed{8, 4, 20, 10};
  frame({1, 0, 0, 1}, changed);
  EXPECT_TRUE(window_shows(within(changed, red, blue)));
  EXPECT_EQ(counts().pixels, std::uint64_t{kW} * kH + 200);

  // No damage: nothing is sent.
  frame({1, 1, 1, 1}, std::array<std::uint32_t, 4>{0, 0, 0, 0});
  EXPECT_TRUE(window_shows(within(changed, red, blue)));
  EXPECT_EQ(counts().presents, 2u);

  // A rectangle reaching past the window is cut at its edge.
  frame({1, 1, 0, 1}, std::array<std::uint32_t, 4>{kW - 4, kH - 4, 100, 100});
  EXPECT_EQ(counts().pixels, std::uint64_t{kW} * kH + 200 + 16);
  EXPECT_TRUE(window_shows(within({kW - 4, kH - 4, 4, 4}, yellow, within(changed, red, blue))));

  // Without a damage call the frame counts as changed everywhere.
  frame({1, 0, 0, 1}, std::nullopt);
  EXPECT_TRUE(window_shows(red));

  // A frame given back unshown leaves the window as it was, and the next
  // present sends everything.
  frame({0, 0, 1, 1}, std::array<std::uint32_t, 4>{0, 0, kW, kH}, false);
  EXPECT_TRUE(window_shows(red));
  frame({1, 1, 1, 1}, std::array<std::uint32_t, 4>{0, 0, 1, 1});
  EXPECT_TRUE(window_shows(white));

  // So does the first present after the server exposed the window.
  testing_sdl::expose_x11_window(window_);
  frame({0, 0, 0, 1}, std::array<std::uint32_t, 4>{0, 0, 1, 1});
  EXPECT_TRUE(window_shows(black));

  // While the image is held no second frame may draw into it. It is the
  // one image of the configuration, keeping what was drawn into it.
  auto held = surface->acquire();
  ASSERT_EQ(held.status, gpu::AcquireStatus::Success);
  EXPECT_TRUE(held.texture->keeps_contents());
  const auto image = held.texture->texture();
  EXPECT_EQ(surface->acquire().status, gpu::AcquireStatus::Timeout);
  held.texture->drop_unpresented();
  auto again = surface->acquire();
  ASSERT_EQ(again.status, gpu::AcquireStatus::Success);
  EXPECT_EQ(again.texture->texture(), image);
  again.texture->drop_unpresented();
  EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
}

// A frame that tells its damage before it is submitted carries the host
// presenter's read-back of that rectangle in its own submission: one
// submission a frame, and the window gets the same bytes as through the
// present's own copy (the damage told after the submission, the whole
// picture after an exposure). Nothing damaged: nothing is copied.
TEST_F(WindowTest, VulkanOnACpuDeviceReadsTheDamageInTheFramesOwnSubmission) {
  open(gpu::BackendChoice::Vulkan);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Vulkan);
  auto surface = renderer_->surface;
  ASSERT_TRUE(gpu::vulkan_host_present_counts(*surface)) << "lavapipe should present from the host";
  ASSERT_TRUE(
      ensure_render_pipeline(*renderer_->device, renderer_->pipelines, PipelineKind::RectangularSolid).ok());
  const auto rects = asymmetric_scene();
  auto buffer = renderer_->device->create_buffer({"daxo test rects", sizeof(RectInstance) * rects.size(),
                                                  gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST});
  ASSERT_TRUE(buffer.ok());
  renderer_->queue->write_buffer(
      buffer.value(), 0, {reinterpret_cast<const std::uint8_t*>(rects.data()), sizeof(RectInstance) * rects.size()});
  ASSERT_TRUE(renderer_->device->wait(std::nullopt).ok());
  auto submissions = [&] { return gpu::vulkan_device_stats(*renderer_->device)->submissions; };
  auto folded = [&] { return gpu::vulkan_host_present_counts(*surface)->reads_in_frame; };
  enum class Told { Before, After, Never };
  struct Frame {
    std::vector<std::uint8_t> image;  // the image after the frame, as drawn
    std::uint64_t submissions = 0;    // made from the acquire to the end of the present
  };
  // The asymmetric scene on `clear`, its damage told as asked, presented.
  auto frame = [&](gpu::Color clear, std::array<std::uint32_t, 4> damage, Told told) -> Frame {
    const std::uint64_t before = submissions();
    auto acquired = surface->acquire();
    EXPECT_EQ(acquired.status, gpu::AcquireStatus::Success);
    if (!acquired.texture) return {};
    auto encoder = encode_rects(*acquired.texture, clear, buffer.value(), static_cast<std::uint32_t>(rects.size()));
    if (!encoder) return {};
    if (told == Told::Before) acquired.texture->set_damage(damage[0], damage[1], damage[2], damage[3]);
    renderer_->queue->submit({encoder->finish()});
    if (told == Told::After) acquired.texture->set_damage(damage[0], damage[1], damage[2], damage[3]);
    acquired.texture->present();
    Frame out;
    out.submissions = submissions() - before;
    auto pixels = renderer_->device->read_texture_rgba8(acquired.texture->texture());
    EXPECT_TRUE(pixels.ok());
    if (pixels.ok()) out.image = std::move(pixels).value();
    return out;
  };
  const std::array<std::uint32_t, 4> rect{8, 4, 20, 10};

  // The first frame goes out whole; its read rides in its submission.
  Frame first = frame({0, 0.2, 0, 1}, rect, Told::Before);
  EXPECT_EQ(first.submissions, 1u);
  EXPECT_EQ(folded(), 1u);
  const PixelAt first_image = image_pixels(first.image);
  EXPECT_TRUE(window_shows(first_image));

  // The damage told before the submission: one submission, the rectangle sent.
  Frame told_before = frame({0.3, 0, 0.3, 1}, rect, Told::Before);
  EXPECT_EQ(told_before.submissions, 1u);
  EXPECT_EQ(folded(), 2u);
  EXPECT_TRUE(window_shows(within(rect, image_pixels(told_before.image), first_image)));

  // Told after it: the present copies the rectangle itself; the same bytes.
  Frame told_after = frame({0, 0, 0.4, 1}, rect, Told::After);
  EXPECT_EQ(told_after.submissions, 2u);
  EXPECT_EQ(folded(), 2u);
  EXPECT_TRUE(window_shows(within(rect, image_pixels(told_after.image), first_image)));

  // Never told: the whole picture rides in the frame's submission.
  Frame never = frame({0.1, 0.1, 0.1, 1}, rect, Told::Never);
  EXPECT_EQ(never.submissions, 1u);
  EXPECT_EQ(folded(), 3u);
  EXPECT_TRUE(window_shows(image_pixels(never.image)));

  // An exposure since: the whole picture, by the present's own copy.
  testing_sdl::expose_x11_window(window_);
  Frame exposed = frame({0.5, 0.2, 0, 1}, rect, Told::Before);
  EXPECT_EQ(exposed.submissions, 2u);
  EXPECT_EQ(folded(), 3u);
  const PixelAt exposed_image = image_pixels(exposed.image);
  EXPECT_TRUE(window_shows(exposed_image));

  // Nothing damaged: the frame's submission alone, nothing copied or sent.
  const auto presents = gpu::vulkan_host_present_counts(*surface)->presents;
  Frame nothing = frame({1, 1, 1, 1}, {0, 0, 0, 0}, Told::Before);
  EXPECT_EQ(nothing.submissions, 1u);
  EXPECT_EQ(folded(), 3u);
  EXPECT_EQ(gpu::vulkan_host_present_counts(*surface)->presents, presents);
  EXPECT_TRUE(window_shows(exposed_image));
  EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
}

// The host presenter of a resized window reports it outdated (its size is
// asked of the server at each acquire) until configured again, and the
// frames after it reach the whole window.
TEST_F(WindowTest, VulkanOnACpuDeviceIsOutdatedWhenResizedUntilReconfigured) {
  open(gpu::BackendChoice::Vulkan);
  auto surface = renderer_->surface;
  ASSERT_TRUE(gpu::vulkan_host_present_counts(*surface)) << "lavapipe should present from the host";
  const int w = kW + 16, h = kH + 12;
  testing_sdl::resize_window(window_, w, h);
  auto stale = surface->acquire();
  EXPECT_EQ(stale.status, gpu::AcquireStatus::Outdated);
  EXPECT_FALSE(stale.texture);
  auto config = *surface->configuration();
  config.width = w;
  config.height = h;
  ASSERT_TRUE(surface->configure(*renderer_->device, config).ok());
  auto [image, rendered] = draw(asymmetric_scene(), {0, 0.2, 0, 1});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->texture()->descriptor().size.width, static_cast<std::uint32_t>(w));
  image->present();
  ASSERT_TRUE(renderer_->device->wait(std::nullopt).ok());
  EXPECT_EQ(testing_sdl::read_x11_window(window_, w, h), rendered);
  EXPECT_FALSE(take_render_error(renderer_->context.error_slot).has_value());
}

// DAXO_VULKAN_X11_PRESENT=swapchain keeps the swapchain on a CPU device.
TEST_F(WindowTest, VulkanOnACpuDeviceKeepsTheSwapchainWhenAskedTo) {
  const char* saved = std::getenv("DAXO_VULKAN_X11_PRESENT");
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("DAXO_VULKAN_X11_PRESENT", "swapchain", 1);
  open(gpu::BackendChoice::Vulkan);
  if (restore) {
    setenv("DAXO_VULKAN_X11_PRESENT", restore->c_str(), 1);
  } else {
    unsetenv("DAXO_VULKAN_X11_PRESENT");
  }
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Vulkan);
  EXPECT_FALSE(gpu::vulkan_host_present_counts(*renderer_->surface));
  expect_upright_present();
  // Swapchain images promise nothing of what they held.
  auto acquired = renderer_->surface->acquire();
  ASSERT_TRUE(acquired.texture);
  EXPECT_FALSE(acquired.texture->keeps_contents());
  acquired.texture->drop_unpresented();
}

// Handles that name no window are refused with a reason by both back ends,
// and a window with no handles at all fails every back-end choice.
TEST(WindowHandles, MissingHandlesAreRefusedWithAReason) {
  for (auto choice : {gpu::BackendChoice::Vulkan, gpu::BackendChoice::Gl}) {
    auto instance = gpu::create_instance(choice);
    ASSERT_TRUE(instance.ok()) << instance.error().to_string();
    auto x11 = instance.value()->create_x11_surface({});
    ASSERT_FALSE(x11.ok());
    EXPECT_NE(x11.error().to_string().find("X11"), std::string::npos) << x11.error().to_string();
    // A Wayland surface without its EGL window cannot be drawn by GL.
    if (choice == gpu::BackendChoice::Gl) {
      int marker = 0;
      auto no_egl = instance.value()->create_wayland_surface({&marker, &marker, nullptr});
      ASSERT_FALSE(no_egl.ok());
      EXPECT_NE(no_egl.error().to_string().find("EGL window"), std::string::npos)
          << no_egl.error().to_string();
    }
    EXPECT_FALSE(instance.value()->create_wayland_surface({nullptr, nullptr, nullptr}).ok());
  }
  for (auto choice : {gpu::BackendChoice::Auto, gpu::BackendChoice::Vulkan, gpu::BackendChoice::Gl}) {
    auto opened = gpu::open_window_gpu(choice, gpu::NativeWindow{});
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().to_string().find("neither X11 nor Wayland"), std::string::npos)
        << opened.error().to_string();
  }
}

TEST(GlSwapInterval, PresentModeTable) {
  struct Case {
    gpu::PresentMode mode;
    int min, max;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {gpu::PresentMode::Fifo, 0, 1, 1},
      {gpu::PresentMode::AutoVsync, 0, 1, 1},
      {gpu::PresentMode::Immediate, 0, 1, 0},
      {gpu::PresentMode::AutoNoVsync, 0, 1, 0},
      {gpu::PresentMode::AutoNoVsync, 1, 1, 1},
      {gpu::PresentMode::Immediate, 1, 1, std::nullopt},
      {gpu::PresentMode::Fifo, 0, 0, std::nullopt},
      {gpu::PresentMode::Mailbox, 0, 10, std::nullopt},
      {gpu::PresentMode::FifoRelaxed, 0, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu::gl_swap_interval(c.mode, c.min, c.max), c.expected)
        << gpu::present_mode_name(c.mode) << " in " << c.min << ".." << c.max;
  }
}

TEST_F(WindowTest, GlWindowSurfaceRefusesADeviceOfAnotherContext) {
  auto instance = gpu::create_instance(gpu::BackendChoice::Gl);
  ASSERT_TRUE(instance.ok()) << instance.error().to_string();
  auto surface = instance.value()->create_x11_surface(*window_.native.x11);
  ASSERT_TRUE(surface.ok()) << surface.error().to_string();
  // An adapter asked for without the surface runs on the instance's own
  // context, whose textures the window's context cannot see.
  auto adapter = instance.value()->request_adapter({})->poll();
  ASSERT_TRUE(adapter && adapter->ok());
  EXPECT_FALSE(adapter->value()->is_surface_supported(*surface.value()));
  auto device = adapter->value()->request_device({"daxo test device", renderer_required_limits()})->poll();
  ASSERT_TRUE(device && device->ok());
  gpu::SurfaceConfiguration c;
  c.format = gpu::TextureFormat::Rgba8UnormSrgb;
  c.width = kW;
  c.height = kH;
  EXPECT_FALSE(surface.value()->configure(*device->value(), c).ok());
  EXPECT_EQ(surface.value()->acquire().status, gpu::AcquireStatus::Outdated);
}

// With the back end unset, Vulkan is used when one of its adapters can
// present to the window, and GL when none can (the filter stands in for
// adapters without presentation support; lavapipe presents here).
TEST_F(WindowTest, UnsetBackendFallsBackToGlWhenNoVulkanAdapterCanPresent) {
  auto vulkan = gpu::open_window_gpu(gpu::BackendChoice::Auto, window_.native);
  ASSERT_TRUE(vulkan.ok()) << vulkan.error().to_string();
  EXPECT_EQ(vulkan.value().instance->backend(), gpu::Backend::Vulkan);
  vulkan = make_error_static("released");

  auto none = [](const gpu::AdapterInfo&) { return false; };
  auto forced = gpu::open_window_gpu(gpu::BackendChoice::Vulkan, window_.native, none);
  ASSERT_FALSE(forced.ok());
  EXPECT_NE(forced.error().to_string().find("DAXO_GPU_BACKEND=vulkan"), std::string::npos)
      << forced.error().to_string();

  open(gpu::BackendChoice::Auto, none);
  ASSERT_EQ(gpu_.instance->backend(), gpu::Backend::Gl);
  expect_upright_present();
}

// An X11 window's back end leaves Wayland alone: with no Wayland session
// (no runtime folder, no display name), opening Vulkan and a renderer for
// the window prints nothing about one. (A driver layer that probes every
// enabled window system printed "error: XDG_RUNTIME_DIR is invalid or not set
// in the environment." for each adapter enumeration.)
TEST_F(WindowTest, AnX11WindowsVulkanProbesNoWaylandDisplay) {
  struct SavedVariable {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<SavedVariable> saved;
  for (const char* name : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    unsetenv(name);
  }
  // Standard error goes to a file while the back end opens.
  char path[] = "/tmp/daxo-window-stderr-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  const int kept = dup(STDERR_FILENO);
  ASSERT_GE(kept, 0);
  ASSERT_GE(dup2(file, STDERR_FILENO), 0);
  open(gpu::BackendChoice::Vulkan);
  std::fflush(stderr);
  dup2(kept, STDERR_FILENO);
  close(kept);
  close(file);
  for (const SavedVariable& v : saved) {
    if (v.value) setenv(v.name, v.value->c_str(), 1);
  }
  std::ifstream in(path);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  ASSERT_TRUE(gpu_.instance);
  EXPECT_EQ(gpu_.instance->backend(), gpu::Backend::Vulkan);
  EXPECT_EQ(printed.find("XDG_RUNTIME_DIR"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("wayland"), std::string::npos) << printed;
}

}  // namespace
}  // namespace daxo::renderer
