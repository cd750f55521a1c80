/*
 * Checks glyph preparation and appending against fixed expected values. Most tests register fake
 * rasters under numbered keys, lay glyphs out by hand, prepare them as one batch and read back
 * instances, keys and ranges; the raster call count shows what was culled or cached. One test runs
 * the real glyph engine instead, and the last feeds hand-made caches to append_batch_glyphs
 * without an atlas.
 */
#include "quorrel_renderer/glyph_atlas/glyph_instances.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quorrelGlyph/engine.hpp"
#include "quorrelGlyph/layout.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_atlas_test_support.hpp"

namespace daxo::glyph_atlas {
namespace {

namespace qg = daxo::quorrel_glyph;
namespace qc = daxo::quorrel_controller;
using test_support::colour_raster;
using test_support::coverage_raster;
using test_support::key_of;
using test_support::mask_raster;

// Side of an atlas page in texels, used to move between texels and texture coordinates: texel 3 is
// at 3 / 2048.
constexpr float kPage = 2048.0f;

// Red goes in the lowest byte and alpha in the highest, the order in which unpack reads them.
std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
}

// Covers exactly one byte, so a style run can pick out a single glyph. The default advance of 5 is
// below the font sizes used here, so the font size sets the width of the coarse culling box.
qg::PlacedGlyph glyph(std::uint64_t byte, float x, float y, std::uint32_t id, float advance = 5.0f) {
  qg::PlacedGlyph g;
  g.start = byte;
  g.end = byte + 1;
  g.pen_x = x;
  g.draw_x = x;
  g.draw_y = y;
  g.advance = advance;
  g.key = key_of(id);
  return g;
}

// Font size and line height set the margin of the line window and the coarse glyph box, so
// changing them changes what is culled.
scene_text::PreparedTextRun run_of(qg::TextLayout layout, std::array<std::int32_t, 4> box,
                                   std::array<float, 2> origin, std::uint32_t colour, float font_size = 16.0f,
                                   float line_height = 20.0f) {
  scene_text::PreparedTextRun run;
  run.key.font_size = font_size;
  run.key.line_height = line_height;
  run.visible_box = box;
  run.origin = origin;
  run.colour = colour;
  run.layout = std::make_shared<const qg::TextLayout>(std::move(layout));
  return run;
}

qg::TextLayout one_line(std::vector<qg::PlacedGlyph> glyphs) {
  qg::TextLayout layout;
  qg::TextLine line;
  line.first_glyph = 0;
  // The count has to be read before the vector is moved into the layout below.
  line.end_glyph = glyphs.size();
  line.top = 0;
  line.height = 20;
  layout.lines.push_back(line);
  layout.glyphs = std::move(glyphs);
  return layout;
}

void expect4(const float* v, float a, float b, float c, float d) {
  EXPECT_FLOAT_EQ(v[0], a);
  EXPECT_FLOAT_EQ(v[1], b);
  EXPECT_FLOAT_EQ(v[2], c);
  EXPECT_FLOAT_EQ(v[3], d);
}

class GlyphInstancesTest : public test_support::FakeAtlasTest {
 protected:
  // Starts from an empty cache on each call, so the result is always a new build, and returns a
  // copy because that cache is local. Batch index 3 and the scissor reappear in the expected
  // ranges.
  GlyphPlanCache prepare(std::span<const scene_text::PreparedTextRun> runs, std::uint32_t w = 200,
                         std::uint32_t h = 100) {
    GlyphPrepareContext ctx{atlas_, rasters_, w, h};
    GlyphBatchInput batch;
    batch.batch_index = 3;
    batch.scissor = {4, 5, 60, 70};
    batch.clip_rect = {1, 2, 150, 90};
    batch.clip_radius = {3, 3, 3, 3};
    batch.runs = runs;
    std::optional<GlyphPlanCache> cache;
    return prepare_batch_glyphs(ctx, batch, cache);
  }
};

// A known run: positions, texture coordinates, phases, colours and ranges.
TEST_F(GlyphInstancesTest, BuildsInstancesAndRangesForAKnownRun) {
  rasters_.add(1, coverage_raster(3, 4, 4, 1, 100, 1, -10));
  rasters_.add(2, coverage_raster(3, 4, 4, 1, 100, 1, -10));
  rasters_.add(3, colour_raster(6, 6));
  rasters_.add(4, coverage_raster(3, 4, 4, 1, 100, 1, -10));
  // With origin (0, 5) and a raster placed at (1, -10), the first quad lands at x = 0 + 9.25 + 1 =
  // 10.25 and y = 5 + 15 - 10 = 10.
  auto layout =
      one_line({glyph(0, 9.25f, 15, 1), glyph(1, 9.9f, 15, 2), glyph(2, 30, 15, 3), glyph(3, 40, 15, 4)});
  auto run = run_of(layout, {0, 0, 200, 100}, {0, 5}, pack(255, 128, 0, 204));
  // Reaches only the blue style's alpha; the run colour's 204 / 255 = 0.8 is expected unscaled
  // below.
  run.opacity = 0.5f;
  qc::StyleRun blue;
  blue.start = 3;
  blue.end = 4;
  blue.foreground = pack(0, 0, 255, 255);
  qc::StyleRun plain;  // covers byte 2 without a colour of its own
  plain.start = 2;
  plain.end = 3;
  run.runs = {plain, blue};
  std::vector<scene_text::PreparedTextRun> runs{run};

  const GlyphPlanCache out = prepare(runs);
  ASSERT_EQ(out.instances.size(), 4u);
  ASSERT_EQ(out.keys.size(), 4u);
  EXPECT_EQ(out.atlas_generation, 0u);
  EXPECT_EQ(out.glyph_estimate, 4u);

  // Distance between neighbouring phases in texture coordinates: a cell is 5 texels wide although
  // the glyph itself is 3.
  const float cu = 5.0f / kPage;
  // Glyph 1 at x 10.25 with four phases: phase 0, blend 0.75, quad x 10.
  const auto& g0 = out.instances[0];
  expect4(g0.image.rect, 10, 10, 13, 14);
  // On a 200 by 100 surface 2 * 10 / 200 - 1 = -0.9 and 1 - 2 * 14 / 100 = 0.72. Position 0 is a
  // bottom corner, so it takes the quad's lower edge, y = 14.
  EXPECT_FLOAT_EQ(g0.image.position_0[0], -0.9f);
  EXPECT_FLOAT_EQ(g0.image.position_0[1], 0.72f);
  EXPECT_FLOAT_EQ(g0.image.position_1[0], -0.87f);
  EXPECT_FLOAT_EQ(g0.image.position_1[1], 0.72f);
  EXPECT_FLOAT_EQ(g0.image.position_2[0], -0.87f);
  EXPECT_FLOAT_EQ(g0.image.position_2[1], 0.8f);
  EXPECT_FLOAT_EQ(g0.image.position_3[0], -0.9f);
  EXPECT_FLOAT_EQ(g0.image.position_3[1], 0.8f);
  EXPECT_FLOAT_EQ(g0.image.uv_min[0], 3.0f / kPage);
  EXPECT_FLOAT_EQ(g0.image.uv_min[1], 3.0f / kPage);
  EXPECT_FLOAT_EQ(g0.image.uv_max[0], 6.0f / kPage);
  EXPECT_FLOAT_EQ(g0.image.uv_max[1], 7.0f / kPage);
  // The fraction 0.25 spread over the three steps between four phases is 0.75, so phase 0 is
  // chosen and phase 1 is its neighbour, one cell further on.
  expect4(g0.phase_offsets, 0, 0, cu, 0);
  expect4(g0.phase_blend, 0.75f, 0, 0, 0);
  expect4(g0.image.tint, 1.0f, 128.0f / 255.0f, 0.0f, 0.8f);
  expect4(g0.image.radius, 0, 0, 0, 0);
  expect4(g0.image.clip_rect, 1, 2, 150, 90);
  expect4(g0.image.clip_radius, 3, 3, 3, 3);

  // Glyph 2 at x 10.9: phase 2, blend 0.7, offsets of cells 2 and 3.
  const auto& g1 = out.instances[1];
  expect4(g1.image.rect, 10, 10, 13, 14);
  EXPECT_FLOAT_EQ(g1.phase_offsets[0], 2 * cu);
  EXPECT_FLOAT_EQ(g1.phase_offsets[2], 3 * cu);
  // 0.9 * 3 = 2.7 gives phase 2 and blend 0.7. The tolerance is wider because 10.9 has no exact
  // float and removing its whole part magnifies the error.
  EXPECT_NEAR(g1.phase_blend[0], 0.7f, 1e-4f);

  // The colour glyph: the style run over it has no colour, so the run
  // colour's alpha tints all four channels; one phase, no offsets.
  const auto& g2 = out.instances[2];
  expect4(g2.image.tint, 0.8f, 0.8f, 0.8f, 0.8f);
  expect4(g2.phase_offsets, 0, 0, 0, 0);
  expect4(g2.image.rect, 30, 20, 36, 26);

  // The last glyph lies in the blue style run: its alpha takes the opacity.
  expect4(out.instances[3].image.tint, 0, 0, 1, 128.0f / 255.0f);

  // All four glyphs are on page 0 of their own kind, so the split comes from the flags alone. The
  // last glyph can't rejoin the first range because the colour glyph lies between them.
  ASSERT_EQ(out.ranges.size(), 3u);
  const ScissorRect scissor{4, 5, 60, 70};
  EXPECT_EQ(out.ranges[0], (GlyphRange{scissor, 3, 0, 0, 2, true, false}));
  EXPECT_EQ(out.ranges[1], (GlyphRange{scissor, 3, 0, 2, 1, false, true}));
  EXPECT_EQ(out.ranges[2], (GlyphRange{scissor, 3, 0, 3, 1, true, false}));
}

TEST_F(GlyphInstancesTest, ColoursAreLinearisedWhenTheRunAsksForIt) {
  rasters_.add(1, mask_raster(2, 2));
  auto run = run_of(one_line({glyph(0, 10, 15, 1), glyph(1, 20, 15, 1)}), {0, 0, 200, 100}, {0, 0},
                    pack(128, 0, 255, 255));
  run.linear_colours = 1;
  qc::StyleRun styled;
  styled.start = 1;
  styled.end = 2;
  styled.foreground = pack(10, 10, 10, 255);
  run.runs = {styled};
  std::vector<scene_text::PreparedTextRun> runs{run};
  const GlyphPlanCache out = prepare(runs);
  ASSERT_EQ(out.instances.size(), 2u);
  expect4(out.instances[0].image.tint, std::pow((128.0f / 255.0f + 0.055f) / 1.055f, 2.4f), 0, 1, 1);
  // 10 / 255 is about 0.039, below the 0.04045 where sRGB changes from its straight part to the
  // power curve, so this glyph covers the division by 12.92 while the 128 above covers the power
  // branch.
  const float dark = 10.0f / 255.0f / 12.92f;
  expect4(out.instances[1].image.tint, dark, dark, dark, 1);
}

// A glyph with one phase keeps its fractional position and samples once.
TEST_F(GlyphInstancesTest, SinglePhaseGlyphKeepsItsFractionalX) {
  rasters_.add(1, mask_raster(3, 3));
  std::vector<scene_text::PreparedTextRun> runs{
      run_of(one_line({glyph(0, 10.25f, 15, 1)}), {0, 0, 200, 100}, {0, 0}, pack(0, 0, 0, 255))};
  const GlyphPlanCache out = prepare(runs);
  ASSERT_EQ(out.instances.size(), 1u);
  // Both edges keep the 0.25, as in 10.25 + 3 = 13.25, because no phase carries the fraction for
  // this glyph.
  expect4(out.instances[0].image.rect, 10.25f, 15, 13.25f, 18);
  expect4(out.instances[0].phase_offsets, 0, 0, 0, 0);
  expect4(out.instances[0].phase_blend, 0, 0, 0, 0);
}

// Lines of 10 pixels, one glyph each; the visible box shows rows 100..130.
// Only the lines around the box are looked at (one line of margin), the
// coarse glyph box drops the rest, and the quad test drops glyphs whose
// bitmap misses the box.
TEST_F(GlyphInstancesTest, OnlyLinesNearTheVisibleBoxAreConsidered) {
  qg::TextLayout layout;
  for (std::uint32_t i = 0; i < 100; ++i) {
    qg::TextLine line;
    line.first_glyph = i;
    line.end_glyph = i + 1;
    line.top = 10.0f * static_cast<float>(i);
    line.height = 10;
    layout.lines.push_back(line);
    // The glyph sits 8 below its line's top, and the raster's top of -6 puts the 4-pixel bitmap of
    // line i at 10 * i + 2 to 10 * i + 6.
    layout.glyphs.push_back(glyph(i, 5, line.top + 8, 1000 + i));
    qg::QuorrelGlyphRaster r = mask_raster(4, 4);
    r.top = -6;
    rasters_.add(1000 + i, r);
  }
  std::vector<scene_text::PreparedTextRun> runs{
      run_of(layout, {0, 100, 200, 130}, {0, 0}, pack(0, 0, 0, 255), 8, 10)};
  const GlyphPlanCache out = prepare(runs);
  EXPECT_EQ(rasters_.calls, 5);
  ASSERT_EQ(out.keys.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(out.keys[i].glyph_id, 1009 + i);
  ASSERT_EQ(out.instances.size(), 3u);
  EXPECT_FLOAT_EQ(out.instances[0].image.rect[1], 102);
  EXPECT_FLOAT_EQ(out.instances[1].image.rect[1], 112);
  EXPECT_FLOAT_EQ(out.instances[2].image.rect[1], 122);
  // The estimate counts the whole layout, culled lines included.
  EXPECT_EQ(out.glyph_estimate, 100u);
}

TEST_F(GlyphInstancesTest, RangesSplitByAtlasPage) {
  rasters_.add(1, mask_raster(4, 4));
  // Two squares of 1500 can't share a page of 2048, since side by side or stacked they need 3000.
  rasters_.add(2, mask_raster(1500, 1500));
  rasters_.add(3, mask_raster(1500, 1500));
  auto layout =
      one_line({glyph(0, 10, 15, 1), glyph(1, 20, 15, 2), glyph(2, 30, 15, 3), glyph(3, 40, 15, 1)});
  std::vector<scene_text::PreparedTextRun> runs{
      run_of(layout, {0, 0, 4000, 4000}, {0, 0}, pack(0, 0, 0, 255))};
  const GlyphPlanCache out = prepare(runs, 4000, 4000);
  // The first big glyph still fits page 0 beside the small one and shares
  // its range; the second opens page 1.
  ASSERT_EQ(out.ranges.size(), 3u);
  const ScissorRect scissor{4, 5, 60, 70};
  EXPECT_EQ(out.ranges[0], (GlyphRange{scissor, 3, 0, 0, 2, true, false}));
  EXPECT_EQ(out.ranges[1], (GlyphRange{scissor, 3, 1, 2, 1, true, false}));
  // The fourth glyph reuses key 1 on page 0, but only the newest range can grow and that one is on
  // page 1.
  EXPECT_EQ(out.ranges[2], (GlyphRange{scissor, 3, 0, 3, 1, true, false}));
}

TEST_F(GlyphInstancesTest, ARunWithoutLayoutDrawsNothing) {
  scene_text::PreparedTextRun run;
  run.visible_box = {0, 0, 200, 100};
  std::vector<scene_text::PreparedTextRun> runs{run};
  const GlyphPlanCache out = prepare(runs);
  EXPECT_TRUE(out.instances.empty());
  EXPECT_TRUE(out.ranges.empty());
  // A null layout is skipped before anything is read from it, so the raster source is never asked.
  EXPECT_EQ(rasters_.calls, 0);
}

// The cache is reused as long as the atlas generation holds; a reset makes
// the next plan rebuild it, and a cache built after the reset is reused.
TEST_F(GlyphInstancesTest, PlanCacheFollowsTheAtlasGeneration) {
  rasters_.add(1, mask_raster(4, 4));
  std::vector<scene_text::PreparedTextRun> runs{
      run_of(one_line({glyph(0, 10, 15, 1)}), {0, 0, 200, 100}, {0, 0}, pack(0, 0, 0, 255))};
  GlyphPrepareContext ctx{atlas_, rasters_, 200, 100};
  GlyphBatchInput batch;
  batch.runs = runs;
  std::optional<GlyphPlanCache> cache;

  // Kept as a pointer so the next call can be checked to return the same object, not just an equal
  // one.
  const GlyphPlanCache* first = &prepare_batch_glyphs(ctx, batch, cache);
  EXPECT_EQ(first->instances.size(), 1u);
  EXPECT_EQ(rasters_.calls, 1);
  EXPECT_EQ(&prepare_batch_glyphs(ctx, batch, cache), first);
  EXPECT_EQ(rasters_.calls, 1);
  EXPECT_EQ(queue_->writes.size(), 1u);

  PlanFlags plan{false, true};
  reset_glyph_atlas(atlas_, plan);
  const GlyphPlanCache& rebuilt = prepare_batch_glyphs(ctx, batch, cache);
  EXPECT_EQ(rebuilt.atlas_generation, 1u);
  EXPECT_EQ(rebuilt.instances.size(), 1u);
  // The glyph was rasterised before the reset, yet has to be rasterised again, and the atlas ends
  // up with one entry, not two.
  EXPECT_EQ(rasters_.calls, 2);
  EXPECT_EQ(atlas_.entries.size(), 1u);

  prepare_batch_glyphs(ctx, batch, cache);
  EXPECT_EQ(rasters_.calls, 2);
}

// Text laid out and rasterised by the glyph engine: letters arrive as
// phased coverage glyphs, the emoji as a colour glyph, and each entry's
// texture rectangle matches the glyph's size.
TEST_F(GlyphInstancesTest, EngineGlyphsArePlacedAsPhasedCoverageAndColour) {
  static const auto engine = qg::load_embedded_font_faces();
  ASSERT_NE(engine, nullptr);
  // Six bytes but three glyphs: the four escaped bytes form one UTF-8 character.
  const std::string text = "Ag\xF0\x9F\x98\x80";
  qg::TextLayoutRequest request;
  request.text = text;
  request.font_size = 16;
  request.line_height = 20;
  request.max_width = 1000;
  request.max_height = 1000;
  auto layout = qg::layout_text_buffer(*engine, request);
  ASSERT_EQ(layout.glyphs.size(), 3u);
  std::vector<scene_text::PreparedTextRun> runs{
      run_of(layout, {0, 0, 200, 100}, {0.3f, 0}, pack(255, 255, 255, 255))};
  EngineRasterSource source(*engine);
  GlyphPrepareContext ctx{atlas_, source, 200, 100};
  GlyphBatchInput batch;
  batch.runs = runs;
  std::optional<GlyphPlanCache> cache;
  const GlyphPlanCache& out = prepare_batch_glyphs(ctx, batch, cache);

  ASSERT_EQ(out.instances.size(), 3u);
  ASSERT_EQ(out.ranges.size(), 2u);
  EXPECT_TRUE(out.ranges[0].mask);
  EXPECT_EQ(out.ranges[0].count, 2u);
  EXPECT_TRUE(out.ranges[1].colour);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto entry = atlas_.entries.at(out.keys[i]);
    EXPECT_EQ(entry.kind, i < 2 ? GlyphKind::Alpha : GlyphKind::Colour);
    EXPECT_EQ(entry.phases_x, i < 2 ? 5 : 1);
    // The texture rectangle covers the glyph in one phase cell, not all five; the other phases are
    // reached through the phase offsets.
    EXPECT_NEAR((entry.uv[2] - entry.uv[0]) * kPage, entry.size[0], 1e-3f);
    EXPECT_NEAR((entry.uv[3] - entry.uv[1]) * kPage, entry.size[1], 1e-3f);
    const auto& inst = out.instances[i].image;
    EXPECT_FLOAT_EQ(inst.rect[2] - inst.rect[0], entry.size[0]);
  }
  // The letter A has ink inside its first phase cell.
  const auto a = atlas_.entries.at(out.keys[0]);
  std::uint8_t ink = 0;
  // The page side is a power of two, so texels survive the division and multiplication exactly,
  // and u and v step through whole texels. The upper edges are exclusive.
  for (float v = a.uv[1] * kPage; v < a.uv[3] * kPage; v += 1) {
    for (float u = a.uv[0] * kPage; u < a.uv[2] * kPage; u += 1) {
      ink = std::max(ink, queue_->at(atlas_.alpha_pages[0].texture, static_cast<std::uint32_t>(u),
                                     static_cast<std::uint32_t>(v)));
    }
  }
  EXPECT_GT(ink, 128);
}

TEST(GlyphAppend, RebasesRetagsAndMergesOnlyWithinASpanAndSlot) {
  GlyphPlanCache a;
  a.instances.resize(2);
  a.keys = {key_of(1), key_of(2)};
  // Batch indices 7 and 8 and the scissor of nines must not survive the append, which replaces
  // them with its own arguments.
  a.ranges = {{{9, 9, 9, 9}, 7, 0, 0, 2, true, false}};
  GlyphPlanCache b;
  b.instances.resize(3);
  b.keys = {key_of(3)};
  b.ranges = {{{9, 9, 9, 9}, 8, 0, 0, 1, true, false}, {{9, 9, 9, 9}, 8, 0, 1, 2, false, true}};
  const ScissorRect scissor{0, 0, 10, 10};

  struct Case {
    const char* name;
    std::uint32_t slot_b;
    bool new_span;
    std::size_t ranges;
  };
  // In the first case b's mask range extends a's, which leaves two ranges in total. Another slot
  // or a new span keeps it apart, which makes three.
  for (const Case c : {Case{"same slot and span", 0, false, 2}, Case{"other slot", 1, false, 3},
                       Case{"new span", 0, true, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<renderer::GlyphInstance> instances(1);  // one glyph of an earlier batch
    std::vector<GlyphRange> ranges;
    std::vector<QuorrelGlyphRasterKey> keys;
    GlyphPlanLists lists{instances, ranges, keys};
    auto slot_of = [&](std::uint64_t batch) { return batch == 1 ? c.slot_b : 0u; };
    append_batch_glyphs(a, 0, scissor, 0, slot_of, lists);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (GlyphRange{scissor, 0, 0, 1, 2, true, false}));
    // With ranges.size() as the span start, a's range lies before the span: size 1 is not greater
    // than 1, so no merge is tried.
    append_batch_glyphs(b, 1, scissor, c.new_span ? ranges.size() : 0, slot_of, lists);
    EXPECT_EQ(instances.size(), 6u);
    EXPECT_EQ(keys.size(), 3u);
    ASSERT_EQ(ranges.size(), c.ranges);
    // The lists held 1 + 2 = 3 instances before b, so its colour range moves from 1 to 4.
    EXPECT_EQ(ranges.back(), (GlyphRange{scissor, 1, 0, 4, 2, false, true}));
    if (c.ranges == 2) {
      // The 2 glyphs of a start at 1 and end before 3, just where b's shifted mask range begins,
      // so its single glyph is added.
      EXPECT_EQ(ranges[0].count, 3u);
    } else {
      EXPECT_EQ(ranges[1], (GlyphRange{scissor, 1, 0, 3, 1, true, false}));
    }
  }
}

}  // namespace
}  // namespace daxo::glyph_atlas
