// Shaping of one run of text in one embedded face.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quorrelGlyph/glyph_types.hpp"

namespace daxo::quorrel_glyph {

struct FaceSlot;

struct ShapedGlyph {
  std::uint64_t cluster = 0;  // byte offset in the line of the glyph's cluster
  std::uint32_t glyph_id = 0;
  float advance = 0.0f;   // pixels
  float x_offset = 0.0f;  // pixels
  float y_offset = 0.0f;  // pixels, upwards positive
  EmbeddedFace face = EmbeddedFace::SansRegular;
  std::uint8_t rtl = 0;
  // Byte length of the glyph's cluster: up to the next cluster of the run in
  // logical order, or to the run's end.
  std::uint32_t cluster_len = 0;
};

// How the run's direction is chosen: guessed by the shaper from the text, or
// given by the bidirectional level of the run.
enum class RunDirection : std::uint8_t { Guess, LeftToRight, RightToLeft };

// Shapes `text` with the slot's face at `weight` and `font_size` pixels. The
// glyphs come in display order (a right-to-left run has decreasing clusters);
// `cluster` = `start_offset` + the cluster's offset in `text`.
std::vector<ShapedGlyph> shape_run(const FaceSlot& slot, EmbeddedFace face, TextWeight weight,
                                   std::string_view text, float font_size, std::uint64_t start_offset,
                                   RunDirection direction = RunDirection::Guess);

// Appends to `out` instead of returning a new list.
void shape_run_into(std::vector<ShapedGlyph>& out, const FaceSlot& slot, EmbeddedFace face, TextWeight weight,
                    std::string_view text, float font_size, std::uint64_t start_offset,
                    RunDirection direction);

}  // namespace daxo::quorrel_glyph
