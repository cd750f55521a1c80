/*
 * Gives the images of a scene GPU textures and records them in the window's caches, where drawing
 * later looks them up by image id. `prepare_image_assets` passes each image through one
 * `ImagePreparer`, which packs small pixel images into shared pages and gives the rest a texture
 * of their own; images without a pixel buffer borrow a texture from the registry snapshot. A cache
 * hit uploads nothing and only refreshes the epoch stamp that the sweep reads.
 * `find_image_binding` then reads what was stored, pages first. The functions at the end are plain
 * pixel and size arithmetic without GPU calls.
 */
#include "quorrel_renderer/images/image_assets.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "quorrel_base/log.hpp"

namespace daxo::images {
namespace {

constexpr const char* kLogTarget = "daxo::quorrel_renderer::runtime";
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Stops at the largest value instead of wrapping to 0, and leaves the counter alone while metrics
// are off.
void count(bool metrics, std::uint64_t& counter) {
  if (metrics && counter != kMaxU64) ++counter;
}

// Adds in 64 bits and caps the result, so an oversized sum fails a `<= size` test instead of
// wrapping to a small number that would pass it.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// Widening the first factor makes the whole product 64-bit: 40000 x 40000 x 4 is 6,400,000,000,
// which 32 bits cannot hold.
std::uint64_t rgba_bytes(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint64_t>(width) * height * 4;
}

// Copies the 4 bytes of source pixel `index` into `out`, or transparent
// black when the buffer is too short to hold it.
void copy_pixel(std::span<const std::uint8_t> rgba, std::uint64_t index, std::uint8_t* out) {
  std::uint64_t offset = index * 4;
  if (offset + 4 <= rgba.size()) {
    std::memcpy(out, rgba.data() + offset, 4);
  } else {
    std::memset(out, 0, 4);
  }
}

// Holds the state of one `prepare_image_assets` call. The caches, GPU handles and options are held
// by reference and must outlive it; only the result is its own.
class ImagePreparer {
 public:
  ImagePreparer(GpuImageCaches& caches, ImageGpu& gpu, const PrepareImagesOptions& options)
      : caches_(caches), gpu_(gpu), options_(options) {}

  // Picks the route for one image. The order of the tests matters: the size and empty-buffer tests
  // come before the page lookup, so an image that fails either goes to a direct texture even if
  // its id has a placement.
  void prepare(const ImageSource& image) {
    // A null buffer means a registry texture; a buffer that exists but is empty still counts as a
    // pixel image and is handled below.
    if (!image.pixels) {
      shared_texture(image);
      return;
    }
    const std::uint64_t w = image.effective_width();
    const std::uint64_t h = image.effective_height();
    auto& counters = caches_.counters;
    // The 3 is the starting offset of 1 plus a border pixel on both sides, the least a fresh page
    // needs. With 2048-pixel pages, a side of 2045 still fits and 2046 does not. The 64-bit sides
    // keep the addition from wrapping.
    if (caches_.page_size < w + 3 || caches_.page_size < h + 3) {
      count(options_.metrics, counters.page_fail_too_large);
      direct_image(image);
      return;
    }
    if (image.pixels->empty()) {
      count(options_.metrics, counters.page_fail_empty_pixels);
      direct_image(image);
      return;
    }
    // The index test skips placements that point past the current pages; such an image is packed
    // again and its placement overwritten.
    if (auto it = caches_.page_map.find(image.id);
        it != caches_.page_map.end() && it->second.page_index < caches_.pages.size()) {
      caches_.pages[it->second.page_index].last_used_epoch = options_.image_epoch;
      count(options_.metrics, counters.page_reuses);
      // A placed image needs no texture of its own, so a direct entry left from an earlier call is
      // released here.
      remove_direct(image.id);
      return;
    }
    // Full pages or a failed page creation are not fatal: the image falls back to a direct
    // texture.
    if (!place_in_page(image)) direct_image(image);
  }

  // Moves the result out, so it is meant to be called once, after the last `prepare`.
  PrepareImagesResult take_result() { return std::move(result_); }

 private:
  // Logs before moving, since the text is taken from `error`. The error is only collected, so the
  // images that follow are still prepared.
  void note_error(Error error, const char* what, std::uint64_t id) {
    DAXO_LOG(Warn, kLogTarget,
             std::string(what) + " for image id=" + std::to_string(id) + ": " + error.to_string());
    result_.errors.push_back(std::move(error));
  }

