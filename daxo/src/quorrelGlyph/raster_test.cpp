/*
 * Tests glyph rasterisation from three sides: the raster cache with its counters, the pixels of
 * outline, bold and emoji glyphs, and the index and documents behind the emoji SVG path. Tests
 * that check exact counters or change cache limits load an engine of their own, because the engine
 * from shared_engine carries cached rasters and counts from one test to the next. The others use
 * the shared one, and glyph ids looked up there also serve the separately loaded engines. Keys
 * come from key_of, go through rasterize_glyph, and the returned raster is then compared with
 * other rasters or with raster_cache_stats.
 */
#include <gtest/gtest.h>
#include <hb.h>

#include <numeric>
#include <string>

#include "quorrelGlyph/emoji_svg_index_constants.hpp"
#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/glyph_test_support.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrelGlyph/raster.hpp"
#include "quorrelGlyph/raster_state.hpp"
#include "quorrelGlyph/shaping.hpp"
#include "quorrelGlyph/svg_source.hpp"

namespace daxo::quorrel_glyph {
namespace {

using testing::shared_engine;

// Builds an upright Sans key at sub-pixel phase 0. The size is in quarter pixels, so 64 means 16
// px and 96 means 24 px.
QuorrelGlyphRasterKey key_of(EmbeddedFace face, std::uint32_t glyph, std::uint16_t quarter_px,
                             TextWeight weight = TextWeight::Normal) {
  return QuorrelGlyphRasterKey{face, TextFamily::Sans, TextSlant::Normal, weight, glyph, quarter_px, 0, 0};
}

std::uint32_t glyph_of(EmbeddedFace face, char32_t c) { return shared_engine().slot(face).glyph_for(c); }

// The start value is 0ull so that the sum runs in 64 bits; a plain 0 would make std::accumulate
// add in int.
std::uint64_t ink(const QuorrelGlyphRaster& r) { return std::accumulate(r.mask.begin(), r.mask.end(), 0ull); }

TEST(GlyphRaster, SpaceIsEmptyAndCachedLikeAnyOther) {
  auto engine = load_embedded_font_faces();
  const auto key = key_of(EmbeddedFace::SansRegular, glyph_of(EmbeddedFace::SansRegular, ' '), 64);
  const auto first = rasterize_glyph(*engine, key);
  EXPECT_EQ(first->width, 0u);
  EXPECT_EQ(first->height, 0u);
  EXPECT_TRUE(first->mask.empty());
  EXPECT_FALSE(first->phases.has_value());
  const auto second = rasterize_glyph(*engine, key);
  // The same pointer shows that the second call returned the cached raster and not an equal new
  // one.
  EXPECT_EQ(first.get(), second.get());
  const auto stats = raster_cache_stats(*engine);
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.misses, 1u);
  EXPECT_EQ(stats.entries, 1u);
  // With no mask, colour or phases, accounting_size comes down to its fixed 80 bytes, so even an
  // empty raster counts towards the byte limit.
  EXPECT_EQ(stats.bytes, 80u);
}

TEST(GlyphRaster, OutlineGlyphsCarryAFivePhaseStrip) {
  auto& engine = shared_engine();
  const auto r = rasterize_glyph(
      engine, key_of(EmbeddedFace::SansRegular, glyph_of(EmbeddedFace::SansRegular, 'A'), 64));
  ASSERT_GT(r->width, 0u);
  ASSERT_TRUE(r->phases.has_value());
  EXPECT_FALSE(r->colour.has_value());
  // Each cell has a one-pixel border on all four sides. A glyph 10 wide and 12 high gets cells of
  // 12 by 14, and a strip row of 60 bytes.
  const std::uint32_t cw = r->width + 2, ch = r->height + 2;
  EXPECT_EQ(r->phase_cell_width, cw);
  EXPECT_EQ(r->phase_cell_height, ch);
  EXPECT_EQ(r->phase_columns, 5);
  EXPECT_EQ(r->phase_rows, 1);
  const auto& strip = *r->phases;
  ASSERT_EQ(strip.size(), 5u * cw * ch);
  EXPECT_LT(r->top, 0);  // above the baseline
  // The five cells share their rows, so one step down is 5 * cw bytes. With cw 12, cell 2, x 3 and
  // y 1 the index is 60 + 24 + 3 = 87.
  auto at = [&](std::uint32_t cell, std::uint32_t x, std::uint32_t y) {
    return strip[y * 5 * cw + cell * cw + x];
  };
  // Cells touch in the strip, so a border with ink would run into the neighbouring phase.
  for (std::uint32_t cell = 0; cell < 5; ++cell) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      EXPECT_EQ(at(cell, x, 0), 0);
      EXPECT_EQ(at(cell, x, ch - 1), 0);
    }
    for (std::uint32_t y = 0; y < ch; ++y) {
      EXPECT_EQ(at(cell, 0, y), 0);
      EXPECT_EQ(at(cell, cw - 1, y), 0);
    }
  }
  // The mask is the first cell without its border.
  for (std::uint32_t y = 0; y < r->height; ++y) {
    for (std::uint32_t x = 0; x < r->width; ++x) EXPECT_EQ(r->mask[y * r->width + x], at(0, x + 1, y + 1));
  }
  // The fifth phase is the first shifted one pixel right (hinting is vertical only).
  for (std::uint32_t y = 1; y + 1 < ch; ++y) {
    // The bound x + 2 < cw keeps the shifted column x + 1 inside the border. With cw 12, x runs
    // from 1 to 9 and the comparison reaches column 10, the last one that may hold ink.
    for (std::uint32_t x = 1; x + 2 < cw; ++x) EXPECT_EQ(at(4, x + 1, y), at(0, x, y)) << x << "," << y;
  }
  // Every phase has ink.
  for (std::uint32_t cell = 0; cell < 5; ++cell) {
    std::uint64_t sum = 0;
    for (std::uint32_t y = 0; y < ch; ++y) {
      for (std::uint32_t x = 0; x < cw; ++x) sum += at(cell, x, y);
    }
    EXPECT_GT(sum, 0u);
  }
}

