// The image step against the recording fake: page packing and placement
// reuse, direct textures for what does not go into a page, shared textures,
// and the pixel helpers behind the uploads.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/gpu/fake.hpp"
#include "quorrel_renderer/images/image_assets.hpp"

namespace daxo::images {
namespace {

// A fake device whose largest texture side is `max_side`, with the image
// bind group layout and the linear sampler the image step binds.
struct FakeImageGpu {
  std::shared_ptr<gpu::fake::FakeWorld> world = std::make_shared<gpu::fake::FakeWorld>();
  std::shared_ptr<gpu::Device> device;
  std::shared_ptr<gpu::Queue> queue;
  std::shared_ptr<gpu::BindGroupLayout> layout;
  std::shared_ptr<gpu::Sampler> sampler;
  GpuImageCaches caches;

  explicit FakeImageGpu(std::uint32_t max_side = 2048) {
    auto instance = gpu::fake::make_fake_instance(world);
    auto adapter = instance->request_adapter({})->poll()->value();
    gpu::Limits limits;
    limits.max_texture_dimension_2d = max_side;
    device = adapter->request_device({"daxo device", limits})->poll()->value();
    queue = device->queue();
    layout = device
                 ->create_bind_group_layout(
                     {"daxo image bind group layout",
                      {{0, gpu::shader_stage::FRAGMENT, gpu::BindingKind::SampledTexture, false, 0},
                       {1, gpu::shader_stage::FRAGMENT, gpu::BindingKind::FilteringSampler, false, 0}}})
                 .value();
    gpu::SamplerDescriptor sd;
    sd.label = "daxo linear image sampler";
    sampler = device->create_sampler(sd).value();
    caches = GpuImageCaches::for_device_limit(device->limits().max_texture_dimension_2d);
    calls_since_setup();
  }

  PrepareImagesResult prepare(const std::vector<ImageSource>& images, std::uint64_t epoch,
                              const SharedTextureSnapshot* snapshot = nullptr, std::uint64_t context_id = 1) {
    ImageGpu g{*device, *queue, layout, sampler, context_id};
    PrepareImagesOptions options;
    options.image_epoch = epoch;
    options.snapshot = snapshot;
    options.metrics = true;
    return prepare_image_assets(caches, g, images, options);
  }

  // The calls recorded since the last time this was asked.
  std::vector<std::string> calls_since_setup() { return world->recording.calls_since(seen_); }