  void remove_direct(std::uint64_t id) {
    if (caches_.direct_map.erase(id) != 0) result_.resources_changed = true;
  }

  // A bind group in the image layout over `view` with the linear sampler.
  Result<std::shared_ptr<gpu::BindGroup>> image_bind_group(const std::shared_ptr<gpu::TextureView>& view) {
    gpu::BindGroupDescriptor d;
    d.label = "daxo linear image bind group";
    d.layout = gpu_.image_layout;
    // Binding 0 is the view and binding 1 the sampler; the numbers have to agree with
    // `image_layout`.
    d.entries = {gpu::BindGroupEntry{0, nullptr, 0, 0, view, nullptr},
                 gpu::BindGroupEntry{1, nullptr, 0, 0, nullptr, gpu_.linear_sampler}};
    return gpu_.device.create_bind_group(d);
  }

  struct TextureSet {
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::TextureView> view;
    std::shared_ptr<gpu::BindGroup> bind_group;
  };

  // Builds texture, view and bind group as a unit. Any failing step returns its error and the
  // parts made so far are released with their handles, so callers never store a half-built set.
  Result<TextureSet> create_texture_set(const char* label, std::uint32_t width, std::uint32_t height) {
    gpu::TextureDescriptor d;
    d.label = label;
    d.size = {width, height, 1};
    d.mip_level_count = 1;
    d.sample_count = 1;
    d.format = gpu::TextureFormat::Rgba8UnormSrgb;
    // TEXTURE_BINDING lets the bind group sample the texture; COPY_DST is needed by the
    // `write_texture` calls that fill it.
    d.usage = gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST;
    auto texture = gpu_.device.create_texture(d);
    if (!texture) return std::move(texture).error();
    // Created, so something changes on the GPU even if a later step fails
    // and the texture is released again.
    result_.resources_changed = true;
    auto view = texture.value()->create_view({std::string(label) + " view", gpu::TextureFormat::Undefined});
    if (!view) return std::move(view).error();
    auto group = image_bind_group(view.value());
    if (!group) return std::move(group).error();
    return TextureSet{std::move(texture).value(), std::move(view).value(), std::move(group).value()};
  }

  // Shelf packing over the pages in order; a page that cannot take the
  // image is left as it was. A new page is opened while under the limit.
  bool place_in_page(const ImageSource& image) {
    const std::uint32_t w = image.effective_width();
    const std::uint32_t h = image.effective_height();
    const std::uint32_t cw = w + 2;  // both below the page size here
    const std::uint32_t ch = h + 2;
    for (std::size_t index = 0; index < caches_.pages.size(); ++index) {
      ImagePage& page = caches_.pages[index];
      const std::uint32_t size = page.page_size;
      // First choice is the open shelf. An image taller than the shelf may still join it, because
      // nothing lies below the open shelf yet; `place` then raises the shelf height.
      if (add_saturating(page.shelf_x, cw) <= size && add_saturating(page.shelf_top, ch) <= size) {
        place(image, index);
        return true;
      }
      // Otherwise a new shelf is started under the open one. In a 64-pixel page with shelf_x 50,
      // top 1 and height 12, a 20x20 image needs 22: 50 + 22 is too wide, but 1 + 12 + 22 = 35
      // fits, so the new shelf starts at y 13. The test runs before any field changes, which keeps
      // a refused page intact.
      if (add_saturating(w, 3) <= size &&
          add_saturating(add_saturating(page.shelf_top, page.shelf_height), ch) <= size) {
        page.shelf_x = 1;
        page.shelf_top = add_saturating(page.shelf_top, page.shelf_height);
        page.shelf_height = 0;
        place(image, index);
        return true;
      }
    }
    if (caches_.pages.size() >= caches_.page_limit) {
      count(options_.metrics, caches_.counters.page_fail_full);
      return false;
    }
    auto set = create_texture_set("daxo image texture page", caches_.page_size, caches_.page_size);
    if (!set) {
      note_error(std::move(set).error(), "image texture page not created", image.id);
      return false;
    }
    ImagePage page;
    page.texture = std::move(set->texture);
    page.view = std::move(set->view);
    page.bind_group = std::move(set->bind_group);
    page.page_size = caches_.page_size;
    page.last_used_epoch = options_.image_epoch;
    // The page joins the cache only once its texture, view and bind group exist. The image is
    // known to fit the empty page because `prepare` checked it against the same page size.
    caches_.pages.push_back(std::move(page));
    place(image, caches_.pages.size() - 1);
    return true;
  }