TEST(GlyphRaster, SizesSubpixelKeysAndWeights) {
  auto engine = load_embedded_font_faces();
  const std::uint32_t a = glyph_of(EmbeddedFace::SansVariable, 'H');
  // A quarter pixel renders at one pixel, like four quarters.
  const auto q1 = rasterize_glyph(*engine, key_of(EmbeddedFace::SansVariable, a, 1));
  const auto q4 = rasterize_glyph(*engine, key_of(EmbeddedFace::SansVariable, a, 4));
  // Only the pixels agree; the sizes 1 and 4 are still different keys, which the entry count below
  // relies on.
  EXPECT_EQ(q1->mask, q4->mask);
  EXPECT_EQ(q1->width, q4->width);
  // Keys differing only in sub-pixel phase are separate entries with equal pixels.
  auto k = key_of(EmbeddedFace::SansVariable, a, 64);
  const auto p0 = rasterize_glyph(*engine, k);
  k.subpixel_x = 2;
  const auto p2 = rasterize_glyph(*engine, k);
  EXPECT_NE(p0.get(), p2.get());
  EXPECT_EQ(p0->mask, p2->mask);
  // The four are q1, q4, p0 and p2. The count has to be taken before the bold glyph is drawn,
  // which would add a fifth.
  EXPECT_EQ(raster_cache_stats(*engine).entries, 4u);
  // Heavier weights draw more ink.
  const auto bold = rasterize_glyph(*engine, key_of(EmbeddedFace::SansVariable, a, 64, TextWeight::Bold));
  EXPECT_GT(ink(*bold), ink(*p0));
}

