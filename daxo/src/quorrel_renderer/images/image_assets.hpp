// Image assets on the GPU: each frame plan hands the images its scene draws
// to `prepare_image_assets`, which packs small images into shared texture
// pages (with a one-pixel edge-repeating border so linear filtering never
// reads a neighbour) and gives the others a direct texture of their own:
// images too large for a page, images arriving when the pages are full,
// images with empty pixel data, and images whose pixels already live in a
// shared GPU texture. The frame plan then asks `find_image_binding` which
// bind group and texture coordinates draw an image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorrel_base/error.hpp"
#include "quorrel_controller/paint_list.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"
#include "quorrel_renderer/gpu/render_context.hpp"
#include "quorrel_renderer/images/gpu_image_cache.hpp"

namespace daxo::images {

// One image the scene draws, as the image step reads it.
struct ImageSource {
  std::uint64_t id = 0;
  // RGBA8, rows top to bottom, no padding. Absent: the image lives in a
  // shared GPU texture named by `shared_handle`.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint64_t shared_handle = 0;
  std::uint32_t width = 0;  // 0 counts as 1
  std::uint32_t height = 0;
  std::uint8_t mask = 0;  // a coverage mask drawn with the tint colour

  std::uint32_t effective_width() const { return width == 0 ? 1 : width; }
  std::uint32_t effective_height() const { return height == 0 ? 1 : height; }
};

// The image of a paint item. Its pixels are shared with the decoded image,
// not copied. Without pixels it names the shared texture `shared_handle`
// when one is given, and otherwise counts as an image with empty pixels.
ImageSource image_source_from_decoded(const std::shared_ptr<const quorrel_controller::DecodedImage>& image,
                                      std::optional<std::uint64_t> shared_handle = std::nullopt);

// The shared texture registry as the last synced frame saw it.
struct SharedTextureSnapshot {
  std::uint64_t registry_generation = 0;
  std::unordered_map<std::uint64_t, renderer::TextureRegistryEntry> entries;
};

// The GPU objects the image step uses, borrowed from the renderer.
struct ImageGpu {
  gpu::Device& device;
  gpu::Queue& queue;
  std::shared_ptr<gpu::BindGroupLayout> image_layout;  // the image bind group layout
  std::shared_ptr<gpu::Sampler> linear_sampler;        // "daxo linear image sampler"
  std::uint64_t context_id = 0;                        // owner id of shared textures we may bind
};

struct PrepareImagesOptions {
  std::uint64_t image_epoch = 0;
  // The last synced frame's registry snapshot; null while no frame was synced.
  const SharedTextureSnapshot* snapshot = nullptr;
  bool metrics = false;  // keep the counters
};

struct PrepareImagesResult {
  // A texture, page or bind group was created or released.
  bool resources_changed = false;
  // GPU objects that could not be created; those images are left without a
  // texture (the frame plan finds no binding for them).
  std::vector<Error> errors;
};

// Places, uploads or stamps every image (each id once, in first-reference
// order). See the file comment for where each image goes.
PrepareImagesResult prepare_image_assets(GpuImageCaches& caches, ImageGpu& gpu,
                                         const std::vector<ImageSource>& images,
                                         const PrepareImagesOptions& options);

// What draws an image: a page (in_page, with its placement coordinates) or
// its direct texture (coordinates 0..1). Nothing when the image has neither.
struct ImageBinding {
  bool in_page = false;
  std::uint32_t page_index = 0;
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::array<float, 4> uv{0.0f, 0.0f, 1.0f, 1.0f};
};
std::optional<ImageBinding> find_image_binding(const GpuImageCaches& caches, std::uint64_t image_id);

// ----- pixel helpers (exposed for tests) ----------------------------------

// The (w + 2) x (h + 2) copy of a w x h image whose outer ring repeats the
// edge pixels. Pixels missing from a short buffer read as transparent.
std::vector<std::uint8_t> padded_image_copy(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height);

// The size an image of w x h must shrink to so both sides fit `max_side`:
// the scale min(max/w, max/h) (at least 0.0001), each side rounded, at least
// 1 and at most `max_side`. Unchanged when it fits already.
std::array<std::uint32_t, 2> fitted_texture_size(std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t max_side);

// Nearest-neighbour resample: destination (x, y) takes source
// (x * w / new_w, y * h / new_h). Missing source pixels read as transparent.
std::vector<std::uint8_t> resample_nearest(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t new_width,
                                           std::uint32_t new_height);

// "Downscaling image id={} from {}x{} to {}x{} to satisfy GPU texture limits (max {}x{})".
std::string downscale_warning(std::uint64_t id, std::uint32_t width, std::uint32_t height,
                              std::uint32_t new_width, std::uint32_t new_height, std::uint32_t max_side);

}  // namespace daxo::images
