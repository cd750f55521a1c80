// The OpenGL ES back end (llvmpipe through EGL, headless): it comes up with
// the renderer's reduced limits, keeps the top-left pixel convention for
// geometry and scissors, encodes sRGB once on either kind of target, reports
// misuse as validation errors, and may be used from any thread. The goldens
// (tools/gpu-golden --backend gl) compare whole scenes with the Vulkan ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "quorrel_renderer/gpu/backend.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/gles.hpp"
#include "quorrel_renderer/gpu/shaders.hpp"
#include "quorrel_renderer/gpu/tests/rig_test_support.hpp"
#include "quorrel_renderer/gpu/tests/test_instances.hpp"

namespace daxo::renderer {
namespace {

using gpu::TextureFormat;

using gpu::testing::gles_test_instance;

std::unique_ptr<FrameRig> make_rig(std::vector<TextureFormat> formats = {TextureFormat::Rgba8UnormSrgb},
                                   std::uint32_t w = 32, std::uint32_t h = 24) {
  return test_support::make_rig_on(gles_test_instance(), "llvmpipe", std::move(formats), w, h);
}

using test_support::draw_rects;
using test_support::rect_instance;
using test_support::set4;

TEST(GlesLayer, AdapterAndDeviceComeUpOnLlvmpipeWithTheReducedLimits) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  const auto& info = rig->renderer().adapter_info;
  EXPECT_EQ(info.backend, gpu::Backend::Gl);
  EXPECT_EQ(info.device_type, gpu::DeviceType::Cpu) << info.name;
  EXPECT_EQ(info.driver_info.rfind("OpenGL ES 3", 0), 0u) << info.driver_info;
  EXPECT_EQ(rig->renderer().transform_table.slot_size, 256u);
  EXPECT_EQ(rig->device().limits().min_uniform_buffer_offset_alignment, 256u);
  EXPECT_EQ(rig->renderer().surface_config.format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_TRUE(rig->errors().empty());
}

// NDC is y-up and pixels are y-down from the top-left on GL too: a rect in
// the top-left quarter lands in the first rows of the read-back, and a
// scissor rectangle counts from the top-left as well.
TEST(GlesLayer, GeometryAndScissorsKeepTheTopLeftOrigin) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  const float quarter[4] = {0, 0, 16, 12};
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 1}, [&](gpu::RenderPass& pass, FrameRig& f) {
    auto in = rect_instance(32, 24, quarter, 0);
    set4(in.fill, 1, 0, 0, 1);
    draw_rects(pass, f, f.pipelines().rectangular_solid_pipeline, {in});
  });
  ASSERT_TRUE(image.ok()) << image.error().to_string();
  EXPECT_EQ(image->at(1, 1)[0], 255);
  EXPECT_EQ(image->at(15, 11)[0], 255);
  EXPECT_EQ(image->at(16, 11)[0], 0);
  EXPECT_EQ(image->at(1, 12)[0], 0);
  EXPECT_EQ(image->at(30, 22)[0], 0);

  const float all[4] = {0, 0, 32, 24};
  auto scissored = rig->render(rig->full_transform(), {0, 0, 0, 1}, [&](gpu::RenderPass& pass, FrameRig& f) {
    pass.set_scissor_rect(24, 2, 8, 4);
    auto in = rect_instance(32, 24, all, 0);
    set4(in.fill, 0, 1, 0, 1);
    draw_rects(pass, f, f.pipelines().rectangular_solid_pipeline, {in});
  });
  ASSERT_TRUE(scissored.ok()) << scissored.error().to_string();
  EXPECT_EQ(scissored->at(24, 2)[1], 255);
  EXPECT_EQ(scissored->at(31, 5)[1], 255);
  EXPECT_EQ(scissored->at(23, 2)[1], 0);
  EXPECT_EQ(scissored->at(24, 1)[1], 0);
  EXPECT_EQ(scissored->at(24, 6)[1], 0);
  EXPECT_EQ(scissored->at(24, 20)[1], 0);  // where an upside-down scissor would land
  EXPECT_TRUE(rig->errors().empty());
}

// A 0.5 fill is encoded exactly once: by the sRGB target, or, through a
// plain view of the same storage, by pipelines built for a plain target.
TEST(GlesLayer, OutputTargetSwitchEncodesOnceEitherWay) {
  for (bool srgb_target : {true, false}) {
    auto rig = make_rig({TextureFormat::Rgba8Unorm});
    ASSERT_NE(rig, nullptr);
    if (!srgb_target) {
      auto plain = create_render_pipelines(rig->device(), TextureFormat::Rgba8Unorm);
      ASSERT_TRUE(plain.ok()) << plain.error().to_string();
      rig->use_pipelines(std::move(plain).value());
    }
    const float r[4] = {0, 0, 32, 24};
    auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
      auto in = rect_instance(32, 24, r, 0);
      set4(in.fill, 0.5f, 0.5f, 0.5f, 1);
      draw_rects(pass, f, f.pipelines().solid_rect_pipeline, {in});
    });
    ASSERT_TRUE(image.ok()) << image.error().to_string();
    const float expected = 1.055f * std::pow(0.5f, 1.0f / 2.4f) - 0.055f;  // 0.7354
    EXPECT_NEAR(image->at(5, 5)[0], expected * 255.0f, 1.0) << "srgb target " << srgb_target;
    EXPECT_EQ(image->at(5, 5)[3], 255);
    EXPECT_TRUE(rig->errors().empty()) << rig->errors()[0];
  }
}