  // Writes the image at the shelf position and advances it. The caller must have checked the fit;
  // nothing is tested here.
  void place(const ImageSource& image, std::size_t index) {
    ImagePage& page = caches_.pages[index];
    const std::uint32_t w = image.effective_width();
    const std::uint32_t h = image.effective_height();
    // The position is read before the shelf moves on, as both the upload and the coordinates use
    // the old one.
    const std::uint32_t x = page.shelf_x;
    const std::uint32_t y = page.shelf_top;
    page.shelf_x = add_saturating(page.shelf_x, w + 2);
    page.shelf_height = std::max(page.shelf_height, h + 2);
    page.last_used_epoch = options_.image_epoch;

    auto padded = padded_image_copy(*image.pixels, w, h);
    gpu_.queue.write_texture(page.texture, x, y, padded, (w + 2) * 4, {w + 2, h + 2, 1});

    const float size = static_cast<float>(page.page_size);
    PagePlacement placement;
    placement.page_index = static_cast<std::uint32_t>(index);
    // Coordinates skip the border. A 10x10 image at (1, 1) in a 2048 page gets u from 2/2048 to
    // 12/2048, and the next image on the shelf starts at x 13.
    placement.uv = {static_cast<float>(x + 1) / size, static_cast<float>(y + 1) / size,
                    static_cast<float>(x + 1 + w) / size, static_cast<float>(y + 1 + h) / size};
    caches_.page_map[image.id] = placement;
    count(options_.metrics, caches_.counters.page_uploads);
    remove_direct(image.id);
  }

  // Makes an owned texture for an image that is not in a page. A cached entry is only stamped,
  // without comparing size or pixels, so an id has to keep standing for the same picture.
  void direct_image(const ImageSource& image) {
    if (auto it = caches_.direct_map.find(image.id); it != caches_.direct_map.end()) {
      it->second.last_used_epoch = options_.image_epoch;
      return;
    }
    const std::uint32_t w = image.effective_width();
    const std::uint32_t h = image.effective_height();
    const std::uint32_t max_side = std::max<std::uint32_t>(gpu_.device.limits().max_texture_dimension_2d, 1);
    const auto [nw, nh] = fitted_texture_size(w, h, max_side);
    std::span<const std::uint8_t> source = *image.pixels;

    // The pixels to write: the shared buffer itself when it holds the whole
    // image, otherwise a copy (downscaled, or filled out with transparent
    // pixels when the buffer is short or empty).
    std::vector<std::uint8_t> owned;
    // Only a view: the shared buffer or `owned` behind it must stay alive and unresized until the
    // `write_texture` call below.
    std::span<const std::uint8_t> upload;
    if (nw != w || nh != h) {
      DAXO_LOG(Warn, kLogTarget, downscale_warning(image.id, w, h, nw, nh, max_side));
      owned = resample_nearest(source, w, h, nw, nh);
      upload = owned;
    } else if (source.size() >= rgba_bytes(w, h)) {
      // Cuts off surplus bytes, so the span is exactly nw * nh * 4 bytes long.
      upload = source.first(static_cast<std::size_t>(rgba_bytes(w, h)));
    } else {
      owned.assign(static_cast<std::size_t>(rgba_bytes(w, h)), 0);
      // This branch runs only when the source is shorter than `owned`, so the copy stays in
      // bounds; the remaining bytes keep their zeros.
      if (!source.empty()) std::memcpy(owned.data(), source.data(), source.size());
      upload = owned;
    }

    auto set = create_texture_set("daxo image texture", nw, nh);
    if (!set) {
      note_error(std::move(set).error(), "direct image texture not created", image.id);
      return;
    }
    gpu_.queue.write_texture(set->texture, 0, 0, upload, nw * 4, {nw, nh, 1});
    DirectImage entry;
    entry.source = DirectImageSource::OwnedUpload;
    entry.texture = std::move(set->texture);
    entry.view = std::move(set->view);
    entry.bind_group = std::move(set->bind_group);
    entry.last_used_epoch = options_.image_epoch;
    entry.keep = 1;
    entry.byte_size = rgba_bytes(nw, nh);
    entry.width = nw;
    entry.height = nh;
    caches_.direct_map[image.id] = std::move(entry);
    count(options_.metrics, caches_.counters.direct_uploads);
  }

