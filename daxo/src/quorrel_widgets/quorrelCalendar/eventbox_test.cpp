/*
 * Checks event box masks and the painting built on them, without a GPU. Masks are compared with
 * stored grey images, and masks assembled from end caps with the same contour rasterized whole.
 * The painting tests read what is left in a PaintList, which pins the conversion from paint
 * coordinates to pixels and the sharing of masks. Label sizes are checked against the text width
 * estimate that lives with the month bars.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "golden_support/golden_compare.hpp"
#include "quorrel_widgets/quorrelCalendar/eventbox.hpp"
#include "quorrel_widgets/quorrelCalendar/month_bars.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;

const std::string kGoldens = std::string(DAXO_SOURCE_DIR) + "/daxo/src/quorrel_widgets/quorrelCalendar/goldens/";

// Coverage masks are stored as grey PNGs (the coverage in every channel,
// opaque) so they can be looked at.
void write_png(const std::string& path, const std::vector<std::uint8_t>& rgba, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  auto* data = cairo_image_surface_get_data(s);
  // Cairo chooses the row stride, which need not be w * 4, so rows are stepped in bytes and only
  // then read as 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = 0xFF000000u | (c << 16) | (c << 8) | c;
    }
  // The pixels were written directly into memory, so cairo has to be told before it reads the
  // surface for the PNG.
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

TEST(EventBoxMasks, GoldenMasks) {
  struct Case {
    const char* name;
    EventBoxMaskKey key;
  } cases[] = {
      {"eventbox_both_arrows_120x24.png", {120, 24, 12, 3, 1, 1}},
      {"eventbox_start_arrow_60x20.png", {60, 20, 10, 6, 1, 0}},
      {"eventbox_end_arrow_long_400x20.png", {400, 20, 10, 3, 0, 1}},
  };
  const bool update = std::getenv("DAXO_UPDATE_GOLDENS") != nullptr;
  for (const auto& c : cases) {
    const auto mask = rasterize_event_box_mask(c.key);
    const std::string path = kGoldens + c.name;
    // An update run still goes through the comparison below, so the new file is also read back and
    // checked.
    if (update) write_png(path, mask, c.key.width, c.key.height);
    // As stored: the coverage in the colour channels, opaque.
    std::vector<std::uint8_t> shown(mask.size());
    for (std::size_t i = 0; i < mask.size(); i += 4) {
      shown[i] = shown[i + 1] = shown[i + 2] = mask[i];
      shown[i + 3] = 255;
    }
    EXPECT_EQ(golden::compare_with_golden("event box mask", path, c.key.width, c.key.height, shown), 0) << c.name;
  }
}

TEST(EventBoxMasks, TwoCapsEqualTheWholeContour) {
  for (const EventBoxMaskKey key : {EventBoxMaskKey{400, 20, 10, 3, 1, 0}, EventBoxMaskKey{700, 31, 14, 6, 1, 1},
                                    EventBoxMaskKey{137, 20, 10, 3, 0, 1}}) {
    const auto capped = rasterize_event_box_mask(key);
    const auto whole = rasterize_event_box_strip(event_box_contour(key), key.width, key.height, 0);
    ASSERT_EQ(capped.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
      ASSERT_LE(std::abs(int(capped[i]) - int(whole[i])), 1) << key.width << " byte " << i;
  }
  // 400 x 20, start arrow, notch 10, radius 3: caps of 68 pixels; the 264
  // columns between are opaque.
  const auto mask = rasterize_event_box_mask({400, 20, 10, 3, 1, 0});
  // 332 is 400 - 68, the first column of the right cap, which is there although this key has no
  // end arrow.
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 68; x < 332; ++x) ASSERT_EQ(mask[(y * 400 + x) * 4 + 3], 255) << x << "," << y;
  EXPECT_LT(mask[(10 * 400 + 0) * 4 + 3], 255) << "the tip column is partly covered";
  EXPECT_EQ(mask[(0 * 400 + 0) * 4 + 3], 0) << "outside the arrow";
}

TEST(EventBox, RectanglesArrowsAndCache) {
  // Paint coordinates span 2 units over 1000 physical pixels, so a width of 0.2 is 0.2 * 1000 / 2
  // = 100 pixels and a height of 0.04 is 20.
  const qc::ViewportMetrics vp{1000.0f, 1000.0f, 2.0f};
  const std::array<float, 3> colour{0.31f, 0.47f, 0.77f};
  qc::PaintList plain;
  const auto body = rasterize_event_box(plain, {0, 0, 0.2f, 0.04f}, false, false, vp, 20, colour);
  EXPECT_EQ(plain.images.size(), 0u);
  ASSERT_EQ(plain.rects.size(), 1u);
  EXPECT_EQ(plain.rects[0].radii, (std::array<float, 4>{6, 6, 6, 6}));
  EXPECT_EQ(body, (std::array<float, 4>{0, 0, 0.2f, 0.04f}));

  // 20 px arrows at scale 2: depth round(40 / 2) = 20 physical pixels.
  qc::PaintList arrows;
  const auto arrowed = rasterize_event_box(arrows, {0, 0, 0.2f, 0.04f}, true, false, vp, 20, colour);
  EXPECT_NEAR(arrowed[2], 0.2f - 20 * 2.0f / 1000.0f, 1e-6);
  ASSERT_EQ(arrows.images.size(), 1u);
  EXPECT_EQ(arrows.images[0].image->mask, 1);
  EXPECT_EQ(arrows.images[0].image->width, 100u);
  EXPECT_EQ(arrows.images[0].tint, (qc::Rgba{0.31f, 0.47f, 0.77f, 1.0f}));
  // The cache is process-wide and other tests may have filled it, so only a change in its size
  // means anything here.
  const auto before = event_box_mask_cache_size();
  rasterize_event_box(arrows, {0.5f, 0.5f, 0.2f, 0.04f}, true, false, vp, 20, {1, 0, 0});
  EXPECT_EQ(arrows.images[1].image, arrows.images[0].image) << "same pixel geometry, one mask";
  EXPECT_EQ(event_box_mask_cache_size(), before);
  rasterize_event_box(arrows, {0, 0, 0.2f, 0.04f}, true, false, {1000.0f, 1000.0f, 1.0f}, 20, colour);
  EXPECT_NE(arrows.images[2].image, arrows.images[0].image) << "another scale, another key";

  // A narrow box: each arrow at most 40 % of the width.
  qc::PaintList narrow;
  const auto narrow_body = rasterize_event_box(narrow, {0, 0, 0.01f, 0.04f}, true, true, vp, 20, colour);
  // 0.01 is 5 pixels; two arrows of 2 pixels each leave 1 pixel, which is 0.002 units.
  EXPECT_NEAR(narrow_body[2], 0.002f, 1e-6);
  qc::PaintList empty;
  rasterize_event_box(empty, {0, 0, 0.0f, 0.04f}, true, true, vp, 20, colour);
  EXPECT_TRUE(empty.images.empty() && empty.rects.empty());
}

TEST(EventBox, LabelMetrics) {
  // Fits: the preferred size.
  EXPECT_EQ(event_label_font_metrics("Hi", 200, 40, 12, 8, 14, 10, 18), (std::pair<float, float>{12, 15}));
  // Wider than the box: shrinks by width, never below the minimum.
  const auto [font, line] = event_label_font_metrics("Meeting", 30, 40, 12, 8, 14, 10, 18);
  // "Meeting" is estimated at 3.84 times the font size, so 30 pixels would allow 30 / 3.84 = 7.8,
  // which the minimum raises to 8; the line height is 1.25 * 8.
  EXPECT_EQ(font, 8.0f);
  EXPECT_EQ(line, 10.0f);
  const auto [mid, mid_line] = event_label_font_metrics("Meeting", 45, 40, 12, 8, 14, 10, 18);
  // 45 / 3.84 = 11.7 lies between the minimum 8 and the preferred 12, so the width alone decides.
  EXPECT_NEAR(mid, 45 / estimate_text_width("Meeting", 1.0f), 1e-4);
  EXPECT_NEAR(mid_line, 1.25f * mid, 1e-4);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
