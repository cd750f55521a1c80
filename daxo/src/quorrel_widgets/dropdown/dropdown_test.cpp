/*
 * Drives a mounted dropdown from a tap on its field to the pick, through both the anchored menu
 * and the searchable list dialog. Activating the widget queues an open command in the overlay
 * runtime. A test then either takes that command off the queue and inspects it, or runs a frame
 * pass and a layout flush and looks at the widgets this mounted. Picks are observed in two places,
 * the shared selection cell and the callback, and several tests check that one changes without the
 * other or that neither does. The runtime's queue and stack are read under its mutex.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/focus.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/dropdown/dropdown.hpp"
#include "quorrel_widgets/dropdown/list_dialog.hpp"
#include "quorrel_widgets/icons/catalogue.hpp"
#include "quorrel_widgets/list_tile/list_tile.hpp"
#include "quorrel_widgets/quorrelListView/quorrel_list_view.hpp"
#include "quorrel_widgets/quorrelListView/virtual_list.hpp"
#include "quorrel_widgets/text_input/text_input.hpp"

namespace daxo::quorrel_widgets::quorrel_dropdown {
namespace {

using namespace quorrel_controller;
using namespace quorrel_controller::testing;
namespace ov = quorrel_overlay::runtime;

// One logical pixel in layout units: the 2-unit span covers 1024 pixels, so one unit is 512 pixels
// and a 240 pixel field is 0.46875 units wide.
constexpr float kPx = 2.0f / 1024.0f;

// Item 1 is not selectable and acts as a header, so item indexes and the positions of the
// selectable rows drift apart after it: "Personal" is item 2 but the second selectable row.
std::vector<DropdownItem> three() {
  return {{"w", "Work", nullptr, true, true, {200, 40, 40, 255}}, {"h", "Calendars", nullptr, false},
          {"p", "Personal", nullptr, true}};
}

// A dropdown mounted under a root that fills the layout space. `dd` points into the controller's
// tree and does not own the widget, so it must not be used once the widget has been replaced. The
// overlay handles are created but not given to the dropdown; a test that wants something to open
// assigns `dd->overlay` itself.
struct Fixture {
  Controller c{kMetrics};
  WidgetId id = 0;
  QuorrelDropdown* dd = nullptr;
  ov::OverlayHandles handles = ov::app_runtime_new();
  LayoutRect frame{{0.2f, -0.3f}, {240 * kPx, 44 * kPx}};
  Fixture() {
    const WidgetId root = mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<TestWidget>("root")).first;
    auto m = mount(c, root, frame, std::make_unique<QuorrelDropdown>());
    id = m.first;
    dd = m.second;
    dd->items = three();
    // Places the field before a test taps it; the tests aim at `frame.center`.
    controller_flush_layout(c);
  }
  // Takes the oldest queued command and hands its ownership to the caller, or returns null when
  // nothing is queued. The command must be a menu: `std::get` throws for another kind, such as the
  // dialog opened in list mode.
  std::unique_ptr<ov::OpenMenuCommand> take_menu() {
    std::lock_guard lock(handles.runtime->m);
    auto& cmds = handles.runtime->rt.commands;
    if (cmds.empty()) return nullptr;
    auto out = std::move(std::get<std::unique_ptr<ov::OpenMenuCommand>>(cmds.front()));
    cmds.erase(cmds.begin());
    return out;
  }
};

TEST(Dropdown, NewReportsNoSelectionAndItsTexts) {
  QuorrelDropdown d;
  EXPECT_EQ(d.selected.get(), -1);
  EXPECT_TRUE(d.items.empty());
  EXPECT_EQ(d.search_placeholder, "Search");
  EXPECT_EQ(d.confirm_label, "OK");
  QuorrelDropdown other;
  // Two widgets must not share a default cell, or a pick in one would change the other.
  EXPECT_FALSE(d.selected.same_cell(other.selected));
}

TEST(Dropdown, OpensAnAnchoredMenuOnlyWhenItCan) {
  Fixture f;
  EXPECT_FALSE(controller_activate_widget_at(f.c, f.id, f.frame.center));  // no overlay handles yet
  f.dd->overlay = f.handles;
  f.dd->press.hovered = true;
  // The local rect is centred on the origin and reaches about 0.23 by 0.04 units from it, so (1,
  // 1) misses the field. A missed activation must also leave the hover state alone.
  EXPECT_FALSE(f.dd->on_activate({1, 1}, {{0, 0}, f.frame.size}, kMetrics));  // outside
  EXPECT_TRUE(f.dd->press.hovered);
  ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  auto menu = f.take_menu();
  ASSERT_TRUE(menu);
  // The 8 is the two 4 pixel gaps between three rows; the header counts as a full row.
  EXPECT_EQ(menu->spec.placement.size.h, 156.0f);  // 3 x 44 + 16 + 8
  EXPECT_EQ(menu->spec.placement.anchor.kind, ov::kAnchorWidget);
  EXPECT_EQ(menu->spec.placement.anchor.widget, f.id);
  EXPECT_EQ(menu->spec.z_base, 1000u);
  EXPECT_EQ(menu->spec.surface_kind, ov::kSurfaceDropdown);
  EXPECT_EQ(menu->menu.row_gap, 4.0f);
  ASSERT_EQ(menu->menu.items.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ov::MenuTextRow>(menu->menu.items[1]));  // a header row
  // The anchor cell holds the field in logical pixels, y downwards.
  const auto a = f.dd->anchor->get();
  EXPECT_NEAR(a.cx, 0.2f * 512, 1e-3f);
  // The field's centre is at y = -0.3 with y up, which becomes +153.6 pixels with y down.
  EXPECT_NEAR(a.cy, 0.3f * 512, 1e-3f);
  EXPECT_NEAR(a.w, 240, 1e-3f);
  // No items: nothing opens.
  f.dd->items.clear();
  EXPECT_FALSE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  // Checks the queue as well as the return value, so a refused activation cannot leave a menu
  // behind.
  EXPECT_FALSE(f.take_menu());
}

TEST(Dropdown, APickAfterTheWidgetWasReplacedLandsInTheSameCell) {
  Fixture f;
  f.dd->overlay = f.handles;
  std::vector<DropdownSelection> picks;
  f.dd->on_select = SelectCallback([&](const DropdownSelection& s) { picks.push_back(s); });
  // A copy of the handle refers to the same cell, which keeps the value readable after the widget
  // that held it is gone.
  const SelectedCell cell = f.dd->selected;
  ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  auto menu = f.take_menu();
  ASSERT_TRUE(menu);
  // The widget goes away before the pick.
  auto replacement = std::make_unique<QuorrelDropdown>();
  // From here on `f.dd` no longer points to a live widget; the checks below use `cell`, `picks`
  // and the menu taken earlier.
  controller_replace_widget(f.c, f.id, std::move(replacement));
  // The header keeps its place among the menu rows, so row 2 is item 2 and the pick reports index
  // 2, not 1.
  std::get<ov::MenuActionRow>(menu->menu.items[2]).action(f.handles, 1, 0);
  EXPECT_EQ(cell.get(), 2);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].value, "p");
  EXPECT_EQ(picks[0].index, 2u);
  // Without tracking the cell stays as it is.
  dropdown_pick(three(), 0, cell, std::nullopt, false);
  EXPECT_EQ(cell.get(), 2);
}

TEST(Dropdown, MenuRowsShowIconSwatchHeaderAndTheCurrentMark) {
  (void)icons::icon_catalog_register(icons::builtin_icon_catalogue());
  const icons::CatalogueIcon* icon = icons::icon_catalog_lookup("caltoday");
  ASSERT_TRUE(icon);
  Fixture f;
  f.dd->overlay = f.handles;
  f.dd->items.push_back({"t", "Today", icon, true});
  // Marks "Personal" as current before opening, since the mark on the rows is checked after the
  // menu is built.
  f.dd->selected.set(2);
  ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  // The frame pass carries out the queued open command and mounts the menu; the flush then lays
  // out its rows.
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  controller_flush_layout(f.c);
  std::vector<WidgetId> rows;
  {
    std::lock_guard lock(f.handles.runtime->m);
    ASSERT_EQ(f.handles.runtime->rt.stack.size(), 1u);
    // The content node has one child per item in item order, which lets the checks below address
    // rows by item index.
    rows = f.c.node(f.handles.runtime->rt.stack[0].content)->children;
  }
  ASSERT_EQ(rows.size(), 4u);
  // The header is a text row, not a button.
  EXPECT_EQ(dynamic_cast<quorrel_button::QuorrelButton*>(f.c.widget(rows[1])), nullptr);
  EXPECT_EQ(f.c.widget(rows[1])->type_name(), "daxo::quorrel_widgets::quorrel_text::QuorrelText");
  struct Want {
    std::size_t row;
    std::string label;
    bool swatch;
    const icons::CatalogueIcon* icon;
    bool selected;
  };
  const std::vector<Want> want = {
      {0, "Work", true, nullptr, false}, {2, "Personal", false, nullptr, true}, {3, "Today", false, icon, false}};
  for (const Want& w : want) {
    SCOPED_TRACE(w.label);
    auto* b = dynamic_cast<quorrel_button::QuorrelButton*>(f.c.widget(rows[w.row]));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->label, w.label);
    EXPECT_EQ(b->swatch_enabled != 0, w.swatch);
    EXPECT_EQ(b->leading_icon, w.icon);
    EXPECT_EQ(b->selected != 0, w.selected);
  }
  // The swatch is the item's sRGB colour in linear light, converted once.
  const auto* work = dynamic_cast<quorrel_button::QuorrelButton*>(f.c.widget(rows[0]));
  // The upper branch of the sRGB decoding curve, enough for the channels used here: 200 gives
  // about 0.578 and 40 about 0.021. Decoding 200 twice would give about 0.29 and fail the check.
  const auto lin = [](float v) { return std::pow((v / 255.0f + 0.055f) / 1.055f, 2.4f); };
  EXPECT_NEAR(work->swatch_colour[0], lin(200), 1e-3f);
  EXPECT_NEAR(work->swatch_colour[1], lin(40), 1e-3f);
  EXPECT_NEAR(work->swatch_colour[3], 1.0f, 1e-6f);
}

TEST(Dropdown, CompactAnchorNarrowsToTheAlignedEdge) {
  Fixture f;
  f.dd->overlay = f.handles;
  f.dd->compact = true;
  f.dd->menu_align = 2;
  ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  auto menu = f.take_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->spec.placement.anchor.kind, ov::kAnchorCell);
  const auto a = f.dd->anchor->get();
  // The anchor shrinks to a 1 pixel wide strip on the field's right edge: centre 102.4 plus half
  // of 240 gives 222.4. That is why the placement refers to the cell rather than to the widget,
  // whose full frame would be used otherwise.
  EXPECT_NEAR(a.cx, 0.2f * 512 + 120, 1e-3f);
  EXPECT_EQ(a.w, 1.0f);
}

TEST(Dropdown, PlaceholderAndSelectedLabel) {
  (void)icons::icon_catalog_register(icons::builtin_icon_catalogue());
  Fixture f;
  f.dd->placeholder = "Choose";
  const LayoutRect local{{0, 0}, f.frame.size};
  // Paints afresh on each call, so a changed cell or placeholder shows up without another layout
  // flush.
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& t : f.dd->paint(local, kMetrics).texts) out.push_back(t.text);
    return out;
  };
  // Both values lie outside the three items, one below and one just past the end; each must fall
  // back to the placeholder instead of indexing the list.
  for (std::int32_t s : {-1, 3}) {
    f.dd->selected.set(s);
    EXPECT_EQ(texts(), std::vector<std::string>{"Choose"});
  }
  f.dd->selected.set(0);
  EXPECT_EQ(texts(), std::vector<std::string>{"Work"});
  f.dd->selected.set(-1);
  f.dd->placeholder.clear();
  EXPECT_TRUE(texts().empty());
  EXPECT_FALSE(f.dd->paint(local, kMetrics).images.empty());  // the arrow stays
}

TEST(ListDialog, SearchConfirmAndDismiss) {
  std::vector<DropdownItem> items = {{"a", "Berlin"}, {"h", "Cities", nullptr, false}, {"b", "ÜBERSICHT"},
                                     {"c", "Hamburg"}, {"d", "Bern"}};
  auto model = list_dialog_model(items, -1, "Search");
  ASSERT_TRUE(model);
  // `rows` maps a row position to an item index and leaves headers out: row 1 is item 2, row 3 is
  // item 4.
  EXPECT_EQ(model->rows, (std::vector<std::size_t>{0, 2, 3, 4}));
  // Trimmed, any letter case, a substring of the label; empty shows all again.
  EXPECT_EQ(list_dialog_filter(*model, "  bEr  "), (std::vector<std::size_t>{0, 1, 3}));
  // Needs case folding beyond ASCII, because "ü" has to match "Ü".
  EXPECT_EQ(list_dialog_filter(*model, "über"), (std::vector<std::size_t>{1}));
  EXPECT_EQ(list_dialog_filter(*model, "   "), (std::vector<std::size_t>{0, 1, 2, 3}));
  // Nothing tapped: confirming changes nothing and calls nothing.
  const SelectedCell selected(-1);
  int calls = 0;
  std::string picked;
  const std::optional<SelectCallback> cb = SelectCallback([&](const DropdownSelection& s) {
    ++calls;
    picked = s.value;
  });
  list_dialog_confirm(*model, selected, cb, true);
  EXPECT_EQ(calls, 0);
  // A tapped row then dismissed: the selection stays.
  list_dialog_tap(*model, 3);
  EXPECT_EQ(selected.get(), -1);
  list_dialog_confirm(*model, selected, cb, true);
  EXPECT_EQ(selected.get(), 4);
  EXPECT_EQ(picked, "d");
  // Without tracking the callback hears of it, the cell does not change.
  list_dialog_tap(*model, 0);
  list_dialog_confirm(*model, selected, cb, false);
  EXPECT_EQ(selected.get(), 4);
  EXPECT_EQ(picked, "a");
  // Only header rows: no dialog.
  EXPECT_FALSE(list_dialog_model({{"h", "Header", nullptr, false}}, -1, ""));
}

TEST(ListDialog, TheDropdownQueuesTheModalDialogInListMode) {
  Fixture f;
  f.dd->overlay = f.handles;
  f.dd->list_dialog = true;
  f.dd->placeholder = "Calendar";
  f.dd->selected.set(2);
  std::shared_ptr<ListDialogModel> seen;
  f.dd->list_dialog_body = [&](ov::DialogContext&, std::shared_ptr<ListDialogModel> m) {
    seen = m;
    return ov::DialogRefresher{};
  };
  // No frame pass follows, so the command stays queued and its options can be read before a dialog
  // is built from them.
  ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  // Held to the end of the test because `open` refers into the queue; it is declared after the
  // fixture and so released before the fixture goes away.
  std::lock_guard lock(f.handles.runtime->m);
  ASSERT_EQ(f.handles.runtime->rt.commands.size(), 1u);
  auto& open = std::get<std::unique_ptr<ov::OpenCommand>>(f.handles.runtime->rt.commands[0]);
  // No title was set on the dropdown, so the placeholder serves as the dialog's title.
  EXPECT_EQ(open->options.title, "Calendar");
  ASSERT_EQ(open->options.buttons.size(), 1u);
  EXPECT_TRUE(open->spec.modal);
  EXPECT_EQ(*open->options.explicit_size, (ov::Size2{420, 520}));
}

TEST(ListDialog, TheBodySeamGetsTheModelAndDismissingPicksNothing) {
  Fixture f;
  f.dd->overlay = f.handles;
  f.dd->list_dialog = true;
  int picks = 0;
  f.dd->on_select = SelectCallback([&](const DropdownSelection&) { ++picks; });
  std::shared_ptr<ListDialogModel> seen;
  f.dd->list_dialog_body = [&](ov::DialogContext&, std::shared_ptr<ListDialogModel> m) {
    seen = std::move(m);
    return ov::DialogRefresher{};
  };
  // Activation only queues the dialog; the body function runs during the frame pass. Clearing
  // `seen` first proves that each opening calls it again.
  const auto open = [&] {
    seen.reset();
    ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
    ov::overlay_runtime_frame_pass(f.handles, f.c);
    controller_flush_layout(f.c);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->rows, (std::vector<std::size_t>{0, 2}));  // the header row is not listed
  };
  // Dismissed after a tap: neither the cell nor the callback hears of it.
  open();
  // Row 1 is item 2, because the header at item 1 has no row.
  list_dialog_tap(*seen, 1);
  ov::overlay_dismiss_topmost(f.handles);
  // Dismissal is followed by a frame pass, so the checks see the state after the runtime has dealt
  // with it.
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  EXPECT_EQ(f.dd->selected.get(), -1);
  EXPECT_EQ(picks, 0);
  // Confirmed with a tap on the dialog's button after a row tap: the pick lands.
  open();
  list_dialog_tap(*seen, 1);
  std::vector<WidgetId> subtree;
  {
    std::lock_guard lock(f.handles.runtime->m);
    controller_collect_subtree_ids(f.c, f.handles.runtime->rt.stack.at(0).surface, subtree);
  }
  std::optional<WidgetId> confirm;
  for (WidgetId w : subtree) {
    const auto* b = dynamic_cast<quorrel_button::QuorrelButton*>(f.c.widget(w));
    // Found by its text: "OK" is the dropdown's default confirm label.
    if (b && b->label == "OK") confirm = w;
  }
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(ov::overlay_activate_widget(f.c, *confirm));
  // After this pass the pick has landed and the stack is empty, so confirming also closes the
  // dialog.
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  EXPECT_EQ(f.dd->selected.get(), 2);
  EXPECT_EQ(picks, 1);
  std::lock_guard lock(f.handles.runtime->m);
  EXPECT_TRUE(f.handles.runtime->rt.stack.empty());
}

// The body a list dialog gets when its drop-down brings none: the search
// field takes the keyboard, typing filters the rows, a tapped row marks its
// item and the confirm button applies it.
TEST(ListDialog, TheDefaultBodySearchesFromTheKeyboardAndConfirmsTheTappedRow) {
  (void)icons::icon_catalog_register(icons::builtin_icon_catalogue());
  Fixture f;
  f.dd->overlay = f.handles;
  f.dd->list_dialog = true;
  f.dd->title = "Language";
  f.dd->confirm_label = "Select";
  f.dd->items = {{"de", "Deutsch"}, {"h", "Europe", nullptr, false}, {"en", "English"}, {"fr", "Français"},
                 {"bn", "Bengali"}};
  f.dd->selected.set(2);
  std::vector<std::string> picks;
  f.dd->on_select = SelectCallback([&](const DropdownSelection& s) { picks.push_back(s.value); });
  ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  controller_flush_layout(f.c);
  // A second round of pass and flush; the focus, size and row checks below look at the state after
  // it.
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  controller_flush_layout(f.c);

  std::vector<WidgetId> subtree;
  {
    std::lock_guard lock(f.handles.runtime->m);
    ASSERT_EQ(f.handles.runtime->rt.stack.size(), 1u);
    EXPECT_EQ(f.handles.runtime->rt.stack[0].spec.z_base, 1000u);  // above drawers and pages
    controller_collect_subtree_ids(f.c, f.handles.runtime->rt.stack[0].surface, subtree);
  }
  std::optional<WidgetId> search, confirm, view_id;  // the confirm button is the default one
  quorrel_list_view::QuorrelListView* view = nullptr;
  for (WidgetId w : subtree) {
    if (dynamic_cast<quorrel_text_input::QuorrelTextInput*>(f.c.widget(w))) search = w;
    if (auto* v = dynamic_cast<quorrel_list_view::QuorrelListView*>(f.c.widget(w))) {
      view = v;
      view_id = w;
    }
    const auto* b = dynamic_cast<quorrel_button::QuorrelButton*>(f.c.widget(w));
    if (b && b->label == "Select") confirm = w;
  }
  ASSERT_TRUE(search && view && view->virtual_list && confirm);
  // The search field has the keyboard as soon as the dialog is open, with no tap on it.
  EXPECT_EQ(f.c.focused, *search);
  const LayoutRect field = *controller_widget_frame(f.c, *search), list = *controller_widget_frame(f.c, *view_id);
  EXPECT_GT(field.size.x, 300 * kPx);                // the body's width, not zero
  EXPECT_GT(list.size.y, 3 * 40 * kPx);              // the list fills the rest of the dialog
  EXPECT_GT(field.center.y, list.center.y);          // the search field above the list (y up)
  // Lists the titles of the mounted tiles. Layout is flushed first so that a filter typed just
  // before is reflected in what is read.
  const auto shown_labels = [&] {
    controller_flush_layout(f.c);
    std::vector<std::string> out;
    for (const auto& [key, w] : quorrel_list_view::virtual_list_mounted_keys(*view->virtual_list))
      if (const auto* t = dynamic_cast<quorrel_list_tile::QuorrelListTile*>(f.c.widget(w))) out.push_back(t->title);
    return out;
  };
  EXPECT_EQ(shown_labels(), (std::vector<std::string>{"Deutsch", "English", "Français", "Bengali"}));
  // The selection holds row positions: the cell says item 2, and without the header that is row 1.
  EXPECT_EQ(view->virtual_list->borrow()->selection, (std::vector<std::uint64_t>{1}));  // English's row

  // Typed: " EN " keeps the labels holding "en", in item order.
  ASSERT_TRUE(controller_dispatch_text(f.c, " EN "));
  // "Bengali" stays because "en" may occur anywhere in the label, not just at its start.
  EXPECT_EQ(shown_labels(), (std::vector<std::string>{"English", "Bengali"}));
  // Tapping Bengali marks it; nothing is applied before the confirm button.
  std::optional<WidgetId> bengali;
  for (const auto& [key, w] : quorrel_list_view::virtual_list_mounted_keys(*view->virtual_list))
    if (const auto* t = dynamic_cast<quorrel_list_tile::QuorrelListTile*>(f.c.widget(w)); t && t->title == "Bengali")
      bengali = w;
  ASSERT_TRUE(bengali);
  EXPECT_TRUE(ov::overlay_activate_widget(f.c, *bengali));
  EXPECT_EQ(f.dd->selected.get(), 2);
  EXPECT_TRUE(picks.empty());
  // Enter in the field (the key the window hands the focused field) with
  // two rows left confirms the marked one, shown among them.
  ASSERT_TRUE(controller_focus_widget(f.c, *search) || f.c.focused == *search);
  EXPECT_TRUE(controller_dispatch_key_command(f.c, kKeyEnter));
  ov::overlay_runtime_frame_pass(f.handles, f.c);
  // Bengali is item 4, although it is row 3 of the full list and second in the filtered one.
  EXPECT_EQ(f.dd->selected.get(), 4);
  EXPECT_EQ(picks, (std::vector<std::string>{"bn"}));
  std::lock_guard lock(f.handles.runtime->m);
  EXPECT_TRUE(f.handles.runtime->rt.stack.empty());
}

// Enter in the search field: one row left is picked and the dialog closes;
// several rows without the marked one among them, or none, pick nothing and
// the dialog stays.
TEST(ListDialog, EnterInTheSearchPicksTheOneRowLeft) {
  (void)icons::icon_catalog_register(icons::builtin_icon_catalogue());
  struct Case {
    const char* typed;
    std::optional<std::string> picked;
  };
  // "fran" and " DEUT" each leave one row. "a" leaves "Français" and "Bengali", and the marked
  // "English" is not among them, so Enter has no single answer. "xyz" leaves nothing.
  const Case cases[] = {{"fran", "fr"}, {" DEUT", "de"}, {"a", std::nullopt}, {"xyz", std::nullopt}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    // A new fixture per case, so typed text, an open dialog or a pick cannot carry over into the
    // next one.
    Fixture f;
    f.dd->overlay = f.handles;
    f.dd->list_dialog = true;
    f.dd->title = "Language";
    f.dd->confirm_label = "Select";
    // The literal is split after \xA7 because a hex escape takes in every hex digit that follows,
    // and the "a" of "ais" is one.
    f.dd->items = {{"de", "Deutsch"}, {"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}, {"bn", "Bengali"}};
    // "English" starts out marked through the cell, which makes the "a" case one where the marked
    // row is filtered out.
    f.dd->selected.set(1);
    std::vector<std::string> picks;
    f.dd->on_select = SelectCallback([&](const DropdownSelection& s) { picks.push_back(s.value); });
    ASSERT_TRUE(controller_activate_widget_at(f.c, f.id, f.frame.center));
    for (int i = 0; i < 2; ++i) {
      ov::overlay_runtime_frame_pass(f.handles, f.c);
      controller_flush_layout(f.c);
    }
    ASSERT_TRUE(controller_dispatch_text(f.c, k.typed));
    // Enter counts as handled even when it picks nothing.
    EXPECT_TRUE(controller_dispatch_key_command(f.c, kKeyEnter));
    ov::overlay_runtime_frame_pass(f.handles, f.c);
    std::lock_guard lock(f.handles.runtime->m);
    if (k.picked) {
      EXPECT_EQ(picks, std::vector<std::string>{*k.picked});
      EXPECT_TRUE(f.handles.runtime->rt.stack.empty());
    } else {
      EXPECT_TRUE(picks.empty());
      EXPECT_EQ(f.dd->selected.get(), 1);
      EXPECT_EQ(f.handles.runtime->rt.stack.size(), 1u);
    }
  }
}

TEST(DropdownDeathTest, ReenteringTheSelectionCallbackStopsTheProgram) {
  SelectCallback cb([](const DropdownSelection&) {});
  const SelectedCell cell(-1);
  // The callback holds a handle to the very cell it is stored in. `dropdown_pick` keeps that cell
  // borrowed while calling it, so asking for a mutable borrow from inside must abort rather than
  // replace a function that is still running.
  cb.set([cb](const DropdownSelection&) { (void)cb.borrow_mut(); });
  // The statement runs in a child process, so the abort ends only that process and the cleanup
  // below still happens here.
  EXPECT_DEATH(dropdown_pick(three(), 0, cell, cb, true), "already borrowed");
  cb.set({});  // breaks the callback's hold on its own cell
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_dropdown
