#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/dialog.hpp"
#include "quorrel_overlay/runtime/dialog_layout.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_overlay/runtime/placement.hpp"
#include "quorrel_overlay/runtime/progress.hpp"
#include "quorrel_overlay/runtime/surfaces.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/layout/stack.hpp"
#include "quorrel_widgets/spinner/spinner.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo::quorrel_overlay::runtime {
namespace {

namespace qct = daxo::quorrel_controller::testing;
constexpr ViewportMetrics kVm{800, 600, 1};

struct PassFixture : ::testing::Test {
  OverlayHandles h = app_runtime_new();
  qc::Controller c{kVm};
  void pass() { overlay_runtime_frame_pass(h, c); }
  const OverlayEntry& entry(std::size_t i) { return h.runtime->rt.stack.at(i); }
  std::int32_t z(WidgetId id) { return c.node(id)->params.z_index; }
};

// A dialog of `mode` with only the body `builder` makes: no title, no buttons.
DialogOptions bare_dialog(std::uint8_t mode, DialogBodyBuilder builder) {
  DialogOptions o;
  o.has_title = false;
  o.has_buttons = false;
  o.size_mode = mode;
  o.content = std::move(builder);
  return o;
}

OverlaySpec popup_spec(std::uint32_t z_base = 0) {
  OverlaySpec s;
  s.placement = Placement::rect({0, 0}, {200, 100});
  s.surface_kind = kSurfaceStyled;
  s.z_base = z_base;
  s.dismissible = true;
  return s;
}

// A popup whose builder mounts `n` focusable leaves stacked in the content.
PopupContentBuilder leaves(int n, std::vector<WidgetId>* ids = nullptr) {
  return [n, ids](PopupBuildContext& ctx) -> OverlayFrameHook {
    for (int i = 0; i < n; ++i) {
      auto w = std::make_unique<qct::TestWidget>("row" + std::to_string(i));
      w->focusable = true;
      w->take_activate = true;
      const float h = ctx.content_frame.size.y / n;
      const WidgetId id = qc::controller_insert_widget(
          ctx.controller, ctx.content, LayoutRect{{0, ctx.content_frame.size.y / 2 - h * (i + 0.5f)}, {ctx.content_frame.size.x, h}},
          {}, std::move(w));
      ctx.focusables.push_back(id);
      if (ids) ids->push_back(id);
    }
    return nullptr;
  };
}

TEST_F(PassFixture, EntriesStackTenOrderKeysApartAndPreviewsOrderAbove) {
  const OverlayId a = overlay_open_popup(h, popup_spec(), nullptr);
  const OverlayId b = overlay_open_popup(h, popup_spec(), nullptr);
  pass();
  ASSERT_EQ(h.runtime->rt.stack.size(), 2u);
  EXPECT_EQ(entry(0).id, a);
  EXPECT_EQ(entry(1).id, b);
  EXPECT_EQ(z(entry(1).surface), z(entry(0).surface) + 10);
  EXPECT_EQ(z(entry(1).content), z(entry(0).content) + 10);
  EXPECT_EQ(overlay_topmost_id(h), b);
  // A preview opens with z base 1000, above later overlays of a lower base.
  const OverlayId p = overlay_open_sized_content(h, std::make_unique<qct::TestWidget>(), {10, 10}, {400, 300}, true,
                                                 4.0f / 3.0f, {8, 8, 8, 8});
  overlay_open_popup(h, popup_spec(), nullptr);
  pass();
  const OverlayEntry& preview = entry(2);
  EXPECT_EQ(preview.id, p);
  ASSERT_TRUE(preview.barrier.has_value());
  EXPECT_GT(z(preview.surface), z(entry(3).surface));
  EXPECT_EQ(c.node(preview.content)->widget->type_id(), qc::widget_type_id<QuorrelStack>());
  EXPECT_EQ(c.node(preview.content)->children.size(), 1u);
  const LogicalRect r = frame_to_logical(*qc::controller_widget_frame(c, preview.surface), kVm);
  EXPECT_NEAR(r.w, 400, 1e-2);
  EXPECT_NEAR(r.h, 300, 1e-2);
}

TEST_F(PassFixture, BarrierOnlyWhenAskedAndContentInsets) {
  OverlaySpec plain = popup_spec();
  plain.content_insets = {10, 30, 20, 40};
  const OverlayId a = overlay_open_popup(h, plain, nullptr);
  OverlaySpec dim = popup_spec();
  dim.barrier_colour = {0, 0, 0, 0.3f};
  overlay_open_popup(h, dim, nullptr);
  pass();
  EXPECT_FALSE(entry(0).barrier.has_value());
  ASSERT_TRUE(entry(1).barrier.has_value());
  EXPECT_EQ(c.node(*entry(1).barrier)->params.hit_mode, 0);  // dim only: taps pass through
  EXPECT_EQ(entry(0).id, a);
  const LayoutRect content = *qc::controller_widget_frame(c, entry(0).content);
  const LogicalRect r = frame_to_logical(content, kVm);
  EXPECT_NEAR(r.w, 200 - 40, 1e-3);
  EXPECT_NEAR(r.h, 100 - 60, 1e-3);
  EXPECT_NEAR(r.cx, -10, 1e-3);
  EXPECT_NEAR(r.cy, -10, 1e-3);
}

TEST_F(PassFixture, OpenCloseInOnePassRunsCallbacksAfterEarlierJobs) {
  std::vector<std::string> order;
  overlay_post_completion(h, [&](const OverlayHandles&) { order.push_back("job"); });
  const OverlayId id = overlay_open_popup(h, popup_spec(), leaves(1));
  overlay_on_dismiss(h, id, [&] { order.push_back("first"); });
  overlay_on_dismiss(h, id, [&] { order.push_back("second"); });
  overlay_close(h, id);
  const std::size_t nodes_before = c.nodes.size();
  pass();
  EXPECT_EQ(order, (std::vector<std::string>{"job", "first", "second"}));
  EXPECT_EQ(c.nodes.size(), nodes_before);  // mounted and removed again
  EXPECT_TRUE(h.dismissals->callbacks.empty());
}

TEST_F(PassFixture, GatedCloseKeepsCallbacksUntilALaterCloseSucceeds) {
  OverlaySpec s = popup_spec();
  s.close_gate = shared_flag_new(false);
  const OverlayId id = overlay_open_popup(h, s, nullptr);
  int dismissed = 0;
  overlay_on_dismiss(h, id, [&] { ++dismissed; });
  overlay_close(h, id);
  overlay_dismiss_topmost(h);
  pass();
  EXPECT_EQ(overlay_stack_len(h), 1u);
  EXPECT_EQ(dismissed, 0);
  s.close_gate->set(true);
  overlay_close(h, id);
  pass();
  EXPECT_EQ(overlay_stack_len(h), 0u);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(PassFixture, ReplaceKeepsTheBarrierWidget) {
  OverlaySpec s = popup_spec();
  s.modal = true;
  s.barrier_colour = {0, 0, 0, 0.4f};
  const OverlayId id = overlay_open(h, s, DialogOptions{});
  int dismissed = 0;
  overlay_on_dismiss(h, id, [&] { ++dismissed; });
  pass();
  const WidgetId barrier = *entry(0).barrier;
  const WidgetId old_surface = entry(0).surface;
  OverlaySpec s2 = s;
  s2.barrier_colour = {0.2f, 0, 0, 0.5f};
  s2.dismiss_on_outside_tap = true;
  overlay_replace(h, id, s2, DialogOptions{});
  pass();
  ASSERT_EQ(overlay_stack_len(h), 1u);
  EXPECT_EQ(entry(0).barrier, barrier);
  EXPECT_EQ(entry(0).id, id);
  EXPECT_EQ(c.node(old_surface), nullptr);
  auto* b = static_cast<QuorrelOverlayBarrier*>(c.node(barrier)->widget.get());
  EXPECT_EQ(b->colour()[0], 0.2f);
  EXPECT_TRUE(b->has_dismiss());
  // No second barrier is left mounted.
  int barriers = 0;
  for (const qc::WidgetNode& n : c.nodes) barriers += n.widget->type_id() == qc::widget_type_id<QuorrelOverlayBarrier>();
  EXPECT_EQ(barriers, 1);
  EXPECT_EQ(dismissed, 0);
  // The tap closer queues the close of this id.
  EXPECT_TRUE(qc::controller_activate_widget_at(c, barrier, {0.9f, 0.9f}));
  EXPECT_FALSE(overlay_is_open(h, id));
  pass();
  EXPECT_EQ(dismissed, 1);
  // Replace of an id closed earlier is dropped.
  overlay_replace(h, id, s2, DialogOptions{});
  pass();
  EXPECT_EQ(overlay_stack_len(h), 0u);
}

// Closing on an outside tap needs neither a modal overlay nor a barrier
// colour: the flag alone mounts a clear barrier that takes the tap.
TEST_F(PassFixture, OutsideTapAloneMountsAClearBarrierThatCloses) {
  OverlaySpec s = popup_spec();
  s.dismiss_on_outside_tap = true;
  ASSERT_FALSE(s.modal);
  ASSERT_EQ(s.barrier_colour[3], 0.0f);
  const OverlayId id = overlay_open_popup(h, s, nullptr);
  int dismissed = 0;
  overlay_on_dismiss(h, id, [&] { ++dismissed; });
  pass();
  ASSERT_TRUE(entry(0).barrier.has_value());
  const WidgetId barrier = *entry(0).barrier;
  EXPECT_EQ(c.node(barrier)->params.hit_mode, qc::kHitStops);
  EXPECT_TRUE(static_cast<QuorrelOverlayBarrier*>(c.node(barrier)->widget.get())->has_dismiss());
  // A tap far from the popup lands on the barrier and closes the popup.
  EXPECT_TRUE(qc::controller_dispatch_tap_at_point(c, {0.9f, 0.9f}));
  EXPECT_FALSE(overlay_is_open(h, id));
  pass();
  EXPECT_EQ(overlay_stack_len(h), 0u);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(PassFixture, DialogBodyBuilderAndRefresherRun) {
  DialogOptions o;
  int refreshed = 0;
  WidgetId body = 0;
  o.content = DialogBodyBuilder([&](DialogContext& ctx) -> DialogRefresher {
    body = ctx.body;
    dialog_push_focus(ctx, qc::controller_insert_widget(ctx.controller, ctx.body, {{0, 0}, {0.1f, 0.1f}}, {},
                                                        std::make_unique<qct::TestWidget>()));
    return [&](qc::Controller&, const DialogFrameContext&) { ++refreshed; };
  });
  overlay_open(h, popup_spec(), std::move(o));
  pass();
  // The body is the dialog's content, inside its inner container.
  EXPECT_EQ(c.node(body)->parent, entry(0).content);
  EXPECT_GE(refreshed, 1);
  EXPECT_TRUE(static_cast<bool>(entry(0).key_handler));
  const int after_open = refreshed;
  pass();
  EXPECT_EQ(refreshed, after_open + 1);  // once per later pass
}

TEST_F(PassFixture, CompletionJobOpeningAppearsInTheNextPass) {
  overlay_post_completion(h, [](const OverlayHandles& hh) { overlay_open_popup(hh, popup_spec(), nullptr); });
  pass();
  EXPECT_EQ(overlay_stack_len(h), 0u);
  EXPECT_TRUE(has_pending_overlay_commands(h));
  pass();
  EXPECT_EQ(overlay_stack_len(h), 1u);
}

TEST_F(PassFixture, ResizeReplacesAndSteadyPassChangesNothing) {
  Anchor a;
  a.rect = {0, 250, 100, 30};
  OverlaySpec s = popup_spec();
  s.placement = Placement::anchored(a, {120, 200}, kSideBelow, kAlignStart, 4);
  s.surface_kind = kSurfaceDropdown;
  overlay_open_popup(h, s, leaves(3));
  pass();
  const WidgetId surface = entry(0).surface;
  LogicalRect r = frame_to_logical(*qc::controller_widget_frame(c, surface), kVm);
  EXPECT_NEAR(r.cy, 250 - 15 - 4 - 100, 1e-3);  // flipped above: no room below
  auto* menu = static_cast<DropdownMenuSurface*>(c.node(surface)->widget.get());
  EXPECT_FALSE(menu->downward());
  // Finish the animations, lay out, then a further pass changes nothing.
  qc::controller_advance_frame(c, qc::Instant{1, 0});
  qc::controller_advance_frame(c, qc::Instant{2, 0});
  qc::controller_flush_layout(c);
  pass();
  qc::controller_flush_layout(c);
  const std::uint64_t layout_gen = c.layout_generation, scene_gen = c.scene_generation;
  pass();
  pass();
  EXPECT_EQ(c.layout_generation, layout_gen);
  EXPECT_EQ(c.scene_generation, scene_gen);
  EXPECT_FALSE(c.needs_layout);
  // A resize re-places without any command.
  qc::controller_set_display_scale(c, {800, 1000, 1});
  pass();
  qc::controller_flush_layout(c);
  r = frame_to_logical(*qc::controller_widget_frame(c, surface), c.metrics);
  EXPECT_NEAR(r.cy, 250 + 15 + 4 + 100, 1e-3);  // room below now
}

TEST_F(PassFixture, MenuRowsFocusWalkAndActivation) {
  std::vector<std::string> acted;
  MenuSpec menu;
  for (const char* label : {"One", "Two", "Three"}) {
    MenuActionRow row;
    row.label = label;
    row.closes_menu = std::string(label) == "Three";
    row.action = [&acted, label](const OverlayHandles&, OverlayId, WidgetId) { acted.push_back(label); };
    menu.items.emplace_back(row);
  }
  menu.items.emplace_back(MenuSeparator{});
  menu.items.emplace_back(MenuTextRow{"note"});
  menu.row_gap = 2;
  const OverlayId id = overlay_open_menu(h, popup_spec(1000), menu);
  pass();
  qc::controller_flush_layout(c);
  const std::vector<WidgetId> rows = c.node(entry(0).content)->children;
  ASSERT_EQ(rows.size(), 5u);
  // Rows are laid top to bottom, 36 px high and 2 px apart.
  const LogicalRect first = frame_to_logical(*qc::controller_widget_frame(c, rows[0]), kVm);
  const LogicalRect second = frame_to_logical(*qc::controller_widget_frame(c, rows[1]), kVm);
  EXPECT_NEAR(first.cy, -50 + 18, 1e-3);
  EXPECT_NEAR(second.cy - first.cy, 38, 1e-3);
  // The three-row walk: Down focuses row 1, Up wraps to row 3, End then
  // Home, and Right from row 3 wraps to row 1.
  struct Step {
    std::uint8_t key;
    int row;
  };
  const std::vector<Step> walk = {{kNavNext, 0}, {kNavPrevious, 2}, {kNavFirst, 0}, {kNavLast, 2}, {kNavRight, 0},
                                  {kNavLeft, 2}};
  for (const Step& s : walk) {
    EXPECT_TRUE(overlay_focus_navigate(h, c, s.key));
    EXPECT_EQ(c.focused, rows[s.row]);
  }
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavActivate));
  EXPECT_EQ(acted, std::vector<std::string>{"Three"});
  EXPECT_FALSE(overlay_is_open(h, id));  // the row closes the menu
}

TEST_F(PassFixture, PopupArrowsPassThroughAndEmptyOverlaysPassEverything) {
  std::vector<WidgetId> below_rows;
  MenuSpec menu;
  for (const char* label : {"A", "B"}) {
    MenuActionRow row;
    row.label = label;
    menu.items.emplace_back(row);
  }
  overlay_open_menu(h, popup_spec(), menu);
  overlay_open_popup(h, popup_spec(), leaves(2, &below_rows));
  MenuSpec texts;
  texts.items.emplace_back(MenuTextRow{"only text"});
  overlay_open_menu(h, popup_spec(), texts);
  pass();
  EXPECT_FALSE(static_cast<bool>(entry(2).key_handler));  // no action rows: no handler
  const std::vector<WidgetId> menu_rows = c.node(entry(0).content)->children;
  // Right passes the popup and reaches the menu below it.
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavRight));
  EXPECT_EQ(c.focused, menu_rows[0]);
  // Down is taken by the popup.
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavNext));
  EXPECT_EQ(c.focused, below_rows[0]);
  // Enter without a current index or default: not taken by a fresh handler.
  overlay_runtime_frame_pass(h, c);
  qc::Controller empty(kVm);
  OverlayHandles none = app_runtime_new();
  EXPECT_FALSE(overlay_focus_navigate(none, empty, kNavNext));
}

