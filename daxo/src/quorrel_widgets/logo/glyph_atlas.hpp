// The logo's glyph atlas: every glyph the animated logo can show, rendered
// once per display scale into one coverage texture (each pixel (c, c, c, c)),
// with the taglines' letters and the product word's letter offsets that the
// formation moves particles to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "quorrel_controller/paint_list.hpp"

namespace daxo::quorrel_glyph {
class QuorrelGlyphEngine;
}

namespace daxo::quorrel_widgets::logo {

// The product word (laid out one letter at a time and whole) and the two
// taglines the cloud spells in turn.
inline constexpr std::string_view kLogoProductWord = "tovra";
inline constexpr std::array<std::string_view, 2> kLogoTaglines{"Plan your day", "Time for yourself"};
inline constexpr std::string_view kLogoDensityRamp = "-,:;.+*/=<>?@#0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view kLogoAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::size_t kLogoGlyphCount = 115;
// Glyph indexes: 0..49 ramp, 50..54 word letters, 55 whole word, 56..107
// alphabet, 108..114 the spark symbols.
inline constexpr std::uint64_t kLogoWordLetterGlyph = 50;
inline constexpr std::uint64_t kLogoAlphabetGlyph = 56;
inline constexpr std::uint64_t kLogoSparkGlyph = 108;

struct LogoGlyph {
  std::array<float, 4> uv_rect{};  // left, top, right, bottom in texture coordinates
  std::array<float, 2> em_size{};  // cell size in pixels over the glyph's font size in pixels
  // The part of the cell a quad needs (left, top, right, bottom as fractions
  // of the cell): its non-zero texels and one texel more on each side within
  // the cell, so that linear sampling anywhere outside it reads only zeros.
  // All zero for a cell without a visible texel, which draws nothing.
  std::array<float, 4> ink{};
};

struct LogoTaglineLetter {
  std::uint64_t particle_id = 0;  // 17 + 13 × letter index
  std::uint64_t glyph = 0;        // 56 + alphabet position
  float x_em = 0.0f;              // centre relative to the line's centre, over the font size
};

struct LogoTagline {
  std::vector<LogoTaglineLetter> letters;
  float width_em = 0.0f;
};

// A cell of the texture in pixels (for tests and the paint's sanity).
struct LogoAtlasCell {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct LogoGlyphAtlas {
  std::shared_ptr<const quorrel_controller::DecodedImage> image;  // mask kind
  std::vector<LogoGlyph> glyphs;                                  // kLogoGlyphCount entries
  std::array<LogoTagline, 2> taglines;
  std::array<float, 5> letter_offsets{};
  float scale = 1.0f;  // the clamped display scale
  std::vector<LogoAtlasCell> cells;
  std::vector<float> font_px;  // each glyph index's font size in pixels
};

// The display scale the atlas is built for: within 0.5 … 8, NaN giving 0.5.
float logo_atlas_scale(float display_scale);

// Builds the atlas with a short-lived glyph engine over the embedded faces
// (shared, never copied).
LogoGlyphAtlas logo_build_glyph_atlas(float display_scale);
// The same with an existing engine.
LogoGlyphAtlas logo_build_glyph_atlas_with(quorrel_glyph::QuorrelGlyphEngine& engine, float display_scale);

// The font size (px at scale 1) and whether the glyph index is bold.
float logo_glyph_font_size(std::size_t index);

}  // namespace daxo::quorrel_widgets::logo
