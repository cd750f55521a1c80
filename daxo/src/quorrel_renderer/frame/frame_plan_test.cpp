#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "quorrel_renderer/frame/frame_test_support.hpp"

namespace daxo::frame {
namespace {

using namespace daxo::frame::testing;

constexpr float W = 800.0f;
constexpr float H = 600.0f;

FramePlan plan_for(FakeFrameRig& rig, std::vector<qc::SceneBatch> batches) {
  retained::scene_sync(rig.r().scene, frame_of(std::move(batches)));
  return prepare_plan(rig.r());
}

std::vector<CommandKind> kinds_of(const FramePlan& plan) {
  std::vector<CommandKind> out;
  for (const auto& c : plan.segment_commands) out.push_back(c.kind);
  return out;
}

TEST(InstanceGrowth, GrowsToPowersOfTwoAndShrinksOnlyAfterSixtyPlans) {
  // Growth: the next power of two at or above the count (at least 1); scene
  // indices count rounded up to even.
  struct Case {
    std::uint64_t capacity, count;
    bool even;
    GrowthAction action;
    std::uint64_t after;
  } cases[] = {{1, 0, false, GrowthAction::Keep, 1},    {1, 2, false, GrowthAction::Grow, 2},
               {4, 5, false, GrowthAction::Grow, 8},    {8, 8, false, GrowthAction::Keep, 8},
               {1, 3, true, GrowthAction::Grow, 4},     {2, 2, true, GrowthAction::Keep, 2},
               {256, 1, false, GrowthAction::Keep, 256}};
  for (const Case& c : cases) {
    const GrowthStep step = instance_growth_step(c.capacity, c.count, 0, c.even);
    EXPECT_EQ(step.action, c.action) << c.capacity << " " << c.count;
    EXPECT_EQ(step.capacity, c.after) << c.capacity << " " << c.count;
  }

  // 1,024 -> 100 elements: kept for 59 plans, 128 on the 60th; needing 300
  // meanwhile resets the counter.
  std::uint32_t counter = 0;
  for (int plan = 1; plan <= 59; ++plan) {
    const GrowthStep step = instance_growth_step(1024, 100, counter, false);
    ASSERT_EQ(step.action, GrowthAction::Keep) << plan;
    counter = step.shrink_counter;
  }
  const GrowthStep sixtieth = instance_growth_step(1024, 100, counter, false);
  EXPECT_EQ(sixtieth.action, GrowthAction::Shrink);
  EXPECT_EQ(sixtieth.capacity, 128u);
  EXPECT_EQ(sixtieth.shrink_counter, 0u);
  EXPECT_EQ(instance_growth_step(1024, 300, 59, false).shrink_counter, 0u);
}

TEST(Scissor, FollowsTheClipBoundsAndStaysOnTheSurface) {
  struct Case {
    qc::LayoutRect bounds;
    ScissorRect expected;
  } cases[] = {
      {{{0.0f, 0.0f}, {2.0f, 2.0f}}, {0, 0, 800, 600}},
      {{{-0.5f, 0.5f}, {1.0f, 1.0f}}, {0, 0, 400, 300}},
      // Fractional edges widen to whole pixels.
      {{{0.0f, 0.0f}, {0.00125f, 2.0f}}, {399, 0, 2, 600}},
      // Completely left of the surface: x 0, width 1.
      {{{-3.0f, 0.0f}, {1.0f, 1.0f}}, {0, 150, 1, 300}},
      // Completely below: y at the last row.
      {{{0.0f, -3.0f}, {1.0f, 1.0f}}, {200, 599, 400, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(scissor_for(c.bounds, 800, 600), c.expected) << c.bounds.center.x;
}

TEST(PreparePlan, EmptySceneGivesAnEmptyPlanAndWritesNothing) {
  FakeFrameRig rig;
  const FramePlan plan = plan_for(rig, {});
  EXPECT_TRUE(plan.segment_commands.empty());
  EXPECT_TRUE(plan.segments.empty());
  EXPECT_TRUE(plan.meshes.empty());
  const auto calls = rig.new_calls();
  EXPECT_EQ(FakeFrameRig::count_of(calls, "write_buffer daxo"), 0u) << ::testing::PrintToString(calls);
  for (const auto& b : rig.r().instance_buffers) EXPECT_GE(b.capacity, 1u);
  EXPECT_FALSE(rig.r().scene.plan_stale);
}

TEST(PreparePlan, ClassifiesRectsAndDrawsEachSpanKindByKind) {
  FakeFrameRig rig;
  qc::PaintRect route2_shadow = fill(0, 0, 0.2f, 0.2f);
  route2_shadow.route = 2;
  route2_shadow.shadow_sigma = 4;
  route2_shadow.shadow_colour = {0, 0, 0, 0.5f};
  qc::PaintRect route1_shadow = route2_shadow;
  route1_shadow.route = 1;
  qc::PaintRect rounded = fill(0, 0, 0.2f, 0.2f);
  rounded.radii = {4, 4, 4, 4};
  qc::PaintRect bordered = fill(0, 0, 0.2f, 0.2f);
  bordered.border_width = 1;
  bordered.border_colour = {1, 1, 1, 1};
  bordered.border_sides = {1, 0, 0, 0};

  // Batch 1: mesh; fill, rounded, fill (alternating lists); a route-2 and a
  // route-1 shadow; fills of layers 1 to 5. Batch 2 (same span): a mesh and a
  // bordered rect. Batch 3 (another group): one fill.
  qc::SceneBatch a = batch(1);
  add_mesh_triangle(a);
  set_rects(a, {fill(-0.5f, 0, 0.1f, 0.1f), rounded, fill(0.5f, 0, 0.1f, 0.1f), route2_shadow, route1_shadow,
                fill(0, 0.1f, 0.2f, 0.01f, 1), fill(0, 0, 0.1f, 0.1f, 3), fill(0, 0, 0.1f, 0.1f, 4),
                fill(0, 0, 0.1f, 0.1f, 5)});
  qc::SceneBatch b = batch(2);
  add_mesh_triangle(b);
  set_rects(b, {bordered});
  qc::SceneBatch c = batch(3, 0, 9);
  set_rects(c, {fill(0, 0, 0.1f, 0.1f)});
  const FramePlan plan = plan_for(rig, {a, b, c});

  // The two base fills of batch 1 are contiguous in the instance list only
  // through the rounded rect between them, so they stay two ranges.
  ASSERT_EQ(plan.base_fills.size(), 3u);
  EXPECT_EQ(plan.base_fills[0].count, 1u);
  EXPECT_EQ(plan.base_fills[1].first, 2u);
  EXPECT_TRUE(plan.base_fills[0].rectangular);
  ASSERT_EQ(plan.late_fills.size(), 2u);  // the route-2 shadow, then the layer-3 fill
  EXPECT_FALSE(plan.late_fills[0].rectangular);
  EXPECT_EQ(plan.shadow_rects.size(), 1u);
  EXPECT_EQ(plan.decorated_rects.size(), 2u);  // rounded (batch 1), bordered (batch 2)
  EXPECT_EQ(plan.mid_fills.size(), 1u);
  EXPECT_EQ(plan.upper_fills.size(), 1u);
  EXPECT_EQ(plan.top_fills.size(), 1u);
  EXPECT_EQ(rig.r().rect_instances.size(), 11u);

  // Span 1 (batches 1 and 2): both meshes first, then shadows, base fills,
  // decorated rects of both batches, mid, late, upper, top; span 2 after.
  using K = CommandKind;
  const std::vector<K> expected = {K::Meshes,    K::Meshes,         K::ShadowRects,    K::BaseFills,
                                   K::BaseFills, K::DecoratedRects, K::DecoratedRects, K::MidFills,
                                   K::LateFills, K::LateFills,      K::UpperFills,     K::TopFills,
                                   K::BaseFills};
  EXPECT_EQ(kinds_of(plan), expected);
  ASSERT_EQ(plan.segments.size(), 9u);
  EXPECT_EQ(plan.segments[0].batch_count, 2u);
  EXPECT_EQ(plan.segments[0].command_count, 2u);
  EXPECT_EQ(plan.segments.back().group_key, 9u);
  EXPECT_EQ(plan.segments.back().first_batch, 2u);
  EXPECT_EQ(plan.batch_of(plan.segment_commands[6]), 1u);  // the bordered rect of batch 2
  // Every entry of every list is named by exactly one command.
  std::size_t entries = 0;
  for (std::size_t k = 0; k < kCommandKinds; ++k) entries += plan.list_size(static_cast<CommandKind>(k));
  EXPECT_EQ(entries, plan.segment_commands.size());
}

TEST(PreparePlan, MergesRangesOnlyWithinASpanSlotAndScissor) {
  FakeFrameRig rig;
  // Batches 1 and 2 share a span, slot and scissor: their fills merge.
  // Batch 3 has another clip (scissor); batch 4 moves with a key (own slot);
  // batch 5 starts a new span.
  qc::SceneBatch b1 = batch(1), b2 = batch(2), b3 = batch(3), b4 = batch(4), b5 = batch(5, 0, 1);
  for (auto* b : {&b1, &b2, &b3, &b4, &b5}) set_rects(*b, {fill(0, 0, 0.1f, 0.1f)});
  b3.fallback_clip = qc::ClipShape::rect({{0.0f, 0.0f}, {1.0f, 1.0f}});
  b4.transform_chain = keys({qc::TransformKey::child_list(5, 0)});
  const FramePlan plan = plan_for(rig, {b1, b2, b3, b4, b5});
  ASSERT_EQ(plan.base_fills.size(), 4u);
  EXPECT_EQ(plan.base_fills[0].count, 2u);
  EXPECT_EQ(plan.base_fills[1].batch, 2u);
  EXPECT_EQ(plan.base_fills[2].batch, 3u);
  EXPECT_EQ(plan.base_fills[3].batch, 4u);
}

TEST(PreparePlan, SortsOutOfOrderBatchesStablyByLayerAndDrawOrder) {
  FakeFrameRig rig;
  qc::SceneBatch top = batch(1, 2), low_a = batch(2, 0), low_b = batch(3, 0), mid = batch(4, 1);
  low_a.draw_order = low_b.draw_order = 5;  // equal keys keep their retained order
  low_b.fallback_clip = qc::ClipShape::rect({{0.0f, 0.0f}, {1.0f, 1.0f}});  // not merged with low_a
  for (auto* b : {&top, &low_a, &low_b, &mid}) set_rects(*b, {fill(0, 0, 0.1f, 0.1f)});
  top.group_key = 1;
  mid.group_key = 2;
  const FramePlan plan = plan_for(rig, {top, low_a, low_b, mid});
  std::vector<std::uint64_t> batches;
  for (const auto& c : plan.segment_commands) batches.push_back(plan.batch_of(c));
  EXPECT_EQ(batches, (std::vector<std::uint64_t>{1, 2, 3, 0}));
  EXPECT_FALSE(rig.r().batch_order.empty());

  // Already in order: no order list is built.
  plan_for(rig, {low_a, low_b, mid, top});
  EXPECT_TRUE(rig.r().batch_order.empty());
}

TEST(RectInstances, HairlinesAreOnePixelBandsAtTheirEdge) {
  FakeFrameRig rig(1000, 500);
  // 10 x 9 pixels: NDC width 0.02 < height 0.036, so a vertical line.
  qc::PaintRect vertical = fill(0.0f, 0.0f, 0.02f, 0.036f, 1);
  // Horizontal, top edge at pixel row 100.3.
  const float top_ndc = 1.0f - 2.0f * 100.3f / 500.0f;
  qc::PaintRect horizontal = fill(0.0f, top_ndc - 0.004f, 0.2f, 0.008f, 1);
  qc::SceneBatch b = batch(1);
  set_rects(b, {vertical, horizontal});
  plan_for(rig, {b});
  const auto& inst = rig.r().rect_instances;
  ASSERT_EQ(inst.size(), 2u);
  EXPECT_NEAR(inst[0].rect[0], 495.0f, 1e-3);
  EXPECT_NEAR(inst[0].rect[2], 496.0f, 1e-3);
  EXPECT_NEAR(inst[0].rect[1], 245.5f, 1e-3);
  EXPECT_NEAR(inst[0].rect[3], 254.5f, 1e-3);
  EXPECT_EQ(inst[0].border_width_and_padding[1], 2.0f);
  EXPECT_NEAR(inst[1].rect[1], 100.3f, 1e-3);
  EXPECT_NEAR(inst[1].rect[3], 101.3f, 1e-3);
  EXPECT_NEAR(inst[1].rect[0], 450.0f, 1e-3);
  // The NDC quad is the band grown by half a pixel each side.
  EXPECT_NEAR(inst[1].rect_ndc[3], 1.0f - 2.0f * 99.8f / 500.0f, 1e-4);
  EXPECT_NEAR(inst[1].rect_ndc[1], 1.0f - 2.0f * 101.8f / 500.0f, 1e-4);
}

TEST(TextDecorations, StopBeforeTheBatchsVerticesOutgrowSixteenBitIndices) {
  FakeFrameRig rig(W, H, {}, 1);  // one glyph per line: one quad per underlined byte
  qc::PaintText t = text_px(std::string(16400, 'x'), 100, 50, 200, 20, W, H);
  qc::StyleRun underline;
  underline.start = 0;
  underline.end = 16400;
  underline.underline = 1;
  t.style_runs = {underline};
  qc::SceneBatch b = batch(1);
  set_texts(b, {t});
  const FramePlan plan = plan_for(rig, {b});
  // Quads are added while at most 65,531 vertices exist: 16,383 quads.
  EXPECT_EQ(rig.r().scene_vertices.size(), 65532u);
  ASSERT_EQ(plan.text_decorations.size(), 1u);
  EXPECT_EQ(plan.text_decorations[0].index_count, 16383u * 6);
  EXPECT_EQ(*std::max_element(rig.r().scene_indices.begin(), rig.r().scene_indices.end()), 65531u);
}

TEST(ImageInstances, PagesDirectTexturesAndFilters) {
  FakeFrameRig rig;
  auto small = rgba_image(11, 4, 4);
  auto wide = rgba_image(12, 2046, 2);  // too wide for a 2048 page
  qc::PaintImage a = image_item(small, -0.5f, 0.0f, 0.1f, 0.1f);
  a.uv_min = {0.5f, 0.0f};
  qc::PaintImage a2 = image_item(small, 0.5f, 0.0f, 0.1f, 0.1f);
  qc::PaintImage big = image_item(wide, 0.0f, 0.5f, 1.0f, 0.1f);
  qc::PaintImage offset_only = image_item(small, 0.0f, -0.5f, 0.1f, 0.1f);
  offset_only.colour_offset = {0.1f, 0, 0, 0};  // identity matrix, non-zero offset: filtered
  qc::PaintImage hidden = image_item(small, 0, 0, 0.1f, 0.1f);
  hidden.hidden = 1;
  qc::SceneBatch b = batch(1);
  b.opacity = 0.5f;
  set_images(b, {a, a2, big, offset_only, hidden});
  const FramePlan plan = plan_for(rig, {b});

  ASSERT_EQ(plan.images.size(), 3u);
  EXPECT_EQ(plan.images[0].in_page, 1u);
  EXPECT_EQ(plan.images[0].count, 2u);  // same page, slot and scissor: merged
  EXPECT_EQ(plan.images[1].in_page, 0u);
  EXPECT_EQ(plan.images[1].texture_key, 12u);
  EXPECT_TRUE(plan.images[2].filtered);
  ASSERT_EQ(rig.r().image_instances.size(), 3u);
  ASSERT_EQ(rig.r().filtered_image_instances.size(), 1u);

  // The page cell of a 4 x 4 image at (1, 1) is (2..6)/2048; uv 0.5 maps to its middle.
  const auto& first = rig.r().image_instances[0];
  EXPECT_FLOAT_EQ(first.uv_min[0], 4.0f / 2048.0f);
  EXPECT_FLOAT_EQ(first.uv_max[0], 6.0f / 2048.0f);
  // Colour images are tinted premultiplied with the batch opacity.
  EXPECT_FLOAT_EQ(first.tint[3], 0.5f);
  EXPECT_FLOAT_EQ(first.tint[0], 0.5f);
  // Positions: bottom-left first, the item's rectangle in NDC.
  EXPECT_NEAR(first.position_0[0], -0.55f, 1e-5);
  EXPECT_NEAR(first.position_0[1], -0.05f, 1e-5);
  EXPECT_NEAR(first.rect[0], 180.0f, 1e-3);
  // The direct image keeps its own coordinates.
  EXPECT_FLOAT_EQ(rig.r().image_instances[2].uv_max[0], 1.0f);
  EXPECT_EQ(rig.r().scene.image_caches.direct_map.count(12), 1u);
}

TEST(ImageInstances, MaskRecordsAndRegisteredTexturesAreTakenFromTheRecord) {
  FakeFrameRig rig;
  gpu::TextureDescriptor td;
  td.label = "daxo shared test texture";
  td.size = {32, 16, 1};
  td.usage = gpu::texture_usage::TEXTURE_BINDING;
  auto texture = rig.r().gpu->device->create_texture(td).value();
  auto snapshot = std::make_shared<images::SharedTextureSnapshot>();
  snapshot->entries[500] = {rig.r().gpu->context.context_id, texture};

  auto registered = std::make_shared<qc::DecodedImage>();  // no pixels: texture 500
  registered->id = 31;
  registered->width = 32;
  registered->height = 16;
  registered->texture_id = 500;
  auto unregistered = std::make_shared<qc::DecodedImage>(*registered);
  unregistered->id = 32;
  unregistered->texture_id = 700;
  auto mask = std::make_shared<qc::DecodedImage>(*rgba_image(33, 4, 4));
  mask->mask = 1;
  auto colour = rgba_image(34, 4, 4);  // the same bytes as a colour image

  qc::SceneBatch b = batch(1);
  set_images(b, {image_item(registered, -0.5f, 0, 0.1f, 0.1f), image_item(unregistered, 0.5f, 0, 0.1f, 0.1f),
                 image_item(mask, 0, 0.5f, 0.1f, 0.1f), image_item(colour, 0, -0.5f, 0.1f, 0.1f)});
  retained::PublishedFrame frame = frame_of({b});
  frame.image_snapshot = snapshot;
  retained::scene_sync(rig.r().scene, frame);
  const FramePlan plan = prepare_plan(rig.r());

  // The registered texture is drawn directly; the unregistered id is left out.
  ASSERT_EQ(rig.r().scene.image_caches.direct_map.count(31), 1u);
  EXPECT_EQ(rig.r().scene.image_caches.direct_map.at(31).texture, texture);
  EXPECT_EQ(rig.r().scene.image_caches.direct_map.count(32), 0u);
  EXPECT_TRUE(images::find_image_binding(rig.r().scene.image_caches, 31).has_value());
  EXPECT_FALSE(images::find_image_binding(rig.r().scene.image_caches, 32).has_value());
  // The kind-1 record goes through the alpha-mask pipeline, the kind-0 one
  // with the same bytes stays a colour image.
  std::set<std::uint64_t> mask_keys, colour_keys;
  for (const ImageRange& range : plan.images) (range.alpha_mask ? mask_keys : colour_keys).insert(range.texture_key);
  const auto page_of = [&](std::uint64_t id) { return rig.r().scene.image_caches.page_map.at(id).page_index; };
  EXPECT_EQ(mask_keys, std::set<std::uint64_t>{page_of(33)});
  EXPECT_TRUE(colour_keys.contains(page_of(34)));
  EXPECT_TRUE(colour_keys.contains(31));
}

TEST(TextDecorations, UnderlinesEachTouchedLineBelowItsGlyphs) {
  FakeFrameRig rig(W, H, {}, 4);  // four glyphs per line
  qc::PaintText t = text_px("abcdefgh", 100, 50, 200, 100, W, H);
  qc::StyleRun underline;
  underline.start = 2;
  underline.end = 6;  // "cd" on line 0, "ef" on line 1
  underline.underline = 1;
  t.style_runs = {underline};
  qc::SceneBatch b = batch(1);
  set_texts(b, {t});
  const FramePlan plan = plan_for(rig, {b});
  ASSERT_EQ(plan.text_decorations.size(), 1u);
  EXPECT_EQ(plan.text_decorations[0].index_count, 12u);
  const auto& v = rig.r().scene_vertices;
  ASSERT_EQ(v.size(), 8u);
  auto px = [](float x) { return (x + 1.0f) / 2.0f * W; };
  auto py = [](float y) { return (1.0f - y) / 2.0f * H; };
  // Line 0: x from 20 to 40 past the origin, top at line top + 20 - 3.
  EXPECT_NEAR(px(v[0].position[0]), 120.0f, 1e-2);
  EXPECT_NEAR(px(v[1].position[0]), 140.0f, 1e-2);
  EXPECT_NEAR(py(v[3].position[1]), 67.0f, 1e-2);
  EXPECT_NEAR(py(v[0].position[1]), 69.0f, 1e-2);
  // Line 1: "ef" are its first two glyphs.
  EXPECT_NEAR(px(v[4].position[0]), 100.0f, 1e-2);
  EXPECT_NEAR(px(v[5].position[0]), 120.0f, 1e-2);
  EXPECT_EQ(rig.r().scene_indices[6], 4u);
  // The run's colour (black, opaque) is used without an underline colour.
  EXPECT_EQ(v[0].color[3], 1.0f);
}

}  // namespace
}  // namespace daxo::frame

namespace daxo::frame {
namespace {

TEST(FrameClearColour, IsOpaqueClampedAndEncodedOnlyForLinearTargets) {
  // An sRGB render target encodes by itself: the channels pass clamped.
  const gpu::Color srgb = frame_clear_colour({0.5f, -1.0f, 2.0f}, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_DOUBLE_EQ(srgb.r, 0.5);
  EXPECT_DOUBLE_EQ(srgb.g, 0.0);
  EXPECT_DOUBLE_EQ(srgb.b, 1.0);
  EXPECT_DOUBLE_EQ(srgb.a, 1.0);
  // A linear target gets sRGB-encoded channels (0.5 -> about 0.7354).
  const gpu::Color linear = frame_clear_colour({0.5f, 0.0f, 1.0f}, gpu::TextureFormat::Rgba16Float);
  EXPECT_NEAR(linear.r, 0.7354, 1e-3);
  EXPECT_DOUBLE_EQ(linear.g, 0.0);
  EXPECT_NEAR(linear.b, 1.0, 1e-6);
}

}  // namespace
}  // namespace daxo::frame
