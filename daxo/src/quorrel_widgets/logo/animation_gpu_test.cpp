// The animation widgets drawn through the whole frame path on the software
// Vulkan driver and on GLES, from the live published frame: a frame of the
// star, and the logo at 1, 5 and 20 s on a light and a dark page. Each drawing
// is compared with its golden image (DAXO_UPDATE_GOLDENS=1 rewrites them).
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "golden_support/golden_support.hpp"
#include "quorrel_widgets/core/clock.hpp"
#include "quorrel_widgets/logo/wow_logo.hpp"
#include "quorrel_widgets/lottie/quorrel_lottie.hpp"

namespace daxo::quorrel_widgets {
namespace {

namespace qc = quorrel_controller;

float to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

std::vector<std::uint8_t> draw(gpu::BackendChoice backend, std::uint32_t w, std::uint32_t h,
                               const std::array<float, 3>& background, std::vector<qc::PaintImage> images) {
  auto rig = golden::make_headless_frame_rig(backend, w, h);
  EXPECT_TRUE(rig) << (rig ? "" : rig.error().to_string());
  if (!rig) return {};
  qc::SceneBatch back = golden::whole_surface_batch(1, 0, 0);
  back.rect_prims = std::make_shared<const std::vector<qc::PaintRect>>(std::vector<qc::PaintRect>{qc::plain_fill(
      0, 0, 2, 2, {to_linear(background[0]), to_linear(background[1]), to_linear(background[2]), 1.0f})});
  qc::SceneBatch front = golden::whole_surface_batch(2, 1, 1);
  front.image_items = std::make_shared<const std::vector<qc::PaintImage>>(std::move(images));
  const auto outcome = frame::run_frame(*rig->renderer, golden::first_published_frame({back, front})).outcome;
  EXPECT_EQ(outcome, frame::FrameOutcome::Presented);
  auto read = rig->finish_and_read();
  EXPECT_TRUE(read);
  for (const auto& e : *rig->errors) ADD_FAILURE() << "GPU error: " << e;
  return read ? std::move(read).value() : std::vector<std::uint8_t>{};
}

void check_golden(const std::string& path, std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels) {
  ASSERT_EQ(pixels.size(), std::size_t{w} * h * 4);
  if (std::getenv("DAXO_UPDATE_GOLDENS") != nullptr) {
    ASSERT_TRUE(golden::write_png_rgba(path, w, h, pixels));
    return;
  }
  EXPECT_EQ(golden::compare_with_golden("animation_gpu_test", path, w, h, pixels), 0) << path;
}

const char* backend_name(gpu::BackendChoice b) { return b == gpu::BackendChoice::Vulkan ? "vulkan" : "gl"; }

class AnimationOnGpu : public ::testing::TestWithParam<gpu::BackendChoice> {};

TEST_P(AnimationOnGpu, StarFrame) {
  constexpr std::uint32_t kW = 160, kH = 160;
  ManualClock clock;
  lottie::QuorrelLottie star = lottie::QuorrelLottie::demo_star(clock.clock());
  clock.advance_millis(1000);  // 51 frames into the range: frame 59
  const qc::ViewportMetrics m{kW, kH, 1};
  qc::PaintList list = star.paint({{0, 0}, {1.6f, 1.6f}}, m);
  ASSERT_EQ(list.images.size(), 1u);
  EXPECT_EQ(list.images[0].image->width, 128u);
  const auto pixels = draw(GetParam(), kW, kH, {0.99f, 0.99f, 1.0f}, std::move(list.images));
  check_golden(std::string(DAXO_LOTTIE_GOLDENS) + "/star_frame59_128.png", kW, kH, pixels);
  if (const char* dump = std::getenv("DAXO_ANIMATION_PNG"))
    golden::write_png_rgba(std::string(dump) + "-star-" + backend_name(GetParam()) + ".png", kW, kH, pixels);
}

TEST_P(AnimationOnGpu, LogoOverTime) {
  constexpr std::uint32_t kW = 400, kH = 300;
  const qc::ViewportMetrics m{kW, kH, 1};
  for (bool dark : {false, true}) {
    for (int seconds : {1, 5, 20}) {
      SCOPED_TRACE(std::to_string(seconds) + (dark ? " dark" : " light"));
      ManualClock clock;
      logo::QuorrelWowLogo widget;
      widget.dark_theme = [dark] { return dark; };
      widget.start_clock(clock.now());
      clock.advance_millis(seconds * 1000.0);
      widget.advance_animation(clock.now(), m);
      qc::PaintList list = widget.paint({{0, 0}, {2, 2}}, m);
      ASSERT_FALSE(list.images.empty());
      const std::array<float, 3> page = dark ? std::array<float, 3>{0.09f, 0.10f, 0.12f}
                                             : std::array<float, 3>{0.99f, 0.99f, 1.0f};
      const auto pixels = draw(GetParam(), kW, kH, page, std::move(list.images));
      const std::string name = "logo_" + std::to_string(seconds) + "s_" + (dark ? "dark" : "light");
      check_golden(std::string(DAXO_LOGO_GOLDENS) + "/" + name + ".png", kW, kH, pixels);
      if (const char* dump = std::getenv("DAXO_ANIMATION_PNG"))
        golden::write_png_rgba(std::string(dump) + "-" + name + "-" + backend_name(GetParam()) + ".png", kW, kH, pixels);
    }
  }
}

// Quads cut to their glyphs' ink draw what whole cells draw: the logo at
// three times (the sphere, the taglines, the turned sparks) painted both
// ways covers far fewer pixels cut, and the two drawings agree within the
// rounding of the texture coordinates' interpolation over a smaller quad.
TEST_P(AnimationOnGpu, LogoQuadsCutToTheirInkDrawWhatWholeCellsDraw) {
  constexpr std::uint32_t kW = 400, kH = 300;
  const qc::ViewportMetrics m{kW, kH, 1};
  for (int seconds : {5, 20, 24}) {
    SCOPED_TRACE(seconds);
    std::array<std::vector<qc::PaintImage>, 2> painted;  // whole cells, cut
    for (int cut = 0; cut < 2; ++cut) {
      ManualClock clock;
      logo::QuorrelWowLogo widget;
      widget.dark_theme = [] { return false; };
      widget.whole_cells = cut == 0;
      widget.start_clock(clock.now());
      clock.advance_millis(seconds * 1000.0);
      widget.advance_animation(clock.now(), m);
      painted[cut] = widget.paint({{0, 0}, {2, 2}}, m).images;
    }
    ASSERT_EQ(painted[0].size(), painted[1].size()) << "the same glyphs";
    double whole_area = 0, cut_area = 0;
    std::size_t turned = 0;
    for (std::size_t i = 0; i < painted[0].size(); ++i) {
      const qc::PaintImage &w = painted[0][i], &c = painted[1][i];
      EXPECT_EQ(w.tint, c.tint);
      EXPECT_EQ(w.mode, c.mode);
      turned += w.mode & 1u;
      whole_area += std::fabs(w.size[0] * w.size[1]);
      cut_area += std::fabs(c.size[0] * c.size[1]);
      for (int a = 0; a < 2; ++a) {
        EXPECT_GE(c.uv_min[a], w.uv_min[a]);
        EXPECT_LE(c.uv_max[a], w.uv_max[a]);
      }
    }
    EXPECT_LT(cut_area, 0.85 * whole_area);
    if (seconds != 5) {
      EXPECT_GT(turned, 0u) << "sparks";
    }
    const std::array<float, 3> page{0.99f, 0.99f, 1.0f};
    const auto whole = draw(GetParam(), kW, kH, page, painted[0]);
    const auto cut = draw(GetParam(), kW, kH, page, painted[1]);
    ASSERT_EQ(whole.size(), cut.size());
    const golden::ImageDifference d = golden::measure_difference(kW, kH, whole, cut);
    EXPECT_TRUE(d.accepted()) << d.describe();
    EXPECT_LE(d.noisy, std::size_t{kW} * kH / 100) << d.describe();
  }
}

// Eight logo frames on one renderer, the last read back and compared with a
// fresh renderer's whole drawing of it (see the test below).
void logo_partial_redraws_equal_a_full_redraw(gpu::BackendChoice backend, bool on_surface) {
  constexpr std::uint32_t kW = 400, kH = 300;
  const qc::ViewportMetrics m{kW, kH, 1};
  ManualClock clock;
  logo::QuorrelWowLogo widget;
  widget.dark_theme = [] { return false; };
  widget.start_clock(clock.now());
  clock.advance_millis(2300);
  auto page = [&](std::uint64_t frame) {
    widget.advance_animation(clock.now(), m);
    qc::PaintList list = widget.paint({{0, 0}, {1.2f, 1.2f}}, m);
    qc::SceneBatch back = golden::whole_surface_batch(1, 0, 0);
    back.rect_prims = std::make_shared<const std::vector<qc::PaintRect>>(std::vector<qc::PaintRect>{
        // The left half only: the right half of the logo lies on the clear colour.
        qc::plain_fill(-0.5f, 0, 1, 2, {0.97f, 0.97f, 1.0f, 1.0f}),
        qc::plain_fill(0, -0.85f, 1.6f, 0.2f, {0.2f, 0.4f, 0.6f, 1.0f})});
    qc::SceneBatch front = golden::whole_surface_batch(2, 1, 1);
    front.content_signature = 1000 + frame;
    front.image_items = std::make_shared<const std::vector<qc::PaintImage>>(std::move(list.images));
    return golden::first_published_frame({back, front});
  };
  auto rig = golden::make_headless_frame_rig(backend, kW, kH);
  ASSERT_TRUE(rig) << rig.error().to_string();
  rig->surface->set_keeps_contents(on_surface);
  std::vector<frame::BackgroundMode> modes;
  retained::PublishedFrame last;
  for (std::uint64_t frame = 0; frame < 8; ++frame) {
    last = page(frame);
    const frame::FrameReport report = frame::run_frame(*rig->renderer, last);
    EXPECT_EQ(report.outcome, frame::FrameOutcome::Presented);
    modes.push_back(report.background.mode);
    if (report.background.mode == frame::BackgroundMode::Damage) {
      EXPECT_LT(std::uint64_t{report.background.damage.width} * report.background.damage.height, kW * kH / 2);
    }
    clock.advance_millis(60);
  }
  EXPECT_EQ(modes[0], frame::BackgroundMode::Off);
  EXPECT_EQ(modes[1], frame::BackgroundMode::Render);
  EXPECT_EQ(std::count(modes.begin(), modes.end(), frame::BackgroundMode::Damage), 6) << "partial redraws";
  EXPECT_EQ(rig->renderer->background->texture == nullptr, on_surface) << "a texture of the cache's own";
  auto partial = rig->finish_and_read();
  ASSERT_TRUE(partial);
  for (const auto& e : *rig->errors) ADD_FAILURE() << "GPU error: " << e;

  auto fresh = golden::make_headless_frame_rig(backend, kW, kH);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_EQ(frame::run_frame(*fresh->renderer, last).background.mode, frame::BackgroundMode::Off);
  auto full = fresh->finish_and_read();
  ASSERT_TRUE(full);
  ASSERT_EQ(partial->size(), full->size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < full->size(); ++i) differing += (*partial)[i] != (*full)[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u) << "channels that differ between the partial and the full redraw";
}

// Partial redraws equal a full redraw: the logo animated for a few frames
// on one renderer (from the second frame on only the logo's rectangle is
// drawn again over the kept picture, across the end of the brand mark at
// 2.5 s) reads back exactly as the last frame drawn whole by a fresh one;
// both with the picture kept in a texture of the renderer's own and copied,
// and drawn straight onto a surface whose image keeps its contents.
TEST_P(AnimationOnGpu, LogoPartialRedrawsEqualAFullRedraw) {
  for (const bool on_surface : {false, true}) {
    SCOPED_TRACE(on_surface ? "on the surface's own image" : "through the cache's texture");
    logo_partial_redraws_equal_a_full_redraw(GetParam(), on_surface);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AnimationOnGpu,
                         ::testing::Values(gpu::BackendChoice::Vulkan, gpu::BackendChoice::Gl),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

}  // namespace
}  // namespace daxo::quorrel_widgets
