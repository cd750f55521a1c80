/*
 * Checks the image box at two levels. The first three tests call its geometry, fade and paint
 * methods directly on a local frame centred on the origin; the last two mount it in a Controller
 * and send events through the dispatch functions, so hit testing and the order of press, release
 * and tap are covered too. Where time matters the box reads a ManualClock, so a fade moves on just
 * when a test advances that clock.
 */
#include <gtest/gtest.h>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/image_box/image_box.hpp"

namespace daxo::quorrel_widgets::quorrel_image_box {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;

// One pixel in window units: the window spans 2 units (the root mounted below is 2 by 2), so 1024
// pixels fill a side. The same factor serves x and y here.
constexpr float kPx = 2.0f / 1024.0f;

// `id` is what tells pictures apart, not the pointer: two calls with the same id give two objects
// that count as one picture. `w` is widened before the product, so the byte count is not computed
// in 32 bits.
std::shared_ptr<const DecodedImage> picture(std::uint64_t id, std::uint32_t w, std::uint32_t h) {
  auto img = std::make_shared<DecodedImage>();
  img->id = id;
  img->width = w;
  img->height = h;
  img->rgba.assign(std::size_t{w} * h * 4, 128);
  return img;
}

TEST(ImageBox, RegionsSitInTheirCornersSkippingHiddenOnes) {
  QuorrelImageBox box;
  // Four regions share corner 1 and the second is hidden, which lets the test see whether a hidden
  // one leaves a gap.
  for (int i = 0; i < 4; ++i) box.regions.push_back({"r", nullptr, nullptr, i != 1, 1});
  box.regions.push_back({"bl", nullptr, nullptr, true, 2});
  const LayoutRect local{{0, 0}, {300 * kPx, 200 * kPx}};
  const auto sq = box.region_squares(local, kMetrics);
  // A hidden region keeps its slot in the result as an empty optional, so indexes still match
  // `regions`.
  EXPECT_FALSE(sq[1]);
  const float right = 150 * kPx;
  // Distances from the frame's right edge to each square's right edge: 8 for the margin, then
  // steps of 34. Region 2 lands at 42, the place hidden region 1 would have had.
  const float expected[] = {8, 42, 76};
  const std::size_t shown[] = {0, 2, 3};
  for (int k = 0; k < 3; ++k) {
    const auto& r = *sq[shown[k]];
    EXPECT_NEAR(right - (r.center.x + r.size.x / 2), expected[k] * kPx, 1e-6f) << k;
    // y grows upwards, so centre plus half the height is the top edge.
    EXPECT_NEAR(r.center.y + r.size.y / 2, 100 * kPx - 8 * kPx, 1e-6f);
  }
  // The lone region of corner 2 starts at the plain 8 pixel margin: corners stack independently.
  EXPECT_NEAR(sq[4]->center.x - sq[4]->size.x / 2, -150 * kPx + 8 * kPx, 1e-6f);
  EXPECT_NEAR(sq[4]->center.y - sq[4]->size.y / 2, -100 * kPx + 8 * kPx, 1e-6f);
}

TEST(ImageBox, FadesAndDeadlines) {
  ManualClock clock;
  QuorrelImageBox box(clock.clock());
  EXPECT_FALSE(box.next_repaint_deadline());
  image_box_set_image(box, picture(1, 10, 10));
  const Instant set = clock.now();
  EXPECT_EQ(box.picture_opacity(clock.now()), 0.0f);
  clock.advance_nanos(110'000'000);
  EXPECT_EQ(box.picture_opacity(clock.now()), 0.0f);  // still held
  clock.advance_nanos(90'000'000);                    // half the fade
  // 90 of 180 ms is t = 0.5, and smoothstep gives 3 * 0.25 - 2 * 0.125 = 0.5.
  EXPECT_NEAR(box.picture_opacity(clock.now()), 0.5f, 1e-6f);
  EXPECT_EQ(*box.next_repaint_deadline(), instant_add_nanos(set, 208'333'333));  // 200 ms is tick 24: next 25/120 s
  image_box_set_image(box, picture(1, 10, 10));  // the same picture: no restart
  EXPECT_EQ(box.image_set, set);
  // 290 ms in total is the exact end of hold plus fade; from here the box must ask for no more
  // repaints.
  clock.advance_nanos(90'000'000);
  EXPECT_EQ(box.picture_opacity(clock.now()), 1.0f);
  EXPECT_FALSE(box.next_repaint_deadline());
  image_box_set_busy(box, true);
  // The spinner is at full strength at once; just its end is faded.
  EXPECT_EQ(box.spinner_opacity(clock.now()), 1.0f);
  EXPECT_TRUE(box.next_repaint_deadline());
  image_box_set_busy(box, false);
  clock.advance_nanos(110'000'000 + 180'000'000);
  EXPECT_EQ(box.spinner_opacity(clock.now()), 0.0f);
  EXPECT_FALSE(box.next_repaint_deadline());
}

TEST(ImageBox, CoverWindowFollowsTheFocusAndNaturalSizeOverflows) {
  ManualClock clock;
  QuorrelImageBox box(clock.clock());
  // Assigned directly, so `image_set` stays empty and no fade is running while the cases are
  // painted.
  box.image = picture(1, 200, 100);
  const LayoutRect local{{0, 0}, {100 * kPx, 100 * kPx}};
  // Covering a 100 by 100 frame with a 200 by 100 picture shows half its width, so u0 = focus *
  // 0.5: a focus of 0.5 gives 0.25 to 0.75. The focus of 7 shows that values beyond 1 act as 1.
  struct Case {
    float fx, u0, u1;
  } cases[] = {{0.0f, 0.0f, 0.5f}, {1.0f, 0.5f, 1.0f}, {0.5f, 0.25f, 0.75f}, {7.0f, 0.5f, 1.0f}};
  for (const auto& cs : cases) {
    box.focus = {cs.fx, 0.5f};
    const auto list = box.paint(local, kMetrics);
    ASSERT_EQ(list.images.size(), 1u);
    EXPECT_FLOAT_EQ(list.images[0].uv_min[0], cs.u0);
    EXPECT_FLOAT_EQ(list.images[0].uv_max[0], cs.u1);
    EXPECT_FLOAT_EQ(list.images[0].uv_max[1], 1.0f);
  }
  // Natural size keeps 200 pixels in a 100 pixel frame; contain then halves the picture, leaving
  // it 50 high.
  box.fit = 3;
  EXPECT_NEAR(box.paint(local, kMetrics).images[0].size[0], 200 * kPx, 1e-6f);
  box.fit = 0;
  EXPECT_NEAR(box.paint(local, kMetrics).images[0].size[1], 50 * kPx, 1e-6f);
  // Set less than 110 ms ago: emitted hidden.
  image_box_set_image(box, picture(2, 10, 10));
  EXPECT_EQ(box.paint(local, kMetrics).images[0].hidden, 1);
}

// A box with two counted regions mounted under a root. The controller owns the box and `box`
// merely points at it. The region actions capture `this`, so a fixture must stay where it was
// built. The frame is off the origin, so a mix-up of local and window points would show.
struct ClickFixture {
  ManualClock clock;
  Controller c{kMetrics};
  WidgetId id = 0;
  QuorrelImageBox* box = nullptr;
  int runs = 0, other = 0;
  LayoutRect frame{{0.2f, 0.1f}, {300 * kPx, 200 * kPx}};
  ClickFixture() {
    const WidgetId root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
    auto b = std::make_unique<QuorrelImageBox>(clock.clock());
    b->regions.push_back({"a", nullptr, [this] { ++runs; }, true, 0});
    b->regions.push_back({"b", nullptr, [this] { ++other; }, true, 0});
    auto m = mount(c, root, frame, std::move(b));
    id = m.first;
    box = m.second;
    controller_flush_layout(c);
  }
  // Centre of region `i` in window units. The region must be visible, since its optional is
  // dereferenced unchecked.
  Vec2 region(std::size_t i) {
    const LayoutRect local{{0, 0}, frame.size};
    const auto sq = *box->region_squares(local, kMetrics)[i];
    return {frame.center.x + sq.center.x, frame.center.y + sq.center.y};
  }
};

TEST(ImageBox, EachClickRunsTheActionOnceOverMouseTouchAndEnter) {
  ClickFixture f;
  const Vec2 p = f.region(0);
  controller_dispatch_pointer_down(f.c, p, 0);
  controller_dispatch_mouse_up(f.c, p, 0);
  EXPECT_EQ(f.runs, 1);
  controller_dispatch_pointer_down(f.c, p, 0);
  controller_dispatch_touch_up(f.c, p);
  EXPECT_EQ(f.runs, 2);
  controller_activate_widget_at(f.c, f.id, p);  // Enter or a tap routed as activation
  EXPECT_EQ(f.runs, 3);
  // Pressed on one region, released over the other: neither runs.
  controller_dispatch_pointer_down(f.c, p, 0);
  controller_dispatch_mouse_up(f.c, f.region(1), 0);
  EXPECT_EQ(f.runs, 3);
  EXPECT_EQ(f.other, 0);
  // Pressed on the picture off the regions and released on one: the tap
  // that follows the release runs nothing, by the mouse or by a finger.
  for (const bool touch : {false, true}) {
    // The frame's centre lies clear of the corner squares, so this press belongs to the picture.
    controller_dispatch_pointer_down(f.c, f.frame.center, 0);
    const bool taken = touch ? controller_dispatch_touch_up(f.c, f.region(1))
                             : controller_dispatch_mouse_up(f.c, f.region(1), 0);
    // The release reports itself as not taken, which leaves room for a following tap; that tap
    // must still remember where the press began.
    EXPECT_FALSE(taken);
    EXPECT_FALSE(controller_dispatch_release_tap(f.c, f.region(1)));
    EXPECT_EQ(f.other, 0);
  }
  // While the spinner shows, clicks do nothing; after its fade-out they work.
  image_box_set_busy(*f.box, true);
  controller_dispatch_pointer_down(f.c, p, 0);
  controller_dispatch_mouse_up(f.c, p, 0);
  EXPECT_EQ(f.runs, 3);
  image_box_set_busy(*f.box, false);
  // 110 + 180 ms, the first moment at which the fade-out is over.
  f.clock.advance_nanos(290'000'000);
  controller_dispatch_pointer_down(f.c, p, 0);
  controller_dispatch_mouse_up(f.c, p, 0);
  EXPECT_EQ(f.runs, 4);
}

TEST(ImageBox, TapOpensTheFullViewOnlyOnceThePictureShows) {
  ClickFixture f;
  f.box->expandable = true;
  f.box->overlay = quorrel_overlay::runtime::app_runtime_new();
  // Bounds that contradict each other: an endless width, and a maximum height of 50 under a
  // minimum of 300. The command must still carry usable sizes, with the 0.5 width raised to 1 and
  // the ratio 0.001 raised to 0.01.
  f.box->expanded_max = {std::numeric_limits<float>::infinity(), 50};
  f.box->expanded_min = {0.5f, 300};
  f.box->expanded_aspect = 0.001f;
  image_box_set_image(*f.box, picture(3, 40, 20));
  auto queued = [&] {
    std::lock_guard lock(f.box->overlay->runtime->m);
    return f.box->overlay->runtime->rt.commands.size();
  };
  EXPECT_FALSE(controller_activate_widget_at(f.c, f.id, f.frame.center));  // still fading in
  EXPECT_EQ(queued(), 0u);
  f.clock.advance_nanos(290'000'000);
  EXPECT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  ASSERT_EQ(queued(), 1u);
  // Held to the end of the test because `cmd` refers into the queue; `queued` takes the same
  // mutex, so it must not be called from here on.
  std::lock_guard lock(f.box->overlay->runtime->m);
  auto& cmd = std::get<std::unique_ptr<quorrel_overlay::runtime::OpenSizedCommand>>(f.box->overlay->runtime->rt.commands[0]);
  EXPECT_EQ(cmd->min_size, (quorrel_overlay::runtime::Size2{1, 300}));
  EXPECT_EQ(cmd->preferred_size, (quorrel_overlay::runtime::Size2{1, 300}));  // never below the minimum
  EXPECT_TRUE(cmd->aspect_lock);
  EXPECT_FLOAT_EQ(cmd->aspect_ratio, 0.01f);
  EXPECT_EQ(cmd->content->type_name(), "daxo::quorrel_widgets::quorrel_image::QuorrelImage");
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_image_box
