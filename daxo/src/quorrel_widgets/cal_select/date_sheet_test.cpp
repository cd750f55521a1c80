/*
 * Checks the month calendar that a date sheet mounts, and both sheets running on a real overlay
 * runtime and controller. The first two tests build the calendar alone and read its fields or its
 * shared cells. The others use a fixture that installs a small body and "Set" action in place of
 * the event dialogs' parts. There a test opens a sheet, runs the frame and layout passes, finds
 * widgets in the sheet's subtree and acts on them. What the sheet did is read back from shared
 * cells, the recorded contents and the collected results.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quorrel_controller/input.hpp"
#include "quorrel_controller/tests/test_widgets.hpp"
#include "quorrel_overlay/runtime/lifecycle.hpp"
#include "quorrel_time/civil.hpp"
#include "quorrel_widgets/button/button.hpp"
#include "quorrel_widgets/cal_select/date_sheet.hpp"
#include "quorrel_widgets/checkbox/checkbox.hpp"

namespace daxo::quorrel_widgets::quorrel_cal_select {
namespace {

namespace qc = quorrel_controller;
namespace qt = daxo::quorrel_time;

// The optional is dereferenced unchecked, so pass only real dates.
Day day(std::int64_t y, unsigned m, unsigned d) { return *qt::days_from_civil(y, m, d); }
constexpr Day kToday = 739'000;  // some day in 2024, standing in for today

TEST(CalSelectBuild, DatesOutsideTheCalendarOpenOnToday) {
  struct Case {
    std::int32_t y, m, d;
    bool valid;
  };
  // 262142-12-31 and -262143-01-01 are the last and first accepted days. The days just outside
  // them, 262143-01-01 and -262144-12-31, are listed as well, so a limit that is off by one shows
  // up.
  const Case cases[] = {
      {2024, 2, 29, true},  {2025, 2, 30, false}, {2025, 13, 1, false},     {2025, 0, 1, false},
      {2025, 1, 0, false},  {2025, 1, 32, false}, {-262143, 1, 1, true},    {262142, 12, 31, true},
      {262143, 1, 1, false}, {-262144, 12, 31, false}, {2025, -1, 5, false},
  };
  const DateSheetState state{SheetDate{}};
  for (const Case& k : cases) {
    auto w = cal_select_build(k.y, k.m, k.d, state, std::nullopt, [] { return kToday; });
    // The casts run only for valid cases, so a month of -1 never turns into a huge unsigned value.
    const Day expected = k.valid ? day(k.y, static_cast<unsigned>(k.m), static_cast<unsigned>(k.d)) : kToday;
    EXPECT_EQ(w->selected, expected) << k.y << "-" << k.m << "-" << k.d;
    EXPECT_EQ(w->shown_month, *first_of_month(expected)) << k.y << "-" << k.m << "-" << k.d;
    // Without a range the shown day also serves as the range's start, with no end, and the range
    // counts as complete.
    EXPECT_EQ(w->range_start, expected);
    EXPECT_FALSE(w->range_end.has_value());
    EXPECT_TRUE(w->range_complete);
    EXPECT_EQ(w->mode, 0);
    EXPECT_FALSE(w->range_colour.has_value());
  }
  // No `today` function is given here. The date is real, so the result doesn't depend on the
  // clock.
  auto w = cal_select_build(2024, 2, 29, state, std::nullopt);
  EXPECT_EQ(w->shown_month, day(2024, 2, 1));
  EXPECT_EQ(w->texts.short_months[0], "Jan");
}

TEST(CalSelectBuild, PicksAndRangesReachTheSheetState) {
  const DateSheetState state{SheetDate{2025, 3, 10, 9, 30}};
  const RangeState range_state{{std::nullopt, std::nullopt}};
  // Copies of a cell share one value. Setting this flag after the calendar is built therefore
  // still reaches its pick callback.
  const SheetFlag linked{false};
  // A reversed range loses its end; the pick keeps the time of day.
  CalRange range{range_state, linked, day(2025, 3, 10), day(2025, 3, 1), {0.2f, 0.4f, 0.6f}, 3};
  auto w = cal_select_build(2025, 3, 10, state, range);
  EXPECT_EQ(w->mode, 3);
  EXPECT_EQ(w->range_start, day(2025, 3, 10));
  EXPECT_FALSE(w->range_end.has_value());
  EXPECT_FALSE(w->default_end.has_value());
  ASSERT_TRUE(w->range_colour.has_value());
  EXPECT_EQ(w->range_colour->second, 0.58f);
  cal_select_pick_date(*w, day(2025, 3, 14));
  EXPECT_EQ(state.get(), (SheetDate{2025, 3, 14, 9, 30}));
  // With `linked` off, the pick on 14 March becomes the start and the end stays empty.
  EXPECT_EQ(range_state.get(), (std::pair<std::optional<Day>, std::optional<Day>>{day(2025, 3, 14), std::nullopt}));
  // While linked, the end follows the start.
  *linked.borrow_mut() = true;
  cal_select_pick_date(*w, day(2025, 4, 2));
  EXPECT_EQ(range_state.get(),
            (std::pair<std::optional<Day>, std::optional<Day>>{day(2025, 4, 2), day(2025, 4, 2)}));
  EXPECT_EQ(state.get(), (SheetDate{2025, 4, 2, 9, 30}));

  // A proper range keeps its end; mode 0 is no range at all.
  range.end = day(2025, 3, 20);
  range.mode = 1;
  // The calendar takes its end from `range.end`, 20 March, although `range_state` still holds 2
  // April from the last pick.
  w = cal_select_build(2025, 3, 10, state, range);
  EXPECT_EQ(w->range_end, day(2025, 3, 20));
  EXPECT_EQ(w->default_end, day(2025, 3, 20));
  range.mode = 0;
  w = cal_select_build(2025, 3, 10, state, range);
  EXPECT_EQ(w->mode, 0);
  EXPECT_FALSE(w->on_range);
  EXPECT_FALSE(w->range_colour.has_value());
  EXPECT_EQ(w->range_start, day(2025, 3, 10));
}

// --- the sheets on the overlay runtime -------------------------------------------

// The event dialogs' parts as this test stands them in: the body mounts the
// calendar and, for a range with the also-move flag, the check box; "Set"
// reports and closes.
struct InstalledParts {
  // One entry per mounted body. The copies share the sheet's cells, so a test can turn the switch
  // on through `contents[0]`.
  std::vector<DateSheetContent> contents;
  std::vector<bool> also_move_changes;
  // The lambdas keep `this`, so the object must stay at one address for as long as its parts are
  // installed.
  InstalledParts() {
    DateSheetParts parts;
    auto body = [this](ov::DialogContext& ctx, const DateSheetContent& content) -> ov::DialogRefresher {
      contents.push_back(content);
      auto cells = ctx.cells.borrow_mut();
      cells->preferred_width = content.preferred_width;
      cells->preferred_height = 280.0f;
      const qc::WidgetId cal = qc::controller_add_child_widget(
          ctx.controller, ctx.body, qc::LayoutRect{}, {},
          cal_select_build(content.initial.year, content.initial.month, content.initial.day, content.state,
                           content.range));
      cells->content_root = cal;
      // The handler is given the range's state and end, so the flag alone is not enough to mount
      // the box. The opener drops a mode 0 range, which leaves such a sheet without the box.
      if (content.also_move && content.range) {
        also_move_end_checkbox_mount(ctx.controller, ctx.body,
                                     {*content.also_move, content.state, content.range->state, ctx.handles, cal,
                                      content.range->end});
      }
      // An empty refresher will do, because no test here checks where the body's widgets sit.
      return {};
    };
    parts.date_content = body;
    parts.date_time_content = body;
    parts.set_action = [](const DateSheetSet& s, const ov::OverlayHandles& h, ov::OverlayId id, qc::WidgetId) {
      SheetResult r{s.state.get(), s.sheet_switch.has_value(), -1};
      // `switch_on` is present whenever `sheet_switch` is, so one check covers both. Without a
      // switch the -1 set above stands.
      if (s.sheet_switch) r.switch_value = s.switch_on->get() ? s.sheet_switch->on_value : s.sheet_switch->off_value;
      (*s.on_set.borrow_mut())(r);
      *s.done.borrow_mut() = true;
      ov::overlay_close(h, id);
    };
    // Storing the new value in the shared flag is this handler's job; `flip` on the box changes
    // only the box's own state and calls back.
    parts.also_move_changed = [this](const AlsoMoveEnd& m, bool checked) {
      *m.also_move.borrow_mut() = checked;
      also_move_changes.push_back(checked);
    };
    date_sheet_install_parts(std::move(parts));
  }
  // Parts are installed for the whole program, not per runtime. Taking them out stops a later
  // opener from calling lambdas over a destroyed object, and the last test needs them gone to see
  // an opener refuse.
  ~InstalledParts() { date_sheet_install_parts({}); }
};

// One window with its own runtime, parts and results. `on_set` captures `this`, so don't copy or
// move a fixture. Tests with several cases make a new one for each, which starts `results` and
// `contents` empty.
struct SheetFixture {
  qc::Controller c;
  ov::OverlayHandles handles = ov::app_runtime_new();
  InstalledParts parts;
  SheetFlag done{false};
  std::vector<SheetResult> results;
  SheetSetCallback on_set{std::function<void(const SheetResult&)>([this](const SheetResult& r) { results.push_back(r); })};
  explicit SheetFixture(float width_px = 1000.0f) : c(qc::ViewportMetrics{width_px, 700.0f, 1.0f}) {
    // Frames are a centre and a size in units where the window spans 2, so this page covers all of
    // it.
    qc::testing::mount(c, std::nullopt, {{0, 0}, {2, 2}}, std::make_unique<qc::testing::TestWidget>("page"));
    qc::controller_flush_layout(c);
  }
  // The second frame pass works on widgets the first round has laid out, and whatever it changes
  // is laid out again before a test looks.
  void pass() {
    ov::overlay_runtime_frame_pass(handles, c);
    qc::controller_flush_layout(c);
    ov::overlay_runtime_frame_pass(handles, c);
    qc::controller_flush_layout(c);
  }
  // The stack is guarded by the runtime's mutex, so the count is copied out under the lock.
  std::size_t open_count() {
    std::lock_guard lock(handles.runtime->m);
    return handles.runtime->rt.stack.size();
  }
  // The surface of the bottom sheet, or 0 when none is open. The tests open one sheet at a time,
  // so the bottom one is the one meant.
  qc::WidgetId surface() {
    std::lock_guard lock(handles.runtime->m);
    return handles.runtime->rt.stack.empty() ? 0 : handles.runtime->rt.stack[0].surface;
  }
  // Converts from units back to pixels: a 380 px sheet in a 1000 px window has a size of 0.76, and
  // 0.76 * 1000 / 2 = 380.
  float surface_width_px() { return qc::controller_widget_frame(c, surface())->size.x * c.metrics.width_px / 2; }
  // The first widget of type W under the open sheet, or null. The controller keeps ownership, so
  // don't use the pointer once the sheet has closed.
  template <class W>
  W* find() {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    for (qc::WidgetId w : all)
      if (auto* x = dynamic_cast<W*>(c.widget(w))) return x;
    return nullptr;
  }
  // Activates the button at its own centre, then runs a pass so that a closing sheet has left the
  // stack on return. A failed assertion here leaves only this helper, not the calling test.
  void press(std::string_view label) {
    std::vector<qc::WidgetId> all;
    qc::controller_collect_subtree_ids(c, surface(), all);
    for (qc::WidgetId w : all) {
      auto* b = dynamic_cast<quorrel_button::QuorrelButton*>(c.widget(w));
      if (b == nullptr || b->label != label) continue;
      ASSERT_TRUE(qc::controller_activate_widget_at(c, w, qc::controller_widget_frame(c, w)->center));
      pass();
      return;
    }
    FAIL() << "no button " << label;
  }
};

TEST(DateSheet, WidthFollowsTheWindowAndMargins) {
  struct Case {
    float window;
    bool date_time;
    float width;
  };
  // A sheet keeps its full width while the window has room; otherwise it takes the window's width
  // less 24 px: 300 - 24 = 276 and 400 - 24 = 376.
  for (const Case k : {Case{1000, false, 380}, Case{300, false, 276}, Case{1000, true, 520}, Case{400, true, 376}}) {
    SheetFixture f(k.window);
    const auto id = k.date_time ? open_input_picker_overlay(f.handles, "Start", {2025, 3, 7, 0, 0}, 0, f.done,
                                                            std::nullopt, std::nullopt, std::nullopt, f.on_set)
                                : standard_dialog_open(f.handles, "Start", {2025, 3, 7, 0, 0}, f.done, std::nullopt,
                                                       std::nullopt, std::nullopt, f.on_set);
    ASSERT_TRUE(id.has_value());
    f.pass();
    ASSERT_EQ(f.open_count(), 1u);
    EXPECT_NEAR(f.surface_width_px(), k.width, 0.5f) << k.window << (k.date_time ? " date and time" : " date");
    ASSERT_EQ(f.parts.contents.size(), 1u);
    EXPECT_EQ(f.parts.contents[0].preferred_width, k.date_time ? 360.0f : 372.0f);
    // `all_day` was passed as 0 and must still be present: having a value marks the date-and-time
    // sheet, whatever that value is.
    EXPECT_EQ(f.parts.contents[0].all_day.has_value(), k.date_time);
  }
}

TEST(DateSheet, SetReportsTheSwitchAndCancelCommitsNothing) {
  struct Case {
    std::optional<SheetSwitch> sw;
    bool turn_on;
    std::int32_t reported;
  };
  const SheetSwitch sw{"No date", 4, 9, 1, false};
  // The switch reports 4 when on and 9 when off; a sheet without one reports -1.
  for (const Case& k : {Case{std::nullopt, false, -1}, Case{sw, false, 9}, Case{sw, true, 4}}) {
    SheetFixture f;
    ASSERT_TRUE(standard_dialog_open(f.handles, "Due", {2025, 2, 30, 8, 15}, f.done, k.sw, std::nullopt,
                                     std::nullopt, f.on_set));
    f.pass();
    // 2025-02-30 is no date: the calendar shows today, selected.
    auto* cal = f.find<QuorrelCalSelect>();
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(cal->selected, cal->today());
    cal_select_pick_date(*cal, day(2025, 6, 1));
    if (k.turn_on) *f.parts.contents[0].switch_on->borrow_mut() = true;
    f.press("Set");
    EXPECT_EQ(f.open_count(), 0u);
    ASSERT_EQ(f.results.size(), 1u);
    // The pick replaces only the date. The time 8:15 survives even though the initial date was not
    // real.
    EXPECT_EQ(f.results[0].date, (SheetDate{2025, 6, 1, 8, 15}));
    EXPECT_EQ(f.results[0].has_switch, k.sw.has_value());
    EXPECT_EQ(f.results[0].switch_value, k.reported);
    EXPECT_TRUE(f.done.get());
  }
  SheetFixture f;
  ASSERT_TRUE(standard_dialog_open(f.handles, "Due", {2024, 2, 29, 0, 0}, f.done, std::nullopt, std::nullopt,
                                   std::nullopt, f.on_set));
  f.pass();
  // The pick is written to the sheet's state at once. Cancelling must therefore show in `on_set`
  // not running and `done` staying false.
  cal_select_pick_date(*f.find<QuorrelCalSelect>(), day(2024, 3, 3));
  f.press("Cancel");
  EXPECT_EQ(f.open_count(), 0u);
  EXPECT_TRUE(f.results.empty());
  EXPECT_FALSE(f.done.get());
}

TEST(DateSheet, AlsoMoveCheckBoxOnlyWithARange) {
  const SheetFlag also_move{false};
  const RangeState range_state{{std::nullopt, std::nullopt}};
  // The also-move flag is passed in both rounds; only the range's mode decides whether the box
  // appears.
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}}) {
    SheetFixture f;
    const CalRange range{range_state, std::nullopt, day(2024, 5, 10), day(2024, 5, 12), {1, 0, 0}, mode};
    ASSERT_TRUE(standard_dialog_open(f.handles, "Start", {2024, 5, 10, 0, 0}, f.done, std::nullopt, range, also_move,
                                     f.on_set));
    f.pass();
    auto* box = f.find<quorrel_checkbox::QuorrelCheckbox>();
    if (mode == 0) {
      EXPECT_EQ(box, nullptr) << "mode 0 is no range";
      EXPECT_FALSE(f.parts.contents[0].range.has_value());
      continue;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->label, "Also move end date");
    EXPECT_FALSE(box->checked);
    box->flip();
    EXPECT_TRUE(also_move.get());
    EXPECT_EQ(f.parts.also_move_changes, std::vector<bool>{true});
  }
}

TEST(DateSheet, NoSheetWithoutItsBodyAndExportFieldsOpenOne) {
  {
    // No fixture is alive in this block, so no parts are installed and the opener must return
    // none.
    const ov::OverlayHandles handles = ov::app_runtime_new();
    const SheetFlag done{false};
    EXPECT_FALSE(standard_dialog_open(handles, "T", {}, done, std::nullopt, std::nullopt, std::nullopt,
                                      SheetSetCallback{std::function<void(const SheetResult&)>()}));
  }
  SheetFixture f;
  ExportDateField field{f.handles, "End date", {2025, 1, 31, 0, 0}, f.done, f.on_set};
  auto changed = export_date_field_changed(field);
  // The callback opens the sheet whatever the event, so the values carried here don't matter.
  changed(quorrel_input_button::ValueActivated{"", quorrel_input_button::TextCell(std::string()),
                                               quorrel_input_button::CounterCell(std::uint64_t{0})});
  f.pass();
  ASSERT_EQ(f.open_count(), 1u);
  EXPECT_EQ(f.find<QuorrelCalSelect>()->selected, day(2025, 1, 31));
  f.press("Set");
  ASSERT_EQ(f.results.size(), 1u);
  // Nothing was picked, so "Set" reports the field's own date, which the sheet's state starts
  // with.
  EXPECT_EQ(f.results[0].date, (SheetDate{2025, 1, 31, 0, 0}));
  EXPECT_EQ(f.results[0].switch_value, -1);
}

}  // namespace
}  // namespace daxo::quorrel_widgets::quorrel_cal_select