// The layer's own checks: each misuse is one validation error, seen by the
// handler, leaving the render error slot empty; it changes nothing.
TEST(GlesLayer, MisusedCallsAreValidationErrors) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  auto& device = rig->device();
  auto queue = rig->renderer().queue;
  auto vertex_only = device.create_buffer({"daxo no copy", 16, gpu::buffer_usage::VERTEX});
  auto copyable =
      device.create_buffer({"daxo copyable", 16, gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST});
  gpu::TextureDescriptor td;
  td.label = "daxo small texture";
  td.size = {4, 4, 1};
  td.format = TextureFormat::Rgba8Unorm;
  td.usage = gpu::texture_usage::COPY_DST | gpu::texture_usage::TEXTURE_BINDING;
  auto texture = device.create_texture(td);
  ASSERT_TRUE(vertex_only.ok() && copyable.ok() && texture.ok());
  std::vector<std::uint8_t> bytes(64, 7);

  struct Case {
    const char* what;
    std::function<void()> call;
  };
  std::vector<Case> cases = {
      {"write without COPY_DST",
       [&] { queue->write_buffer(vertex_only.value(), 0, std::span(bytes).first(16)); }},
      {"write past the end", [&] { queue->write_buffer(copyable.value(), 8, std::span(bytes).first(16)); }},
      {"texture rows short of data",
       [&] {
         queue->write_texture(texture.value(), 0, 0, std::span(bytes).first(60), 16, {4, 4, 1});
       }},
      {"texture rectangle outside",
       [&] {
         queue->write_texture(texture.value(), 2, 0, std::span(bytes), 16, {4, 4, 1});
       }},
      {"sRGB view of plain storage",
       [&] {
         (void)texture.value()->create_view({"daxo srgb view", TextureFormat::Rgba8UnormSrgb});
       }},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    c.call();
    ASSERT_EQ(rig->errors().size(), seen + 1) << c.what;
    EXPECT_EQ(rig->errors()[seen].rfind("Validation Error", 0), 0u) << c.what << ": " << rig->errors()[seen];
    ++seen;
  }
  EXPECT_FALSE(take_render_error(rig->renderer().context.error_slot).has_value());
  // Nothing staged by the rejected calls reaches the GPU.
  queue->submit({});
  EXPECT_TRUE(device.wait(std::nullopt).ok());
  EXPECT_EQ(rig->errors().size(), seen);
}

// The context moves to whichever thread uses the layer: a frame drawn on a
// second thread reads back like one drawn on the first, and waiting then
// polling finds the queue empty.
TEST(GlesLayer, UsableFromAnotherThreadAndWaitEmptiesTheQueue) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  const float r[4] = {4, 4, 12, 12};
  auto draw = [&](gpu::RenderPass& pass, FrameRig& f) {
    auto in = rect_instance(32, 24, r, 0);
    set4(in.fill, 0, 0, 1, 1);
    draw_rects(pass, f, f.pipelines().rectangular_solid_pipeline, {in});
  };
  auto here = rig->render(rig->full_transform(), {0, 0, 0, 1}, draw);
  std::optional<Result<RgbaImage>> there;
  std::thread worker([&] { there.emplace(rig->render(rig->full_transform(), {0, 0, 0, 1}, draw)); });
  worker.join();
  ASSERT_TRUE(here.ok() && there.has_value() && there->ok());
  EXPECT_EQ(here->pixels, (*there)->pixels);
  EXPECT_EQ(here->at(5, 5)[2], 255);

  auto encoder = rig->device().create_command_encoder("daxo wait test");
  gpu::SubmissionIndex index = rig->renderer().queue->submit({encoder->finish()});
  EXPECT_TRUE(rig->device().wait(index).ok());
  EXPECT_EQ(rig->device().poll().status, gpu::PollStatus::QueueEmpty);
  EXPECT_TRUE(rig->errors().empty());
}

