#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_overlay/runtime/selection_menu.hpp"

namespace daxo::quorrel_overlay::runtime {
namespace {

namespace qct = daxo::quorrel_controller::testing;

std::vector<std::uint8_t> codes_of(const std::vector<SelectionMenuItem>& items) {
  std::vector<std::uint8_t> out;
  for (const auto& i : items) out.push_back(i.code);
  return out;
}

TEST(SelectionBar, LabelsSkipHiddenCodes) {
  const auto items = selection_menu_labels({1, 4, 0, 7, 3, 2});
  EXPECT_EQ(codes_of(items), (std::vector<std::uint8_t>{1, 0, 3, 2}));
  EXPECT_EQ(items[0].label, "Cut");
  EXPECT_EQ(items[2].label, "Select All");
  // Widths: measured label plus 28, never below 48.
  const auto widths = selection_menu_item_widths(items, 1.0f);
  ASSERT_EQ(widths.size(), 4u);
  for (float w : widths) EXPECT_GE(w, 48.0f);
  EXPECT_GT(widths[2], widths[0]);  // "Select All" is wider than "Cut"
}

TEST(SelectionBar, OverflowKeepsAtMostTwoByPriority) {
  // Offered: Cut 50, Copy 60, Select All 100, Paste 65; "More" 60.
  const std::vector<SelectionMenuItem> offered = selection_menu_labels({1, 0, 3, 2});
  const std::vector<float> widths{50, 60, 100, 65};
  struct Case {
    float available;
    std::vector<std::uint8_t> bar, overflow;
  };
  const std::vector<Case> cases = {
      {1000, {1, 0, 3, 2}, {}},          // everything fits: offered order, no "More"
      {200, {0, 2, 5}, {1, 3}},          // Copy and Paste kept, in priority order
      {150, {0, 5}, {1, 3, 2}},          // only Copy fits beside "More"
      {100, {5}, {1, 0, 3, 2}},          // nothing fits beside "More": "More" alone
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.available);
    const SelectionBarLayout l = selection_bar_fit(offered, widths, 60, cs.available);
    EXPECT_EQ(codes_of(l.items), cs.bar);
    EXPECT_EQ(l.overflow, cs.overflow);
    EXPECT_EQ(l.items.size(), l.widths.size());
  }
}

TEST(SelectionBar, PlacementSidesSizesAndKnobs) {
  // 800 x 600 logical; the selection line near the top: the bar goes below.
  SelectionViewport v{{800, 600, 1}, {}, 0};
  SelectionGeometry g;
  const LayoutRect line = logical_to_frame({0, -280, 200, 20}, v.metrics);
  g.selection_rects = {line};
  SelectionMenuPlacement p = place_selection_menu(g, line, {100, 100}, v);
  EXPECT_EQ(p.menu_size.w, 200);
  EXPECT_EQ(p.menu_size.h, 48);
  EXPECT_NEAR(p.menu_centre.y, -280 + 10 + 24 + 10, 1e-3);
  ASSERT_TRUE(p.start_handle && p.end_handle);
  EXPECT_FALSE(p.start_knob_below);  // the menu is below: knobs above, where they fit
  EXPECT_NEAR(p.start_handle->x, line.center.x - line.size.x / 2, 1e-6);
  // In the middle the bar goes above and the knobs hang below.
  const LayoutRect mid = logical_to_frame({0, 0, 200, 20}, v.metrics);
  g.selection_rects = {mid};
  p = place_selection_menu(g, mid, {100, 100}, v);
  EXPECT_NEAR(p.menu_centre.y, -10 - 24 - 10, 1e-3);
  EXPECT_TRUE(p.start_knob_below);
  EXPECT_TRUE(p.end_knob_below);
  // Label widths beyond the free width: as wide as the free width.
  p = place_selection_menu(g, mid, {500, 500}, v);
  EXPECT_EQ(p.menu_size.w, 800 - 16);
  // A free height below 48: as tall as the free height.
  SelectionViewport flat{{800, 40, 1}, {}, 0};
  p = place_selection_menu(g, mid, {100}, flat);
  EXPECT_EQ(p.menu_size.h, 24);  // 40 less 8 at the top and at the bottom
  // A viewport narrower than its insets: the menu sits at the range's midpoint.
  SelectionViewport narrow{{100, 600, 1}, {60, 60, 0, 0}, 0};
  p = place_selection_menu(g, mid, {100}, narrow);
  EXPECT_EQ(p.menu_size.w, 1);
  EXPECT_TRUE(std::isfinite(p.menu_centre.x));
  // A caret alone: the end handle comes from it, no start handle.
  SelectionGeometry caret_only;
  caret_only.caret = logical_to_frame({10, 0, 2, 20}, v.metrics);
  p = place_selection_menu(caret_only, *caret_only.caret, {100}, v);
  EXPECT_FALSE(p.start_handle.has_value());
  ASSERT_TRUE(p.end_handle.has_value());
  EXPECT_NEAR(p.menu_centre.x, 10, 1e-3);
}

TEST(SelectionBar, PressSlideAndRelease) {
  std::vector<std::uint8_t> fired;
  QuorrelTextSelectionMenu bar(selection_menu_labels({0, 1, 2}), {50, 50, 50},
                               [&](std::uint8_t c) { fired.push_back(c); }, selection_bar_style_default());
  const LayoutRect local{{0, 0}, {0.6f, 0.1f}};
  const ViewportMetrics m{1000, 1000, 1};
  const Vec2 copy{-0.2f, 0}, cut{0, 0}, off{0, 0.2f};
  EXPECT_TRUE(bar.on_press(copy, local, m, 0));
  EXPECT_TRUE(bar.on_press_move({}, cut, local, m, 0));  // the pressed item follows the pointer
  EXPECT_FALSE(bar.on_press_move({}, cut, local, m, 0));
  EXPECT_TRUE(bar.on_release(cut, local, m, 0));
  EXPECT_EQ(fired, std::vector<std::uint8_t>{kActionCut});
  EXPECT_TRUE(bar.on_activate(cut, local, m));  // the click's activation runs nothing more
  EXPECT_EQ(fired.size(), 1u);
  bar.on_press(copy, local, m, 0);
  bar.on_press_move({}, off, local, m, 0);  // sliding off clears the pressed item
  EXPECT_FALSE(bar.pressed().has_value());
  bar.on_release(off, local, m, 0);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_TRUE(bar.on_activate({0.25f, 0}, local, m));  // a direct activation runs the item
  EXPECT_EQ(fired.back(), kActionPaste);
  EXPECT_EQ(bar.item_at({0.3f, 0}, local), std::optional<std::size_t>(2));  // the last item ends at the edge
}

// A text widget that reports a selection while it has one, and records actions.
class FakeText final : public qc::QuorrelWidget {
 public:
  qc::TypeId128 type_id() const override { return qc::widget_type_id<FakeText>(); }
  std::string_view type_name() const override { return "test::FakeText"; }
  bool accepts_focus() const override { return true; }
  std::optional<qc::TextSelectionInfo> text_selection_info(const LayoutRect& local, const ViewportMetrics&) override {
    if (!selected) return std::nullopt;
    qc::TextSelectionInfo info;
    info.selection_rects = {{{0, 0}, {local.size.x * 0.5f, local.size.y}}};
    return info;
  }
  bool selection_menu_action(std::uint8_t a) override {
    actions.push_back(a);
    return true;
  }
  bool selected = true;
  std::vector<std::uint8_t> actions;
};

struct SelectionFixture : ::testing::Test {
  OverlayHandles h = app_runtime_new();
  qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
  FakeText* text = nullptr;
  WidgetId owner = 0;
  void SetUp() override {
    auto w = std::make_unique<FakeText>();
    text = w.get();
    owner = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {1, 0.1f}}, {}, std::move(w));
    qc::controller_focus_widget(c, owner);
    set_selection_clipboard_probe([] { return false; });
  }
  void TearDown() override { set_selection_clipboard_probe(nullptr); }
  void pass() { overlay_runtime_frame_pass(h, c); }
  QuorrelTextSelectionMenu* bar_of(OverlayId id) {
    for (const OverlayEntry& e : h.runtime->rt.stack) {
      if (e.id != id) continue;
      for (WidgetId child : c.node(e.content)->children) {
        if (auto* n = c.node(child); n && n->widget->type_id() == qc::widget_type_id<QuorrelTextSelectionMenu>()) {
          return static_cast<QuorrelTextSelectionMenu*>(n->widget.get());
        }
      }
    }
    return nullptr;
  }
};

