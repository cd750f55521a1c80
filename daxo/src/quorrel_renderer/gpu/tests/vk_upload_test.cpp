// Queue writes through the upload ring and resource memory through the
// sub-allocator, on the Vulkan back end (lavapipe here), with small rings and
// blocks so that wrapping, growing and one-off staging all happen.
#include <gtest/gtest.h>

#include <cstring>

#include "quorrel_base/env.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"
#include "quorrel_renderer/gpu/tests/rig_test_support.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::renderer {
namespace {

using gpu::TextureFormat;
using test_support::rect_instance;
using test_support::set4;

constexpr std::uint64_t KiB = 1024;

std::unique_ptr<FrameRig> rig_with(const gpu::VulkanOptions& options, std::uint32_t w = 32,
                                   std::uint32_t h = 24) {
  auto instance = gpu::create_vulkan_instance(options);
  EXPECT_TRUE(instance.ok()) << (instance.ok() ? "" : instance.error().to_string());
  if (!instance) return nullptr;
  return test_support::make_rig_on(instance.value(), "lavapipe", {TextureFormat::Rgba8UnormSrgb}, w, h);
}

gpu::VulkanOptions ring_options(std::uint64_t ring, std::uint64_t ring_max) {
  gpu::VulkanOptions o;
  o.memory_block_size = 1ull << 20;
  o.staging_ring_size = ring;
  o.staging_ring_max_size = ring_max;
  return o;
}

std::shared_ptr<gpu::Texture> texture(FrameRig& rig, std::uint32_t w, std::uint32_t h, std::uint32_t usage,
                                      TextureFormat format = TextureFormat::Rgba8Unorm) {
  gpu::TextureDescriptor d;
  d.label = "daxo upload test texture";
  d.size = {w, h, 1};
  d.format = format;
  d.usage = usage;
  auto t = rig.device().create_texture(d);
  EXPECT_TRUE(t.ok());
  return t.ok() ? t.value() : nullptr;
}

// RGBA8 texels that differ per frame and per texel.
std::vector<std::uint8_t> pattern(std::uint32_t frame, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(frame * 37 + i * 11 + (i >> 8));
  return out;
}

// Every frame rewrites the same instance buffer and the same source texture
// and submits without waiting, so earlier frames are still in flight while
// the small ring wraps; each frame's copy and draw must still see its own
// data. All results are read back at the end.
TEST(VulkanUploads, ManyFramesOfWritesInFlightKeepTheirOwnData) {
  auto rig = rig_with(ring_options(32 * KiB, 32 * KiB));
  ASSERT_NE(rig, nullptr);
  auto& r = rig->renderer();
  const std::uint32_t tw = 48, th = 48;  // 9 KiB per texture write
  auto source = texture(*rig, tw, th, gpu::texture_usage::COPY_DST | gpu::texture_usage::COPY_SRC);
  const float full[4] = {0, 0, 32, 24};
  auto instances = rig->upload_records(std::vector<RectInstance>{rect_instance(32, 24, full, 0)});
  auto transform = rig->full_transform();
  r.queue->write_buffer(r.transform_table.buffer, 0,
                        {reinterpret_cast<const std::uint8_t*>(&transform), sizeof transform});

  const std::uint32_t frames = 48;
  std::vector<std::shared_ptr<gpu::Texture>> copies, targets;
  for (std::uint32_t f = 0; f < frames; ++f) {
    auto texels = pattern(f, tw, th);
    r.queue->write_texture(source, 0, 0, texels, tw * 4, {tw, th, 1});
    auto in = rect_instance(32, 24, full, 0);
    set4(in.fill, f & 1, (f >> 1) & 1, (f >> 2) & 1, 1);
    r.queue->write_buffer(instances, 0, {reinterpret_cast<const std::uint8_t*>(&in), sizeof in});

    copies.push_back(texture(*rig, tw, th, gpu::texture_usage::COPY_DST | gpu::texture_usage::COPY_SRC));
    targets.push_back(texture(*rig, 32, 24,
                              gpu::texture_usage::RENDER_ATTACHMENT | gpu::texture_usage::COPY_SRC,
                              TextureFormat::Rgba8UnormSrgb));
    auto view = targets.back()->create_view({});
    ASSERT_TRUE(view.ok());
    auto encoder = rig->device().create_command_encoder("daxo upload test");
    encoder->copy_texture_to_texture(source, copies.back(), {tw, th, 1});
    {
      auto pass = encoder->begin_render_pass("daxo upload test pass", {view.value(), gpu::Color{0, 0, 0, 0}});
      pass->set_pipeline(rig->pipelines().rectangular_solid_pipeline);
      rig->bind_transform(*pass, 0);
      pass->set_vertex_buffer(0, instances, 0, instances->size());
      pass->draw(4, 1, 0, 0);
      pass->end();
    }
    r.queue->submit({encoder->finish()});
  }
  ASSERT_TRUE(rig->device().wait(std::nullopt).ok());
  for (std::uint32_t f = 0; f < frames; ++f) {
    auto copied = rig->device().read_texture_rgba8(copies[f]);
    ASSERT_TRUE(copied.ok());
    EXPECT_TRUE(copied.value() == pattern(f, tw, th)) << "texture write of frame " << f;
    auto drawn = rig->device().read_texture_rgba8(targets[f]);
    ASSERT_TRUE(drawn.ok());
    const std::uint8_t* px = &drawn.value()[(10 * 32 + 10) * 4];
    EXPECT_EQ(px[0], (f & 1) * 255) << "buffer write of frame " << f;
    EXPECT_EQ(px[1], ((f >> 1) & 1) * 255) << "buffer write of frame " << f;
    EXPECT_EQ(px[2], ((f >> 2) & 1) * 255) << "buffer write of frame " << f;
  }
  auto stats = gpu::vulkan_device_stats(rig->device());
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->staging_ring_capacity, 32 * KiB);
  EXPECT_EQ(stats->staging_ring_grows, 0u);
  EXPECT_TRUE(rig->errors().empty());
  // Everything finished: nothing is held in the ring any more after a poll.
  rig->device().poll();
  EXPECT_EQ(gpu::vulkan_device_stats(rig->device())->staging_ring_used_bytes, 0u);
}

