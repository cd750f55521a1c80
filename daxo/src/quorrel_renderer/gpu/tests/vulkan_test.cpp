// Pixel probes on the Vulkan back end (lavapipe in CI): orientation, sRGB
// handling and the coverage numbers of the programs, read back offscreen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quorrelGlyph/engine.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/tests/rig_test_support.hpp"
#include "quorrel_renderer/gpu/tests/test_instances.hpp"
#include "quorrel_renderer/gpu/vulkan.hpp"

namespace daxo::renderer {
namespace {

using gpu::TextureFormat;

using gpu::testing::vulkan_test_instance;

std::unique_ptr<FrameRig> make_rig(std::vector<TextureFormat> formats = {TextureFormat::Rgba8UnormSrgb},
                                   std::uint32_t w = 32, std::uint32_t h = 24) {
  return test_support::make_rig_on(vulkan_test_instance(), "lavapipe", std::move(formats), w, h);
}

using test_support::draw_rects;
using test_support::rect_instance;
using test_support::set4;

TEST(VulkanLayer, AdapterAndDeviceComeUpOnTheSoftwareRasteriser) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  const auto& info = rig->renderer().adapter_info;
  EXPECT_EQ(info.backend, gpu::Backend::Vulkan);
  EXPECT_FALSE(info.name.empty());
  EXPECT_EQ(rig->renderer().transform_table.slot_size, 256u);
  EXPECT_EQ(rig->renderer().surface_config.format, TextureFormat::Rgba8UnormSrgb);
}

// Pixels are y-down from the top-left and NDC is y-up: a rectangle in the
// top-left quarter must land in the first rows of the read-back.
TEST(VulkanLayer, TopLeftRectLandsInTheTopLeftOfTheReadBack) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  const float r[4] = {0, 0, 16, 12};
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 1}, [&](gpu::RenderPass& pass, FrameRig& f) {
    auto in = rect_instance(32, 24, r, 0);
    set4(in.fill, 1, 0, 0, 1);
    draw_rects(pass, f, f.pipelines().rectangular_solid_pipeline, {in});
  });
  ASSERT_TRUE(image.ok()) << image.error().to_string();
  EXPECT_EQ(image->at(1, 1)[0], 255);
  EXPECT_EQ(image->at(1, 1)[1], 0);
  EXPECT_EQ(image->at(15, 11)[0], 255);
  EXPECT_EQ(image->at(16, 11)[0], 0);
  EXPECT_EQ(image->at(1, 12)[0], 0);
  EXPECT_EQ(image->at(30, 22)[0], 0);
  EXPECT_TRUE(rig->errors().empty());
}

// Finished submissions give their command buffers and fences back for reuse,
// and so does an encoder dropped while it records: every frame after them
// draws only its own commands, with no validation error.
TEST(VulkanLayer, ReusedCommandBuffersAndFencesDrawOnlyTheirOwnFrame) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  const float left[4] = {0, 0, 16, 24};
  const float right[4] = {16, 0, 32, 24};
  auto scratch = rig->device().create_texture({"scratch target", {32, 24, 1}, 1, 1, TextureFormat::Rgba8UnormSrgb,
                                               gpu::texture_usage::RENDER_ATTACHMENT, {}});
  ASSERT_TRUE(scratch.ok());
  auto scratch_view = scratch.value()->create_view({});
  ASSERT_TRUE(scratch_view.ok());
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    if (frame % 2 == 1) {
      auto dropped = rig->device().create_command_encoder("dropped while recording");
      auto pass = dropped->begin_render_pass("dropped pass", {scratch_view.value(), gpu::Color{0, 0, 1, 1}});
    }
    const bool on_left = frame % 3 == 0;
    auto image = rig->render(rig->full_transform(), {0, 0, 0, 1}, [&](gpu::RenderPass& pass, FrameRig& f) {
      auto in = rect_instance(32, 24, on_left ? left : right, 0);
      set4(in.fill, 0, 1, 0, 1);
      draw_rects(pass, f, f.pipelines().rectangular_solid_pipeline, {in});
    });
    ASSERT_TRUE(image.ok()) << image.error().to_string();
    EXPECT_EQ(image->at(4, 4)[1], on_left ? 255 : 0);
    EXPECT_EQ(image->at(28, 4)[1], on_left ? 0 : 255);
    EXPECT_EQ(image->at(4, 4)[2], 0);  // nothing of the dropped encoder's clear
  }
  EXPECT_TRUE(rig->errors().empty());
}

