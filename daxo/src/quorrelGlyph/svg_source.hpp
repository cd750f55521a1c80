// Emoji SVG documents: a per-glyph index into the colour emoji face's SVG table
// (generated from the face at build time) and the drawing of one glyph from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quorrelGlyph/raster.hpp"

namespace daxo::quorrel_glyph {

class QuorrelGlyphEngine;

namespace svg_source {

struct ByteRange {
  std::uint32_t start;
  std::uint32_t end;  // exclusive
};

// The index entry of a glyph: its ranges in the emoji face file, definitions
// first and the glyph's own element last; empty when the glyph has none.
std::span<const ByteRange> emoji_svg_ranges(std::uint16_t glyph_id) noexcept;

// Number of entries and of ranges in the index, and the glyph ids it covers.
std::size_t emoji_svg_entry_count() noexcept;
std::size_t emoji_svg_range_count() noexcept;
std::uint16_t emoji_svg_glyph_at(std::size_t index) noexcept;

// The self-contained document of a glyph, or none when the glyph has no entry,
// or a range is not valid UTF-8, or `face_data` is not the embedded emoji face.
std::optional<std::string> emoji_svg_document(std::span<const std::uint8_t> face_data,
                                              std::uint16_t glyph_id);
std::optional<std::string> emoji_svg_document(std::uint16_t glyph_id);

}  // namespace svg_source

// The SVG step of rasterisation: draws an emoji glyph from its document at the
// key's size. None when the glyph cannot be drawn.
std::optional<QuorrelGlyphRaster> rasterize_emoji_svg(QuorrelGlyphEngine& engine, std::uint16_t glyph_id,
                                                      std::uint16_t size_quarter_px);

// Diagnostics of the engine's parsed-document cache: ids from least to most recently used.
std::vector<std::uint16_t> svg_tree_cache_recency(const QuorrelGlyphEngine& engine);
std::uint64_t svg_tree_cache_parses(const QuorrelGlyphEngine& engine);

}  // namespace daxo::quorrel_glyph

namespace daxo::quorrel_glyph::svg_source {

// Pixel box of a drawing whose layer extent is (left, top, right, bottom) in
// document units, drawn at `size_quarter_px`: the origin (x0, y0) and size (w, h).
struct EmojiBox {
  std::int32_t x0;
  std::int32_t y0;
  std::int32_t w;
  std::int32_t h;
};
// None when the size is zero or the box is empty, not finite or too large.
std::optional<EmojiBox> emoji_svg_box(double left, double top, double right, double bottom,
                                      std::uint16_t size_quarter_px) noexcept;

// Reduces a premultiplied RGBA8 image of (4w + 16) × (4h + 16) pixels to
// (w + 4) × (h + 4) with a separable triangle filter.
std::vector<std::uint8_t> reduce_by_four(const std::vector<std::uint8_t>& rgba, std::uint32_t src_w,
                                         std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h);

}  // namespace daxo::quorrel_glyph::svg_source
