/*
 * Draws the logo's glyphs into one RGBA image and records where each lies, how large it is in ems
 * and which part carries ink. The taglines are laid out first, only to measure letter positions,
 * because their letters are drawn from the alphabet cells. Every glyph is then laid out,
 * composited into a coverage mask, packed into shelves and copied into the image. One index links
 * a glyph's spec, mask, font size, cell and final entry, so these lists must stay in the same
 * order.
 */
#include "quorrel_widgets/logo/glyph_atlas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"
#include "quorrel_base/abort.hpp"
#include "quorrel_image/image.hpp"
#include "quorrel_widgets/core/float_rules.hpp"

namespace daxo::quorrel_widgets::logo {

namespace qg = quorrel_glyph;

namespace {

// One entry needs two bytes in UTF-8, so the symbols are strings and not single characters.
constexpr std::array<std::string_view, 7> kSparkSymbols{">", "+", ";", "\xC2\xAC", "#", "@", "~"};

struct GlyphSpec {
  std::string text;
  float font_size = 0;  // at scale 1
  qg::TextWeight weight = qg::TextWeight::Normal;
};

// Fixes the meaning of each index: 0..49 density ramp, 50..54 single word letters, 55 the whole
// word, 56..107 alphabet, 108..114 spark symbols. An index must be below 115. Moving a range also
// means changing the code that picks glyphs by number, such as the particles' modulo 55.
GlyphSpec glyph_spec(std::size_t i) {
  if (i < 50) return {std::string(1, kLogoDensityRamp[i]), 10.0f, qg::TextWeight::Normal};
  if (i < 55) return {std::string(1, kLogoProductWord[i - 50]), 17.0f, qg::TextWeight::Bold};
  if (i == 55) return {std::string(kLogoProductWord), 17.0f, qg::TextWeight::Bold};
  if (i < 108) return {std::string(1, kLogoAlphabet[i - 56]), 24.0f, qg::TextWeight::Normal};
  return {std::string(kSparkSymbols[i - 108]), 24.0f, qg::TextWeight::Normal};
}

qg::TextLayout layout_line(const qg::QuorrelGlyphEngine& engine, std::string_view text, float px,
                           qg::TextWeight weight) {
  qg::TextLayoutRequest req;
  req.text = text;
  req.font_size = px;
  req.line_height = 1.2f * px;
  // Unbounded width and height, together with no wrapping, keep the text on a single line.
  req.max_width = std::numeric_limits<float>::max();
  req.max_height = std::numeric_limits<float>::max();
  req.weight = weight;
  req.family = qg::TextFamily::Monospace;
  req.style = qg::TextSlant::Normal;
  req.wrap = qg::TextWrap::None;
  return qg::layout_text_buffer(engine, req);
}

// A row-major coverage mask with one byte per texel.
struct Cell {
  std::uint32_t width = 1, height = 1;
  std::vector<std::uint8_t> mask;
};

// The cell of one laid-out text: its layout box joined with every glyph's
// raster, the rasters composited so overlaps add up without passing 255.
Cell build_cell(qg::QuorrelGlyphEngine& engine, const qg::TextLayout& layout) {
  struct Placed {
    qg::RasterHandle raster;
    std::int64_t x, y;
  };
  std::vector<Placed> placed;
  // Starts from the layout box; glyphs that reach left of or above the origin make x0 or y0
  // negative.
  std::int64_t x0 = 0, y0 = 0;
  std::int64_t x1 = static_cast<std::int64_t>(std::ceil(layout.width));
  std::int64_t y1 = static_cast<std::int64_t>(std::ceil(layout.height));
  for (const qg::PlacedGlyph& g : layout.glyphs) {
    qg::RasterHandle r = qg::rasterize_glyph(engine, g.key);
    // Skips glyphs with nothing to draw. The mask length check keeps the copy loop below from
    // reading past a raster's end.
    if (!r || r->width == 0 || r->height == 0 || r->mask.size() < static_cast<std::size_t>(r->width) * r->height)
      continue;
    // Glyphs are placed on whole pixels. Rounding saturates to 32 bits and the sum is done in 64,
    // so adding the bearing cannot overflow.
    const std::int64_t px = static_cast<std::int64_t>(round_saturate_i32(g.draw_x)) + r->left;
    const std::int64_t py = static_cast<std::int64_t>(round_saturate_i32(g.draw_y)) + r->top;
    x0 = std::min(x0, px);
    y0 = std::min(y0, py);
    x1 = std::max(x1, px + r->width);
    y1 = std::max(y1, py + r->height);
    // The raster handle is moved away here, so its width and height have to be read before this
    // point.
    placed.push_back({std::move(r), px, py});
  }
  Cell cell;
  // An empty text still gets a 1 × 1 cell, which keeps later divisions by the cell size valid.
  cell.width = static_cast<std::uint32_t>(std::max<std::int64_t>(x1 - x0, 1));
  cell.height = static_cast<std::uint32_t>(std::max<std::int64_t>(y1 - y0, 1));
  cell.mask.assign(static_cast<std::size_t>(cell.width) * cell.height, 0);
  for (const Placed& p : placed) {
    for (std::uint32_t row = 0; row < p.raster->height; ++row) {
      for (std::uint32_t col = 0; col < p.raster->width; ++col) {
        const std::uint32_t cov = p.raster->mask[static_cast<std::size_t>(row) * p.raster->width + col];
        if (cov == 0) continue;
        // Subtracting the box's corner turns layout coordinates into cell coordinates; x0 and y0
        // are minima, so the differences are not negative.
        const std::size_t o = static_cast<std::size_t>(p.y - y0 + row) * cell.width + static_cast<std::size_t>(p.x - x0 + col);
        const std::uint32_t m = cell.mask[o];
        // Covers a share of what is still uncovered: 128 over 128 gives 128 + 127 · 128 / 255 =
        // 191, and a texel at 255 stays there.
        cell.mask[o] = static_cast<std::uint8_t>(m + (255 - m) * cov / 255);
      }
    }
  }
  return cell;
}

// The cell's non-zero texels widened by one texel on each side within the
// cell, as fractions of the cell; all zero when every texel is zero.
std::array<float, 4> ink_of(const Cell& cell) {
  // The minima start at the far edge and the maxima at 0. The maxima are exclusive, so x1 is still
  // 0 only if no texel had ink.
  std::uint32_t x0 = cell.width, y0 = cell.height, x1 = 0, y1 = 0;
  for (std::uint32_t row = 0; row < cell.height; ++row) {
    for (std::uint32_t col = 0; col < cell.width; ++col) {
      if (cell.mask[static_cast<std::size_t>(row) * cell.width + col] == 0) continue;
      x0 = std::min(x0, col);
      y0 = std::min(y0, row);
      x1 = std::max(x1, col + 1);
      y1 = std::max(y1, row + 1);
    }
  }
  if (x1 == 0) return {0, 0, 0, 0};
  // Ink in columns 3 to 5 of a cell 10 wide gives 3 and 6, widened to 2 and 7, hence 0.2 and 0.7.
  // The test for 0 stops the unsigned value from wrapping.
  x0 = x0 > 0 ? x0 - 1 : 0;
  y0 = y0 > 0 ? y0 - 1 : 0;
  x1 = std::min(x1 + 1, cell.width);
  y1 = std::min(y1 + 1, cell.height);
  const float w = static_cast<float>(cell.width), h = static_cast<float>(cell.height);
  return {static_cast<float>(x0) / w, static_cast<float>(y0) / h, static_cast<float>(x1) / w,
          static_cast<float>(y1) / h};
}

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

float logo_atlas_scale(float display_scale) { return min_keep(max_keep(display_scale, 0.5f), 8.0f); }

float logo_glyph_font_size(std::size_t index) { return glyph_spec(index).font_size; }

LogoGlyphAtlas logo_build_glyph_atlas(float display_scale) {
  // The engine lives only for this call.
  std::unique_ptr<qg::QuorrelGlyphEngine> engine = qg::load_embedded_font_faces();
  return logo_build_glyph_atlas_with(*engine, display_scale);
}

LogoGlyphAtlas logo_build_glyph_atlas_with(qg::QuorrelGlyphEngine& engine, float display_scale) {
  LogoGlyphAtlas atlas;
  const float s = logo_atlas_scale(display_scale);
  atlas.scale = s;

  const float tagline_px = 24.0f * s;
  for (std::size_t t = 0; t < kLogoTaglines.size(); ++t) {
    const std::string_view text = kLogoTaglines[t];
    const qg::TextLayout layout = layout_line(engine, text, tagline_px, qg::TextWeight::Normal);
    LogoTagline& line = atlas.taglines[t];
    for (const qg::PlacedGlyph& g : layout.glyphs) {
      // start is used as a byte offset into the text, so it is checked before indexing.
      if (g.start >= text.size()) continue;
      const unsigned char c = static_cast<unsigned char>(text[g.start]);
      if (!is_ascii_letter(c)) continue;
      // Counts letters only, so spaces and punctuation use up no particle.
      const std::uint64_t n = line.letters.size();
      // Relies on kLogoAlphabet holding each ASCII letter in both cases.
      const std::uint64_t alpha = kLogoAlphabet.find(static_cast<char>(c));
      // Letters claim particles 17, 30, 43 and so on, never the same one twice in a line. The
      // position is the letter's centre measured from the middle of the line in ems, so it does
      // not depend on the scale.
      line.letters.push_back({17 + 13 * n, kLogoAlphabetGlyph + alpha,
                              (g.draw_x + g.advance / 2.0f - layout.width / 2.0f) / tagline_px});
    }
    line.width_em = layout.width / tagline_px;
  }

  std::vector<Cell> cells;
  cells.reserve(kLogoGlyphCount);
  atlas.font_px.reserve(kLogoGlyphCount);
  for (std::size_t i = 0; i < kLogoGlyphCount; ++i) {
    const GlyphSpec spec = glyph_spec(i);
    const float px = spec.font_size * s;
    const qg::TextLayout layout = layout_line(engine, spec.text, px, spec.weight);
    // The whole word is laid out once to learn where each letter's centre falls, in ems from the
    // word's middle. The update spaces the separately drawn letters by these offsets.
    if (i == 55) {
      for (std::size_t k = 0; k < atlas.letter_offsets.size(); ++k) {
        for (const qg::PlacedGlyph& g : layout.glyphs) {
          if (g.start != k) continue;
          atlas.letter_offsets[k] = (g.draw_x + g.advance / 2.0f - layout.width / 2.0f) / px;
          break;
        }
      }
    }
    cells.push_back(build_cell(engine, layout));
    atlas.font_px.push_back(px);
  }

  // Shelves in index order: 4 px between cells, 2 px from the edges.
  std::uint32_t widest = 0;
  for (const Cell& c : cells) widest = std::max(widest, c.width);
  // At least 128 px at scale 1, and always wide enough for the widest cell with its 2 px margins.
  const std::uint32_t W = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(128.0f * s)), widest + 4);
  std::uint32_t x = 2, y = 2, shelf = 0;
  atlas.cells.reserve(cells.size());
  for (const Cell& c : cells) {
    // A cell that would cross the right margin opens a new shelf: at W = 128, x = 100 and width 30
    // need 132. The test on x keeps a shelf from being closed while it is empty.
    if (x + c.width + 2 > W && x != 2) {
      x = 2;
      y += shelf + 4;
      shelf = 0;
    }
    atlas.cells.push_back({x, y, c.width, c.height});
    shelf = std::max(shelf, c.height);
    x += c.width + 4;
  }
  const std::uint32_t H = y + shelf + 2;