// A 0.5 fill: an sRGB target encodes it (188 of 255); pipelines built for a
// plain target encode it themselves to about 0.7354 (187 or 188).
TEST(VulkanLayer, OutputTargetSwitchEncodesOnceEitherWay) {
  for (bool srgb_target : {true, false}) {
    auto rig = make_rig({TextureFormat::Rgba8Unorm});
    ASSERT_NE(rig, nullptr);
    if (!srgb_target) {
      auto plain = create_render_pipelines(rig->device(), TextureFormat::Rgba8Unorm);
      ASSERT_TRUE(plain.ok());
      rig->use_pipelines(std::move(plain).value());
    }
    const float r[4] = {0, 0, 32, 24};
    auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
      auto in = rect_instance(32, 24, r, 0);
      set4(in.fill, 0.5f, 0.5f, 0.5f, 1);
      draw_rects(pass, f, f.pipelines().solid_rect_pipeline, {in});
    });
    ASSERT_TRUE(image.ok());
    const float expected = 1.055f * std::pow(0.5f, 1.0f / 2.4f) - 0.055f;  // 0.7354
    EXPECT_NEAR(image->at(5, 5)[0], expected * 255.0f, 1.0) << "srgb target " << srgb_target;
    EXPECT_EQ(image->at(5, 5)[3], 255);
  }
}

// Pixel-area coverage: a rectangle from x 10.25 to 20.75 covers 0.75 of the
// pixels centred at 10.5 and 20.5.
TEST(VulkanLayer, PixelAreaModeCoversThreeQuartersOfTheEdgePixels) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  const float r[4] = {10.25f, 2, 20.75f, 20};
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    auto in = rect_instance(32, 24, r, 2);
    set4(in.radius, 6, 6, 6, 6);  // ignored in this mode
    draw_rects(pass, f, f.pipelines().solid_rect_pipeline, {in});
  });
  ASSERT_TRUE(image.ok());
  EXPECT_NEAR(image->at(10, 10)[3], 0.75 * 255, 1.0);
  EXPECT_NEAR(image->at(20, 10)[3], 0.75 * 255, 1.0);
  EXPECT_EQ(image->at(15, 10)[3], 255);
  EXPECT_EQ(image->at(9, 10)[3], 0);
  EXPECT_EQ(image->at(21, 10)[3], 0);
}

// Mesh edge smoothing: a pixel centre 0.25 inside its clip rectangle gets
// smoothstep(0, 1, 0.25) = 0.15625 (seen in alpha over a transparent clear).
TEST(VulkanLayer, MeshEdgeCoverageAtAQuarterPixel) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    std::vector<MeshVertex> v(3);
    float pos[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
    for (int i = 0; i < 3; ++i) {
      v[i].position[0] = pos[i][0];
      v[i].position[1] = pos[i][1];
      set4(v[i].color, 1, 1, 1, 1);
      set4(v[i].clip_rect, 10.25f, -100, 100, 100);
    }
    std::vector<std::uint16_t> idx = {0, 1, 2, 0};
    auto vb = f.upload_records(v);
    auto ib = f.upload_records(idx, gpu::buffer_usage::INDEX);
    pass.set_pipeline(f.pipelines().mesh_pipeline);
    f.bind_transform(pass, 0);
    pass.set_vertex_buffer(0, vb, 0, vb->size());
    pass.set_index_buffer_u16(ib, 0, 6);
    pass.draw_indexed(3, 1, 0, 0, 0);
  });
  ASSERT_TRUE(image.ok());
  EXPECT_NEAR(image->at(10, 5)[3], 0.15625 * 255, 1.0);
  EXPECT_EQ(image->at(9, 5)[3], 0);
  EXPECT_EQ(image->at(14, 5)[3], 255);
}

