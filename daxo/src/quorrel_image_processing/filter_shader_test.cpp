// The filtered-image shader against the output processing: a translucent
// picture drawn with each filter's matrix at half opacity over a backdrop,
// on lavapipe (Vulkan) and llvmpipe (OpenGL ES), equals the processed pixels
// composited over the same backdrop in linear light.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quorrel_image_colour/srgb.hpp"
#include "quorrel_image_processing/processing.hpp"
#include "quorrel_renderer/gpu/frame_rig.hpp"
#include "quorrel_renderer/gpu/tests/rig_test_support.hpp"
#include "quorrel_renderer/gpu/tests/test_instances.hpp"

namespace daxo::quorrel_image_processing {
namespace {

using renderer::FilteredImageInstance;
using renderer::FrameRig;
using renderer::test_support::set4;

constexpr std::uint32_t kCols = 8;   // texels of the picture
constexpr std::uint32_t kRows = 10;  // one row per filter
constexpr float kBackdrop[3] = {0.2f, 0.45f, 0.7f};  // linear

// Straight sRGB texels: colours with alpha 255, 200, 128 and 0.
std::vector<std::uint8_t> straight_texels() {
  const std::uint8_t colours[4][3] = {{230, 40, 40}, {40, 200, 60}, {250, 250, 250}, {10, 10, 10}};
  const std::uint8_t alphas[2] = {200, 128};
  std::vector<std::uint8_t> t;
  // Texels 0 to 5 alternate alpha 200 and 128, texel 6 is opaque and texel 7 fully transparent.
  // Texels 4 and 5 repeat 0 and 1.
  for (std::uint32_t i = 0; i < kCols; ++i) {
    const auto* c = colours[i % 4];
    std::uint8_t a = i < 6 ? alphas[i % 2] : (i == 6 ? 255 : 0);
    t.insert(t.end(), {c[0], c[1], c[2], a});
  }
  return t;
}

// Filters without a preset matrix get one here: 0 takes the identity, and any other such value a
// mix with negative weights, offsets and an alpha scale of 0.9, which exercises the clamping and
// the alpha row. The fifth number of a row is in byte units, so 20 adds about 0.078 to linear red.
ColourMatrix matrix_of(std::uint32_t f) {
  if (auto m = image_filter_matrix(static_cast<ImageFilter>(f))) return *m;
  if (f == 0) return {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  return {0.5f, 0.3f, -0.2f, 0, 20, -0.1f, 1.2f, 0.1f, 0, -5, 0.3f, 0.3f, 0.3f, 0, 7, 0, 0, 0, 0.9f, 0};
}

// Draws each filter as a strip one pixel high, then compares the colour channels with values
// worked out on the CPU. It must return void, as the ASSERT macros leave it with a plain return.
void check_backend(const std::shared_ptr<gpu::Instance>& instance, const char* name) {
  auto rig = renderer::test_support::make_rig_on(instance, name, {gpu::TextureFormat::Rgba8UnormSrgb}, kCols, kRows);
  ASSERT_NE(rig, nullptr);
  // The page holds the picture premultiplied in linear light, as decoded records are.
  std::vector<std::uint8_t> page_texels = straight_texels();
  quorrel_image_colour::premultiply_straight_linear(page_texels.data(), page_texels.size());
  auto page = rig->texture_page(gpu::TextureFormat::Rgba8UnormSrgb, kCols, 1, page_texels);
  ASSERT_NE(page, nullptr);
  auto image = rig->render(rig->full_transform(), {kBackdrop[0], kBackdrop[1], kBackdrop[2], 1},
                           [&](gpu::RenderPass& pass, FrameRig& f) {
    std::vector<FilteredImageInstance> items;
    for (std::uint32_t row = 0; row < kRows; ++row) {
      FilteredImageInstance in{};
      const float t = static_cast<float>(row), b = t + 1, w = kCols, h = kRows;
      // Pixels to clip space with y pointing up: row 0 spans 1 down to 0.8, since 1 - 2 * 1 / 10 =
      // 0.8. The corners run bottom left, bottom right, top right, top left.
      auto nx = [&](float px) { return 2 * px / w - 1; };
      auto ny = [&](float py) { return 1 - 2 * py / h; };
      in.position_0[0] = nx(0), in.position_0[1] = ny(b);
      in.position_1[0] = nx(w), in.position_1[1] = ny(b);
      in.position_2[0] = nx(w), in.position_2[1] = ny(t);
      in.position_3[0] = nx(0), in.position_3[1] = ny(t);
      // The quad is as many pixels wide as the page has texels, so pixel centres land on texel
      // centres: pixel 3 samples u = 3.5 / 8.
      in.uv_min[0] = 0, in.uv_min[1] = 0, in.uv_max[0] = 1, in.uv_max[1] = 1;
      set4(in.tint, 0.5f, 0.5f, 0.5f, 0.5f);  // half opacity, premultiplied
      set4(in.rect, 0, t, w, b);
      const PaintFilter pf = paint_filter_from_matrix(matrix_of(row));
      // Each copy moves one row of four floats; the offsets travel apart, already divided by 255.
      std::memcpy(in.color_matrix_0, &pf.matrix[0], 16);
      std::memcpy(in.color_matrix_1, &pf.matrix[4], 16);
      std::memcpy(in.color_matrix_2, &pf.matrix[8], 16);
      std::memcpy(in.color_matrix_3, &pf.matrix[12], 16);
      std::memcpy(in.color_matrix_offset, pf.offset.data(), 16);
      set4(in.clip_rect, -1e6f, -1e6f, 1e6f, 1e6f);
      items.push_back(in);
    }
    auto buffer = f.upload_records(items);
    pass.set_pipeline(f.pipelines().filtered_image_pipeline);
    const std::uint32_t none = 0;
    pass.set_bind_group(0, page, {&none, 0});
    f.bind_transform(pass, 1);
    pass.set_vertex_buffer(0, buffer, 0, buffer->size());
    pass.draw(6, static_cast<std::uint32_t>(items.size()), 0, 0);
  });
  ASSERT_TRUE(image.ok()) << image.error().to_string();
  for (std::uint32_t row = 0; row < kRows; ++row) {
    std::vector<std::uint8_t> expect = straight_texels();
    // The reference filters straight colour while the shader reads the premultiplied page, so a
    // match needs the shader to undo the premultiplication before it applies the matrix.
    colour_filter_pass_scalar(expect.data(), kCols, matrix_of(row));
    for (std::uint32_t x = 0; x < kCols; ++x) {
      const std::uint8_t* e = &expect[x * 4];
      const std::uint8_t* got = &image->pixels[(row * kCols + x) * 4];
      // Filtered alpha times the half opacity of the tint: byte 200 gives about 0.392, and byte 0
      // leaves the backdrop alone.
      const double a = e[3] / 255.0 * 0.5;
      for (int c = 0; c < 3; ++c) {
        const double lin = quorrel_image_colour::srgb_decode(e[c] / 255.0) * a + kBackdrop[c] * (1 - a);
        const double want = quorrel_image_colour::srgb_encode(lin) * 255.0;
        // Two byte steps of slack cover the rounding of the page texels and of the filtered
        // reference to 8 bits.
        EXPECT_NEAR(got[c], want, 2.0) << name << " filter " << row << " texel " << x << " channel " << c;
      }
    }
  }
}

TEST(FilteredImageShader, MatchesTheOutputProcessingOnVulkan) {
  check_backend(gpu::testing::vulkan_test_instance(), "lavapipe");
}

TEST(FilteredImageShader, MatchesTheOutputProcessingOnGles) {
  check_backend(gpu::testing::gles_test_instance(), "llvmpipe");
}

}  // namespace
}  // namespace daxo::quorrel_image_processing
