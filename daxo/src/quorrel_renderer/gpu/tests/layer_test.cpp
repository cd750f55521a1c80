// The layer's pure parts: choice tables, limit checks, back-end selection and
// the DAXO_FORCE_GL override, the software rasteriser's thread count, the
// headless surface's acquire/present cycle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/fake.hpp"
#include "quorrel_renderer/gpu/headless_surface.hpp"
#include "quorrel_renderer/gpu/renderer.hpp"

namespace daxo {
namespace {

using gpu::CompositeAlphaMode;
using gpu::PresentMode;
using gpu::TextureFormat;

TEST(SurfaceChoice, FormatTable) {
  using renderer::choose_surface_format;
  EXPECT_EQ(choose_surface_format({TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb}),
            TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(choose_surface_format({TextureFormat::Rgba16Float, TextureFormat::Bgra8Unorm}),
            TextureFormat::Bgra8Unorm);
  EXPECT_EQ(choose_surface_format(
                {TextureFormat::Rgb10a2Unorm, TextureFormat::Rgba8Unorm, TextureFormat::Bgra8Unorm}),
            TextureFormat::Rgba8Unorm);
  EXPECT_FALSE(choose_surface_format({TextureFormat::Rgba16Float}).has_value());
  EXPECT_FALSE(choose_surface_format({}).has_value());
  EXPECT_EQ(renderer::render_target_format(TextureFormat::Bgra8Unorm), TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(renderer::render_target_format(TextureFormat::Rgba8Unorm), TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(renderer::render_target_format(TextureFormat::Bgra8UnormSrgb), TextureFormat::Bgra8UnormSrgb);
}

TEST(SurfaceChoice, PresentAndAlphaModeTables) {
  using renderer::choose_alpha_mode;
  using renderer::choose_present_mode;
  EXPECT_EQ(choose_present_mode({PresentMode::Fifo, PresentMode::Immediate}), PresentMode::Fifo);
  EXPECT_EQ(choose_present_mode({PresentMode::Fifo, PresentMode::Mailbox}), PresentMode::Mailbox);
  EXPECT_EQ(choose_present_mode({PresentMode::Immediate}), PresentMode::Immediate);
  EXPECT_EQ(choose_present_mode({PresentMode::Immediate, PresentMode::FifoRelaxed}),
            PresentMode::FifoRelaxed);
  EXPECT_EQ(choose_present_mode({PresentMode::AutoVsync}), PresentMode::AutoVsync);
  EXPECT_EQ(choose_alpha_mode({CompositeAlphaMode::PreMultiplied, CompositeAlphaMode::PostMultiplied}),
            CompositeAlphaMode::PostMultiplied);
  EXPECT_EQ(choose_alpha_mode({CompositeAlphaMode::Auto, CompositeAlphaMode::Opaque}),
            CompositeAlphaMode::Opaque);
  EXPECT_EQ(choose_alpha_mode({CompositeAlphaMode::Auto, CompositeAlphaMode::Inherit}),
            CompositeAlphaMode::Inherit);
}

TEST(SurfaceChoice, ConfigurationAddsCopyDstOnlyWhenOfferedAndSrgbViewForUnormFormats) {
  gpu::SurfaceCapabilities caps{{TextureFormat::Bgra8Unorm},
                                {PresentMode::Fifo},
                                {CompositeAlphaMode::Opaque},
                                gpu::texture_usage::RENDER_ATTACHMENT | gpu::texture_usage::COPY_DST};
  auto c = renderer::surface_configuration_for(caps, TextureFormat::Bgra8Unorm, 100, 50);
  EXPECT_EQ(c.usage, gpu::texture_usage::RENDER_ATTACHMENT | gpu::texture_usage::COPY_DST);
  EXPECT_EQ(c.view_formats, std::vector<TextureFormat>{TextureFormat::Bgra8UnormSrgb});
  EXPECT_EQ(c.desired_maximum_frame_latency, 1u);
  caps.usages = gpu::texture_usage::RENDER_ATTACHMENT;
  c = renderer::surface_configuration_for(caps, TextureFormat::Bgra8UnormSrgb, 100, 50);
  EXPECT_EQ(c.usage, gpu::texture_usage::RENDER_ATTACHMENT);
  EXPECT_TRUE(c.view_formats.empty());
}

TEST(Limits, OnlyWhatTheRendererUsesIsRequired) {
  auto required = renderer::renderer_required_limits();
  EXPECT_EQ(required.max_uniform_buffer_binding_size, 80u);
  EXPECT_EQ(required.min_uniform_buffer_offset_alignment, 256u);
  EXPECT_EQ(required.max_vertex_buffer_array_stride, 208u);
  gpu::Limits adapter = required;
  EXPECT_TRUE(gpu::limits_shortfall(adapter, required).empty());
  adapter.min_uniform_buffer_offset_alignment = 64;  // finer alignment divides 256
  EXPECT_TRUE(gpu::limits_shortfall(adapter, required).empty());
  adapter.min_uniform_buffer_offset_alignment = 512;
  adapter.max_texture_dimension_2d = 1024;
  auto missing = gpu::limits_shortfall(adapter, required);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], "max_texture_dimension_2d");
  EXPECT_EQ(missing[1], "min_uniform_buffer_offset_alignment");
}

TEST(BackendChoice, VariableParsing) {
  using gpu::BackendChoice;
  EXPECT_EQ(gpu::parse_backend_choice(std::nullopt), BackendChoice::Auto);
  EXPECT_EQ(gpu::parse_backend_choice(std::string("gl")), BackendChoice::Gl);
  EXPECT_EQ(gpu::parse_backend_choice(std::string(" GL ")), BackendChoice::Gl);
  EXPECT_EQ(gpu::parse_backend_choice(std::string("Vulkan")), BackendChoice::Vulkan);
  EXPECT_EQ(gpu::parse_backend_choice(std::string("metal")), BackendChoice::Auto);
}

TEST(ForceGlOverride, OnlyExactOneOrTrueWithTheVariableUnset) {
  struct Case {
    bool backend_set;
    std::optional<std::string> value;
    bool applies;
  };
  const Case cases[] = {
      {false, std::string("1"), true},      {false, std::string("true"), true},
      {false, std::string("TrUe"), true},   {false, std::string("yes"), false},
      {false, std::string("on"), false},    {false, std::string("0"), false},
      {false, std::string("2"), false},     {false, std::string(" 1"), false},
      {false, std::string("true "), false}, {false, std::string(""), false},
      {false, std::nullopt, false},         {true, std::string("1"), false},
      {false, std::string("\xff"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu::force_gl_override_applies(c.backend_set, c.value), c.applies)
        << (c.value ? *c.value : "<unset>") << " backend_set=" << c.backend_set;
  }
  EXPECT_EQ(gpu::force_gl_notice(), "DAXO_FORCE_GL enabled: forcing DAXO_GPU_BACKEND=gl for experiment\n");
}

// LP_NUM_THREADS: the user's value stands; else at most four threads, never
// more than there are processors, and nothing when that number is unknown.
TEST(SoftwareRasteriserThreads, AtMostFourUnlessTheVariableIsSet) {
  struct Case {
    bool variable_set;
    unsigned processors;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {false, 16, "4"}, {false, 4, "4"},          {false, 3, "3"},          {false, 1, "1"},
      {false, 0, std::nullopt}, {true, 16, std::nullopt}, {true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu::software_rasteriser_threads(c.variable_set, c.processors), c.value)
        << "set=" << c.variable_set << " processors=" << c.processors;
  }
}

TEST(SoftwareRasteriserThreads, SetsTheVariableOnlyWhenUnset) {
  const char* saved = std::getenv("LP_NUM_THREADS");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("LP_NUM_THREADS");
  gpu::apply_software_rasteriser_threads();
  const auto expected = gpu::software_rasteriser_threads(false, std::thread::hardware_concurrency());
  const char* now = std::getenv("LP_NUM_THREADS");
  EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, expected);
  setenv("LP_NUM_THREADS", "7", 1);
  gpu::apply_software_rasteriser_threads();
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "7");
  if (restore) {
    setenv("LP_NUM_THREADS", restore->c_str(), 1);
  } else {
    unsetenv("LP_NUM_THREADS");
  }
}

TEST(ForceGlOverride, SetsTheVariableAndPrintsOneNotice) {
  unsetenv("DAXO_GPU_BACKEND");
  setenv("DAXO_FORCE_GL", "True", 1);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  gpu::apply_force_gl_override(err);
  gpu::apply_force_gl_override(err);  // now the variable is set: nothing more
  std::fclose(err);
  EXPECT_EQ(std::string(text, size), gpu::force_gl_notice());
  std::free(text);
  ASSERT_NE(std::getenv("DAXO_GPU_BACKEND"), nullptr);
  EXPECT_STREQ(std::getenv("DAXO_GPU_BACKEND"), "gl");
  unsetenv("DAXO_GPU_BACKEND");
  unsetenv("DAXO_FORCE_GL");
}

TEST(HeadlessSurface, AcquirePresentAndDropCycle) {
  auto world = std::make_shared<gpu::fake::FakeWorld>();
  auto instance = gpu::fake::make_fake_instance(world);
  auto adapter = instance->request_adapter({})->poll();
  ASSERT_TRUE(adapter && adapter->ok());
  auto device =
      adapter->value()->request_device({"daxo device", renderer::renderer_required_limits()})->poll();
  ASSERT_TRUE(device && device->ok());
  auto surface =
      std::make_shared<gpu::HeadlessSurface>(std::vector<TextureFormat>{TextureFormat::Rgba8Unorm});
  EXPECT_EQ(surface->acquire().status, gpu::AcquireStatus::Outdated);
  gpu::SurfaceConfiguration c;
  c.format = TextureFormat::Bgra8Unorm;  // not offered
  c.width = 4;
  c.height = 4;
  EXPECT_FALSE(surface->configure(*device->value(), c).ok());
  c.format = TextureFormat::Rgba8Unorm;
  ASSERT_TRUE(surface->configure(*device->value(), c).ok());
  auto first = surface->acquire();
  ASSERT_EQ(first.status, gpu::AcquireStatus::Success);
  EXPECT_EQ(surface->acquire().status, gpu::AcquireStatus::Timeout);  // still held
  first.texture->present();
  EXPECT_EQ(surface->presented_count(), 1u);
  {
    auto second = surface->acquire();
    ASSERT_EQ(second.status, gpu::AcquireStatus::Success);
  }  // dropped unpresented
  EXPECT_EQ(surface->dropped_count(), 1u);
  ASSERT_TRUE(surface->set_present_mode(*device->value(), PresentMode::Immediate, 1).ok());
  EXPECT_EQ(surface->configuration()->present_mode, PresentMode::Immediate);
}

TEST(FakeLayer, PollReportsPendingWorkAndPrintsIt) {
  auto world = std::make_shared<gpu::fake::FakeWorld>();
  auto instance = gpu::fake::make_fake_instance(world);
  auto adapter = instance->request_adapter({})->poll()->value();
  auto device =
      adapter->request_device({"daxo device", renderer::renderer_required_limits()})->poll()->value();
  device->queue()->submit({});
  device->queue()->submit({});
  auto first = device->poll();
  EXPECT_EQ(first.to_string(), "WorkPending");
  EXPECT_EQ(device->poll().to_string(), "QueueEmpty");
  device->queue()->submit({});
  EXPECT_TRUE(device->wait(std::nullopt).ok());
  EXPECT_EQ(device->poll().status, gpu::PollStatus::QueueEmpty);
  EXPECT_EQ(gpu::acquire_status_name(gpu::AcquireStatus::Occluded), "Occluded");
}

TEST(FakeLayer, ScriptedAcquireResults) {
  auto world = std::make_shared<gpu::fake::FakeWorld>();
  world->config.acquire_script = {gpu::AcquireStatus::Timeout, gpu::AcquireStatus::Suboptimal,
                                  gpu::AcquireStatus::Lost};
  auto instance = gpu::fake::make_fake_instance(world);
  auto adapter = instance->request_adapter({})->poll()->value();
  auto device =
      adapter->request_device({"daxo device", renderer::renderer_required_limits()})->poll()->value();
  auto surface = gpu::fake::make_fake_surface(world);
  gpu::SurfaceConfiguration c;
  c.format = TextureFormat::Bgra8UnormSrgb;
  c.width = c.height = 2;
  ASSERT_TRUE(surface->configure(*device, c).ok());
  EXPECT_EQ(surface->acquire().status, gpu::AcquireStatus::Timeout);
  auto sub = surface->acquire();
  ASSERT_EQ(sub.status, gpu::AcquireStatus::Suboptimal);
  EXPECT_TRUE(sub.texture->suboptimal());
  sub.texture->present();
  EXPECT_EQ(surface->acquire().status, gpu::AcquireStatus::Lost);
  EXPECT_EQ(world->recording.presented, 1);
}

}  // namespace
}  // namespace daxo