// A fragment at exactly the max x of viewport_bounds is drawn; the next one is not.
TEST(VulkanLayer, ViewportBoundsKeepTheirEdge) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  auto t = rig->full_transform();
  t.viewport_bounds[2] = 20.5f;
  const float r[4] = {0, 0, 32, 24};
  auto image = rig->render(t, {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    draw_rects(pass, f, f.pipelines().solid_rect_pipeline, {rect_instance(32, 24, r, 0)});
  });
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->at(20, 4)[3], 255);
  EXPECT_EQ(image->at(21, 4)[3], 0);
}

// The phased glyph sample on a synthetic single-channel atlas: all-zero
// offsets sample once; offsets blend four taps.
TEST(VulkanLayer, GlyphAlphaMaskSamplesTheRedChannelOfTheAtlas) {
  auto rig = make_rig({TextureFormat::Rgba8UnormSrgb}, 8, 8);
  ASSERT_NE(rig, nullptr);
  std::vector<std::uint8_t> atlas(4 * 4);
  for (int i = 0; i < 16; ++i) atlas[i] = (i % 2 == 0) ? 255 : 0;  // columns alternate 1, 0
  auto page = rig->texture_page(TextureFormat::R8Unorm, 4, 4, atlas);
  ASSERT_NE(page, nullptr);
  auto glyph = [](float x0, float y0, float x1, float y1, float u0, float u1, float ox, float oz,
                  float blend) {
    GlyphInstance g{};
    float l = x0 / 4 - 1, r = x1 / 4 - 1, t = 1 - y0 / 4, b = 1 - y1 / 4;
    g.image.position_0[0] = l, g.image.position_0[1] = b;
    g.image.position_1[0] = r, g.image.position_1[1] = b;
    g.image.position_2[0] = r, g.image.position_2[1] = t;
    g.image.position_3[0] = l, g.image.position_3[1] = t;
    g.image.uv_min[0] = u0, g.image.uv_min[1] = 0;
    g.image.uv_max[0] = u1, g.image.uv_max[1] = 1;
    set4(g.image.tint, 1, 1, 1, 1);
    set4(g.image.rect, x0, y0, x1, y1);
    set4(g.image.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);
    set4(g.phase_offsets, ox, 0, oz, 0);
    set4(g.phase_blend, blend, 0, 0, 0);
    return g;
  };
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    // Row 0-3: one texel-wide quad sampling column 0 exactly (value 1), single tap.
    // Row 4-7: taps at column 0 and column 1 blended half and half (value 0.5).
    std::vector<GlyphInstance> gs = {glyph(0, 0, 1, 4, 0.125f, 0.125f, 0, 0, 0.9f),
                                     glyph(0, 4, 1, 8, 0.125f, 0.125f, 0, 0.25f, 0.5f)};
    auto buffer = f.upload_records(gs);
    pass.set_pipeline(f.pipelines().glyph_alpha_mask_pipeline);
    const std::uint32_t none = 0;
    pass.set_bind_group(0, page, {&none, 0});
    f.bind_transform(pass, 1);
    pass.set_vertex_buffer(0, buffer, 0, buffer->size());
    pass.draw(6, 2, 0, 0);
  });
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->at(0, 1)[3], 255);
  EXPECT_NEAR(image->at(0, 5)[3], 128, 1.0);
  EXPECT_EQ(image->at(2, 1)[3], 0);
}

