// The atlas on the Vulkan back end (lavapipe): uploaded glyphs land in the
// page textures where the entries say, and draw through the glyph pipelines.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quorrel_renderer/glyph_atlas/glyph_atlas_test_support.hpp"
#include "quorrel_renderer/glyph_atlas/glyph_instances.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/tests/test_instances.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::glyph_atlas {
namespace {

namespace qg = daxo::quorrel_glyph;
using test_support::colour_raster;
using test_support::FakeRasters;
using test_support::key_of;
using test_support::mask_raster;

using gpu::testing::vulkan_test_instance;

// Wraps the glyphs in a one-line layout whose visible box equals the 32 × 24 target, so the box
// cuts nothing off. The white run colour makes full coverage read back as 255.
scene_text::PreparedTextRun run_with(std::vector<qg::PlacedGlyph> glyphs) {
  qg::TextLayout layout;
  qg::TextLine line;
  // Has to be read before `glyphs` is moved into the layout below, since a moved-from vector no
  // longer has a dependable size.
  line.end_glyph = glyphs.size();
  line.height = 24;
  layout.lines.push_back(line);
  layout.glyphs = std::move(glyphs);
  scene_text::PreparedTextRun run;
  run.key.font_size = 8;
  run.key.line_height = 8;
  run.visible_box = {0, 0, 32, 24};
  run.colour = 0xFFFFFFFFu;
  run.layout = std::make_shared<const qg::TextLayout>(std::move(layout));
  return run;
}

// The id picks the raster through `key_of`, so it must match one added to the source. These
// rasters have zero left and top offsets, so x and y are the pixel where the bitmap's top left
// corner lands.
qg::PlacedGlyph placed(std::uint64_t byte, float x, float y, std::uint32_t id) {
  qg::PlacedGlyph g;
  g.start = byte;
  g.draw_x = x;
  g.draw_y = y;
  g.advance = 4;
  g.key = key_of(id);
  return g;
}

TEST(GlyphAtlasVulkan, GlyphsLandInThePagesAndDrawThroughTheGlyphPipelines) {
  auto instance = vulkan_test_instance();
  ASSERT_NE(instance, nullptr) << "no Vulkan instance (lavapipe expected)";
  // The values checked are 0 and 255, which sRGB encoding leaves unchanged, so exact comparisons
  // work on this format.
  auto made = renderer::FrameRig::create(instance, {gpu::TextureFormat::Rgba8UnormSrgb}, 32, 24);
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  renderer::FrameRig& rig = *made.value();
  renderer::Renderer& r = rig.renderer();
  // The pages' bind groups are built from the pipelines' own image layout, which lets them be
  // bound as group 0 in the draw below.
  auto created = create_glyph_atlas(*r.device, *r.queue, r.pipelines.image_layout, r.linear_sampler,
                                    GlyphAtlasSettings{}, false);
  ASSERT_TRUE(created.ok()) << created.error().to_string();
  GlyphAtlas atlas = std::move(created).value();

  // Leave old pixels on the first page, reset, and place the glyphs drawn.
  FakeRasters source;
  // Fills texels 2..13 in both directions with 255. It is larger than glyph 2 so that some of it
  // survives beyond glyph 2's frame.
  source.add(1, mask_raster(12, 12, 255));
  source.add(2, mask_raster(6, 8, 255));
  source.add(3, colour_raster(4, 4, {255, 0, 0, 255}));
  ASSERT_TRUE(place_glyph(atlas, source, key_of(1)));
  PlanFlags plan;
  // Packing restarts at the page's corner while the texture keeps its pixels, so glyph 2 is
  // written over glyph 1.
  reset_glyph_atlas(atlas, plan);

  std::vector<scene_text::PreparedTextRun> runs{run_with({placed(0, 8, 6, 2), placed(1, 20, 6, 3)})};
  GlyphPrepareContext ctx{atlas, source, 32, 24};
  GlyphBatchInput batch;
  batch.runs = runs;
  std::optional<GlyphPlanCache> cache;
  const GlyphPlanCache& glyphs = prepare_batch_glyphs(ctx, batch, cache);
  ASSERT_EQ(glyphs.instances.size(), 2u);
  // One range for each glyph: coverage and colour need different pages and pipelines, so they
  // can't share a draw.
  ASSERT_EQ(glyphs.ranges.size(), 2u);
  ASSERT_EQ(atlas.colour_pages.size(), 1u);

  auto image =
      rig.render(rig.full_transform(), {0, 0, 0, 1}, [&](gpu::RenderPass& pass, renderer::FrameRig& f) {
        auto buffer = f.upload_records(glyphs.instances);
        pass.set_vertex_buffer(0, buffer, 0, buffer->size());
        for (const GlyphRange& range : glyphs.ranges) {
          const AtlasPage& page =
              range.colour ? atlas.colour_pages[range.page] : atlas.alpha_pages[range.page];
          pass.set_pipeline(range.colour ? f.pipelines().glyph_rgba_pipeline
                                         : f.pipelines().glyph_alpha_mask_pipeline);
          pass.set_bind_group(0, page.bind_group, {});
          f.bind_transform(pass, 1);
          // Six vertices per instance; `range.first` selects where this range's records begin in
          // the one shared instance buffer.
          pass.draw(6, range.count, 0, range.first);
        }
      });
  ASSERT_TRUE(image.ok()) << image.error().to_string();
  EXPECT_TRUE(rig.errors().empty());

  // The coverage glyph covers pixels 8..13 × 6..13 in white.
  for (std::uint32_t y = 6; y < 14; ++y) {
    for (std::uint32_t x = 8; x < 14; ++x) EXPECT_EQ(image->at(x, y)[0], 255) << x << "," << y;
  }
  // One pixel outside each edge must keep the black clear colour; old atlas pixels blended in by
  // the sampler would show here.
  EXPECT_EQ(image->at(7, 9)[0], 0);
  EXPECT_EQ(image->at(14, 9)[0], 0);
  EXPECT_EQ(image->at(10, 5)[0], 0);
  EXPECT_EQ(image->at(10, 14)[0], 0);
  // The colour glyph at 20..23 × 6..9 in red.
  EXPECT_EQ(image->at(21, 7)[0], 255);
  // Zero green tells the red glyph from one tinted with the white run colour.
  EXPECT_EQ(image->at(21, 7)[1], 0);
  EXPECT_EQ(image->at(23, 9)[0], 255);
  EXPECT_EQ(image->at(24, 9)[0], 0);

  // The coverage page: the glyph at (2, 2), its frame cleared over the old
  // pixels, which remain beyond it.
  auto pixels = r.device->read_texture_rgba8(atlas.alpha_pages[0].texture);
  ASSERT_TRUE(pixels.ok()) << pixels.error().to_string();
  // The single-channel page is read back as four bytes per texel, with coverage in the first; 2048
  // is the page width.
  auto texel = [&](std::uint32_t x, std::uint32_t y) { return (*pixels)[(y * 2048 + x) * 4]; };
  EXPECT_EQ(texel(2, 2), 255);
  EXPECT_EQ(texel(7, 9), 255);
  // The 6 × 8 glyph plus its frame covers columns 1..8 and rows 1..10.
  for (std::uint32_t y = 1; y <= 10; ++y) {
    EXPECT_EQ(texel(1, y), 0) << y;
    EXPECT_EQ(texel(8, y), 0) << y;
  }
  EXPECT_EQ(texel(5, 1), 0);
  EXPECT_EQ(texel(5, 10), 0);
  // Inside glyph 1's 2..13 but outside that 8 × 10 write, so the old value remains.
  EXPECT_EQ(texel(12, 12), 255);
}

}  // namespace
}  // namespace daxo::glyph_atlas
