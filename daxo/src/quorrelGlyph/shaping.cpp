/*
 * Turns one run of text in one face into positioned glyphs with HarfBuzz, scaled from font units
 * to pixels. Runs made up of spaces take a short path that bypasses the shaper; other runs go
 * through a buffer kept per thread, then have missing glyphs looked up again and cluster lengths
 * filled in. Glyphs are appended to the caller's list, and those already in it are not altered.
 */
#include "quorrelGlyph/shaping.hpp"

#include <hb.h>

#include <algorithm>
#include <cmath>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/utf8.hpp"

namespace daxo::quorrel_glyph {

namespace {

// One shaping buffer per thread, reused across runs.
struct ThreadBuffer {
  hb_buffer_t* buffer = hb_buffer_create();
  ~ThreadBuffer() { hb_buffer_destroy(buffer); }
};

// Clearing also drops the previous run's direction, script and language, which would otherwise
// carry over into the next guess. The returned buffer is valid until the next call on the same
// thread empties it.
hb_buffer_t* thread_buffer() {
  thread_local ThreadBuffer tb;
  hb_buffer_clear_contents(tb.buffer);
  return tb.buffer;
}

// Second try for a character the shaper left as glyph 0: first the font's plain mapping, then, for
// a symbol-mapped face, the same code in the U+F000 range, so "A" (0x41) is looked up as 0xF041.
// Returns 0 when neither has it.
std::uint32_t repair_glyph(const FaceSlot& slot, hb_font_t* font, std::string_view text,
                           std::size_t cluster) {
  // Decoding has to start on the first byte of a character.
  if (cluster >= text.size() || !is_utf8_boundary(text, cluster)) return 0;
  std::size_t len = 1;
  const char32_t c = decode_utf8_at(text, cluster, len);
  hb_codepoint_t g = 0;
  if (hb_font_get_nominal_glyph(font, c, &g) && g != 0) return g;
  if (c <= 0xFF && slot.symbol_cmap) {
    g = 0;
    if (hb_font_get_nominal_glyph(font, c | 0xF000u, &g) && g != 0) return g;
  }
  return 0;
}

// A run of spaces, as the shaper gives it (nothing substitutes or kerns a
// space): one glyph per space with its nominal advance. Bidirectional
// splitting and fallback leave many one-space runs between words of other
// scripts, which this spares a full shaping call each.
void shape_spaces(std::vector<ShapedGlyph>& out, const FaceSlot& slot, EmbeddedFace face, TextWeight weight,
                  std::size_t count, float font_size, std::uint64_t start_offset, RunDirection direction) {
  hb_font_t* font = slot.font(weight);
  hb_codepoint_t gid = 0;
  // In a symbol-mapped face the space may sit at U+F020 instead.
  if (!(hb_font_get_nominal_glyph(font, ' ', &gid) && gid != 0) && slot.symbol_cmap) {
    gid = 0;
    hb_font_get_nominal_glyph(font, ' ' | 0xF000u, &gid);
  }
  // NaN is replaced first because `std::max` would return it unchanged. Sizes below 1 count as 1,
  // and a zero units-per-em is taken as 1 to avoid dividing by zero. At 16 pixels with 2000 units
  // per em, an advance of 500 units becomes 4 pixels.
  const float size = std::isnan(font_size) ? 1.0f : font_size;
  const float scale =
      std::max(size, 1.0f) / static_cast<float>(slot.units_per_em == 0 ? 1 : slot.units_per_em);
  const float advance = static_cast<float>(hb_font_get_glyph_h_advance(font, gid)) * scale;
  const bool rtl = direction == RunDirection::RightToLeft;
  for (std::size_t i = 0; i < count; ++i) {
    ShapedGlyph& g = out.emplace_back();
    // Right to left, the last space is displayed first: three spaces at offset 4 get clusters 6,
    // 5, 4.
    g.cluster = start_offset + (rtl ? count - 1 - i : i);
    g.glyph_id = gid;
    g.advance = advance;
    g.face = face;
    g.rtl = rtl ? 1 : 0;
    g.cluster_len = 1;
  }
}

}  // namespace

void shape_run_into(std::vector<ShapedGlyph>& out, const FaceSlot& slot, EmbeddedFace face, TextWeight weight,
                    std::string_view text, float font_size, std::uint64_t start_offset,
                    RunDirection direction) {
  if (text.empty()) return;
  if (text.find_first_not_of(' ') == std::string_view::npos) {
    shape_spaces(out, slot, face, weight, text.size(), font_size, start_offset, direction);
    return;
  }
  hb_buffer_t* buf = thread_buffer();
  const int len = static_cast<int>(text.size());
  // HarfBuzz numbers clusters by byte offset in the UTF-8 it is given, so adding `start_offset`
  // later makes them offsets in the line.
  hb_buffer_add_utf8(buf, text.data(), len, 0, len);
  if (direction == RunDirection::LeftToRight) hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
  if (direction == RunDirection::RightToLeft) hb_buffer_set_direction(buf, HB_DIRECTION_RTL);
  // Fills in just the properties still unset, so a direction given above is kept, and script and
  // language are guessed.
  hb_buffer_guess_segment_properties(buf);
  hb_font_t* font = slot.font(weight);
  hb_shape(font, buf, nullptr, 0);
  const float size = std::isnan(font_size) ? 1.0f : font_size;
  const float scale =
      std::max(size, 1.0f) / static_cast<float>(slot.units_per_em == 0 ? 1 : slot.units_per_em);
  // Read back from the buffer, since with `Guess` the direction is known only now.
  const std::uint8_t rtl = hb_buffer_get_direction(buf) == HB_DIRECTION_RTL ? 1 : 0;
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
  // Reserving the exact size for every short run would reallocate each time; at least doubling
  // keeps appends cheap. With capacity 100, 98 glyphs held and 5 to add, it reserves 200.
  if (out.capacity() < out.size() + count)
    out.reserve(std::max<std::size_t>(out.size() + count, 2 * out.capacity()));
  const std::size_t first = out.size();
  for (unsigned i = 0; i < count; ++i) {
    ShapedGlyph g;
    g.cluster = start_offset + info[i].cluster;
    g.glyph_id = info[i].codepoint;
    if (g.glyph_id == 0) g.glyph_id = repair_glyph(slot, font, text, info[i].cluster);
    g.advance = static_cast<float>(pos[i].x_advance) * scale;
    g.x_offset = static_cast<float>(pos[i].x_offset) * scale;
    g.y_offset = static_cast<float>(pos[i].y_offset) * scale;
    g.face = face;
    g.rtl = rtl;
    out.push_back(g);
  }
  // Cluster lengths: clusters rise along the glyphs of a left-to-right run and
  // fall along those of a right-to-left one, so walking from the logical end
  // each cluster ends where the one after it begins.
  std::uint64_t following = start_offset + text.size();
  auto set_len = [&](std::size_t k) {
    ShapedGlyph& g = out[k];
    // The comparison keeps the unsigned subtraction from wrapping.
    g.cluster_len = static_cast<std::uint32_t>(following > g.cluster ? following - g.cluster : 0);
  };
  if (rtl == 0) {
    // `following` moves on only when the cluster changes, so glyphs of one cluster get the same
    // length. Clusters 0, 0, 3 in a 5-byte run give, from the back, 2, 3 and 3.
    for (std::size_t k = out.size(); k-- > first;) {
      set_len(k);
      if (k == first || out[k - 1].cluster != out[k].cluster) following = std::min(following, out[k].cluster);
    }
  } else {
    // The logical end is at the front here: clusters 4, 2, 0 in 6 bytes each get length 2.
    for (std::size_t k = first; k < out.size(); ++k) {
      set_len(k);
      if (k + 1 == out.size() || out[k + 1].cluster != out[k].cluster)
        following = std::min(following, out[k].cluster);
    }
  }
}

std::vector<ShapedGlyph> shape_run(const FaceSlot& slot, EmbeddedFace face, TextWeight weight,
                                   std::string_view text, float font_size, std::uint64_t start_offset,
                                   RunDirection direction) {
  std::vector<ShapedGlyph> out;
  shape_run_into(out, slot, face, weight, text, font_size, start_offset, direction);
  return out;
}

}  // namespace daxo::quorrel_glyph
