/*
 * Reads a face's naming, style and character-map data through HarfBuzz into plain structs that
 * outlive the face. Style and coverage are read independently, each with a temporary font that is
 * destroyed before returning; the caller keeps ownership of the face. Coverage is collected in
 * ascending character order, and the range lookup at the end relies on that order for its binary
 * search.
 */
#include "quorrelGlyph/face_facts.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace daxo::quorrel_glyph {

namespace {

// Tries English first, then the entry with no language, and returns an empty string if neither
// exists. Each lookup runs twice, once for the length and once to fill a buffer with room for the
// terminating NUL, which the final resize drops.
std::string name_entry(hb_face_t* face, hb_ot_name_id_t id) {
  const hb_language_t en = hb_language_from_string("en", -1);
  unsigned len = hb_ot_name_get_utf8(face, id, en, nullptr, nullptr);
  if (len == 0) {
    len = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, nullptr, nullptr);
    if (len == 0) return {};
    std::string out(len + 1, '\0');
    unsigned size = len + 1;
    hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, out.data());
    out.resize(size);
    return out;
  }
  std::string out(len + 1, '\0');
  unsigned size = len + 1;
  hb_ot_name_get_utf8(face, id, en, &size, out.data());
  out.resize(size);
  return out;
}

// Width in percent of normal to the width class 1..9.
std::uint16_t width_class(float percent) {
  static constexpr float kClasses[] = {50.0f, 62.5f, 75.0f, 87.5f, 100.0f, 112.5f, 125.0f, 150.0f, 200.0f};
  std::uint16_t best = 5;
  float best_d = std::numeric_limits<float>::infinity();
  // The strict comparison gives a tie to the narrower class: 93.75 lies 6.25 from both 87.5 and
  // 100 and yields 4. A NaN never compares less, so it keeps class 5.
  for (std::uint16_t i = 0; i < 9; ++i) {
    const float d = std::fabs(kClasses[i] - percent);
    if (d < best_d) {
      best_d = d;
      best = static_cast<std::uint16_t>(i + 1);
    }
  }
  return best;
}

bool has_symbol_cmap(hb_face_t* face) {
  hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p'));
  unsigned len = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(hb_blob_get_data(blob, &len));
  bool symbol = false;
  if (p != nullptr && len >= 4) {
    const unsigned n = (p[2] << 8) | p[3];
    // Encoding records are 8 bytes each after a 4-byte header. The length test covers the four
    // bytes read per record, so a truncated table ends the loop early.
    for (unsigned i = 0; i < n && 4 + 8 * i + 4 <= len; ++i) {
      const std::uint8_t* r = p + 4 + 8 * i;
      if (((r[0] << 8) | r[1]) == 3 && ((r[2] << 8) | r[3]) == 0) symbol = true;
    }
  }
  hb_blob_destroy(blob);
  return symbol;
}

}  // namespace

FaceStyleFacts read_face_style(hb_face_t* face) {
  FaceStyleFacts out;
  out.family = name_entry(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (out.family.empty()) {
    std::string& family = out.family;
    family = name_entry(face, HB_OT_NAME_ID_FONT_FAMILY);
    // A table with a typographic subfamily but no typographic family (the
    // embedded Hebrew face) names its default instance in the family name,
    // e.g. "Noto Sans Hebrew Thin" with subfamily "Thin": the family is the
    // name without that style.
    const std::string sub = name_entry(face, HB_OT_NAME_ID_TYPOGRAPHIC_SUBFAMILY);
    // The size test keeps a family that consists of nothing but the style name from becoming
    // empty.
    if (!sub.empty() && family.size() > sub.size() + 1 &&
        family.compare(family.size() - sub.size(), sub.size(), sub) == 0 &&
        family[family.size() - sub.size() - 1] == ' ') {
      family.resize(family.size() - sub.size() - 1);
    }
  }
  hb_font_t* font = hb_font_create(face);
  const float weight = hb_style_get_value(font, HB_STYLE_TAG_WEIGHT);
  const float italic = hb_style_get_value(font, HB_STYLE_TAG_ITALIC);
  const float slant = hb_style_get_value(font, HB_STYLE_TAG_SLANT_ANGLE);
  const float width = hb_style_get_value(font, HB_STYLE_TAG_WIDTH);
  hb_font_destroy(font);
  // Italic wins when a face reports both an italic value and a slant angle.
  if (italic >= 0.5f) {
    out.style = FontStyle::Italic;
  } else if (slant != 0.0f) {
    out.style = FontStyle::Oblique;
  }
  out.weight = static_cast<std::uint16_t>(std::clamp(std::lround(weight), 1L, 1000L));
  out.stretch = width_class(width);
  return out;
}

FaceCoverageFacts read_face_coverage(hb_face_t* face) {
  FaceCoverageFacts out;
  out.symbol_cmap = has_symbol_cmap(face);
  hb_font_t* font = hb_font_create(face);
  hb_set_t* unicodes = hb_set_create();
  hb_face_collect_unicodes(face, unicodes);
  // The invalid value makes the iteration start at the lowest character.
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(unicodes, &c);) {
    hb_codepoint_t g = 0;
    if (!hb_font_get_nominal_glyph(font, c, &g) || g == 0) continue;
    if (c < 0x10000) {
      // U+0416 sets bit 22 of word 16.
      out.bmp[c >> 6] |= 1ull << (c & 63);
    } else if (!out.supplementary.empty() && out.supplementary.back().last + 1 == c) {
      out.supplementary.back().last = c;
    } else {
      out.supplementary.push_back({c, c});
    }
  }
  hb_set_destroy(unicodes);
  hb_font_destroy(font);
  return out;
}

bool ranges_hold(std::span<const FaceCoverageRange> ranges, char32_t c) noexcept {
  // Only the range before the first one starting past `c` can hold it; empty ranges give false.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t v, const FaceCoverageRange& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace daxo::quorrel_glyph