  std::size_t seen_ = 0;
};

using gpu::fake::count_with_prefix;

ImageSource solid(std::uint64_t id, std::uint32_t w, std::uint32_t h, std::uint8_t value = 200) {
  ImageSource s;
  s.id = id;
  s.width = w;
  s.height = h;
  s.pixels = std::make_shared<const std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * 4, value);
  return s;
}

TEST(ImagePages, SmallImagesShareOnePageAlongAShelf) {
  FakeImageGpu f;
  auto r = f.prepare({solid(1, 10, 4), solid(2, 6, 8)}, 7);
  EXPECT_TRUE(r.resources_changed);
  EXPECT_TRUE(r.errors.empty());

  auto calls = f.calls_since_setup();
  EXPECT_EQ(count_with_prefix(calls, "create_texture daxo image texture page"), 1u);
  // Padded rectangles: 12 x 6 at (1, 1), then 8 x 10 right of it at (13, 1).
  EXPECT_EQ(count_with_prefix(calls, "write_texture daxo image texture page 1 1 288"), 1u);
  EXPECT_EQ(count_with_prefix(calls, "write_texture daxo image texture page 13 1 320"), 1u);

  const auto& tex = f.world->recording.textures.back();
  EXPECT_EQ(tex.size.width, 2048u);
  EXPECT_EQ(tex.size.height, 2048u);
  EXPECT_EQ(tex.format, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(tex.usage, gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST);
  EXPECT_EQ(tex.mip_level_count, 1u);
  const auto& group = f.world->recording.bind_groups.back();
  EXPECT_EQ(group.label, "daxo linear image bind group");
  ASSERT_EQ(group.entries.size(), 2u);
  EXPECT_NE(group.entries[0].texture_view, nullptr);
  EXPECT_EQ(group.entries[1].sampler, f.sampler);

  ASSERT_EQ(f.caches.pages.size(), 1u);
  const auto& page = f.caches.pages[0];
  EXPECT_EQ(page.shelf_x, 1u + 12 + 8);
  EXPECT_EQ(page.shelf_top, 1u);
  EXPECT_EQ(page.shelf_height, 10u);
  EXPECT_EQ(page.last_used_epoch, 7u);

  // The coordinates cover the image without its border.
  auto b = find_image_binding(f.caches, 2);
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->in_page);
  EXPECT_EQ(b->bind_group, page.bind_group);
  EXPECT_FLOAT_EQ(b->uv[0], 14.0f / 2048);
  EXPECT_FLOAT_EQ(b->uv[1], 2.0f / 2048);
  EXPECT_FLOAT_EQ(b->uv[2], 20.0f / 2048);
  EXPECT_FLOAT_EQ(b->uv[3], 10.0f / 2048);
  EXPECT_EQ(f.caches.counters.page_uploads, 2u);
}

TEST(ImagePages, APlacedImageIsStampedNotUploadedAgain) {
  FakeImageGpu f;
  f.prepare({solid(1, 10, 4), solid(2, 6, 8)}, 1);
  f.calls_since_setup();
  auto r = f.prepare({solid(2, 6, 8), solid(1, 10, 4)}, 9);
  EXPECT_FALSE(r.resources_changed);
  EXPECT_TRUE(f.calls_since_setup().empty());
  EXPECT_EQ(f.caches.pages[0].last_used_epoch, 9u);
  EXPECT_EQ(f.caches.counters.page_reuses, 2u);
  EXPECT_EQ(f.caches.counters.page_uploads, 2u);
}

TEST(ImagePages, NewShelvesAndFurtherPagesLeaveFullShelvesAsTheyWere) {
  FakeImageGpu f(64);  // 64-pixel pages
  ASSERT_EQ(f.caches.page_size, 64u);
  // Padded 32 x 22 each: the second would end at x 33 + 32 = 65 > 64, so it
  // starts a new shelf at y 1 + 22.
  f.prepare({solid(1, 30, 20), solid(2, 30, 20)}, 1);
  ASSERT_EQ(f.caches.pages.size(), 1u);
  EXPECT_EQ(f.caches.page_map.at(2).page_index, 0u);
  EXPECT_FLOAT_EQ(f.caches.page_map.at(2).uv[1], 24.0f / 64);
  EXPECT_EQ(f.caches.pages[0].shelf_top, 23u);
  EXPECT_EQ(f.caches.pages[0].shelf_x, 33u);

  // 40 tall cannot go on this shelf (23 + 42 > 64) nor on a new one
  // (23 + 22 + 42 > 64): a second page takes it and the first is untouched.
  const auto before = f.caches.pages[0];
  f.prepare({solid(3, 10, 40)}, 2);
  ASSERT_EQ(f.caches.pages.size(), 2u);
  EXPECT_EQ(f.caches.page_map.at(3).page_index, 1u);
  EXPECT_EQ(f.caches.pages[0].shelf_x, before.shelf_x);
  EXPECT_EQ(f.caches.pages[0].shelf_top, before.shelf_top);
  EXPECT_EQ(f.caches.pages[0].shelf_height, before.shelf_height);
  EXPECT_EQ(f.caches.pages[0].last_used_epoch, 1u);

  // A small one still fits the first page's open shelf.
  f.prepare({solid(4, 4, 4)}, 3);
  EXPECT_EQ(f.caches.page_map.at(4).page_index, 0u);
  EXPECT_EQ(f.caches.pages[0].shelf_x, 39u);
}

TEST(ImagePages, SizeAtThePageEdge) {
  struct Case {
    std::uint32_t w, h;
    bool in_page;
  };
  // 2045 + 3 = 2048 fits an empty page; one more pixel in either side does not.
  for (const Case& c : {Case{2045, 2045, true}, Case{2046, 1, false}, Case{1, 2046, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    FakeImageGpu f;
    f.prepare({solid(1, c.w, c.h)}, 1);
    auto b = find_image_binding(f.caches, 1);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->in_page, c.in_page);
    EXPECT_EQ(f.caches.counters.page_fail_too_large, c.in_page ? 0u : 1u);
    EXPECT_EQ(f.caches.pages.size(), c.in_page ? 1u : 0u);
    if (!c.in_page) {
      const auto& d = f.caches.direct_map.at(1);
      EXPECT_EQ(d.width, c.w);
      EXPECT_EQ(d.keep, 1u);
      EXPECT_EQ(d.byte_size, std::uint64_t{c.w} * c.h * 4);
      EXPECT_EQ(count_with_prefix(f.calls_since_setup(), "create_texture daxo image texture page"), 0u);
    }
  }
}

TEST(ImagePages, TheNinthPageIsNeverCreated) {
  FakeImageGpu f(64);
  std::vector<ImageSource> images;
  for (std::uint64_t id = 1; id <= 10; ++id) images.push_back(solid(id, 61, 61));  // one per page
  auto r = f.prepare(images, 1);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(f.caches.pages.size(), 8u);
  EXPECT_EQ(count_with_prefix(f.calls_since_setup(), "create_texture daxo image texture page"), 8u);
  EXPECT_EQ(f.caches.counters.page_fail_full, 2u);
  EXPECT_EQ(f.caches.direct_map.size(), 2u);
  EXPECT_FALSE(find_image_binding(f.caches, 9)->in_page);
  EXPECT_TRUE(find_image_binding(f.caches, 8)->in_page);
}

TEST(ImagePages, AnImagePlacedInAPageLosesItsDirectTexture) {
  // Pages full: image 9 gets a direct texture. After the pages are dropped
  // by the sweep it is placed in a new page, and its direct texture goes in
  // the same frame.
  FakeImageGpu f(64);
  std::vector<ImageSource> images;
  for (std::uint64_t id = 1; id <= 9; ++id) images.push_back(solid(id, 61, 61));
  f.prepare(images, 1);
  ASSERT_EQ(f.caches.direct_map.count(9), 1u);

  ImageCacheLimits limits;
  limits.retention_epochs = 5;
  auto sweep = sweep_gpu_image_caches(f.caches, {9}, 10, limits);
  ASSERT_TRUE(sweep.pages_reset);
  EXPECT_EQ(f.caches.page_generation, 2u);

  auto r = f.prepare({solid(9, 61, 61)}, 11);
  EXPECT_TRUE(r.resources_changed);
  EXPECT_EQ(f.caches.direct_map.count(9), 0u);
  EXPECT_TRUE(find_image_binding(f.caches, 9)->in_page);
}

TEST(ImagePages, APageHitDropsADirectTextureOfTheSameId) {
  FakeImageGpu f;
  f.prepare({solid(1, 8, 8)}, 1);
  f.caches.direct_map[1] = DirectImage{};  // left over from an earlier life of the id
  auto r = f.prepare({solid(1, 8, 8)}, 2);
  EXPECT_TRUE(r.resources_changed);
  EXPECT_TRUE(f.caches.direct_map.empty());
  EXPECT_EQ(f.caches.counters.page_reuses, 1u);
}

TEST(DirectImages, OversizedImagesAreDownscaledWithTheWarning) {
  static std::vector<std::string>* lines = new std::vector<std::string>();
  lines->clear();
  log::set_sink([](std::string_view line) { lines->emplace_back(line); });
  log::set_filter("daxo::quorrel_renderer::runtime=warn");

  FakeImageGpu f(64);
  f.prepare({solid(77, 160, 40)}, 3);
  log::set_filter("off");
  log::set_sink(nullptr);

  const auto& d = f.caches.direct_map.at(77);
  EXPECT_EQ(d.width, 64u);
  EXPECT_EQ(d.height, 16u);
  EXPECT_EQ(d.byte_size, 64u * 16 * 4);
  EXPECT_EQ(d.last_used_epoch, 3u);
  auto calls = f.calls_since_setup();
  EXPECT_EQ(count_with_prefix(calls, "write_texture daxo image texture 0 0 4096"), 1u);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_NE(lines->front().find("Downscaling image id=77 from 160x40 to 64x16 to satisfy GPU texture limits "
                                "(max 64x64)"),
            std::string::npos);
  EXPECT_EQ(f.caches.counters.direct_uploads, 1u);
}

TEST(DirectImages, FittedSizeFollowsTheSmallerScale) {
  using Size = std::array<std::uint32_t, 2>;
  EXPECT_EQ(fitted_texture_size(10000, 2500, 4096), (Size{4096, 1024}));
  EXPECT_EQ(fitted_texture_size(4096, 4096, 4096), (Size{4096, 4096}));
  EXPECT_EQ(fitted_texture_size(0, 0, 4096), (Size{1, 1}));
  // A sliver: the short side rounds to 0 and becomes 1.
  EXPECT_EQ(fitted_texture_size(100000, 1, 1000), (Size{1000, 1}));
  // The scale never goes below 0.0001.
  EXPECT_EQ(fitted_texture_size(4000000000u, 10, 2), (Size{2, 1}));
  EXPECT_EQ(
      downscale_warning(5, 10000, 2500, 4096, 1024, 4096),
      "Downscaling image id=5 from 10000x2500 to 4096x1024 to satisfy GPU texture limits (max 4096x4096)");
}

TEST(DirectImages, AnExistingDirectTextureIsOnlyStamped) {
  FakeImageGpu f;
  f.prepare({solid(1, 2046, 1)}, 1);
  f.calls_since_setup();
  auto r = f.prepare({solid(1, 2046, 1)}, 4);
  EXPECT_FALSE(r.resources_changed);
  EXPECT_TRUE(f.calls_since_setup().empty());
  EXPECT_EQ(f.caches.direct_map.at(1).last_used_epoch, 4u);
  EXPECT_EQ(f.caches.counters.direct_uploads, 1u);
}

TEST(DirectImages, EmptyPixelsGetATransparentTextureOfTheirSize) {
  FakeImageGpu f;
  ImageSource empty = solid(3, 5, 2);
  empty.pixels = std::make_shared<const std::vector<std::uint8_t>>();
  auto r = f.prepare({empty}, 1);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(f.caches.counters.page_fail_empty_pixels, 1u);
  ASSERT_EQ(f.caches.direct_map.count(3), 1u);
  // The write covers the whole 5 x 2 texture instead of reading past an
  // empty buffer.
  EXPECT_EQ(count_with_prefix(f.calls_since_setup(), "write_texture daxo image texture 0 0 40"), 1u);
}

TEST(DirectImages, CountersStayAtZeroWithMetricsOff) {
  FakeImageGpu f;
  ImageGpu g{*f.device, *f.queue, f.layout, f.sampler, 1};
  PrepareImagesOptions options;
  options.image_epoch = 1;
  prepare_image_assets(f.caches, g, {solid(1, 4, 4), solid(2, 2046, 1)}, options);
  EXPECT_EQ(f.caches.counters.page_uploads, 0u);
  EXPECT_EQ(f.caches.counters.direct_uploads, 0u);
  EXPECT_EQ(f.caches.counters.page_fail_too_large, 0u);
  EXPECT_EQ(f.caches.direct_map.size(), 1u);
  EXPECT_EQ(f.caches.page_map.size(), 1u);
}

// A device that refuses to create textures with a given label and passes
// everything else to the fake.
class RefusingDevice final : public gpu::fake::ForwardingDevice {
 public:
  RefusingDevice(std::shared_ptr<gpu::Device> inner, std::string refused)
      : ForwardingDevice(std::move(inner)), refused_(std::move(refused)) {}

  Result<std::shared_ptr<gpu::Texture>> create_texture(const gpu::TextureDescriptor& d) override {
    if (d.label == refused_) return make_error_static("out of texture memory");
    return ForwardingDevice::create_texture(d);
  }

 private:
  std::string refused_;
};

TEST(ImageGpuFailures, APageThatCannotBeMadeSendsTheImageToADirectTexture) {
  FakeImageGpu f;
  RefusingDevice device(f.device, "daxo image texture page");
  ImageGpu g{device, *f.queue, f.layout, f.sampler, 1};
  PrepareImagesOptions options;
  options.image_epoch = 1;
  auto r = prepare_image_assets(f.caches, g, {solid(1, 4, 4)}, options);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].to_string().find("out of texture memory"), std::string::npos);
  EXPECT_TRUE(f.caches.pages.empty());
  auto b = find_image_binding(f.caches, 1);
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->in_page);
}

