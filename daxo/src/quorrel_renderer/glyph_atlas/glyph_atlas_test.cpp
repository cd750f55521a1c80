#include "quorrel_renderer/glyph_atlas/glyph_atlas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorrel_base/log.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_atlas_test_support.hpp"

namespace daxo::glyph_atlas {
namespace {

using test_support::colour_raster;
using test_support::coverage_raster;
using test_support::FakeAtlasTest;
using test_support::key_of;
using test_support::mask_raster;

constexpr float kSize = 2048.0f;

std::vector<std::string>& captured_lines() {
  static std::vector<std::string> lines;
  return lines;
}

class LogCapture {
 public:
  LogCapture() {
    captured_lines().clear();
    log::set_sink([](std::string_view line) { captured_lines().emplace_back(line); });
    log::set_filter("warn");
  }
  ~LogCapture() {
    log::set_filter("off");
    log::set_sink(nullptr);
  }
  std::vector<std::string> lines() const { return captured_lines(); }
};

using GlyphAtlasTest = FakeAtlasTest;

TEST_F(GlyphAtlasTest, CreatesOneEmptyCoveragePage) {
  ASSERT_EQ(atlas_.alpha_pages.size(), 1u);
  EXPECT_TRUE(atlas_.colour_pages.empty());
  const auto& d = atlas_.alpha_pages[0].texture->descriptor();
  EXPECT_EQ(d.label, "daxo glyph alpha atlas texture");
  EXPECT_EQ(d.format, gpu::TextureFormat::R8Unorm);
  EXPECT_EQ(d.size.width, 2048u);
  EXPECT_EQ(d.size.height, 2048u);
  EXPECT_EQ(d.usage, gpu::texture_usage::TEXTURE_BINDING | gpu::texture_usage::COPY_DST);
  EXPECT_EQ(atlas_.alpha_pages[0].bind_group->label(), "daxo glyph atlas bind group");
  const auto& page = atlas_.alpha_pages[0];
  EXPECT_EQ(page.shelf_x, 1u);
  EXPECT_EQ(page.shelf_top, 1u);
  EXPECT_EQ(page.shelf_height, 0u);
}

// Two phased glyphs side by side on the first shelf: entries, texture
// coordinates and the pixels written, including the cleared gutters.
TEST_F(GlyphAtlasTest, PacksPhasedGlyphsOnAShelfAndWritesThemWithClearedBorders) {
  rasters_.add(1, coverage_raster(3, 4, 5, 1, 100, -1, -9));
  rasters_.add(2, coverage_raster(2, 2, 5, 1, 50));
  auto a = place_glyph(atlas_, rasters_, key_of(1));
  auto b = place_glyph(atlas_, rasters_, key_of(2));
  ASSERT_TRUE(a && b);

  // Glyph 1: region 25 × 6 at (1, 1), written at (2, 2); the first phase
  // cell's interior starts one more pixel in.
  EXPECT_EQ(a->kind, GlyphKind::Alpha);
  EXPECT_EQ(a->page, 0u);
  EXPECT_FLOAT_EQ(a->placement[0], -1.0f);
  EXPECT_FLOAT_EQ(a->placement[1], -9.0f);
  EXPECT_FLOAT_EQ(a->size[0], 3.0f);
  EXPECT_FLOAT_EQ(a->size[1], 4.0f);
  EXPECT_FLOAT_EQ(a->uv[0], 3.0f / kSize);
  EXPECT_FLOAT_EQ(a->uv[1], 3.0f / kSize);
  EXPECT_FLOAT_EQ(a->uv[2], 6.0f / kSize);
  EXPECT_FLOAT_EQ(a->uv[3], 7.0f / kSize);
  EXPECT_FLOAT_EQ(a->cell[0], 5.0f / kSize);
  EXPECT_FLOAT_EQ(a->cell[1], 6.0f / kSize);
  EXPECT_EQ(a->phases_x, 5);
  EXPECT_EQ(a->phases_y, 1);
  // Glyph 2 follows at x = 1 + 27.
  EXPECT_FLOAT_EQ(b->uv[0], 30.0f / kSize);
  EXPECT_FLOAT_EQ(b->uv[1], 3.0f / kSize);
  const auto& page = atlas_.alpha_pages[0];
  EXPECT_EQ(page.shelf_x, 1u + 27u + 22u);
  EXPECT_EQ(page.shelf_height, 8u);

  const auto& tex = page.texture;
  // Phase cell c of glyph 1 holds 100 + c at its interior.
  for (std::uint32_t c = 0; c < 5; ++c) {
    EXPECT_EQ(queue_->at(tex, 3 + c * 5, 3), 100 + c) << "phase " << c;
    EXPECT_EQ(queue_->at(tex, 5 + c * 5, 6), 100 + c) << "phase " << c;
  }
  ASSERT_EQ(queue_->writes.size(), 2u);
  // The write covers the region and its one-pixel frame.
  EXPECT_EQ(queue_->writes[0].x, 1u);
  EXPECT_EQ(queue_->writes[0].y, 1u);
  EXPECT_EQ(queue_->writes[0].size.width, 27u);
  EXPECT_EQ(queue_->writes[0].size.height, 8u);
  EXPECT_EQ(queue_->at(tex, 30, 3), 50);
}

TEST_F(GlyphAtlasTest, ReusesAnEntryByKeyAndNeverCachesEmptyGlyphs) {
  rasters_.add(1, coverage_raster(4, 4));
  auto first = place_glyph(atlas_, rasters_, key_of(1));
  auto second = place_glyph(atlas_, rasters_, key_of(1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(rasters_.calls, 1);
  EXPECT_EQ(queue_->writes.size(), 1u);
  EXPECT_FLOAT_EQ(first->uv[0], second->uv[0]);

  // Glyph 9 is unknown to the source: an empty raster, asked for every time.
  EXPECT_FALSE(place_glyph(atlas_, rasters_, key_of(9)));
  EXPECT_FALSE(place_glyph(atlas_, rasters_, key_of(9)));
  EXPECT_EQ(rasters_.calls, 3);
  EXPECT_EQ(atlas_.entries.size(), 1u);
  EXPECT_FALSE(atlas_.atlas_full);
}

TEST_F(GlyphAtlasTest, ColourAndPlainBitmapGlyphsHaveNoPhaseMargin) {
  rasters_.add(1, colour_raster(6, 5, {10, 20, 30, 200}));
  rasters_.add(2, mask_raster(7, 3, 77));
  auto colour = place_glyph(atlas_, rasters_, key_of(1));
  auto plain = place_glyph(atlas_, rasters_, key_of(2));
  ASSERT_TRUE(colour && plain);

  ASSERT_EQ(atlas_.colour_pages.size(), 1u);
  const auto& cd = atlas_.colour_pages[0].texture->descriptor();
  EXPECT_EQ(cd.label, "daxo glyph colour atlas texture");
  EXPECT_EQ(cd.format, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(colour->kind, GlyphKind::Colour);
  EXPECT_EQ(colour->colour, 1);
  EXPECT_EQ(colour->page, 0u);
  EXPECT_FLOAT_EQ(colour->uv[0], 2.0f / kSize);
  EXPECT_FLOAT_EQ(colour->uv[2], 8.0f / kSize);
  EXPECT_FLOAT_EQ(colour->uv[3], 7.0f / kSize);
  EXPECT_EQ(queue_->at(atlas_.colour_pages[0].texture, 2, 2, 1), 20);
  EXPECT_EQ(queue_->at(atlas_.colour_pages[0].texture, 7, 6, 3), 200);

  // The plain bitmap goes to the coverage page as one phase without margin.
  EXPECT_EQ(plain->kind, GlyphKind::Alpha);
  EXPECT_EQ(plain->phases_x, 1);
  EXPECT_FLOAT_EQ(plain->uv[0], 2.0f / kSize);
  EXPECT_FLOAT_EQ(plain->cell[0], 7.0f / kSize);
  EXPECT_EQ(queue_->at(atlas_.alpha_pages[0].texture, 2, 2), 77);
}

// Old pixels stay on the kept page after a reset; a new glyph written over
// them must arrive with a clean one-pixel frame, or the linear sampler
// would blend the old pixels into its edges.
TEST_F(GlyphAtlasTest, AGlyphWrittenAfterAResetClearsItsFrameOverOldPixels) {
  rasters_.add(1, mask_raster(40, 40, 255));
  rasters_.add(2, mask_raster(5, 4, 9));
  ASSERT_TRUE(place_glyph(atlas_, rasters_, key_of(1)));
  PlanFlags plan{false, true};
  reset_glyph_atlas(atlas_, plan);
  auto fresh = place_glyph(atlas_, rasters_, key_of(2));
  ASSERT_TRUE(fresh);
  const auto& tex = atlas_.alpha_pages[0].texture;
  EXPECT_EQ(queue_->at(tex, 2, 2), 9);
  // The frame (columns 1 and 7, rows 1 and 6) is cleared; beyond it the old
  // glyph's pixels are still there.
  for (std::uint32_t y = 1; y <= 6; ++y) {
    EXPECT_EQ(queue_->at(tex, 1, y), 0) << y;
    EXPECT_EQ(queue_->at(tex, 7, y), 0) << y;
  }
  for (std::uint32_t x = 1; x <= 7; ++x) {
    EXPECT_EQ(queue_->at(tex, x, 1), 0) << x;
    EXPECT_EQ(queue_->at(tex, x, 6), 0) << x;
  }
  EXPECT_EQ(queue_->at(tex, 8, 8), 255);
}

// Rasters that match neither described layout: a plain bitmap beside a
// broken phase strip is placed as one phase; without usable bytes the glyph
// is skipped without marking the atlas full.
TEST_F(GlyphAtlasTest, MalformedRastersFallBackOrAreSkipped) {
  auto broken_strip = coverage_raster(4, 4);
  broken_strip.phases->pop_back();
  rasters_.add(1, broken_strip);
  auto nothing_usable = colour_raster(4, 4);
  nothing_usable.colour->pop_back();
  nothing_usable.mask.clear();
  rasters_.add(2, nothing_usable);
  auto small_cells = coverage_raster(4, 4);
  small_cells.phase_cell_width = 5;  // narrower than the glyph plus its margin
  small_cells.mask.clear();
  rasters_.add(3, small_cells);

  auto fallback = place_glyph(atlas_, rasters_, key_of(1));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->phases_x, 1);
  EXPECT_FLOAT_EQ(fallback->cell[0], 4.0f / kSize);
  EXPECT_FALSE(place_glyph(atlas_, rasters_, key_of(2)));
  EXPECT_FALSE(place_glyph(atlas_, rasters_, key_of(3)));
  EXPECT_FALSE(atlas_.atlas_full);
  EXPECT_EQ(atlas_.entries.size(), 1u);
}

// A device that refuses a new page: the glyph is skipped for now, nothing
// else changes, and it is placed once a page can be made.
TEST_F(GlyphAtlasTest, APageTheDeviceRefusesSkipsTheGlyphWithoutMarkingTheAtlasFull) {
  rasters_.add(1, mask_raster(1500, 1500));
  rasters_.add(2, mask_raster(1500, 1500));
  ASSERT_TRUE(place_glyph(atlas_, rasters_, key_of(1)));
  device_->refuse_textures = true;
  EXPECT_FALSE(place_glyph(atlas_, rasters_, key_of(2)));
  EXPECT_EQ(atlas_.alpha_pages.size(), 1u);
  EXPECT_FALSE(atlas_.atlas_full);
  device_->refuse_textures = false;
  auto later = place_glyph(atlas_, rasters_, key_of(2));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->page, 1u);

  device_->refuse_textures = true;
  auto refused = create_glyph_atlas(*device_, *queue_, atlas_.image_layout, atlas_.linear_sampler,
                                    GlyphAtlasSettings{}, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "failed to create a glyph atlas page: out of device memory");
}

TEST_F(GlyphAtlasTest, AdoptsAFittingFirstPageAndCreatesOneOtherwise) {
  // With texture creation refused, only an adopted page can give an atlas.
  device_->refuse_textures = true;
  AtlasPage made = atlas_.alpha_pages[0];
  made.shelf_x = 300;
  made.shelf_top = 40;
  made.shelf_height = 12;
  auto adopted = create_glyph_atlas(*device_, *queue_, atlas_.image_layout, atlas_.linear_sampler,
                                    GlyphAtlasSettings{}, false, made);
  ASSERT_TRUE(adopted.ok()) << adopted.error().to_string();
  ASSERT_EQ(adopted.value().alpha_pages.size(), 1u);
  const AtlasPage& first = adopted.value().alpha_pages[0];
  EXPECT_EQ(first.texture, made.texture);
  EXPECT_EQ(first.bind_group, made.bind_group);
  // Packing starts from an empty page whatever the record said.
  EXPECT_EQ(first.shelf_x, 1u);
  EXPECT_EQ(first.shelf_top, 1u);
  EXPECT_EQ(first.shelf_height, 0u);

  // A page that is not a complete coverage page of the atlas size is not taken.
  AtlasPage no_group = made;
  no_group.bind_group = nullptr;
  AtlasPage colour = made;
  colour.bytes_per_pixel = 4;
  AtlasPage small = made;
  small.page_size = 1024;
  for (const AtlasPage& unfit : {no_group, colour, small}) {
    auto refused = create_glyph_atlas(*device_, *queue_, atlas_.image_layout, atlas_.linear_sampler,
                                      GlyphAtlasSettings{}, false, unfit);
    EXPECT_FALSE(refused.ok());
  }
}

TEST_F(GlyphAtlasTest, RegionWidthLimitIs2045Pixels) {
  struct Case {
    std::uint32_t width;
    bool placed;
  };
  for (const Case c : {Case{2045, true}, Case{2046, false}}) {
    SCOPED_TRACE(c.width);
    make_atlas(GlyphAtlasSettings{});
    rasters_.add(c.width, mask_raster(c.width, 1));
    LogCapture capture;
    auto entry = place_glyph(atlas_, rasters_, key_of(c.width));
    EXPECT_EQ(entry.has_value(), c.placed);
    EXPECT_EQ(atlas_.atlas_full, !c.placed);
    EXPECT_EQ(capture.lines().size(), c.placed ? 0u : 1u);
    if (entry) {
      // Too wide for the open shelf: a new shelf starts at y 2.
      EXPECT_FLOAT_EQ(entry->uv[0], 2.0f / kSize);
      EXPECT_FLOAT_EQ(entry->uv[1], 3.0f / kSize);
    }
  }
}

// A glyph that does not fit into the rest of a page closes that page's shelf
// and goes to a new page.
TEST_F(GlyphAtlasTest, AGlyphTooTallForThePageClosesItsShelfAndOpensAPage) {
  rasters_.add(1, mask_raster(1, 2000));
  rasters_.add(2, mask_raster(2045, 50));
  ASSERT_TRUE(place_glyph(atlas_, rasters_, key_of(1)));
  auto wide = place_glyph(atlas_, rasters_, key_of(2));
  ASSERT_TRUE(wide);
  ASSERT_EQ(atlas_.alpha_pages.size(), 2u);
  EXPECT_EQ(wide->page, 1u);
  const auto& first = atlas_.alpha_pages[0];
  EXPECT_EQ(first.shelf_x, 1u);
  EXPECT_EQ(first.shelf_top, 2004u);
  EXPECT_EQ(first.shelf_height, 0u);
  EXPECT_TRUE(atlas_.resources_changed);
}

TEST_F(GlyphAtlasTest, FullPagesSkipTheGlyphWarnAndResetAtTheTrim) {
  // Each 1500-pixel glyph takes a page of its own.
  for (std::uint32_t id = 1; id <= 5; ++id) rasters_.add(id, mask_raster(1500, 1500));
  rasters_.add(10, colour_raster(1500, 1500));
  rasters_.add(11, colour_raster(1500, 1500));
  for (std::uint32_t id = 1; id <= 4; ++id) ASSERT_TRUE(place_glyph(atlas_, rasters_, key_of(id))) << id;
  ASSERT_TRUE(place_glyph(atlas_, rasters_, key_of(10)));
  EXPECT_EQ(atlas_.alpha_pages.size(), 4u);
  EXPECT_EQ(atlas_.colour_pages.size(), 1u);
  EXPECT_FALSE(atlas_.atlas_full);

  {
    LogCapture capture;
    EXPECT_FALSE(place_glyph(atlas_, rasters_, key_of(5)));
    EXPECT_FALSE(place_glyph(atlas_, rasters_, key_of(11)));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("glyph alpha atlas pages are full; skipping glyph key=" +
                            quorrel_glyph::to_debug_string(key_of(5)) + " bitmap=1500x1500 pages=4"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("glyph colour atlas pages are full; skipping glyph key=" +
                            quorrel_glyph::to_debug_string(key_of(11)) + " bitmap=1500x1500 pages=1"),
              std::string::npos)
        << lines[1];
  }
  EXPECT_TRUE(atlas_.atlas_full);
  EXPECT_EQ(atlas_.alpha_pages.size(), 4u);

  PlanFlags plan{false, true};
  atlas_.resources_changed = false;
  auto first_texture = atlas_.alpha_pages[0].texture;
  EXPECT_TRUE(trim_glyph_atlas(atlas_, plan));
  EXPECT_TRUE(atlas_.entries.empty());
  ASSERT_EQ(atlas_.alpha_pages.size(), 1u);
  EXPECT_EQ(atlas_.alpha_pages[0].texture, first_texture);
  EXPECT_EQ(atlas_.alpha_pages[0].shelf_top, 1u);
  EXPECT_TRUE(atlas_.colour_pages.empty());
  EXPECT_EQ(atlas_.atlas_generation, 1u);
  EXPECT_FALSE(atlas_.atlas_full);
  EXPECT_TRUE(plan.plan_stale);
  EXPECT_FALSE(plan.plan_reusable);
  EXPECT_TRUE(atlas_.resources_changed);
  EXPECT_EQ(atlas_.counters.gpu_glyph_evictions, 5u);
  EXPECT_EQ(atlas_.counters.glyph_atlas_resets, 1u);

  // The skipped glyph gets its chance in the next plan.
  EXPECT_TRUE(place_glyph(atlas_, rasters_, key_of(5)));
}

TEST_F(GlyphAtlasTest, TrimResetsOnlyByItsRules) {
  // Soft limit 8, retention 2 epochs.
  struct Case {
    const char* name;
    int entries;       // placed in epoch 1
    int used_now;      // of them, used again in the last epoch
    int epochs_after;  // epochs advanced after placing
    bool pages_full;   // shelf state forced to 85 % of the page
    bool expect_reset;
  };
  const Case cases[] = {
      {"over twice the soft limit", 17, 17, 0, false, true},
      {"at twice the soft limit", 16, 16, 0, false, false},
      {"over the soft limit, many stale", 9, 6, 3, false, true},
      {"over the soft limit, few stale", 9, 7, 3, false, false},
      {"over the soft limit, old but within retention", 9, 0, 2, false, false},
      {"pages full, many unused", 8, 5, 1, true, true},
      {"pages full, few unused", 8, 6, 1, true, false},
      {"many unused, pages not full", 8, 0, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlyphAtlasSettings settings;
    settings.soft_limit = 8;
    settings.retention_epochs = 2;
    make_atlas(settings);
    for (int i = 0; i < c.entries; ++i) rasters_.add(100 + i, mask_raster(2, 2));
    advance_glyph_epoch(atlas_);
    for (int i = 0; i < c.entries; ++i) ASSERT_TRUE(place_glyph(atlas_, rasters_, key_of(100 + i)));
    for (int e = 0; e < c.epochs_after; ++e) advance_glyph_epoch(atlas_);
    std::vector<QuorrelGlyphRasterKey> used;
    for (int i = 0; i < c.used_now; ++i) used.push_back(key_of(100 + i));
    stamp_glyphs(atlas_, used);
    if (c.pages_full) atlas_.alpha_pages[0].shelf_top = 2048 * 85 / 100;
    EXPECT_EQ(atlas_pages_nearly_full(atlas_), c.pages_full);
    PlanFlags plan{false, true};
    EXPECT_EQ(trim_glyph_atlas(atlas_, plan), c.expect_reset);
    EXPECT_EQ(atlas_.entries.empty(), c.expect_reset);
    EXPECT_EQ(plan.plan_stale, c.expect_reset);
    EXPECT_EQ(atlas_.atlas_generation, c.expect_reset ? 1u : 0u);
  }
}

TEST_F(GlyphAtlasTest, TrimOfAnEmptyAtlasOnlyClearsTheFullFlag) {
  atlas_.atlas_full = true;
  PlanFlags plan{false, true};
  EXPECT_FALSE(trim_glyph_atlas(atlas_, plan));
  EXPECT_FALSE(atlas_.atlas_full);
  EXPECT_EQ(atlas_.atlas_generation, 0u);
  EXPECT_FALSE(plan.plan_stale);
}

TEST_F(GlyphAtlasTest, EpochsAndGenerationSaturate) {
  atlas_.glyph_epoch = std::numeric_limits<std::uint64_t>::max();
  advance_glyph_epoch(atlas_);
  EXPECT_EQ(atlas_.glyph_epoch, std::numeric_limits<std::uint64_t>::max());
  atlas_.atlas_generation = std::numeric_limits<std::uint64_t>::max();
  PlanFlags plan;
  reset_glyph_atlas(atlas_, plan);
  EXPECT_EQ(atlas_.atlas_generation, std::numeric_limits<std::uint64_t>::max());
}

TEST(GlyphPhase, SelectsTheCellPairAndBlend) {
  struct Case {
    float position;
    std::uint8_t phases;
    std::uint8_t index;
    float blend;
  };
  const Case cases[] = {
      {10.25f, 4, 0, 0.75f},
      {10.9f, 4, 2, 0.7f},
      {10.25f, 1, 0, 0.0f},
      {10.0f, 5, 0, 0.0f},
      {10.5f, 5, 2, 0.0f},
      {-0.25f, 5, 3, 0.0f},
      {10.99f, 2, 0, 0.99f},
      {std::nanf(""), 5, 0, 0.0f},
      {std::numeric_limits<float>::infinity(), 5, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " with " << int{c.phases} << " phases");
    const PhaseChoice p = select_phase(c.position, c.phases);
    EXPECT_EQ(p.index, c.index);
    EXPECT_NEAR(p.blend, c.blend, 1e-4f);
  }
}

}  // namespace
}  // namespace daxo::glyph_atlas
