// Engine-internal state of rasterisation: the raster cache with its counters,
// the glyph scaler's reusable faces, and the parsed emoji SVG documents.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>

#include "quorrelGlyph/glyph_types.hpp"
#include "quorrelGlyph/raster.hpp"

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct _RsvgHandle;

namespace daxo::quorrel_glyph::detail {

struct SvgDocument {
  _RsvgHandle* handle = nullptr;
  ~SvgDocument();
};

// Parsed emoji documents by glyph id; nullptr records a glyph without a usable document.
struct SvgTreeCache {
  static constexpr std::size_t kCapacity = 64;
  std::unordered_map<std::uint16_t, std::shared_ptr<SvgDocument>> map;
  std::list<std::uint16_t> recency;  // least recently used first
  std::uint64_t parses = 0;          // documents assembled and parsed (diagnostics)
};

// The scaler's faces, opened on first use per (scaler cache key, weight).
struct ScalerContext {
  FT_LibraryRec_* library = nullptr;
  bool library_failed = false;
  std::map<std::pair<std::uint64_t, std::size_t>, FT_FaceRec_*> faces;
  ~ScalerContext();
};

struct RasterState {
  std::unordered_map<QuorrelGlyphRasterKey, RasterHandle, QuorrelGlyphRasterKeyHash> map;
  std::deque<QuorrelGlyphRasterKey> queue;
  // Occurrences of each key in `queue` (a replaced raster's key occurs twice).
  std::unordered_map<QuorrelGlyphRasterKey, std::uint32_t, QuorrelGlyphRasterKeyHash> queue_counts;
  std::uint64_t max_entries = 16384;
  std::uint64_t max_bytes = 67'108'864;
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t evictions = 0;
  ScalerContext scaler;
  SvgTreeCache svg;
};

}  // namespace daxo::quorrel_glyph::detail
