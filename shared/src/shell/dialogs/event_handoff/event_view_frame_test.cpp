// The event view's body on a real controller and overlay runtime: which
// buttons an event gets, the button grid's columns by width (and no new
// grid while the count stays), the header against a wrapped title, the
// title's colour by the calendar's colour, and the buttons going inactive
// under another overlay and coming back without a hover or pressed look.
#include "shell/dialogs/event_handoff/event_view_frame.hpp"

#include <gtest/gtest.h>

#include "host/app/host_dialogs.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_theme/theme_store.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/layout/card.hpp"
#include "quorrel_widgets/layout/stack.hpp"
#include "quorrel_widgets/text/text_widget.hpp"

namespace daxo_app_shared::shell::handoff {
namespace {

namespace qb = daxo::quorrel_widgets::quorrel_button;
namespace qg = daxo::quorrel_widgets::quorrel_grid;
namespace qtx = daxo::quorrel_widgets::quorrel_text;

// The colour components are linear: 0.013, 0.246, 0.784 is #1E88E5, dark enough that the header
// test expects a white title over it. Tests that need another kind of event change a copy of this
// one.
host::EventViewState sample_event() {
  host::EventViewState s;
  s.calendar_name = "Work";
  s.title = "Weekly planning";
  s.when = "Mon 28 Dec 2026\n10:00 \u2013 10:30";
  s.chips = {"Busy", "Recurring Event"};
  s.colour = {0.013f, 0.246f, 0.784f, 1.0f};
  s.event_id = "e1";
  s.calendar_id = "cal-1";
  s.series_id = "s1";
  s.in_series = true;
  return s;
}

// One controller and one overlay runtime with a plain page at the root. Call open() before the
// lookups: they search the subtree of the overlay whose id open() stored in `view`.
struct ViewFixture {
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  ov::OverlayHandles overlays = ov::app_runtime_new();
  std::vector<std::string> pressed;
  ov::OverlayId view = 0;