TEST_F(PassFixture, EnterActivatesTheDefaultWhileATextInputHasFocus) {
  set_text_input_predicate([](const qc::QuorrelWidget& w) { return w.type_name() == "test::TextInput"; });
  auto input = std::make_unique<qct::TestWidget>();
  input->type_name_ = "test::TextInput";
  input->focusable = true;
  const WidgetId in = qc::controller_insert_widget(c, std::nullopt, {{0, 0.5f}, {0.5f, 0.2f}}, {}, std::move(input));
  auto def = std::make_unique<qct::TestWidget>();
  def->take_activate = true;
  auto* def_ptr = def.get();
  const WidgetId d = qc::controller_insert_widget(c, std::nullopt, {{0, -0.5f}, {0.5f, 0.2f}}, {}, std::move(def));
  qc::controller_focus_widget(c, in);
  OverlayFocusState st;
  st.enter_activates_default = true;
  st.default_widget = d;
  st.focusables = {in};
  OverlayKeyHandler handler = overlay_focus_handler(st, false);
  EXPECT_TRUE(handler(c, kNavActivate));
  EXPECT_EQ(def_ptr->activate_count, 1);
  // Nothing focused, no current index and no default flag: not taken.
  qc::controller_clear_focus(c);
  OverlayFocusState bare;
  bare.focusables = {in};
  EXPECT_FALSE(overlay_focus_handler(bare, false)(c, kNavActivate));
  set_text_input_predicate(nullptr);
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime

namespace daxo::quorrel_overlay::runtime {
namespace {

// A row that reports a fixed dialog row height, or none.
class RowWidget final : public qc::QuorrelWidget {
 public:
  explicit RowWidget(std::optional<float> h, bool focusable = false) : h_(h), focusable_(focusable) {}
  qc::TypeId128 type_id() const override { return qc::widget_type_id<RowWidget>(); }
  std::string_view type_name() const override { return "test::Row"; }
  std::optional<float> dialog_row_height() const override { return h_; }
  bool accepts_focus() const override { return focusable_; }

 private:
  std::optional<float> h_;
  bool focusable_;
};

// Runs `body` as a dialog's builder and gives its cells back.
std::optional<DialogCellsRef> build_dialog(const OverlayHandles& h, qc::Controller& c,
                                           std::function<void(DialogContext&)> body) {
  std::optional<DialogCellsRef> cells;
  DialogOptions o;
  o.content = DialogBodyBuilder([&](DialogContext& ctx) -> DialogRefresher {
    cells = ctx.cells;
    body(ctx);
    return nullptr;
  });
  OverlaySpec s;
  s.placement = Placement::rect({0, 0}, {300, 200});
  overlay_open(h, s, std::move(o));
  overlay_runtime_frame_pass(h, c);
  return cells;
}

TEST_F(PassFixture, DialogRowsTrackHeightsAfterClearContent) {
  std::vector<std::optional<float>> heights_after;
  WidgetId body = 0;
  auto cells = build_dialog(h, c, [&](DialogContext& ctx) {
    body = ctx.body;
    // Before dialog_clear_content nothing is tracked, even fixed rows.
    dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(50.0f));
    heights_after.push_back(ctx.cells.borrow()->preferred_height);
    EXPECT_EQ(dialog_clear_content(ctx, ctx.controller, 12), ctx.body);
    const WidgetId first = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(40.0f));
    EXPECT_EQ(ctx.cells.borrow()->content_height, 40.0f);
    EXPECT_EQ(ctx.cells.borrow()->preferred_height, 40.0f);
    dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(std::nullopt));  // not counted
    dialog_add_child(ctx, ctx.controller, first, std::make_unique<RowWidget>(99.0f));  // another parent
    dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(30.0f));
    EXPECT_EQ(ctx.cells.borrow()->content_height, 82.0f);
    EXPECT_EQ(ctx.cells.borrow()->preferred_height, 82.0f);
    EXPECT_FALSE(ctx.cells.borrow()->fixed_height);
    // A fixed row's height limits follow its hint.
    EXPECT_EQ(c.node(first)->params.min_height, 40.0f);
    EXPECT_EQ(c.node(first)->params.max_height, 40.0f);
    // The column body keeps the body's id and children.
    dialog_set_column_body(ctx, ctx.controller, {12, 12, 12, 12}, 8);
    EXPECT_EQ(c.node(ctx.body)->widget->type_id(), qc::widget_type_id<QuorrelColumn>());
    EXPECT_EQ(c.node(ctx.body)->children.size(), 4u);
    // Clearing again releases the rows; a negative gap is stored as 0.
    dialog_clear_content(ctx, ctx.controller, -5);
    EXPECT_EQ(ctx.cells.borrow()->row_gap, 0.0f);
    EXPECT_TRUE(ctx.cells.borrow()->rows->empty());
    EXPECT_EQ(ctx.cells.borrow()->content_height, 0.0f);
    EXPECT_EQ(ctx.cells.borrow()->preferred_height, 0.0f);
    // A single row lower than 1 px still asks for 1.
    dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(0.25f));
    EXPECT_EQ(ctx.cells.borrow()->preferred_height, 1.0f);
  });
  ASSERT_TRUE(cells.has_value());
  EXPECT_EQ(heights_after, std::vector<std::optional<float>>{std::nullopt});
  EXPECT_EQ(c.node(body)->widget->type_id(), qc::widget_type_id<QuorrelContainer>());
}

