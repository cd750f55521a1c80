// Glyph rasterisation: a raster key becomes a coverage mask (with a five-phase
// strip for outline glyphs) or a colour image, cached inside the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"

namespace daxo::quorrel_glyph {

class QuorrelGlyphEngine;

// Created once and never changed; shared between the cache and its users.
struct QuorrelGlyphRaster {
  std::vector<std::uint8_t> mask;                   // width × height coverage bytes, top row first
  std::optional<std::vector<std::uint8_t>> colour;  // premultiplied RGBA8, sRGB-encoded
  std::optional<std::vector<std::uint8_t>> phases;  // 5 cells side by side, (width+2) × (height+2) each
  std::uint32_t phase_cell_width = 0;
  std::uint32_t phase_cell_height = 0;
  std::uint8_t phase_columns = 5;
  std::uint8_t phase_rows = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;  // x of the left column relative to the glyph origin
  std::int32_t top = 0;   // y of the top row relative to the baseline, downwards

  std::uint64_t accounting_size() const noexcept {
    return mask.size() + (colour ? colour->size() : 0) + (phases ? phases->size() : 0) + 80;
  }
};
using RasterHandle = std::shared_ptr<const QuorrelGlyphRaster>;

// Rasterises the key's glyph, or returns the cached raster. Never fails: a glyph
// that cannot be drawn gives the (cached) empty raster. Needs the engine exclusively.
RasterHandle rasterize_glyph(QuorrelGlyphEngine& engine, const QuorrelGlyphRasterKey& key);

struct RasterCacheStats {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t evictions = 0;
  std::uint64_t max_entries = 0;
  std::uint64_t max_bytes = 0;
};
RasterCacheStats raster_cache_stats(const QuorrelGlyphEngine& engine);

// Premultiplies straight RGBA8 pixels in linear light and re-encodes them as
// sRGB. Opaque pixels stay as they are; a trailing partial pixel is left alone.
void premultiply_alpha_linear(std::uint8_t* pixels, std::size_t len) noexcept;

// Strength of the synthetic bold of single-weight faces, in 26.6 pixels: the
// outline grows by this much in each direction, so ink widens by that amount.
// It is 0 at weight 400 and 1/24 em at 700 (FreeType's usual emboldening),
// linear in between.
long synthetic_bold_strength(long ppem_26_6, TextWeight weight) noexcept;

}  // namespace daxo::quorrel_glyph