  ViewFixture() {
    qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("page"));
    qc::controller_flush_layout(c);
  }
  // The ids are copied under the runtime's mutex and closed after it is released, so overlay_close
  // neither runs with the lock held here nor changes the stack during the loop. Closing goes from
  // the top down, and the last pass runs while the controller still exists.
  ~ViewFixture() {
    std::vector<ov::OverlayId> open;
    {
      std::lock_guard lock(overlays.runtime->m);
      for (const auto& entry : overlays.runtime->rt.stack) open.push_back(entry.id);
    }
    for (auto id = open.rbegin(); id != open.rend(); ++id) ov::overlay_close(overlays, *id);
    pass();
  }
  EventViewActions actions() {
    // Each recorder keeps its own copy of the name but points back at the fixture, so the fixture
    // must outlive the dialog. The four are matched to EventViewActions by position: edit, remove,
    // external_edit, external_remove.
    auto record = [this](std::string name) {
      return [this, name](const ov::OverlayHandles&, ov::OverlayId, const host::EventViewState&) {
        pressed.push_back(name);
      };
    };
    return {record("edit"), record("delete"), record("external edit"), record("external delete")};
  }
  void open(const host::EventViewState& state) {
    host::EventViewPorts ports;
    ports.frame = event_view_frame_port(actions());
    view = ov::overlay_open(overlays, host::standard_dialog_spec(appthemes::current_theme()),
                            host::event_view_dialog_options(std::make_shared<const host::EventViewState>(state), ports,
                                                            appthemes::current_theme()));
    pass();
  }
  // The runtime's pass comes before the flush, so a later round's layout step can work with sizes
  // that an earlier round's flush produced. One round would not give it that chance.
  void pass() {
    for (int i = 0; i < 3; ++i) {
      ov::overlay_runtime_frame_pass(overlays, c);
      qc::controller_flush_layout(c);
    }
  }
  // The metrics are assigned directly, so the roots are marked dirty by hand before the passes.
  // Height and scale stay at 700 and 1.
  void resize(float width) {
    c.metrics = qc::ViewportMetrics{width, 700.0f, 1.0f};
    for (qc::WidgetId root : c.roots) qc::controller_mark_layout_dirty(c, root);
    pass();
  }
  // Gives 0 once the view has left the stack.
  qc::WidgetId view_surface() {
    std::lock_guard lock(overlays.runtime->m);
    for (const auto& entry : overlays.runtime->rt.stack)
      if (entry.id == view) return entry.surface;
    return 0;
  }
  // Keeps the order in which the controller collects the subtree; labels(), buttons()[1] and
  // header_height() depend on it. The pointers are borrowed from the controller and hold only
  // while those widgets exist.
  template <class W>
  std::vector<std::pair<qc::WidgetId, W*>> all() {
    std::vector<qc::WidgetId> ids;
    qc::controller_collect_subtree_ids(c, view_surface(), ids);
    std::vector<std::pair<qc::WidgetId, W*>> out;
    for (qc::WidgetId id : ids)
      if (auto* w = dynamic_cast<W*>(c.widget(id))) out.emplace_back(id, w);
    return out;
  }
  // Null unless there is exactly one grid, so an old grid left beside a new one after a column
  // change fails the tests too.
  qg::QuorrelGrid* grid() {
    auto grids = all<qg::QuorrelGrid>();
    return grids.size() == 1 ? grids[0].second : nullptr;
  }
  std::vector<qb::QuorrelButton*> buttons() {
    std::vector<qb::QuorrelButton*> out;
    for (auto& [id, b] : all<qb::QuorrelButton>()) out.push_back(b);
    return out;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (auto* b : buttons()) out.push_back(b->label);
    return out;
  }
  // Reads the minimum height the layout step set, not the size after layout. A widget without one
  // gives -1, which can't equal an expected height.
  float fixed_height_of(qc::WidgetId id) { return c.node(id)->params.min_height.value_or(-1.0f); }
  // Takes the first stack in collection order as the header.
  float header_height() {
    auto stacks = all<ov::QuorrelStack>();
    return stacks.empty() ? -1.0f : fixed_height_of(stacks[0].first);
  }
  qtx::QuorrelText* text_of(std::string_view wanted) {
    for (auto& [id, t] : all<qtx::QuorrelText>())
      if (t->text == wanted) return t;
    return nullptr;
  }
  // Presses the centre of the widget's frame, so layout must be flushed first. It returns right
  // after the pass, which may change the widgets the loop is walking. A failed ASSERT or FAIL
  // leaves only this helper, and the calling test goes on.
  void press(std::string_view label) {
    for (auto& [id, b] : all<qb::QuorrelButton>()) {
      if (b->label != label) continue;
      ASSERT_TRUE(qc::controller_activate_widget_at(c, id, qc::controller_widget_frame(c, id)->center));
      pass();
      return;
    }
    FAIL() << "no button " << label;
  }
};

TEST(EventViewFrame, ButtonsByKindOfEvent) {
  struct Case {
    const char* name;
    bool external, writable, hidden;
    std::vector<std::string> labels;
    // Empty when Close is the first button: no action is recorded then, and the view must be gone
    // instead.
    std::string first_press;
  };
  const Case cases[] = {
      {"own calendar", false, false, false, {"Edit", "Delete", "Close"}, "edit"},
      {"shown as busy", false, false, true, {"Close"}, ""},
      {"connected calendar taking changes", true, true, false, {"Edit", "Delete", "Close"}, "external edit"},
      {"read-only connected calendar", true, false, false, {"Close"}, ""},
  };
  for (const Case& k : cases) {
    ViewFixture f;
    host::EventViewState s = sample_event();
    s.external = k.external;
    s.external_writable = k.writable;
    s.details_hidden = k.hidden;
    f.open(s);
    EXPECT_EQ(f.labels(), k.labels) << k.name;
    f.press(k.labels.front());
    if (k.first_press.empty()) {
      EXPECT_FALSE(ov::overlay_is_open(f.overlays, f.view)) << k.name << ": Close closes the view";
    } else {
      EXPECT_EQ(f.pressed, std::vector<std::string>{k.first_press}) << k.name;
    }
  }
}

TEST(EventViewFrame, GridColumnsFollowTheWidth) {
  ViewFixture f;
  f.open(sample_event());
  qg::QuorrelGrid* wide = f.grid();
  ASSERT_NE(wide, nullptr);
  const float h = std::max(appthemes::current_theme().dialog_button_height, 1.0f);
  EXPECT_EQ(wide->columns, 3u);
  const qc::WidgetId grid_id = f.all<qg::QuorrelGrid>()[0].first;
  EXPECT_FLOAT_EQ(f.fixed_height_of(grid_id), h);
  // More frames at the same width keep the grid.
  f.pass();
  EXPECT_EQ(f.grid(), wide);
  // The narrowest window: two columns, two rows; the buttons stay.
  const auto before = f.buttons();
  f.resize(200.0f);
  ASSERT_NE(f.grid(), nullptr);
  EXPECT_EQ(f.grid()->columns, 2u);
  // The height is rows * h plus 8 between rows. Three buttons in two columns need two rows, so 2h
  // + 8; in one column three rows, so 3h + 16; in three columns just h.
  EXPECT_FLOAT_EQ(f.fixed_height_of(grid_id), 2 * h + 8);
  // Compares pointers: the same button widgets must move into the new grid, not be built again.
  EXPECT_EQ(f.buttons(), before);
  f.resize(1000.0f);
  EXPECT_EQ(f.grid()->columns, 3u);
  EXPECT_EQ(f.labels(), (std::vector<std::string>{"Edit", "Delete", "Close"}));

  // The layout step at a content width narrower than two cells: one
  // column, three rows.
  qc::Controller c{qc::ViewportMetrics{1000.0f, 700.0f, 1.0f}};
  const qc::WidgetId body =
      qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("body")).first;
  ov::DialogCellsRef cells{ov::DialogCells{}};
  // Builder and step are driven by hand here, which lets the test choose the content width itself.
  // The context and the frame below carry the same id, body and cells.
  ov::DialogContext context{f.overlays, c, 7, body, c.metrics, cells};
  const ov::DialogRefresher step =
      event_view_dialog_frame(context, std::make_shared<const host::EventViewState>(sample_event()), f.actions());
  ov::DialogFrameContext frame;
  frame.cells = cells;
  frame.id = 7;
  frame.body = body;
  frame.body_size = {100.0f, 600.0f};
  step(c, frame);
  qc::controller_flush_layout(c);
  std::vector<qc::WidgetId> ids;
  qc::controller_collect_subtree_ids(c, body, ids);
  std::size_t grids = 0;
  for (qc::WidgetId id : ids) {
    if (auto* g = dynamic_cast<qg::QuorrelGrid*>(c.widget(id))) {
      ++grids;
      EXPECT_EQ(g->columns, 1u);
      EXPECT_FLOAT_EQ(c.node(id)->params.min_height.value_or(-1), 3 * h + 16);
    }
  }
  // Without this count the checks inside the loop would pass when no grid was found.
  EXPECT_EQ(grids, 1u);
}