// The uniform binding follows the bind group's dynamic offset: slot 1 of a
// two-slot table moves the rect 8 pixels right.
TEST(GlesLayer, DynamicOffsetSelectsTheTransformSlot) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  auto& device = rig->device();
  auto table = device.create_buffer(
      {"daxo two-slot table", 512, gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST});
  ASSERT_TRUE(table.ok());
  gpu::BindGroupDescriptor bd;
  bd.label = "daxo two-slot group";
  bd.layout = rig->pipelines().mesh_transform_layout;
  bd.entries = {{0, table.value(), 0, sizeof(MeshTransform), nullptr, nullptr}};
  auto group = device.create_bind_group(bd);
  ASSERT_TRUE(group.ok()) << group.error().to_string();
  MeshTransform slots[2] = {rig->full_transform(), rig->full_transform()};
  slots[1].translation_ndc[0] = 2.0f * 8 / 32;
  slots[1].geometry_translation_pixels[0] = 8;
  rig->renderer().queue->write_buffer(table.value(), 0,
                                      {reinterpret_cast<const std::uint8_t*>(&slots[0]), 80});
  rig->renderer().queue->write_buffer(table.value(), 256,
                                      {reinterpret_cast<const std::uint8_t*>(&slots[1]), 80});
  const float r[4] = {0, 0, 8, 8};
  for (std::uint32_t offset : {0u, 256u}) {
    auto image = rig->render(rig->full_transform(), {0, 0, 0, 1}, [&](gpu::RenderPass& pass, FrameRig& f) {
      auto in = rect_instance(32, 24, r, 0);
      set4(in.fill, 1, 0, 0, 1);
      auto buffer = f.upload_records(std::vector<RectInstance>{in});
      pass.set_pipeline(f.pipelines().rectangular_solid_pipeline);
      pass.set_bind_group(0, group.value(), {&offset, 1});
      pass.set_vertex_buffer(0, buffer, 0, buffer->size());
      pass.draw(4, 1, 0, 0);
    });
    ASSERT_TRUE(image.ok()) << image.error().to_string();
    bool moved = offset == 256;
    EXPECT_EQ(image->at(2, 4)[0], moved ? 0 : 255) << "offset " << offset;
    EXPECT_EQ(image->at(12, 4)[0], moved ? 255 : 0) << "offset " << offset;
  }
  EXPECT_TRUE(rig->errors().empty()) << rig->errors()[0];
}

// The reflected (set, binding) of every block, texture and sampler must be
// in the pipeline layout: the image program's texture group is missing here.
TEST(GlesLayer, PipelineWhoseLayoutLacksAReflectedBindingIsAValidationError) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  auto& device = rig->device();
  auto module = device.create_shader_module(shader_module_descriptor(ShaderProgram::Image, true));
  ASSERT_TRUE(module.ok());
  auto layout = device.create_pipeline_layout(
      {"daxo transform only",
       {rig->pipelines().mesh_transform_layout, rig->pipelines().mesh_transform_layout}});
  ASSERT_TRUE(layout.ok());
  gpu::RenderPipelineDescriptor pd;
  pd.label = "daxo mismatched image pipeline";
  pd.layout = layout.value();
  pd.vertex_module = module.value();
  pd.vertex_entry = "vs_main";
  pd.fragment_module = module.value();
  pd.fragment_entry = "fs_rgba";
  pd.buffers = {image_instance_layout()};
  auto pipeline = device.create_render_pipeline(pd);
  ASSERT_FALSE(pipeline.ok());
  EXPECT_NE(pipeline.error().to_string().find("page_texture"), std::string::npos)
      << pipeline.error().to_string();
  ASSERT_EQ(rig->errors().size(), 1u);
  EXPECT_EQ(rig->errors()[0].rfind("Validation Error", 0), 0u);
}

// Restores one environment variable when it goes out of scope.
class EnvRestore {
 public:
  explicit EnvRestore(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvRestore() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BackendChoice, GlVariableAndForceGlOverrideOpenTheOpenGlEsBackEnd) {
  ASSERT_NE(gles_test_instance(), nullptr);
  EnvRestore backend(gpu::kBackendVariable);
  EnvRestore force("DAXO_FORCE_GL");

  setenv(gpu::kBackendVariable, "GL", 1);
  unsetenv("DAXO_FORCE_GL");
  auto by_variable = gpu::create_instance_from_environment();
  ASSERT_TRUE(by_variable.ok()) << by_variable.error().to_string();
  EXPECT_EQ(by_variable.value()->backend(), gpu::Backend::Gl);

  unsetenv(gpu::kBackendVariable);
  setenv("DAXO_FORCE_GL", "true", 1);
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  gpu::apply_force_gl_override(err);
  std::rewind(err);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  std::fclose(err);
  EXPECT_EQ(std::string(line), gpu::force_gl_notice());
  ASSERT_NE(std::getenv(gpu::kBackendVariable), nullptr);
  EXPECT_STREQ(std::getenv(gpu::kBackendVariable), "gl");
  auto forced = gpu::create_instance_from_environment();
  ASSERT_TRUE(forced.ok()) << forced.error().to_string();
  EXPECT_EQ(forced.value()->backend(), gpu::Backend::Gl);
}

}  // namespace
}  // namespace daxo::renderer