// A helper that writes the cells while the builder still holds a borrow of
// them is a re-entrant write: it stops the program instead of changing the
// cells under the reader.
TEST(DialogCellsDeathTest, WriteWhileBorrowedStops) {
  EXPECT_DEATH(
      {
        OverlayHandles hh = app_runtime_new();
        qc::Controller cc{kVm};
        build_dialog(hh, cc, [](DialogContext& ctx) {
          const auto reading = ctx.cells.borrow();
          dialog_clear_content(ctx, ctx.controller, 0);
        });
      },
      "shared cell already borrowed");
}

TEST_F(PassFixture, DialogFocusScopeIsReadBeforeEveryKey) {
  WidgetId a = 0, b = 0, body = 0;
  build_dialog(h, c, [&](DialogContext& ctx) {
    body = ctx.body;
    a = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(30.0f, true));
    dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(30.0f, false));
    dialog_set_focus_root(ctx, ctx.body);
  });
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavNext));
  EXPECT_EQ(c.focused, a);
  // A focusable widget mounted later joins the list at the next key.
  b = qc::controller_add_child_widget(c, body, {{0, 0}, {0.1f, 0.1f}}, {},
                                      std::make_unique<RowWidget>(30.0f, true));
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavNext));
  EXPECT_EQ(c.focused, b);
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavNext));  // wraps
  EXPECT_EQ(c.focused, a);
}