TEST(EventViewFrame, HeaderGrowsWithAWrappedTitleAndTakesAReadableColour) {
  {
    ViewFixture f;
    f.open(sample_event());
    // 92 is the header's height with a one-line title; the long title below must go beyond it.
    EXPECT_FLOAT_EQ(f.header_height(), 92.0f);
    ASSERT_NE(f.text_of("Weekly planning"), nullptr);
    EXPECT_EQ(f.text_of("Weekly planning")->colour, 0xFFFFFFFFu);  // white on the dark blue
  }
  ViewFixture f;
  host::EventViewState s = sample_event();
  s.title = "Quarterly planning with the whole product group, the design studio and the partner teams from both "
            "offices, and a long list of everyone else who wants to be there";
  s.colour = {0.9f, 0.85f, 0.6f, 1.0f};
  f.open(s);
  EXPECT_GT(f.header_height(), 92.0f);
  ASSERT_NE(f.text_of(s.title), nullptr);
  EXPECT_EQ(f.text_of(s.title)->colour, 0xFF000000u);  // black on a pale calendar colour
}

TEST(EventViewFrame, ButtonsRestWhileAnotherOverlayIsAbove) {
  ViewFixture f;
  f.open(sample_event());
  for (auto* b : f.buttons()) ASSERT_EQ(b->enabled, 1);
  // Index 1 is Delete. The look is set by hand, as if the pointer were down on it when the other
  // overlay opened.
  f.buttons()[1]->press.hovered = true;
  f.buttons()[1]->press.pressed = true;
  const ov::OverlayId above = host::open_message_dialog(f.overlays, "Delete Event", "above");
  f.pass();
  for (auto* b : f.buttons()) EXPECT_EQ(b->enabled, 0);
  ov::overlay_close(f.overlays, above);
  f.pass();
  for (auto* b : f.buttons()) {
    EXPECT_EQ(b->enabled, 1);
    EXPECT_FALSE(b->press.hovered);
    EXPECT_FALSE(b->press.pressed);
  }
}

}  // namespace
}  // namespace daxo_app_shared::shell::handoff