// Every one of the twelve pipelines records and draws without a layer error.
TEST(VulkanLayer, AllPipelinesDrawWithoutErrors) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  std::vector<std::uint8_t> texels(4 * 4 * 4, 200);
  auto page = rig->texture_page(TextureFormat::Rgba8Unorm, 4, 4, texels);
  ASSERT_NE(page, nullptr);
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 1}, [&](gpu::RenderPass& pass, FrameRig& f) {
    const auto& p = f.pipelines();
    const float r[4] = {2, 2, 30, 22};
    for (const auto& pipeline : {p.rounded_rect_pipeline, p.solid_rect_pipeline, p.rectangular_solid_pipeline,
                                 p.rounded_decoration_pipeline}) {
      draw_rects(pass, f, pipeline, {rect_instance(32, 24, r, 1)});
    }
    std::vector<MeshVertex> v(3);
    auto vb = f.upload_records(v);
    auto ib = f.upload_records(std::vector<std::uint16_t>{0, 1, 2, 0}, gpu::buffer_usage::INDEX);
    pass.set_pipeline(p.mesh_pipeline);
    f.bind_transform(pass, 0);
    pass.set_vertex_buffer(0, vb, 0, vb->size());
    pass.set_index_buffer_u16(ib, 0, 6);
    pass.draw_indexed(3, 1, 0, 0, 0);
    auto images = f.upload_records(std::vector<ImageInstance>(1));
    auto filtered = f.upload_records(std::vector<FilteredImageInstance>(1));
    auto glyphs = f.upload_records(std::vector<GlyphInstance>(1));
    const std::uint32_t none = 0;
    struct Use {
      std::shared_ptr<gpu::RenderPipeline> pipeline;
      std::shared_ptr<gpu::Buffer> buffer;
    };
    for (const Use& u : {Use{p.image_pipeline, images}, Use{p.rectangular_image_pipeline, images},
                         Use{p.alpha_mask_pipeline, images}, Use{p.rectangular_alpha_mask_pipeline, images},
                         Use{p.filtered_image_pipeline, filtered}, Use{p.glyph_rgba_pipeline, glyphs},
                         Use{p.glyph_alpha_mask_pipeline, glyphs}}) {
      pass.set_pipeline(u.pipeline);
      pass.set_bind_group(0, page, {&none, 0});
      f.bind_transform(pass, 1);
      pass.set_vertex_buffer(0, u.buffer, 0, u.buffer->size());
      pass.draw(6, 1, 0, 0);
    }
  });
  ASSERT_TRUE(image.ok());
  EXPECT_TRUE(rig->errors().empty());
  EXPECT_FALSE(take_render_error(rig->renderer().context.error_slot).has_value());
}

// The layer's own checks report validation errors through the handler; they
// leave the render error slot empty (rendering goes on).
TEST(VulkanLayer, MisusedWritesAreValidationErrors) {
  auto rig = make_rig();
  ASSERT_NE(rig, nullptr);
  auto buffer = rig->device().create_buffer({"daxo no copy", 16, gpu::buffer_usage::VERTEX});
  ASSERT_TRUE(buffer.ok());
  std::uint8_t bytes[16] = {};
  rig->renderer().queue->write_buffer(buffer.value(), 0, bytes);
  ASSERT_EQ(rig->errors().size(), 1u);
  EXPECT_NE(rig->errors()[0].find("Validation Error"), std::string::npos);
  EXPECT_FALSE(take_render_error(rig->renderer().context.error_slot).has_value());
}

// ----- the rect program's numbers ---------------------------------------------

std::vector<int> alpha_row(const RgbaImage& img, std::uint32_t y) {
  std::vector<int> out;
  for (std::uint32_t x = 0; x < img.width; ++x) out.push_back(img.at(x, y)[3]);
  return out;
}