// A dialog whose content registered no focus order still walks its fields:
// the focusable widgets of its content in tree order, then its buttons.
TEST_F(PassFixture, ADialogWithoutAFocusOrderWalksItsContent) {
  WidgetId a = 0, b = 0;
  build_dialog(h, c, [&](DialogContext& ctx) {
    a = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(30.0f, true));
    dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(30.0f, false));
    b = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(30.0f, true));
  });
  for (WidgetId want : {a, b, a}) {
    EXPECT_TRUE(overlay_focus_navigate(h, c, kNavNext));
    EXPECT_EQ(c.focused, want);
  }
  EXPECT_TRUE(overlay_focus_navigate(h, c, kNavPrevious));
  EXPECT_EQ(c.focused, b);
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime

namespace daxo::quorrel_overlay::runtime {
namespace {

// A leaf with a preferred width.
class Sized final : public qc::QuorrelWidget {
 public:
  explicit Sized(std::optional<float> w) : w_(w) {}
  qc::TypeId128 type_id() const override { return qc::widget_type_id<Sized>(); }
  std::string_view type_name() const override { return "test::Sized"; }
  std::optional<float> preferred_width(const ViewportMetrics&) override { return w_; }

 private:
  std::optional<float> w_;
};

TEST_F(PassFixture, DialogButtonRowsSharesAndPreferredWidths) {
  // Three buttons on a 400 px inner width without wrapping: 125.33 each.
  EXPECT_NEAR(dialog_button_share(3, 400), 125.333f, 1e-3);
  EXPECT_EQ(dialog_button_share(2, 400), 140.0f);  // clamped to 140 when they fit
  EXPECT_NEAR(dialog_button_share(4, 300), (300 - 36) / 4.0f, 1e-3);  // 86 each would not fit
  // Wrapping on 200 px: 86 and 200 go to two rows, the first stretched.
  const WidgetId a = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {0.1f, 0.1f}}, {}, std::make_unique<Sized>(60.0f));
  const WidgetId b = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {0.1f, 0.1f}}, {}, std::make_unique<Sized>(200.0f));
  const auto rows = dialog_button_rows(c, {a, b}, 200, 12);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::pair<WidgetId, float>>{{a, 200.0f}}));
  EXPECT_EQ(rows[1], (std::vector<std::pair<WidgetId, float>>{{b, 200.0f}}));
  // A subtree's preferred width: the largest of its children's.
  const WidgetId parent = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {0.5f, 0.1f}}, {}, std::make_unique<Sized>(std::nullopt));
  qc::controller_insert_widget(c, parent, {{0, 0}, {0.1f, 0.1f}}, {}, std::make_unique<Sized>(70.0f));
  qc::controller_insert_widget(c, parent, {{0, 0}, {0.1f, 0.1f}}, {}, std::make_unique<Sized>(90.0f));
  EXPECT_EQ(widget_preferred_width(c, parent), 90.0f);
  EXPECT_FALSE(widget_preferred_width(c, 9999).has_value());
}

