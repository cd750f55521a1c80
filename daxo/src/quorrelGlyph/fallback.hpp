// Face fallback of the plain layout path: cuts a line that is not pure ASCII
// into runs, each with the embedded face that draws it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"

namespace daxo::quorrel_glyph {

class QuorrelGlyphEngine;

struct FaceRun {
  std::size_t start = 0;  // byte offsets in the line text
  std::size_t end = 0;
  EmbeddedFace face = EmbeddedFace::SansRegular;
  bool operator==(const FaceRun&) const = default;
};

// Runs of a line with their faces: emoji to the emoji face, characters the
// primary face lacks to their script's face, else to the first embedded face
// that covers them (CJK punctuation to the face of the CJK text beside it);
// what no face covers stays with the primary face.
std::vector<FaceRun> fallback_runs(const QuorrelGlyphEngine& engine, EmbeddedFace primary,
                                   std::string_view line);

// Script face of a character by the script table, or none.
std::optional<EmbeddedFace> script_face(char32_t c) noexcept;
bool is_fallback_extender(char32_t c) noexcept;
bool is_emoji_sign(char32_t c) noexcept;
// CJK Symbols and Punctuation, and the Halfwidth and Fullwidth Forms outside
// the halfwidth katakana.
bool is_cjk_punctuation(char32_t c) noexcept;

}  // namespace daxo::quorrel_glyph