TEST(ImageGpuFailures, ADirectTextureThatCannotBeMadeLeavesTheImageUnbound) {
  FakeImageGpu f;
  RefusingDevice device(f.device, "daxo image texture");
  ImageGpu g{device, *f.queue, f.layout, f.sampler, 1};
  PrepareImagesOptions options;
  options.image_epoch = 1;
  auto r = prepare_image_assets(f.caches, g, {solid(1, 2046, 1), solid(2, 4, 4)}, options);
  EXPECT_EQ(r.errors.size(), 1u);
  EXPECT_FALSE(find_image_binding(f.caches, 1).has_value());
  EXPECT_EQ(count_with_prefix(f.calls_since_setup(), "write_texture daxo image texture 0 0"), 0u);
  // The next image is still placed.
  EXPECT_TRUE(find_image_binding(f.caches, 2)->in_page);
}

TEST(SharedTextures, OnlyTexturesOfThisContextAreBound) {
  FakeImageGpu f;
  gpu::TextureDescriptor td;
  td.label = "daxo shared test texture";
  td.size = {32, 16, 1};
  td.usage = gpu::texture_usage::TEXTURE_BINDING;
  auto mine = f.device->create_texture(td).value();
  auto theirs = f.device->create_texture(td).value();

  SharedTextureSnapshot snapshot;
  snapshot.entries[500] = {1, mine};
  snapshot.entries[600] = {2, theirs};

  ImageSource a;  // no pixels: lives in shared texture 500
  a.id = 10;
  a.shared_handle = 500;
  ImageSource b;
  b.id = 11;
  b.shared_handle = 600;
  ImageSource c;
  c.id = 12;
  c.shared_handle = 700;  // not in the registry
  f.calls_since_setup();
  auto r = f.prepare({a, b, c}, 2, &snapshot, 1);
  EXPECT_TRUE(r.resources_changed);
  ASSERT_EQ(f.caches.direct_map.size(), 1u);
  const auto& d = f.caches.direct_map.at(10);
  EXPECT_EQ(d.source, DirectImageSource::SharedTexture);
  EXPECT_EQ(d.keep, 0u);
  EXPECT_EQ(d.byte_size, 0u);
  EXPECT_EQ(d.texture, mine);
  auto calls = f.calls_since_setup();
  EXPECT_EQ(count_with_prefix(calls, "create_bind_group daxo linear image bind group"), 1u);
  EXPECT_EQ(count_with_prefix(calls, "write_texture"), 0u);

  // Same texture next frame: stamped, no new bind group.
  r = f.prepare({a}, 3, &snapshot, 1);
  EXPECT_FALSE(r.resources_changed);
  EXPECT_TRUE(f.calls_since_setup().empty());
  EXPECT_EQ(f.caches.direct_map.at(10).last_used_epoch, 3u);

  // The handle now names another texture: the entry is replaced.
  auto replacement = f.device->create_texture(td).value();
  snapshot.entries[500] = {1, replacement};
  f.prepare({a}, 4, &snapshot, 1);
  EXPECT_EQ(f.caches.direct_map.at(10).texture, replacement);

  // Gone from the registry (or no frame synced): the entry goes.
  r = f.prepare({a}, 5, nullptr, 1);
  EXPECT_TRUE(r.resources_changed);
  EXPECT_TRUE(f.caches.direct_map.empty());
  EXPECT_FALSE(find_image_binding(f.caches, 10).has_value());
}

