#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_widgets/drawer/drawer.hpp"

namespace daxo::quorrel_widgets::quorrel_drawer {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;

constexpr float kPx = 2.0f / 1024.0f;

struct DrawerFixture {
  Controller c{kMetrics};
  WidgetId root = 0, drawer = 0;
  QuorrelDrawer* d = nullptr;
  explicit DrawerFixture(LayoutRect frame = {{-0.7f, 0.0f}, {0.6f, 2.0f}}) {
    root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
    auto m = mount(c, root, frame, std::make_unique<QuorrelDrawer>());
    drawer = m.first;
    d = m.second;
  }
  LayoutRect frame(WidgetId id) { return *controller_widget_frame(c, id); }
  bool visible(WidgetId id) { return c.node(id)->visible; }
};

TEST(Drawer, SideTableAndRadii) {
  struct Case {
    LayoutRect frame;
    std::uint8_t side;
  } cases[] = {
      {{{-0.7f, 0}, {0.6f, 2}}, 0},    // tall, touching the left edge
      {{{0.7f, 0}, {0.6f, 2}}, 1},     // tall, touching the right edge
      {{{0.2f, 0}, {0.6f, 1}}, 1},     // tall, free standing right of centre
      {{{-0.2f, 0}, {0.6f, 1}}, 0},
      {{{0, 0.7f}, {2, 0.6f}}, 2},     // wide, at the top
      {{{0, -0.7f}, {2, 0.6f}}, 3},
      {{{0, 0.1f}, {1, 0.6f}}, 2},
      {{{0, -0.1f}, {1, 0.6f}}, 3},
  };
  const std::array<float, 4> radii[] = {{0, 20, 20, 0}, {20, 0, 0, 20}, {0, 0, 20, 20}, {20, 20, 0, 0}};
  for (const auto& cs : cases) {
    QuorrelDrawer d;
    EXPECT_EQ(d.effective_side(cs.frame), cs.side);
    EXPECT_EQ(d.effective_radii(cs.frame), radii[cs.side]);
  }
  QuorrelDrawer d;
  d.side = 3;
  EXPECT_EQ(d.effective_side(cases[0].frame), 3);
  // Radii are limited to half the smaller side (a 16 px wide drawer: 8 px).
  d.side = 0;
  EXPECT_EQ(d.corner_radii({{0, 0}, {16 * kPx, 1}}, kMetrics), (std::array<float, 4>{0, 8, 8, 0}));
  d.decoration = quorrel_renderer::BoxStyle{};
  d.decoration->radii = {3, 3, 3, 3};
  EXPECT_EQ(d.corner_radii({{0, 0}, {1, 1}}, {1024, 1024, 2}), (std::array<float, 4>{6, 6, 6, 6}));
}

TEST(Drawer, FirstLayoutMountsTheDismissButtonThroughItsJob) {
  DrawerFixture f;
  controller_flush_layout(f.c);
  ASSERT_TRUE(f.d->dismiss_button);
  const WidgetId b = *f.d->dismiss_button;
  EXPECT_EQ(f.c.widget(b)->type_name(), DrawerDismissButton::kTypeName);
  controller_flush_layout(f.c);
  // Left drawer: the button sits in the top right corner, 44 px square, 8 px in.
  const auto bf = f.frame(b), df = f.frame(f.drawer);
  EXPECT_NEAR(bf.size.x, 44 * kPx, 1e-6f);
  EXPECT_NEAR(bf.center.x + bf.size.x / 2, df.center.x + df.size.x / 2 - 8 * kPx, 1e-5f);
  EXPECT_NEAR(bf.center.y + bf.size.y / 2, df.center.y + df.size.y / 2 - 8 * kPx, 1e-5f);
  EXPECT_FALSE(f.d->take_controller_job());  // nothing more to do
  // Disabled and marked dirty: the existing button is hidden, not dropped.
  f.d->dismiss_enabled = false;
  f.d->dismiss_dirty = true;
  controller_flush_layout(f.c);
  ASSERT_TRUE(f.c.node(b));
  EXPECT_FALSE(f.visible(b));
  // Enabled again: the widget is replaced in place and shown.
  f.d->dismiss_enabled = true;
  f.d->dismiss_dirty = true;
  controller_flush_layout(f.c);
  EXPECT_EQ(f.d->dismiss_button, b);
  EXPECT_TRUE(f.visible(b));
}

TEST(Drawer, DismissWithoutCallbackHidesTheDrawerOnTheNextFrame) {
  DrawerFixture f;
  controller_flush_layout(f.c);
  const WidgetId b = *f.d->dismiss_button;
  ASSERT_TRUE(controller_activate_widget_at(f.c, b, f.frame(b).center));
  EXPECT_TRUE(f.visible(f.drawer));  // not inside the click
  EXPECT_TRUE(f.d->take_layout_request());
  EXPECT_TRUE(f.d->take_layout_request());  // stays until the job takes it
  EXPECT_TRUE(f.d->take_scene_request());
  EXPECT_FALSE(f.d->take_scene_request());
  controller_mark_layout_dirty(f.c, f.drawer);
  controller_flush_layout(f.c);
  EXPECT_FALSE(f.visible(f.drawer));
  EXPECT_FALSE(f.d->take_layout_request());
}

TEST(Drawer, DismissWithCallbackLeavesTheDrawerToTheShell) {
  DrawerFixture f;
  controller_flush_layout(f.c);
  int calls = 0;
  f.d->dismiss_cell.borrow_mut()->on_dismiss = std::make_shared<DismissCallback>([&](Vec2, const LayoutRect&) {
    ++calls;
    // The cell is free while the callback runs.
    EXPECT_FALSE(f.d->dismiss_cell.borrow()->close_requested);
  });
  const WidgetId b = *f.d->dismiss_button;
  ASSERT_TRUE(controller_activate_widget_at(f.c, b, f.frame(b).center));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(f.d->take_layout_request());
  EXPECT_TRUE(f.d->take_scene_request());
  controller_mark_layout_dirty(f.c, f.drawer);
  controller_flush_layout(f.c);
  EXPECT_TRUE(f.visible(f.drawer));
}

TEST(Drawer, NarrowFrameAndHeaderRoom) {
  // Narrower than the 44 px hit size: the whole width, no margin.
  DrawerFixture narrow({{-0.98f, 0.0f}, {30 * kPx, 2.0f}});
  controller_flush_layout(narrow.c);
  controller_flush_layout(narrow.c);
  const auto bf = narrow.frame(*narrow.d->dismiss_button);
  EXPECT_NEAR(bf.size.x, 30 * kPx, 1e-6f);
  EXPECT_NEAR(bf.center.x, narrow.frame(narrow.drawer).center.x, 1e-6f);

  // A right drawer puts the button on the left and the header after it.
  DrawerFixture f({{0.7f, 0.0f}, {0.6f, 2.0f}});
  const WidgetId header = mount(f.c, f.drawer, {{0, 0}, {2.0f, 40 * kPx}}, std::make_unique<TestWidget>("h")).first;
  drawer_set_header(f.c, f.drawer, header);
  EXPECT_TRUE(f.d->layout_requested);
  controller_flush_layout(f.c);
  controller_flush_layout(f.c);
  const auto df = f.frame(f.drawer), b = f.frame(*f.d->dismiss_button), h = f.frame(header);
  EXPECT_NEAR(b.center.x - b.size.x / 2, df.center.x - df.size.x / 2 + 8 * kPx, 1e-5f);
  // g: 8 px margin plus (44 - 28) / 2 between the painted button and the edge.
  EXPECT_NEAR(h.center.x + h.size.x / 2, df.center.x + df.size.x / 2 - 16 * kPx, 1e-5f);
  EXPECT_NEAR(h.center.x - h.size.x / 2, b.center.x + b.size.x / 2 + 8 * kPx, 1e-5f);
  EXPECT_NEAR(h.center.y, b.center.y, 1e-6f);
  EXPECT_NEAR(h.size.y, 40 * kPx, 1e-6f);
  // No room for the header: it stays unplaced.
  QuorrelDrawer d;
  d.side = 0;
  d.header = 7;
  LayoutItem item;
  item.id = 7;
  item.assigned_frame = {{0.1f, 0.1f}, {0.5f, 0.1f}};
  const auto p = *d.layout_children({{0, 0}, {60 * kPx, 1.0f}}, {item}, kMetrics);
  EXPECT_EQ(p[0].visible, 0);
  EXPECT_EQ(p[0].center_x, 0.1f);
}

std::shared_ptr<const DecodedImage> picture(std::uint32_t w, std::uint32_t h) {
  auto img = std::make_shared<DecodedImage>();
  img->id = 99;
  img->width = w;
  img->height = h;
  img->rgba.assign(std::size_t{w} * h * 4, 255);
  return img;
}

TEST(Drawer, GraphicsAreShrunkNeverEnlargedAndSkippedWithoutRoom) {
  QuorrelDrawer d;
  d.side = 0;
  d.decoration = quorrel_renderer::BoxStyle{};
  daxo_app_shared::appthemes::PreparedThemeGraphic small, big, edge;
  small.image = picture(40, 20);
  small.width = 40;
  small.height = 40;  // factor min(1, 2) = 1: 40 x 20 px
  small.anchor_x = 1;
  small.anchor_y = 1;
  small.tint = {0.5f, 0.2f, 0.1f, 0.5f};
  big = small;
  big.width = big.height = 4000;  // far wider than the room: shrunk to fit
  big.anchor_x = big.anchor_y = 0;
  edge = big;
  edge.flag = 1;
  d.graphics = {small, big, edge};
  const LayoutRect local{{0, 0}, {200 * kPx, 300 * kPx}};
  const auto list = d.paint(local, kMetrics);
  ASSERT_EQ(list.images.size(), 3u);
  const auto& s = list.images[0];
  EXPECT_NEAR(s.size[0], 40 * kPx, 1e-6f);
  EXPECT_NEAR(s.size[1], 20 * kPx, 1e-6f);
  EXPECT_NEAR(s.center[0] + s.size[0] / 2, 100 * kPx - 24 * kPx, 1e-5f);  // right, inside the inset
  EXPECT_NEAR(s.center[1] - s.size[1] / 2, -150 * kPx + 24 * kPx, 1e-5f);  // bottom
  EXPECT_EQ(s.tint[0], 1.0f);  // an image with its own colours keeps them
  EXPECT_EQ(s.tint[3], 0.5f);
  EXPECT_NEAR(list.images[1].size[0], 152 * kPx, 1e-5f);  // the inset width
  EXPECT_NEAR(list.images[1].size[1], 76 * kPx, 1e-5f);
  EXPECT_NEAR(list.images[2].size[0], 200 * kPx, 1e-5f);  // at the edge: no inset
  // Each graphic is drawn on its own quad and clipped to the panel: an image
  // with a clip of its own would otherwise fill the clip.
  for (const auto& im : list.images) {
    ASSERT_TRUE(im.own_clip);
    EXPECT_EQ(*im.own_clip, (std::array<float, 4>{0, 0, 200 * kPx, 300 * kPx}));
    EXPECT_EQ(im.mode & 1u, 1u);
    const float l = im.center[0] - im.size[0] / 2, r = im.center[0] + im.size[0] / 2;
    const float b = im.center[1] - im.size[1] / 2, t = im.center[1] + im.size[1] / 2;
    const std::array<std::array<float, 2>, 4> quad{{{l, b}, {r, b}, {r, t}, {l, t}}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(im.corners[i][0], quad[i][0], 1e-5f);
      EXPECT_NEAR(im.corners[i][1], quad[i][1], 1e-5f);
    }
  }
  // An inset area of nothing skips the graphic.
  EXPECT_EQ(d.paint({{0, 0}, {40 * kPx, 300 * kPx}}, kMetrics).images.size(), 1u);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_drawer
