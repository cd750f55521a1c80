// Event boxes with arrow ends drawn through the whole frame path (image pages,
// alpha-mask pipeline) on the software Vulkan driver and on GLES: every pixel
// of the box is the event colour blended over the background by the mask's
// coverage, in linear light, so the edges carry no dark fringe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "golden_support/golden_support.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = quorrel_controller;

constexpr std::uint32_t kW = 160, kH = 48;
constexpr float kLeft = 20, kTop = 14, kBoxW = 120, kBoxH = 20;

float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float to_srgb(float c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f; }

struct Drawn {
  std::vector<std::uint8_t> pixels;
  std::shared_ptr<const qc::DecodedImage> mask;
};

// One box with both arrow ends over `background` (sRGB), tinted `colour`
// (linear light, as calendar colours are).
Drawn draw(gpu::BackendChoice backend, const std::array<float, 3>& background, const std::array<float, 3>& colour) {
  auto rig = golden::make_headless_frame_rig(backend, kW, kH);
  EXPECT_TRUE(rig) << (rig ? "" : rig.error().to_string());
  if (!rig) return {};
  const qc::ViewportMetrics viewport{static_cast<float>(kW), static_cast<float>(kH), 1.0f};
  qc::PaintList list;
  const std::array<float, 4> box{2.0f * (kLeft + kBoxW / 2) / kW - 1.0f, 1.0f - 2.0f * (kTop + kBoxH / 2) / kH,
                                 2.0f * kBoxW / kW, 2.0f * kBoxH / kH};
  rasterize_event_box(list, box, true, true, viewport, 12.0f, colour);
  EXPECT_EQ(list.images.size(), 1u);
  if (list.images.size() != 1) return {};
  EXPECT_EQ(list.images[0].image->mask, 1) << "drawn as a coverage mask";

  qc::SceneBatch back = golden::whole_surface_batch(1, 0, 0);
  back.rect_prims = std::make_shared<const std::vector<qc::PaintRect>>(std::vector<qc::PaintRect>{qc::plain_fill(
      0, 0, 2, 2, {to_linear(background[0]), to_linear(background[1]), to_linear(background[2]), 1.0f})});
  qc::SceneBatch boxes = golden::whole_surface_batch(2, 1, 1);
  Drawn out;
  out.mask = list.images[0].image;
  boxes.image_items = std::make_shared<const std::vector<qc::PaintImage>>(std::move(list.images));
  const auto outcome = frame::run_frame(*rig->renderer, golden::first_published_frame({back, boxes})).outcome;
  EXPECT_EQ(outcome, frame::FrameOutcome::Presented);
  auto read = rig->finish_and_read();
  EXPECT_TRUE(read);
  for (const auto& e : *rig->errors) ADD_FAILURE() << "GPU error: " << e;
  if (read) out.pixels = std::move(read).value();
  return out;
}

void expect_coverage_blend(gpu::BackendChoice backend, const char* name) {
  SCOPED_TRACE(name);
  // A light background and a saturated colour: a mask drawn as premultiplied
  // white would darken every edge pixel below both of them.
  const std::array<float, 3> background{0.97f, 0.97f, 0.95f};
  const std::array<float, 3> colour{0.05f, 0.35f, 0.9f};
  const Drawn drawn = draw(backend, background, colour);
  ASSERT_EQ(drawn.pixels.size(), std::size_t{kW} * kH * 4);
  if (std::getenv("DAXO_EVENTBOX_PNG"))
    golden::write_png_rgba(std::string(std::getenv("DAXO_EVENTBOX_PNG")) + "-" + name + ".png", kW, kH, drawn.pixels);
  ASSERT_EQ(drawn.mask->width, static_cast<std::uint32_t>(kBoxW));
  ASSERT_EQ(drawn.mask->height, static_cast<std::uint32_t>(kBoxH));
  int edges = 0, worst = 0;
  // The box and a margin of background around it (the surface's own outer
  // pixels are the frame's business, not the box's).
  for (std::uint32_t y = kTop - 6; y < kTop + kBoxH + 6; ++y)
    for (std::uint32_t x = kLeft - 6; x < kLeft + kBoxW + 6; ++x) {
      float coverage = 0;
      if (x >= kLeft && x < kLeft + kBoxW && y >= kTop && y < kTop + kBoxH) {
        const std::size_t m = ((y - kTop) * drawn.mask->width + (x - kLeft)) * 4;
        coverage = drawn.mask->rgba[m + 3] / 255.0f;
      }
      if (coverage > 0 && coverage < 1) ++edges;
      for (int c = 0; c < 3; ++c) {
        const float linear = coverage * colour[c] + (1 - coverage) * to_linear(background[c]);
        const int expected = static_cast<int>(std::lround(to_srgb(linear) * 255.0f));
        const int got = drawn.pixels[(std::size_t{y} * kW + x) * 4 + c];
        worst = std::max(worst, std::abs(got - expected));
        ASSERT_LE(std::abs(got - expected), 3)
            << "pixel (" << x << ", " << y << ") channel " << c << " coverage " << coverage << " got " << got
            << " expected " << expected;
      }
    }
  EXPECT_GT(edges, 40) << "the arrow ends and corners have partly covered pixels";
  std::printf("%s: worst channel difference %d of 255 over %d edge pixels\n", name, worst, edges);
}

TEST(EventBoxOnGpu, EdgesBlendByCoverageOnVulkan) { expect_coverage_blend(gpu::BackendChoice::Vulkan, "vulkan"); }

TEST(EventBoxOnGpu, EdgesBlendByCoverageOnGles) { expect_coverage_blend(gpu::BackendChoice::Gl, "gl"); }

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
