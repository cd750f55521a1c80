// The glyph atlas: rasterised glyphs packed on shelves into a few 2048 × 2048
// textures (up to four single-channel coverage pages and one colour page),
// the map from raster key to placement, the use epochs, and the trim that
// resets the atlas between frames when it grew too large or ran full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"
#include "quorrelGlyph/raster.hpp"
#include "quorrel_base/error.hpp"
#include "quorrel_renderer/gpu/gpu.hpp"

namespace daxo::quorrel_glyph {
class QuorrelGlyphEngine;
}

namespace daxo::glyph_atlas {

using quorrel_glyph::QuorrelGlyphRasterKey;

inline constexpr std::uint32_t kAtlasPageSize = 2048;
inline constexpr std::size_t kMaxAlphaPages = 4;
inline constexpr std::size_t kMaxColourPages = 1;
// A region wider or taller than this never fits a page (page size minus the
// gutters around it).
inline constexpr std::uint32_t kMaxRegionSide = 2045;

inline constexpr const char* kRuntimeLogTarget = "daxo::quorrel_renderer::runtime";

// One texture of the atlas and its shelf packing state.
struct AtlasPage {
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::TextureView> view;
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::uint32_t bytes_per_pixel = 1;  // 1 coverage, 4 colour
  std::uint32_t page_size = kAtlasPageSize;
  std::uint32_t shelf_x = 1;
  std::uint32_t shelf_top = 1;
  std::uint32_t shelf_height = 0;
};

enum class GlyphKind : std::uint8_t { Alpha = 0, Colour = 1, Empty = 2 };

struct GlyphAtlasEntry {
  float placement[2] = {0, 0};  // offset of the bitmap from the glyph origin, pixels
  float size[2] = {0, 0};       // logical width and height, pixels
  std::uint64_t page = 0;       // index into the page list of its kind
  float uv[4] = {0, 0, 0, 0};   // left u, top v, right u, bottom v of the first phase cell
  float cell[2] = {0, 0};       // phase cell size in texture units
  std::uint64_t last_used = 0;  // a glyph_epoch value
  std::uint8_t phases_x = 1;
  std::uint8_t phases_y = 1;
  std::uint8_t colour = 0;
  GlyphKind kind = GlyphKind::Alpha;
};

// Tuning of the trim and of the preparation log.
struct GlyphAtlasSettings {
  std::size_t soft_limit = 4096;         // DAXO_GPU_GLYPH_CACHE_SOFT_LIMIT
  std::uint64_t retention_epochs = 180;  // DAXO_GPU_GLYPH_CACHE_RETENTION_EPOCHS
  std::uint64_t prepare_log_ms = 10;     // DAXO_TEXT_PREPARE_BATCH_LOG_MS
  // The process-wide values, read from the environment once.
  static const GlyphAtlasSettings& from_environment();
};

// Statistics counted while metrics are on; additions saturate.
struct GlyphAtlasCounters {
  std::uint64_t gpu_glyph_evictions = 0;
  std::uint64_t glyph_atlas_resets = 0;
  std::uint64_t text_prepare_nanos = 0;
};

// Where glyph rasters come from: the glyph engine in the program, synthetic
// rasters in tests.
class GlyphRasterSource {
 public:
  virtual ~GlyphRasterSource() = default;
  virtual quorrel_glyph::RasterHandle rasterize(const QuorrelGlyphRasterKey& key) = 0;
  // Size, hits and misses of the source's own raster cache, for the log.
  virtual quorrel_glyph::RasterCacheStats cache_stats() const { return {}; }
};

// The glyph engine as a raster source. The engine must not be used by
// anything else while a call runs.
class EngineRasterSource final : public GlyphRasterSource {
 public:
  explicit EngineRasterSource(quorrel_glyph::QuorrelGlyphEngine& engine) : engine_(engine) {}
  quorrel_glyph::RasterHandle rasterize(const QuorrelGlyphRasterKey& key) override;
  quorrel_glyph::RasterCacheStats cache_stats() const override;

 private:
  quorrel_glyph::QuorrelGlyphEngine& engine_;
};

struct GlyphAtlas {
  // Not owned: the renderer's device and queue outlive the atlas.
  gpu::Device* device = nullptr;
  gpu::Queue* queue = nullptr;
  std::shared_ptr<gpu::BindGroupLayout> image_layout;
  std::shared_ptr<gpu::Sampler> linear_sampler;

  std::vector<AtlasPage> alpha_pages;
  std::vector<AtlasPage> colour_pages;
  std::unordered_map<QuorrelGlyphRasterKey, GlyphAtlasEntry, quorrel_glyph::QuorrelGlyphRasterKeyHash>
      entries;
  std::uint64_t glyph_epoch = 0;
  std::uint64_t atlas_generation = 0;
  bool atlas_full = false;

  // Set by every page creation or release; the renderer's clean-up poll
  // clears it.
  bool resources_changed = false;
  bool metrics_enabled = false;
  GlyphAtlasSettings settings;
  GlyphAtlasCounters counters;
};

// The atlas with its first, empty coverage page. An `adopted` page (renderer
// creation makes one) becomes that first page when it is a complete, empty
// coverage page of the atlas page size; otherwise a page is created.
Result<GlyphAtlas> create_glyph_atlas(gpu::Device& device, gpu::Queue& queue,
                                      std::shared_ptr<gpu::BindGroupLayout> image_layout,
                                      std::shared_ptr<gpu::Sampler> linear_sampler,
                                      const GlyphAtlasSettings& settings, bool metrics_enabled,
                                      std::optional<AtlasPage> adopted = std::nullopt);

// The entry of a key; on a miss the glyph is rasterised, packed and
// uploaded. Nothing for an empty glyph or one that found no room (the atlas
// is then marked full and is reset after the frame).
std::optional<GlyphAtlasEntry> place_glyph(GlyphAtlas& atlas, GlyphRasterSource& source,
                                           const QuorrelGlyphRasterKey& key);

// Start of a plan: the next use epoch (saturating).
void advance_glyph_epoch(GlyphAtlas& atlas);
// Marks every present key as used in the current epoch.
void stamp_glyphs(GlyphAtlas& atlas, std::span<const QuorrelGlyphRasterKey> keys);

// Whether every page has used 85 % of its height or more (false without pages).
bool atlas_pages_nearly_full(const GlyphAtlas& atlas);

// The renderer's plan flags a reset invalidates.
struct PlanFlags {
  bool plan_stale = true;
  bool plan_reusable = false;
};

// Empties the atlas: the map goes, the first coverage page is kept with its
// shelves rewound (its pixels stay), every other page is dropped, and the
// generation moves on so every batch's cached glyph work is rebuilt.
void reset_glyph_atlas(GlyphAtlas& atlas, PlanFlags& plan);

// Between frames: resets the atlas when it grew past twice the soft limit,
// ran full, is nearly full with many entries unused this epoch, or grew past
// the soft limit with many stale entries. Returns whether it reset.
bool trim_glyph_atlas(GlyphAtlas& atlas, PlanFlags& plan);

// ----- sub-pixel phases ------------------------------------------------------

struct PhaseChoice {
  std::uint8_t index = 0;
  float blend = 0.0f;
};
// The phase cell pair and blend weight for a position along an axis with
// `phases` cells (cells sample the glyph at evenly spaced fractions 0..1).
PhaseChoice select_phase(float position, std::uint8_t phases);

// sRGB-encoded channel (0..1) to linear light.
float srgb_to_linear(float c);

}  // namespace daxo::glyph_atlas
