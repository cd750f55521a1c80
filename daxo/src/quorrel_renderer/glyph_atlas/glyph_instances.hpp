// Glyph instances and glyph draw ranges of one retained batch, built from its
// prepared text runs and the glyph atlas, and kept per batch until the atlas
// generation changes; and their appending to the frame's instance list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quorrel_renderer/glyph_atlas/glyph_atlas.hpp"
#include "quorrel_renderer/gpu/pipelines.hpp"
#include "quorrel_renderer/scene_text/scene_text.hpp"

namespace daxo::glyph_atlas {

// Framebuffer pixels.
struct ScissorRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const ScissorRect&) const = default;
};

// One instanced draw of glyphs from one atlas page.
struct GlyphRange {
  ScissorRect scissor;
  std::uint64_t batch = 0;  // index into the retained batch list
  std::uint64_t page = 0;   // into the alpha pages, or the colour pages when `colour`
  std::uint32_t first = 0;  // into the glyph instance list
  std::uint32_t count = 0;
  bool mask = false;    // coverage glyphs: the alpha-mask glyph pipeline
  bool colour = false;  // colour glyphs: the rgba glyph pipeline
  bool operator==(const GlyphRange&) const = default;
};

// The glyph work of one batch: instances, ranges (instance indices relative
// to the batch) and the keys drawn, valid for one atlas generation.
struct GlyphPlanCache {
  std::vector<renderer::GlyphInstance> instances;
  std::vector<GlyphRange> ranges;
  std::vector<QuorrelGlyphRasterKey> keys;
  std::uint64_t atlas_generation = 0;
  // Sum of the glyph counts of the batch's layouts (a capacity estimate).
  std::uint64_t glyph_estimate = 0;
};

// What glyph preparation reads of a batch.
struct GlyphBatchInput {
  std::uint64_t batch_index = 0;
  ScissorRect scissor;
  // The batch's content clip in pixels (left, top, right, bottom) and radii.
  std::array<float, 4> clip_rect{-1e6f, -1e6f, 1e6f, 1e6f};
  std::array<float, 4> clip_radius{};
  std::span<const scene_text::PreparedTextRun> runs;
};

struct GlyphPrepareContext {
  GlyphAtlas& atlas;
  GlyphRasterSource& source;
  std::uint32_t surface_width = 1;  // a zero side counts as 1
  std::uint32_t surface_height = 1;
};

// The batch's glyph work: the cache itself when it was built for the current
// atlas generation (no layout, atlas or raster work at all), else a fresh
// build stored into `cache`.
const GlyphPlanCache& prepare_batch_glyphs(GlyphPrepareContext& ctx, const GlyphBatchInput& batch,
                                           std::optional<GlyphPlanCache>& cache);

// The frame-wide lists a batch's glyph work is appended to.
struct GlyphPlanLists {
  std::vector<renderer::GlyphInstance>& instances;
  std::vector<GlyphRange>& ranges;
  std::vector<QuorrelGlyphRasterKey>& keys_drawn;
};

// Appends a batch's cached glyph work to the frame: instances and keys as
// they are; ranges rebased onto the frame's instance list and given the
// batch's current index and scissor (a reused batch may have moved in the
// list or had its viewport clip changed since the cache was built). A range
// merges into the last one when that was added at or after `span_start`, its
// batch has the same transform slot, and scissor, flags and page are equal
// and the instances follow on.
void append_batch_glyphs(const GlyphPlanCache& cache, std::uint64_t batch_index, const ScissorRect& scissor,
                         std::size_t span_start, const std::function<std::uint32_t(std::uint64_t)>& slot_of,
                         GlyphPlanLists& out);

}  // namespace daxo::glyph_atlas