TEST(PixelHelpers, PaddedCopyRepeatsTheEdgePixels) {
  // 2 x 2 image with pixel values 1, 2 / 3, 4 (all four channels alike).
  std::vector<std::uint8_t> src;
  for (std::uint8_t v : {1, 2, 3, 4}) src.insert(src.end(), 4, v);
  auto out = padded_image_copy(src, 2, 2);
  ASSERT_EQ(out.size(), 4u * 4 * 4);
  std::vector<std::uint8_t> firsts;
  for (std::size_t i = 0; i < out.size(); i += 4) firsts.push_back(out[i]);
  EXPECT_EQ(firsts, (std::vector<std::uint8_t>{1, 1, 2, 2,  //
                                               1, 1, 2, 2,  //
                                               3, 3, 4, 4,  //
                                               3, 3, 4, 4}));
}

TEST(PixelHelpers, ShortBuffersReadAsTransparentInsteadOfPastTheirEnd) {
  // A 2 x 2 image that brings only its first pixel.
  std::vector<std::uint8_t> src(4, 9);
  auto out = padded_image_copy(src, 2, 2);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[0], 9);                // border of pixel (0, 0)
  EXPECT_EQ(out[(1 * 4 + 1) * 4], 9);  // pixel (0, 0)
  EXPECT_EQ(out[(1 * 4 + 2) * 4], 0);  // pixel (1, 0) is missing
  EXPECT_EQ(out[(2 * 4 + 1) * 4], 0);  // pixel (0, 1) is missing

  auto down = resample_nearest(src, 4, 4, 2, 2);
  ASSERT_EQ(down.size(), 16u);
  EXPECT_EQ(down[0], 9);
  EXPECT_EQ(down[4], 0);
}