// With a square clip at a fractional offset the square-only entry colours
// every pixel like the general solid entry.
TEST(RectProgram, RectangularSolidMatchesSolidForSquareClips) {
  auto rig = make_rig({TextureFormat::Rgba8UnormSrgb}, 32, 24);
  ASSERT_NE(rig, nullptr);
  auto t = rig->full_transform();
  t.clip_translation_pixels[0] = 0.3f;
  t.clip_translation_pixels[1] = 0.6f;
  std::vector<RgbaImage> images;
  for (bool rectangular : {false, true}) {
    const float r[4] = {3.25f, 2.5f, 27.75f, 20.4f};
    auto image = rig->render(t, {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
      auto in = rect_instance(32, 24, r, 1);
      set4(in.clip_rect, 5.5f, 4.2f, 25.1f, 18.7f);
      draw_rects(pass, f,
                 rectangular ? f.pipelines().rectangular_solid_pipeline : f.pipelines().solid_rect_pipeline,
                 {in});
    });
    ASSERT_TRUE(image.ok());
    images.push_back(std::move(image).value());
  }
  int worst = 0;
  for (std::size_t i = 3; i < images[0].pixels.size(); i += 4) {
    worst = std::max(worst, std::abs(images[0].pixels[i] - images[1].pixels[i]));
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(images[0].at(15, 10)[3], 250);
}

// Box shadow numbers: far inside the mask is about 1, on a straight edge far
// from the corners about 0.5, both for the closed form (radius 0.5) and the
// sampled rounded form (radius 0.6); an edge-only shadow paints only beyond
// its selected side; a transparent shadow takes the fill path.
TEST(RectProgram, ShadowMaskValuesAndSideSelection) {
  auto rig = make_rig({TextureFormat::Rgba8UnormSrgb}, 64, 64);
  ASSERT_NE(rig, nullptr);
  for (float radius : {0.5f, 0.6f}) {
    const float r[4] = {8.5f, 8.5f, 55.5f, 55.5f};
    auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
      auto in = rect_instance(64, 64, r, 1);
      set4(in.rect_ndc, -1, 1, 1, -1);
      set4(in.radius, radius, radius, radius, radius);
      set4(in.shadow_color, 0, 0, 0, 1);
      set4(in.shadow_sigma_spread, 2, 0, 0, 0);
      draw_rects(pass, f, f.pipelines().rounded_rect_pipeline, {in});
    });
    ASSERT_TRUE(image.ok());
    EXPECT_GE(image->at(32, 32)[3], 253) << "radius " << radius;
    EXPECT_NEAR(image->at(8, 32)[3], 128, 4) << "radius " << radius;  // centre 8.5 on the left edge
    EXPECT_LE(image->at(1, 32)[3], 2) << "radius " << radius;         // 3.75 sigma outside
  }
  const float r[4] = {16, 16, 48, 40};
  auto edge = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    auto in = rect_instance(64, 64, r, 1);
    set4(in.rect_ndc, -1, 1, 1, -1);
    set4(in.shadow_color, 0, 0, 0, 1);
    set4(in.shadow_sigma_spread, 3, 2, 0, 0);
    set4(in.shadow_side_mask, 0, 0, 1, 0);
    draw_rects(pass, f, f.pipelines().rounded_rect_pipeline, {in});
  });
  ASSERT_TRUE(edge.ok());
  // The spread rectangle's lower edge is y 42: rows above it stay empty.
  for (std::uint32_t y : {10u, 20u, 41u}) {
    for (int a : alpha_row(*edge, y)) EXPECT_EQ(a, 0) << "row " << y;
  }
  EXPECT_GT(edge->at(32, 42)[3], 0);
  auto transparent =
      rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
        auto in = rect_instance(64, 64, r, 0);
        set4(in.shadow_sigma_spread, 3, 2, 0, 0);  // alpha 0: the fill path
        draw_rects(pass, f, f.pipelines().rounded_rect_pipeline, {in});
      });
  ASSERT_TRUE(transparent.ok());
  EXPECT_EQ(transparent->at(32, 30)[3], 255);
  EXPECT_EQ(transparent->at(32, 45)[3], 0);
}

