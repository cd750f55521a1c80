/*
 * Checks the size, placement, radii, tint and border layering that QuorrelImage::paint produces,
 * by reading the returned paint list instead of rendered pixels. The window is 1000x1000 px at
 * scale 2, so kPx lets the cases state sizes in physical pixels and compare them in window units.
 */
#include <gtest/gtest.h>

#include "quorrel_renderer/paint/button_style.hpp"
#include "quorrel_widgets/image/image.hpp"

namespace daxo::quorrel_widgets::quorrel_image {
namespace {

using namespace quorrel_controller;

constexpr ViewportMetrics kM{1000.0f, 1000.0f, 2.0f};
constexpr float kPx = 2.0f / 1000.0f;  // one physical pixel

std::shared_ptr<const DecodedImage> picture(std::uint32_t w, std::uint32_t h) {
  auto img = std::make_shared<DecodedImage>();
  img->id = 7;
  img->width = w;
  img->height = h;
  img->rgba.assign(std::size_t{w} * h * 4, 200);
  return img;
}

// The picture lies in the first child's list, not in the top one. The reference points into the
// list passed in, so callers keep that list in a local.
const PaintImage& drawn(const PaintList& list) { return list.children.at(0).list->images.at(0); }

TEST(Image, FitsPicturesIntoTheFrame) {
  struct Case {
    std::uint32_t w, h;
    LayoutRect frame;
    bool stretch;
    float ew, eh;  // physical pixels
  } cases[] = {
      {0, 0, {{0, 0}, {200 * kPx, 100 * kPx}}, false, 200, 100},   // empty picture: the frame
      {40, 30, {{0, 0}, {0, 0}}, false, 0, 0},                      // zero frame: the frame
      {400, 200, {{0, 0}, {100 * kPx, 100 * kPx}}, false, 100, 50},  // wide in a square
      {400, 200, {{0, 0}, {100 * kPx, 100 * kPx}}, true, 100, 100},  // stretched
      {10, 20, {{0, 0}, {100 * kPx, 100 * kPx}}, false, 50, 100},    // scaled up to touch
  };
  for (const auto& cs : cases) {
    QuorrelImage img(picture(cs.w, cs.h));
    img.stretch = cs.stretch;
    const auto list = img.paint(cs.frame, kM);
    const auto& it = drawn(list);
    EXPECT_NEAR(it.size[0], cs.ew * kPx, 1e-6f) << cs.w << "x" << cs.h;
    EXPECT_NEAR(it.size[1], cs.eh * kPx, 1e-6f) << cs.w << "x" << cs.h;
    EXPECT_EQ(list.children[0].placement[0], cs.frame.center.x);
    EXPECT_EQ(list.children.size(), 1u);  // no border sides, zero radii: no border child
  }
}

TEST(Image, RadiiTintAndBorderOverThePicture) {
  QuorrelImage img(picture(400, 200));
  // An alpha of 51 / 255 gives the 0.2 expected below. The 400x200 picture fits the box as 100x50
  // px, which makes 25 px the largest radius.
  img.tint = {255, 128, 0, 51};
  img.style.border = quorrel_renderer::solid_box_border({0, 0, 0, 1}, 1.0f, 40.0f);
  // Exercises the lower clamp: a negative radius has to come out as 0.
  img.style.border.radii[3] = -5;
  const auto list = img.paint({{0.1f, 0.2f}, {100 * kPx, 100 * kPx}}, kM);
  ASSERT_EQ(list.children.size(), 2u);  // picture, then the border over it
  const auto& it = drawn(list);
  EXPECT_EQ(it.radii[0], 25.0f);  // 40 x 2 limited to half of 50 px
  EXPECT_EQ(it.radii[3], 0.0f);
  EXPECT_NEAR(it.tint[1], 128.0f / 255.0f, 1e-6f);
  EXPECT_NEAR(it.tint[3], 0.2f, 1e-6f);
  EXPECT_EQ(list.children[1].placement[2], 100 * kPx);
  EXPECT_FALSE(list.children[1].list->rects.empty());
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_image