  // Zero-filled, so the gaps between cells stay transparent.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(W) * H * 4, 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const LogoAtlasCell& at = atlas.cells[i];
    for (std::uint32_t row = 0; row < at.height; ++row) {
      for (std::uint32_t col = 0; col < at.width; ++col) {
        const std::uint8_t c = cells[i].mask[static_cast<std::size_t>(row) * at.width + col];
        std::uint8_t* p = &pixels[(static_cast<std::size_t>(at.y + row) * W + at.x + col) * 4];
        // Equal channels make white premultiplied by coverage.
        p[0] = p[1] = p[2] = p[3] = c;
      }
    }
  }
  atlas.glyphs.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const LogoAtlasCell& at = atlas.cells[i];
    atlas.glyphs[i].uv_rect = {static_cast<float>(at.x) / W, static_cast<float>(at.y) / H,
                               static_cast<float>(at.x + at.width) / W, static_cast<float>(at.y + at.height) / H};
    // Dividing by the pixel font size removes the scale: a cell 6 px wide at 10 px is 0.6 em.
    atlas.glyphs[i].em_size = {at.width / atlas.font_px[i], at.height / atlas.font_px[i]};
    atlas.glyphs[i].ink = ink_of(cells[i]);
  }
  auto image = quorrel_image::image_rgba8_from_pixels(W, H, 1, std::move(pixels));
  // A failed image creation ends the program; callers never receive an atlas without its image.
  if (!image.ok()) abort_with("bounded glyph atlas dimensions");
  atlas.image = std::move(*image);
  return atlas;
}

}  // namespace daxo::quorrel_widgets::logo