// A write larger than the ring's maximum goes through a staging buffer of its
// own; one that fills the ring within a frame (nothing can be retired) makes
// the ring grow. Later writes in the same frame still land after earlier ones.
TEST(VulkanUploads, OversizedWritesAndFullFramesStillArriveInOrder) {
  auto rig = rig_with(ring_options(16 * KiB, 64 * KiB));
  ASSERT_NE(rig, nullptr);
  auto& r = rig->renderer();
  const std::uint32_t big = 160;  // 100 KiB: beyond the 64 KiB maximum
  auto large = texture(*rig, big, big, gpu::texture_usage::COPY_DST);
  r.queue->write_texture(large, 0, 0, pattern(1, big, big), big * 4, {big, big, 1});
  auto stats = gpu::vulkan_device_stats(rig->device());
  EXPECT_EQ(stats->one_off_staging_buffers, 1u);

  // Four 12 KiB writes in one frame into a 16 KiB ring, the last two into the
  // same texture: the second of those must win.
  const std::uint32_t s = 56;  // 56 * 56 * 4 = 12.25 KiB
  std::vector<std::shared_ptr<gpu::Texture>> small;
  for (int i = 0; i < 3; ++i) small.push_back(texture(*rig, s, s, gpu::texture_usage::COPY_DST));
  r.queue->write_texture(small[0], 0, 0, pattern(10, s, s), s * 4, {s, s, 1});
  r.queue->write_texture(small[1], 0, 0, pattern(11, s, s), s * 4, {s, s, 1});
  r.queue->write_texture(small[2], 0, 0, pattern(12, s, s), s * 4, {s, s, 1});
  r.queue->write_texture(small[2], 0, 0, pattern(13, s, s), s * 4, {s, s, 1});
  stats = gpu::vulkan_device_stats(rig->device());
  EXPECT_GE(stats->staging_ring_grows, 1u);
  EXPECT_GT(stats->staging_ring_capacity, 16 * KiB);
  EXPECT_LE(stats->staging_ring_capacity, 64 * KiB);
  EXPECT_EQ(stats->one_off_staging_buffers, 1u);
  r.queue->submit({});
  ASSERT_TRUE(rig->device().wait(std::nullopt).ok());

  auto back = rig->device().read_texture_rgba8(large);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.value() == pattern(1, big, big));
  const int expected[3] = {10, 11, 13};
  for (int i = 0; i < 3; ++i) {
    auto px = rig->device().read_texture_rgba8(small[i]);
    ASSERT_TRUE(px.ok());
    EXPECT_TRUE(px.value() == pattern(expected[i], s, s)) << "texture " << i;
  }
  // A sub-rectangle written later keeps the rest of the texture.
  std::vector<std::uint8_t> patch(8 * 4 * 4, 7);
  r.queue->write_texture(small[0], 4, 6, patch, 8 * 4, {8, 4, 1});
  r.queue->submit({});
  auto patched = rig->device().read_texture_rgba8(small[0]);
  ASSERT_TRUE(patched.ok());
  auto want = pattern(10, s, s);
  for (std::uint32_t y = 6; y < 10; ++y) {
    for (std::uint32_t x = 4; x < 12; ++x) std::memset(&want[(y * s + x) * 4], 7, 4);
  }
  EXPECT_TRUE(patched.value() == want);
  EXPECT_TRUE(rig->errors().empty());
}