// Borders: only the bottom side enabled keeps the other bands empty and the
// fill inside the inner rectangle; a border wider than half the rectangle
// leaves no fill at all.
TEST(RectProgram, BorderSidesAndOverwideBorders) {
  auto rig = make_rig({TextureFormat::Rgba8UnormSrgb}, 32, 32);
  ASSERT_NE(rig, nullptr);
  const float r[4] = {4, 4, 28, 28};
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    auto in = rect_instance(32, 32, r, 0);
    set4(in.fill, 0, 1, 0, 1);
    set4(in.border, 1, 0, 0, 1);
    set4(in.border_width_and_padding, 4, 0, 0, 0);
    set4(in.border_side_mask, 0, 0, 1, 0);
    draw_rects(pass, f, f.pipelines().rounded_decoration_pipeline, {in});
  });
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->at(16, 5)[3], 0);     // top band: off
  EXPECT_EQ(image->at(5, 16)[3], 0);     // left band: off
  EXPECT_EQ(image->at(16, 26)[0], 255);  // bottom band: border colour
  EXPECT_EQ(image->at(16, 26)[1], 0);
  EXPECT_EQ(image->at(16, 16)[1], 255);  // fill inside the inner rectangle
  EXPECT_EQ(image->at(16, 16)[0], 0);

  const float narrow[4] = {4, 4, 12, 28};
  auto wide = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    auto in = rect_instance(32, 32, narrow, 0);
    set4(in.fill, 0, 1, 0, 1);
    set4(in.border, 1, 0, 0, 1);
    set4(in.border_width_and_padding, 5, 0, 0, 0);
    draw_rects(pass, f, f.pipelines().rounded_rect_pipeline, {in});
  });
  ASSERT_TRUE(wide.ok());
  for (std::uint32_t x = 4; x < 12; ++x) {
    EXPECT_EQ(wide->at(x, 16)[0], 255) << x;
    EXPECT_EQ(wide->at(x, 16)[1], 0) << x;
  }
}

// Image coverage has no edge smoothing: with radius 0 a pixel inside is fully
// drawn and one outside not at all.
TEST(ImageProgram, SquareImagesAreNotEdgeSmoothed) {
  auto rig = make_rig({TextureFormat::Rgba8UnormSrgb}, 16, 16);
  ASSERT_NE(rig, nullptr);
  std::vector<std::uint8_t> white(4 * 4 * 4, 255);
  auto page = rig->texture_page(TextureFormat::Rgba8Unorm, 4, 4, white);
  auto image = rig->render(rig->full_transform(), {0, 0, 0, 0}, [&](gpu::RenderPass& pass, FrameRig& f) {
    ImageInstance in{};
    in.position_0[0] = -1, in.position_0[1] = -1;
    in.position_1[0] = 1, in.position_1[1] = -1;
    in.position_2[0] = 1, in.position_2[1] = 1;
    in.position_3[0] = -1, in.position_3[1] = 1;
    in.uv_max[0] = in.uv_max[1] = 1;
    set4(in.tint, 1, 1, 1, 1);
    set4(in.rect, 4.4f, 4.4f, 11.6f, 11.6f);
    set4(in.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);
    auto buffer = f.upload_records(std::vector<ImageInstance>{in});
    pass.set_pipeline(f.pipelines().image_pipeline);
    const std::uint32_t none = 0;
    pass.set_bind_group(0, page, {&none, 0});
    f.bind_transform(pass, 1);
    pass.set_vertex_buffer(0, buffer, 0, buffer->size());
    pass.draw(6, 1, 0, 0);
  });
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->at(4, 8)[3], 255);   // centre 4.5 inside
  EXPECT_EQ(image->at(3, 8)[3], 0);     // centre 3.5 outside
  EXPECT_EQ(image->at(11, 8)[3], 255);  // centre 11.5 inside
  EXPECT_EQ(image->at(12, 8)[3], 0);
}