TEST_F(PassFixture, DialogButtonActionHonoursEnabledAndCloses) {
  const OverlayId dialog = overlay_open_popup(h, popup_spec(), nullptr);
  pass();
  auto flag = shared_flag_new(false);
  auto own = std::make_shared<WidgetId>(0);
  std::vector<WidgetId> ran;
  auto act = dialog_button_action(h, dialog, flag, true, own,
                                  [&](const OverlayHandles&, OverlayId, WidgetId id) { ran.push_back(id); });
  act();  // not mounted yet and disabled: nothing
  *own = 77;
  act();  // disabled
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(overlay_is_open(h, dialog));
  flag->set(true);
  act();
  EXPECT_EQ(ran, std::vector<WidgetId>{77});
  EXPECT_FALSE(overlay_is_open(h, dialog));
}

// A preview opened with the lift flag moves above the keyboard inset once the
// focused caret inside it would be covered, keeps that place in later passes
// (no drop to the centre and jump back), and returns when the inset goes.
TEST_F(PassFixture, PreviewLiftsAboveTheInsetWithoutJumping) {
  auto field = std::make_unique<qct::TestWidget>();
  field->focusable = true;
  const float uy = qc::logical_to_ndc_y(1.0f, kVm);
  field->ime_area = LayoutRect{{0, 0}, {0.05f, 20 * uy}};  // a caret at the content's centre
  overlay_open_sized_content(h, std::move(field), {10, 10}, {400, 300}, false, 1, {}, 1);
  pass();
  const WidgetId surface = entry(0).surface;
  const WidgetId content = c.node(entry(0).content)->children.at(0);
  qc::controller_flush_layout(c);
  EXPECT_NEAR(c.node(surface)->assigned_frame.center.y / uy, 0, 1e-2);
  qc::controller_focus_widget(c, content);
  c.viewport_inset = 400;
  pass();
  // The caret's bottom was 300 - 10 = 290 px above the window's bottom: up by
  // 400 + 12 - 290.
  EXPECT_NEAR(c.node(surface)->assigned_frame.center.y / uy, 122, 1e-2);
  qc::controller_flush_layout(c);
  const std::uint64_t layout_gen = c.layout_generation, scene_gen = c.scene_generation;
  for (int i = 0; i < 3; ++i) {
    pass();
    EXPECT_NEAR(c.node(surface)->assigned_frame.center.y / uy, 122, 1e-2);
  }
  EXPECT_EQ(c.layout_generation, layout_gen);
  EXPECT_EQ(c.scene_generation, scene_gen);
  c.viewport_inset = 0;
  pass();
  EXPECT_NEAR(c.node(surface)->assigned_frame.center.y / uy, 0, 1e-2);
}

