/*
 * Checks list tiles in two ways. The first tests call paint directly on a tile and read positions,
 * widths and fills back out of the returned paint list, converted to pixels. The later ones mount
 * tiles in a Controller, compose the scene and dispatch taps, so that selection, tap callbacks and
 * child handling run through the same path as input. Layout units span 2 across the viewport on
 * both axes with y pointing up, which is why the conversions carry a factor of 2.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_renderer/text/text_measure.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/core/paint_helpers.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"

namespace daxo::quorrel_widgets {
namespace {

using quorrel_controller::PaintList;
using quorrel_list_tile::ListTileSelection;
using quorrel_list_tile::QuorrelListTile;

// At scale 1 logical and physical pixels are the same, so expected sizes can be written as plain
// pixel numbers.
const ViewportMetrics kOne{1000, 500, 1};

// Centred on the origin: 300 x 44 px becomes 0.6 x 0.176 units.
LayoutRect px_rect(float w, float h) { return {{0, 0}, {w * 2 / kOne.width_px, h * 2 / kOne.height_px}}; }
// Text box middle in pixels below the frame's top.
float middle_below_top(const quorrel_controller::PaintText& t, const LayoutRect& r) {
  // box[1] is the top edge of the text box and y points up, so half the height is subtracted to
  // reach its middle.
  return ((r.center.y + r.size.y / 2) - (t.box[1] - t.box[3] / 2)) * kOne.height_px / 2;
}

TEST(ListTile, MultiLineLayout) {
  auto t = QuorrelListTile::make("Title");
  t->lines = {"first", "second"};
  t->height = 80;
  const LayoutRect r = px_rect(300, 80);
  PaintList l = t->paint(r, kOne);
  ASSERT_EQ(l.texts.size(), 3u);
  // The three middles fall at 17, 40 and 63 px. The second is half of the 80 px height, so the
  // block as a whole is centred in the tile.
  EXPECT_NEAR(middle_below_top(l.texts[0], r), 17.0f, 1e-3f);
  EXPECT_NEAR(middle_below_top(l.texts[1], r), 17.0f + 23.0f, 1e-3f);
  EXPECT_NEAR(middle_below_top(l.texts[2], r), 17.0f + 46.0f, 1e-3f);
  EXPECT_EQ(l.texts[0].flags[9], 0);
  // 8 px padding in this layout.
  EXPECT_NEAR((l.texts[0].box[0] - (r.center.x - r.size.x / 2)) * kOne.width_px / 2, 8.0f, 1e-3f);
}

TEST(ListTile, TrailingSubtitleWidths) {
  auto t = QuorrelListTile::make("Title");
  t->subtitle = "A very long trailing subtitle that would take the whole row";
  const LayoutRect r = px_rect(300, 44);
  PaintList l = t->paint(r, kOne);
  ASSERT_EQ(l.texts.size(), 2u);
  // 262 px are left to share. With no trailing_fraction set the subtitle gets at most 0.4 of that,
  // 104.8 px; with 0.5 both texts get 131 px.
  const float free = 300 - 28 - 10;  // padding both sides, gap
  // With a trailing subtitle the order in the list is subtitle first, title second, so texts[0] is
  // not the title here.
  EXPECT_NEAR(l.texts[0].box[2] * kOne.width_px / 2, 0.4f * free, 1e-3f);
  EXPECT_EQ(l.texts[0].flags[9], 1);  // aligned to the end
  const std::string shown = l.texts[0].text.str();
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  t->trailing_fraction = 0.5f;
  l = t->paint(r, kOne);
  EXPECT_NEAR(l.texts[0].box[2] * kOne.width_px / 2, 0.5f * free, 1e-3f);
  EXPECT_NEAR(l.texts[1].box[2] * kOne.width_px / 2, 0.5f * free, 1e-3f);
  // A short subtitle takes its measured width rounded up to the quantum, plus one.
  t->trailing_fraction.reset();
  t->subtitle = "3";
  l = t->paint(r, kOne);
  const float w = l.texts[0].box[2] * kOne.width_px / 2;
  EXPECT_GT(w, 2.0f);
  EXPECT_LT(w, 20.0f);
  // remainder gives the signed distance to the nearest multiple, so 5.9999 and 6.0001 both pass;
  // fmod would turn the first into almost 2.
  EXPECT_NEAR(std::remainder(w, 2.0f), 0.0f, 1e-3f);  // the quantum is 2 physical pixels
}

TEST(ListTile, LooksByState) {
  const auto theme = daxo_app_shared::appthemes::current_theme();
  auto t = QuorrelListTile::make("Row");
  const LayoutRect r = px_rect(300, 44);
  EXPECT_TRUE(t->paint(r, kOne).rects.empty());  // transparent and unstyled: no background
  t->is_selected = std::make_shared<std::function<bool()>>([] { return true; });
  // Without a controller no pointer input reaches the tile, so the press state is set by hand.
  t->press.hovered = true;
  PaintList l = t->paint(r, kOne);
  ASSERT_EQ(l.rects.size(), 1u);  // the selected look only: no hover on a selected tile
  EXPECT_EQ(l.rects[0].fill[0], srgb_component_to_linear(theme.menu_selected_fill.r));
  t->hover_when_selected = true;
  EXPECT_EQ(t->paint(r, kOne).rects.size(), 2u);
  t->press.pressed = true;
  l = t->paint(r, kOne);
  // hovered is still true here, yet the count stays at two: the pressed look takes the place of
  // the hover look above the selected fill instead of adding a third rectangle.
  ASSERT_EQ(l.rects.size(), 2u);
  EXPECT_FLOAT_EQ(l.rects[1].fill[3], theme.accent_pressed.a);
  // Too narrow for text after the icon and chevron: no text at all.
  t->icon = &icons::builtin_icon("menu");
  t->show_chevron = true;
  l = t->paint(px_rect(60, 44), kOne);
  EXPECT_EQ(l.texts.size(), 1u);  // the chevron only
  EXPECT_EQ(l.texts[0].text, "\u203A");
  EXPECT_EQ(l.images.size(), 1u);
}

// The first pass fills the caches and the second must be served from them. The counters are shared
// beyond these tiles, so they are compared with a snapshot taken between the passes and not with
// fixed numbers. The titles all differ and are too long for 220 px, so shortened texts are covered
// as well.
TEST(ListTile, RepaintingAPageMeasuresNothing) {
  std::vector<std::unique_ptr<QuorrelListTile>> tiles;
  for (int i = 0; i < 60; ++i) {
    auto t = QuorrelListTile::make("Meeting number " + std::to_string(i) + " with a title far too long to fit");
    t->subtitle = "10:" + std::to_string(10 + i % 50);
    tiles.push_back(std::move(t));
  }
  const LayoutRect r = px_rect(220, 44);
  for (auto& t : tiles) (void)t->paint(r, kOne);
  const auto measured = widget_text_measurements();
  const auto layouts = quorrel_renderer::text::shared_text_engine().layouts_made();
  for (auto& t : tiles) (void)t->paint(r, kOne);
  EXPECT_EQ(widget_text_measurements(), measured);
  EXPECT_EQ(quorrel_renderer::text::shared_text_engine().layouts_made(), layouts);
}

using namespace quorrel_controller;
using namespace quorrel_controller::testing;

// Mode 1 keeps one tile, and tapping it again leaves it selected but still counts as a change.
// Mode 2 toggles: taps 0, 1, 0 leave only tile 1. Mode 0 selects nothing and reports nothing,
// while on_tap still runs for each tap.
TEST(ListTile, SelectionModesThroughTheController) {
  struct Case {
    std::uint8_t mode;
    std::vector<int> taps;  // tile indexes
    std::vector<int> want;
    int changes;
  } cases[] = {{1, {0, 1, 1}, {1}, 3}, {2, {0, 1, 0}, {1}, 3}, {2, {0, 1, 2}, {0, 1, 2}, 3}, {0, {0, 1}, {}, 0}};
  for (const auto& k : cases) {
    Controller c{kMetrics};
    ListTileSelection selection;
    selection.borrow_mut()->mode = k.mode;
    int changes = 0, taps = 0;
    selection.borrow_mut()->on_change = [&](const std::vector<WidgetId>&) { ++changes; };
    std::vector<WidgetId> ids;
    for (int i = 0; i < 3; ++i) {
      auto t = QuorrelListTile::make("Row " + std::to_string(i));
      // The three tiles and the test share one selection state through this handle, which is how
      // the test can read the result after the taps.
      t->selection = selection;
      t->on_tap = std::make_shared<std::function<void()>>([&] { ++taps; });
      // Rows are centred at 0.5, 0 and -0.5 with height 0.4, leaving gaps of 0.1, so a tap on a
      // row's centre can hit only that row.
      ids.push_back(mount(c, std::nullopt, rect(0, 0.5f - 0.5f * i, 2, 0.4f), std::move(t)).first);
    }
    controller_scene_compose(c);
    for (int i : k.taps) EXPECT_TRUE(controller_dispatch_tap_at_point(c, {0, 0.5f - 0.5f * i}));
    std::vector<WidgetId> want;
    for (int i : k.want) want.push_back(ids[static_cast<std::size_t>(i)]);
    // The mode is a std::uint8_t, which a stream would print as a character, hence the cast.
    EXPECT_EQ(selection.borrow()->selected, want) << int(k.mode);
    EXPECT_EQ(selection.borrow()->changed, k.mode != 0);
    EXPECT_EQ(changes, k.changes);
    EXPECT_EQ(taps, static_cast<int>(k.taps.size()));
  }
}

TEST(ListTile, TapRectAndSetChild) {
  Controller c{kMetrics};
  auto t = QuorrelListTile::make("Row");
  LayoutRect got;
  t->on_tap_rect = std::make_shared<std::function<void(const LayoutRect&)>>([&](const LayoutRect& r) { got = r; });
  auto [id, tw] = mount(c, std::nullopt, rect(0.5f, -0.5f, 0.5f, 0.25f), std::move(t));
  controller_scene_compose(c);
  EXPECT_TRUE(controller_dispatch_tap_at_point(c, {0.5f, -0.5f}));
  // The pixel rectangle is measured from the middle of the viewport: 0.5 x 512 = 256. From the
  // left edge it would be 768.
  EXPECT_FLOAT_EQ(got.center.x, 256.0f);  // 1024 px wide, scale 1, y down
  EXPECT_FLOAT_EQ(got.center.y, 256.0f);
  EXPECT_FLOAT_EQ(got.size.x, 256.0f);
  EXPECT_FLOAT_EQ(got.size.y, 128.0f);
  EXPECT_FALSE(tw->press.hovered);

  // Not in child mode: dropped, the tile repainted.
  controller_scene_compose(c);
  auto [ok, child] = quorrel_list_tile::list_tile_set_child(c, id, std::make_unique<TestWidget>());
  EXPECT_FALSE(ok);
  // The scene was composed again just before the call, so the flag is checked as a result of the
  // dropped child and not of the earlier tap.
  EXPECT_TRUE(c.node(id)->scene_dirty);
  tw->child_mode = true;
  tw->child_padding = {10, 20, 5, 5};
  std::tie(ok, child) = quorrel_list_tile::list_tile_set_child(c, id, std::make_unique<TestWidget>());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(c.node(child));
  auto other = mount(c, std::nullopt, rect(0, 0, 0.1f, 0.1f), std::make_unique<TestWidget>()).first;
  // The target is a mounted widget but no list tile, so the call must refuse it.
  EXPECT_FALSE(quorrel_list_tile::list_tile_set_child(c, other, std::make_unique<TestWidget>()).first);

  // Child layout: the padded area for placed children.
  std::vector<LayoutItem> items(2);
  // The invisible item must keep its assigned frame; only the visible one is given the padded
  // area.
  items[1].visible = false;
  items[1].assigned_frame = rect(0.1f, 0.1f, 0.2f, 0.2f);
  auto placed = tw->layout_children(rect(0, 0, 0.5f, 0.25f), items, kMetrics);
  ASSERT_TRUE(placed);
  // The paddings are left 10, right 20, top 5, bottom 5. The width loses 30 px, the height 10 px,
  // and the uneven sides move the centre 5 px to the left.
  EXPECT_FLOAT_EQ((*placed)[0].width, 0.5f - 30 * 2 / 1024.0f);
  EXPECT_FLOAT_EQ((*placed)[0].height, 0.25f - 10 * 2 / 1024.0f);
  EXPECT_FLOAT_EQ((*placed)[0].center_x, -5 * 2 / 1024.0f);
  EXPECT_FLOAT_EQ((*placed)[1].width, 0.2f);
}

}  // namespace
}  // namespace daxo::quorrel_widgets