  // Binds a texture that is registered under the image's handle. It is used only when its owner
  // context equals this one's and the texture is set; otherwise any direct entry of the image is
  // dropped, so no outdated texture stays bound.
  void shared_texture(const ImageSource& image) {
    const renderer::TextureRegistryEntry* shared = nullptr;
    if (options_.snapshot != nullptr) {
      auto it = options_.snapshot->entries.find(image.shared_handle);
      if (it != options_.snapshot->entries.end() && it->second.owner_context_id == gpu_.context_id &&
          it->second.texture) {
        shared = &it->second;
      }
    }
    if (shared == nullptr) {
      remove_direct(image.id);
      return;
    }
    // Compares texture handles, not just ids: when the registry entry now holds another texture,
    // the view and bind group are rebuilt.
    if (auto it = caches_.direct_map.find(image.id);
        it != caches_.direct_map.end() && it->second.texture == shared->texture) {
      it->second.last_used_epoch = options_.image_epoch;
      return;
    }
    auto view = shared->texture->create_view({"daxo shared image view", gpu::TextureFormat::Undefined});
    if (!view) {
      note_error(std::move(view).error(), "shared image view not created", image.id);
      // The old entry refers to a different texture than the registry does now, so a failure
      // removes it rather than keeping the former picture.
      remove_direct(image.id);
      return;
    }
    auto group = image_bind_group(view.value());
    if (!group) {
      note_error(std::move(group).error(), "shared image bind group not created", image.id);
      remove_direct(image.id);
      return;
    }
    const auto& d = shared->texture->descriptor();
    DirectImage entry;
    entry.source = DirectImageSource::SharedTexture;
    entry.texture = shared->texture;
    entry.view = std::move(view).value();
    entry.bind_group = std::move(group).value();
    entry.last_used_epoch = options_.image_epoch;
    // With the flag clear, the first sweep that does not find the image referenced drops the
    // entry, and with it this cache's hold on the texture.
    entry.keep = 0;
    entry.byte_size = 0;
    entry.width = d.size.width;
    entry.height = d.size.height;
    caches_.direct_map[image.id] = std::move(entry);
    result_.resources_changed = true;
  }

  GpuImageCaches& caches_;
  ImageGpu& gpu_;
  const PrepareImagesOptions& options_;
  PrepareImagesResult result_;
};

}  // namespace

// Chooses between pixels and handle: the handle is used only when the decoded image has no bytes.
// A null image yields an empty, non-null buffer, which sends it down the pixel route in `prepare`.
ImageSource image_source_from_decoded(const std::shared_ptr<const quorrel_controller::DecodedImage>& image,
                                      std::optional<std::uint64_t> shared_handle) {
  ImageSource source;
  if (!image) {
    source.pixels = std::make_shared<const std::vector<std::uint8_t>>();
    return source;
  }
  source.id = image->id;
  source.width = image->width;
  source.height = image->height;
  source.mask = image->mask;
  if (image->rgba.empty() && shared_handle) {
    source.shared_handle = *shared_handle;
  } else {
    // Shares the decoded image's buffer (and keeps the image alive).
    source.pixels = std::shared_ptr<const std::vector<std::uint8_t>>(image, &image->rgba);
  }
  return source;
}

// Images are handled in the given order, which also decides how they are packed. An id listed
// twice is uploaded once if the first upload succeeds, as the second finds the cached entry.
PrepareImagesResult prepare_image_assets(GpuImageCaches& caches, ImageGpu& gpu,
                                         const std::vector<ImageSource>& images,
                                         const PrepareImagesOptions& options) {
  ImagePreparer preparer(caches, gpu, options);
  for (const ImageSource& image : images) preparer.prepare(image);
  return preparer.take_result();
}

// Uses the same index test as `prepare`, so a stale placement falls through to the direct entry.
// Returns nothing when the image has neither, for example after its texture could not be created.
std::optional<ImageBinding> find_image_binding(const GpuImageCaches& caches, std::uint64_t image_id) {
  if (auto it = caches.page_map.find(image_id);
      it != caches.page_map.end() && it->second.page_index < caches.pages.size()) {
    ImageBinding binding;
    binding.in_page = true;
    binding.page_index = it->second.page_index;
    binding.bind_group = caches.pages[it->second.page_index].bind_group;
    binding.uv = it->second.uv;
    return binding;
  }
  if (auto it = caches.direct_map.find(image_id); it != caches.direct_map.end()) {
    ImageBinding binding;
    binding.bind_group = it->second.bind_group;
    return binding;
  }
  return std::nullopt;
}

// Surrounds the image with copies of its edge pixels, so linear sampling at an edge blends with
// the same colour and not with a neighbour in the page.
std::vector<std::uint8_t> padded_image_copy(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height) {
  const std::uint64_t w = std::max<std::uint32_t>(width, 1);
  const std::uint64_t h = std::max<std::uint32_t>(height, 1);
  const std::uint64_t pw = w + 2;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(pw * (h + 2) * 4));
  for (std::uint64_t row = 0; row < h + 2; ++row) {
    // Maps padded rows to source rows: for a height of 3, rows 0 to 4 read source rows 0, 0, 1, 2,
    // 2. Row 0 is treated apart because `row - 1` would wrap in unsigned arithmetic.
    const std::uint64_t src_row = std::clamp<std::uint64_t>(row == 0 ? 0 : row - 1, 0, h - 1);
    std::uint8_t* dst = out.data() + row * pw * 4;
    const std::uint64_t first = src_row * w;
    // Copies a full row at once when the buffer holds it; a row that is cut short goes pixel by
    // pixel and is completed with transparent black.
    if ((first + w) * 4 <= rgba.size()) {
      std::memcpy(dst + 4, rgba.data() + first * 4, static_cast<std::size_t>(w * 4));
    } else {
      for (std::uint64_t col = 0; col < w; ++col) copy_pixel(rgba, first + col, dst + 4 + col * 4);
    }
    // The borders are taken from the row just written, which fills the corners too, since the top
    // and bottom rows repeat the edge rows.
    std::memcpy(dst, dst + 4, 4);                            // left border: first pixel
    std::memcpy(dst + (pw - 1) * 4, dst + (pw - 2) * 4, 4);  // right border: last pixel
  }
  return out;
}