TEST_F(SelectionFixture, PasteOnlyWithClipboardText) {
  const auto id = text_selection_menu_open(h, c);
  ASSERT_TRUE(id.has_value());
  pass();
  ASSERT_NE(bar_of(*id), nullptr);
  EXPECT_EQ(codes_of(bar_of(*id)->items()), (std::vector<std::uint8_t>{0, 1, 3}));
  set_selection_clipboard_probe([] { return true; });
  const auto again = text_selection_menu_open(h, c);
  pass();
  EXPECT_EQ(codes_of(bar_of(*again)->items()), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_FALSE(overlay_is_open(h, *id));  // the second opening closed the first bar
}

TEST_F(SelectionFixture, ActionsReachTheOwnerAndStaleTokensDoNothing) {
  const auto first = text_selection_menu_open(h, c);
  pass();
  QuorrelTextSelectionMenu* old_bar = bar_of(*first);
  ASSERT_NE(old_bar, nullptr);
  const std::uint64_t old_token = h.selection->sel.owner_token;
  const auto second = text_selection_menu_open(h, c);
  EXPECT_NE(h.selection->sel.owner_token, old_token);
  // The old bar's action (its widget still mounted until the pass) does nothing.
  old_bar->on_activate({-0.4f * 0.1f, 0}, {{0, 0}, {0.1f, 0.1f}}, c.metrics);
  pass();
  EXPECT_TRUE(text->actions.empty());
  EXPECT_TRUE(overlay_is_open(h, *second));
  // Copy on the current bar: the action reaches the widget through the
  // queue and the claim and its bar close.
  QuorrelTextSelectionMenu* bar = bar_of(*second);
  ASSERT_NE(bar, nullptr);
  const std::optional<LayoutRect> f = qc::controller_widget_frame(c, c.roots.back());
  bar->on_activate({-0.9f * f->size.x / 2, 0}, {{0, 0}, f->size}, c.metrics);  // leftmost item: Copy
  pass();
  EXPECT_EQ(text->actions, std::vector<std::uint8_t>{kActionCopy});
  EXPECT_EQ(h.selection->sel.state, kSelectionNone);
  EXPECT_FALSE(overlay_is_open(h, *second));
  EXPECT_EQ(overlay_stack_len(h), 0u);
}

TEST_F(SelectionFixture, LosingFocusOrTheSelectionClosesTheBar) {
  const auto id = text_selection_menu_open(h, c);
  pass();
  EXPECT_TRUE(overlay_is_open(h, *id));
  qc::controller_clear_focus(c);
  pass();  // the pass ends the claim and closes the popup
  EXPECT_FALSE(overlay_is_open(h, *id));
  EXPECT_EQ(h.selection->sel.state, kSelectionNone);
  qc::controller_focus_widget(c, owner);
  const auto next = text_selection_menu_open(h, c);
  pass();
  text->selected = false;
  pass();
  EXPECT_FALSE(overlay_is_open(h, *next));
  // No selection: nothing opens.
  EXPECT_FALSE(text_selection_menu_open(h, c).has_value());
}

TEST_F(SelectionFixture, MoreOpensTheOverflowMenuInPlaceOfTheBar) {
  // A window so narrow that only one item fits beside "More".
  qc::controller_set_display_scale(c, {200, 600, 1});
  qc::controller_flush_layout(c);
  const auto id = text_selection_menu_open(h, c);
  pass();
  QuorrelTextSelectionMenu* bar = bar_of(*id);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->items().back().code, kActionMore);
  const std::size_t more = bar->items().size() - 1;
  const LayoutRect local{{0, 0}, {1, 1}};
  // Activate "More" at its span (the last item ends at the right edge).
  bar->on_activate({0.499f, 0}, local, c.metrics);
  ASSERT_EQ(bar->items()[more].code, kActionMore);
  pass();
  EXPECT_FALSE(overlay_is_open(h, *id));
  ASSERT_EQ(overlay_stack_len(h), 1u);
  const OverlayId menu = *overlay_topmost_id(h);
  EXPECT_EQ(h.selection->sel.state, kSelectionOpen);
  EXPECT_EQ(h.selection->sel.menu, menu);
  // An overflow row runs its action and closes the claim with the menu.
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavNext));
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavActivate));
  pass();
  ASSERT_EQ(text->actions.size(), 1u);
  EXPECT_NE(text->actions[0], kActionMore);
  EXPECT_EQ(overlay_stack_len(h), 0u);
}

// Dropping a window's controller and handles with overlays open frees the
// runtime: nothing the stack owns keeps its own handles.
TEST(SelectionLifetime, DroppingTheWindowFreesTheRuntime) {
  set_selection_clipboard_probe([] { return true; });
  std::weak_ptr<RuntimeCell> cell;
  {
    OverlayHandles h = app_runtime_new();
    cell = h.runtime;
    qc::Controller c{qc::ViewportMetrics{800, 600, 1}};
    const WidgetId owner =
        qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {1, 0.1f}}, {}, std::make_unique<FakeText>());
    qc::controller_focus_widget(c, owner);
    ASSERT_TRUE(text_selection_menu_open(h, c).has_value());
    OverlaySpec s;
    s.placement = Placement::rect({0, 0}, {100, 100});
    s.dismiss_on_outside_tap = true;
    MenuSpec m;
    m.items.emplace_back(MenuActionRow{});
    overlay_open_menu(h, s, m);
    overlay_runtime_frame_pass(h, c);
    EXPECT_EQ(overlay_stack_len(h), 2u);
  }
  EXPECT_TRUE(cell.expired());
  set_selection_clipboard_probe(nullptr);
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime
