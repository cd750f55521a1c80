// The renderer's GPU image caches: shared image texture pages with the
// placements of the small images packed into them, direct textures of the
// images that get a texture of their own, and the page generation. The
// caches are filled by `prepare_image_assets` (image_assets.hpp) and swept
// after every batch reconcile by `sweep_gpu_image_caches`.
//
// Only the rendering thread of a window touches its caches; nothing here
// takes a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::images {

// Image pages are at most this many pixels on a side.
inline constexpr std::uint32_t kMaxImagePageSize = 2048;
// At most this many pages exist at a time.
inline constexpr std::uint64_t kImagePageLimit = 8;

// One shared 2D texture ("daxo image texture page", rgba8unorm-srgb) into
// which small images are packed on shelves, each with a one-pixel border.
struct ImagePage {
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::TextureView> view;
  std::shared_ptr<gpu::BindGroup> bind_group;  // "daxo linear image bind group"
  std::uint64_t last_used_epoch = 0;           // an image epoch
  std::uint32_t page_size = kMaxImagePageSize;
  // Shelf packing state; a new page starts at (1, 1) with an empty shelf.
  std::uint32_t shelf_x = 1;
  std::uint32_t shelf_top = 1;
  std::uint32_t shelf_height = 0;
};

// Where an image sits in a page: the page index and its texture coordinates
// (left u, top v, right u, bottom v) without the border.
struct PagePlacement {
  std::uint32_t page_index = 0;
  std::array<float, 4> uv{};
};

enum class DirectImageSource : std::uint8_t { OwnedUpload, SharedTexture };

// An image with a texture of its own: an owned upload ("daxo image texture")
// or a texture shared through the texture registry, kept alive by its handle.
struct DirectImage {
  DirectImageSource source = DirectImageSource::OwnedUpload;
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::TextureView> view;
  std::shared_ptr<gpu::BindGroup> bind_group;  // "daxo linear image bind group"
  std::uint64_t last_used_epoch = 0;           // an image epoch
  // 1 for owned uploads: an unreferenced entry survives up to the retention
  // only while this is set. 0 for shared textures.
  std::uint8_t keep = 1;
  std::uint64_t byte_size = 0;  // width x height x 4 for owned uploads, 0 otherwise
  std::uint32_t width = 1;      // texture size (after any downscale)
  std::uint32_t height = 1;
};

// Counters of the image work, kept only while metrics are on (all saturating).
struct ImageAssetCounters {
  std::uint64_t page_reuses = 0;
  std::uint64_t page_uploads = 0;
  std::uint64_t direct_uploads = 0;
  std::uint64_t page_fail_too_large = 0;
  std::uint64_t page_fail_empty_pixels = 0;
  std::uint64_t page_fail_full = 0;
};

struct GpuImageCaches {
  std::vector<ImagePage> pages;
  // Image id -> page placement. Only ids whose page index is within `pages`
  // count as placed.
  std::unordered_map<std::uint64_t, PagePlacement> page_map;
  // Image id -> direct texture ("entries" of the sweep). Ordered by id so the
  // sweep's oldest-first order breaks ties the same way every time.
  std::map<std::uint64_t, DirectImage> direct_map;
  // min(max(device limit, 1), 2048).
  std::uint32_t page_size = kMaxImagePageSize;
  std::uint64_t page_limit = kImagePageLimit;
  // Starts at 1; +1 (saturating) whenever all pages are dropped together.
  std::uint64_t page_generation = 1;
  ImageAssetCounters counters;

  // Empty caches for a device whose largest 2D texture side is
  // `max_texture_dimension_2d`.
  static GpuImageCaches for_device_limit(std::uint32_t max_texture_dimension_2d);
};

struct ImageCacheLimits {
  std::uint64_t retention_epochs = 1200;
  std::size_t soft_limit = 256;
  // DAXO_GPU_IMAGE_CACHE_RETENTION_EPOCHS and DAXO_GPU_IMAGE_CACHE_SOFT_LIMIT,
  // each read once per process on first use.
  static ImageCacheLimits from_env();
};

struct ImageSweepResult {
  std::size_t removed = 0;   // direct entries removed
  bool pages_reset = false;  // all pages and placements dropped, page generation bumped
  // Whether GPU resources were released (the renderer's resources_changed).
  bool resources_changed() const { return removed > 0 || pages_reset; }
};

// The cache sweep after a batch reconcile, given the sorted, duplicate-free
// ids of the images the reconciled scene references and the reconcile's
// image epoch:
//  a. referenced direct entries, and every page holding a placement of a
//     referenced id, are stamped with `image_epoch`;
//  b. unreferenced entries go when their keep flag is clear or their age
//     (image_epoch - stamp, 0 if negative) exceeds the retention;
//  c. while more entries than the soft limit remain, unreferenced ones go
//     oldest first (stable: ties keep id order);
//  d. the number removed is reported;
//  e. when there is a page and every page's age exceeds the retention, all
//     pages and placements are dropped and the page generation is bumped.
// The caller sets its resources_changed and plan flags and counters from
// the result.
ImageSweepResult sweep_gpu_image_caches(GpuImageCaches& caches,
                                        const std::vector<std::uint64_t>& used_ids_sorted_unique,
                                        std::uint64_t image_epoch, const ImageCacheLimits& limits);

}  // namespace daxo::images