// Shrinks both sides by one factor so that the larger fits; sizes within the limit come back
// unchanged, with zero raised to 1. For 10000x5000 and a limit of 8192 the factor is 0.8192,
// giving 8192x4096.
std::array<std::uint32_t, 2> fitted_texture_size(std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t max_side) {
  const std::uint32_t m = std::max<std::uint32_t>(max_side, 1);
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  if (w <= m && h <= m) return {w, h};
  double scale = std::min(static_cast<double>(m) / w, static_cast<double>(m) / h);
  scale = std::max(scale, 0.0001);
  auto side = [&](std::uint32_t v) {
    double r = std::round(static_cast<double>(v) * scale);
    // A very long, thin image could round its short side to 0, so that becomes 1. The upper clamp
    // is needed because the minimum factor of 0.0001 can leave a huge side above the limit.
    if (r < 1.0) return std::uint32_t{1};
    if (r > static_cast<double>(m)) return m;
    return static_cast<std::uint32_t>(r);
  };
  return {side(w), side(h)};
}

// Takes one source pixel per target pixel, without blending. Pixels beyond the end of a short
// buffer become transparent black through `copy_pixel`.
std::vector<std::uint8_t> resample_nearest(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t new_width,
                                           std::uint32_t new_height) {
  const std::uint64_t w = std::max<std::uint32_t>(width, 1);
  const std::uint64_t h = std::max<std::uint32_t>(height, 1);
  const std::uint64_t nw = std::max<std::uint32_t>(new_width, 1);
  const std::uint64_t nh = std::max<std::uint32_t>(new_height, 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(nw * nh * 4));
  for (std::uint64_t y = 0; y < nh; ++y) {
    // Integer division rounds down, and y is below nh, so sy stays below h. Going from 4 rows to 2
    // reads rows 0 and 2.
    const std::uint64_t sy = y * h / nh;
    for (std::uint64_t x = 0; x < nw; ++x) {
      copy_pixel(rgba, sy * w + x * w / nw, out.data() + (y * nw + x) * 4);
    }
  }
  return out;
}

std::string downscale_warning(std::uint64_t id, std::uint32_t width, std::uint32_t height,
                              std::uint32_t new_width, std::uint32_t new_height, std::uint32_t max_side) {
  return "Downscaling image id=" + std::to_string(id) + " from " + std::to_string(width) + "x" +
         std::to_string(height) + " to " + std::to_string(new_width) + "x" + std::to_string(new_height) +
         " to satisfy GPU texture limits (max " + std::to_string(max_side) + "x" + std::to_string(max_side) +
         ")";
}

}  // namespace daxo::images
