/*
 * Checks which operations of the shared widget interface the five calendar views override, and how
 * the callbacks around them pass taps and visible years on. The binding test builds each view from
 * a table row and compares its function addresses, position by position, with those of a widget
 * that keeps the defaults. The later tests drive a callback and then read the shared slot or page
 * parts it writes to. The year tests also touch process-wide state, the installed services and the
 * runtime event proxy, so they set it up first and clear it at the end.
 */
#include "quorrel_widgets/quorrelCalendar/view_bindings/view_bindings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quorrel_app/native_services/executor.hpp"
#include "quorrel_app/native_services/native_services_slot.hpp"
#include "quorrel_controller/widget.hpp"
#include "quorrel_events/runtime_event.hpp"
#include "quorrel_widgets/quorrelCalendar/agenda_view/agenda_view.hpp"
#include "quorrel_widgets/quorrelCalendar/day_view/day_view.hpp"
#include "quorrel_widgets/quorrelCalendar/month_view/month_view.hpp"
#include "quorrel_widgets/quorrelCalendar/week_view/week_view.hpp"
#include "quorrel_widgets/quorrelCalendar/year_view/year_view.hpp"

namespace daxo::quorrel_widgets::calendar {
namespace {

namespace qc = daxo::quorrel_controller;
namespace rt = daxo::quorrel_app::runtime;
namespace ns = daxo::quorrel_app::native_services;

// ----- which widget slots each calendar view binds -----------------------------

// A widget with only the two operations every type must give.
struct PlainWidget : qc::QuorrelWidget {
  // This type supplies its own functions for positions 0 and 10 and inherits the rest, so a view
  // that overrides either of these two also differs from it there.
  qc::TypeId128 type_id() const override { return qc::widget_type_id<PlainWidget>(); }
  std::string_view type_name() const override { return "plain"; }
};

// One row of the interface's operation table. The position is written by hand and checked against
// the row's index at the end of the binding test; the name only serves failure messages.
struct Slot {
  int position;
  const char* name;
  std::function<const void*(qc::QuorrelWidget&)> address;  // the operation the widget's table holds
};

// Casting a bound member pointer to a plain address is a GNU extension: it looks up the final
// overrider for the object without calling it. The operation must not be overloaded, or taking its
// address would be ambiguous.
#define DAXO_SLOT(n, op) \
  Slot { n, #op, [](qc::QuorrelWidget& w) { return (const void*)(w.*(&qc::QuorrelWidget::op)); } }

// The widget interface's operations by table position.
const std::vector<Slot>& interface_slots() {
  // Rows stay in ascending order without gaps, because the test requires row i to carry position
  // i. An operation inserted in the middle shifts the number of each row after it, and the
  // position sets of the views below have to follow.
  static const std::vector<Slot> slots{
      DAXO_SLOT(0, type_id), DAXO_SLOT(1, render_class), DAXO_SLOT(2, paint), DAXO_SLOT(3, corner_radii),
      DAXO_SLOT(4, content_rect), DAXO_SLOT(5, clips_content), DAXO_SLOT(6, child_clip_rect),
      DAXO_SLOT(7, on_mounted), DAXO_SLOT(8, on_placed), DAXO_SLOT(9, wants_placement), DAXO_SLOT(10, type_name),
      DAXO_SLOT(11, shows_debug_overlay), DAXO_SLOT(12, layout_depends_on_viewport),
      DAXO_SLOT(13, layout_viewport_interest), DAXO_SLOT(14, scene_viewport_interest), DAXO_SLOT(15, reserved_code),
      DAXO_SLOT(16, reserved_record), DAXO_SLOT(17, scroll_hit_edge), DAXO_SLOT(18, scroll_boost),
      DAXO_SLOT(19, scroll_metrics), DAXO_SLOT(20, needs_scroll_relayout), DAXO_SLOT(21, stop_scroll_motion),
      DAXO_SLOT(22, on_scroll_gesture_end), DAXO_SLOT(23, accepts_pointer_drag_scroll), DAXO_SLOT(24, scroll_by),
      DAXO_SLOT(25, is_animating), DAXO_SLOT(26, advance_animation), DAXO_SLOT(27, take_scroll_changed),
      DAXO_SLOT(28, take_scroll_translation), DAXO_SLOT(29, take_scroll_request), DAXO_SLOT(30, is_scroll_container),
      DAXO_SLOT(31, scroll_content_child), DAXO_SLOT(32, absorbs_wheel), DAXO_SLOT(33, layout_children),
      DAXO_SLOT(34, animation_needs_layout), DAXO_SLOT(35, ime_cursor_area), DAXO_SLOT(36, set_viewport_inset),
      DAXO_SLOT(37, scroll_into_view), DAXO_SLOT(38, next_repaint_deadline), DAXO_SLOT(39, content_height_for_width),
      DAXO_SLOT(40, preferred_width), DAXO_SLOT(41, child_measure_widths), DAXO_SLOT(42, dialog_row_height),
      DAXO_SLOT(43, main_axis_hint), DAXO_SLOT(44, take_scene_request), DAXO_SLOT(45, take_layout_request),
      DAXO_SLOT(46, take_controller_job), DAXO_SLOT(47, apply_scroll), DAXO_SLOT(48, wheel_at),
      DAXO_SLOT(49, on_activate), DAXO_SLOT(50, on_secondary_press), DAXO_SLOT(51, wants_long_press),
      DAXO_SLOT(52, text_selection_info), DAXO_SLOT(53, on_long_press), DAXO_SLOT(54, selection_menu_action),
      DAXO_SLOT(55, move_selection_handle), DAXO_SLOT(56, take_handle_drag), DAXO_SLOT(57, yields_press_on_drag),
      DAXO_SLOT(58, yields_press_on_touch), DAXO_SLOT(59, yields_press_to_scroll), DAXO_SLOT(60, on_touch_press),
      DAXO_SLOT(61, on_touch_move), DAXO_SLOT(62, on_hover_move), DAXO_SLOT(63, clear_hover),
      DAXO_SLOT(64, cursor_at), DAXO_SLOT(65, on_touch_release), DAXO_SLOT(66, on_press),
      DAXO_SLOT(67, on_press_drag), DAXO_SLOT(68, on_press_move), DAXO_SLOT(69, on_release),
      DAXO_SLOT(70, cancel_press), DAXO_SLOT(71, set_focused), DAXO_SLOT(72, set_window_focused),
      DAXO_SLOT(73, accepts_focus), DAXO_SLOT(74, focus_on_activate), DAXO_SLOT(75, focus_on_press),
      DAXO_SLOT(76, accepts_text_input), DAXO_SLOT(77, surrounding_text), DAXO_SLOT(78, set_text_value),
      DAXO_SLOT(79, on_key_command), DAXO_SLOT(80, on_key), DAXO_SLOT(81, insert_text),
      DAXO_SLOT(82, set_ime_preedit)};
  return slots;
}
#undef DAXO_SLOT

// What one view is expected to override, split by reason. The two sets must not overlap, and a
// position found in neither is expected to keep the interface's default.
struct ViewBindings {
  const char* view;
  // A factory instead of an instance, so the static table holds no widgets and the test gets a
  // fresh view from each row.
  std::function<std::unique_ptr<qc::QuorrelWidget>()> make;
  std::string_view type_name;
  // Positions the calendar views' binding table gives this view.
  std::set<int> table;
  // Positions bound beyond the table by the view's own design (drawing,
  // placement, its own wake-ups, taps and hover).
  std::set<int> own;
};

// Identity: 0, 1 (class 3) and 10 in every view.
const std::set<int> kIdentity{0, 1, 10};
// Takes the set by value, so the caller's braces become a set that is extended and returned.
// Positions already present are not doubled.
std::set<int> with_identity(std::set<int> s) {
  s.insert(kIdentity.begin(), kIdentity.end());
  return s;
}
// Positions 60–70 as the pointer bindings of the day, week, month and agenda.
const std::set<int> kPointer{60, 61, 64, 65, 66, 67, 68, 69, 70};
// Leaves out 62 and 63, the hover operations, which the day and week rows list as their own. For
// the day view the table has 5 listed, 9 pointer and 3 identity positions, 17 in all; its 6 own
// ones bring the overrides to 23.
std::set<int> with_pointer(std::set<int> s) {
  s.insert(kPointer.begin(), kPointer.end());
  return with_identity(std::move(s));
}

// The year row uses the identity set alone: it has no pointer bindings, and its activation,
// position 49, counts as its own. When a view gains or loses an override, its row here must change
// too, since the test fails on a surplus as well as on a gap.
const std::vector<ViewBindings>& calendar_views() {
  static const std::vector<ViewBindings> views{
      {"year", [] { return std::make_unique<QuorrelCalendarYear>(YearViewOptions{}); },
       "daxo::quorrel_widgets::quorrel_calendar_year::QuorrelCalendarYear", with_identity({19, 24, 28, 47}),
       {2, 8, 9, 38, 49}},
      {"month", [] { return std::make_unique<QuorrelCalendar>(MonthViewOptions{}); },
       "quorrel_calendar::QuorrelCalendar", with_pointer({24, 25, 28, 44, 47, 49, 57, 59}), {2, 8, 9, 26, 38}},
      {"day", [] { return std::make_unique<QuorrelCalendarDay>(DayViewOptions{}); },
       "daxo::quorrel_widgets::quorrel_calendar_day::QuorrelCalendarDay", with_pointer({19, 24, 28, 47, 49}),
       {2, 8, 9, 38, 62, 63}},
      {"week", [] { return std::make_unique<QuorrelCalendarWeek>(WeekViewOptions{}); },
       "daxo::quorrel_widgets::quorrel_calendar_week::QuorrelCalendarWeek", with_pointer({19, 24, 28, 47, 49}),
       {2, 8, 9, 38, 62, 63}},
      {"agenda", [] { return std::make_unique<QuorrelCalendarAgenda>(AgendaViewOptions{}); },
       "daxo::quorrel_widgets::quorrel_calendar_agenda::QuorrelCalendarAgenda",
       with_pointer({19, 24, 25, 28, 44, 47, 49, 57, 59}), {2, 8, 9, 38}},
  };
  return views;
}

// An override counts wherever it sits between the interface and the view, so one inherited from a
// common base class is bound too.
TEST(CalendarViewBindingsTest, EveryViewBindsExactlyItsTableSlotBySlot) {
  PlainWidget plain;
  for (const ViewBindings& row : calendar_views()) {
    SCOPED_TRACE(row.view);
    const std::unique_ptr<qc::QuorrelWidget> view = row.make();
    for (const Slot& slot : interface_slots()) {
      // Equal addresses mean the view still has the inherited default. Comparing addresses avoids
      // calling the operations, many of which would need a frame or a viewport.
      const bool bound = slot.address(*view) != slot.address(plain);
      const bool expected = row.table.count(slot.position) > 0 || row.own.count(slot.position) > 0;
      EXPECT_EQ(bound, expected) << "position " << slot.position << " " << slot.name;
    }
    // A position in both sets would still satisfy the check above, so the overlap is looked for
    // separately.
    for (int p : row.own) EXPECT_EQ(row.table.count(p), 0u) << "position " << p << " listed twice";
    EXPECT_EQ(view->render_class(), 3);
    EXPECT_EQ(view->type_name(), row.type_name);
    // Ties the table to behaviour: the month view does not list position 19 and must report no
    // scroll metrics, while the other four must report some even before they are placed.
    EXPECT_EQ(view->scroll_metrics().has_value(), row.table.count(19) > 0);
  }
  // Guards the list itself. A forgotten row would otherwise leave its operation unchecked, and a
  // wrong number would compare the right function against the wrong expectation.
  EXPECT_EQ(interface_slots().size(), 83u);
  for (std::size_t i = 0; i < interface_slots().size(); ++i) EXPECT_EQ(interface_slots()[i].position, int(i));
}

// With no press before it, a cancel must report that nothing changed, and a second one must give
// the same answer.
TEST(CalendarViewBindingsTest, DayViewCancelWithoutButtonStateChangesNothing) {
  QuorrelCalendarDay day{DayViewOptions{}};
  EXPECT_FALSE(day.cancel_press());
  EXPECT_FALSE(day.cancel_press());
}

// ----- the event-tap slot -----------------------------------------------------------

TEST(EventTapSlotTest, EachViewsCallbackStoresIntoTheSharedSlotAndALaterTapWins) {
  // The slot is jointly owned by the test and the callbacks, which is what the use counts below
  // measure: 1 here plus 2 callbacks makes 3.
  const auto slot = std::make_shared<EventTapSlot>();
  auto month_tap = make_store_event_tap(slot);
  auto agenda_tap = make_store_event_tap(slot);
  EXPECT_EQ(slot.use_count(), 3);
  // An empty slot yields no value, so a reader can tell that there was no tap.
  EXPECT_FALSE(event_tap_slot_take(*slot));
  month_tap(MonthGridBarKey{std::string("e1")});
  agenda_tap(MonthGridBarKey{BusyKey{"fb", 10, 20, false}});  // before the shell read the first
  const auto taken = event_tap_slot_take(*slot);
  ASSERT_TRUE(taken);
  // The slot holds one key, not a queue: the second tap replaced "e1", and taking it leaves the
  // slot empty again.
  EXPECT_EQ(*taken, (MonthGridBarKey{BusyKey{"fb", 10, 20, false}}));
  EXPECT_FALSE(event_tap_slot_take(*slot));
  month_tap = nullptr;  // dropping a callback releases its handle
  EXPECT_EQ(slot.use_count(), 2);
}

// ----- the year page's callbacks ------------------------------------------------------

struct CountingWaker : ns::NativeUiWaker {
  // Counts only wake_ui calls; a request_ui_update leaves the number alone, so the two kinds of
  // notification cannot be confused.
  std::atomic<int> wakes{0};
  void request_ui_update() override {}
  void wake_ui() override { ++wakes; }
};

// The window is loaded from 2025 and, as the cases show, covers 2025 to 2027. A load request is
// visible in two ways: the marker turns to -1 and the waker is called once.
TEST(YearCallbacksTest, VisibleYearsRequestALoadOnlyOutsideTheLoadedWindow) {
  auto services = std::make_shared<ns::NativeServices>();
  auto waker = std::make_shared<CountingWaker>();
  services->ui_waker = waker;
  daxo_app_shared::install_native_services(services);
  YearPageParts parts;
  {
    // The parts are guarded by their own locks, which are held just for the access and released
    // before the callback runs, as it needs the same data.
    std::lock_guard<std::mutex> lock(parts.loaded->lock);
    parts.loaded->state = 1;
    parts.loaded->first_year = 2025;
  }
  const auto marker = [&] {
    std::lock_guard<std::mutex> lock(parts.load->lock);
    return parts.load->marker;
  };
  // Puts a value other than -1 in place, so that a later -1 can only come from the callback under
  // test.
  const auto reset_marker = [&] {
    std::lock_guard<std::mutex> lock(parts.load->lock);
    parts.load->marker = 2025;
  };
  const auto stored = [&] {
    std::lock_guard<std::mutex> lock(parts.visible->lock);
    return parts.visible->years;
  };
  auto report = make_year_visible_years_callback(parts);
  // Done after the callback is made and before the first report, so the first case starts from the
  // known marker.
  reset_marker();
  struct Case {
    std::int32_t first, last;
    bool loads;
  };
  // In order: inside the window; the same pair again; one past its end;
  // before its start; the window starts at the first year exactly.
  for (const Case c : {Case{2025, 2027, false}, Case{2025, 2027, false}, Case{2026, 2028, true},
                       Case{2024, 2026, true}, Case{2025, 2026, false}}) {
    SCOPED_TRACE(testing::Message() << c.first << "-" << c.last);
    // The wake count is never reset, so each case compares with the count taken just before its
    // own report.
    const int wakes = waker->wakes;
    report(c.first, c.last);
    // The reported pair is stored whether or not it leads to a load; the next case depends on that
    // for its comparison with the stored pair.
    EXPECT_EQ(stored(), (std::pair{c.first, c.last}));
    EXPECT_EQ(marker(), c.loads ? -1 : 2025);
    EXPECT_EQ(waker->wakes, wakes + (c.loads ? 1 : 0));
    reset_marker();
  }
  // The same pair as stored does nothing, even with no window loaded.
  {
    std::lock_guard<std::mutex> lock(parts.loaded->lock);
    parts.loaded->state = 0;
  }
  // The last case left 2025 to 2026 stored, so this repeat is dropped before the window is looked
  // at. The next report differs from the stored pair and, with state 0, must ask for a load.
  report(2025, 2026);
  EXPECT_EQ(marker(), 2025);
  report(2025, 2027);
  EXPECT_EQ(marker(), -1);
  // The installed services are process-wide and would otherwise still hold this test's waker in
  // the tests that follow.
  daxo_app_shared::clear_native_services();
}

// With no services installed there is no waker to call, so the wake must arrive as an event on the
// runtime channel.
TEST(YearCallbacksTest, DayTapStoresTheDateAndWakesThroughTheRuntimeWithoutServices) {
  daxo_app_shared::clear_native_services();
  rt::runtime_event_proxy_init_once();
  auto [sender, receiver] = rt::make_runtime_event_channel([] {});
  rt::runtime_event_proxy_install(sender);
  // Wake state left by an earlier test is cleared before the tap, so the event received below
  // belongs to this test.
  rt::clear_wake_pending();
  YearPageParts parts;
  make_year_day_tapped_callback(parts)(740000);
  {
    std::lock_guard<std::mutex> lock(parts.tapped->lock);
    EXPECT_EQ(parts.tapped->day, 740000);
  }
  const auto event = receiver.try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, rt::RuntimeUserEventKind::Wake);
  // Takes the sender out of the global proxy again, since the receiver ends with this test.
  rt::runtime_event_proxy_install(std::nullopt);
  rt::clear_wake_pending();
}

}  // namespace
}  // namespace daxo::quorrel_widgets::calendar
