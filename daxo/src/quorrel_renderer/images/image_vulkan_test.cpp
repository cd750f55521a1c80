// A real upload on the Vulkan back end (lavapipe in CI): the page texture,
// read back, holds each image at its placement with the one-pixel edge
// border around it, and an oversized image's direct texture holds its pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "quorrel_renderer/gpu/tests/test_instances.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"
#include "quorrel_renderer/images/image_assets.hpp"

namespace daxo::images {
namespace {

using gpu::testing::vulkan_test_instance;

// Pixel (x, y) of an image gets the bytes (seed + x, seed + y, seed, 255).
ImageSource patterned(std::uint64_t id, std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  // The pixels are tightly packed RGBA rows, top row first, without padding between rows. The
  // casts wrap modulo 256, so in an image 2046 pixels wide with seed 0 the first byte is 0 again
  // at x = 256.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      pixels->insert(pixels->end(),
                     {static_cast<std::uint8_t>(seed + x), static_cast<std::uint8_t>(seed + y), seed, 255});
    }
  }
  ImageSource s;
  s.id = id;
  s.width = w;
  s.height = h;
  s.pixels = pixels;
  return s;
}

// Cuts one pixel's four bytes out of a packed RGBA buffer whose rows are `width` pixels long:
// width 5, x 2, y 1 starts at byte (5 + 2) * 4 = 28. It serves both the page and the source
// images, so each caller passes that buffer's own width.
std::vector<std::uint8_t> texel(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x,
                                std::uint32_t y) {
  auto at = rgba.begin() + (static_cast<std::size_t>(y) * width + x) * 4;
  return {at, at + 4};
}

TEST(ImageUploadVulkan, PixelsLandWhereThePlacementSays) {
  auto instance = vulkan_test_instance();
  ASSERT_NE(instance, nullptr) << "no Vulkan instance (lavapipe expected)";
  auto adapter = instance->request_adapter({})->poll();
  ASSERT_TRUE(adapter.has_value() && adapter->ok())
      << (adapter && !adapter->ok() ? adapter->error().to_string() : "");
  auto device_r = adapter->value()->request_device({"daxo device", gpu::Limits{}})->poll();
  ASSERT_TRUE(device_r.has_value() && device_r->ok());
  auto device = device_r->value();
  // The handler holds shared copies of the list and its mutex, so both live as long as the handler
  // does, even past the end of this test body.
  auto errors = std::make_shared<std::vector<std::string>>();
  auto errors_mutex = std::make_shared<std::mutex>();
  device->set_uncaptured_error_handler([errors, errors_mutex](const gpu::GpuError& e) {
    std::lock_guard<std::mutex> lock(*errors_mutex);
    errors->push_back(e.display());
  });

  auto layout = device->create_bind_group_layout(
      {"daxo image bind group layout",
       {{0, gpu::shader_stage::FRAGMENT, gpu::BindingKind::SampledTexture, false, 0},
        {1, gpu::shader_stage::FRAGMENT, gpu::BindingKind::FilteringSampler, false, 0}}});
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  gpu::SamplerDescriptor sd;
  sd.label = "daxo linear image sampler";
  sd.mag_filter = gpu::FilterMode::Linear;
  sd.min_filter = gpu::FilterMode::Linear;
  auto sampler = device->create_sampler(sd);
  ASSERT_TRUE(sampler.ok()) << sampler.error().to_string();

  auto queue = device->queue();
  GpuImageCaches caches = GpuImageCaches::for_device_limit(device->limits().max_texture_dimension_2d);
  // The third image is 2046 pixels wide, chosen against this page size. A larger page might take
  // it in, and the direct texture would then go untested.
  ASSERT_EQ(caches.page_size, 2048u);
  ImageGpu g{*device, *queue, layout.value(), sampler.value(), 1};
  // The seeds keep the two small images apart: the first byte runs from 10 to 12 in image 1 and
  // from 100 to 104 in image 2, so swapped or overlapping placements cannot pass.
  std::vector<ImageSource> images{patterned(1, 3, 2, 10), patterned(2, 5, 4, 100), patterned(3, 2046, 1, 0)};
  PrepareImagesOptions options;
  options.image_epoch = 1;
  auto result = prepare_image_assets(caches, g, images, options);
  // The streamed message is evaluated only when the assertion fails, so front() is not called on
  // an empty list.
  ASSERT_TRUE(result.errors.empty()) << result.errors.front().to_string();
  queue->submit({});
  ASSERT_TRUE(device->wait(std::nullopt).ok());

  // The two small images share one page, and the oversized one must not add another.
  ASSERT_EQ(caches.pages.size(), 1u);
  auto page = device->read_texture_rgba8(caches.pages[0].texture);
  ASSERT_TRUE(page.ok()) << page.error().to_string();
  const std::uint32_t size = caches.page_size;

  for (std::size_t i = 0; i < 2; ++i) {
    const ImageSource& image = images[i];
    SCOPED_TRACE("image " + std::to_string(image.id));
    auto binding = find_image_binding(caches, image.id);
    ASSERT_TRUE(binding.has_value() && binding->in_page);
    // The placement's top-left corner in page pixels.
    const auto left = static_cast<std::uint32_t>(std::lround(binding->uv[0] * size));
    // The uv values are fractions of the page side; rounding after the multiplication removes the
    // float error before they serve as pixel indices.
    const auto top = static_cast<std::uint32_t>(std::lround(binding->uv[1] * size));
    // The far uv edge is exclusive and leaves the border out: an image 3 pixels wide at column
    // `left` ends at left + 3.
    EXPECT_EQ(std::lround(binding->uv[2] * size), left + image.width);
    EXPECT_EQ(std::lround(binding->uv[3] * size), top + image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        ASSERT_EQ(texel(*page, size, left + x, top + y), texel(*image.pixels, image.width, x, y))
            << "at " << x << "," << y;
      }
    }
    // The border repeats the edge pixels: the corners and a side.
    EXPECT_EQ(texel(*page, size, left - 1, top - 1), texel(*image.pixels, image.width, 0, 0));
    // For image 1 this is the page pixel at (left + 3, top + 2), which must repeat image pixel (2,
    // 1), the bytes 12, 11, 10, 255.
    EXPECT_EQ(texel(*page, size, left + image.width, top + image.height),
              texel(*image.pixels, image.width, image.width - 1, image.height - 1));
    EXPECT_EQ(texel(*page, size, left + image.width, top),
              texel(*image.pixels, image.width, image.width - 1, 0));
  }

  // Too large for a page: a direct texture of its own with its pixels.
  auto direct = find_image_binding(caches, 3);
  ASSERT_TRUE(direct.has_value());
  EXPECT_FALSE(direct->in_page);
  const DirectImage& d = caches.direct_map.at(3);
  auto pixels = device->read_texture_rgba8(d.texture);
  ASSERT_TRUE(pixels.ok()) << pixels.error().to_string();
  // Comparing whole buffers also checks the size, 2046 * 1 * 4 = 8184 bytes, so padding in the
  // read-back would fail here.
  EXPECT_EQ(*pixels, *images[2].pixels);

  std::lock_guard<std::mutex> lock(*errors_mutex);
  EXPECT_TRUE(errors->empty()) << errors->front();
}

}  // namespace
}  // namespace daxo::images