// For zero radii the rectangular entries draw what the rounded ones draw
// (plain images and alpha masks), bit for bit: a patterned texture, a
// translucent tint blended over a coloured background, an upright and a
// turned quad cut by fractional own, clip and viewport rectangles under
// fractional translations.
TEST(ImageProgram, RectangularImageDrawsWhatTheRoundedPathDrawsForZeroRadii) {
  auto rig = make_rig({TextureFormat::Rgba8UnormSrgb}, 40, 32);
  ASSERT_NE(rig, nullptr);
  std::vector<std::uint8_t> texels;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto a = static_cast<std::uint8_t>(40 + 25 * ((x + y) % 9));
      texels.insert(texels.end(), {static_cast<std::uint8_t>(a * x / 7), static_cast<std::uint8_t>(a * y / 7),
                                   static_cast<std::uint8_t>(a / 2), a});
    }
  auto page = rig->texture_page(TextureFormat::Rgba8Unorm, 8, 8, texels);
  ASSERT_NE(page, nullptr);
  auto t = rig->full_transform();
  t.geometry_translation_pixels[0] = 0.4f;
  t.geometry_translation_pixels[1] = -0.7f;
  t.clip_translation_pixels[0] = -0.2f;
  t.clip_translation_pixels[1] = 0.3f;
  set4(t.viewport_clip_rect, 1.3f, 0.6f, 38.2f, 30.9f);
  auto quad = [](float l, float t, float r, float b) {
    ImageInstance in{};
    in.position_0[0] = l, in.position_0[1] = b;
    in.position_1[0] = r, in.position_1[1] = b;
    in.position_2[0] = r, in.position_2[1] = t;
    in.position_3[0] = l, in.position_3[1] = t;
    in.uv_min[0] = 0.05f, in.uv_min[1] = 0.1f;
    in.uv_max[0] = 0.95f, in.uv_max[1] = 0.9f;
    return in;
  };
  ImageInstance upright = quad(-0.9f, 0.8f, 0.6f, -0.7f);
  set4(upright.tint, 0.5f, 0.4f, 0.3f, 0.6f);
  set4(upright.rect, 3.3f, 2.6f, 30.45f, 27.2f);
  set4(upright.clip_rect, 5.7f, 4.1f, 36.3f, 24.8f);
  const float corners[4][2] = {{-0.3f, -0.95f}, {0.95f, -0.2f}, {0.35f, 0.9f}, {-0.9f, 0.15f}};
  ImageInstance turned = quad(0, 0, 0, 0);
  for (int k = 0; k < 4; ++k) {
    float* pos[4] = {turned.position_0, turned.position_1, turned.position_2, turned.position_3};
    pos[k][0] = corners[k][0], pos[k][1] = corners[k][1];
  }
  set4(turned.tint, 0.8f, 0.8f, 0.8f, 0.8f);
  set4(turned.rect, 2.5f, 1.5f, 37.5f, 29.5f);
  set4(turned.clip_rect, 0.2f, 3.4f, 33.6f, 31.8f);
  for (bool mask : {false, true}) {
    std::vector<RgbaImage> images;
    for (bool rectangular : {false, true}) {
      auto image = rig->render(t, {0.2f, 0.3f, 0.1f, 1}, [&](gpu::RenderPass& pass, FrameRig& f) {
        auto buffer = f.upload_records(std::vector<ImageInstance>{upright, turned});
        const auto& p = f.pipelines();
        pass.set_pipeline(mask ? (rectangular ? p.rectangular_alpha_mask_pipeline : p.alpha_mask_pipeline)
                               : (rectangular ? p.rectangular_image_pipeline : p.image_pipeline));
        const std::uint32_t none = 0;
        pass.set_bind_group(0, page, {&none, 0});
        f.bind_transform(pass, 1);
        pass.set_vertex_buffer(0, buffer, 0, buffer->size());
        pass.draw(6, 2, 0, 0);
      });
      ASSERT_TRUE(image.ok());
      images.push_back(std::move(image).value());
    }
    ASSERT_EQ(images[0].pixels.size(), images[1].pixels.size());
    std::size_t differing = 0, drawn = 0;
    const RgbaImage& rounded = images[0];
    for (std::uint32_t y = 0; y < rounded.height; ++y)
      for (std::uint32_t x = 0; x < rounded.width; ++x) {
        if (std::memcmp(rounded.at(x, y), images[1].at(x, y), 4) != 0) ++differing;
        if (rounded.at(x, y)[0] != rounded.at(0, 0)[0] || rounded.at(x, y)[1] != rounded.at(0, 0)[1]) ++drawn;
      }
    EXPECT_EQ(differing, 0u) << (mask ? "alpha mask" : "plain");
    // The scene is not trivial: the quads cover much of the target, the
    // viewport's edge stays background.
    EXPECT_GT(drawn, 400u);
    EXPECT_LT(drawn, 40u * 32u - 40u);
  }
}

}  // namespace
}  // namespace daxo::renderer