TEST_F(PassFixture, LiftAboveTheInsetKeepsTheCaretVisible) {
  // A surface with a focused field whose caret ends 100 px above the bottom.
  const WidgetId surface = qc::controller_insert_widget(c, std::nullopt, {{0, 0}, {1, 1}}, {}, std::make_unique<QuorrelContainer>());
  auto field = std::make_unique<qct::TestWidget>();
  field->focusable = true;
  const float uy = qc::logical_to_ndc_y(1.0f, kVm);
  field->ime_area = LayoutRect{{0, -1 + 110 * uy}, {0.1f, 20 * uy}};
  const WidgetId f = qc::controller_insert_widget(c, surface, {{0, 0}, {0.2f, 0.1f}}, {}, std::move(field));
  qc::controller_focus_widget(c, f);
  qc::controller_flush_layout(c);
  c.viewport_inset = 300;
  overlay_lift_above_inset(c, surface, true);
  EXPECT_NEAR(c.node(surface)->assigned_frame.center.y / uy, 312 - 100, 1e-2);
  overlay_lift_above_inset(c, surface, false);  // disabled: no move
  EXPECT_NEAR(c.node(surface)->assigned_frame.center.y / uy, 212, 1e-2);
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime

namespace daxo::quorrel_overlay::runtime {
namespace {

DialogButtonSpec button(const char* label, bool closes = true) {
  DialogButtonSpec b;
  b.label = std::string(label);
  b.closes_dialog = closes;
  return b;
}

LogicalRect logical(qc::Controller& c, WidgetId id) {
  qc::controller_flush_layout(c);
  return frame_to_logical(*qc::controller_widget_frame(c, id), c.metrics);
}

TEST_F(PassFixture, DialogLayoutTitleContentButtons) {
  DialogOptions o;
  o.title = "Title";
  o.content = std::string("A message");
  o.buttons = {button("One"), button("Two"), button("Three")};
  o.wrap_buttons = false;
  o.explicit_size = Size2{424, 0};
  o.padding = Edges{12, 12, 12, 12};
  OverlaySpec s;
  s.placement = Placement::at_point({0, 0}, {0, 0});
  s.surface_kind = kSurfaceDialog;
  const OverlayId id = overlay_open(h, s, std::move(o));
  pass();
  const OverlayEntry& e = entry(0);
  EXPECT_EQ(e.id, id);
  const LogicalRect surface = logical(c, e.surface);
  EXPECT_NEAR(surface.w, 424, 1e-2);
  const std::vector<WidgetId> kids = c.node(e.content)->children;
  ASSERT_EQ(kids.size(), 5u);  // title, message, three buttons
  const LogicalRect inner = logical(c, e.content);
  EXPECT_NEAR(inner.w, 400, 1e-2);
  // Three buttons on 400 px: 125.33 each, right-aligned, 12 apart.
  const LogicalRect last = logical(c, kids[4]);
  EXPECT_NEAR(last.w, 125.333f, 1e-2);
  EXPECT_NEAR(last.cx + last.w / 2, inner.cx + inner.w / 2, 1e-2);
  EXPECT_NEAR(logical(c, kids[3]).cx, last.cx - 125.333f - 12, 1e-2);
  // The title sits at the inner top, 20 px high (font 15 + 5).
  const LogicalRect title = logical(c, kids[0]);
  EXPECT_NEAR(title.cy - title.h / 2, inner.cy - inner.h / 2, 1e-2);
  EXPECT_NEAR(title.h, 20, 1e-2);
  // A steady dialog costs no layout or scene work.
  pass();
  qc::controller_flush_layout(c);
  const auto lgen = c.layout_generation, sgen = c.scene_generation;
  pass();
  EXPECT_EQ(c.layout_generation, lgen);
  EXPECT_EQ(c.scene_generation, sgen);
}

// A dialog places its own content frame: without padding of its own it is
// inset by the presentation's content insets (the program's dialogs give
// only those), so neither title nor buttons touch the surface's edges; its
// own padding, when given, is the inset.
TEST_F(PassFixture, DialogInsetIsItsPaddingElseThePresentationsInsets) {
  struct Case {
    const char* name;
    std::optional<Edges> padding;
    float inset;
  };
  for (const Case& k : {Case{"presentation's insets", std::nullopt, 20.0f}, Case{"own padding", Edges{12, 12, 12, 12}, 12.0f}}) {
    SCOPED_TRACE(k.name);
    OverlayHandles hh = app_runtime_new();
    qc::Controller cc{kVm};
    DialogOptions o;
    o.title = "Title";
    o.content = std::string("A message");
    o.buttons = {button("Cancel"), button("Set")};
    o.wrap_buttons = false;
    o.explicit_size = Size2{380, 0};
    o.padding = k.padding;
    OverlaySpec s;
    s.placement = Placement::at_point({0, 0}, {0, 0});
    s.surface_kind = kSurfaceDialog;
    s.content_insets = Edges{20, 20, 20, 20};
    (void)overlay_open(hh, s, std::move(o));
    overlay_runtime_frame_pass(hh, cc);
    const OverlayEntry& e = hh.runtime->rt.stack.at(0);
    const LogicalRect surface = logical(cc, e.surface);
    const std::vector<WidgetId> kids = cc.node(e.content)->children;
    ASSERT_EQ(kids.size(), 4u);  // title, message, two buttons
    const LogicalRect title = logical(cc, kids[0]), last = logical(cc, kids[3]);
    EXPECT_NEAR(title.cx - title.w / 2, surface.cx - surface.w / 2 + k.inset, 1e-2);
    EXPECT_NEAR(title.cy - title.h / 2, surface.cy - surface.h / 2 + k.inset, 1e-2);
    EXPECT_NEAR(last.cx + last.w / 2, surface.cx + surface.w / 2 - k.inset, 1e-2);
    EXPECT_NEAR(last.cy + last.h / 2, surface.cy + surface.h / 2 - k.inset, 1e-2);
  }
}

TEST_F(PassFixture, DialogModesKeepOrFollowTheContent) {
  for (std::uint8_t mode : {kDialogSizeContentHeight, kDialogSizeContent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    OverlayHandles hh = app_runtime_new();
    qc::Controller cc{kVm};
    std::optional<DialogCellsRef> cells;
    DialogOptions o = bare_dialog(mode, [&](DialogContext& ctx) -> DialogRefresher {
      cells = ctx.cells;
      dialog_clear_content(ctx, ctx.controller, 0);
      dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<RowWidget>(100.0f));
      return nullptr;
    });
    OverlaySpec s;
    s.placement = Placement::at_point({0, 0}, {0, 0});
    const OverlayId id = overlay_open(hh, s, std::move(o));
    overlay_runtime_frame_pass(hh, cc);
    const OverlayEntry& e = hh.runtime->rt.stack.at(0);
    EXPECT_EQ(e.id, id);
    const float opened = logical(cc, e.surface).h;
    EXPECT_NEAR(opened, 100, 1e-2);
    // Without a title the content starts at the inner top.
    const WidgetId body = cc.node(e.content)->children.at(1);
    EXPECT_NEAR(logical(cc, body).cy - logical(cc, body).h / 2, logical(cc, e.content).cy - logical(cc, e.content).h / 2, 1e-2);
    // The content grows: mode 2 keeps the opening size, mode 3 follows.
    {
      const auto held = cells->borrow_mut();
      held->preferred_height = 200.0f;
      held->fixed_height = true;
      held->content_height = 200.0f;
    }
    overlay_runtime_frame_pass(hh, cc);
    EXPECT_NEAR(logical(cc, e.surface).h, mode == kDialogSizeContentHeight ? 100 : 200, 1e-2);
  }
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime

namespace daxo::quorrel_overlay::runtime {
namespace {

TEST_F(PassFixture, ProgressBodyFollowsItsStatusCell) {
  auto status = std::make_shared<ProgressStatus>();
  int hook_calls = 0;
  DialogOptions o;
  o.has_buttons = false;
  o.title = "Importing";
  o.content = progress_body_builder(status, [&](const OverlayHandles&, OverlayId) { ++hook_calls; });
  OverlaySpec s;
  s.placement = Placement::at_point({0, 0}, {0, 0});
  overlay_open(h, s, std::move(o));
  pass();
  const WidgetId body = c.node(entry(0).content)->children.at(1);
  const std::vector<WidgetId> parts = c.node(body)->children;
  ASSERT_EQ(parts.size(), 2u);
  const WidgetId spinner = parts[0], text = parts[1];
  EXPECT_EQ(c.node(body)->widget->type_id(), qc::widget_type_id<QuorrelColumn>());
  // Another thread writes the status; the next pass shows it.
  std::thread writer([&] { status->set("Reading events.ics", true); });
  writer.join();
  pass();
  EXPECT_GE(hook_calls, 2);
  using quorrel_widgets::quorrel_text::QuorrelText;
  ASSERT_EQ(c.node(text)->widget->type_id(), qc::widget_type_id<QuorrelText>());
  EXPECT_EQ(static_cast<QuorrelText*>(c.node(text)->widget.get())->text, "Reading events.ics");
  EXPECT_EQ(c.node(spinner)->widget->type_id(), qc::widget_type_id<quorrel_widgets::quorrel_spinner::QuorrelSpinner>());
  EXPECT_TRUE(c.node(spinner)->visible);
  pass();
  qc::controller_flush_layout(c);
  const float busy_height = logical(c, entry(0).surface).h;
  // The same message again invalidates nothing.
  qc::controller_scene_compose(c);
  status->set("Reading events.ics", true);
  pass();
  EXPECT_FALSE(c.node(text)->scene_dirty);
  // Not busy: the spinner hides and the dialog shrinks with its content.
  status->set("Done", false);
  pass();
  pass();
  EXPECT_FALSE(c.node(spinner)->visible);
  EXPECT_LT(logical(c, entry(0).surface).h, busy_height - 40);
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime

namespace daxo::quorrel_overlay::runtime {
namespace {

// Dialogs read the theme the host published, not the built-in one.
TEST_F(PassFixture, DialogButtonsTakeThePublishedThemesHeight) {
  namespace themes = daxo_app_shared::appthemes;
  themes::ThemeSnapshot theme = themes::builtin_default_theme();
  theme.dialog_button_height = 52;
  themes::publish_theme_snapshot(theme, 0);
  DialogOptions o;
  o.content = std::string("Body");
  DialogButtonSpec b;
  b.label = std::string("OK");
  o.buttons = {b};
  OverlaySpec s;
  s.placement = Placement::at_point({0, 0}, {0, 0});
  overlay_open(h, s, std::move(o));
  pass();
  themes::publish_theme_snapshot(themes::builtin_default_theme(), 0);
  qc::controller_flush_layout(c);
  const WidgetId button = c.node(entry(0).content)->children.back();
  EXPECT_NEAR(logical(c, button).h, 52, 1e-2);
}

TEST_F(PassFixture, DialogButtonLabelsAndEnabledFlagsFollowTheirSources) {
  std::string label = "Save";
  auto enabled = shared_flag_new(false);
  int saved = 0;
  DialogOptions o;
  o.content = std::string("Body");
  DialogButtonSpec b;
  b.label = std::function<std::string()>([&] { return label; });
  b.enabled = enabled;
  b.action = [&](const OverlayHandles&, OverlayId, WidgetId) { ++saved; };
  o.buttons = {b};
  OverlaySpec s;
  s.placement = Placement::at_point({0, 0}, {0, 0});
  overlay_open(h, s, std::move(o));
  pass();
  const WidgetId button = c.node(entry(0).content)->children.back();
  using quorrel_widgets::quorrel_button::QuorrelButton;
  ASSERT_EQ(c.node(button)->widget->type_id(), qc::widget_type_id<QuorrelButton>());
  auto* row = static_cast<QuorrelButton*>(c.node(button)->widget.get());
  EXPECT_EQ(row->label, "Save");
  EXPECT_EQ(row->enabled, 0);
  // Disabled: the button does not take the activation and runs nothing.
  EXPECT_FALSE(overlay_activate_widget(c, button));
  EXPECT_EQ(saved, 0);
  // The same label invalidates nothing; a new one and the flag show next pass.
  qc::controller_flush_layout(c);
  qc::controller_scene_compose(c);
  pass();
  EXPECT_FALSE(c.node(button)->scene_dirty);
  label = "Save all";
  enabled->set(true);
  pass();
  EXPECT_EQ(row->label, "Save all");
  EXPECT_EQ(row->enabled, 1);
  EXPECT_TRUE(overlay_activate_widget(c, button));
  EXPECT_EQ(saved, 1);
}

// A dialog with "Cancel" and "Delete" (neither closes it) over a barrier
// that dismisses it on an outside tap: a click or tap runs a button only
// when released on the button it pressed; a press that slides onto the
// other button or the barrier runs nothing and leaves the dialog open.
TEST(DialogClicks, AButtonRunsOnlyWhenReleasedOnTheButtonItPressed) {
  enum Spot { kCancel, kDelete, kBarrier };
  struct Case {
    const char* name;
    std::vector<Spot> path;  // press, slides..., release
    int cancels, deletes;
    bool open_after;
  } cases[] = {
      {"on Cancel", {kCancel, kCancel}, 1, 0, true},
      {"Cancel to Delete", {kCancel, kDelete}, 0, 0, true},
      {"Cancel, Delete and back", {kCancel, kDelete, kCancel}, 1, 0, true},
      {"Cancel to the barrier", {kCancel, kBarrier}, 0, 0, true},
      {"the barrier to Delete", {kBarrier, kDelete}, 0, 0, true},
      {"on the barrier", {kBarrier, kBarrier}, 0, 0, false},
  };
  for (const qct::PressBy by : {qct::PressBy::Mouse, qct::PressBy::Touch}) {
    for (const Case& k : cases) {
      const std::string what = std::string(k.name) + (by == qct::PressBy::Touch ? " (touch)" : "");
      OverlayHandles h = app_runtime_new();
      qc::Controller c{kVm};
      int cancels = 0, deletes = 0;
      DialogOptions o;
      o.content = std::string("Delete the event?");
      o.first_value = 14.0f;  // the message's size and least height
      o.second_value = 20.0f;
      DialogButtonSpec cancel, del;
      cancel.label = std::string("Cancel");
      cancel.action = [&](const OverlayHandles&, OverlayId, WidgetId) { ++cancels; };
      del.label = std::string("Delete");
      del.action = [&](const OverlayHandles&, OverlayId, WidgetId) { ++deletes; };
      o.buttons = {cancel, del};
      OverlaySpec s;
      s.placement = Placement::at_point({0, 0}, {0, 0});
      s.dismiss_on_outside_tap = true;
      const OverlayId dialog = overlay_open(h, s, std::move(o));
      overlay_runtime_frame_pass(h, c);
      qc::controller_flush_layout(c);
      std::map<Spot, Vec2> at{{kBarrier, {-0.95f, 0.95f}}};
      using quorrel_widgets::quorrel_button::QuorrelButton;
      for (const qc::WidgetNode& n : c.nodes) {
        if (n.widget->type_id() != qc::widget_type_id<QuorrelButton>()) continue;
        const std::string& label = static_cast<const QuorrelButton*>(n.widget.get())->label;
        at[label == "Cancel" ? kCancel : kDelete] = qc::controller_widget_frame(c, n.id)->center;
      }
      ASSERT_EQ(at.size(), 3u) << what;
      std::vector<Vec2> path;
      for (std::size_t i = 1; i + 1 < k.path.size(); ++i) path.push_back(at[k.path[i]]);
      qct::press_slide_release(c, by, at[k.path.front()], path, at[k.path.back()]);
      overlay_runtime_frame_pass(h, c);
      EXPECT_EQ(cancels, k.cancels) << what;
      EXPECT_EQ(deletes, k.deletes) << what;
      EXPECT_EQ(overlay_is_open(h, dialog), k.open_after) << what;
    }
  }
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime

namespace daxo::quorrel_overlay::runtime {
namespace {

// A body part whose height and width are set from outside and whose
// measurements are counted; `keeps` stands for a widget whose repaints leave
// its measurement alone (a text input's edits).
class MeasuredPart final : public qc::QuorrelWidget {
 public:
  MeasuredPart(float h, int* measured, bool keeps = false) : h(h), measured_(measured), keeps_(keeps) {}
  qc::TypeId128 type_id() const override { return qc::widget_type_id<MeasuredPart>(); }
  std::string_view type_name() const override { return "test::MeasuredPart"; }
  std::optional<float> content_height_for_width(const ViewportMetrics&, float width) override {
    ++*measured_;
    return width < 300.0f ? 2 * h : h;  // wraps to two lines below 300
  }
  std::optional<float> preferred_width(const ViewportMetrics&) override { return 360.0f; }
  bool repaint_keeps_measure() const override { return keeps_; }
  float h;

 private:
  int* measured_;
  bool keeps_;
};

// One change made to a settled dialog: whether its body is measured again,
// and the height it then has.
struct MeasureStep {
  const char* what;
  std::function<void()> change;
  bool measures;
  float height;
};

// Makes each step's change and settles: the body was measured again exactly
// when the step says, `shown` checks what the step leaves, and settled again
// nothing is measured.
void check_measure_steps(const std::vector<MeasureStep>& steps, int& measured, const std::function<void()>& settle,
                         const std::function<void(const MeasureStep&)>& shown) {
  for (const MeasureStep& step : steps) {
    SCOPED_TRACE(step.what);
    measured = 0;
    step.change();
    settle();
    EXPECT_EQ(measured > 0, step.measures);
    shown(step);
    measured = 0;
    settle();
    EXPECT_EQ(measured, 0) << "a settled body is not measured again";
  }
}

TEST_F(PassFixture, DialogMeasuresAgainOnlyWhenSomethingThatSizesItChanged) {
  int measured = 0;
  WidgetId text = 0, input = 0;
  DialogOptions o = bare_dialog(kDialogSizeContent, [&](DialogContext& ctx) -> DialogRefresher {
    // The body measures itself; the input is a part inside it.
    text = ctx.body;
    qc::controller_replace_widget(ctx.controller, text, std::make_unique<MeasuredPart>(40.0f, &measured));
    input = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<MeasuredPart>(0.0f, &measured, true));
    return nullptr;
  });
  OverlaySpec s;
  s.placement = Placement::at_point({0, 0}, {0, 0});
  s.placement.margins = {20, 20, 20, 20};
  overlay_open(h, s, std::move(o));
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      pass();
      qc::controller_flush_layout(c);
    }
  };
  settle();
  const WidgetId surface = entry(0).surface;
  EXPECT_NEAR(logical(c, surface).h, 40, 0.5);
  const std::vector<MeasureStep> steps{
      {"nothing changed", [] {}, false, 40},
      {"an edit of a part whose repaint keeps its measure", [&] { qc::controller_invalidate_widget(c, input); },
       false, 40},
      {"a text change shown by a repaint",
       [&] {
         static_cast<MeasuredPart*>(c.widget(text))->h = 60.0f;
         qc::controller_invalidate_widget(c, text);
       },
       true, 60},
      {"a narrower window (the part wraps)", [&] { qc::controller_set_display_scale(c, {320, 600, 1}); }, true,
       120},
      {"the window as before", [&] { qc::controller_set_display_scale(c, kVm); }, true, 60},
      {"a rebuilt body",
       [&] {
         qc::controller_remove_widget(c, input);
         static_cast<MeasuredPart*>(c.widget(text))->h = 80.0f;  // read once the structure moved
         input = qc::controller_insert_widget(c, text, {}, {}, std::make_unique<MeasuredPart>(0.0f, &measured, true));
       },
       true, 80},
  };
  check_measure_steps(steps, measured, settle,
                      [&](const MeasureStep& step) { EXPECT_NEAR(logical(c, surface).h, step.height, 0.5); });
}

// A body that hands its height to the dialog (`dialog_fit_content_height`)
// measures its content again only when something that sizes it changed or
// its width moved; bounds hold the height and fix it.
TEST_F(PassFixture, FittedBodyMeasuresAgainOnlyWhenSomethingThatSizesItChanged) {
  struct Case {
    const char* what;
    std::optional<DialogHeightBounds> bounds;
    float first, taller, narrower;  // the dialog's heights after each step
  };
  const std::vector<Case> cases{
      {"unbounded", std::nullopt, 40, 90, 180},
      {"within 50..150", DialogHeightBounds{50, 150}, 50, 90, 150},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qc::Controller cc{kVm};
    OverlayHandles hh = app_runtime_new();
    int measured = 0;
    WidgetId content = 0, input = 0;
    DialogContentFit fit;
    DialogCellsRef cells;
    DialogOptions o = bare_dialog(kDialogSizeExplicit, [&](DialogContext& ctx) -> DialogRefresher {
      cells = ctx.cells;
      content = dialog_add_child(ctx, ctx.controller, ctx.body, std::make_unique<MeasuredPart>(40.0f, &measured));
      input = qc::controller_add_child_widget(ctx.controller, content, {}, {},
                                              std::make_unique<MeasuredPart>(0.0f, &measured, true));
      return [&, bounds = k.bounds](qc::Controller& c2, const DialogFrameContext& f) {
        dialog_fit_content_height(c2, content, f, fit, std::nullopt, bounds);
      };
    });
    OverlaySpec s;
    s.placement = Placement::at_point({0, 0}, {0, 0});
    overlay_open(hh, s, std::move(o));
    auto settle = [&] {
      for (int i = 0; i < 3; ++i) {
        overlay_runtime_frame_pass(hh, cc);
        qc::controller_flush_layout(cc);
      }
    };
    settle();
    const WidgetId surface = hh.runtime->rt.stack.at(0).surface;
    EXPECT_NEAR(logical(cc, surface).h, k.first, 0.5);
    EXPECT_EQ(cells.borrow()->fixed_height, k.bounds.has_value());
    const std::vector<MeasureStep> steps{
        {"nothing changed", [] {}, false, k.first},
        {"an edit of a part whose repaint keeps its measure", [&] { qc::controller_invalidate_widget(cc, input); },
         false, k.first},
        {"a taller content shown by a repaint",
         [&] {
           static_cast<MeasuredPart*>(cc.widget(content))->h = 90.0f;
           qc::controller_invalidate_widget(cc, content);
         },
         true, k.taller},
        {"a narrower window (the content wraps)", [&] { qc::controller_set_display_scale(cc, {280, 600, 1}); },
         true, k.narrower},
    };
    check_measure_steps(steps, measured, settle, [&](const MeasureStep& step) {
      EXPECT_NEAR(logical(cc, surface).h, step.height, 0.5);
      EXPECT_NEAR(fit.reported.value_or(0.0f), step.height, 0.5);
    });
  }
}

}  // namespace
}  // namespace daxo::quorrel_overlay::runtime