TEST(PixelHelpers, NearestResampleTakesTheScaledSourcePixel) {
  // A 4 x 2 image of values 0..7 shrunk to 2 x 1 takes pixels (0, 0) and (2, 0).
  std::vector<std::uint8_t> src;
  for (std::uint8_t v = 0; v < 8; ++v) src.insert(src.end(), 4, v);
  auto out = resample_nearest(src, 4, 2, 2, 1);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 2);
  // 3 x 3 to 2 x 2: x * 3 / 2 -> columns 0 and 1, rows 0 and 1.
  src.clear();
  for (std::uint8_t v = 0; v < 9; ++v) src.insert(src.end(), 4, v);
  out = resample_nearest(src, 3, 3, 2, 2);
  std::vector<std::uint8_t> firsts{out[0], out[4], out[8], out[12]};
  EXPECT_EQ(firsts, (std::vector<std::uint8_t>{0, 1, 3, 4}));
}

TEST(ImageSources, DecodedImagesShareTheirPixels) {
  auto decoded = std::make_shared<quorrel_controller::DecodedImage>();
  decoded->id = 42;
  decoded->width = 2;
  decoded->height = 1;
  decoded->rgba.assign(8, 7);
  auto source = image_source_from_decoded(decoded);
  EXPECT_EQ(source.id, 42u);
  ASSERT_NE(source.pixels, nullptr);
  EXPECT_EQ(source.pixels.get(), &decoded->rgba);
  EXPECT_EQ(source.mask, 0);
  // A coverage mask keeps its flag, so the plan draws it with the tint.
  decoded->mask = 1;
  EXPECT_EQ(image_source_from_decoded(decoded).mask, 1);

  auto gpu_only = std::make_shared<quorrel_controller::DecodedImage>();
  gpu_only->id = 43;
  EXPECT_EQ(image_source_from_decoded(gpu_only, 900).pixels, nullptr);
  EXPECT_EQ(image_source_from_decoded(gpu_only, 900).shared_handle, 900u);
  // Without a handle it is an image with empty pixels (a transparent direct texture).
  auto empty = image_source_from_decoded(gpu_only);
  ASSERT_NE(empty.pixels, nullptr);
  EXPECT_TRUE(empty.pixels->empty());
}

}  // namespace
}  // namespace daxo::images
