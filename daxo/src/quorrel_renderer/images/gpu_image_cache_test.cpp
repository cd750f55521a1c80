// The cache sweep after a reconcile: retention, keep flag, soft limit with
// its oldest-first order, page stamping and the all-pages reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "quorrel_renderer/images/gpu_image_cache.hpp"

namespace daxo::images {
namespace {

DirectImage owned(std::uint64_t stamp) {
  DirectImage d;
  d.source = DirectImageSource::OwnedUpload;
  d.keep = 1;
  d.last_used_epoch = stamp;
  d.byte_size = 16;
  return d;
}

DirectImage shared(std::uint64_t stamp) {
  DirectImage d;
  d.source = DirectImageSource::SharedTexture;
  d.keep = 0;
  d.last_used_epoch = stamp;
  return d;
}

ImagePage page(std::uint64_t stamp) {
  ImagePage p;
  p.last_used_epoch = stamp;
  return p;
}

TEST(ImageCacheSweep, OwnedEntryOutlivesTheRetentionThenGoes) {
  GpuImageCaches caches;
  caches.direct_map[5] = owned(10);
  ImageCacheLimits limits;  // retention 1200

  // 1,200 unreferenced reconciles after its last use it is still there.
  for (std::uint64_t epoch = 11; epoch <= 10 + 1200; ++epoch) {
    auto r = sweep_gpu_image_caches(caches, {}, epoch, limits);
    ASSERT_EQ(r.removed, 0u) << "epoch " << epoch;
    ASSERT_FALSE(r.resources_changed());
  }
  ASSERT_EQ(caches.direct_map.count(5), 1u);
  auto r = sweep_gpu_image_caches(caches, {}, 10 + 1201, limits);
  EXPECT_EQ(r.removed, 1u);
  EXPECT_TRUE(r.resources_changed());
  EXPECT_TRUE(caches.direct_map.empty());
}

TEST(ImageCacheSweep, SharedEntryGoesAtTheFirstSweepThatDoesNotReferenceIt) {
  GpuImageCaches caches;
  caches.direct_map[1] = shared(3);
  caches.direct_map[2] = shared(3);
  caches.direct_map[3] = owned(3);

  // Referenced: kept and stamped; unreferenced shared: gone at once.
  auto r = sweep_gpu_image_caches(caches, {1, 3}, 4, ImageCacheLimits{});
  EXPECT_EQ(r.removed, 1u);
  ASSERT_EQ(caches.direct_map.count(1), 1u);
  EXPECT_EQ(caches.direct_map.count(2), 0u);
  EXPECT_EQ(caches.direct_map.at(1).last_used_epoch, 4u);
  EXPECT_EQ(caches.direct_map.at(3).last_used_epoch, 4u);

  r = sweep_gpu_image_caches(caches, {3}, 5, ImageCacheLimits{});
  EXPECT_EQ(r.removed, 1u);
  EXPECT_EQ(caches.direct_map.count(1), 0u);
  EXPECT_EQ(caches.direct_map.count(3), 1u);
}

TEST(ImageCacheSweep, StampsThatLieInTheFutureCountAsAgeZero) {
  GpuImageCaches caches;
  caches.direct_map[1] = owned(5000);
  caches.pages.push_back(page(5000));
  ImageCacheLimits limits;
  limits.retention_epochs = 0;
  auto r = sweep_gpu_image_caches(caches, {}, 10, limits);
  EXPECT_EQ(r.removed, 0u);
  EXPECT_FALSE(r.pages_reset);
}

TEST(ImageCacheSweep, SoftLimitRemovesTheOldestUnreferencedOwnedEntries) {
  // 300 owned entries, none referenced, entry i last used at epoch i + 1:
  // the 44 oldest (ids 0..43) go.
  GpuImageCaches caches;
  for (std::uint64_t id = 0; id < 300; ++id) caches.direct_map[id] = owned(id + 1);
  auto r = sweep_gpu_image_caches(caches, {}, 400, ImageCacheLimits{});
  EXPECT_EQ(r.removed, 44u);
  EXPECT_EQ(caches.direct_map.size(), 256u);
  EXPECT_EQ(caches.direct_map.begin()->first, 44u);
  EXPECT_TRUE(r.resources_changed());
}

TEST(ImageCacheSweep, SoftLimitOrderIsOldestFirstAndStableOnEqualAges) {
  // Ids inserted out of age order; three share the oldest age. With a limit
  // of 4 two entries go: two of the three equally old ones, lower ids first.
  GpuImageCaches caches;
  caches.direct_map[40] = owned(7);
  caches.direct_map[10] = owned(2);
  caches.direct_map[30] = owned(2);
  caches.direct_map[20] = owned(2);
  caches.direct_map[50] = owned(9);
  caches.direct_map[60] = owned(8);
  ImageCacheLimits limits;
  limits.soft_limit = 4;
  auto r = sweep_gpu_image_caches(caches, {}, 20, limits);
  EXPECT_EQ(r.removed, 2u);
  std::vector<std::uint64_t> left;
  for (const auto& [id, entry] : caches.direct_map) left.push_back(id);
  EXPECT_EQ(left, (std::vector<std::uint64_t>{30, 40, 50, 60}));
}

TEST(ImageCacheSweep, ReferencedEntriesAreNeverTakenForTheSoftLimit) {
  GpuImageCaches caches;
  for (std::uint64_t id = 1; id <= 6; ++id) caches.direct_map[id] = owned(1);
  ImageCacheLimits limits;
  limits.soft_limit = 2;
  // Four referenced, two not: only the two unreferenced can go, and the
  // count stays above the limit.
  auto r = sweep_gpu_image_caches(caches, {1, 2, 3, 4}, 2, limits);
  EXPECT_EQ(r.removed, 2u);
  EXPECT_EQ(caches.direct_map.size(), 4u);
  EXPECT_EQ(caches.direct_map.count(5), 0u);
  EXPECT_EQ(caches.direct_map.count(6), 0u);
}

TEST(ImageCacheSweep, PagesHoldingReferencedPlacementsAreStamped) {
  GpuImageCaches caches;
  caches.pages = {page(1), page(1), page(1)};
  caches.page_map[100] = {0, {}};
  caches.page_map[200] = {2, {}};
  caches.page_map[300] = {9, {}};  // stale index: ignored
  auto r = sweep_gpu_image_caches(caches, {200, 300}, 50, ImageCacheLimits{});
  EXPECT_FALSE(r.pages_reset);
  EXPECT_EQ(caches.pages[0].last_used_epoch, 1u);
  EXPECT_EQ(caches.pages[1].last_used_epoch, 1u);
  EXPECT_EQ(caches.pages[2].last_used_epoch, 50u);
}

TEST(ImageCacheSweep, PagesAreDroppedOnlyAllTogether) {
  ImageCacheLimits limits;
  limits.retention_epochs = 10;

  GpuImageCaches caches;
  caches.pages = {page(1), page(5)};
  caches.page_map[7] = {0, {}};
  caches.direct_map[9] = owned(15);

  // Page 1 is 10 old (not past the retention): nothing happens.
  auto r = sweep_gpu_image_caches(caches, {9}, 15, limits);
  EXPECT_FALSE(r.pages_reset);
  EXPECT_EQ(caches.pages.size(), 2u);

  // Both past the retention: all pages and placements go, generation + 1;
  // direct entries are untouched.
  r = sweep_gpu_image_caches(caches, {9}, 16, limits);
  EXPECT_TRUE(r.pages_reset);
  EXPECT_TRUE(r.resources_changed());
  EXPECT_EQ(r.removed, 0u);
  EXPECT_TRUE(caches.pages.empty());
  EXPECT_TRUE(caches.page_map.empty());
  EXPECT_EQ(caches.page_generation, 2u);
  EXPECT_EQ(caches.direct_map.count(9), 1u);

  // No pages: no reset, no generation step.
  r = sweep_gpu_image_caches(caches, {}, 100, limits);
  EXPECT_FALSE(r.pages_reset);
  EXPECT_EQ(caches.page_generation, 2u);
}

TEST(ImageCacheSweep, AReferencedPlacementKeepsEveryPageAlive) {
  ImageCacheLimits limits;
  limits.retention_epochs = 10;
  GpuImageCaches caches;
  caches.pages = {page(1), page(1)};
  caches.page_map[7] = {1, {}};
  auto r = sweep_gpu_image_caches(caches, {7}, 500, limits);
  EXPECT_FALSE(r.pages_reset);
  EXPECT_EQ(caches.pages.size(), 2u);
}

TEST(ImageCacheSweep, PageGenerationSaturates) {
  GpuImageCaches caches;
  caches.page_generation = std::numeric_limits<std::uint64_t>::max();
  caches.pages = {page(0)};
  ImageCacheLimits limits;
  limits.retention_epochs = 1;
  auto r = sweep_gpu_image_caches(caches, {}, 5, limits);
  EXPECT_TRUE(r.pages_reset);
  EXPECT_EQ(caches.page_generation, std::numeric_limits<std::uint64_t>::max());
}

TEST(ImageCacheSweep, PageSizeFollowsTheDeviceLimitUpTo2048) {
  EXPECT_EQ(GpuImageCaches::for_device_limit(8192).page_size, 2048u);
  EXPECT_EQ(GpuImageCaches::for_device_limit(1024).page_size, 1024u);
  EXPECT_EQ(GpuImageCaches::for_device_limit(0).page_size, 1u);
  auto fresh = GpuImageCaches::for_device_limit(4096);
  EXPECT_EQ(fresh.page_limit, 8u);
  EXPECT_EQ(fresh.page_generation, 1u);
  EXPECT_TRUE(fresh.pages.empty());
}

// The only test in this program that reads the limits from the environment:
// they are read once, so later changes do not show.
TEST(ImageCacheLimitsEnv, ReadOnceWithTheNumberRules) {
  ::setenv("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT", "  +7 ", 1);
  ::setenv("DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS", "0", 1);  // zero is refused: default
  auto first = ImageCacheLimits::from_env();
  EXPECT_EQ(first.soft_limit, 7u);
  EXPECT_EQ(first.retention_epochs, 1200u);
  ::setenv("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT", "99", 1);
  EXPECT_EQ(ImageCacheLimits::from_env().soft_limit, 7u);
  ::unsetenv("DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT");
  ::unsetenv("DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS");
}

}  // namespace
}  // namespace daxo::images
