// Styled text layout: a UTF-8 text with style spans becomes lines of positioned
// glyphs. This is the plain path for uniformly styled text, with its own run
// shaping, face fallback, bidirectional reordering and shape cache.
#pragma once

#include <memory>
#include <string_view>

#include "quorrelGlyph/glyph_types.hpp"
#include "quorrelGlyph/shape_cache.hpp"

namespace daxo::quorrel_glyph {

class QuorrelGlyphEngine;

// Lays out the request; every request yields at least one line. Safe to call
// from several threads on one engine at once.
TextLayout layout_text_buffer(const QuorrelGlyphEngine& engine, const TextLayoutRequest& request);

// The face that draws the request's text before fallback.
EmbeddedFace primary_face(TextFamily family, TextSlant style, TextWeight weight) noexcept;

// Whether the request can take the plain path (uniform style, no span metrics).
bool takes_plain_path(const TextLayoutRequest& request) noexcept;

// The shaped line for (primary, weight, size, line text), from the engine's
// shape cache or shaped now and offered to it.
std::shared_ptr<const ShapedLine> shaped_line(const QuorrelGlyphEngine& engine, EmbeddedFace primary,
                                              TextWeight weight, float font_size, std::string_view line_text);

// Shapes a line without looking at the cache (what a cache miss does).
std::shared_ptr<const ShapedLine> shape_line_uncached(const QuorrelGlyphEngine& engine, EmbeddedFace primary,
                                                      TextWeight weight, float font_size,
                                                      std::string_view line_text);

// The plain path's break characters: White_Space, "-", "/" and "\".
bool is_break_character(char32_t c) noexcept;
// White_Space characters: they hang at the end of a line and never break it.
bool is_white_space(char32_t c) noexcept;
// Whether the character at `offset` has the line-breaking class of numbers.
bool is_number_at(std::string_view text, std::size_t offset) noexcept;
// Whether a line may break after the character at `offset`: after a break
// character, except a hyphen-minus that a number follows.
bool breaks_after(std::string_view text, std::size_t offset) noexcept;

}  // namespace daxo::quorrel_glyph