TEST(GlyphRaster, SingleWeightFacesAreEmboldenedAtRasterisationOnly) {
  auto& engine = shared_engine();
  // One character per face, each looked up in its own face, since a glyph id means nothing outside
  // the face it came from.
  for (auto [face, c] :
       {std::pair{EmbeddedFace::Japanese, U'\u65E5'}, std::pair{EmbeddedFace::Korean, U'\uD55C'},
        std::pair{EmbeddedFace::SimplifiedChinese, U'\u4E2D'},
        std::pair{EmbeddedFace::TraditionalChinese, U'\u3105'}}) {
    const std::uint32_t g = glyph_of(face, c);
    const auto normal = rasterize_glyph(engine, key_of(face, g, 96));
    const auto bold = rasterize_glyph(engine, key_of(face, g, 96, TextWeight::Bold));
    EXPECT_GT(ink(*bold), ink(*normal)) << debug_name(face);
    // Ink must grow, but the width may stay equal, because the mask is measured in whole pixels.
    EXPECT_GE(bold->width, normal->width) << debug_name(face);
    // Advances do not change with the weight.
    const auto& slot = engine.slot(face);
    std::string text;
    text += "\xE6\x97\xA5";
    // The bytes spell U+65E5 for every face here. Bold must not change the advance, or text would
    // reflow when only its weight changes.
    EXPECT_EQ(shape_run(slot, face, TextWeight::Normal, text, 24.0f, 0)[0].advance,
              shape_run(slot, face, TextWeight::Bold, text, 24.0f, 0)[0].advance);
  }
  // Strength: 0 at 400, 1/24 em at 700, linear between.
  EXPECT_EQ(synthetic_bold_strength(24 * 64, TextWeight::Normal), 0);
  // 24 px is 1536 in 26.6 units, and 1/24 of that is 64, one whole pixel. Medium lies a third of
  // the way from 400 to 700, so 64 / 3 is cut to 21.
  EXPECT_EQ(synthetic_bold_strength(24 * 64, TextWeight::Bold), 64);
  EXPECT_EQ(synthetic_bold_strength(24 * 64, TextWeight::Medium), 21);
}

// The failure is set for SansRegular while the glyph comes from Devanagari, so one face that fails
// to open takes the phase strip away from another face as well. The glyph is still drawn, as a
// plain mask.
TEST(GlyphRaster, WithoutFreeTypeTheScalerDrawsPlainOutlines) {
  EngineLoadOptions options;
  options.fail_freetype_open = EmbeddedFace::SansRegular;
  auto engine = load_embedded_font_faces_with(options);
  const auto r = rasterize_glyph(
      *engine, key_of(EmbeddedFace::Devanagari, glyph_of(EmbeddedFace::Devanagari, U'\u0915'), 64));
  EXPECT_GT(r->width, 0u);
  EXPECT_FALSE(r->phases.has_value());
  EXPECT_FALSE(r->colour.has_value());
  EXPECT_EQ(r->mask.size(), static_cast<std::size_t>(r->width) * r->height);
}

TEST(GlyphRaster, CacheEvictsFirstInFirstOut) {
  auto engine = load_embedded_font_faces();
  // Glyph ids beyond the face give empty rasters quickly; each is cached.
  const auto first = key_of(EmbeddedFace::SansRegular, 100000, 16);
  rasterize_glyph(*engine, first);
  rasterize_glyph(*engine, first);  // a hit does not renew it
  // Together with the first key this makes 16385 entries, one more than max_entries, so exactly
  // one has to go. The earlier hit did not move the first key back in the queue, so it is the one
  // evicted.
  for (std::uint32_t i = 1; i <= 16384; ++i)
    rasterize_glyph(*engine, key_of(EmbeddedFace::SansRegular, 100000 + i, 16));
  auto stats = raster_cache_stats(*engine);
  EXPECT_EQ(stats.entries, 16384u);
  EXPECT_EQ(stats.evictions, 1u);
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.bytes, 16384u * 80u);
  // This lookup changes the counters, but stats is a copy taken before it, which makes the
  // comparison of misses below possible.
  rasterize_glyph(*engine, first);
  EXPECT_EQ(raster_cache_stats(*engine).misses, stats.misses + 1);  // it was gone
  // The byte bound evicts as well, and the new raster is returned even when it goes at once.
  engine->raster_state().max_bytes = 100;
  // Two rasters cost at least 160 bytes, so at most one fits under the limit of 100. The returned
  // handle shares ownership, so the raster stays valid even if the cache has already dropped it.
  const auto kept = rasterize_glyph(
      *engine, key_of(EmbeddedFace::SansRegular, glyph_of(EmbeddedFace::SansRegular, 'W'), 64));
  EXPECT_GT(kept->width, 0u);
  stats = raster_cache_stats(*engine);
  EXPECT_LE(stats.bytes, 100u);
  EXPECT_LE(stats.entries, 1u);
}