// Resource memory comes from shared blocks, and a resource dropped while a
// staged write or a submission still uses it keeps its memory until the GPU
// is done with it.
TEST(VulkanMemory, ResourcesShareBlocksAndFreeOnlyAfterTheGpu) {
  auto rig = rig_with(ring_options(64 * KiB, 64 * KiB));
  ASSERT_NE(rig, nullptr);
  auto& r = rig->renderer();
  // The ring is made by the first write; count from after it.
  auto transform = rig->full_transform();
  r.queue->write_buffer(r.transform_table.buffer, 0,
                        {reinterpret_cast<const std::uint8_t*>(&transform), sizeof transform});
  ASSERT_TRUE(rig->device().wait(r.queue->submit({})).ok());
  auto before = *gpu::vulkan_device_stats(rig->device());
  std::vector<std::shared_ptr<gpu::Buffer>> buffers;
  for (int i = 0; i < 32; ++i) {
    auto b = rig->device().create_buffer(
        {"daxo memory test", 1000, gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST});
    ASSERT_TRUE(b.ok());
    buffers.push_back(b.value());
  }
  auto after = *gpu::vulkan_device_stats(rig->device());
  EXPECT_EQ(after.live_allocations, before.live_allocations + 32);
  EXPECT_LE(after.memory_blocks, before.memory_blocks + 1);  // not one memory object each
  EXPECT_EQ(after.dedicated_allocations, before.dedicated_allocations);

  std::vector<std::uint8_t> bytes(1000, 1);
  r.queue->write_buffer(buffers[0], 0, bytes);
  buffers.clear();  // 31 are freed now; the written one waits for its submit
  auto dropped = *gpu::vulkan_device_stats(rig->device());
  EXPECT_EQ(dropped.live_allocations, before.live_allocations + 1);
  auto submission = r.queue->submit({});
  ASSERT_TRUE(rig->device().wait(submission).ok());
  auto done = *gpu::vulkan_device_stats(rig->device());
  EXPECT_EQ(done.live_allocations, before.live_allocations);

  // A texture of half a block or more gets memory of its own.
  auto big = texture(*rig, 512, 512, gpu::texture_usage::COPY_DST);  // 1 MiB
  EXPECT_EQ(gpu::vulkan_device_stats(rig->device())->dedicated_allocations, before.dedicated_allocations + 1);
  big.reset();
  EXPECT_EQ(gpu::vulkan_device_stats(rig->device())->dedicated_allocations, before.dedicated_allocations);
  EXPECT_TRUE(rig->errors().empty());
}

// Out of device memory is the layer's recoverable out-of-memory error, and
// the device goes on working for smaller resources.
TEST(VulkanMemory, OutOfDeviceMemoryIsARecoverableError) {
  auto options = ring_options(64 * KiB, 64 * KiB);
  options.refuse_memory = [](std::uint64_t bytes) { return bytes > (8ull << 20); };
  auto rig = rig_with(options);
  ASSERT_NE(rig, nullptr);
  auto huge = rig->device().create_texture(
      {"daxo too large", {2048, 2048, 1}, 1, 1, TextureFormat::Rgba8Unorm, gpu::texture_usage::COPY_DST, {}});
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().to_string().find("VK_ERROR_OUT_OF_DEVICE_MEMORY"), std::string::npos);
  ASSERT_EQ(rig->errors().size(), 1u);
  EXPECT_EQ(rig->errors()[0].rfind("Out of Memory: ", 0), 0u) << rig->errors()[0];
  auto err = take_render_error(rig->renderer().context.error_slot);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->recoverable);
  auto fine = texture(*rig, 64, 64, gpu::texture_usage::COPY_DST);
  EXPECT_NE(fine, nullptr);
}

// With the validation layer on (as in every test run), a call the layer
// passes through unchecked but Vulkan forbids reaches the device's error
// handler as a validation error that does not end rendering (the render
// error slot stays empty), and is kept for the test programs' check (taken
// here so this run stays green).
TEST(VulkanValidation, LayerMessagesReachTheErrorHandlerAsValidationErrors) {
  if (!env_switch_on("DAXO_GPU_VALIDATION")) GTEST_SKIP() << "validation layer switched off";
  auto rig = rig_with(gpu::VulkanOptions{});
  ASSERT_NE(rig, nullptr);
  (void)gpu::take_vulkan_validation_messages();
  gpu::SamplerDescriptor bad;
  bad.label = "daxo inverted lod range";
  bad.lod_min_clamp = 4;
  bad.lod_max_clamp = 1;
  (void)rig->device().create_sampler(bad);
  auto messages = gpu::take_vulkan_validation_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages[0].find("maxLod"), std::string::npos) << messages[0];
  ASSERT_FALSE(rig->errors().empty());
  EXPECT_EQ(rig->errors()[0].rfind("Validation Error: ", 0), 0u) << rig->errors()[0];
  EXPECT_FALSE(take_render_error(rig->renderer().context.error_slot).has_value());
}

}  // namespace
}  // namespace daxo::renderer
