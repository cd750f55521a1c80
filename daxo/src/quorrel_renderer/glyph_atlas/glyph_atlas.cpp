/*
 * Turns glyph raster keys into rectangles of atlas textures. A hit returns the stored entry; a
 * miss rasterises the glyph, works out which buffer layout it came in, packs it on a shelf,
 * uploads it and only then records it. Entries carry the epoch of their last use, which the trim
 * between frames weighs against the settings. Single glyphs are not evicted: room comes back only
 * when the whole atlas is reset, which raises the generation and marks the plan stale because
 * earlier texture coordinates no longer hold.
 */
#include "quorrel_renderer/glyph_atlas/glyph_atlas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_base/env.hpp"
#include "quorrel_base/log.hpp"

namespace daxo::glyph_atlas {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The comparison comes before the addition, so nothing wraps; in the 32-bit twin a wrapped shelf
// position would look like free room to the packer.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint32_t sat_add32(std::uint32_t a, std::uint32_t b) { return a > kU32Max - b ? kU32Max : a + b; }

// Does not add the page to a list; the caller does. The atlas is touched only after all three
// device calls succeeded, so a failure leaves it as it was.
Result<AtlasPage> create_page(GlyphAtlas& atlas, GlyphKind kind) {
  const bool colour = kind == GlyphKind::Colour;
  gpu::TextureDescriptor desc;
  desc.label = colour ? "daxo glyph colour atlas texture" : "daxo glyph alpha atlas texture";
  desc.size = {kAtlasPageSize, kAtlasPageSize, 1};
  desc.mip_level_count = 1;
  desc.sample_count = 1;
  // The sRGB format makes sampling return linear colour. Coverage is not a colour, so it uses a
  // plain single-channel format.
  desc.format = colour ? gpu::TextureFormat::Rgba8UnormSrgb : gpu::TextureFormat::R8Unorm;
  desc.usage = gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST;
  auto texture = atlas.device->create_texture(desc);
  if (!texture) return make_error_with_context("failed to create a glyph atlas page", texture.error());
  auto view = texture.value()->create_view({});
  if (!view) return make_error_with_context("failed to create a glyph atlas page view", view.error());
  gpu::BindGroupDescriptor group;
  group.label = "daxo glyph atlas bind group";
  group.layout = atlas.image_layout;
  // Binding 0 is the view and binding 1 the sampler; image_layout, supplied by the caller, has to
  // agree.
  group.entries = {{0, nullptr, 0, 0, view.value(), nullptr},
                   {1, nullptr, 0, 0, nullptr, atlas.linear_sampler}};
  auto bind = atlas.device->create_bind_group(group);
  if (!bind) return make_error_with_context("failed to create a glyph atlas bind group", bind.error());
  atlas.resources_changed = true;
  AtlasPage page;
  page.texture = texture.value();
  page.view = view.value();
  page.bind_group = bind.value();
  // Must match the format chosen above, since upload derives its row lengths from it.
  page.bytes_per_pixel = colour ? 4 : 1;
  page.page_size = kAtlasPageSize;
  return page;
}

// The top left texel of a packed cell, gutter included; the bitmap itself starts one texel further
// right and down.
struct Spot {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

// Shelf packing of a cell of cw × ch (the region plus its gutters) into one
// page. Starting a new shelf sticks even when the cell then does not fit.
std::optional<Spot> pack(AtlasPage& page, std::uint32_t cw, std::uint32_t ch) {
  const std::uint32_t size = page.page_size;
  // Rejected before any shelf state changes, so an oversized cell does not close the open shelf.
  if (size <= std::max(cw, ch)) return std::nullopt;
  // With shelf_x at 2000 on a 2048 page, a cell 47 wide still fits and one 48 wide opens a new
  // shelf. The width is not tested again there: the check above leaves at most 2047 texels, which
  // from column 1 end at the last column.
  if (sat_add32(page.shelf_x, cw) >= size) {
    page.shelf_x = 1;
    // One row stays free between shelves: a shelf at 1 with height 20 puts the next one at 22.
    page.shelf_top = sat_add32(sat_add32(page.shelf_top, page.shelf_height), 1);
    page.shelf_height = 0;
  }
  if (sat_add32(page.shelf_top, ch) >= size) return std::nullopt;
  Spot spot{page.shelf_x, page.shelf_top};
  page.shelf_x = sat_add32(page.shelf_x, cw);
  // A taller cell may still raise the open shelf, because nothing has been placed below it yet.
  page.shelf_height = std::max(page.shelf_height, ch);
  return spot;
}

// What of a raster gets placed: the bytes, their row length and the region.
struct Region {
  // Borrowed from the raster, so the raster handle must stay alive until the upload is done;
  // place_glyph holds it for its whole run.
  const std::uint8_t* bytes = nullptr;
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // rows
  // The step from one phase cell to the next; without phases it is simply the bitmap's own size.
  std::uint32_t cell_w = 0;
  std::uint32_t cell_h = 0;
  std::uint32_t margin = 0;  // the empty border inside each phase cell
  std::uint8_t phases_x = 1;
  std::uint8_t phases_y = 1;
  GlyphKind kind = GlyphKind::Alpha;
};

// Tries the phase grid, then colour, then plain coverage. Each is accepted only if its byte count
// matches its dimensions exactly, because upload copies whole rows without checking the buffer
// again.
std::optional<Region> region_of(const quorrel_glyph::QuorrelGlyphRaster& r) {
  const std::uint64_t w = r.width;
  const std::uint64_t h = r.height;
  // The two extra pixels are the one-pixel margin on each side of a phase. A 10 x 12 glyph with
  // four columns and one row needs cells of at least 12 x 14, a 48 x 14 grid of 672 bytes.
  if (r.phases && r.phase_columns >= 1 && r.phase_rows >= 1 && r.phase_cell_width >= w + 2 &&
      r.phase_cell_height >= h + 2) {
    const std::uint64_t rw = std::uint64_t{r.phase_cell_width} * r.phase_columns;
    const std::uint64_t rh = std::uint64_t{r.phase_cell_height} * r.phase_rows;
    // The sides are multiplied as 64-bit values and must fit the 32-bit fields of Region. A grid
    // that fails here falls through to the colour and mask tests.
    if (rw <= kU32Max && rh <= kU32Max && r.phases->size() == rw * rh) {
      return Region{r.phases->data(),
                    static_cast<std::uint32_t>(rw),
                    static_cast<std::uint32_t>(rh),
                    r.phase_cell_width,
                    r.phase_cell_height,
                    1,
                    r.phase_columns,
                    r.phase_rows,
                    GlyphKind::Alpha};
    }
  }
  if (r.colour && r.colour->size() == w * h * 4) {
    return Region{r.colour->data(), r.width, r.height, r.width, r.height, 0, 1, 1, GlyphKind::Colour};
  }
  // A plain coverage bitmap without phase cells (bitmap and monochrome faces):
  // one phase, no margin.
  if (!r.mask.empty() && r.mask.size() == w * h) {
    return Region{r.mask.data(), r.width, r.height, r.width, r.height, 0, 1, 1, GlyphKind::Alpha};
  }
  return std::nullopt;
}

// The size logged is that of the whole region, so for a phased glyph it covers all phase cells and
// not one bitmap.
void warn_full(const GlyphAtlas& atlas, GlyphKind kind, const QuorrelGlyphRasterKey& key, std::uint32_t w,
               std::uint32_t h) {
  DAXO_LOG(
      Warn, kRuntimeLogTarget,
      std::string("glyph ") + (kind == GlyphKind::Colour ? "colour" : "alpha") +
          " atlas pages are full; skipping glyph key=" + quorrel_glyph::to_debug_string(key) +
          " bitmap=" + std::to_string(w) + "x" + std::to_string(h) + " pages=" +
          std::to_string(kind == GlyphKind::Colour ? atlas.colour_pages.size() : atlas.alpha_pages.size()));
}

// Writes the region together with a cleared one-pixel frame around it, so
// pixels left from before a reset never reach the edges the sampler filters.
void upload(GlyphAtlas& atlas, const AtlasPage& page, Spot spot, const Region& region) {
  const std::uint32_t bpp = page.bytes_per_pixel;
  const std::uint32_t cw = region.width + 2;
  const std::uint32_t ch = region.height + 2;
  // Zero-filled, so the bytes that the loop leaves alone form the cleared frame.
  std::vector<std::uint8_t> cell(static_cast<std::size_t>(cw) * ch * bpp, 0);
  const std::size_t src_row = static_cast<std::size_t>(region.width) * bpp;
  const std::size_t dst_row = static_cast<std::size_t>(cw) * bpp;
  for (std::uint32_t row = 0; row < region.height; ++row) {
    // Skips the top frame row and the left frame pixel: for a coverage region 3 wide, dst_row is 5
    // and the first row lands at byte 6.
    std::memcpy(&cell[(row + 1) * dst_row + bpp], region.bytes + row * src_row, src_row);
  }
  atlas.queue->write_texture(page.texture, spot.x, spot.y, cell, cw * bpp, {cw, ch, 1});
}

}  // namespace

const GlyphAtlasSettings& GlyphAtlasSettings::from_environment() {
  // Initialised once, on the first call; later changes to the environment have no effect.
  static const GlyphAtlasSettings settings = [] {
    GlyphAtlasSettings s;
    // The fallback values repeat the member defaults in the header and have to be kept in step
    // with them.
    s.soft_limit = env_usize_or("DAXO_GPU_GLYPH_CACHE_SOFT_LIMIT", 4096);
    s.retention_epochs = env_u64_or("DAXO_GPU_GLYPH_CACHE_RETENTION_EPOCHS", 180);
    s.prepare_log_ms = env_u64_or("DAXO_TEXT_PREPARE_BATCH_LOG_MS", 10);
    return s;
  }();
  return settings;
}

quorrel_glyph::RasterHandle EngineRasterSource::rasterize(const QuorrelGlyphRasterKey& key) {
  return quorrel_glyph::rasterize_glyph(engine_, key);
}

quorrel_glyph::RasterCacheStats EngineRasterSource::cache_stats() const {
  return quorrel_glyph::raster_cache_stats(engine_);
}

Result<GlyphAtlas> create_glyph_atlas(gpu::Device& device, gpu::Queue& queue,
                                      std::shared_ptr<gpu::BindGroupLayout> image_layout,
                                      std::shared_ptr<gpu::Sampler> linear_sampler,
                                      const GlyphAtlasSettings& settings, bool metrics_enabled,
                                      std::optional<AtlasPage> adopted) {
  GlyphAtlas atlas;
  atlas.device = &device;
  atlas.queue = &queue;
  atlas.image_layout = std::move(image_layout);
  atlas.linear_sampler = std::move(linear_sampler);
  atlas.settings = settings;
  atlas.metrics_enabled = metrics_enabled;
  // Both the page record and the texture's own descriptor are checked: packing and texture
  // coordinates go by the record, while uploads write to the real texture. A page that fails any
  // test is let go and a new one is created.
  const bool usable = adopted && adopted->texture && adopted->view && adopted->bind_group &&
                      adopted->bytes_per_pixel == 1 && adopted->page_size == kAtlasPageSize &&
                      adopted->texture->descriptor().format == gpu::TextureFormat::R8Unorm &&
                      adopted->texture->descriptor().size.width == kAtlasPageSize &&
                      adopted->texture->descriptor().size.height == kAtlasPageSize;
  if (usable) {
    // Packing starts from scratch whatever the page's record says: nothing of
    // this atlas lives in it yet.
    AtlasPage page = std::move(*adopted);
    page.shelf_x = 1;
    page.shelf_top = 1;
    page.shelf_height = 0;
    // No device object is made on this path, so resources_changed stays false, unlike with a page
    // from create_page.
    atlas.alpha_pages.push_back(std::move(page));
    return atlas;
  }
  auto first = create_page(atlas, GlyphKind::Alpha);
  if (!first) return std::move(first).error();
  atlas.alpha_pages.push_back(std::move(first).value());
  return atlas;
}

// Returns a copy, so it survives later growth of the map, but its coordinates are valid only until
// the next reset. A hit does not refresh last_used; stamp_glyphs does that.
std::optional<GlyphAtlasEntry> place_glyph(GlyphAtlas& atlas, GlyphRasterSource& source,
                                           const QuorrelGlyphRasterKey& key) {
  if (auto it = atlas.entries.find(key); it != atlas.entries.end()) {
    if (it->second.kind == GlyphKind::Empty) return std::nullopt;
    return it->second;
  }
  const quorrel_glyph::RasterHandle raster = source.rasterize(key);
  // Nothing is stored for a missing or blank raster, so the next request for the key asks the
  // source again.
  if (!raster || raster->width == 0 || raster->height == 0) return std::nullopt;
  const std::optional<Region> region = region_of(*raster);
  if (!region) {
    DAXO_LOG(
        Warn, kRuntimeLogTarget,
        "glyph raster matches no known layout; skipping glyph key=" + quorrel_glyph::to_debug_string(key));
    return std::nullopt;
  }
  const GlyphKind kind = region->kind;
  // An entry's page index counts within the list of its kind, so kind and index must be used
  // together.
  std::vector<AtlasPage>& pages = kind == GlyphKind::Colour ? atlas.colour_pages : atlas.alpha_pages;
  const std::size_t max_pages = kind == GlyphKind::Colour ? kMaxColourPages : kMaxAlphaPages;

  std::optional<Spot> spot;
  std::size_t page_index = 0;
  // Keeps a region that cannot fit any page from causing a new page to be created.
  if (region->width <= kMaxRegionSide && region->height <= kMaxRegionSide) {
    const std::uint32_t cw = region->width + 2;
    const std::uint32_t ch = region->height + 2;
    // First fit in page order. The loop stops once a spot is found, so page_index still names the
    // page that holds it.
    for (std::size_t i = 0; i < pages.size() && !spot; ++i) {
      spot = pack(pages[i], cw, ch);
      page_index = i;
    }
    if (!spot && pages.size() < max_pages) {
      auto page = create_page(atlas, kind);
      if (!page) {
        // The device refused the texture: this glyph is not drawn now and
        // gets its chance again in a later plan.
        DAXO_LOG(Warn, kRuntimeLogTarget, page.error().to_string());
        return std::nullopt;
      }
      pages.push_back(std::move(page).value());
      page_index = pages.size() - 1;
      spot = pack(pages.back(), cw, ch);
    }
  }
  if (!spot) {
    // The next trim sees this flag and resets the atlas, provided it has any entries.
    atlas.atlas_full = true;
    warn_full(atlas, kind, key, region->width, region->height);
    return std::nullopt;
  }

  // Taken only now because adding a page above may move the vector's elements.
  const AtlasPage& page = pages[page_index];
  upload(atlas, page, *spot, *region);

  const float size = static_cast<float>(page.page_size);
  const float m = static_cast<float>(region->margin);
  // Skips the gutter and, for phased glyphs, the cell margin. A phased glyph 10 wide at spot 1 has
  // left = 3, so its u runs from 3/2048 to 13/2048.
  const float left = static_cast<float>(spot->x) + 1.0f + m;
  const float top = static_cast<float>(spot->y) + 1.0f + m;
  GlyphAtlasEntry entry;
  entry.placement[0] = static_cast<float>(raster->left);
  entry.placement[1] = static_cast<float>(raster->top);
  entry.size[0] = static_cast<float>(raster->width);
  entry.size[1] = static_cast<float>(raster->height);
  entry.page = page_index;
  entry.uv[0] = left / size;
  entry.uv[1] = top / size;
  entry.uv[2] = (left + static_cast<float>(raster->width)) / size;
  entry.uv[3] = (top + static_cast<float>(raster->height)) / size;
  entry.cell[0] = static_cast<float>(region->cell_w) / size;
  entry.cell[1] = static_cast<float>(region->cell_h) / size;
  // Stamped with the current epoch, so the trim does not count a glyph placed in this plan as
  // unused.
  entry.last_used = atlas.glyph_epoch;
  entry.phases_x = region->phases_x;
  entry.phases_y = region->phases_y;
  entry.colour = kind == GlyphKind::Colour ? 1 : 0;
  entry.kind = kind;
  // Recorded last: each failure above returns without an entry, which leaves the key free to be
  // tried again.
  atlas.entries.emplace(key, entry);
  return entry;
}

// Has to come before the plan's glyphs are placed or stamped; otherwise the previous plan's
// entries would still count as used in this one.
void advance_glyph_epoch(GlyphAtlas& atlas) { atlas.glyph_epoch = sat_add(atlas.glyph_epoch, 1); }

void stamp_glyphs(GlyphAtlas& atlas, std::span<const QuorrelGlyphRasterKey> keys) {
  for (const auto& key : keys) {
    // Keys without an entry, such as those of blank glyphs, are passed over and not inserted.
    if (auto it = atlas.entries.find(key); it != atlas.entries.end())
      it->second.last_used = atlas.glyph_epoch;
  }
}

bool atlas_pages_nearly_full(const GlyphAtlas& atlas) {
  // all_of is true for an empty list, so without this test an atlas with no pages would count as
  // nearly full. For the same reason the coverage pages decide alone while there is no colour
  // page.
  if (atlas.alpha_pages.empty() && atlas.colour_pages.empty()) return false;
  auto full = [](const AtlasPage& p) {
    const std::uint64_t used = std::uint64_t{p.shelf_top} + p.shelf_height;
    // In whole numbers: 2048 * 85 / 100 = 1740, so a page counts as full once its open shelf ends
    // at row 1740 or lower down, however empty that shelf is.
    return used >= std::uint64_t{p.page_size} * 85 / 100;
  };
  return std::all_of(atlas.alpha_pages.begin(), atlas.alpha_pages.end(), full) &&
         std::all_of(atlas.colour_pages.begin(), atlas.colour_pages.end(), full);
}

void reset_glyph_atlas(GlyphAtlas& atlas, PlanFlags& plan) {
  // Read before the map is cleared, as the eviction counter needs the old size.
  const std::uint64_t evicted = atlas.entries.size();
  atlas.entries.clear();
  if (atlas.alpha_pages.size() > 1)
    atlas.alpha_pages.erase(atlas.alpha_pages.begin() + 1, atlas.alpha_pages.end());
  if (!atlas.alpha_pages.empty()) {
    AtlasPage& first = atlas.alpha_pages.front();
    first.shelf_x = 1;
    first.shelf_top = 1;
    first.shelf_height = 0;
  }
  atlas.colour_pages.clear();
  atlas.atlas_generation = sat_add(atlas.atlas_generation, 1);
  atlas.atlas_full = false;
  // A stored plan may still use old coordinates or dropped pages, so it must be neither kept nor
  // reused.
  plan.plan_stale = true;
  plan.plan_reusable = false;
  atlas.resources_changed = true;
  if (atlas.metrics_enabled) {
    atlas.counters.gpu_glyph_evictions = sat_add(atlas.counters.gpu_glyph_evictions, evicted);
    atlas.counters.glyph_atlas_resets = sat_add(atlas.counters.glyph_atlas_resets, 1);
  }
}

bool trim_glyph_atlas(GlyphAtlas& atlas, PlanFlags& plan) {
  const std::uint64_t e = atlas.entries.size();
  if (e == 0) {
    // There are no entries to throw away, so the flag is cleared without a reset and the plan
    // stays valid.
    atlas.atlas_full = false;
    return false;
  }
  const std::uint64_t soft = atlas.settings.soft_limit;
  std::uint64_t unused = 0;
  std::uint64_t stale = 0;
  for (const auto& [key, entry] : atlas.entries) {
    if (entry.last_used != atlas.glyph_epoch) ++unused;
    // The comparison keeps the unsigned difference from wrapping to a huge age.
    const std::uint64_t age = atlas.glyph_epoch > entry.last_used ? atlas.glyph_epoch - entry.last_used : 0;
    if (age > atlas.settings.retention_epochs) ++stale;
  }
  // Doubling a limit above half the 64-bit range would wrap to a small number and cause resets, so
  // such a limit turns this rule off.
  const bool over_twice = soft <= kU64Max / 2 ? e > 2 * soft : false;
  // With the default limit of 4096, more than 8192 entries always reset; from 4097 on it takes
  // over a quarter of them unused for more than 180 epochs. The quarter rounds down: of 10
  // entries, 3 are enough.
  const bool reset = over_twice || atlas.atlas_full || (atlas_pages_nearly_full(atlas) && unused > e / 4) ||
                     (e > soft && stale > e / 4);
  if (reset) reset_glyph_atlas(atlas, plan);
  return reset;
}

PhaseChoice select_phase(float position, std::uint8_t phases) {
  // With a single cell there is no neighbour to blend with, and phases - 2 below would be
  // negative.
  if (phases <= 1) return {};
  float frac = position - std::floor(position);
  if (!(frac >= 0.0f)) frac = 0.0f;  // NaN and infinite positions
  // The cells include both ends, so n cells span n - 1 steps. Position 10.3 with 5 phases gives t
  // = 1.2: cell 1, blended 0.2 towards cell 2.
  const float t = static_cast<float>(phases - 1) * frac;
  // Keeps index + 1 a valid cell. A tiny negative position can round to a fraction of exactly 1;
  // with 5 phases t is then 4, and the result is cell 3 with blend 1.
  const float limit = static_cast<float>(phases - 2);
  const float index = std::clamp(std::min(std::floor(t), limit), 0.0f, 255.0f);
  return {static_cast<std::uint8_t>(index), t - index};
}

// Linear near black and a power curve above: an encoded 0.5 comes out at about 0.214.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

}  // namespace daxo::glyph_atlas