TEST(GlyphRaster, PremultiplyAlphaInLinearLight) {
  struct Case {
    std::array<std::uint8_t, 4> in, out;
  };
  // Half-covered 255 becomes 188 and not 128: the scaling by 128/255 happens in linear light, and
  // about 0.5 linear encodes to 188 in sRGB. Alpha itself is never changed, and alpha 0 clears the
  // colour.
  const Case cases[] = {
      {{255, 0, 0, 128}, {188, 0, 0, 128}},
      {{255, 255, 255, 128}, {188, 188, 188, 128}},
      {{10, 20, 30, 255}, {10, 20, 30, 255}},
      {{200, 100, 50, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto px = c.in;
    premultiply_alpha_linear(px.data(), px.size());
    EXPECT_EQ(px, c.out);
  }
  // Seven bytes are one whole pixel and three bytes over. Only the first four may change.
  std::array<std::uint8_t, 7> partial{255, 0, 0, 128, 255, 255, 255};
  premultiply_alpha_linear(partial.data(), partial.size());
  EXPECT_EQ(partial, (std::array<std::uint8_t, 7>{188, 0, 0, 128, 255, 255, 255}));
  std::array<std::uint8_t, 3> short_buf{1, 2, 3};
  premultiply_alpha_linear(short_buf.data(), short_buf.size());
  EXPECT_EQ(short_buf, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

TEST(GlyphRaster, KeyDebugText) {
  const QuorrelGlyphRasterKey k{
      EmbeddedFace::Emoji, TextFamily::Monospace, TextSlant::Italic, TextWeight::Bold, 1234, 64, 1, 2};
  // The whole string is compared, so renaming or reordering a field in the debug text fails here.
  EXPECT_EQ(
      to_debug_string(k),
      "QuorrelGlyphRasterKey { font: Emoji, family: Monospace, style: Italic, weight: Bold, glyph_id: 1234, "
      "size_quarter_px: 64, subpixel_x: 1, subpixel_y: 2 }");
}

// ---- Emoji SVG documents ----

TEST(EmojiSvg, IndexMatchesTheEmbeddedFace) {
  EXPECT_EQ(svg_source::emoji_svg_entry_count(), svg_source::kEntryCount);
  EXPECT_EQ(svg_source::kEntryCount, 4012u);
  EXPECT_EQ(svg_source::kFirstGlyph, 2);
  EXPECT_EQ(svg_source::kLastGlyph, 4013);
  EXPECT_EQ(svg_source::emoji_svg_range_count(), svg_source::kRangeCount);
  // The index holds byte offsets into this exact font file, so a face of another size would mean
  // that the ranges no longer fit it.
  EXPECT_EQ(shared_engine().slot(EmbeddedFace::Emoji).data.size(), svg_source::kEmojiFaceBytes);
  // Glyph ids 2..4013 without a gap; every range inside the SVG table.
  const auto face = shared_engine().slot(EmbeddedFace::Emoji);
  hb_blob_t* svg = hb_face_reference_table(face.hb_faces[0], HB_TAG('S', 'V', 'G', ' '));
  unsigned len = 0;
  const char* table = hb_blob_get_data(svg, &len);
  // The ranges count from the start of the font file, so the table's position is taken as a
  // pointer difference. That requires HarfBuzz to hand out a view into face.data and not a copy.
  const std::size_t table_start =
      static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(table) - face.data.data());
  // Only the offset and the length are used from here on, so the blob reference can be given back
  // already.
  hb_blob_destroy(svg);
  std::size_t ranges = 0, longest = 0;
  // Besides checking each range, the loop adds up the ranges and finds the longest list, so that
  // the constants are compared with the real index.
  for (std::size_t i = 0; i < svg_source::kEntryCount; ++i) {
    const std::uint16_t g = svg_source::emoji_svg_glyph_at(i);
    EXPECT_EQ(g, 2 + i);
    const auto rs = svg_source::emoji_svg_ranges(g);
    ASSERT_FALSE(rs.empty());
    ranges += rs.size();
    longest = std::max(longest, rs.size());
    for (const auto& r : rs) {
      EXPECT_LT(r.start, r.end);
      EXPECT_GE(r.start, table_start);
      EXPECT_LE(r.end, table_start + len);
    }
  }
  EXPECT_EQ(ranges, svg_source::kRangeCount);
  EXPECT_EQ(longest, svg_source::kLongestRangeList);
}

TEST(EmojiSvg, DocumentOfAGlyph) {
  const auto doc = svg_source::emoji_svg_document(2);
  ASSERT_TRUE(doc.has_value());
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"1024\" "
      "height=\"1024\"><defs>";
  EXPECT_EQ(doc->substr(0, head.size()), head);
  const auto defs_end = doc->find("</defs>");
  ASSERT_NE(defs_end, std::string::npos);
  EXPECT_GT(defs_end, head.size());  // glyph 2 needs definitions
  // 7 is the length of the closing defs tag, so the glyph's group has to follow the definitions
  // directly; 15 is the length of the group's opening tag.
  EXPECT_EQ(doc->substr(defs_end + 7, 15), "<g id=\"glyph2\">");
  EXPECT_EQ(doc->substr(doc->size() - 10), "</g></svg>");
  EXPECT_EQ(doc->find("glyph3"), std::string::npos);  // only this glyph's element
  // Documents exist for ids 2 to 4013, so these are the ids just outside both ends and the two
  // extremes of 16 bits.
  for (std::uint16_t missing : {0, 1, 4014, 65535})
    EXPECT_FALSE(svg_source::emoji_svg_document(missing).has_value());
  // Data that is not the embedded face gives no document.
  const std::vector<std::uint8_t> copy(100, 0);
  EXPECT_FALSE(svg_source::emoji_svg_document(copy, 2).has_value());
}

TEST(EmojiSvg, EmojiGlyphsRasteriseInColour) {
  auto engine = load_embedded_font_faces();
  // The emoji's glyph id is found by shaping its text, so the test does not depend on the glyph
  // order of the font.
  const auto glyphs = shape_run(engine->slot(EmbeddedFace::Emoji), EmbeddedFace::Emoji, TextWeight::Normal,
                                "\U0001F600", 16.0f, 0);
  ASSERT_EQ(glyphs.size(), 1u);
  const auto r = rasterize_glyph(*engine, key_of(EmbeddedFace::Emoji, glyphs[0].glyph_id, 64));
  ASSERT_TRUE(r->colour.has_value());
  EXPECT_FALSE(r->phases.has_value());
  EXPECT_EQ(r->colour->size(), static_cast<std::size_t>(r->width) * r->height * 4);
  EXPECT_EQ(r->mask.size(), static_cast<std::size_t>(r->width) * r->height);
  EXPECT_GE(r->width, 16u);
  EXPECT_LE(r->width, 24u);
  EXPECT_LT(r->top, -8);
  for (std::size_t i = 0; i < r->mask.size(); ++i) {
    // The mask of a colour glyph is a copy of its alpha channel, so code that needs coverage alone
    // can read it without the colours.
    EXPECT_EQ(r->mask[i], (*r->colour)[i * 4 + 3]);
    for (int c = 0; c < 3; ++c) EXPECT_LE((*r->colour)[i * 4 + c], (*r->colour)[i * 4 + 3]);  // premultiplied
  }
  // The two-pixel margin is transparent.
  for (std::uint32_t x = 0; x < r->width; ++x) EXPECT_EQ(r->mask[x], 0);
  // Glyphs without a document have no colour image: the SVG step gives nothing
  // (this face's notdef glyph has an outline, which the scaler draws as a mask).
  for (std::uint32_t g : {0u, 1u, 4014u}) {
    EXPECT_FALSE(rasterize_emoji_svg(*engine, static_cast<std::uint16_t>(g), 64).has_value());
    EXPECT_FALSE(rasterize_glyph(*engine, key_of(EmbeddedFace::Emoji, g, 64))->colour.has_value());
  }
  // Sizes below one pixel render at the one-pixel scale; huge sizes give nothing.
  const auto half = rasterize_glyph(*engine, key_of(EmbeddedFace::Emoji, glyphs[0].glyph_id, 2));
  const auto one = rasterize_glyph(*engine, key_of(EmbeddedFace::Emoji, glyphs[0].glyph_id, 4));
  EXPECT_EQ(half->mask, one->mask);
  EXPECT_EQ(rasterize_glyph(*engine, key_of(EmbeddedFace::Emoji, glyphs[0].glyph_id, 65535))->width, 0u);
}

TEST(EmojiSvg, BoxAndReduction) {
  // 64 quarter pixels are 16 px, and the document has 1024 units to the em, so 64 units make a
  // pixel. Edges round outwards: 47/64 down to 0, -913/64 down to -15, 1228/64 up to 20 and 212/64
  // up to 4, which gives 20 by 19.
  const auto box = svg_source::emoji_svg_box(47, -913, 1228, 212, 64);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->x0, 0);
  EXPECT_EQ(box->y0, -15);
  EXPECT_EQ(box->w, 20);
  EXPECT_EQ(box->h, 19);
  EXPECT_FALSE(svg_source::emoji_svg_box(47, -913, 1228, 212, 0).has_value());
  // A box without width has nothing to draw and is refused, just as size 0 is above.
  EXPECT_FALSE(svg_source::emoji_svg_box(0, 0, 0, 20, 64).has_value());
  EXPECT_FALSE(svg_source::emoji_svg_box(0, 0, 1024, 1024, 65535).has_value());  // 16384 px a side
  // A fully opaque supersampled square reduces to opaque pixels inside a fading margin.
  const std::uint32_t w = 3, h = 2, sw = 4 * w + 16, sh = 4 * h + 16;
  std::vector<std::uint8_t> img(sw * sh * 4, 0);
  for (std::uint32_t y = 8; y < 8 + 4 * h; ++y) {
    for (std::uint32_t x = 8; x < 8 + 4 * w; ++x) {
      for (int c = 0; c < 4; ++c) img[(y * sw + x) * 4 + c] = 255;
    }
  }
  const auto out = svg_source::reduce_by_four(img, sw, sh, w + 4, h + 4);
  ASSERT_EQ(out.size(), (w + 4) * (h + 4) * 4u);
  auto alpha = [&](std::uint32_t x, std::uint32_t y) { return out[(y * (w + 4) + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(w + 3, h + 3), 0);
  // The square covers output columns 2 to 4 and rows 2 to 3. Pixel (2, 2) is its corner, where
  // fading is allowed, so it only has to hold some ink.
  EXPECT_GT(alpha(3, 3), 200);
  EXPECT_GT(alpha(2, 2), 0);
}

TEST(EmojiSvg, ParsedDocumentsAreKeptLeastRecentlyUsedOut) {
  auto engine = load_embedded_font_faces();
  // Calls the SVG step directly, because rasterize_glyph would answer a repeated key from the
  // raster cache and the document cache would not be asked.
  auto draw = [&](std::uint32_t g) { rasterize_emoji_svg(*engine, static_cast<std::uint16_t>(g), 16); };
  for (std::uint32_t g = 2; g < 66; ++g) draw(g);  // 64 documents
  draw(2);                                         // glyph 2 becomes the most recently used
  // Taken once the cache is full, so the checks below count only the parses that come after it.
  const auto parses = svg_tree_cache_parses(*engine);
  draw(100);  // the 65th evicts glyph 3, not glyph 2
  const auto recency = svg_tree_cache_recency(*engine);
  EXPECT_EQ(recency.size(), 64u);
  EXPECT_EQ(std::count(recency.begin(), recency.end(), 3), 0);
  EXPECT_EQ(std::count(recency.begin(), recency.end(), 2), 1);
  draw(2);
  EXPECT_EQ(svg_tree_cache_parses(*engine), parses + 1);  // glyph 2 was not parsed again
  // Glyph 3 was evicted above and has to be parsed again. This must come after the second draw of
  // glyph 2, since loading another document evicts one more.
  draw(3);
  EXPECT_EQ(svg_tree_cache_parses(*engine), parses + 2);
  // A glyph without a document is remembered as such.
  draw(0);
  // The first attempt counts as a parse even though it finds no document; the second adds nothing,
  // because the failure itself is cached.
  draw(0);
  EXPECT_EQ(svg_tree_cache_parses(*engine), parses + 3);
}

}  // namespace
}  // namespace daxo::quorrel_glyph
